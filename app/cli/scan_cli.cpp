// `ferrolune scan ROOT [--json]`: one scan on the command line. While it runs, a progress line
// is redrawn on stderr when stderr is a terminal (unless --quiet); then the summary (counters,
// time, the largest folders, the first errors) goes to stdout as text or JSON. Ctrl-C stops the
// walk and prints what was found so far. With --snapshot FILE the finished tree is also saved as a
// snapshot file (with the scan's provenance: root, device, the volume's space, times, counters,
// options), with --export-ncdu FILE in ncdu's export format. With --record the scan goes into the
// history catalogue after the summary is printed, so a busy or broken catalogue never holds back
// or loses the scan's own result.
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/cli.hpp"
#include "cli/terminal_text.hpp"
#include "command_line/command_line.hpp"
#include "fl_base/mount_table.hpp"
#include "fl_base/replacing_file.hpp"
#include "fl_base/utf8.hpp"
#include "fl_catalog/catalog.hpp"
#include "fl_catalog/history.hpp"
#include "fl_core/byte_format.hpp"
#include "fl_core/ncdu_export.hpp"
#include "fl_core/provenance.hpp"
#include "fl_core/scanner.hpp"
#include "fl_core/snapshot.hpp"
#include "product/version.hpp"

namespace ferrolune_app::cli {
namespace {

constexpr const char* PROGRAM = "ferrolune scan";
// The "format_version" of the --json summary: raised when a field changes meaning or goes away.
constexpr int JSON_FORMAT_VERSION = 1;
constexpr std::size_t LARGEST_FOLDERS = 10;
constexpr unsigned MAX_THREADS = 64;
// Limits what is printed, not what is collected: the text output still gives the full length of
// the error list.
constexpr std::size_t ERROR_SAMPLES = 10;
constexpr int EXIT_FAILED = 1;
// The shell convention for a process ended by a signal: 128 plus 2, the number of SIGINT.
constexpr int EXIT_INTERRUPTED = 130;

// The largest folders below the root by total size, largest first; equal sizes in id order.
std::vector<fl_core::NodeId> largest_folders(const fl_core::Tree& tree) {
  std::vector<fl_core::NodeId> top;
  const auto larger = [&](fl_core::NodeId a, fl_core::NodeId b) {
    return tree.subtree_bytes(a) != tree.subtree_bytes(b) ? tree.subtree_bytes(a) > tree.subtree_bytes(b) : a < b;
  };
  for (fl_core::NodeId id = 1; id < tree.node_count(); ++id) {
    if (tree.kind(id) != fl_core::NodeKind::Dir) continue;
    if (top.size() == LARGEST_FOLDERS && !larger(id, top.back())) continue;
    top.insert(std::upper_bound(top.begin(), top.end(), id, larger), id);
    if (top.size() > LARGEST_FOLDERS) top.pop_back();
  }
  return top;
}

// A signal handler gets no argument of ours, so the flag to set is reached through this global. It
// has room for one InterruptCancels at a time.
std::atomic<bool>* interrupt_flag = nullptr;

// Does no more than set the flag, since little else is allowed inside a signal handler; the walk
// is what stops. Relaxed order is enough because no other data is handed over with the flag.
extern "C" void on_interrupt(int) {
  if (interrupt_flag != nullptr) interrupt_flag->store(true, std::memory_order_relaxed);
}

// Ctrl-C cancels the walk once; SA_RESETHAND makes a second one end the process as usual.
class InterruptCancels {
 public:
  explicit InterruptCancels(std::atomic<bool>* flag) {
    // Set before the handler is installed, so a signal arriving right after sigaction finds the
    // flag. The destructor goes the other way round: it puts the old handler back, then clears the
    // pointer.
    interrupt_flag = flag;
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previous_);
  }
  ~InterruptCancels() {
    sigaction(SIGINT, &previous_, nullptr);
    interrupt_flag = nullptr;
  }
  // A copy would restore the old handler and clear the flag pointer when it is destroyed, while
  // the first object still counts on both.
  InterruptCancels(const InterruptCancels&) = delete;
  InterruptCancels& operator=(const InterruptCancels&) = delete;

