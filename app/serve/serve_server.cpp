#include "fl_core/os_error.hpp"
#include "serve/serve_server.hpp"

#include <pthread.h>
#include <sys/socket.h>
#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include <httplib.h>

#include "assets/assets.hpp"
#include "platform/system_runner.hpp"

namespace ferrolune_app::serve {
namespace {

constexpr std::size_t TOKEN_BYTES = 16;
// Connections are served by a fixed pool; an open event stream keeps one thread for its lifetime,
// hence a pool comfortably larger than the event-stream limit.
constexpr std::size_t CONNECTION_THREADS = 24;
constexpr std::size_t KEEP_ALIVE_REQUESTS = 1000;
constexpr std::chrono::seconds EVENT_KEEP_ALIVE{15};

constexpr std::string_view INVOKE_PREFIX = "/api/invoke/";
constexpr const char* TEXT = "text/plain; charset=utf-8";
constexpr const char* JSON = "application/json";

constexpr const char* PLACEHOLDER_PAGE =
    "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Ferrolune</title></head>\n"
    "<body><h1>Ferrolune</h1><p>This build of Ferrolune carries no user interface. The backend answers "
    "at <code>POST /api/invoke/&lt;command&gt;</code> and sends events on <code>GET /api/events</code>."
    "</p></body></html>\n";

bool same_token(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool is_api_path(std::string_view path) { return path == "/api" || path.starts_with("/api/"); }

bool has_extension(std::string_view path) {
  const std::string_view last = path.substr(path.find_last_of('/') + 1);
  return last.find('.') != std::string_view::npos;
}

// The library listens with a backlog of 5: a burst of connections (a browser opening its six at
// once, the concurrency tests) overflows it and each dropped handshake stalls for a second or
// fails. listen() on a socket that already listens only changes the backlog.
class HttpServer final : public httplib::Server {
 public:
  void widen_backlog() { ::listen(svr_sock_, SOMAXCONN); }
};

void reply_text(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text, TEXT);
}

}  // namespace

struct ServeServer::Impl {
  explicit Impl(ServeOptions o) : options(std::move(o)), hub(options.events) {}

  ServeOptions options;
  std::string token;
  std::uint16_t port = 0;
  std::string allowed_hosts[2];
  std::string allowed_origins[2];
  EventHub hub;
  DispatchLane lane;
  std::unique_ptr<Backend> backend;
  HttpServer http;
  std::thread listener;
  std::atomic<bool> listen_returned{false};
  std::mutex asset_mutex;
  std::map<const assets::Asset*, std::string> decompressed;

  bool host_allowed(const httplib::Request& req) const {
    if (req.get_header_value_count("Host") != 1) return false;
    const std::string host = req.get_header_value("Host");
    return equals_ignoring_case(host, allowed_hosts[0]) || equals_ignoring_case(host, allowed_hosts[1]);
  }

  bool origin_allowed(const httplib::Request& req) const {
    if (!req.has_header("Origin")) return true;
    if (req.get_header_value_count("Origin") != 1) return false;
    const std::string origin = req.get_header_value("Origin");
    return equals_ignoring_case(origin, allowed_origins[0]) || equals_ignoring_case(origin, allowed_origins[1]);
  }

  bool token_present(const httplib::Request& req) const {
    const std::string header(TOKEN_HEADER);
    if (req.has_header(header)) return same_token(req.get_header_value(header), token);
    // EventSource cannot set headers, so the event stream alone may carry the token in the query.
    return req.path == "/api/events" && req.has_param("token") && same_token(req.get_param_value("token"), token);
  }

