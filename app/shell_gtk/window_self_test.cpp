// The desktop window's self-test, an executable of its own (ferrolune-window-selftest) that the
// product window does not contain: it opens the real window and checks that the page loads,
// calls the backend through the bridge, is refused bad input by the bridge and the scheme,
// receives an event sent from a worker thread, and exports a comparison report to a PDF file (into
// a file of its own, in place of the file chooser) whose text holds the report's title; then it
// prints the start-up timings and CPU use and exits, 0 when every step passed and 1 otherwise
// (with the failed step on stderr). Reading the PDF needs pdftotext (poppler-utils).
//
//   xvfb-run -a ferrolune-window-selftest     (app/tests/window_smoke_test.sh self-test)
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <glib/gstdio.h>

#include <nlohmann/json.hpp>

#include "assets/assets.hpp"
#include "command_line/command_line.hpp"
#include "core/backend.hpp"
#include "shell_gtk/page_protocol.hpp"
#include "shell_gtk/window_watcher.hpp"

namespace ferrolune_app::shell {
namespace {

// Either option swaps the default self-test for another WindowWatcher, ChooserCheck or ViewShots.
// main tests file-chooser before screenshots, so that order decides which one runs.
constexpr command_line::Option SELF_TEST_OPTIONS[] = {
    {'\0', "file-chooser", "", command_line::ValueKind::None,
     "instead: scan FOLDER, save a snapshot, load it and save\n"
     "a report through the Snapshots panel and the file\n"
     "chooser, which someone else answers\n"
     "(window_chooser_test.sh); check what came of it"},
    {'\0', "screenshots", "DIR", command_line::ValueKind::One,
     "instead: scan FOLDER, then picture each view and panel\n"
     "at each window size into DIR/VIEW-WIDTHxHEIGHT.png",
     "", command_line::Completion::Folder},
};
// main itself demands a FOLDER for the two modes that scan one; the default self-test runs without
// it, so the table cannot insist on it.
constexpr command_line::Operand SELF_TEST_OPERANDS[] = {{"FOLDER", false, command_line::Completion::Folder}};
constexpr command_line::Program SELF_TEST_PROGRAM{
    "ferrolune-window-selftest",
    {"", "[--file-chooser | --screenshots DIR] [FOLDER]", "",
     "Opens the desktop window on the current display, checks the page, the bridge, the scheme and\n"
     "events from worker threads and the export of a report to PDF, prints the start-up timings and\n"
     "exits: 0 when every check passed.",
     SELF_TEST_OPTIONS, SELF_TEST_OPERANDS, ""},
    {}};
// PROBE_SCRIPT spells this name out again in observe, where it tells the probe from the page's
// ordinary events. Change both together, or the event passes by unseen and the run ends in the
// timeout.
constexpr const char* PROBE_EVENT = "ferrolune://self-test";
// All three watchers return this from command(), and the three page scripts write the same text
// into the messages they post. The copies in the scripts have to follow any change here.
constexpr const char* REPORT_COMMAND = "__self_test_report";
// The probe sets this title through window_set_title, with its own copy of the text, and
// check_report compares the window's title with it.
constexpr const char* TEST_TITLE = "Ferrolune self-test";
// Limit for the whole run of SelfTest and of ChooserCheck. One wait in CHOOSER_SCRIPT gives up
// after 300 tries 100 ms apart, about 30 s, so a step that sticks early can still name itself
// before this limit ends the run with a more general message.
constexpr guint TIMEOUT_S = 60;
// Text the exported PDF must hold: the report's title and the section the categories fill.
constexpr const char* PDF_TEXTS[] = {"Ferrolune cleanup report", "Category deltas"};

// The probe in the page: watches the emit function the page installs. When the probe event arrives and
// the page has painted, it tries the bridge and the scheme with bad input and answers the shell
// with what came back, the paint times and any content-security-policy violation.
constexpr const char* PROBE_SCRIPT = R"JS(
(() => {
  const handler = window.webkit.messageHandlers.ferrolune;
  const violations = [];
  document.addEventListener('securitypolicyviolation', (e) => {
    violations.push(`${e.violatedDirective} refused ${e.blockedURI || 'inline code'}`);
  });
  // Two animation frames after load: the page has been painted at least once.
  const painted = new Promise((resolve) => {
    window.addEventListener('load', () => {
      requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.timeOrigin + performance.now())));
    });
  });
  const firstPaint = () => {
    const entry = performance.getEntriesByName('first-contentful-paint')[0] ||
      performance.getEntriesByName('first-paint')[0];
    return entry ? performance.timeOrigin + entry.startTime : null;
  };
  const queueing = window.__ferroluneEmit;
  let current = queueing;
  let waiting = null;
  const post = (message) => handler.postMessage(message).then(
    (value) => ({ ok: true, value: String(value) }),
    (error) => ({ ok: false, value: String(error && error.message !== undefined ? error.message : error) }));
  const send = (cmd, args) => post(JSON.stringify({ cmd, args }));
  const get = async (url) => {
    const r = await fetch(url);
    return { status: r.status, type: r.headers.get('content-type'), csp: r.headers.get('content-security-policy') };
  };
  // The current tree into both slots, a report of the two, and that report exported as PDF.
  const exportPdf = async () => {
    for (const slot of ['before', 'after']) await send('snapshot_current_into_slot', { slot });
    const metadata = { client_name: 'Self-test', technician_name: '', company_name: '', scan_date: '',
      before_label: '', after_label: '', technician_notes: '' };
    const report = await send('generate_diff_report', { metadata });
    if (!report.ok) return report;
    return send('window_export_pdf', { html: JSON.parse(report.value).html });
  };
  const checks = async () => {
    const script = document.querySelector('script[src]');
    return {
      notText: await post(42),
      malformed: await post('{"cmd":'),
      argsNotObject: await send('get_node_details', [1]),
      unknown: await send('no_such_command', {}),
      rejected: await send('get_node_details', {}),
      ipcError: await send('get_node_details', { nodeId: 4294967294 }),
      result: await send('get_node_details', { nodeId: 0 }),
      page: await get(location.href),
      missingAsset: await get('/no-such-file.png'),
      route: await get('/map'),
      script: script ? await get(script.src) : null,
      titleRejected: await send('window_set_title', { title: 7 }),
      title: await send('window_set_title', { title: 'Ferrolune self-test' }),
      drag: await send('window_start_drag', {}),
      maximize: await send('window_toggle_maximize', {}),
      pdf: await exportPdf(),
      // The shell closes the window right after this report: the process must end without
      // waiting for the scan, and the scan's events must be dropped safely.
      scan: await send('start_scan', { root: '/' }),
    };
  };
  const report = async (payload, eventAt) => {
    const loadPaint = await painted;
    handler.postMessage(JSON.stringify({ cmd: '__self_test_report', args: {
      payload: String(payload), eventAt, violations, firstPaint: firstPaint(), loadPaint, checks: await checks(),
      title: document.title, bodyText: (document.body ? document.body.innerText : '').slice(0, 120),
    } }));
  };
  const observe = (name, payload) => {
    const result = current(name, payload);
    if (name === 'ferrolune://self-test') {
      const eventAt = performance.timeOrigin + performance.now();
      if (current === queueing) waiting = [payload, eventAt]; else report(payload, eventAt);
    }
    return result;
  };
  Object.defineProperty(window, '__ferroluneEmit', {
    configurable: true,
    get: () => observe,
    set: (fn) => {
      current = fn;
      if (waiting !== null) { const [p, at] = waiting; waiting = null; queueMicrotask(() => report(p, at)); }
    },
  });
})();
)JS";

