// `ferrolune history [ROOT]`: the recorded scans of ROOT, then the folders that grew and shrank
// most between the newest scan and the one nearest --since; `--timeline PATH` prints one folder's
// recorded sizes instead. The catalogue is opened for reading only, so a newer one is still read.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <new>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/cli.hpp"
#include "cli/terminal_text.hpp"
#include "command_line/command_line.hpp"
#include "fl_base/utf8.hpp"
#include "fl_catalog/catalog.hpp"
#include "fl_catalog/history.hpp"
#include "fl_core/byte_format.hpp"
#include "fl_core/provenance.hpp"

namespace ferrolune_app::cli {
namespace {

// Answers one history request: the options are checked, the catalogue is opened, one query is run,
// and its result is printed as aligned text or as a single line of JSON. run_history turns away
// contradictory or empty options and passes the rest to history, which hands over to start_new,
// hosts, fleet or timeline, or else goes on to compare two scans of one root. Only start_new
// changes anything on disk. Failures leave through fail with status 1, usage errors through
// command_line::finish. Paths and host names go through printable for the terminal and lossy_utf8
// for JSON.
constexpr const char* PROGRAM = "ferrolune history";
// Shared by the JSON answers of timeline, hosts, fleet and the growth comparison, so raising it
// for one shape raises it for all four.
constexpr int JSON_FORMAT_VERSION = 1;
constexpr std::size_t DEFAULT_TOP = 10;

// Gives the minute in this computer's time zone; the division drops the milliseconds. In UTC,
// 90061000 becomes 90061 seconds and prints as "1970-01-02 01:01". That is 16 characters, the
// width of the "latest scan" column in hosts.
std::string local_time(std::int64_t unix_ms) {
  const std::time_t t = static_cast<std::time_t>(unix_ms / 1000);
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return text;
}

// When both flags are set, the early stop is the one reported.
std::string state_of(const fl_catalog::ScanSummary& s) {
  if (s.canceled) return "partial (stopped early)";
  if (s.limited) return "partial (node limit)";
  return "complete";
}

// An unrecorded free space becomes null, so it can't be mistaken for a full volume's 0.
// snapshot_kept only says that the record names a snapshot; the file itself is not looked for
// here.
nlohmann::ordered_json scan_json(const fl_catalog::ScanSummary& s) {
  return {{"id", s.id},
          {"host", fl_base::lossy_utf8(s.host)},
          {"root", fl_base::lossy_utf8(s.root)},
          {"started_unix_ms", s.started_unix_ms},
          {"bytes", s.bytes},
          {"files", s.files},
          {"folders", s.folders},
          {"volume_free", s.volume_free ? nlohmann::ordered_json(*s.volume_free) : nlohmann::ordered_json(nullptr)},
          {"canceled", s.canceled},
          {"limited", s.limited},
          {"snapshot_kept", !s.snapshot.empty()}};
}

// Paths may hold bytes that are not UTF-8, and dump() throws on those, so each path is converted
// before it enters the JSON.
nlohmann::ordered_json lines_json(const std::vector<fl_catalog::ChangeLine>& lines) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const fl_catalog::ChangeLine& l : lines) {
    out.push_back({{"path", fl_base::lossy_utf8(l.path_text)},
                   {"bytes_then", l.bytes_then},
                   {"bytes_now", l.bytes_now},
                   {"change", l.change},
                   {"share", l.share ? nlohmann::ordered_json(*l.share) : nlohmann::ordered_json(nullptr)}});
  }
  return out;
}

void print_lines(const char* title, const std::vector<fl_catalog::ChangeLine>& lines) {
  std::printf("\n%s:\n", title);
  if (lines.empty()) {
    std::printf("  (none)\n");
    return;
  }
  std::printf("  %12s %12s %13s %7s  %s\n", "then", "now", "change", "share", "folder");
  for (const fl_catalog::ChangeLine& l : lines) {
    // Stays empty when the line has no share, which leaves the column blank but still padded to 7.
    // A share of 0.256 prints as "26%".
    char share[16] = "";
    if (l.share) std::snprintf(share, sizeof share, "%.0f%%", *l.share * 100);
    std::printf("  %12s %12s %13s %7s  %s\n", fl_core::format_bytes(l.bytes_then).c_str(),
                fl_core::format_bytes(l.bytes_now).c_str(), fl_core::format_signed_bytes(l.change).c_str(), share,
                printable(l.path_text).c_str());
  }
}

