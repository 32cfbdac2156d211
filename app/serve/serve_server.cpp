#include "serve/serve_server.hpp"

#include <pthread.h>
#include <sys/random.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "assets/assets.hpp"
#include "command_line/command_line.hpp"
#include "command_line/ferrolune_commands.hpp"
#include "core/launch_folder.hpp"
#include "fl_base/ascii.hpp"
#include "fl_base/fd_io.hpp"
#include "fl_base/os_error.hpp"
#include "fl_base/utf8.hpp"
#include "fl_core/snapshot.hpp"
#include "serve/file_transfer.hpp"
#include "serve/http_server.hpp"

namespace ferrolune_app::serve {
namespace {

using http::RequestHead;
using http::Response;

// 16 bytes are 128 bits; random_token writes two hex digits for each, so a token is 32 characters
// long.
constexpr std::size_t TOKEN_BYTES = 16;
// After this long without an event the stream writes a comment line. That write is also how a
// worker finds out that the client of a quiet stream has gone.
constexpr std::chrono::seconds EVENT_KEEP_ALIVE{15};

constexpr std::string_view INVOKE_PREFIX = "/api/invoke/";
constexpr std::string_view EVENTS_PATH = "/api/events";
constexpr std::string_view SNAPSHOT_DOWNLOAD_PATH = "/api/download/snapshot";
constexpr std::string_view REPORT_DOWNLOAD_PATH = "/api/download/report";
constexpr std::string_view SNAPSHOT_UPLOAD_PATH = "/api/upload/snapshot";
constexpr const char* SNAPSHOT_TYPE = "application/octet-stream";
constexpr const char* HTML = "text/html; charset=utf-8";
constexpr std::size_t DOWNLOAD_PIECE = std::size_t{256} << 10;
constexpr std::string_view UPLOAD_SLOT = "slot must be \"before\" or \"after\"";
constexpr const char* TEXT = "text/plain; charset=utf-8";
constexpr const char* JSON = "application/json";

constexpr std::string_view PLACEHOLDER_PAGE =
    "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Ferrolune</title></head>\n"
    "<body><h1>Ferrolune</h1><p>This build of Ferrolune carries no user interface. The backend answers "
    "at <code>POST /api/invoke/&lt;command&gt;</code> and sends events on <code>GET /api/events</code>."
    "</p></body></html>\n";

enum class Route { Invoke, Events, SnapshotDownload, ReportDownload, SnapshotUpload, Page, NotFound, WrongMethod };

// Differences are ORed together with no early exit from the loop, so the time taken does not show
// how many leading characters were right. Only a wrong length returns early.
bool same_token(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Matches "/api" and whatever lies below "/api/", but not "/apix", which is an ordinary page path.
// The token check in `screen` and the routing both depend on this boundary.
bool is_api_path(std::string_view path) { return path == "/api" || path.starts_with("/api/"); }

// Looks at the last segment only: "/app.js" has an extension, "/v1.2/list" has none. For a path
// without a slash, npos + 1 wraps to 0 and the whole path is examined.
bool has_extension(std::string_view path) {
  const std::string_view last = path.substr(path.find_last_of('/') + 1);
  return last.find('.') != std::string_view::npos;
}

std::string_view invoked_command(const RequestHead& head) {
  return std::string_view(head.path).substr(INVOKE_PREFIX.size());
}

Route route_of(const RequestHead& head) {
  const std::string_view path = head.path;
  if (path.starts_with(INVOKE_PREFIX)) {
    const std::string_view command = invoked_command(head);
    if (command.empty() || command.find('/') != std::string_view::npos || head.method != "POST") return Route::NotFound;
    return Route::Invoke;
  }
  if (path == EVENTS_PATH) return head.method == "GET" ? Route::Events : Route::NotFound;
  if (head.method == "POST") {
    if (path == SNAPSHOT_DOWNLOAD_PATH) return Route::SnapshotDownload;
    if (path == REPORT_DOWNLOAD_PATH) return Route::ReportDownload;
    if (path == SNAPSHOT_UPLOAD_PATH) return Route::SnapshotUpload;
  }
  if (is_api_path(path)) return Route::NotFound;
  return head.method == "GET" || head.method == "HEAD" ? Route::Page : Route::WrongMethod;
}

// "the file is larger than the 16 GiB a snapshot may be; nothing was loaded"
std::string upload_too_large(std::uint64_t max_bytes) {
  constexpr std::uint64_t GIB = std::uint64_t{1} << 30;
  const std::string limit =
      max_bytes % GIB == 0 ? std::to_string(max_bytes / GIB) + " GiB" : std::to_string(max_bytes) + " bytes";
  return "the file is larger than the " + limit + " a snapshot may be; nothing was loaded";
}

Response text_response(int status, std::string text) {
  return Response{status, {{"Content-Type", TEXT}}, std::move(text), {}, false};
}

std::string path_args(const std::string& path) { return nlohmann::json{{"path", fl_base::lossy_utf8(path)}}.dump(); }

std::string upload_args(const std::string& path, const std::string& slot, const std::string& name) {
  return nlohmann::json{{"path", fl_base::lossy_utf8(path)}, {"slot", slot}, {"sourceName", fl_base::lossy_utf8(name)}}
      .dump();
}

bool html_of_report(const std::string& reply, std::string& html) {
  const auto report = nlohmann::json::parse(reply, nullptr, false);
  if (!report.is_object() || !report.contains("html") || !report["html"].is_string()) return false;
  html = report["html"].get<std::string>();
  return true;
}

// The page's policy, plus what only a header can say: no other page may frame this one.
const std::string& page_security_policy() {
  // Built on the first call. Initialisation of a local static is thread-safe, which matters
  // because several workers may call page() at once.
  static const std::string policy = std::string(assets::CONTENT_SECURITY_POLICY) + "; frame-ancestors 'none'";
  return policy;
}

}  // namespace

struct ServeServer::Impl {
  // Members are initialised in declaration order, so `options` must stay declared before `hub`,
  // which reads its limits from it.
  explicit Impl(ServeOptions o) : options(std::move(o)), hub(options.events) {}

