/*
 * Finds the end of an HTTP/1.x request head in a growing buffer, then parses it strictly and
 * answers questions about its headers, query and cookies. HeadScanner keeps its position between
 * calls, so bytes are not scanned again as more arrive; parse_head then works on the head's text
 * in one pass. It either fills a RequestHead, including how the body is framed and whether the
 * connection persists, or returns a status with a reason. The lookup functions keep no state and
 * cut their lists apart lazily, one item at a time.
 */
#include "serve/http_head.hpp"

#include <algorithm>
#include <charconv>

#include "fl_base/ascii.hpp"

namespace ferrolune_app::serve::http {
namespace {

bool is_token_char(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// An empty string is no token, which is how parse_head refuses an empty method or a header line
// starting with a colon.
bool is_token(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_token_char); }

// Field values may hold any visible byte, spaces, tabs and UTF-8; never other control bytes.
bool is_field_value(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7F;
  });
}

std::string_view trim_space(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The next line of `rest` without its line break, which is consumed.
std::string_view take_line(std::string_view& rest) {
  // Without a line break the whole remainder is the line and `rest` becomes empty; a further call
  // then returns an empty line, which ends parse_head's header loop.
  const std::size_t end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  // Strips a single CR only. Any other CR stays in the line, for parse_head to refuse.
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = fl_base::ascii_lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Decodes %XX and nothing else: a "+" stays a plus sign. One malformed escape fails the whole
// string, so "a%4" and "%zz" give nullopt rather than a partial result. "%2F" becomes 2 * 16 + 15
// = 47, a slash.
std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = hex_digit(s[i + 1]);
    const int lo = hex_digit(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

tl::unexpected<HeadError> bad(std::string text) { return tl::unexpected(HeadError{400, std::move(text)}); }

// Connection holds a comma-separated list and may occur several times, so each item of each
// occurrence is compared: "Upgrade, close" has the option "close".
bool has_connection_option(const RequestHead& head, std::string_view option) {
  for (const Header& h : head.headers) {
    if (!fl_base::equals_ignoring_ascii_case(h.name, "Connection")) continue;
    std::string_view rest = h.value;
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      if (fl_base::equals_ignoring_ascii_case(trim_space(rest.substr(0, comma)), option)) return true;
      rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
    }
  }
  return false;
}

}  // namespace

// Continues at scanned_, so each call must pass the same buffer from its start, with only new
// bytes added at the end. For "GET / HTTP/1.1\r\n\r\n" the LF at 15 ends the first line and sets
// line_start_ to 16; the LF at 17 closes an empty line, and length_ becomes 18.
HeadScanner::State HeadScanner::feed(std::string_view buffer, const HeadLimits& limits) {
  const std::size_t end = std::min(buffer.size(), limits.max_bytes);
  for (; scanned_ < end; ++scanned_) {
    const char c = buffer[scanned_];
    if (c != '\n') {
      if (c != '\r') started_ = true;
      continue;
    }
    // A CR belongs to the line break only directly before the LF and within this line; the first
    // test also keeps the index from going below zero at the start of the buffer.
    const std::size_t content_end = scanned_ > line_start_ && buffer[scanned_ - 1] == '\r' ? scanned_ - 1 : scanned_;
    // Blank lines ahead of the request line do not end the head: started_ is still false then.
    if (content_end == line_start_ && started_) {
      length_ = ++scanned_;
      return State::Complete;
    }
    // The extra one is the request line, which max_lines does not count. Blank lines ahead of it
    // are not counted either.
    if (content_end != line_start_ && ++lines_ > limits.max_lines + 1) return State::TooLarge;
    line_start_ = scanned_ + 1;
  }
  // Reached only when no end was found, so a head that ends exactly at max_bytes is still
  // Complete.
  return buffer.size() >= limits.max_bytes ? State::TooLarge : State::Incomplete;
}

tl::expected<RequestHead, HeadError> parse_head(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return bad("NUL byte in the request head");
  std::string_view rest = text;
  std::string_view line;
  // Skips the same leading blank lines that HeadScanner passes over. Text with nothing else leaves
  // `line` empty, and the request line check refuses it.
  do {
    line = take_line(rest);
  } while (line.empty() && !rest.empty());

  RequestHead head;
  const std::size_t first_space = line.find(' ');
  const std::size_t second_space =
      first_space == std::string_view::npos ? first_space : line.find(' ', first_space + 1);
  // Exactly two spaces are accepted; a missing or a third one fails.
  if (second_space == std::string_view::npos || line.find(' ', second_space + 1) != std::string_view::npos)
    return bad("malformed request line");
  const std::string_view method = line.substr(0, first_space);
  const std::string_view target = line.substr(first_space + 1, second_space - first_space - 1);
  const std::string_view version = line.substr(second_space + 1);
  if (!is_token(method)) return bad("malformed request method");
  // Only targets that start with a slash pass, so "*" and absolute URLs get a 400.
  if (target.empty() || target.front() != '/' ||
      !std::all_of(target.begin(), target.end(), [](char c) { return c > 0x20 && c < 0x7F; }))
    return bad("malformed request target");
  if (version == "HTTP/1.1") {
    head.minor_version = 1;
  } else if (version == "HTTP/1.0") {
    head.minor_version = 0;
  } else if (version.starts_with("HTTP/")) {
    return tl::unexpected(HeadError{505, "HTTP version not supported"});
  } else {
    return bad("malformed request line");
  }
  head.method = method;
  head.target = target;
  // The target is split before it is decoded, so an escaped "%3F" stays part of the path. The
  // query stays encoded, because decoding it here would turn an escaped "&" or "=" into a
  // separator for query_value.
  const std::size_t question = target.find('?');
  auto path = percent_decode(target.substr(0, question));
  if (!path || path->find('\0') != std::string::npos) return bad("malformed request target");
  head.path = std::move(*path);
  if (question != std::string_view::npos) head.query = target.substr(question + 1);

  while (!(line = take_line(rest)).empty()) {
    if (line.find('\r') != std::string_view::npos) return bad("bare CR in a header line");
    if (line.front() == ' ' || line.front() == '\t') return bad("folded header line");
    const std::size_t colon = line.find(':');
    // The name is not trimmed, so "Host : x" fails on the space before the colon.
    if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) return bad("malformed header line");
    const std::string_view value = trim_space(line.substr(colon + 1));
    if (!is_field_value(value)) return bad("control byte in a header value");
    head.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  }

  const std::size_t lengths = header_count(head, "Content-Length");
  const std::size_t codings = header_count(head, "Transfer-Encoding");
  if (codings > 0) {
    // The two headers could give different ends for the body, and a wrong end would make leftover
    // body bytes read as the next request.
    if (lengths > 0) return bad("both Content-Length and Transfer-Encoding");
    if (head.minor_version == 0) return bad("Transfer-Encoding in an HTTP/1.0 request");
    // header_count was above zero, so find_header cannot return null here. A list such as "gzip,
    // chunked" is refused too, as the whole value is compared.
    if (codings > 1 || !fl_base::equals_ignoring_ascii_case(*find_header(head, "Transfer-Encoding"), "chunked"))
      return tl::unexpected(HeadError{501, "only the chunked transfer coding is supported"});
    head.body = BodyFraming::Chunked;
  } else if (lengths > 0) {
    const std::string& value = *find_header(head, "Content-Length");
    const char* end = value.data() + value.size();
    const auto [stop, ec] = std::from_chars(value.data(), end, head.content_length);
    // The number must fill the whole value: "12x" stops early, and one too big for content_length
    // sets ec. Repeated headers are refused even when they agree.
    if (lengths > 1 || value.empty() || ec != std::errc() || stop != end || value.front() == '+')
      return bad("malformed Content-Length");
    head.body = head.content_length > 0 ? BodyFraming::Length : BodyFraming::None;
  }
  // HTTP/1.1 connections persist unless "close" is given; HTTP/1.0 ones only with "keep-alive".
  head.keep_alive =
      head.minor_version == 1 ? !has_connection_option(head, "close") : has_connection_option(head, "keep-alive");
  return head;
}