 private:
  struct sigaction previous_ {};
};

// Redraws one line on a terminal: counters, rate and the folder being read, cut to the width.
class ProgressLine {
 public:
  void show(const fl_core::ProgressEvent& e) {
    const double seconds = static_cast<double>(e.elapsed_ns) / 1e9;
    const std::uint64_t entries = e.files + e.dirs + e.symlinks_skipped;
    const double rate = seconds > 0 ? static_cast<double>(entries) / seconds : 0;
    char counters[160];
    std::snprintf(counters, sizeof counters, "%s files, %s folders, %s, %s entries/s  ",
                  fl_core::format_count(e.files).c_str(), fl_core::format_count(e.dirs).c_str(),
                  fl_core::format_bytes(e.bytes).c_str(),
                  fl_core::format_count(static_cast<std::uint64_t>(rate)).c_str());
    std::string line = counters;
    line += printable(e.current_path);
    const std::size_t width = terminal_width();
    if (line.size() >= width) line.resize(cut_point(line, width - 1));
    std::fprintf(stderr, "\r\x1b[K%s", line.c_str());
    std::fflush(stderr);
    drawn_ = true;
  }
  void clear() {
    if (drawn_) std::fputs("\r\x1b[K", stderr);
    drawn_ = false;
  }

 private:
  static std::size_t terminal_width() {
    struct winsize size {};
    // Asked again at each redraw, so a resized window is followed. A failed call or a width of 0
    // falls back to 80, which also keeps width - 1 in show from wrapping around.
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
  }
  // The longest prefix of at most `limit` bytes that does not split a UTF-8 sequence.
  static std::size_t cut_point(const std::string& text, std::size_t limit) {
    // Steps back while the first byte left out is a continuation byte. For 61 C3 A9 and a limit of
    // 2, A9 would be split off, so the cut moves to 1 and keeps just 61. At the full length the
    // byte read is the string's terminating zero, which ends the loop.
    std::size_t cut = std::min(limit, text.size());
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return cut;
  }
  bool drawn_ = false;
};

void print_text(const std::string& root, const fl_core::ScanResult& r, std::optional<std::uint64_t> max_entries) {
  const fl_core::ScanStats& s = r.stats;
  const std::string limited = " (stopped at the --max-entries limit of " +
                              fl_core::format_count(max_entries.value_or(0)) +
                              " entries: partial results; raise it to scan further)";
  std::printf("Scanned %s in %.2f s%s\n", printable(root).c_str(), static_cast<double>(s.elapsed_ms) / 1000,
              r.canceled        ? " (stopped early: partial results)"
              : r.limit_reached ? limited.c_str()
                                : "");
  std::printf("  %-14s %s\n", "files", fl_core::format_count(s.files).c_str());
  std::printf("  %-14s %s\n", "folders", fl_core::format_count(s.dirs).c_str());
  std::printf("  %-14s %s (not followed)\n", "symlinks", fl_core::format_count(s.symlinks_skipped).c_str());
  std::printf("  %-14s %s (left out)\n", "other devices", fl_core::format_count(s.mounts_skipped).c_str());
  std::printf("  %-14s %s\n", "errors", fl_core::format_count(s.errors).c_str());
  std::printf("  %-14s %s (%s bytes)\n", "total size", fl_core::format_bytes(s.bytes).c_str(),
              fl_core::format_count(s.bytes).c_str());
  const std::vector<fl_core::NodeId> folders = largest_folders(r.tree);
  if (!folders.empty()) {
    std::printf("\nLargest folders:\n");
    for (const fl_core::NodeId id : folders) {
      std::printf("  %10s  %s\n", fl_core::format_bytes(r.tree.subtree_bytes(id)).c_str(),
                  printable(r.tree.path_of(id)).c_str());
    }
  }
  if (!r.error_list.empty()) {
    std::printf("\nErrors (first %zu of %zu):\n", std::min(ERROR_SAMPLES, r.error_list.size()), r.error_list.size());
    for (std::size_t i = 0; i < r.error_list.size() && i < ERROR_SAMPLES; ++i) {
      std::printf("  %s: %s\n", printable(r.error_list[i].path).c_str(), r.error_list[i].message.c_str());
    }
  }
}

// Byte counts go out as plain numbers, without the grouping of the text output. Paths pass through
// lossy_utf8 because dump throws on invalid UTF-8.
void print_json(const std::string& root, const fl_core::ScanResult& r) {
  const fl_core::ScanStats& s = r.stats;
  nlohmann::ordered_json out;
  out["format_version"] = JSON_FORMAT_VERSION;
  out["root"] = fl_base::lossy_utf8(root);
  out["elapsed_ms"] = s.elapsed_ms;
  out["nodes"] = r.tree.node_count();
  out["files"] = s.files;
  out["dirs"] = s.dirs;
  out["bytes"] = s.bytes;
  out["symlinks_skipped"] = s.symlinks_skipped;
  out["mounts_skipped"] = s.mounts_skipped;
  out["errors"] = s.errors;
  out["canceled"] = r.canceled;
  out["limit_reached"] = r.limit_reached;
  out["largest_folders"] = nlohmann::ordered_json::array();
  for (const fl_core::NodeId id : largest_folders(r.tree)) {
    out["largest_folders"].push_back(
        {{"path", fl_base::lossy_utf8(r.tree.path_of(id))}, {"bytes", r.tree.subtree_bytes(id)}});
  }
  out["error_samples"] = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < r.error_list.size() && i < ERROR_SAMPLES; ++i) {
    out["error_samples"].push_back(
        {{"path", fl_base::lossy_utf8(r.error_list[i].path)}, {"message", r.error_list[i].message}});
  }
  std::puts(out.dump().c_str());
}

