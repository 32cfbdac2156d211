// The desktop window: one GTK window hosting a WebKitGTK view of the embedded page, served from the
// ferrolune:// scheme, with the backend behind a script message handler.
//
// Everything here runs on the GTK main thread except MainContextSink::emit, which worker threads
// call; it only queues and schedules a flush on the main context.
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "assets/assets.hpp"
#include "core/args.hpp"
#include "core/backend.hpp"
#include "fl_core/utf8.hpp"
#include "shell_gtk/page_protocol.hpp"
#include "shell_gtk/window.hpp"

namespace ferrolune_app::shell {

namespace {

constexpr const char* NO_DISPLAY =
    "ferrolune: there is no display to open the window on (DISPLAY and WAYLAND_DISPLAY are unset).\n"
    "Run `ferrolune serve` to use Ferrolune in a browser instead.\n";
constexpr const char* DISPLAY_FAILED =
    "ferrolune: cannot open the display%s%s.\n"
    "Run `ferrolune serve` to use Ferrolune in a browser instead.\n";
constexpr const char* WINDOW_TITLE = "Ferrolune";
constexpr const char* WINDOW_LABEL = "main";
constexpr int DEFAULT_WIDTH = 1200, DEFAULT_HEIGHT = 800;
constexpr int MIN_WIDTH = 980, MIN_HEIGHT = 640;
constexpr const char* SCHEME = "ferrolune";
constexpr const char* HANDLER = "ferrolune";
constexpr const char* FOLDER_DIALOG_TITLE = "Choose a folder to scan";
constexpr const char* DIALOG_BUSY = "a folder chooser is already open";
constexpr const char* NOT_FOUND = "Not found";
constexpr const char* DAMAGED = "The embedded file is damaged";
constexpr const char* SELF_TEST_EVENT = "ferrolune://self-test";
constexpr const char* SELF_TEST_REPORT = "__self_test_report";
constexpr guint SELF_TEST_TIMEOUT_S = 45;

// Until the page's bridge replaces it, events wait in window.__ferroluneQueue as [name, payload].
constexpr const char* QUEUE_SCRIPT = R"JS(
(() => {
  if (typeof window.__ferroluneEmit === 'function') return;
  const queue = (window.__ferroluneQueue = window.__ferroluneQueue || []);
  window.__ferroluneEmit = (name, payload) => { queue.push([name, payload]); };
})();
)JS";

// Self-test probe: watches the emit function the page installs. When the probe event arrives and
// the page has painted, it tries the bridge and the scheme with bad input and answers the shell
// with what came back, the paint times and any content-security-policy violation.
constexpr const char* SELF_TEST_SCRIPT = R"JS(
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

double now_epoch_ms() { return static_cast<double>(g_get_real_time()) / 1000.0; }

// When this process started, in milliseconds since the epoch (from /proc, to the clock tick).
double process_start_epoch_ms() {
  std::ifstream in("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return now_epoch_ms();
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  unsigned long long start_ticks = 0;
  // Field 22 of the stat line is the 20th after the command name.
  for (int i = 0; i < 20 && fields >> field; ++i) {
    if (i == 19) start_ticks = std::strtoull(field.c_str(), nullptr, 10);
  }
  timespec boot{};
  clock_gettime(CLOCK_BOOTTIME, &boot);
  const double since_boot_ms = static_cast<double>(boot.tv_sec) * 1000.0 + boot.tv_nsec / 1e6;
  const double start_ms = static_cast<double>(start_ticks) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  return now_epoch_ms() - (since_boot_ms - start_ms);
}

// CPU time (user + system, in ms) this process and each of its child processes (the web and
// network processes) have used so far, as "name ms, ..." from /proc: on a busy machine this says
// more about start-up cost than the wall clock does.
std::string cpu_time_of_processes() {
  const double tick_ms = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  const auto usage = [tick_ms](const std::string& stat_path, pid_t* parent) -> std::optional<std::pair<std::string, long>> {
    std::ifstream in(stat_path);
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(close + 2));
    std::string f[15];
    for (auto& field : f) fields >> field;
    // After the name: state, ppid (index 1), ..., utime (index 11), stime (index 12).
    if (parent) *parent = static_cast<pid_t>(std::atol(f[1].c_str()));
    const long ms = static_cast<long>((std::atof(f[11].c_str()) + std::atof(f[12].c_str())) * tick_ms);
    return std::pair{stat.substr(open + 1, close - open - 1), ms};
  };
  std::string out;
  if (auto self = usage("/proc/self/stat", nullptr)) out = self->first + " " + std::to_string(self->second) + " ms";
  const pid_t me = getpid();
  GDir* proc = g_dir_open("/proc", 0, nullptr);
  while (const char* entry = proc ? g_dir_read_name(proc) : nullptr) {
    if (entry[0] < '1' || entry[0] > '9') continue;
    pid_t parent = 0;
    auto child = usage(std::string("/proc/") + entry + "/stat", &parent);
    if (child && parent == me) out += ", " + child->first + " " + std::to_string(child->second) + " ms";
  }
  if (proc) g_dir_close(proc);
  return out;
}

// Hands events from any thread to the page, in order. Events wait until the page's document exists
// (the first load has committed) and are dropped once the window is gone.
class MainContextSink final : public EventSink {
 public:
  bool emit(std::string_view name, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    pending_.emplace_back(std::string(name), std::move(payload_json));
    if (view_ && !scheduled_) schedule_locked();
    return true;
  }

