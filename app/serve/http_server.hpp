// Serve mode's HTTP/1.1 server on 127.0.0.1, built so that clients which send slowly, send too
// much, or send nothing cost a bounded amount and never hold up anyone else.
//
//   auto server = HttpServer::listen(0, {});                       // binds; port() is known now
//   (*server)->serve({.screen = judge_head, .answer = build_reply});  // answers from now on
//
// One event-loop thread accepts and reads every request head, with all connections non-blocking
// in one epoll set: a connection that trickles its head costs a buffer of at most 64 KiB and no
// thread. A finished head goes to `screen` at once, before any body byte is read; a refusal is
// sent and the connection closed. Only an accepted head moves to a worker thread, which reads its
// body (Content-Length or chunked, at most max_body_bytes, else 413) and calls `answer`; or, for a
// request `upload` claims, hands the body to it piece by piece as it arrives, never holding more
// than a read's worth, up to the upload's own limit. The reply
// goes back to the event loop, which writes it as fast as the client takes it: a client that
// reads slowly, or not at all, holds no thread either. Only bodies (which only token holders get
// to send) and event streams occupy workers.
//
// Why not a general-purpose library. cpp-httplib (Debian's 0.11, a prebuilt library) reads every
// header line into memory before any hook runs, with no limit on their number and its per-line
// limit checked only after the line is read (8 MB of headers cost it about 100 MB); after a
// refusal it goes on reading the refused request's body off the connection; each connection
// holds a pool thread for as long as its client dawdles, so a few dozen slow sockets starve the
// page; and its body limit does not cover chunked bodies. Its limits are compile-time constants
// of the prebuilt library, and its run-time knobs (timeouts, pool size, payload limit, socket
// options) reach none of this. libmicrohttpd (Debian's 0.9.75) reads heads the way we want, in an
// event loop, with connection limits and 431 for oversized heads, but a reply can only be queued
// before a body or after all of it: an oversized chunked body would be read to its end or cut off
// without its 413, and event streams and the command lane would need its suspend/resume dance.
// Three routes on loopback need little HTTP: a strict reader of heads and of two body framings is
// smaller than either workaround, and every limit is ours to set and test.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "serve/http_head.hpp"

namespace ferrolune_app::serve::http {

struct ServerLimits {
  HeadLimits head;
  std::size_t max_body_bytes = std::size_t{64} << 20;
  // Connections open at once. At the limit a new connection pushes out the one that has waited
  // longest without finishing a head, so a flood of idle sockets cannot lock the page out.
  std::size_t max_connections = 512;
  // From a request's first byte (or the accept) to its last head byte: a client that trickles a
  // head is cut off after this.
  std::chrono::milliseconds head_timeout{10'000};
  // How long a kept-alive connection may wait for its next request.
  std::chrono::milliseconds idle_timeout{5'000};
  // Reading a body, or writing a reply, may make no progress this long before the connection is
  // dropped.
  std::chrono::milliseconds io_timeout{10'000};
  // Threads that read bodies and run `answer`; an open event stream keeps one.
  std::size_t workers = 16;
};

struct Response {
  int status = 200;
  std::vector<Header> headers;  // Content-Length and Connection are added by the server
  std::string body;
  // Bytes that outlive the reply (embedded assets, the server's cache), sent instead of `body`
  // without a copy.
  std::span<const unsigned char> static_body;
  bool close = false;  // end the connection after this reply
};

// Writes a piece of a streamed body; false once the client is gone or stalled past io_timeout.
using StreamWrite = std::function<bool(std::string_view)>;

struct Answer {
  Response response;
  // When set, the reply has no length: after the head, `stream` writes the body for as long as it
  // likes, and the connection closes when it returns.
  std::function<void(const StreamWrite&)> stream;
};

// How reading a streamed body ended.
enum class UploadEnd {
  Complete,   // every byte reached `write`
  TooLarge,   // the body went past the upload's max_bytes (a chunked body; a longer
              // Content-Length is refused before the upload starts)
  Malformed,  // a broken chunked framing
  Refused,    // `write` said stop
  Lost,       // the client went away or stalled; nobody reads the answer
};

// A body kept as it arrives rather than held in memory: each piece goes to `write` (false stops
// the reading), then `finish` answers with how it ended. The connection closes after an answer
// to a body that was not read to its end.
struct Upload {
  std::uint64_t max_bytes = 0;
  std::function<bool(std::string_view piece)> write;
  std::function<Answer(UploadEnd)> finish;
};

struct Handlers {
  // On the event loop, with the complete head and no body read: a response refuses the request
  // (the connection closes after it); nullopt lets it through to `answer`. Must not block.
  std::function<std::optional<Response>(const RequestHead&)> screen;
  // On a worker, with the whole body.
  std::function<Answer(const RequestHead&, std::string body)> answer;
  // Optional. On a worker, before any body byte is read: an Upload takes the request's body and
  // its answer (and `answer` is not called); nullopt reads the body into memory for `answer`.
  std::function<std::optional<Upload>(const RequestHead&)> upload;
  // Optional. On the event loop, like `screen`: the most bytes this request's body may have when
  // it is not max_body_bytes (an upload's limit); a longer Content-Length is refused with 413.
  std::function<std::optional<std::uint64_t>(const RequestHead&)> body_limit;
};

class HttpServer {
 public:
  // Listens on 127.0.0.1:port (0: a free port), without SO_REUSEPORT, so no other process can
  // share the port. Every descriptor it opens is close-on-exec. Connections wait in the backlog
  // until serve(). Error: "could not bind 127.0.0.1:PORT: <reason>" and the like.
  [[nodiscard]] static tl::expected<std::unique_ptr<HttpServer>, std::string> listen(std::uint16_t port,
                                                                                     ServerLimits limits);
  // Starts the event loop and the workers; call once.
  void serve(Handlers handlers);
  // Stops accepting, closes every connection, and waits for the workers (their `answer` calls
  // finish; streams must have been told to end).
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  [[nodiscard]] std::uint16_t port() const;

  struct State;

 private:
  explicit HttpServer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The reason phrase of a status code ("Not Found"), "Unknown" for codes the server never sends.
[[nodiscard]] std::string_view reason_phrase(int status);

}  // namespace ferrolune_app::serve::http
