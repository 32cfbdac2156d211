// The desktop window: one GTK window hosting a WebKitGTK view of the embedded page, served from the
// ferrolune:// scheme, with the backend behind a script message handler.
//
// Everything here runs on the GTK main thread except MainContextSink::emit, which worker threads
// call; it only queues and schedules a flush on the main context.
#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "assets/assets.hpp"
#include "core/args.hpp"
#include "core/backend.hpp"
#include "core/launch_folder.hpp"
#include "fl_base/utf8.hpp"
#include "shell_gtk/page_protocol.hpp"
#include "shell_gtk/window.hpp"
#include "shell_gtk/window_watcher.hpp"

namespace ferrolune_app::shell {

namespace {

constexpr const char* NO_DISPLAY =
    "ferrolune: there is no display to open the window on (DISPLAY and WAYLAND_DISPLAY are unset).\n"
    "Run `ferrolune serve` to use Ferrolune in a browser instead.\n";
constexpr const char* DISPLAY_FAILED =
    "ferrolune: cannot open the display%s%s.\n"
    "Run `ferrolune serve` to use Ferrolune in a browser instead.\n";
constexpr const char* WINDOW_TITLE = "Ferrolune";
// The desktop entry's name: the session bus name of the one window, and the entry GNOME matches.
constexpr const char* APPLICATION_ID = "app.ferrolune.Ferrolune";
constexpr const char* OPEN_FOLDER_EVENT = "app://open-folder";
constexpr const char* WINDOW_LABEL = "main";
constexpr int DEFAULT_WIDTH = 1200, DEFAULT_HEIGHT = 800;
constexpr int MIN_WIDTH = 980, MIN_HEIGHT = 640;
constexpr const char* SCHEME = "ferrolune";
constexpr const char* HANDLER = "ferrolune";
constexpr const char* FOLDER_DIALOG_TITLE = "Choose a folder to scan";
constexpr const char* DIALOG_BUSY = "a file chooser is already open";
constexpr const char* PDF_DIALOG_TITLE = "Export the report as PDF";
constexpr const char* PDF_DEFAULT_NAME = "report.pdf";
constexpr const char* EXPORT_BUSY = "a report export is already running";
constexpr const char* NO_PDF_PRINTER = "printing to a PDF file is not available (GTK's file print backend is missing)";
constexpr const char* PDF_NOT_WRITTEN = "the PDF file was not written";
// The report is laid out for print at this width, off screen; the page setup decides the paper.
constexpr int REPORT_VIEW_WIDTH = 900, REPORT_VIEW_HEIGHT = 1200;
constexpr const char* NOT_FOUND = "Not found";
constexpr const char* DAMAGED = "The embedded file is damaged";

// Until the page's bridge replaces it, events wait in window.__ferroluneQueue as [name, payload].
constexpr const char* QUEUE_SCRIPT = R"JS(
(() => {
  if (typeof window.__ferroluneEmit === 'function') return;
  const queue = (window.__ferroluneQueue = window.__ferroluneQueue || []);
  window.__ferroluneEmit = (name, payload) => { queue.push([name, payload]); };
})();
)JS";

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

  // Called on the main thread with each event once the page has been handed it.
  std::function<void(std::string_view name, const std::string& payload)> delivered;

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
    if (self->delivered) {
      for (const auto& [name, payload] : batch) self->delivered(name, payload);
    }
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

struct Shell final : WindowControl {
  Backend* backend = nullptr;
  MainContextSink* sink = nullptr;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::optional<Press> press;
  bool dialog_open = false;
  bool export_running = false;
  int exit_code = 0;
  WindowWatcher* watcher = nullptr;
  std::vector<const char*> set_for_start_up;  // see run_window
  GtkApplication* application = nullptr;
  std::optional<std::uint64_t> max_entries;  // --max-entries, for the backend's scans