  httplib::Server::HandlerResponse check_request(const httplib::Request& req, httplib::Response& res) {
    if (!host_allowed(req)) {
      reply_text(res, 403, "forbidden: Host must be 127.0.0.1 or localhost with this server's port");
    } else if (!origin_allowed(req)) {
      reply_text(res, 403, "forbidden: cross-origin request");
    } else if (is_api_path(req.path) && !token_present(req)) {
      reply_text(res, 401, "missing or wrong token");
    } else if (req.method == "POST" && !req.has_header("Content-Length") &&
               !req.has_header("Transfer-Encoding") && req.path.starts_with(INVOKE_PREFIX)) {
      // A request without either header has no body (curl -X POST sends none), but the library
      // would wait for one until its read timeout.
      const std::string_view command = std::string_view(req.path).substr(INVOKE_PREFIX.size());
      if (command.empty() || command.find('/') != std::string_view::npos) {
        reply_text(res, 404, "not found");
      } else {
        invoke(std::string(command), "", res);
      }
      return httplib::Server::HandlerResponse::Handled;
    } else {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    // The refused request's body was never read, so the connection cannot carry another request:
    // clients (browsers, httplib) close it when told so.
    res.set_header("Connection", "close");
    return httplib::Server::HandlerResponse::Handled;
  }

  void invoke(const std::string& command, const std::string& body, httplib::Response& res) {
    const std::string_view args = body.empty() ? std::string_view("{}") : std::string_view(body);
    Reply reply{ReplyKind::Error, {}};
    lane.run([&] { reply = backend->dispatch(command, args); });
    res.set_header("Cache-Control", "no-store");
    switch (reply.kind) {
      case ReplyKind::Result:
        res.status = 200;
        res.set_content(std::move(reply.body), JSON);
        break;
      case ReplyKind::Error:
        res.status = 400;
        res.set_content(std::move(reply.body), JSON);
        break;
      case ReplyKind::Rejected:
        reply_text(res, 422, reply.body);
        break;
      case ReplyKind::UnknownCommand:
        reply_text(res, 404, reply.body);
        break;
    }
  }

  void events(const httplib::Request&, httplib::Response& res) {
    std::shared_ptr<EventStream> stream = hub.subscribe();
    if (!stream) {
      reply_text(res, 503, "the server is shutting down");
      return;
    }
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream", [stream, started = false](std::size_t, httplib::DataSink& sink) mutable {
          if (!started) {
            started = true;
            // The comment makes the headers and a first chunk leave at once, so the browser
            // knows the stream is open; "retry" keeps its reconnection delay short.
            static constexpr std::string_view HELLO = "retry: 1000\n: connected\n\n";
            return sink.write(HELLO.data(), HELLO.size());
          }
          std::string chunk;
          switch (stream->next(chunk, EVENT_KEEP_ALIVE)) {
            case EventStream::Wait::Data:
              return sink.write(chunk.data(), chunk.size());
            case EventStream::Wait::Timeout: {
              static constexpr std::string_view PING = ": keep-alive\n\n";
              return sink.write(PING.data(), PING.size());
            }
            case EventStream::Wait::Closed:
              sink.done();
              return true;
          }
          return false;
        });
  }

  void page(const httplib::Request& req, httplib::Response& res) {
    if (is_api_path(req.path)) {
      reply_text(res, 404, "not found");
      return;
    }
    const std::string_view path = req.path == "/" ? std::string_view("/index.html") : std::string_view(req.path);
    const assets::Asset* asset = assets::find(path);
    const bool page_route = asset == nullptr && !has_extension(path);
    if (page_route) asset = assets::find("/index.html");
    res.set_header("Content-Security-Policy", std::string(assets::CONTENT_SECURITY_POLICY));
    res.set_header("X-Content-Type-Options", "nosniff");
    // The page's own address carries the token; no request may pass it on as a referrer.
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("Cache-Control", "no-cache");
    if (asset == nullptr) {
      if (page_route || path == "/index.html") {
        res.set_content(PLACEHOLDER_PAGE, "text/html; charset=utf-8");
      } else {
        reply_text(res, 404, "not found");
      }
      return;
    }
    std::lock_guard lock(asset_mutex);
    auto it = decompressed.find(asset);
    if (it == decompressed.end()) it = decompressed.emplace(asset, assets::decompress(*asset)).first;
    res.set_content(it->second, std::string(asset->mime));
  }
};