// A new private folder under the temporary folder, for the exported PDF.
std::string make_temporary_folder() {
  // Creates the folder as well as choosing its name: the six X's are replaced until the name is a
  // new one.
  gchar* folder = g_dir_make_tmp("ferrolune-selftest-XXXXXX", nullptr);
  // A null result means that no folder could be made; the path is then the temporary folder
  // itself. The text is copied into the string before g_free releases the original.
  const std::string path = folder ? folder : g_get_tmp_dir();
  g_free(folder);
  return path;
}

// g_get_real_time counts microseconds, so dividing by 1000 gives milliseconds with the fraction
// kept. The page's performance.timeOrigin + performance.now() is on the same scale, which lets
// check_report subtract times taken here from times taken there.
double now_epoch_ms() { return static_cast<double>(g_get_real_time()) / 1000.0; }

// When this process started, in milliseconds since the epoch (from /proc, to the clock tick).
double process_start_epoch_ms() {
  // The kernel gives the start as clock ticks since boot, not as a date. The method works out how
  // old the process is from the time since boot, then takes that age off the present wall-clock
  // time.
  std::ifstream in("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name stands in parentheses and may itself hold spaces and closing parentheses, as
  // in "(a) b)". Only the last ')' surely ends it; counting fields from the start of the line
  // could go astray.
  const auto close = stat.rfind(')');
  // Reached when the file could not be read, too, since the text is then empty. The start-up
  // timings then count from this moment rather than from the real start.
  if (close == std::string::npos) return now_epoch_ms();
  // Skips the ')' and the space after it, so the first word read is the state, field 3 of the
  // line.
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  // Stays 0 if the line has fewer fields than expected.
  unsigned long long start_ticks = 0;
  // Field 22 of the stat line is the 20th after the command name.
  for (int i = 0; i < 20 && fields >> field; ++i) {
    // Index 0 is field 3, so index 19 is field 22, the start time. The words before it are read
    // just to step over them.
    if (i == 19) start_ticks = std::strtoull(field.c_str(), nullptr, 10);
  }
  // The start time in /proc includes time the machine spent suspended, and so does CLOCK_BOOTTIME.
  // CLOCK_MONOTONIC leaves that time out, and the age would come out too small on a machine that
  // has slept.
  timespec boot{};
  clock_gettime(CLOCK_BOOTTIME, &boot);
  const double since_boot_ms = static_cast<double>(boot.tv_sec) * 1000.0 + boot.tv_nsec / 1e6;
  // Ticks become milliseconds: with 100 ticks a second, 499900 ticks are 4999000 ms after boot.
  const double start_ms = static_cast<double>(start_ticks) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  // The part in parentheses is the age of the process. With 5000000 ms since boot and a start at
  // 4999000 ms, the process is 1000 ms old, so the result is one second before now.
  return now_epoch_ms() - (since_boot_ms - start_ms);
}

// CPU time (user + system, in ms) this process and each of its child processes (the web and
// network processes) have used so far, as "name ms, ..." from /proc: on a busy machine this says
// more about start-up cost than the wall clock does.
std::string cpu_time_of_processes() {
  // Length of one clock tick: 10 ms where sysconf reports 100 ticks a second. CPU times in the
  // stat file come in these ticks, so small amounts are rounded to that step.
  const double tick_ms = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  // Reads one stat file into a name and its CPU time, and stores the parent's id if the caller
  // asks for it. It returns nullopt when there is no name in parentheses to find, as when a
  // process ended between the listing of /proc and this read.
  const auto usage = [tick_ms](const std::string& stat_path,
                               pid_t* parent) -> std::optional<std::pair<std::string, long>> {
    std::ifstream in(stat_path);
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The first '(' and the last ')' enclose the whole name, even when the name has parentheses of
    // its own.
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(close + 2));
    // Fifteen words reach index 14, past the last one needed, index 12. Words missing from a short
    // line stay empty and count as 0 in the conversions below.
    std::string f[15];
    for (auto& field : f) fields >> field;
    // After the name: state, ppid (index 1), ..., utime (index 11), stime (index 12).
    if (parent) *parent = static_cast<pid_t>(std::atol(f[1].c_str()));
    // User and system ticks are added before the conversion: 37 and 5 ticks of 10 ms make 420 ms.
    // The cast drops any fraction.
    const long ms = static_cast<long>((std::atof(f[11].c_str()) + std::atof(f[12].c_str())) * tick_ms);
    // The name goes out without its parentheses.
    return std::pair{stat.substr(open + 1, close - open - 1), ms};
  };
  std::string out;
  // This process comes first, so that each child can be appended after a comma.
  if (auto self = usage("/proc/self/stat", nullptr)) out = self->first + " " + std::to_string(self->second) + " ms";
  const pid_t me = getpid();
  GDir* proc = g_dir_open("/proc", 0, nullptr);
  // If /proc cannot be opened, the loop does not run and the answer covers this process alone. The
  // entry's text belongs to the GDir and lasts until the next read, so it is copied into the path
  // at once.
  while (const char* entry = proc ? g_dir_read_name(proc) : nullptr) {
    // Process folders are named by their number; this passes over entries such as "self" and
    // "meminfo".
    if (entry[0] < '1' || entry[0] > '9') continue;
    pid_t parent = 0;
    auto child = usage(std::string("/proc/") + entry + "/stat", &parent);
    // Direct children alone are counted: a process started by one of them has that child as its
    // parent and is left out.
    if (child && parent == me) out += ", " + child->first + " " + std::to_string(child->second) + " ms";
  }
  if (proc) g_dir_close(proc);
  return out;
}