  EventSink& events() override { return *sink; }
  std::string title() const override { return window ? gtk_window_get_title(window) : ""; }
  std::span<const char* const> start_up_variables() const override { return set_for_start_up; }
  void resize(int width, int height) override {
    if (window) gtk_window_resize(window, width, height);
  }
  void snapshot(const std::string& png_path, std::function<void(std::string)> done) override;
  void close(int status, const std::string& message) override {
    exit_code = status;
    std::fprintf(status == 0 ? stdout : stderr, "%s\n", message.c_str());
    if (window) gtk_widget_destroy(GTK_WIDGET(window));
  }
};

// A watcher's picture of the page, taken by WebKit from what it last drew.
struct PendingSnapshot {
  std::string path;
  std::function<void(std::string)> done;
};

void on_snapshot_taken(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingSnapshot> pending(static_cast<PendingSnapshot*>(data));
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (surface == nullptr) {
    pending->done(std::string("no picture of the page: ") + (error ? error->message : "unknown error"));
    if (error) g_error_free(error);
    return;
  }
  const cairo_status_t written = cairo_surface_write_to_png(surface, pending->path.c_str());
  cairo_surface_destroy(surface);
  pending->done(
      written == CAIRO_STATUS_SUCCESS ? "" : "cannot write " + pending->path + ": " + cairo_status_to_string(written));
}

void Shell::snapshot(const std::string& png_path, std::function<void(std::string)> done) {
  if (view == nullptr) return done("the window is closed");
  webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                               on_snapshot_taken, new PendingSnapshot{png_path, std::move(done)});
}

// ---- the ferrolune:// scheme ----

void respond(WebKitURISchemeRequest* request, guint status, const char* reason, std::string_view mime,
             std::string body) {
  auto* heap = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      heap->data(), heap->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, heap);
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
tl::expected<std::optional<std::string>, std::string> optional_string(const ArgReader& args, const nlohmann::json& raw,
                                                                      std::string_view key) {
  const auto it = raw.find(key);
  if (it == raw.end() || it->is_null()) return std::optional<std::string>();
  return args.string(key).map([](std::string s) { return std::optional<std::string>(std::move(s)); });
}

// A chooser the page waits on: the answer comes when the user has chosen, so the reply and its JS
// context are kept until then. A save chooser's name gets `extension` when the user typed none.
struct PendingChooser {
  Shell* shell;
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::string extension;
};

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingChooser*>(data);
  std::string json = "null";
  // Escape and closing the dialog give other responses than Cancel: all of them mean no file.
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* filename = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      std::string path = filename;
      if (!pending->extension.empty()) {
        // The chooser asked before replacing the name as typed, not the one with the extension:
        // that one is taken only when it replaces nothing.
        std::string extended = with_extension(path, pending->extension);
        if (!g_file_test(extended.c_str(), G_FILE_TEST_EXISTS)) path = std::move(extended);
      }
      json = nlohmann::json(fl_base::lossy_utf8(path)).dump();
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

// Shows `dialog` modally and answers the page's `reply` with the chosen path once it closes.
void show_chooser(Shell& shell, GtkFileChooserNative* dialog, std::string extension, WebKitScriptMessageReply* reply,
                  JSCContext* context) {
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  auto* pending = new PendingChooser{&shell, webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(context)),
                                     std::move(extension)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), pending);
  shell.dialog_open = true;
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// The chooser of a snapshot or report file, in the documents folder (else home) unless the page
// names a file; a save chooser suggests a name and asks before it replaces a file.
void choose_file(Shell& shell, const FileChoice& choice, const std::optional<std::string>& suggested,
                 WebKitScriptMessageReply* reply, JSCContext* context) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(std::string(choice.title).c_str(), shell.window,
                                  choice.saves ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
                                  std::string(choice.accept).c_str(), "_Cancel");
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  const std::string folder = chooser_start_folder(g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS), g_get_home_dir());
  gtk_file_chooser_set_current_folder(chooser, folder.c_str());
  if (choice.saves) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    const std::string name = suggested && !suggested->empty() ? *suggested : std::string(choice.default_name);
    gtk_file_chooser_set_current_name(chooser, name.c_str());
  }
  for (const FileFilter& wanted : choice.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, std::string(wanted.name).c_str());
    for (std::string_view pattern : wanted.patterns) gtk_file_filter_add_pattern(filter, std::string(pattern).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
  show_chooser(shell, dialog, choice.saves ? std::string(choice.extension) : std::string(), reply, context);
}

// ---- export to PDF ----

// One export of the report to a PDF file, from the choice of the file to the end of printing. The
// report is laid out in a view of its own, off screen, that runs no scripts and goes nowhere.
struct PdfExport {
  Shell* shell;
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::string html;
  std::string path;  // empty: the user cancelled the file chooser
  std::optional<std::string> error;
  GtkWidget* offscreen = nullptr;
};

// Answers the page (the path written, null when cancelled, or the error) and frees the export. Runs
// from an idle source, never inside a signal of the view or the print operation it destroys.
gboolean finish_export(gpointer data) {
  auto* job = static_cast<PdfExport*>(data);
  if (job->error) {
    reply_error(job->reply, *job->error);
  } else {
    reply_json(job->reply, job->context,
               job->path.empty() ? "null" : nlohmann::json(fl_base::lossy_utf8(job->path)).dump());
  }
  webkit_script_message_reply_unref(job->reply);
  g_object_unref(job->context);
  if (job->offscreen) gtk_widget_destroy(job->offscreen);
  job->shell->export_running = false;
  delete job;
  return G_SOURCE_REMOVE;
}