// Returns the exit status, so that a caller can report and leave in one statement.
int fail(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", PROGRAM, printable(message).c_str());
  return 1;
}

// What to say when the catalogue cannot be opened; a damaged one comes with the way out.
std::string open_problem(const fl_catalog::CatalogError& error) {
  if (error.kind != fl_catalog::CatalogErrorKind::Damaged) return error.message;
  return error.message + "; 'ferrolune history --start-new' keeps it, renamed, and starts a new one";
}

// Works in a fixed order: prove the damage, rename the old file, then create the new one. A
// catalogue that opens, or that fails to open for a reason other than damage, is not renamed and
// the command ends with status 1.
int start_new(const std::string& location) {
  if (fl_catalog::is_postgres_location(location)) return fail("--start-new is for a catalogue file, not a database");
  auto opened = fl_catalog::open_catalog(location, fl_catalog::OpenMode::ReadOnly);
  // The success test has to come first, because error() may only be read when the open failed.
  if (opened || opened.error().kind != fl_catalog::CatalogErrorKind::Damaged) {
    return fail("the catalogue " + location + " is not damaged; nothing was changed");
  }
  auto aside = fl_catalog::set_damaged_catalog_aside(location);
  if (!aside) return fail("cannot rename " + location + ": " + aside.error());
  // Opened for writing only now that the damaged file has given up this name. If this step fails,
  // the old catalogue remains under the name in aside.
  auto fresh = fl_catalog::open_catalog(location, fl_catalog::OpenMode::ReadWrite);
  if (!fresh) return fail(fresh.error().message);
  std::printf("The damaged catalogue is kept as %s; a new one was started at %s.\n", printable(*aside).c_str(),
              printable(location).c_str());
  return 0;
}

// args.timeline must be set; history tests it before calling. The filter carries a host but no
// root at this point.
int timeline(fl_catalog::Catalog& catalog, const fl_catalog::ScanFilter& filter, const HistoryArgs& args) {
  auto points = fl_catalog::timeline(catalog, filter, *args.timeline);
  if (!points) return fail(points.error().message);
  if (args.json) {
    nlohmann::ordered_json out;
    out["format_version"] = JSON_FORMAT_VERSION;
    out["path"] = fl_base::lossy_utf8(*args.timeline);
    out["points"] = nlohmann::ordered_json::array();
    for (const fl_catalog::TimelinePoint& p : *points) {
      // A scan with no size for the folder still gets its point, with null here and "(absent)" in
      // the text, so a gap differs from a size of 0.
      out["points"].push_back(
          {{"scan", p.scan},
           {"started_unix_ms", p.started_unix_ms},
           {"bytes", p.bytes ? nlohmann::ordered_json(*p.bytes) : nlohmann::ordered_json(nullptr)}});
    }
    std::puts(out.dump().c_str());
    return 0;
  }
  std::printf("Recorded sizes of %s:\n", printable(*args.timeline).c_str());
  for (const fl_catalog::TimelinePoint& p : *points) {
    std::printf("  #%-5lld %s  %12s\n", static_cast<long long>(p.scan), local_time(p.started_unix_ms).c_str(),
                p.bytes ? fl_core::format_bytes(*p.bytes).c_str() : "(absent)");
  }
  return 0;
}

// Keeps "nothing to compare with" apart from a change of zero bytes.
std::string change_text(const std::optional<std::int64_t>& change) {
  return change ? fl_core::format_signed_bytes(*change) : std::string("(no earlier scan)");
}

int hosts(fl_catalog::Catalog& catalog, std::int64_t since, bool as_json) {
  auto lines = fl_catalog::host_lines(catalog, since);
  if (!lines) return fail(lines.error().message);
  if (as_json) {
    nlohmann::ordered_json out;
    out["format_version"] = JSON_FORMAT_VERSION;
    out["since_unix_ms"] = since;
    out["hosts"] = nlohmann::ordered_json::array();
    for (const fl_catalog::HostLine& h : *lines) {
      out["hosts"].push_back(
          {{"host", fl_base::lossy_utf8(h.latest.host)},
           {"latest", scan_json(h.latest)},
           {"then", h.then ? scan_json(*h.then) : nlohmann::ordered_json(nullptr)},
           {"change", h.change ? nlohmann::ordered_json(*h.change) : nlohmann::ordered_json(nullptr)}});
    }
    std::puts(out.dump().c_str());
    return 0;
  }
  std::printf("  %-20s %-16s %12s %12s %14s  %s\n", "host", "latest scan", "total", "free", "change", "root");
  for (const fl_catalog::HostLine& h : *lines) {
    std::printf("  %-20s %-16s %12s %12s %14s  %s\n", printable(h.latest.host).c_str(),
                local_time(h.latest.started_unix_ms).c_str(), fl_core::format_bytes(h.latest.bytes).c_str(),
                h.latest.volume_free ? fl_core::format_bytes(*h.latest.volume_free).c_str() : "-",
                change_text(h.change).c_str(), printable(h.latest.root).c_str());
  }
  return 0;
}