  void attach(WebKitWebView* view) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    view_ = view;
    if (!pending_.empty() && !scheduled_) schedule_locked();
  }

  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    view_ = nullptr;
    pending_.clear();
  }

 private:
  // g_main_context_invoke would run the flush on the calling worker whenever it can acquire the
  // default context (before the main loop runs); an idle source always runs on the main loop.
  void schedule_locked() {
    scheduled_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, &MainContextSink::flush, this, nullptr);
  }

  static gboolean flush(gpointer data) {
    auto* self = static_cast<MainContextSink*>(data);
    std::deque<std::pair<std::string, std::string>> batch;
    WebKitWebView* view = nullptr;
    {
      std::lock_guard lock(self->mutex_);
      batch.swap(self->pending_);
      self->scheduled_ = false;
      view = self->view_;
    }
    if (view == nullptr || batch.empty()) return G_SOURCE_REMOVE;
    std::string script;
    for (const auto& [name, payload] : batch) append_emit_call(script, name, payload);
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return G_SOURCE_REMOVE;
  }

  std::mutex mutex_;
  std::deque<std::pair<std::string, std::string>> pending_;
  WebKitWebView* view_ = nullptr;
  bool scheduled_ = false;
  bool closed_ = false;
};

struct Press {
  guint button = 0;
  double x_root = 0, y_root = 0;
  guint32 time = 0;
};

struct SelfTest {
  bool enabled = false;
  double process_start_ms = 0;
  double committed_ms = 0, loaded_ms = 0, first_command_ms = 0, probe_sent_ms = 0;
  std::string first_command;
  std::string probe_payload;
  std::thread probe;
  std::vector<const char*> start_up_variables;  // set by the shell, to be gone once it runs
};

struct Shell {
  Backend* backend = nullptr;
  MainContextSink* sink = nullptr;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::optional<Press> press;
  bool dialog_open = false;
  int exit_code = 0;
  SelfTest test;
};

void finish(Shell& shell, int code, const std::string& message) {
  shell.exit_code = code;
  std::fprintf(code == 0 ? stdout : stderr, "%s\n", message.c_str());
  if (shell.window) gtk_widget_destroy(GTK_WIDGET(shell.window));
}

void self_test_fail(Shell& shell, const std::string& why) { finish(shell, 1, "self-test: FAILED: " + why); }

// ---- the ferrolune:// scheme ----

void respond(WebKitURISchemeRequest* request, guint status, const char* reason, std::string_view mime,
             std::string body) {
  auto* heap = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(heap->data(), heap->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, heap);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, status, reason);
  const std::string mime_text(mime);
  webkit_uri_scheme_response_set_content_type(response, mime_text.c_str());
  // With custom headers WebKit takes the type from these headers only, so it goes in here too.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", mime_text.c_str());
  soup_message_headers_replace(headers, "Content-Security-Policy",
                               std::string(assets::CONTENT_SECURITY_POLICY).c_str());
  soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_replace(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const assets::Asset* asset = nullptr;
  if (uri && is_app_uri(uri)) asset = assets::find(asset_path_for(path ? path : ""));
  if (asset == nullptr) {
    respond(request, 404, "Not Found", "text/plain; charset=utf-8", NOT_FOUND);
    return;
  }
  std::string body = assets::decompress(*asset);
  if (body.size() != asset->size) {
    respond(request, 500, "Internal Server Error", "text/plain; charset=utf-8", DAMAGED);
    return;
  }
  respond(request, 200, "OK", asset->mime, std::move(body));
}

// ---- the bridge ----

