// Serve mode: the backend and the page over HTTP on 127.0.0.1, for a browser.
//
//   auto server = ferrolune_app::serve::ServeServer::start({.port = 0});
//   std::puts((*server)->url().c_str());   // http://127.0.0.1:41234/?token=9f…
//
// Interface (scripts and tests rely on it):
//   POST /api/invoke/<command>  body: JSON arguments ("" means {}), with Content-Length or chunked.
//                               200 JSON result; 400 error record JSON; 422 text/plain rejection;
//                               404 text/plain unknown command; 413 body above 64 MB.
//   GET  /api/events            Server-Sent Events, one message per emitted event.
//   POST /api/download/snapshot[?name=N]  the current tree as a snapshot file, a download named N
//                               (Content-Disposition: attachment); errors as invoke's.
//   POST /api/download/report[?name=N]  body: generate_diff_report's arguments; the report's HTML
//                               as a download named N (else report.html); errors as invoke's.
//   POST /api/upload/snapshot?slot=before|after[&name=N]  body: the file's bytes, kept in a private
//                               temporary file while load_snapshot_into_slot reads it, then
//                               removed; answers as invoke. 413 for a file above max_upload_bytes
//                               (the loader's limit, the only body allowed above 64 MB), 422 for
//                               another slot, both before the body is read; 507 when the file
//                               cannot be kept. A failed upload leaves the slot as it was.
//   GET  anything else          the embedded page; paths without an extension get index.html. With
//                               the right ?token= it is 303 to the same address without it, setting
//                               the cookie ferrolune_token_PORT (HttpOnly, SameSite=Strict, Path=/,
//                               for the session), so the token never stays in a browser's history.
// Security, because the backend can move files to the Trash: loopback only; every /api request
// carries the per-run token in X-Ferrolune-Token or in that cookie (GET /api/events may use
// ?token= too) or gets 401; a token header that is sent must be right;
// the Host header must name 127.0.0.1 or localhost with our port (DNS rebinding) and a present
// Origin must be our own, else 403. Each of these is judged on the request head alone: a refused
// request has none of its body read and its connection is closed. Heads are limited to 100
// header lines and 64 KiB (431). Static files carry the page's content-security policy with
// frame-ancestors 'none' and X-Frame-Options: DENY; the page itself, whose address holds the
// token, is never stored by a cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "core/backend.hpp"
#include "fl_core/snapshot.hpp"
#include "serve/dispatch_lane.hpp"
#include "serve/event_hub.hpp"
#include "serve/http_server.hpp"

namespace ferrolune_app::serve {

inline constexpr std::string_view TOKEN_HEADER = "X-Ferrolune-Token";

struct ServeOptions {
  std::uint16_t port = 0;   // 0: a free port
  http::ServerLimits http;  // body limit, head limits, timeouts
  // The largest snapshot the page may upload: what the snapshot loader reads.
  std::uint64_t max_upload_bytes = fl_core::SNAPSHOT_MAX_FILE_BYTES;
  BackendOptions backend;
  EventHubLimits events;
};

class ServeServer {
 public:
  // Binds 127.0.0.1:port, builds the backend on the dispatch lane and starts answering in the
  // background. Errors: "could not bind 127.0.0.1:PORT: <reason>" or a random-source failure text.
  // Ignores SIGPIPE process-wide: a browser that closes a connection mid-reply must not end us.
  [[nodiscard]] static tl::expected<std::unique_ptr<ServeServer>, std::string> start(ServeOptions options);

  // Stops the server: ends the event streams, stops accepting, waits for the connection threads,
  // then destroys the backend on the lane.
  ~ServeServer();
  ServeServer(const ServeServer&) = delete;
  ServeServer& operator=(const ServeServer&) = delete;

  [[nodiscard]] std::uint16_t port() const;
  [[nodiscard]] const std::string& token() const;
  // "http://127.0.0.1:PORT/?token=TOKEN", the address to open.
  [[nodiscard]] std::string url() const;
  // The sink the backend emits to (tests emit through it directly).
  [[nodiscard]] EventHub& events();

  struct Impl;

 private:
  explicit ServeServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// At least 128 random bits from the kernel's generator, as lowercase hex.
[[nodiscard]] tl::expected<std::string, std::string> random_token();

struct ServeArgs {
  std::uint16_t port = 0;                    // 0: a free port
  std::optional<std::uint64_t> max_entries;  // --max-entries: the most entries a scan may hold
  std::optional<std::string> folder;         // absolute: the page scans it as soon as it is open
};

// `serve [--port N] [FOLDER]` / `--port=N`: port 0 (a free port) without --port. Errors:
// "unknown option: X", "--port needs a value", "invalid port: X" (not a decimal 0..65535),
// "no such folder: X", "not a folder: X", "unexpected argument: X", the --max-entries rule; with
// -h/--help or -V/--version, the help text or the version line.
[[nodiscard]] tl::expected<ServeArgs, std::string> parse_serve_args(std::span<const std::string_view> args);

// `ferrolune serve [--port N] [FOLDER]`: prints the URL as the first stdout line (with FOLDER, the
// page's address carries it too, so the page scans it once opened) and serves until SIGINT or
// SIGTERM. Returns the exit status: 0 after an interrupt or after printing the help or version,
// 1 when it cannot start, 2 on bad usage.
int run_serve(std::span<const std::string_view> args);

}  // namespace ferrolune_app::serve