// What the self-test probe got back from the bridge and the scheme; the first wrong answer, or "".
std::string wrong_answer(const nlohmann::json& checks) {
  // Gives a copy of one answer, or a JSON null when the probe sent nothing under that key.
  const auto at = [&checks](const char* key) {
    return checks.is_object() && checks.contains(key) ? checks[key] : nlohmann::json();
  };
  // For refusals whose wording is fixed: the text must match exactly. An answer without "ok" is
  // taken as accepted, because the default is true, and so counts as wrong.
  const auto refused_with = [&](const char* key, std::string_view text) -> std::string {
    const auto c = at(key);
    if (c.value("ok", true) || c.value("value", "") != text) return std::string(key) + ": " + c.dump();
    return "";
  };
  // The probe posted the number 42, a JSON text cut off after "cmd", and a command whose args were
  // the list [1]. The first two must get the same message, since neither can be read as a command.
  for (const auto& [key, text] : {std::pair{"notText", MESSAGE_NOT_TEXT}, std::pair{"malformed", MESSAGE_NOT_TEXT},
                                  std::pair{"argsNotObject", MESSAGE_ARGS_NOT_OBJECT}}) {
    if (auto wrong = refused_with(key, text); !wrong.empty()) return wrong;
  }
  // The probe turns what the bridge gave back into text, for replies and errors alike, so a JSON
  // result still has to be parsed by the checks below.
  const auto text_of = [&](const char* key) { return at(key).value("value", ""); };
  // The wording is left free here; the message just has to name the command that was asked for, so
  // that a mistyped name can be found from it.
  if (at("unknown").value("ok", true) || text_of("unknown").find("no_such_command") == std::string::npos) {
    return "unknown: " + at("unknown").dump();
  }
  // Arguments that do not decode are plain text naming the argument; a failed query is an IpcError.
  if (at("rejected").value("ok", true) || text_of("rejected").find("nodeId") == std::string::npos ||
      text_of("rejected").starts_with("{")) {
    return "rejected: " + at("rejected").dump();
  }
  // Parsing with exceptions off turns text that is not JSON into a discarded value. That value is
  // not an object, so the check below reports it instead of throwing. The probe asked for node
  // 4294967294, which the backend must answer with the kind "UnknownNode".
  const auto error = nlohmann::json::parse(text_of("ipcError"), nullptr, false);
  if (at("ipcError").value("ok", true) || !error.is_object() || error.value("kind", "") != "UnknownNode") {
    return "ipcError: " + at("ipcError").dump();
  }
  // The probe sent the number 7 as the title. The refusal has to name the argument, as it does for
  // nodeId above.
  if (at("titleRejected").value("ok", true) || text_of("titleRejected").find("title") == std::string::npos) {
    return "titleRejected: " + at("titleRejected").dump();
  }
  // These must succeed, so the default for "ok" is false here: an answer without it fails. The
  // value must also parse as JSON; a bare null passes, which suits commands with nothing to
  // return.
  for (const char* key : {"result", "scan", "title", "drag", "maximize", "pdf"}) {
    if (!at(key).value("ok", false) || nlohmann::json::parse(text_of(key), nullptr, false).is_discarded()) {
      return std::string(key) + ": " + at(key).dump();
    }
  }
  // One policy is expected on every response checked below, the 404 included. The comparison is
  // exact, so an added or reordered directive in the header alone would fail the test.
  const std::string csp(assets::CONTENT_SECURITY_POLICY);
  // The type is compared by its beginning, which lets "text/html; charset=utf-8" pass for
  // "text/html". Status and policy must match in full.
  const auto served = [&](const char* key, int status, std::string_view type) -> std::string {
    const auto c = at(key);
    if (c.value("status", 0) != status || !c.value("type", "").starts_with(type) || c.value("csp", "") != csp) {
      return std::string(key) + ": " + c.dump();
    }
    return "";
  };
  // The probe fetched /map for "route", and it must answer with HTML just as the page's own
  // address does, while /no-such-file.png must give a plain-text 404. Together they show that a
  // view's address is served without hiding missing assets.
  for (const auto& [key, status, type] :
       {std::tuple{"page", 200, "text/html"}, std::tuple{"route", 200, "text/html"},
        std::tuple{"missingAsset", 404, "text/plain"}, std::tuple{"script", 200, "text/javascript"}}) {
    if (auto wrong = served(key, status, type); !wrong.empty()) return wrong;
  }
  return "";
}