void reply_json(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& json) {
  JSCValue* value = jsc_value_new_string(context, json.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

void reply_error(WebKitScriptMessageReply* reply, const std::string& text) {
  webkit_script_message_reply_return_error_message(reply, text.c_str());
}

// An optional string argument of a shell command: absent or null gives nullopt.
tl::expected<std::optional<std::string>, std::string> optional_string(const ArgReader& args,
                                                                     const nlohmann::json& raw,
                                                                     std::string_view key) {
  const auto it = raw.find(key);
  if (it == raw.end() || it->is_null()) return std::optional<std::string>();
  return args.string(key).map([](std::string s) { return std::optional<std::string>(std::move(s)); });
}

struct FolderDialog {
  Shell* shell;
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

void on_folder_chosen(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<FolderDialog*>(data);
  std::string json = "null";
  // Escape and closing the dialog give other responses than Cancel: all of them mean no folder.
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* filename = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      json = nlohmann::json(fl_core::lossy_utf8(filename)).dump();
      g_free(filename);
    }
  }
  reply_json(pending->reply, pending->context, json);
  webkit_script_message_reply_unref(pending->reply);
  g_object_unref(pending->context);
  pending->shell->dialog_open = false;
  delete pending;
  g_object_unref(dialog);
}

// What the self-test probe got back from the bridge and the scheme; the first wrong answer, or "".
std::string wrong_answer(const nlohmann::json& checks) {
  const auto at = [&checks](const char* key) {
    return checks.is_object() && checks.contains(key) ? checks[key] : nlohmann::json();
  };
  const auto refused_with = [&](const char* key, std::string_view text) -> std::string {
    const auto c = at(key);
    if (c.value("ok", true) || c.value("value", "") != text) return std::string(key) + ": " + c.dump();
    return "";
  };
  for (const auto& [key, text] : {std::pair{"notText", MESSAGE_NOT_TEXT}, std::pair{"malformed", MESSAGE_NOT_TEXT},
                                  std::pair{"argsNotObject", MESSAGE_ARGS_NOT_OBJECT}}) {
    if (auto wrong = refused_with(key, text); !wrong.empty()) return wrong;
  }
  const auto text_of = [&](const char* key) { return at(key).value("value", ""); };
  if (at("unknown").value("ok", true) || text_of("unknown").find("no_such_command") == std::string::npos) {
    return "unknown: " + at("unknown").dump();
  }
  // Arguments that do not decode are plain text naming the argument; a failed query is an IpcError.
  if (at("rejected").value("ok", true) || text_of("rejected").find("nodeId") == std::string::npos ||
      text_of("rejected").starts_with("{")) {
    return "rejected: " + at("rejected").dump();
  }
  const auto error = nlohmann::json::parse(text_of("ipcError"), nullptr, false);
  if (at("ipcError").value("ok", true) || !error.is_object() || error.value("kind", "") != "UnknownNode") {
    return "ipcError: " + at("ipcError").dump();
  }
  if (at("titleRejected").value("ok", true) || text_of("titleRejected").find("title") == std::string::npos) {
    return "titleRejected: " + at("titleRejected").dump();
  }
  for (const char* key : {"result", "scan", "title", "drag", "maximize"}) {
    if (!at(key).value("ok", false) || nlohmann::json::parse(text_of(key), nullptr, false).is_discarded()) {
      return std::string(key) + ": " + at(key).dump();
    }
  }
  const std::string csp(assets::CONTENT_SECURITY_POLICY);
  const auto served = [&](const char* key, int status, std::string_view type) -> std::string {
    const auto c = at(key);
    if (c.value("status", 0) != status || !c.value("type", "").starts_with(type) || c.value("csp", "") != csp) {
      return std::string(key) + ": " + c.dump();
    }
    return "";
  };
  for (const auto& [key, status, type] : {std::tuple{"page", 200, "text/html"}, std::tuple{"route", 200, "text/html"},
                                          std::tuple{"missingAsset", 404, "text/plain"},
                                          std::tuple{"script", 200, "text/javascript"}}) {
    if (auto wrong = served(key, status, type); !wrong.empty()) return wrong;
  }
  return "";
}

void self_test_report(Shell& shell, const nlohmann::json& report) {
  const auto field = [&report](const char* key) {
    return report.is_object() && report.contains(key) ? report[key] : nlohmann::json();
  };
  if (field("payload") != shell.test.probe_payload) return self_test_fail(shell, "the probe event arrived changed");
  const auto violations = field("violations");
  if (violations.is_array() && !violations.empty()) {
    return self_test_fail(shell, "the page broke its content-security policy: " + violations.dump());
  }
  if (auto wrong = wrong_answer(field("checks")); !wrong.empty()) {
    return self_test_fail(shell, "unexpected answer from the bridge or the scheme, " + wrong);
  }
  for (const char* name : shell.test.start_up_variables) {
    if (std::getenv(name) != nullptr) {
      return self_test_fail(shell, std::string("programs the app opens would inherit ") + name);
    }
  }
  if (std::string_view(gtk_window_get_title(shell.window)) != "Ferrolune self-test") {
    return self_test_fail(shell, std::string("the page could not set the window title: ") + gtk_window_get_title(shell.window));
  }
  const double start = shell.test.process_start_ms;
  const auto since = [start](double at) { return std::to_string(static_cast<long>(at - start)) + " ms"; };
  const auto time_of = [&field](const char* key) { return field(key).is_number() ? field(key).get<double>() : 0.0; };
  const double paint = time_of("firstPaint") > 0 ? time_of("firstPaint") : time_of("loadPaint");
  std::printf(
      "self-test: since process start: page committed %s, loaded %s, first paint %s, first command (%s) %s; "
      "the event from a worker thread took %ld ms to reach the page\n",
      since(shell.test.committed_ms).c_str(), since(shell.test.loaded_ms).c_str(),
      paint > 0 ? since(paint).c_str() : "(not reported)", shell.test.first_command.c_str(),
      since(shell.test.first_command_ms).c_str(), static_cast<long>(time_of("eventAt") - shell.test.probe_sent_ms));
  std::printf("self-test: CPU time used by the end of the test: %s\n", cpu_time_of_processes().c_str());
  std::printf("self-test: the page reported %s\n", report.dump().c_str());
  finish(shell, 0, "self-test: passed");
}

// Shell-level commands; returns false when `cmd` is not one of them.
bool shell_command(Shell& shell, const BridgeMessage& message, WebKitScriptMessageReply* reply,
                   JSCContext* context) {
  const std::string& cmd = message.cmd;
  const bool known = cmd == "window_set_title" || cmd == "window_start_drag" || cmd == "window_toggle_maximize" ||
                     cmd == "dialog_open_folder" || (shell.test.enabled && cmd == SELF_TEST_REPORT);
  if (!known) return false;
  auto args = ArgReader::parse(cmd, message.args_json);
  if (!args) {
    reply_error(reply, args.error());
    return true;
  }
  const auto raw = nlohmann::json::parse(message.args_json, nullptr, false);

  if (cmd == "window_set_title") {
    auto title = args->string("title");
    if (!title) return reply_error(reply, title.error()), true;
    gtk_window_set_title(shell.window, fl_core::lossy_utf8(*title).c_str());
    reply_json(reply, context, "null");
  } else if (cmd == "window_start_drag") {
    // The drag follows the primary-button press the view saw last; the command itself is no input
    // event, so GTK needs that press's position and time.
    if (shell.press && shell.press->button == GDK_BUTTON_PRIMARY) {
      gtk_window_begin_move_drag(shell.window, static_cast<gint>(shell.press->button),
                                 static_cast<gint>(shell.press->x_root), static_cast<gint>(shell.press->y_root),
                                 shell.press->time);
    }
    reply_json(reply, context, "null");
  } else if (cmd == "window_toggle_maximize") {
    if (gtk_window_is_maximized(shell.window)) {
      gtk_window_unmaximize(shell.window);
    } else {
      gtk_window_maximize(shell.window);
    }
    reply_json(reply, context, "null");
  } else if (cmd == "dialog_open_folder") {
    auto title = optional_string(*args, raw, "title");
    if (!title) return reply_error(reply, title.error()), true;
    auto folder = optional_string(*args, raw, "defaultPath");
    if (!folder) return reply_error(reply, folder.error()), true;
    if (shell.dialog_open) return reply_error(reply, DIALOG_BUSY), true;
    const std::string dialog_title = title->value_or(FOLDER_DIALOG_TITLE);
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        dialog_title.c_str(), shell.window, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), FALSE);
    if (*folder && !(*folder)->empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), (*folder)->c_str());
    // The answer comes when the user has chosen: keep the reply and its JS context until then.
    auto* pending = new FolderDialog{&shell, webkit_script_message_reply_ref(reply),
                                     JSC_CONTEXT(g_object_ref(context))};
    g_signal_connect(dialog, "response", G_CALLBACK(on_folder_chosen), pending);
    shell.dialog_open = true;
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  } else {
    reply_json(reply, context, "null");
    self_test_report(shell, raw);
  }
  return true;
}