  ServeOptions options;
  std::string token;
  // One per port: cookies are not told apart by port, and two servers may run side by side.
  std::string cookie_name;
  std::uint16_t port = 0;
  std::string allowed_hosts[2];
  std::string allowed_origins[2];
  EventHub hub;
  DispatchLane lane;
  std::unique_ptr<Backend> backend;
  std::unique_ptr<http::HttpServer> http;
  std::mutex asset_mutex;
  // Entries are never erased, and a std::map does not move its nodes when others are inserted, so
  // replies may point into these strings while workers add more.
  std::map<const assets::Asset*, std::string> decompressed;

  // Requires exactly one Host header, which also makes the dereference below valid. The whole
  // value is compared, port included: with port 41234, "LOCALHOST:41234" passes and "localhost"
  // does not.
  bool host_allowed(const RequestHead& head) const {
    if (http::header_count(head, "Host") != 1) return false;
    const std::string& host = *http::find_header(head, "Host");
    return fl_base::equals_ignoring_ascii_case(host, allowed_hosts[0]) ||
           fl_base::equals_ignoring_ascii_case(host, allowed_hosts[1]);
  }

  // A request without Origin passes, because non-browser clients and many same-origin GETs send
  // none. A repeated one is refused, and so is the literal "null", which matches neither entry.
  bool origin_allowed(const RequestHead& head) const {
    const std::size_t count = http::header_count(head, "Origin");
    if (count == 0) return true;
    if (count != 1) return false;
    const std::string& origin = *http::find_header(head, "Origin");
    return fl_base::equals_ignoring_ascii_case(origin, allowed_origins[0]) ||
           fl_base::equals_ignoring_ascii_case(origin, allowed_origins[1]);
  }

  // The token in its header, in the cookie the page's first load set, or (the event stream alone,
  // as EventSource cannot set headers) in the query. A header that is sent must be right.
  bool token_present(const RequestHead& head) const {
    if (const std::string* sent = http::find_header(head, TOKEN_HEADER))
      return http::header_count(head, TOKEN_HEADER) == 1 && same_token(*sent, token);
    if (const auto cookie = http::cookie_value(head, cookie_name); cookie && same_token(*cookie, token)) return true;
    if (head.path != EVENTS_PATH) return false;
    const auto sent = http::query_value(head.query, "token");
    return sent && same_token(*sent, token);
  }

