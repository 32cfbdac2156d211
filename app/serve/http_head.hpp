// Serve mode's HTTP/1.1 request heads: finding where a head ends while its bytes trickle in, and
// reading it strictly. Everything a request is judged on (the token, Host, Origin, the body's
// announced size) is in its head, so the server decides before it reads any body byte.
//
//   HeadScanner scanner;                       // one per request, fed as bytes arrive
//   scanner.feed(buffer, limits);              // Incomplete, Complete (scanner.length()), TooLarge
//   auto head = parse_head(buffer.substr(0, scanner.length()));   // RequestHead or {400, "…"}
//
// Strict on purpose: anything two parsers could read differently (a folded header line, two
// Content-Length fields, Content-Length beside Transfer-Encoding, a bare CR) is a 400.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace ferrolune_app::serve::http {

struct HeadLimits {
  std::size_t max_bytes = std::size_t{64} << 10;  // request line and header lines together
  std::size_t max_lines = 100;                    // header lines, the request line not counted
};

class HeadScanner {
 public:
  enum class State { Incomplete, Complete, TooLarge };

  // Looks at the bytes of `buffer` not seen before (the buffer only grows between calls, so a head
  // that arrives a byte at a time is still scanned once). Empty lines before the request line are
  // skipped, as HTTP/1.1 asks.
  State feed(std::string_view buffer, const HeadLimits& limits);
  // Bytes of the head, its final empty line included; meaningful once feed said Complete.
  [[nodiscard]] std::size_t length() const { return length_; }
  // True once a byte other than a leading line break arrived (a request has started).
  [[nodiscard]] bool started() const { return started_; }

 private:
  std::size_t scanned_ = 0;
  std::size_t line_start_ = 0;
  std::size_t lines_ = 0;
  std::size_t length_ = 0;
  bool started_ = false;
};

struct Header {
  std::string name;
  std::string value;
};

enum class BodyFraming { None, Length, Chunked };

struct RequestHead {
  std::string method;
  std::string target;  // as sent, e.g. "/api/events?token=ab12"
  std::string path;    // the target's path, percent-decoded
  std::string query;   // after '?', still encoded; "" without one
  int minor_version = 1;
  std::vector<Header> headers;
  BodyFraming body = BodyFraming::None;
  std::uint64_t content_length = 0;  // with BodyFraming::Length
  bool keep_alive = true;
};

struct HeadError {
  int status;
  std::string text;
};

// Reads a complete head (request line, header lines, the empty line). Errors: 400 for anything
// malformed or ambiguous, 501 for a transfer coding other than chunked, 505 for a version other
// than HTTP/1.0 and 1.1.
[[nodiscard]] tl::expected<RequestHead, HeadError> parse_head(std::string_view head);

// The value of the first header named `name` (any case), or nullptr.
[[nodiscard]] const std::string* find_header(const RequestHead& head, std::string_view name);
// How many headers are named `name` (any case).
[[nodiscard]] std::size_t header_count(const RequestHead& head, std::string_view name);

// The value of the cookie `name` in the request's Cookie headers ("a=1; ferrolune=ff"), or nullopt.
// Several cookies of that name make it ambiguous: nullopt too.
[[nodiscard]] std::optional<std::string> cookie_value(const RequestHead& head, std::string_view name);

// The query string without the parameter `key` ("a=1&token=ff&b=2" without token: "a=1&b=2").
[[nodiscard]] std::string query_without(std::string_view query, std::string_view key);

// The percent-decoded value of `key` in a query string ("a=1&token=ff"), or nullopt.
[[nodiscard]] std::optional<std::string> query_value(std::string_view query, std::string_view key);

// True when an Accept-Encoding value admits `coding` ("gzip, br;q=0.8" admits br; "br;q=0" does not).
[[nodiscard]] bool accepts_coding(std::string_view accept_encoding, std::string_view coding);

}  // namespace ferrolune_app::serve::http
