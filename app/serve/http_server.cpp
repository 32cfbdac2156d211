#include "serve/http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include "fl_base/ascii.hpp"
#include "fl_base/fd_io.hpp"
#include "fl_base/os_error.hpp"

namespace ferrolune_app::serve::http {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t READ_CHUNK = 4096;  // small, so little of a refused body is ever read
constexpr std::size_t BODY_CHUNK = std::size_t{64} << 10;
constexpr std::size_t MAX_CHUNK_LINE = 1024;
constexpr std::chrono::milliseconds LOOP_TICK{100};
constexpr int MAX_EVENTS = 64;

// A connection owned by the event loop: between requests, inside a head, or writing a reply.
struct Connection {
  int fd = -1;
  std::string buffer;  // bytes received and not yet consumed (a head, or a pipelined request)
  HeadScanner scanner;
  Clock::time_point deadline;
  Clock::time_point waiting_since;  // for choosing whom to push out at the connection limit
  bool idle = true;                 // no byte of the next request yet
  // The reply being written: `reply` (head, small body), then `reply_static`.
  bool writing = false;
  std::string reply;
  std::span<const unsigned char> reply_static;
  std::size_t reply_sent = 0;
  bool close_after_reply = false;
};

// An accepted head on its way to a worker, with the connection and any bytes after the head.
struct Job {
  Connection connection;
  RequestHead head;
};

void close_fd(int fd) {
  if (fd >= 0) ::close(fd);
}

// Waits until `fd` is ready for `events` or `timeout` passes; true when ready (or in error,
// which the next read or write then reports).
bool wait_ready(int fd, short events, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;  // interrupted: the deadline is measured again
  }
}

// Sends all of `data`; false when the peer is gone or makes no room for `timeout`.
bool send_all(int fd, std::string_view data, std::chrono::milliseconds timeout) {
  while (!data.empty()) {
    const ssize_t n = fl_base::retry_interrupted([&] { return ::send(fd, data.data(), data.size(), MSG_NOSIGNAL); });
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_ready(fd, POLLOUT, timeout)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// Appends what arrives next to `buffer`; false at end of stream, on error, or after `timeout`
// without a byte.
bool receive_more(int fd, std::string& buffer, std::chrono::milliseconds timeout) {
  char chunk[BODY_CHUNK];
  for (;;) {
    const ssize_t n = fl_base::retry_interrupted([&] { return ::recv(fd, chunk, sizeof chunk, 0); });
    if (n > 0) {
      buffer.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
    if (n == 0) return false;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (!wait_ready(fd, POLLIN, timeout)) return false;
  }
}

// How the connection goes on after a reply, as the head says it: an HTTP/1.0 client keeps a
// connection only when the reply says "keep-alive" too.
enum class Persistence { Close, KeepAlive, KeepAliveSaid };

std::string response_head(const Response& response, std::size_t body_size, bool with_length, Persistence after) {
  std::string head =
      "HTTP/1.1 " + std::to_string(response.status) + " " + std::string(reason_phrase(response.status)) + "\r\n";
  for (const Header& h : response.headers) head.append(h.name).append(": ").append(h.value).append("\r\n");
  if (with_length) head.append("Content-Length: ").append(std::to_string(body_size)).append("\r\n");
  if (after == Persistence::Close) head.append("Connection: close\r\n");
  if (after == Persistence::KeepAliveSaid) head.append("Connection: keep-alive\r\n");
  head.append("\r\n");
  return head;
}

// Puts `response` in the connection's reply, to be written by the event loop. Small bodies go
// with the head in one piece; large static ones are not copied.
void compose(Connection& c, const RequestHead& head, const Response& response) {
  const std::string_view body =
      response.static_body.empty()
          ? std::string_view(response.body)
          : std::string_view(reinterpret_cast<const char*>(response.static_body.data()), response.static_body.size());
  c.close_after_reply = response.close || !head.keep_alive;
  const Persistence after = c.close_after_reply       ? Persistence::Close
                            : head.minor_version == 0 ? Persistence::KeepAliveSaid
                                                      : Persistence::KeepAlive;
  c.reply = response_head(response, body.size(), true, after);
  c.reply_static = {};
  c.reply_sent = 0;
  c.writing = true;
  if (head.method == "HEAD") return;
  if (response.static_body.empty() || body.size() <= BODY_CHUNK) {
    c.reply.append(body);
  } else {
    c.reply_static = response.static_body;
  }
}

Response plain(int status, std::string text) {
  return Response{status, {{"Content-Type", "text/plain; charset=utf-8"}}, std::move(text), {}, true};
}

enum class BodyRead { Complete, TooLarge, Malformed, Refused, Lost };

UploadEnd upload_end(BodyRead read) {
  switch (read) {
    case BodyRead::Complete: return UploadEnd::Complete;
    case BodyRead::TooLarge: return UploadEnd::TooLarge;
    case BodyRead::Malformed: return UploadEnd::Malformed;
    case BodyRead::Refused: return UploadEnd::Refused;
    case BodyRead::Lost: break;
  }
  return UploadEnd::Lost;
}

// What a worker did with a request: the connection either carries a reply for the event loop to
// write, or is done with (an event stream that ended, a client that went away).
enum class Served { Reply, Finished };

}  // namespace

std::string_view reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 303: return "See Other";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 422: return "Unprocessable Content";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown";
  }
}