// What is wrong with the exported PDF at `path`, or "": pdftotext must read it and find PDF_TEXTS.
std::string wrong_pdf(const std::string& path) {
  // The "-" makes pdftotext write to its standard output, which is caught in `out`. The casts are
  // there because GLib takes non-const arguments; path owns its text and outlives the call.
  gchar* argv[] = {const_cast<gchar*>("pdftotext"), const_cast<gchar*>(path.c_str()), const_cast<gchar*>("-"), nullptr};
  gchar* out = nullptr;
  gint status = 0;
  GError* error = nullptr;
  // Blocks until pdftotext has ended. A false result means that it could not be run at all, for
  // example because it is not on the PATH; in that case error is set. A run that ends badly still
  // returns true and is caught through status below.
  if (!g_spawn_sync(nullptr, argv, nullptr, static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL),
                    nullptr, nullptr, &out, nullptr, &status, &error)) {
    std::string why = std::string("cannot run pdftotext (poppler-utils): ") + error->message;
    g_error_free(error);
    return why;
  }
  // Copied and freed before the status is looked at, so that neither way out leaks the buffer.
  const std::string text = out ? out : "";
  g_free(out);
  // Fails for a nonzero exit code and for an end by a signal.
  if (!g_spawn_check_wait_status(status, nullptr)) return "pdftotext could not read " + path;
  // A plain search, so each wanted text has to come out of pdftotext unbroken, on one line. A
  // failure quotes the first 300 bytes of what was read, enough to tell an empty page from a wrong
  // one.
  for (const char* wanted : PDF_TEXTS) {
    if (text.find(wanted) == std::string::npos) {
      return std::string("the PDF does not hold \"") + wanted + "\": " + text.substr(0, 300);
    }
  }
  return "";
}

// started arms the time limit, and the page callbacks note when each stage is reached. The first
// suitable backend answer sends the probe event, the page replies with REPORT_COMMAND, and
// check_report judges that reply and closes the window. Each failure goes through fail, and
// stopped clears up afterwards.
class SelfTest final : public WindowWatcher {
 public:
  const char* page_script() const override { return PROBE_SCRIPT; }
  std::string_view command() const override { return REPORT_COMMAND; }
  std::string pdf_export_path() const override { return pdf_path_; }

  // The other callbacks use window_ without testing it, so this has to run before any of them.
  void started(WindowControl& window) override {
    window_ = &window;
    // The timer holds a bare pointer to this object, which therefore has to live as long as the
    // main loop runs. main keeps it on its stack across run_window.
    g_timeout_add_seconds(TIMEOUT_S, &SelfTest::on_timeout, this);
  }
  void page_committed() override {
    // Zero stands for "not yet", so the first commit is the one kept; a later navigation does not
    // move the time.
    if (committed_ms_ == 0) committed_ms_ = now_epoch_ms();
  }
  void page_loaded() override {
    if (loaded_ms_ == 0) loaded_ms_ = now_epoch_ms();
  }
  void page_failed(const std::string& why) override { fail(why); }
  void command_received(const nlohmann::json& report) override { check_report(report); }

  // Once the page has reached the backend, one event goes to the page from a worker thread.
  void backend_answered(std::string_view cmd, const Reply& reply) override {
    // The title the page set, taken before the scan the probe starts last can retitle the window.
    if (cmd == "start_scan" && !title_before_scan_) title_before_scan_ = window_->title();
    // The time also serves as a flag that the probe has gone out. Without this return, a later
    // answer would assign a new thread to probe_ while the old one is still joinable, which ends
    // the program through std::terminate.
    if (first_command_ms_ > 0) return;
    const auto names = Backend::command_names();
    // Asks the backend which commands it has. If get_tree_summary is not among them, the first
    // answer to any command starts the probe.
    const bool has_summary = std::find(names.begin(), names.end(), "get_tree_summary") != names.end();
    if (has_summary && cmd != "get_tree_summary") return;
    // An error here would make the rest of the test pointless, so the run ends at once with the
    // backend's own message.
    if (cmd == "get_tree_summary" && reply.kind != ReplyKind::Result) {
      return fail("get_tree_summary failed: " + reply.body);
    }
    first_command_ = std::string(cmd);
    first_command_ms_ = now_epoch_ms();
    // A random number makes the payload differ from run to run, for example {"probe":123456}.
    // check_report can then tell that this very text came through unchanged.
    probe_payload_ = R"({"probe":)" + std::to_string(g_random_int()) + "}";
    // Taken before the thread exists, so the reported delay includes starting it.
    probe_sent_ms_ = now_epoch_ms();
    // The thread owns a copy of the payload and shares no member with this object. The event sink
    // is held by reference and so has to outlive the thread; stopped waits for it.
    probe_ = std::thread([&sink = window_->events(), payload = probe_payload_] { sink.emit(PROBE_EVENT, payload); });
  }