int fleet(fl_catalog::Catalog& catalog, std::int64_t since, std::size_t top, bool as_json) {
  auto lines = fl_catalog::fleet_growth(catalog, since, top);
  if (!lines) return fail(lines.error().message);
  if (as_json) {
    nlohmann::ordered_json out;
    out["format_version"] = JSON_FORMAT_VERSION;
    out["since_unix_ms"] = since;
    out["grew"] = nlohmann::ordered_json::array();
    for (const fl_catalog::FleetLine& f : *lines) {
      // Borrows the object shape of lines_json by passing a list of one and copying out its only
      // element. The host is then added as the last key, since ordered_json keeps insertion order.
      nlohmann::ordered_json line = lines_json({f.line})[0];
      line["host"] = fl_base::lossy_utf8(f.host);
      out["grew"].push_back(std::move(line));
    }
    std::puts(out.dump().c_str());
    return 0;
  }
  std::printf("Grew most across every host:\n");
  if (lines->empty()) std::printf("  (none)\n");
  for (const fl_catalog::FleetLine& f : *lines) {
    std::printf("  %13s  %-20s %s\n", fl_core::format_signed_bytes(f.line.change).c_str(), printable(f.host).c_str(),
                printable(f.line.path_text).c_str());
  }
  return 0;
}