  // The address the server prints carries the token, which a browser would keep in its history.
  // Loading it sets the token as a cookie instead (for this session only, sent by this site alone,
  // out of reach of scripts) and sends the browser on to the same address without it.
  std::optional<Response> token_handover(const RequestHead& head) const {
    const auto sent = http::query_value(head.query, "token");
    if (!sent || !same_token(*sent, token)) return std::nullopt;
    const std::string rest = http::query_without(head.query, "token");
    std::string location = head.target.substr(0, head.target.find('?'));
    if (!rest.empty()) location.append("?").append(rest);
    Response res = text_response(303, "see " + location);
    res.headers.push_back({"Location", location});
    res.headers.push_back({"Set-Cookie", cookie_name + "=" + token + "; HttpOnly; SameSite=Strict; Path=/"});
    res.headers.push_back({"Cache-Control", "no-store"});
    res.headers.push_back({"Referrer-Policy", "no-referrer"});
    return res;
  }

  // Judges a request on its head alone, before any body byte is read: a foreign Host or Origin,
  // a missing token, or a body where none belongs ends it here.
  std::optional<Response> screen(const RequestHead& head) const {
    if (!host_allowed(head))
      return text_response(403, "forbidden: Host must be 127.0.0.1 or localhost with this server's port");
    if (!origin_allowed(head)) return text_response(403, "forbidden: cross-origin request");
    if (is_api_path(head.path) && !token_present(head)) return text_response(401, "missing or wrong token");
    switch (route_of(head)) {
      case Route::NotFound: return text_response(404, "not found");
      case Route::WrongMethod: {
        Response refusal = text_response(405, "method not allowed");
        refusal.headers.push_back({"Allow", "GET, HEAD"});
        return refusal;
      }
      case Route::Invoke:
      case Route::ReportDownload: return std::nullopt;
      case Route::SnapshotUpload: {
        // Refused before a byte of the file arrives: an unknown slot, a file larger than the
        // loader takes. A chunked body is counted as it comes (see upload).
        const auto slot = http::query_value(head.query, "slot");
        if (!slot || (*slot != "before" && *slot != "after")) return text_response(422, std::string(UPLOAD_SLOT));
        if (head.body == http::BodyFraming::Length && head.content_length > options.max_upload_bytes)
          return text_response(413, upload_too_large(options.max_upload_bytes));
        return std::nullopt;
      }
      case Route::SnapshotDownload:
      case Route::Events:
      case Route::Page:
        if (head.body != http::BodyFraming::None) return text_response(400, "this request takes no body");
        return std::nullopt;
    }
    return std::nullopt;
  }

  http::Answer answer(const RequestHead& head, std::string body) {
    switch (route_of(head)) {
      case Route::Invoke: return {invoke(std::string(invoked_command(head)), body), {}};
      case Route::Events: return events();
      case Route::SnapshotDownload: return snapshot_download(head);
      case Route::ReportDownload: return {report_download(head, body), {}};
      default:
        if (std::optional<Response> handover = token_handover(head)) return {std::move(*handover), {}};
        return {page(head), {}};
    }
  }

  // Only token holders reach an upload (screen), and only an upload may be larger than the
  // body limit: up to what the snapshot loader takes.
  std::optional<std::uint64_t> body_limit(const RequestHead& head) const {
    if (route_of(head) != Route::SnapshotUpload) return std::nullopt;
    return options.max_upload_bytes;
  }

  Response invoke(const std::string& command, const std::string& body) {
    return response_of(dispatch(command, body.empty() ? std::string_view("{}") : std::string_view(body)));
  }

  Reply dispatch(const std::string& command, std::string_view args) {
    Reply reply{ReplyKind::Error, {}};
    lane.run([&] { reply = backend->dispatch(command, args); });
    return reply;
  }