  void stopped() override {
    // Destroying a std::thread that is still joinable ends the program. The test is needed because
    // a run that failed early never started one.
    if (probe_.joinable()) probe_.join();
    // If no PDF was exported there is nothing to delete and the call just fails; its result is not
    // looked at. The file has to go first, because g_rmdir removes a folder only when it is empty.
    std::remove(pdf_path_.c_str());
    g_rmdir(pdf_folder_.c_str());
  }

 private:
  // Asks for exit code 1 but does not stop the caller, which is why the checks write "return
  // fail(...)".
  void fail(const std::string& why) { window_->close(1, "self-test: FAILED: " + why); }

  // Stops at the first failure. The bridge's answers are judged before the PDF, so pdftotext runs
  // only once the export has answered with success and with the right path.
  void check_report(const nlohmann::json& report) {
    const auto field = [&report](const char* key) {
      return report.is_object() && report.contains(key) ? report[key] : nlohmann::json();
    };
    // The page sends the payload as text, so the comparison holds only if the event's JSON reached
    // the emit function as the exact string that was sent.
    if (field("payload") != probe_payload_) return fail("the probe event arrived changed");
    const auto violations = field("violations");
    if (violations.is_array() && !violations.empty()) {
      return fail("the page broke its content-security policy: " + violations.dump());
    }
    if (auto wrong = wrong_answer(field("checks")); !wrong.empty()) {
      return fail("unexpected answer from the bridge or the scheme, " + wrong);
    }
    const auto pdf = field("checks").value("pdf", nlohmann::json::object());
    // The answer is JSON text, so the expected path is turned into JSON as well: /tmp/x/report.pdf
    // is compared as "/tmp/x/report.pdf" with its quotes, and special characters are escaped alike
    // on both sides.
    if (pdf.value("value", "") != nlohmann::json(pdf_path_).dump()) {
      return fail("the export answered another file than " + pdf_path_ + ": " + pdf.dump());
    }
    if (auto wrong = wrong_pdf(pdf_path_); !wrong.empty()) return fail("exported PDF: " + wrong);
    // A child process inherits the environment, so variables the window needs for its own start
    // must be gone by now. One that is set but empty is still inherited, and getenv returns
    // non-null for it.
    for (const char* name : window_->start_up_variables()) {
      if (std::getenv(name) != nullptr) return fail(std::string("programs the app opens would inherit ") + name);
    }
    // The title kept when start_scan was answered is preferred to the present one, which the scan
    // may have changed since. The present title serves if none was kept.
    if (const std::string title = title_before_scan_.value_or(window_->title()); title != TEST_TITLE) {
      return fail("the page could not set the window title: " + title);
    }
    const double start = process_start_ms_;
    // Turns an epoch time into whole milliseconds since the process started, dropping the
    // fraction: 1234.9 becomes "1234 ms".
    const auto since = [start](double at) { return std::to_string(static_cast<long>(at - start)) + " ms"; };
    // A missing or null time becomes 0.0, which the lines below read as "not reported".
    const auto time_of = [&field](const char* key) { return field(key).is_number() ? field(key).get<double>() : 0.0; };
    // The browser's own paint entry is the better measure, but it can be absent, and the probe
    // then sends null. The fallback is the time two animation frames after load, which is somewhat
    // later than the first paint.
    const double paint = time_of("firstPaint") > 0 ? time_of("firstPaint") : time_of("loadPaint");
    // The event's delay is the page's arrival time less the sending time noted here; both are
    // epoch milliseconds from the same machine.
    std::printf(
        "self-test: since process start: page committed %s, loaded %s, first paint %s, first command (%s) %s; "
        "the event from a worker thread took %ld ms to reach the page\n",
        since(committed_ms_).c_str(), since(loaded_ms_).c_str(), paint > 0 ? since(paint).c_str() : "(not reported)",
        first_command_.c_str(), since(first_command_ms_).c_str(),
        static_cast<long>(time_of("eventAt") - probe_sent_ms_));
    // Read before the window is told to close, while the child processes still have their entries
    // in /proc.
    std::printf("self-test: CPU time used by the end of the test: %s\n", cpu_time_of_processes().c_str());
    std::printf("self-test: the page reported %s\n", report.dump().c_str());
    // The one place in this class that asks for exit code 0; every check above has returned on
    // failure before reaching it.
    window_->close(0, "self-test: passed");
  }

  static gboolean on_timeout(gpointer data) {
    auto& self = *static_cast<SelfTest*>(data);
    // Each later test overwrites the text, so the message names the step after the last one
    // reached. With the page committed and loaded but no command answered, it says that the page
    // did not call get_tree_summary.
    std::string stage = "the page did not commit";
    if (self.committed_ms_ > 0) stage = "the page did not finish loading";
    if (self.loaded_ms_ > 0) stage = "the page did not call get_tree_summary through the bridge";
    if (self.first_command_ms_ > 0) {
      stage = "the event from the worker thread did not reach the page's bridge, or the page never painted";
    }
    self.fail("no answer after " + std::to_string(TIMEOUT_S) + " s: " + stage);
    // Makes the timer fire once.
    return G_SOURCE_REMOVE;
  }