// Records the scan (also a stopped or limited one, marked so) and says where, or why not.
bool record_scan(const ScanArgs& options, const fl_core::ScanResult& r, const fl_core::Provenance& facts) {
  const std::string location = fl_catalog::catalog_location(options.catalog);
  const fl_catalog::RecordOutcome done = fl_catalog::record_history(location, r.tree, facts, {});
  if (!done.recorded) {
    std::string why = done.error->message;
    if (done.error->kind == fl_catalog::CatalogErrorKind::Damaged) {
      why += "; 'ferrolune history --start-new' keeps it, renamed, and starts a new one";
    }
    std::fprintf(stderr, "ferrolune scan: history not recorded: %s\n", printable(why).c_str());
    return false;
  }
  if (!options.quiet) {
    std::fprintf(stderr, "ferrolune scan: recorded as scan #%lld in %s\n", static_cast<long long>(*done.recorded),
                 printable(fl_catalog::redact_location(location)).c_str());
    if (!done.snapshot_problem.empty()) {
      std::fprintf(stderr, "ferrolune scan: no snapshot kept: %s\n", printable(done.snapshot_problem).c_str());
    }
  }
  return true;
}

int scan_and_report(const ScanArgs& options, unsigned threads, std::optional<std::uint64_t> max_entries) {
  fl_core::Scanner scanner;
  scanner.threads = threads;
  // A count the user gave is kept to; the default grows while the scan waits for the disk.
  if (!options.threads) scanner.disk_bound_threads = fl_core::default_disk_bound_threads(options.root);
  scanner.max_nodes = max_entries;
  scanner.one_file_system = !options.cross_file_systems;
  // btrfs subvolumes of the root's own btrfs (/home on Fedora and openSUSE) count as its file system.
  if (scanner.one_file_system) {
    scanner.same_device_ids = fl_base::same_file_system_devices(fl_base::read_mount_table().entries, options.root);
  }
  scanner.exclude_names = options.excludes;
  scanner.cancel_flag = std::make_shared<std::atomic<bool>>(false);
  ProgressLine progress;
  if (!options.quiet && ::isatty(STDERR_FILENO) == 1) {
    scanner.on_progress = [&progress](const fl_core::ProgressEvent& e) { progress.show(e); };
  }

  fl_core::Provenance facts = fl_core::scan_start_facts(options.root, VERSION);
  facts.options = {threads, scanner.one_file_system, options.excludes};
  // The export is written while the walk goes, into a file that replaces the target only once
  // the scan has finished: its memory is one folder's listing, not a second copy of the tree.
  std::optional<fl_base::ReplacingFile> export_file;
  std::optional<fl_core::NcduExportStream> export_stream;
  if (options.export_ncdu) {
    auto opened = fl_base::ReplacingFile::open(*options.export_ncdu);
    if (!opened) {
      std::fprintf(stderr, "ferrolune scan: %s: %s\n", printable(*options.export_ncdu).c_str(),
                   printable(opened.error()).c_str());
      return EXIT_FAILED;
    }
    export_file = std::move(*opened);
    export_stream.emplace([&export_file](std::string_view piece) { return export_file->write(piece); },
                          facts.root_path.value_or(options.root), VERSION, std::time(nullptr));
    scanner.export_stream = &*export_stream;
  }
  tl::expected<fl_core::ScanResult, fl_core::RootError> result;
  {
    const InterruptCancels interrupt(scanner.cancel_flag.get());
    result = scanner.scan(options.root);
  }
  progress.clear();
  if (!result) {
    std::fprintf(stderr, "ferrolune scan: cannot read %s: %s\n", printable(options.root).c_str(),
                 result.error().message.c_str());
    return EXIT_FAILED;
  }
  const fl_core::ScanResult& r = *result;
  // No basket here: the commits are not recorded, which a comparison must not read as "none".
  fl_core::add_scan_end_facts(facts, options.root, r);
  if (const fl_core::ScanError* unlisted = fl_core::unlisted_root_error(r, options.root)) {
    std::fprintf(stderr, "ferrolune scan: cannot read %s: %s\n", printable(options.root).c_str(),
                 unlisted->message.c_str());
    return EXIT_FAILED;
  }

  if (options.json) {
    print_json(options.root, r);
  } else {
    print_text(options.root, r, max_entries);
  }
  // A stopped walk holds only part of the tree; a file of it would mislead a later comparison.
  bool saved_all = true;
  if (options.snapshot) {
    if (r.canceled) {
      std::fputs("ferrolune scan: snapshot not saved: the scan was stopped early\n", stderr);
    } else if (auto saved = fl_core::save_snapshot(r.tree, *options.snapshot, &facts); !saved) {
      std::fprintf(stderr, "ferrolune scan: %s: %s\n", printable(*options.snapshot).c_str(),
                   fl_core::snapshot_error_message(saved.error()).c_str());
      saved_all = false;
    } else if (!options.quiet) {
      std::fprintf(stderr, "ferrolune scan: snapshot saved to %s\n", printable(*options.snapshot).c_str());
    }
  }
  if (options.export_ncdu) {
    tl::expected<void, std::string> written;
    if (!r.canceled) {
      written = export_stream->finish();
      if (written) written = export_file->commit();
    }
    if (r.canceled) {
      // Dropped uncommitted: the target is left as it was.
      std::fputs("ferrolune scan: ncdu export not saved: the scan was stopped early\n", stderr);
    } else if (!written) {
      std::fprintf(stderr, "ferrolune scan: %s: %s\n", printable(*options.export_ncdu).c_str(),
                   printable(written.error()).c_str());
      saved_all = false;
    } else if (!options.quiet) {
      std::fprintf(stderr, "ferrolune scan: ncdu export saved to %s\n", printable(*options.export_ncdu).c_str());
    }
  }
  if (options.record && !record_scan(options, r, facts)) saved_all = false;
  if (r.canceled) return EXIT_INTERRUPTED;
  // As du does: entries that could not be read make the scan a failure, with its summary shown.
  return saved_all && r.error_list.empty() ? 0 : EXIT_FAILED;
}

}  // namespace