  // A snapshot of the current tree, saved by the backend into a private file and sent from there
  // as a download named by ?name= (the file goes when the reply has been sent, or given up).
  http::Answer snapshot_download(const RequestHead& head) {
    const std::string name = download_name(http::query_value(head.query, "name").value_or(""), "snapshot.fls");
    auto file = PrivateFile::create("snapshot.fls");
    if (!file) return {text_response(500, file.error()), {}};
    file->finish_writing();  // the saver writes the file anew, beside it, and renames it into place
    Reply saved = dispatch("save_current_snapshot", path_args(file->path()));
    if (saved.kind != ReplyKind::Result) return {response_of(std::move(saved)), {}};
    const int fd = ::open(file->path().c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
      const std::string why = fl_base::os_error_text(errno);
      if (fd >= 0) ::close(fd);
      return {text_response(500, "the saved snapshot could not be read back: " + why), {}};
    }
    Response res{200,
                 {{"Content-Type", SNAPSHOT_TYPE},
                  {"Content-Disposition", attachment_header(name)},
                  {"Content-Length", std::to_string(st.st_size)},
                  {"Cache-Control", "no-store"}},
                 {},
                 {},
                 true};
    auto kept = std::make_shared<PrivateFile>(std::move(*file));
    auto closer = std::shared_ptr<void>(nullptr, [fd](void*) { ::close(fd); });
    return {std::move(res), [kept, closer, fd](const http::StreamWrite& write) {
              std::string piece(DOWNLOAD_PIECE, '\0');
              for (;;) {
                const ssize_t n = fl_base::retry_interrupted([&] { return ::read(fd, piece.data(), piece.size()); });
                if (n <= 0 || !write(std::string_view(piece.data(), static_cast<std::size_t>(n)))) return;
              }
            }};
  }

  // The comparison report of the two slots, made for the header in the body ({"metadata": …},
  // as generate_diff_report takes it), as a download of its HTML named by ?name=.
  Response report_download(const RequestHead& head, const std::string& body) {
    const std::string name = download_name(http::query_value(head.query, "name").value_or(""), "report.html");
    Reply reply = dispatch("generate_diff_report", body.empty() ? std::string_view("{}") : std::string_view(body));
    if (reply.kind != ReplyKind::Result) return response_of(std::move(reply));
    std::string html;
    if (!html_of_report(reply.body, html)) return text_response(500, "the report has no HTML");
    Response res{
        200,
        {{"Content-Type", HTML}, {"Content-Disposition", attachment_header(name)}, {"Cache-Control", "no-store"}},
        std::move(html),
        {},
        false};
    return res;
  }

  // The body of an upload goes into a private file as it arrives, at most what the loader takes;
  // once all of it is in, the backend loads the file into the slot, named as the page named it.
  // The file and its folder are removed when the answer is made, whatever happened.
  std::optional<http::Upload> upload(const RequestHead& head) {
    if (route_of(head) != Route::SnapshotUpload) return std::nullopt;
    const std::string slot = http::query_value(head.query, "slot").value_or("");
    const std::string name = download_name(http::query_value(head.query, "name").value_or(""), "upload.fls");
    auto created = PrivateFile::create("upload.fls");
    if (!created) {
      const std::string why = created.error();
      return http::Upload{0, [](std::string_view) { return false; },
                          [why](http::UploadEnd) {
                            return http::Answer{text_response(500, why), {}};
                          }};
    }
    auto file = std::make_shared<PrivateFile>(std::move(*created));
    return http::Upload{
        options.max_upload_bytes, [file](std::string_view piece) { return file->append(piece); },
        [this, file, slot, name](http::UploadEnd end) -> http::Answer {
          switch (end) {
            case http::UploadEnd::Complete: break;
            case http::UploadEnd::TooLarge: return {text_response(413, upload_too_large(options.max_upload_bytes)), {}};
            case http::UploadEnd::Malformed: return {text_response(400, "malformed chunked body"), {}};
            case http::UploadEnd::Refused:
              return {text_response(507, "the upload could not be kept: " + file->error() + "; nothing was loaded"),
                      {}};
            case http::UploadEnd::Lost: return {};
          }
          if (!file->finish_writing())
            return {text_response(507, "the upload could not be kept: " + file->error() + "; nothing was loaded"), {}};
          return {response_of(dispatch("load_snapshot_into_slot", upload_args(file->path(), slot, name))), {}};
        }};
  }

  static Response response_of(Reply reply) {
    Response res;
    switch (reply.kind) {
      case ReplyKind::Result: res = Response{200, {{"Content-Type", JSON}}, std::move(reply.body), {}, false}; break;
      case ReplyKind::Error: res = Response{400, {{"Content-Type", JSON}}, std::move(reply.body), {}, false}; break;
      case ReplyKind::Rejected: res = text_response(422, std::move(reply.body)); break;
      case ReplyKind::UnknownCommand: res = text_response(404, std::move(reply.body)); break;
    }
    res.headers.push_back({"Cache-Control", "no-store"});
    return res;
  }