  WindowControl* window_ = nullptr;
  // Worked out while the object is being built, before the window opens; the printed timings count
  // from it.
  double process_start_ms_ = process_start_epoch_ms();
  // Epoch milliseconds, where 0 means that the event has not happened. on_timeout relies on that
  // to name the stage.
  double committed_ms_ = 0, loaded_ms_ = 0, first_command_ms_ = 0, probe_sent_ms_ = 0;
  std::string first_command_;
  // Empty until start_scan has been answered. An optional keeps that apart from a window whose
  // title is an empty text.
  std::optional<std::string> title_before_scan_;
  std::string probe_payload_;
  std::thread probe_;
  std::string pdf_folder_ = make_temporary_folder();
  // Members are initialised in the order they are declared, so this has to stay below pdf_folder_,
  // which it reads.
  std::string pdf_path_ = pdf_folder_ + "/report.pdf";
};

// ---- the file chooser, answered by someone else ----

// Uses the Snapshots panel as a person would once the folder is scanned: "Save snapshot…" (saved
// where the chooser said), "Choose file…" for the Before slot (loaded from there), then a report
// whose "Save report…" the one answering cancels, which must leave the panel's line as it was.
// Then reports the panel's lines, and how the bridge refuses a chooser for no known purpose.
constexpr const char* CHOOSER_SCRIPT = R"JS(
(() => {
  const handler = window.webkit.messageHandlers.ferrolune;
  const tell = (args) => handler.postMessage(JSON.stringify({ cmd: '__self_test_report', args }));
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const line = () => document.querySelector('.snapshots-status')?.textContent ?? '';
  const until = async (test, what) => {
    for (let i = 0; i < 300; i += 1) {
      if (test()) return;
      await sleep(100);
    }
    throw new Error(`timed out waiting for ${what}; the panel says "${line()}"`);
  };
  const within = (label) => document.querySelector(`[aria-label="${label}"]`);
  const click = async (scope, text) => {
    const find = () => [...(scope() ?? document).querySelectorAll('button')].find(
      (b) => b.textContent.trim().startsWith(text) && !b.disabled);
    await until(find, `a button "${text}"`);
    find().click();
  };
  const run = async () => {
    await until(() => within('Overview'), 'the Home view of the scan');
    await click(() => document, 'Snapshot');
    await until(() => within('Snapshots'), 'the Snapshots panel');
    await click(() => within('Snapshots'), 'Save snapshot');
    await until(() => line().startsWith('saved '), 'the snapshot to be saved');
    const saved = line();
    await click(() => within('Before'), 'Choose file');
    await until(() => line().startsWith('loaded before'), 'the snapshot to be loaded');
    const loaded = line();
    await click(() => within('After'), 'Use current tree');
    await until(() => line().startsWith('captured'), 'the current tree in the After slot');
    await click(() => within('Snapshots'), 'Generate report');
    await until(() => line().startsWith('report ready'), 'the report');
    const ready = line();
    await click(() => within('Snapshots'), 'Save report');
    // The chooser is cancelled meanwhile; nothing may follow from it.
    await sleep(3000);
    const cancelled = line();
    const unknown = await handler.postMessage(JSON.stringify({ cmd: 'dialog_choose_file', args: { purpose: 'elsewhere' } }))
      .then((v) => ({ ok: true, value: String(v) }), (e) => ({ ok: false, value: String(e && e.message !== undefined ? e.message : e) }));
    tell({ saved, loaded, ready, cancelled, unknown });
  };
  window.addEventListener('load', () => run().catch((e) => tell({ failed: String(e) })));
})();
)JS";

// The name the one answering types into the save chooser, without its extension.
constexpr const char* CHOSEN_NAME = "chosen";

// Reads the whole of a file; nullopt when it cannot be read.
std::optional<std::string> file_contents(const std::string& path) {
  // The length is kept because a file may hold zero bytes; building the string from the pointer
  // alone would cut it at the first one. On failure nothing is allocated, so there is nothing to
  // free.
  gchar* bytes = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &bytes, &length, nullptr)) return std::nullopt;
  std::string contents(bytes, length);
  g_free(bytes);
  return contents;
}

// The page script works the panel and sends a single report at the end. The check then compares
// the panel's lines with the files on disk. What counts as right depends on whether the file with
// the extension was there before the run, which before_ records.
class ChooserCheck final : public WindowWatcher {
 public:
  const char* page_script() const override { return CHOOSER_SCRIPT; }
  std::string_view command() const override { return REPORT_COMMAND; }
  std::string pdf_export_path() const override { return ""; }
  void started(WindowControl& window) override {
    window_ = &window;
    // A file already named as the extension would make the typed name stays as it was.
    before_ = file_contents(with_extension_path());
    // As in SelfTest, the timer keeps a bare pointer, so the object has to outlive the main loop.
    g_timeout_add_seconds(TIMEOUT_S, &ChooserCheck::on_timeout, this);
  }
  void page_committed() override {}
  void page_loaded() override {}
  void page_failed(const std::string& why) override { window_->close(1, "file chooser: FAILED: " + why); }
  void backend_answered(std::string_view, const Reply&) override {}
  void stopped() override {}

  void command_received(const nlohmann::json& report) override {
    // An empty text means that all is well. On failure the whole report is printed too, since it
    // holds each line the panel showed.
    const std::string why = wrong(report);
    if (!why.empty()) return window_->close(1, "file chooser: FAILED: " + why + "\n" + report.dump());
    window_->close(0, "file chooser: passed: saved " + saved_path() + ", loaded " + with_extension_path());
  }