// Returns the first match, as a pointer into `head`: it must not outlive the head or a change to
// its headers. Where repeats matter, use header_count as well.
const std::string* find_header(const RequestHead& head, std::string_view name) {
  for (const Header& h : head.headers)
    if (fl_base::equals_ignoring_ascii_case(h.name, name)) return &h.value;
  return nullptr;
}

std::size_t header_count(const RequestHead& head, std::string_view name) {
  return static_cast<std::size_t>(std::count_if(head.headers.begin(), head.headers.end(), [&](const Header& h) {
    return fl_base::equals_ignoring_ascii_case(h.name, name);
  }));
}

// The first pair with the wanted name decides. A key without "=" yields an empty string, while
// nullopt means the key is absent or its value is badly escaped. Pairs whose name cannot be
// decoded are skipped.
std::optional<std::string> query_value(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query.remove_prefix(amp == std::string_view::npos ? query.size() : amp + 1);
    const std::size_t eq = pair.find('=');
    const auto name = percent_decode(pair.substr(0, eq));
    if (!name || *name != key) continue;
    return percent_decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
  }
  return std::nullopt;
}

std::optional<std::string> cookie_value(const RequestHead& head, std::string_view name) {
  std::optional<std::string> found;
  for (const Header& h : head.headers) {
    if (!fl_base::equals_ignoring_ascii_case(h.name, "Cookie")) continue;
    std::string_view rest = h.value;
    while (!rest.empty()) {
      const std::size_t semicolon = rest.find(';');
      const std::string_view pair = trim_space(rest.substr(0, semicolon));
      rest.remove_prefix(semicolon == std::string_view::npos ? rest.size() : semicolon + 1);
      const std::size_t eq = pair.find('=');
      if (eq == std::string_view::npos || trim_space(pair.substr(0, eq)) != name) continue;
      // A name given twice, even across two Cookie headers, counts as not found, since nothing
      // tells which value is meant.
      if (found) return std::nullopt;
      found = std::string(trim_space(pair.substr(eq + 1)));
    }
  }
  return found;
}