ScanArgs scan_args(const command_line::Line& line) {
  ScanArgs args;
  args.root = line.operands.at(0);
  args.json = line.has("json");
  args.snapshot = line.last("snapshot");
  args.threads = line.last("threads");
  args.export_ncdu = line.last("export-ncdu");
  args.excludes = line.all("exclude");
  args.one_file_system = line.has("one-file-system");
  args.cross_file_systems = line.has("cross-file-systems");
  args.quiet = line.has("quiet");
  args.max_entries = line.last("max-entries");
  args.record = line.has("record");
  args.catalog = line.last("catalog");
  return args;
}

int run_scan(const ScanArgs& args) {
  if (args.snapshot && args.snapshot->empty()) {
    return command_line::finish(command_line::usage_error(PROGRAM, "--snapshot needs a value"));
  }
  if (args.export_ncdu && args.export_ncdu->empty()) {
    return command_line::finish(command_line::usage_error(PROGRAM, "--export-ncdu needs a value"));
  }
  if (args.catalog && args.catalog->empty()) {
    return command_line::finish(command_line::usage_error(PROGRAM, "--catalog needs a value"));
  }
  if (args.catalog && !args.record) {
    return command_line::finish(command_line::usage_error(PROGRAM, "--catalog is for --record"));
  }
  if (args.one_file_system && args.cross_file_systems) {
    return command_line::finish(
        command_line::usage_error(PROGRAM, "--one-file-system and --cross-file-systems exclude each other"));
  }
  for (const std::string& pattern : args.excludes) {
    if (pattern.empty()) return command_line::finish(command_line::usage_error(PROGRAM, "--exclude needs a pattern"));
  }
  std::optional<std::uint64_t> max_entries;
  if (args.max_entries) {
    max_entries = command_line::parse_max_entries(*args.max_entries);
    if (!max_entries) {
      return command_line::finish(command_line::usage_error(PROGRAM, std::string(command_line::MAX_ENTRIES_RULE)));
    }
  }
  unsigned threads = fl_core::default_scan_threads(args.root);
  if (args.threads) {
    const std::string& text = *args.threads;
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 1 || value > MAX_THREADS) {
      return command_line::finish(command_line::usage_error(
          PROGRAM, "--threads takes a whole number from 1 to " + std::to_string(MAX_THREADS)));
    }
    threads = value;
  }
  try {
    return scan_and_report(args, threads, max_entries);
  } catch (const std::bad_alloc&) {
    // A tree too large for the memory left is a failure to report, not a crash.
    std::fputs("ferrolune scan: out of memory\n", stderr);
    return EXIT_FAILED;
  }
}

}  // namespace ferrolune_app::cli
