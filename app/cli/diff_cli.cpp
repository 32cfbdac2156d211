// `ferrolune diff BEFORE.fls AFTER.fls [--html OUT.html] [header fields]`: compares two snapshot
// files by path, prints the headline numbers and writes the HTML report.
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "cli/cli.hpp"
#include "cli/terminal_text.hpp"
#include "fl_core/byte_format.hpp"
#include "fl_core/diff.hpp"
#include "fl_core/report.hpp"
#include "fl_core/snapshot.hpp"

namespace ferrolune_app::cli {
namespace {

constexpr const char* DIFF_USAGE =
    "Usage: ferrolune diff BEFORE.fls AFTER.fls [--html OUT.html] [OPTIONS]\n"
    "\n"
    "Compares two snapshot files by path (below each root), prints what was reclaimed and added,\n"
    "and with --html writes the comparison report as one self-contained HTML file.\n"
    "\n"
    "Options:\n"
    "  --html FILE            write the HTML report to FILE (replaced if it exists)\n"
    "  --client TEXT          client name shown in the report\n"
    "  --technician TEXT      technician name\n"
    "  --company TEXT         company name\n"
    "  --scan-date TEXT       scan date, as you want it shown\n"
    "  --before-label TEXT    label of the before snapshot\n"
    "  --after-label TEXT     label of the after snapshot\n"
    "  --notes TEXT           technician notes; line feeds become line breaks\n"
    "  -h, --help             show this help and exit\n"
    "\n"
    "Exit status: 0 done, 1 a snapshot could not be read or the report not written, 2 bad usage.\n";

int usage_error(const std::string& message) {
  std::fprintf(stderr, "ferrolune diff: %s\nTry 'ferrolune diff --help'.\n", message.c_str());
  return 2;
}

int compare(const std::string (&files)[2], const std::optional<std::string>& html_path, fl_core::ReportInput input);

}  // namespace

int run_diff(std::span<const std::string_view> args) {
  std::string files[2];
  int file_count = 0;
  std::string html_path;
  bool html_given = false;
  fl_core::ReportInput input;
  const struct {
    std::string_view flag;
    std::string* value;
  } options[] = {
      {"--html", &html_path},
      {"--client", &input.client_name},
      {"--technician", &input.technician_name},
      {"--company", &input.company_name},
      {"--scan-date", &input.scan_date},
      {"--before-label", &input.before_label},
      {"--after-label", &input.after_label},
      {"--notes", &input.technician_notes},
  };

  bool options_done = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (!options_done && (arg == "-h" || arg == "--help")) {
      std::fputs(DIFF_USAGE, stdout);
      return 0;
    }
    if (!options_done && arg == "--") {
      options_done = true;
      continue;
    }
    if (!options_done && arg.size() > 1 && arg.front() == '-') {
      const std::string_view flag = arg.substr(0, arg.find('='));
      bool known = false;
      for (const auto& o : options) {
        if (o.flag != flag) continue;
        known = true;
        if (flag == "--html") html_given = true;
        if (flag.size() < arg.size()) {
          *o.value = std::string(arg.substr(flag.size() + 1));
        } else if (i + 1 < args.size()) {
          *o.value = std::string(args[++i]);
        } else {
          return usage_error("option " + std::string(flag) + " needs a value");
        }
      }
      if (!known) return usage_error("unknown option " + printable(arg));
      continue;
    }
    if (file_count == 2) return usage_error("unexpected argument " + printable(arg));
    files[file_count++] = std::string(arg);
  }
  if (file_count < 2) return usage_error("expected two snapshot files, BEFORE and AFTER");
  if (html_given && html_path.find_first_not_of(" \t") == std::string::npos) {
    return usage_error("--html needs a file name");
  }
  try {
    return compare(files, html_given ? std::optional<std::string>(html_path) : std::nullopt, std::move(input));
  } catch (const std::bad_alloc&) {
    // Two large trees and their comparison may not fit; that is a failure to report, not a crash.
    std::fputs("ferrolune diff: out of memory\n", stderr);
    return 1;
  }
}

namespace {

int compare(const std::string (&files)[2], const std::optional<std::string>& html_path, fl_core::ReportInput input) {
  fl_core::Tree trees[2];
  for (int k = 0; k < 2; ++k) {
    auto loaded = fl_core::load_snapshot(files[k]);
    if (!loaded) {
      std::fprintf(stderr, "ferrolune diff: %s: %s\n", printable(files[k]).c_str(),
                   printable(fl_core::snapshot_error_message(loaded.error())).c_str());
      return 1;
    }
    trees[k] = std::move(*loaded);
  }

  const fl_core::DiffReport report = fl_core::diff(trees[0], trees[1]);
  fl_core::ReportInput filled = fl_core::report_input(report);
  filled.client_name = std::move(input.client_name);
  filled.technician_name = std::move(input.technician_name);
  filled.company_name = std::move(input.company_name);
  filled.scan_date = std::move(input.scan_date);
  filled.before_label = std::move(input.before_label);
  filled.after_label = std::move(input.after_label);
  filled.technician_notes = std::move(input.technician_notes);

  if (html_path) {
    if (auto written = fl_core::write_file_replacing(*html_path, fl_core::render_html(filled)); !written) {
      std::fprintf(stderr, "ferrolune diff: failed to write report: %s\n", printable(written.error()).c_str());
      return 1;
    }
  }

  const auto amount = [](std::uint64_t bytes) {
    return fl_core::format_bytes(bytes) + " (" + std::to_string(bytes) + " bytes)";
  };
  std::printf("reclaimed:       %s\n", amount(report.reclaimed_bytes).c_str());
  std::printf("added:           %s\n", amount(report.added_bytes).c_str());
  std::printf("files removed:   %llu\n", static_cast<unsigned long long>(report.files_removed));
  std::printf("files added:     %llu\n", static_cast<unsigned long long>(report.files_added));
  std::printf("folders removed: %llu\n", static_cast<unsigned long long>(report.dirs_removed));
  std::printf("folders added:   %llu\n", static_cast<unsigned long long>(report.dirs_added));
  if (html_path) std::printf("report:          %s\n", printable(*html_path).c_str());
  return 0;
}

}  // namespace

}  // namespace ferrolune_app::cli