tl::expected<std::string, std::string> random_token() {
  unsigned char bytes[TOKEN_BYTES];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::make_unexpected("no random source: " + fl_core::os_error_text(errno));
    }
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

  s.http.new_task_queue = [] { return new httplib::ThreadPool(CONNECTION_THREADS); };
  s.http.set_tcp_nodelay(true);
  s.http.set_keep_alive_max_count(KEEP_ALIVE_REQUESTS);
  s.http.set_payload_max_length(s.options.max_body_bytes);
  s.http.set_pre_routing_handler([&s](const httplib::Request& req, httplib::Response& res) { return s.check_request(req, res); });
  s.http.Post(R"(/api/invoke/([^/]+))", [&s](const httplib::Request& req, httplib::Response& res) { s.invoke(req.matches[1], req.body, res); });
  s.http.Get("/api/events", [&s](const httplib::Request& req, httplib::Response& res) { s.events(req, res); });
  s.http.Get(".*", [&s](const httplib::Request& req, httplib::Response& res) { s.page(req, res); });
  s.http.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    const char* text = res.status == 413   ? "request body too large"
                       : res.status == 404 ? "not found"
                       : res.status < 500  ? "bad request"
                                           : "internal error";
    reply_text(res, res.status, text);
    return httplib::Server::HandlerResponse::Handled;
  }));
  s.http.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    reply_text(res, 500, "internal error");
  });

  if (s.options.port == 0) {
    const int bound = s.http.bind_to_any_port("127.0.0.1");
    if (bound <= 0) return tl::make_unexpected(std::string("could not bind 127.0.0.1:0"));
    s.port = static_cast<std::uint16_t>(bound);
  } else {
    if (!s.http.bind_to_port("127.0.0.1", s.options.port))
      return tl::make_unexpected("could not bind 127.0.0.1:" + std::to_string(s.options.port));
    s.port = s.options.port;
  }
  s.http.widen_backlog();
  const std::string port = std::to_string(s.port);
  s.allowed_hosts[0] = "127.0.0.1:" + port;
  s.allowed_hosts[1] = "localhost:" + port;
  s.allowed_origins[0] = "http://127.0.0.1:" + port;
  s.allowed_origins[1] = "http://localhost:" + port;

  s.lane.run([&s] { s.backend = std::make_unique<Backend>(s.hub, s.options.backend); });
  s.listener = std::thread([&s] {
    s.http.listen_after_bind();
    s.listen_returned = true;
  });
  // stop() only takes effect once the accept loop runs; a server stopped right after start must
  // not leave the listener blocked in accept for ever.
  while (!s.http.is_running() && !s.listen_returned) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return std::unique_ptr<ServeServer>(new ServeServer(std::move(impl)));
}

ServeServer::ServeServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ServeServer::~ServeServer() {
  impl_->hub.close();
  impl_->http.stop();
  if (impl_->listener.joinable()) impl_->listener.join();
  impl_->lane.run([this] { impl_->backend.reset(); });
}

std::uint16_t ServeServer::port() const { return impl_->port; }
const std::string& ServeServer::token() const { return impl_->token; }
std::string ServeServer::url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/?token=" + impl_->token;
}
EventHub& ServeServer::events() { return impl_->hub; }

tl::expected<std::uint16_t, std::string> parse_serve_port(std::span<const std::string_view> args) {
  std::uint16_t port = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view value;
    if (args[i] == "--port") {
      if (i + 1 == args.size()) return tl::make_unexpected(std::string("--port needs a value"));
      value = args[++i];
    } else if (args[i].starts_with("--port=")) {
      value = args[i].substr(7);
    } else {
      return tl::make_unexpected("unknown option: " + std::string(args[i]));
    }
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
    if (value.empty() || ec != std::errc() || end != value.data() + value.size())
      return tl::make_unexpected("invalid port: " + std::string(value));
  }
  return port;
}

int run_serve(std::span<const std::string_view> args) {
  if (!args.empty() && (args[0] == "-h" || args[0] == "--help")) {
    std::fputs("Usage: ferrolune serve [--port N]\n\n"
               "Serves the Ferrolune interface on http://127.0.0.1:N (a free port when N is 0 or\n"
               "missing). The first line on stdout is the address to open, with its access token.\n"
               "Stops on Ctrl+C (SIGINT) or SIGTERM.\n",
               stdout);
    return 0;
  }
  const auto port = parse_serve_port(args);
  if (!port) {
    std::fprintf(stderr, "ferrolune serve: %s\nUsage: ferrolune serve [--port N]\n", port.error().c_str());
    return 2;
  }
  // Every thread started from here on inherits the blocked mask, so the signals reach only the
  // sigwait below and shutdown runs in an ordinary thread, not in a signal handler.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  ServeOptions options;
  options.port = *port;
  auto server = ServeServer::start(options);
  if (!server) {
    std::fprintf(stderr, "ferrolune serve: %s\n", server.error().c_str());
    return 1;
  }
  std::printf("%s\n", (*server)->url().c_str());
  std::fflush(stdout);
  std::fputs("ferrolune serve: open the address above in a browser; Ctrl+C stops the server\n", stderr);

  int received = 0;
  while (sigwait(&stop_signals, &received) != 0) {
  }
  server->reset();
  return 0;
}

}  // namespace ferrolune_app::serve