  http::Answer events() {
    std::shared_ptr<EventStream> stream = hub.subscribe();
    if (!stream) return {text_response(503, "the server is shutting down"), {}};
    Response head{200, {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-store"}}, {}, {}, true};
    return {std::move(head), [stream](const http::StreamWrite& write) {
              // The comment makes the headers and a first piece leave at once, so the browser
              // knows the stream is open; "retry" keeps its reconnection delay short.
              if (!write("retry: 1000\n: connected\n\n")) return;
              std::string chunk;
              for (;;) {
                switch (stream->next(chunk, EVENT_KEEP_ALIVE)) {
                  case EventStream::Wait::Data:
                    if (!write(chunk)) return;
                    break;
                  case EventStream::Wait::Timeout:
                    if (!write(": keep-alive\n\n")) return;
                    break;
                  case EventStream::Wait::Closed: return;
                }
              }
            }};
  }

  Response page(const RequestHead& head) {
    const std::string_view path = head.path == "/" ? std::string_view("/index.html") : std::string_view(head.path);
    const assets::Asset* asset = assets::find(path);
    // An unknown path without an extension, such as "/library/42", gets index.html, while
    // "/missing.js" stays a 404.
    const bool page_route = asset == nullptr && !has_extension(path);
    if (page_route) asset = assets::find("/index.html");
    const bool is_page = page_route || path == "/index.html";
    Response res;
    res.headers = {
        {"Content-Security-Policy", page_security_policy()},
        {"X-Frame-Options", "DENY"},
        {"X-Content-Type-Options", "nosniff"},
        // The page's own address carries the token: no request may pass it on as a referrer, and
        // no cache may keep the page that was fetched with it.
        {"Referrer-Policy", "no-referrer"},
        {"Cache-Control", is_page ? "no-store" : "no-cache"},
    };
    // Null means either a missing file with an extension, or a build that has no index.html; only
    // the second gets the placeholder, with status 200.
    if (asset == nullptr) {
      if (!is_page) return text_response(404, "not found");
      res.headers.push_back({"Content-Type", "text/html; charset=utf-8"});
      res.body = PLACEHOLDER_PAGE;
      return res;
    }
    res.headers.push_back({"Content-Type", std::string(asset->mime)});
    // The same address can be answered in two encodings, so a cache has to tell them apart. Set
    // before the choice, so both variants carry it.
    res.headers.push_back({"Vary", "Accept-Encoding"});
    const std::string* accepted = http::find_header(head, "Accept-Encoding");
    if (accepted && http::accepts_coding(*accepted, "br")) {
      // The embedded bytes are already brotli: sent as they are, never compressed again.
      res.headers.push_back({"Content-Encoding", "br"});
      res.static_body = asset->brotli;
      return res;
    }
    // Held during decompression too: the first request makes others wait, but an asset is
    // decompressed only once. Clients that accept brotli have returned above and never take this
    // lock.
    std::lock_guard lock(asset_mutex);
    auto it = decompressed.find(asset);
    if (it == decompressed.end()) it = decompressed.emplace(asset, assets::decompress(*asset)).first;
    const std::string& bytes = it->second;  // kept for the server's lifetime, so sent without a copy
    res.static_body = std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return res;
  }
};

tl::expected<std::string, std::string> random_token() {
  unsigned char bytes[TOKEN_BYTES];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t n = fl_base::retry_interrupted([&] { return ::getrandom(bytes + filled, sizeof bytes - filled, 0); });
    if (n < 0) return tl::make_unexpected("no random source: " + fl_base::os_error_text(errno));
    filled += static_cast<std::size_t>(n);
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string token;
  for (const unsigned char b : bytes) {
    token.push_back(HEX[b >> 4]);
    token.push_back(HEX[b & 0x0F]);
  }
  return token;
}

tl::expected<std::unique_ptr<ServeServer>, std::string> ServeServer::start(ServeOptions options) {
  std::signal(SIGPIPE, SIG_IGN);
  auto token = random_token();
  if (!token) return tl::make_unexpected(token.error());

  auto impl = std::make_unique<Impl>(std::move(options));
  Impl& s = *impl;
  s.token = std::move(*token);
  s.lane.run([&s] { s.backend = std::make_unique<Backend>(s.hub, s.options.backend); });

  // The server is our own small one rather than a library's: see http_server.hpp for why.
  auto http = http::HttpServer::listen(s.options.port, s.options.http);
  if (!http) {
    s.lane.run([&s] { s.backend.reset(); });
    return tl::make_unexpected(http.error());
  }
  s.http = std::move(*http);
  s.port = s.http->port();
  const std::string port = std::to_string(s.port);
  s.cookie_name = "ferrolune_token_" + port;
  s.allowed_hosts[0] = "127.0.0.1:" + port;
  s.allowed_hosts[1] = "localhost:" + port;
  s.allowed_origins[0] = "http://127.0.0.1:" + port;
  s.allowed_origins[1] = "http://localhost:" + port;
  s.http->serve({.screen = [&s](const RequestHead& head) { return s.screen(head); },
                 .answer = [&s](const RequestHead& head, std::string body) { return s.answer(head, std::move(body)); },
                 .upload = [&s](const RequestHead& head) { return s.upload(head); },
                 .body_limit = [&s](const RequestHead& head) { return s.body_limit(head); }});
  return std::unique_ptr<ServeServer>(new ServeServer(std::move(impl)));
}

ServeServer::ServeServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The order matters. Open streams occupy workers, so the hub closes first or the HTTP server would
// wait for them; once that server is gone, no worker can dispatch to the backend, and it can be
// destroyed on the lane.
ServeServer::~ServeServer() {
  impl_->hub.close();
  impl_->http.reset();
  impl_->lane.run([this] { impl_->backend.reset(); });
}

std::uint16_t ServeServer::port() const { return impl_->port; }
const std::string& ServeServer::token() const { return impl_->token; }
std::string ServeServer::url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/?token=" + impl_->token;
}
EventHub& ServeServer::events() { return impl_->hub; }

namespace {

constexpr const char* SERVE_PROGRAM = "ferrolune serve";

// What serve's arguments ask for, or why to stop before serving (help, version, bad usage).
tl::expected<ServeArgs, command_line::Stop> read_serve_args(std::span<const std::string_view> args) {
  auto line = command_line::read(command_line::serve_program(), args);
  if (!line) return tl::make_unexpected(std::move(line.error()));
  ServeArgs result;
  if (!line->operands.empty()) {
    result.folder = command_line::folder_of(line->operands.front());
    if (!result.folder) return tl::make_unexpected(command_line::folder_error(SERVE_PROGRAM, line->operands.front()));
  }
  if (const std::optional<std::string> limit = line->last("max-entries")) {
    result.max_entries = command_line::parse_max_entries(*limit);
    if (!result.max_entries) {
      return tl::make_unexpected(command_line::usage_error(SERVE_PROGRAM, std::string(command_line::MAX_ENTRIES_RULE)));
    }
  }
  const std::optional<std::string> text = line->last("port");
  if (!text) return result;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), result.port);
  if (text->empty() || ec != std::errc() || end != text->data() + text->size()) {
    return tl::make_unexpected(command_line::usage_error(SERVE_PROGRAM, "invalid port: " + *text));
  }
  return result;
}

}  // namespace

tl::expected<ServeArgs, std::string> parse_serve_args(std::span<const std::string_view> args) {
  return read_serve_args(args).map_error([](command_line::Stop stop) { return std::move(stop.text); });
}

int run_serve(std::span<const std::string_view> args) {
  const auto serve_args = read_serve_args(args);
  if (!serve_args) return command_line::finish(serve_args.error());
  // Every thread started from here on inherits the blocked mask, so the signals reach only the
  // sigwait below and shutdown runs in an ordinary thread, not in a signal handler.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  ServeOptions options;
  options.port = serve_args->port;
  options.backend.max_entries = serve_args->max_entries;
  auto server = ServeServer::start(options);
  if (!server) {
    std::fprintf(stderr, "ferrolune serve: %s\n", server.error().c_str());
    return 1;
  }
  std::string url = (*server)->url();
  if (serve_args->folder) url += "&" + launch_folder_query(*serve_args->folder);
  std::printf("%s\n", url.c_str());
  std::fflush(stdout);
  std::fputs("ferrolune serve: open the address above in a browser; Ctrl+C stops the server\n", stderr);

  int received = 0;
  while (sigwait(&stop_signals, &received) != 0) {
  }
  server->reset();
  return 0;
}

}  // namespace ferrolune_app::serve