// Once the page has reached the backend, the self-test sends one event from a worker thread.
void self_test_after_command(Shell& shell, const std::string& cmd, const Reply& reply) {
  SelfTest& test = shell.test;
  if (!test.enabled || test.first_command_ms > 0) return;
  const auto names = Backend::command_names();
  const bool has_summary = std::find(names.begin(), names.end(), "get_tree_summary") != names.end();
  if (has_summary && cmd != "get_tree_summary") return;
  if (cmd == "get_tree_summary" && reply.kind != ReplyKind::Result) {
    return self_test_fail(shell, "get_tree_summary failed: " + reply.body);
  }
  test.first_command = cmd;
  test.first_command_ms = now_epoch_ms();
  test.probe_payload = R"({"probe":)" + std::to_string(g_random_int()) + "}";
  test.probe_sent_ms = now_epoch_ms();
  test.probe = std::thread([sink = shell.sink, payload = test.probe_payload] { sink->emit(SELF_TEST_EVENT, payload); });
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  // The handler is visible to every page in the view; only the app's own page may command.
  const char* uri = shell.view ? webkit_web_view_get_uri(shell.view) : nullptr;
  if (uri == nullptr || !is_app_uri(uri)) {
    reply_error(reply, std::string(FOREIGN_ORIGIN));
    return TRUE;
  }
  if (!jsc_value_is_string(value)) {
    reply_error(reply, std::string(MESSAGE_NOT_TEXT));
    return TRUE;
  }
  gchar* text = jsc_value_to_string(value);
  auto message = parse_bridge_message(text ? text : "");
  g_free(text);
  if (!message) {
    reply_error(reply, message.error());
    return TRUE;
  }
  JSCContext* context = jsc_value_get_context(value);
  if (shell_command(shell, *message, reply, context)) return TRUE;

  const Reply result = shell.backend->dispatch(message->cmd, message->args_json);
  if (result.kind == ReplyKind::Result) {
    reply_json(reply, context, result.body);
  } else {
    reply_error(reply, result.body);
  }
  self_test_after_command(shell, message->cmd, result);
  return TRUE;
}