// GTK's "Print to File" printer. Its name is translated, so it is found by what it is: the one
// virtual printer that takes PDF.
std::optional<std::string> pdf_file_printer() {
  std::optional<std::string> name;
  gtk_enumerate_printers(
      [](GtkPrinter* printer, gpointer data) -> gboolean {
        if (!gtk_printer_is_virtual(printer) || !gtk_printer_accepts_pdf(printer)) return FALSE;
        *static_cast<std::optional<std::string>*>(data) = gtk_printer_get_name(printer);
        return TRUE;
      },
      &name, nullptr, TRUE);
  return name;
}

void on_print_failed(WebKitPrintOperation*, GError* error, gpointer data) {
  static_cast<PdfExport*>(data)->error = std::string("printing failed: ") + error->message;
}

void on_print_finished(WebKitPrintOperation* operation, gpointer data) {
  auto* job = static_cast<PdfExport*>(data);
  struct stat written {};
  if (!job->error && (stat(job->path.c_str(), &written) != 0 || written.st_size == 0)) job->error = PDF_NOT_WRITTEN;
  g_object_unref(operation);
  g_idle_add(finish_export, job);
}

// The report has been laid out: print it to the chosen file on the paper of the user's locale
// (A4 or Letter), with no print dialog.
void print_report(WebKitWebView* view, PdfExport* job) {
  const auto printer = pdf_file_printer();
  if (!printer) {
    job->error = NO_PDF_PRINTER;
    g_idle_add(finish_export, job);
    return;
  }
  GtkPrintSettings* settings = gtk_print_settings_new();
  gtk_print_settings_set_printer(settings, printer->c_str());
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  gchar* uri = g_filename_to_uri(job->path.c_str(), nullptr, nullptr);
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
  g_free(uri);
  GtkPageSetup* page = gtk_page_setup_new();
  WebKitPrintOperation* operation = webkit_print_operation_new(view);
  webkit_print_operation_set_print_settings(operation, settings);
  webkit_print_operation_set_page_setup(operation, page);
  g_object_unref(page);
  g_object_unref(settings);
  g_signal_connect(operation, "failed", G_CALLBACK(on_print_failed), job);
  g_signal_connect(operation, "finished", G_CALLBACK(on_print_finished), job);
  webkit_print_operation_print(operation);
}

// A load ends with WEBKIT_LOAD_FINISHED whether it failed or not.
void on_report_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* job = static_cast<PdfExport*>(data);
  if (job->error) {
    g_idle_add(finish_export, job);
  } else {
    print_report(view, job);
  }
}

gboolean on_report_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data) {
  static_cast<PdfExport*>(data)->error = std::string("the report could not be laid out: ") + error->message;
  return TRUE;
}

// The report view loads the document it was given and nothing else.
gboolean on_report_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri && std::string_view(uri) == "about:blank") return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void lay_out_report(PdfExport* job) {
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, FALSE);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(context);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_report_load_changed), job);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_report_load_failed), job);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_report_policy), job);
  job->offscreen = gtk_offscreen_window_new();
  gtk_window_set_default_size(GTK_WINDOW(job->offscreen), REPORT_VIEW_WIDTH, REPORT_VIEW_HEIGHT);
  gtk_container_add(GTK_CONTAINER(job->offscreen), GTK_WIDGET(view));
  gtk_widget_show_all(job->offscreen);
  webkit_web_view_load_html(view, job->html.c_str(), "about:blank");
}

void on_pdf_chosen(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* job = static_cast<PdfExport*>(data);
  job->shell->dialog_open = false;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* filename = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      job->path = filename;
      g_free(filename);
    }
  }
  g_object_unref(dialog);
  if (job->path.empty()) {
    finish_export(job);
  } else {
    lay_out_report(job);
  }
}