 private:
  // The chooser starts in the documents folder, so the name typed alone lands there.
  static std::string typed_path() {
    // With /home/u/Documents as the start folder this gives /home/u/Documents/chosen. Taking the
    // folder from chooser_start_folder lets the expected path follow that function. GLib returns
    // null when no documents folder is known, and the home folder is passed beside it.
    return chooser_start_folder(g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS), g_get_home_dir()) + "/" +
           CHOSEN_NAME;
  }
  // The file chosen for the Before slot, and also the file the snapshot is saved to when it was
  // not there at the start.
  static std::string with_extension_path() { return typed_path() + ".fls"; }
  // The extension left out is added, unless that would replace a file the chooser did not ask about.
  std::string saved_path() const { return before_ ? typed_path() : with_extension_path(); }

  // Returns the first thing that is wrong, or an empty text. A script that gave up sends just
  // "failed", so that is looked at before the fields it would lack.
  std::string wrong(const nlohmann::json& report) const {
    if (!report.is_object()) return "no report";
    if (report.contains("failed")) return report.value("failed", "");
    const std::string path = saved_path();
    const std::string saved = report.value("saved", "");
    // The end of the line is compared, which leaves the text in front of the path free.
    if (!saved.ends_with(" to " + path)) return "the snapshot was not saved where the chooser said, " + path;
    // The panel's line is only what the page says; this looks at the disk itself.
    if (!g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR)) return "nothing was saved at " + path;
    // Applies when the file was there beforehand: the snapshot then goes to the name as typed, and
    // the older file must still hold the same bytes.
    if (before_ && file_contents(with_extension_path()) != before_) {
      return with_extension_path() + " was replaced without being asked about";
    }
    // The path is the one with the extension in both cases. If that file existed before the run,
    // it is the older snapshot that gets loaded, not the one just saved. The escape is a left
    // arrow, as the panel writes it.
    if (report.value("loaded", "") != "loaded before \u2190 " + with_extension_path()) {
      return "the chosen snapshot was not loaded";
    }
    // The two defaults differ on purpose: if both lines were missing, equal defaults would let the
    // check pass.
    if (report.value("cancelled", "") != report.value("ready", "-")) return "a cancelled chooser changed the panel";
    const auto unknown = report.value("unknown", nlohmann::json::object());
    // The script asked for a chooser with the purpose "elsewhere"; the refusal must carry exactly
    // this text. An answer without "ok" counts as not refused.
    if (unknown.value("ok", true) || unknown.value("value", "") != UNKNOWN_FILE_PURPOSE) {
      return "a chooser for no known purpose was not refused";
    }
    return "";
  }

  static gboolean on_timeout(gpointer data) {
    static_cast<ChooserCheck*>(data)->window_->close(
        1, "file chooser: FAILED: no report after " + std::to_string(TIMEOUT_S) + " s");
    return G_SOURCE_REMOVE;
  }

  WindowControl* window_ = nullptr;
  std::optional<std::string> before_;  // what the file with the extension held at the start, if it was there
};

// ---- pictures of every view ----

constexpr const char* SHOT_DONE_EVENT = "ferrolune://self-test-shot";
// Longer than TIMEOUT_S because there are 15 pictures, five at each of three sizes. The script
// rests 900 ms before each, which is 13.5 s before any resizing or drawing is counted.
constexpr guint SCREENSHOTS_TIMEOUT_S = 240;

// Waits for the scan's Home view, stages two items for the Review, then at each size pictures Home,
// Map, List, the Review panel and the Snapshots panel, asking the shell to resize and to take each
// picture; a picture's end comes back as SHOT_DONE_EVENT.
constexpr const char* SCREENSHOTS_SCRIPT = R"JS(
(() => {
  const handler = window.webkit.messageHandlers.ferrolune;
  const tell = (args) => handler.postMessage(JSON.stringify({ cmd: '__self_test_report', args }));
  let shotDone = null;
  const queueing = window.__ferroluneEmit;
  let current = queueing;
  const observe = (name, payload) => {
    if (name === 'ferrolune://self-test-shot') {
      const resolve = shotDone;
      shotDone = null;
      if (resolve) resolve(typeof payload === 'string' ? JSON.parse(payload) : payload);
      return undefined;
    }
    return current(name, payload);
  };
  Object.defineProperty(window, '__ferroluneEmit', { configurable: true, get: () => observe, set: (fn) => { current = fn; } });

  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const until = async (test, what) => {
    for (let i = 0; i < 300; i += 1) {
      if (test()) return;
      await sleep(100);
    }
    throw new Error(`timed out waiting for ${what}`);
  };
  const find = (selector, text) =>
    [...document.querySelectorAll(selector)].find((e) => e.textContent.trim().startsWith(text));
  const click = async (selector, text) => {
    await until(() => find(selector, text), `${selector} "${text}"`);
    find(selector, text).click();
  };
  const shown = (label) => document.querySelector(`[aria-label="${label}"]`);
  const shot = async (name) => {
    // Data arrives and transitions end; then two frames are drawn with it.
    await sleep(900);
    await frames();
    const done = new Promise((r) => { shotDone = r; });
    tell({ op: 'shot', name });
    const why = await done;
    if (why) throw new Error(why);
  };
  const run = async () => {
    await until(() => shown('Overview'), 'the Home view of the scan');
    await click('[role=tab]', 'List');
    await until(() => find('button', '+ Basket'), 'the List');
    const adds = [...document.querySelectorAll('button')].filter((b) => b.textContent.trim() === '+ Basket');
    for (const add of adds.slice(0, 2)) { add.click(); await sleep(300); }
    if (shown('Review cleanup')) await click('button', 'Basket');
    for (const [width, height] of [[980, 640], [1200, 800], [1920, 1080]]) {
      tell({ op: 'resize', width, height });
      await until(() => window.innerWidth === width && window.innerHeight === height, `a page of ${width} x ${height}`);
      const size = `${width}x${height}`;
      await click('[role=tab]', 'Home');
      await until(() => shown('Overview'), 'Home');
      await shot(`home-${size}`);
      await click('[role=tab]', 'Map');
      await shot(`map-${size}`);
      await click('[role=tab]', 'List');
      await shot(`list-${size}`);
      await click('button', 'Basket');
      await until(() => shown('Review cleanup'), 'the Review panel');
      await shot(`review-${size}`);
      await click('button', 'Basket');
      await click('button', 'Snapshot');
      await until(() => shown('Snapshots'), 'the Snapshots panel');
      await shot(`snapshots-${size}`);
      await click('button', 'Snapshot');
    }
    tell({ op: 'done' });
  };
  window.addEventListener('load', () => run().catch((e) => tell({ op: 'failed', why: String(e) })));
})();
)JS";

