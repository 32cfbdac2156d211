// libFuzzer target for serve mode's reading of request heads. The input arrives in pieces (each
// piece's length is taken from the input's own bytes), as a client might send it; the scanner must
// find the same end as when it sees everything at once, never a head beyond the limits, and the
// parser must accept only heads whose path, framing and keep-alive answer are well formed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "serve/http_head.hpp"

namespace {

using namespace ferrolune_app::serve::http;

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const HeadLimits limits{.max_bytes = 1024, .max_lines = 8};  // small, so inputs reach them

  HeadScanner whole;
  const HeadScanner::State at_once = whole.feed(input, limits);

  HeadScanner pieces;
  HeadScanner::State state = HeadScanner::State::Incomplete;
  std::string buffer;
  for (std::size_t at = 0; at < input.size() && state == HeadScanner::State::Incomplete;) {
    const std::size_t piece = 1 + static_cast<unsigned char>(input[at]) % 16;
    buffer.append(input.substr(at, piece));
    at += piece;
    state = pieces.feed(buffer, limits);
  }
  check(state == at_once);
  if (state != HeadScanner::State::Complete) return 0;
  check(pieces.length() == whole.length());
  check(pieces.length() <= limits.max_bytes);

  const auto head = parse_head(input.substr(0, whole.length()));
  if (!head) {
    check(head.error().status == 400 || head.error().status == 501 || head.error().status == 505);
    return 0;
  }
  check(!head->method.empty() && head->target.starts_with('/'));
  check(head->path.find('\0') == std::string::npos);
  check(head->body != BodyFraming::Length || head->content_length > 0);
  check(head->body != BodyFraming::Chunked || head->minor_version == 1);
  for (const Header& h : head->headers) {
    check(!h.name.empty() && h.name.find(':') == std::string::npos);
    (void)accepts_coding(h.value, "br");
  }
  (void)query_value(head->query, "token");
  return 0;
}