// Asks for the PDF file (a watcher may name it instead), then lays the report out and prints it.
void export_pdf(Shell& shell, std::string html, WebKitScriptMessageReply* reply, JSCContext* context) {
  auto* job = new PdfExport{&shell,
                            webkit_script_message_reply_ref(reply),
                            JSC_CONTEXT(g_object_ref(context)),
                            std::move(html),
                            "",
                            std::nullopt,
                            nullptr};
  shell.export_running = true;
  if (shell.watcher) job->path = shell.watcher->pdf_export_path();
  if (!job->path.empty()) return lay_out_report(job);

  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(PDF_DIALOG_TITLE, shell.window, GTK_FILE_CHOOSER_ACTION_SAVE, "_Export", "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
  const std::string folder = chooser_start_folder(g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS), g_get_home_dir());
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder.c_str());
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), PDF_DEFAULT_NAME);
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, "PDF documents");
  gtk_file_filter_add_pattern(filter, "*.pdf");
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
  g_signal_connect(dialog, "response", G_CALLBACK(on_pdf_chosen), job);
  shell.dialog_open = true;
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Shell-level commands; returns false when `cmd` is not one of them.
bool shell_command(Shell& shell, const BridgeMessage& message, WebKitScriptMessageReply* reply, JSCContext* context) {
  const std::string& cmd = message.cmd;
  if (shell.watcher != nullptr && cmd == shell.watcher->command()) {
    reply_json(reply, context, "null");
    shell.watcher->command_received(nlohmann::json::parse(message.args_json, nullptr, false));
    return true;
  }
  const bool known = cmd == "window_set_title" || cmd == "window_start_drag" || cmd == "window_toggle_maximize" ||
                     cmd == "dialog_open_folder" || cmd == "dialog_choose_file" || cmd == "window_export_pdf" ||
                     cmd == "clipboard_set_text";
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
    gtk_window_set_title(shell.window, fl_base::lossy_utf8(*title).c_str());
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
  } else if (cmd == "clipboard_set_text") {
    // The page's own clipboard call needs a user gesture and a secure origin the custom scheme may
    // not count as, so the window puts the text on the desktop's clipboard itself.
    auto text = args->string("text");
    if (!text) return reply_error(reply, text.error()), true;
    const std::string utf8 = fl_base::lossy_utf8(*text);
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), utf8.c_str(), static_cast<gint>(utf8.size()));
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
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), FALSE);
    if (*folder && !(*folder)->empty())
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), (*folder)->c_str());
    show_chooser(shell, dialog, "", reply, context);
  } else if (cmd == "dialog_choose_file") {
    auto purpose = args->string("purpose");
    if (!purpose) return reply_error(reply, purpose.error()), true;
    const auto choice = file_choice_for(*purpose);
    if (!choice) return reply_error(reply, std::string(UNKNOWN_FILE_PURPOSE)), true;
    auto suggested = optional_string(*args, raw, "suggestedName");
    if (!suggested) return reply_error(reply, suggested.error()), true;
    if (shell.dialog_open) return reply_error(reply, DIALOG_BUSY), true;
    choose_file(shell, *choice, *suggested, reply, context);
  } else if (cmd == "window_export_pdf") {
    auto html = args->string("html");
    if (!html) return reply_error(reply, html.error()), true;
    if (shell.dialog_open) return reply_error(reply, DIALOG_BUSY), true;
    if (shell.export_running) return reply_error(reply, EXPORT_BUSY), true;
    export_pdf(shell, std::move(*html), reply, context);
  }
  return true;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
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
  if (shell.watcher) shell.watcher->backend_answered(message->cmd, result);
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
    if (shell.watcher) shell.watcher->page_committed();
  } else if (event == WEBKIT_LOAD_FINISHED && shell.watcher) {
    shell.watcher->page_loaded();
  }
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  if (shell.watcher) shell.watcher->page_failed(std::string("the page did not load: ") + uri + ": " + error->message);
  return FALSE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "was stopped";
  if (shell.watcher) return shell.watcher->page_failed(std::string("the web process ") + why);
  std::fprintf(stderr, "ferrolune: the page's process %s; reloading the page\n", why);
  webkit_web_view_load_uri(view, std::string(INDEX_URI).c_str());
}

// A folder dropped from the file manager is scanned; anything else dropped goes to the page as
// WebKit hands it over. The page sees a dropped file only as its contents, never its path, so the
// window takes the folder's address from the drop itself.
void on_drag_data_received(GtkWidget* view, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                           guint time, gpointer shell_data) {
  Shell& shell = *static_cast<Shell*>(shell_data);
  gchar** uris = gtk_selection_data_get_uris(data);
  gchar* path = uris && uris[0] ? g_filename_from_uri(uris[0], nullptr, nullptr) : nullptr;
  if (path && g_file_test(path, G_FILE_TEST_IS_DIR)) {
    g_signal_stop_emission_by_name(view, "drag-data-received");
    gtk_drag_finish(context, TRUE, FALSE, time);
    shell.sink->emit(OPEN_FOLDER_EVENT, nlohmann::json{{"path", fl_base::lossy_utf8(path)}}.dump());
  }
  g_free(path);
  g_strfreev(uris);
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
  if (shell.watcher) add_script(shell.watcher->page_script());

  WebKitSettings* settings = webkit_settings_new();
  // Software compositing: the same pixels for this page, the first paint sooner where the GPU is
  // emulated (Xvfb, virtual machines) and about 80 MB less memory in the web process.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // A watcher's log shows the page's console (and any policy violation).
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, shell.watcher != nullptr);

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
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), &shell);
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