// ---- the view and the window ----

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  if (event->type == GDK_BUTTON_PRESS) {
    static_cast<Shell*>(data)->press = Press{event->button, event->x_root, event->y_root, event->time};
  }
  return FALSE;  // the page still gets the press
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  if (event == WEBKIT_LOAD_COMMITTED) {
    shell.sink->attach(view);
    if (shell.test.committed_ms == 0) shell.test.committed_ms = now_epoch_ms();
  } else if (event == WEBKIT_LOAD_FINISHED && shell.test.loaded_ms == 0) {
    shell.test.loaded_ms = now_epoch_ms();
  }
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  if (shell.test.enabled) self_test_fail(shell, std::string("the page did not load: ") + uri + ": " + error->message);
  return FALSE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "was stopped";
  if (shell.test.enabled) return self_test_fail(shell, std::string("the web process ") + why);
  std::fprintf(stderr, "ferrolune: the page's process %s; reloading the page\n", why);
  webkit_web_view_load_uri(view, std::string(INDEX_URI).c_str());
}

// Navigation stays on the app's own page: other addresses and new windows are refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && is_app_uri(uri)) return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean on_key_press(GtkWidget* window, GdkEventKey* event, gpointer) {
  if ((event->state & GDK_CONTROL_MASK) && (event->keyval == GDK_KEY_q || event->keyval == GDK_KEY_Q)) {
    gtk_widget_destroy(window);
    return TRUE;
  }
  return FALSE;
}

void on_window_destroy(GtkWidget*, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  shell.sink->close();
  shell.window = nullptr;
  shell.view = nullptr;
  gtk_main_quit();
}

gboolean on_self_test_timeout(gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  std::string stage = "the page did not commit";
  if (shell.test.committed_ms > 0) stage = "the page did not finish loading";
  if (shell.test.loaded_ms > 0) stage = "the page did not call get_tree_summary through the bridge";
  if (shell.test.first_command_ms > 0) {
    stage = "the event from the worker thread did not reach the page's bridge, or the page never painted";
  }
  self_test_fail(shell, "no answer after " + std::to_string(SELF_TEST_TIMEOUT_S) + " s: " + stage);
  return G_SOURCE_REMOVE;
}