struct HttpServer::State {
  ServerLimits limits;
  Handlers handlers;
  std::uint16_t port = 0;
  int listen_fd = -1;
  int epoll_fd = -1;
  int wake_fd = -1;
  std::atomic<bool> stopping{false};

  // Owned by the event-loop thread.
  std::unordered_map<int, Connection> connections;

  std::mutex mutex;
  std::condition_variable work_ready;
  std::deque<Job> jobs;
  std::vector<Connection> returned;  // kept-alive connections on their way back to the loop
  std::set<int> busy_fds;            // connections a worker holds, shut down on stop
  std::atomic<std::size_t> away{0};  // connections outside `connections` (queued, held, returning)

  std::thread loop_thread;
  std::vector<std::thread> worker_threads;

  ~State() {
    close_fd(listen_fd);
    close_fd(epoll_fd);
    close_fd(wake_fd);
  }

  // ---- event loop ----

  void loop() {
    epoll_event events[MAX_EVENTS];
    while (!stopping) {
      const int n = ::epoll_wait(epoll_fd, events, MAX_EVENTS, static_cast<int>(LOOP_TICK.count()));
      for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        if (fd == listen_fd) {
          accept_all();
        } else if (fd == wake_fd) {
          take_returned();
        } else if (const auto it = connections.find(fd); it != connections.end()) {
          if (it->second.writing) {
            flush(it->second);
          } else {
            receive(it->second);
          }
        }
      }
      expire();
    }
    for (auto& [fd, connection] : connections) close_fd(fd);
    connections.clear();
  }

  void accept_all() {
    for (;;) {
      const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if ((errno == EMFILE || errno == ENFILE) && push_out_oldest()) continue;
        return;  // EAGAIN, or out of descriptors with nothing to give back: the next tick retries
      }
      if (connections.size() + away >= limits.max_connections && !push_out_oldest()) {
        close_fd(fd);
        continue;
      }
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      Connection connection;
      connection.fd = fd;
      connection.waiting_since = Clock::now();
      connection.deadline = connection.waiting_since + limits.idle_timeout;
      watch(std::move(connection));
    }
  }

  // Closes the loop's connection that has waited longest (for a head, or for its client to read a
  // reply); false if the loop holds none.
  bool push_out_oldest() {
    auto oldest = connections.end();
    for (auto it = connections.begin(); it != connections.end(); ++it)
      if (oldest == connections.end() || it->second.waiting_since < oldest->second.waiting_since) oldest = it;
    if (oldest == connections.end()) return false;
    drop(oldest->first);
    return true;
  }

  void watch(Connection connection) {
    const int fd = connection.fd;
    epoll_event ev{};
    ev.events = connection.writing ? EPOLLOUT : EPOLLIN;
    ev.data.fd = fd;
    if (::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &ev) != 0) {
      close_fd(fd);
      return;
    }
    Connection& placed = connections.insert_or_assign(fd, std::move(connection)).first->second;
    if (placed.writing) {
      flush(placed);
    } else if (!placed.buffer.empty()) {
      examine(placed);  // a client may send its next request along with the last one
    }
  }

  // Writes what the socket takes of the reply without waiting. A client that reads slowly, or not
  // at all, costs its buffered reply and no thread; one that takes nothing for io_timeout is dropped.
  void flush(Connection& c) {
    for (;;) {
      const bool in_head = c.reply_sent < c.reply.size();
      const std::size_t offset = in_head ? c.reply_sent : c.reply_sent - c.reply.size();
      const std::string_view rest =
          in_head ? std::string_view(c.reply).substr(offset)
                  : std::string_view(reinterpret_cast<const char*>(c.reply_static.data()), c.reply_static.size())
                        .substr(offset);
      if (rest.empty()) break;
      const ssize_t n = fl_base::retry_interrupted(
          [&] { return ::send(c.fd, rest.data(), rest.size(), MSG_NOSIGNAL | MSG_DONTWAIT); });
      if (n > 0) {
        c.reply_sent += static_cast<std::size_t>(n);
        c.deadline = Clock::now() + limits.io_timeout;
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      drop(c.fd);
      return;
    }
    if (c.close_after_reply) {
      ::shutdown(c.fd, SHUT_WR);
      drop(c.fd);
      return;
    }
    const auto now = Clock::now();
    c.writing = false;
    c.reply.clear();
    c.reply.shrink_to_fit();
    c.reply_static = {};
    c.reply_sent = 0;
    c.idle = true;
    c.deadline = now + limits.idle_timeout;
    c.waiting_since = now;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = c.fd;
    ::epoll_ctl(epoll_fd, EPOLL_CTL_MOD, c.fd, &ev);
    if (!c.buffer.empty()) examine(c);
  }

  void drop(int fd) {
    ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
    connections.erase(fd);
    close_fd(fd);
  }

  void take_returned() {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t r = ::read(wake_fd, &count, sizeof count);
    std::vector<Connection> back;
    {
      std::lock_guard lock(mutex);
      back.swap(returned);
    }
    for (Connection& connection : back) {
      --away;
      watch(std::move(connection));
    }
  }

  void receive(Connection& connection) {
    char chunk[READ_CHUNK];
    const ssize_t n = fl_base::retry_interrupted([&] { return ::recv(connection.fd, chunk, sizeof chunk, 0); });
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      drop(connection.fd);
      return;
    }
    connection.buffer.append(chunk, static_cast<std::size_t>(n));
    examine(connection);
  }

  // Looks at the buffered bytes: waits for more, refuses, or hands a screened head to a worker.
  void examine(Connection& connection) {
    const HeadScanner::State state = connection.scanner.feed(connection.buffer, limits.head);
    if (connection.idle && connection.scanner.started()) {
      connection.idle = false;
      connection.deadline = Clock::now() + limits.head_timeout;
    }
    if (state == HeadScanner::State::Incomplete) return;
    if (state == HeadScanner::State::TooLarge) {
      refuse(connection.fd, plain(431, "request head too large: at most " + std::to_string(limits.head.max_lines) +
                                           " header lines and " + std::to_string(limits.head.max_bytes) + " bytes"));
      return;
    }
    auto head = parse_head(std::string_view(connection.buffer).substr(0, connection.scanner.length()));
    if (!head) {
      refuse(connection.fd, plain(head.error().status, head.error().text));
      return;
    }
    if (auto refusal = handlers.screen(*head)) {
      refuse(connection.fd, std::move(*refusal));
      return;
    }
    const std::optional<std::uint64_t> own_limit = handlers.body_limit ? handlers.body_limit(*head) : std::nullopt;
    if (head->body == BodyFraming::Length && head->content_length > own_limit.value_or(limits.max_body_bytes)) {
      refuse(connection.fd, plain(413, "request body too large"));
      return;
    }
    const int fd = connection.fd;
    ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
    Job job{std::move(connection), std::move(*head)};
    connections.erase(fd);
    job.connection.buffer.erase(0, job.connection.scanner.length());
    job.connection.scanner = HeadScanner();
    ++away;
    {
      std::lock_guard lock(mutex);
      jobs.push_back(std::move(job));
    }
    work_ready.notify_one();
  }

  // Sends a refusal without waiting (it is small, and the socket's buffer is empty) and closes the
  // connection, whatever body may follow: none of it is read.
  void refuse(int fd, Response response) {
    const std::string head = response_head(response, response.body.size(), true, Persistence::Close);
    const std::string reply = head + response.body;
    [[maybe_unused]] const ssize_t n = ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(fd, SHUT_WR);
    drop(fd);
  }

  void expire() {
    const auto now = Clock::now();
    std::vector<int> late;
    for (const auto& [fd, connection] : connections)
      if (connection.deadline <= now) late.push_back(fd);
    for (const int fd : late) {
      const Connection& c = connections.at(fd);
      if (c.idle || c.writing) {
        drop(fd);
      } else {
        refuse(fd, plain(408, "request head not received in time"));
      }
    }
  }

  // ---- workers ----

  void work() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex);
        work_ready.wait(lock, [&] { return stopping || !jobs.empty(); });
        if (stopping) return;
        job = std::move(jobs.front());
        jobs.pop_front();
        busy_fds.insert(job.connection.fd);
      }
      const Served served = serve(job);
      std::lock_guard lock(mutex);
      busy_fds.erase(job.connection.fd);
      if (served == Served::Reply && !stopping) {
        const auto now = Clock::now();
        job.connection.deadline = now + limits.io_timeout;
        job.connection.waiting_since = now;
        returned.push_back(std::move(job.connection));
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t w = ::write(wake_fd, &one, sizeof one);
      } else {
        close_fd(job.connection.fd);
        --away;
      }
    }
  }

  // Reads the body and answers. A reply is left in the connection for the event loop to write;
  // an event stream is written here, for as long as it lasts.
  Served serve(Job& job) {
    Connection& c = job.connection;
    const RequestHead& head = job.head;
    const std::string* expect = find_header(head, "Expect");
    if (expect && fl_base::equals_ignoring_ascii_case(*expect, "100-continue") && head.body != BodyFraming::None &&
        c.buffer.empty()) {
      if (!send_all(c.fd, "HTTP/1.1 100 Continue\r\n\r\n", limits.io_timeout)) return Served::Finished;
    }
    Answer answer;
    try {
      std::optional<Upload> upload = handlers.upload ? handlers.upload(head) : std::nullopt;
      if (upload) {
        const BodyRead read = read_body(c, head, upload->max_bytes, upload->write);
        answer = upload->finish(upload_end(read));
        if (read == BodyRead::Lost) return Served::Finished;
        if (read != BodyRead::Complete) answer.response.close = true;
      } else {
        std::string body;
        switch (read_body(c, head, limits.max_body_bytes, [&body](std::string_view piece) {
          body.append(piece);
          return true;
        })) {
          case BodyRead::Complete: break;
          case BodyRead::TooLarge: compose(c, head, plain(413, "request body too large")); return Served::Reply;
          case BodyRead::Malformed: compose(c, head, plain(400, "malformed chunked body")); return Served::Reply;
          case BodyRead::Refused:
          case BodyRead::Lost: return Served::Finished;
        }
        answer = handlers.answer(head, std::move(body));
      }
    } catch (const std::exception&) {
      // A fault in one command must not end the server with every other client's connection.
      answer = Answer{plain(500, "internal error"), {}};
    }
    if (answer.stream) {
      if (!send_all(c.fd, response_head(answer.response, 0, false, Persistence::Close), limits.io_timeout))
        return Served::Finished;
      const int fd = c.fd;
      const auto timeout = limits.io_timeout;
      answer.stream([fd, timeout](std::string_view piece) { return send_all(fd, piece, timeout); });
      return Served::Finished;
    }
    compose(c, head, answer.response);
    return Served::Reply;
  }

  // Hands the body to `write` as it arrives, the bytes that came with the head first.
  BodyRead read_body(Connection& c, const RequestHead& head, std::uint64_t max_bytes,
                     const std::function<bool(std::string_view)>& write) {
    if (head.body == BodyFraming::Length) {
      if (head.content_length > max_bytes) return BodyRead::TooLarge;
      std::uint64_t left = head.content_length;
      while (left > 0) {
        if (c.buffer.empty() && !receive_more(c.fd, c.buffer, limits.io_timeout)) return BodyRead::Lost;
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, c.buffer.size()));
        if (!write(std::string_view(c.buffer).substr(0, n))) return BodyRead::Refused;
        c.buffer.erase(0, n);
        left -= n;
      }
      return BodyRead::Complete;
    }
    if (head.body == BodyFraming::Chunked) return read_chunked(c, max_bytes, write);
    return BodyRead::Complete;
  }

  // One line of a chunked body without its line break; nullopt when the client is gone or the
  // line is longer than any honest chunk header.
  std::optional<std::string> read_line(Connection& c, bool& too_long) {
    for (;;) {
      const std::size_t end = c.buffer.find('\n');
      if (end != std::string::npos && end <= MAX_CHUNK_LINE) {
        std::string line = c.buffer.substr(0, end);
        c.buffer.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      if (c.buffer.size() > MAX_CHUNK_LINE) {
        too_long = true;
        return std::nullopt;
      }
      if (!receive_more(c.fd, c.buffer, limits.io_timeout)) return std::nullopt;
    }
  }

  BodyRead read_chunked(Connection& c, std::uint64_t max_bytes, const std::function<bool(std::string_view)>& write) {
    bool too_long = false;
    std::uint64_t taken = 0;
    for (;;) {
      auto line = read_line(c, too_long);
      if (!line) return too_long ? BodyRead::Malformed : BodyRead::Lost;
      const std::string_view size_text = std::string_view(*line).substr(0, line->find(';'));
      std::uint64_t size = 0;
      const auto [end, ec] = std::from_chars(size_text.data(), size_text.data() + size_text.size(), size, 16);
      if (size_text.empty() || ec != std::errc() || end != size_text.data() + size_text.size())
        return BodyRead::Malformed;
      if (size == 0) break;
      // Refused on the announced size, before the chunk's bytes are read.
      if (size > max_bytes - taken) return BodyRead::TooLarge;
      taken += size;
      // A chunk may be as long as the whole body: it is passed on as it arrives.
      for (std::uint64_t left = size; left > 0;) {
        if (c.buffer.empty() && !receive_more(c.fd, c.buffer, limits.io_timeout)) return BodyRead::Lost;
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, c.buffer.size()));
        if (!write(std::string_view(c.buffer).substr(0, n))) return BodyRead::Refused;
        c.buffer.erase(0, n);
        left -= n;
      }
      while (c.buffer.size() < 2)
        if (!receive_more(c.fd, c.buffer, limits.io_timeout)) return BodyRead::Lost;
      if (c.buffer.compare(0, 2, "\r\n") != 0) return BodyRead::Malformed;
      c.buffer.erase(0, 2);
    }
    // Trailer fields are read and ignored, within the same limits as a head.
    for (std::size_t lines = 0, bytes = 0;; ++lines) {
      auto line = read_line(c, too_long);
      if (!line) return too_long ? BodyRead::Malformed : BodyRead::Lost;
      if (line->empty()) return BodyRead::Complete;
      bytes += line->size();
      if (lines >= limits.head.max_lines || bytes > limits.head.max_bytes) return BodyRead::Malformed;
    }
  }
};