// A long scan that ended while the window was in the background is announced on the desktop.
void notify_scan_done(Shell& shell, const std::string& payload) {
  const bool focused = shell.window != nullptr && gtk_window_is_active(shell.window);
  const auto notice = scan_done_notice(payload, focused);
  if (!notice) return;
  GNotification* notification = g_notification_new(notice->title.c_str());
  g_notification_set_body(notification, notice->body.c_str());
  g_application_send_notification(G_APPLICATION(shell.application), "scan-finished", notification);
  g_object_unref(notification);
}

// The first window: the view, the page (with the folder to scan in its address) and the backend.
void open_window(Shell& shell, const std::string* folder) {
  shell.view = create_view(shell);
  shell.window = create_window(shell);
  gtk_application_add_window(shell.application, shell.window);
  gtk_container_add(GTK_CONTAINER(shell.window), GTK_WIDGET(shell.view));
  std::string uri(INDEX_URI);
  if (folder != nullptr) uri += "?" + launch_folder_query(*folder);
  webkit_web_view_load_uri(shell.view, uri.c_str());
  gtk_widget_show_all(GTK_WIDGET(shell.window));
  for (const char* name : shell.set_for_start_up) unsetenv(name);

  // Built while the web process starts: no command can arrive before the main loop runs.
  BackendOptions options;
  options.max_entries = shell.max_entries;
  shell.backend = new Backend(*shell.sink, options);
  if (shell.watcher) shell.watcher->started(shell);
}

// `ferrolune` again while the window is open raises it; with a folder, the page scans that folder.
void on_activate(GApplication*, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  if (shell.window == nullptr && shell.backend == nullptr) return open_window(shell, nullptr);
  if (shell.window) gtk_window_present(shell.window);
}

void on_open(GApplication*, GFile** files, gint count, const gchar*, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  gchar* path = count > 0 ? g_file_get_path(files[0]) : nullptr;
  const std::string folder = path ? path : "";
  g_free(path);
  if (shell.window == nullptr && shell.backend == nullptr)
    return open_window(shell, folder.empty() ? nullptr : &folder);
  if (shell.window == nullptr) return;
  if (!folder.empty())
    shell.sink->emit(OPEN_FOLDER_EVENT, nlohmann::json{{"path", fl_base::lossy_utf8(folder)}}.dump());
  gtk_window_present(shell.window);
}

}  // namespace

int run_window(const std::vector<std::string>& folders, WindowWatcher* watcher,
               std::optional<std::uint64_t> max_entries) {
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
  shell->watcher = watcher;
  shell->max_entries = max_entries;
  shell->set_for_start_up = start_up_variables;
  shell->sink = new MainContextSink();
  shell->sink->delivered = [shell](std::string_view name, const std::string& payload) {
    if (name == "scan://done") notify_scan_done(*shell, payload);
  };
  // One window on the session bus; GApplication acts alone when there is no bus. A watched window
  // is always its own, so that checks running side by side never meet.
  const auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_OPEN |
                                                    (watcher ? G_APPLICATION_NON_UNIQUE : G_APPLICATION_DEFAULT_FLAGS));
  shell->application = gtk_application_new(APPLICATION_ID, flags);
  g_signal_connect(shell->application, "activate", G_CALLBACK(on_activate), shell);
  g_signal_connect(shell->application, "open", G_CALLBACK(on_open), shell);

  // GApplication turns the folders into files, hands them to the open window when there is one
  // (then returns at once), or else emits "open" or "activate" here and runs until the window closes.
  std::vector<char*> argv{const_cast<char*>("ferrolune")};
  for (const std::string& folder : folders) argv.push_back(const_cast<char*>(folder.c_str()));
  argv.push_back(nullptr);
  const int status =
      g_application_run(G_APPLICATION(shell->application), static_cast<int>(argv.size() - 1), argv.data());
  const bool handed_over = g_application_get_is_remote(G_APPLICATION(shell->application));

  if (watcher) watcher->stopped();
  std::fflush(stdout);
  std::fflush(stderr);
  // A running scan is not waited for: end here, before any destructor could wait for its thread.
  _exit(handed_over || status != 0 ? status : shell->exit_code);
}

}  // namespace ferrolune_app::shell