// Names are compared decoded but the remaining pairs are copied still encoded, so the result can
// serve as a query again: "a=%20&k=1&b=2" without "k" is "a=%20&b=2".
std::string query_without(std::string_view query, std::string_view key) {
  std::string out;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query.remove_prefix(amp == std::string_view::npos ? query.size() : amp + 1);
    const auto name = percent_decode(pair.substr(0, pair.find('=')));
    if (name && *name == key) continue;
    if (!out.empty()) out.push_back('&');
    out.append(pair);
  }
  return out;
}

// The first item naming the coding decides; "*" is not treated as a wildcard. "br, gzip;q=0.5"
// accepts gzip because the 5 is neither "0" nor ".", while "gzip;q=0" refuses it.
bool accepts_coding(std::string_view accept_encoding, std::string_view coding) {
  while (!accept_encoding.empty()) {
    const std::size_t comma = accept_encoding.find(',');
    std::string_view item = accept_encoding.substr(0, comma);
    accept_encoding.remove_prefix(comma == std::string_view::npos ? accept_encoding.size() : comma + 1);
    const std::size_t semicolon = item.find(';');
    if (!fl_base::equals_ignoring_ascii_case(trim_space(item.substr(0, semicolon)), coding)) continue;
    if (semicolon == std::string_view::npos) return true;
    const std::string_view param = trim_space(item.substr(semicolon + 1));
    if (!param.starts_with("q=") && !param.starts_with("Q=")) return true;
    // A weight of zero ("0", "0.0", "0.000") refuses the coding; any other weight admits it.
    const std::string_view weight = param.substr(2);
    return weight.find_first_not_of("0.") != std::string_view::npos;
  }
  return false;
}

}  // namespace ferrolune_app::serve::http