tl::expected<std::unique_ptr<HttpServer>, std::string> HttpServer::listen(std::uint16_t port, ServerLimits limits) {
  auto state = std::make_unique<State>();
  state->limits = limits;
  const std::string where = "127.0.0.1:" + std::to_string(port);
  const auto failed = [&](const char* what) {
    return tl::make_unexpected("could not " + std::string(what) + " " + where + ": " + fl_base::os_error_text(errno));
  };

  state->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (state->listen_fd < 0) return failed("open a socket for");
  // SO_REUSEADDR only lets a restarted server take its port back from connections still in
  // TIME_WAIT; unlike SO_REUSEPORT it never lets a second socket listen on the port beside ours.
  const int one = 1;
  ::setsockopt(state->listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(state->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return failed("bind");
  if (::listen(state->listen_fd, SOMAXCONN) != 0) return failed("listen on");
  socklen_t len = sizeof addr;
  if (::getsockname(state->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return failed("bind");
  state->port = ntohs(addr.sin_port);

  state->epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
  state->wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (state->epoll_fd < 0 || state->wake_fd < 0) return failed("set up the event loop for");
  for (const int fd : {state->listen_fd, state->wake_fd}) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    if (::epoll_ctl(state->epoll_fd, EPOLL_CTL_ADD, fd, &ev) != 0) return failed("set up the event loop for");
  }

  return std::unique_ptr<HttpServer>(new HttpServer(std::move(state)));
}

void HttpServer::serve(Handlers handlers) {
  State& s = *state_;
  s.handlers = std::move(handlers);
  s.loop_thread = std::thread([&s] { s.loop(); });
  for (std::size_t i = 0; i < s.limits.workers; ++i) s.worker_threads.emplace_back([&s] { s.work(); });
}

HttpServer::HttpServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

HttpServer::~HttpServer() {
  State& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    s.stopping = true;
    // Workers blocked on a slow client return at once; their `answer` calls still finish.
    for (const int fd : s.busy_fds) ::shutdown(fd, SHUT_RDWR);
  }
  s.work_ready.notify_all();
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t w = ::write(s.wake_fd, &one, sizeof one);
  if (s.loop_thread.joinable()) s.loop_thread.join();
  for (std::thread& t : s.worker_threads) t.join();
  for (Job& job : s.jobs) close_fd(job.connection.fd);
  for (Connection& c : s.returned) close_fd(c.fd);
}

std::uint16_t HttpServer::port() const { return state_->port; }

}  // namespace ferrolune_app::serve::http