void set_window_icon(GtkWindow* window) {
  const assets::Asset* mark = assets::find("/ferrolune-mark.png");
  if (mark == nullptr) return;
  const std::string png = assets::decompress(*mark);
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(window, pixbuf);
  }
  g_object_unref(loader);
}

WebKitWebView* create_view(Shell& shell) {
  // Ephemeral: nothing the page stores outlives the run.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context, SCHEME, on_scheme_request, &shell, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, SCHEME);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, SCHEME);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::ferrolune", G_CALLBACK(on_script_message), &shell);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, HANDLER, nullptr);
  const auto add_script = [content](const char* source) {
    WebKitUserScript* script = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  };
  add_script(QUEUE_SCRIPT);
  if (shell.test.enabled) add_script(SELF_TEST_SCRIPT);

  WebKitSettings* settings = webkit_settings_new();
  // Software compositing: the same pixels for this page, the first paint sooner where the GPU is
  // emulated (Xvfb, virtual machines) and about 80 MB less memory in the web process.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // The self-test prints the page's console (and any policy violation) for the test log.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, shell.test.enabled);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);

  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), &shell);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &shell);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), &shell);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &shell);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
  return view;
}

GtkWindow* create_window(Shell& shell) {
  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_widget_set_name(GTK_WIDGET(window), WINDOW_LABEL);
  gtk_window_set_role(window, WINDOW_LABEL);
  gtk_window_set_title(window, WINDOW_TITLE);
  gtk_window_set_default_size(window, DEFAULT_WIDTH, DEFAULT_HEIGHT);
  GdkGeometry geometry{};
  geometry.min_width = MIN_WIDTH;
  geometry.min_height = MIN_HEIGHT;
  gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window, TRUE);
  gtk_window_set_decorated(window, TRUE);
  set_window_icon(window);
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), &shell);
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), &shell);
  return window;
}

}  // namespace

int run_window(const WindowOptions& options) {
  const double process_start = process_start_epoch_ms();
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((x11 == nullptr || *x11 == '\0') && (wayland == nullptr || *wayland == '\0')) {
    std::fputs(NO_DISPLAY, stderr);
    return 1;
  }
  // The page is drawn in software (see create_view), so neither GTK nor WebKit's window side
  // needs OpenGL. Left to themselves, GDK probes GLX when it opens the display and WebKit sets up
  // its DMA-BUF renderer, each loading the GL driver: about 150 ms before the first paint on a
  // machine without a GPU. Both read their variable once, while the window and the page start; a
  // value the user set still wins, and ours are taken back before the main loop, so that programs
  // the app opens later (the file manager, the default browser) do not inherit them.
  std::vector<const char*> start_up_variables;
  for (const auto& [name, value] : {std::pair{"GDK_GL", "disable"}, std::pair{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}}) {
    if (std::getenv(name) != nullptr) continue;
    setenv(name, value, 1);
    start_up_variables.push_back(name);
  }
  // Names the window class and keeps GTK's own files under "ferrolune".
  g_set_prgname("ferrolune");
  g_set_application_name(WINDOW_TITLE);
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* name = x11 && *x11 ? x11 : wayland;
    std::fprintf(stderr, DISPLAY_FAILED, name ? " " : "", name ? name : "");
    return 1;
  }

  // Leaked on purpose: worker threads may still emit while the process ends, and the process
  // ends without waiting for them.
  auto* shell = new Shell();
  shell->test.enabled = options.self_test;
  shell->test.process_start_ms = process_start;
  shell->test.start_up_variables = start_up_variables;
  shell->sink = new MainContextSink();

  shell->view = create_view(*shell);
  shell->window = create_window(*shell);
  gtk_container_add(GTK_CONTAINER(shell->window), GTK_WIDGET(shell->view));
  webkit_web_view_load_uri(shell->view, std::string(INDEX_URI).c_str());
  gtk_widget_show_all(GTK_WIDGET(shell->window));
  for (const char* name : start_up_variables) unsetenv(name);

  // Built while the web process starts: no command can arrive before the main loop runs.
  shell->backend = new Backend(*shell->sink);

  if (options.self_test) g_timeout_add_seconds(SELF_TEST_TIMEOUT_S, on_self_test_timeout, shell);
  gtk_main();

  if (shell->test.probe.joinable()) shell->test.probe.join();
  std::fflush(stdout);
  std::fflush(stderr);
  // A running scan is not waited for: end here, before any destructor could wait for its thread.
  _exit(shell->exit_code);
}

}  // namespace ferrolune_app::shell