// The page leads and this class carries out its requests: "resize" and "shot" as often as needed,
// then "done" or "failed" to end the run. After each "shot" the script waits for SHOT_DONE_EVENT,
// so one picture is in hand at a time and the view does not change under it.
class ViewShots final : public WindowWatcher {
 public:
  explicit ViewShots(std::string folder) : folder_(std::move(folder)) {}
  const char* page_script() const override { return SCREENSHOTS_SCRIPT; }
  std::string_view command() const override { return REPORT_COMMAND; }
  std::string pdf_export_path() const override { return ""; }
  void started(WindowControl& window) override {
    window_ = &window;
    g_timeout_add_seconds(SCREENSHOTS_TIMEOUT_S, &ViewShots::on_timeout, this);
  }
  void page_committed() override {}
  void page_loaded() override {}
  void page_failed(const std::string& why) override { window_->close(1, "screenshots: FAILED: " + why); }
  void backend_answered(std::string_view, const Reply&) override {}
  void stopped() override {}

  void command_received(const nlohmann::json& args) override {
    const std::string op = args.is_object() ? args.value("op", "") : "";
    // Nothing is sent back: the script watches innerWidth and innerHeight until the page has the
    // size it asked for, and reports a failure if that does not come about.
    if (op == "resize") return window_->resize(args.value("width", 0), args.value("height", 0));
    if (op == "shot") {
      // The name comes from the script, such as "home-980x640", which gives DIR/home-980x640.png.
      const std::string path = folder_ + "/" + args.value("name", "unnamed") + ".png";
      // The callback uses this object when the picture is finished, so the object has to be alive
      // then. An empty reason means success. The event is sent after a failure too, as the script
      // would otherwise wait for it until the time limit; it then throws the reason, which comes
      // back as "failed".
      return window_->snapshot(path, [this, path](std::string why) {
        if (why.empty()) ++taken_;
        window_->events().emit(SHOT_DONE_EVENT, nlohmann::json(why).dump());
      });
    }
    if (op == "done") return window_->close(0, "screenshots: " + std::to_string(taken_) + " pictures in " + folder_);
    // Takes in "failed" as well as any op not known here. Without a "why", the whole message is
    // printed instead.
    window_->close(1, "screenshots: FAILED: " + (args.is_object() ? args.value("why", args.dump()) : "no report"));
  }

 private:
  static gboolean on_timeout(gpointer data) {
    static_cast<ViewShots*>(data)->window_->close(
        1, "screenshots: FAILED: not done after " + std::to_string(SCREENSHOTS_TIMEOUT_S) + " s");
    return G_SOURCE_REMOVE;
  }

  std::string folder_;
  WindowControl* window_ = nullptr;
  // Counts only pictures that succeeded, for the closing message.
  int taken_ = 0;
};

}  // namespace
}  // namespace ferrolune_app::shell

int main(int argc, char** argv) {
  namespace command_line = ferrolune_app::command_line;
  // Leaves out the program's own name. The views point into argv, which lasts as long as the
  // process, so no copies are needed.
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const auto line = command_line::read(ferrolune_app::shell::SELF_TEST_PROGRAM, args);
  // Anything the reader did not turn into a usable command line ends here, before a window is
  // opened, with finish supplying the exit code.
  if (!line) return command_line::finish(line.error());
  const bool chooser = line->has("file-chooser");
  const auto shots_folder = line->last("screenshots");
  // Both modes wait for the Home view of a scan, so without a folder they would run into their
  // time limits; this says so at once instead.
  if ((chooser || shots_folder) && line->operands.empty()) {
    return command_line::finish(
        command_line::usage_error(ferrolune_app::shell::SELF_TEST_PROGRAM.name, "a FOLDER to scan is needed"));
  }
  if (chooser) {
    // The watcher is built before run_window and destroyed after it returns, so the pointer handed
    // over holds for the whole run. The other two modes do the same.
    ferrolune_app::shell::ChooserCheck check;
    return ferrolune_app::shell::run_window({line->operands.front()}, &check);
  }
  if (shots_folder) {
    ferrolune_app::shell::ViewShots shots(*shots_folder);
    return ferrolune_app::shell::run_window({line->operands.front()}, &shots);
  }
  ferrolune_app::shell::SelfTest self_test;
  // No folder is given here: the probe asks for a scan itself, as its last step.
  return ferrolune_app::shell::run_window({}, &self_test);
}