// start_new is dealt with before the catalogue is opened, since a damaged one would fail there.
// --since and --top are parsed before the open too, so a mistyped value is reported as a usage
// error whatever state the catalogue is in.
int history(const HistoryArgs& args) {
  const std::string location = fl_catalog::catalog_location(args.catalog);
  if (args.start_new) return start_new(location);
  // Left unset without --since: growth receives it that way, while hosts and fleet fall back to a
  // week.
  std::optional<std::int64_t> since;
  if (args.since) {
    auto moment = fl_catalog::parse_since(*args.since, fl_core::unix_now_ms());
    if (!moment) return command_line::finish(command_line::usage_error(PROGRAM, moment.error()));
    since = *moment;
  }
  std::size_t top = DEFAULT_TOP;
  if (args.top) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(args.top->c_str(), &end, 10);
    // The empty test guards front(). "25x" is refused because parsing stops at the x, and a number
    // too large for the type comes back as its maximum, above 1000. The minus sign needs its own
    // test because strtoul wraps negatives: with a 64-bit long, "-18446744073709551615" would come
    // back as 1.
    if (args.top->empty() || *end != '\0' || value < 1 || value > 1000 || args.top->front() == '-') {
      return command_line::finish(command_line::usage_error(PROGRAM, "--top takes a whole number from 1 to 1000"));
    }
    top = value;
  }
  auto opened = fl_catalog::open_catalog(location, fl_catalog::OpenMode::ReadOnly);
  if (!opened) return fail(open_problem(opened.error()));
  // Borrowed from opened, which owns the catalogue and must outlive every query below.
  fl_catalog::Catalog& catalog = **opened;
  if (args.hosts || args.fleet) {
    // Seven days of 86,400,000 ms, or 604,800,000 ms, before now.
    const std::int64_t from = since.value_or(fl_core::unix_now_ms() - 7LL * 86'400'000);
    return args.hosts ? hosts(catalog, from, args.json) : fleet(catalog, from, top, args.json);
  }
  fl_catalog::ScanFilter filter{.host = args.host.value_or(fl_core::host_name())};
  if (args.timeline) return timeline(catalog, filter, args);

  if (args.root) {
    // Recorded roots are full paths without links, as the scan resolved them.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(args.root->c_str(), nullptr), &std::free);
    // realpath gives null for a path that does not exist here. The typed text is then used as it
    // stands, so the scans of a folder since deleted can still be found.
    filter.root = resolved ? std::string(resolved.get()) : *args.root;
  } else {
    // Without ROOT, the first scan listed for the host decides the root, which relies on scans()
    // putting the newest first.
    auto all = catalog.scans(filter);
    if (!all) return fail(all.error().message);
    if (all->empty()) return fail("no scans of " + *filter.host + " are recorded in " + catalog.location());
    filter.root = all->front().root;
  }
  auto scans = catalog.scans(filter);
  if (!scans) return fail(scans.error().message);
  if (scans->empty()) return fail("no scans of " + *filter.root + " are recorded in " + catalog.location());
  // An error here does not fail the command: the scans are still listed, the message explains the
  // lack of a comparison, and the status is 0.
  auto answer = fl_catalog::growth(catalog, filter, since, top);

  if (args.json) {
    nlohmann::ordered_json out;
    out["format_version"] = JSON_FORMAT_VERSION;
    out["host"] = fl_base::lossy_utf8(*filter.host);
    out["root"] = fl_base::lossy_utf8(*filter.root);
    out["scans"] = nlohmann::ordered_json::array();
    for (const fl_catalog::ScanSummary& s : *scans) out["scans"].push_back(scan_json(s));
    // The totals and the grew and shrank lists are present only with a comparison; otherwise a
    // reader finds null ids and a note.
    if (answer) {
      out["then"] = answer->pair.then.id;
      out["now"] = answer->pair.now.id;
      out["total_then"] = answer->report.total_then;
      out["total_now"] = answer->report.total_now;
      out["grew"] = lines_json(answer->report.grew);
      out["shrank"] = lines_json(answer->report.shrank);
    } else {
      out["then"] = out["now"] = nullptr;
      out["note"] = answer.error().message;
    }
    std::puts(out.dump().c_str());
    return 0;
  }
  std::printf("Recorded scans of %s on %s:\n", printable(*filter.root).c_str(), printable(*filter.host).c_str());
  for (const fl_catalog::ScanSummary& s : *scans) {
    std::printf("  #%-5lld %s  %12s  %s\n", static_cast<long long>(s.id), local_time(s.started_unix_ms).c_str(),
                fl_core::format_bytes(s.bytes).c_str(), state_of(s).c_str());
  }
  if (!answer) {
    std::printf("\nNo comparison: %s.\n", answer.error().message.c_str());
    return 0;
  }
  const fl_catalog::ChangeReport& r = answer->report;
  std::printf("\nFrom #%lld (%s) to #%lld (%s): %s -> %s, %s\n", static_cast<long long>(answer->pair.then.id),
              local_time(answer->pair.then.started_unix_ms).c_str(), static_cast<long long>(answer->pair.now.id),
              local_time(answer->pair.now.started_unix_ms).c_str(), fl_core::format_bytes(r.total_then).c_str(),
              fl_core::format_bytes(r.total_now).c_str(),
              fl_core::format_byte_change(r.total_then, r.total_now).c_str());
  print_lines("Grew most", r.grew);
  print_lines("Shrank most", r.shrank);
  return 0;
}

}  // namespace

// Values stay as text, to be parsed in history where a bad one can be reported. An option left out
// is nullopt, which run_history tells apart from one given with an empty value.
HistoryArgs history_args(const command_line::Line& line) {
  HistoryArgs args;
  if (!line.operands.empty()) args.root = line.operands.front();
  args.since = line.last("since");
  args.top = line.last("top");
  args.timeline = line.last("timeline");
  args.host = line.last("host");
  args.catalog = line.last("catalog");
  args.json = line.has("json");
  args.start_new = line.has("start-new");
  args.hosts = line.has("hosts");
  args.fleet = line.has("fleet");
  return args;
}

int run_history(const HistoryArgs& args) {
  if (args.hosts && args.fleet) {
    return command_line::finish(command_line::usage_error(PROGRAM, "--hosts and --fleet exclude each other"));
  }
  if (args.catalog && args.catalog->empty()) {
    return command_line::finish(command_line::usage_error(PROGRAM, "--catalog needs a value"));
  }
  if (args.timeline && args.timeline->empty()) {
    return command_line::finish(command_line::usage_error(PROGRAM, "--timeline needs a folder"));
  }
  try {
    return history(args);
  } catch (const std::bad_alloc&) {
    // A fixed text written directly, without the strings that fail would have to build when memory
    // has run out.
    std::fputs("ferrolune history: out of memory\n", stderr);
    return 1;
  }
}

}  // namespace ferrolune_app::cli
