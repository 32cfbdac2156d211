/*
 * Builds the error values for requests and replies: each factory pairs a kind with a finished
 * message, and those that report a number go through one shared formatter. An error can then be
 * written to JSON as an object with its kind and message. Beside them sit a check that turns an
 * oversized reply length into such an error, and a share calculation that gives a percentage cut
 * to hundredths.
 */
#include "fl_ipc/error.hpp"

#include <utility>

namespace fl_ipc {
namespace {

__extension__ typedef unsigned __int128 u128;

// The 20 is the digit count of the largest 64-bit value, 18446744073709551615, so the reserved
// space holds the whole message and the appends never reallocate.
IpcError make(IpcErrorKind kind, std::string_view a, std::uint64_t value, std::string_view b) {
  std::string message;
  message.reserve(a.size() + 20 + b.size());
  message.append(a);
  message.append(std::to_string(value));
  message.append(b);
  return {kind, std::move(message)};
}

}  // namespace

std::string_view ipc_error_kind_name(IpcErrorKind kind) noexcept {
  switch (kind) {
    case IpcErrorKind::UnknownNode: return "UnknownNode";
    case IpcErrorKind::InvalidArgument: return "InvalidArgument";
    case IpcErrorKind::ResponseTooLarge: return "ResponseTooLarge";
  }
  // Reached only when `kind` holds a value that none of the cases names; callers still get
  // printable text.
  return "InvalidArgument";
}

IpcError unknown_node(std::uint32_t id) { return make(IpcErrorKind::UnknownNode, "id ", id, ""); }

IpcError children_limit_error(std::uint32_t limit) {
  return make(IpcErrorKind::InvalidArgument, "limit must be in 1..=500 (was ", limit, ")");
}

IpcError search_limit_error(std::uint32_t limit) {
  return make(IpcErrorKind::InvalidArgument, "limit must be in 1..=500 (was ", limit, ")");
}

IpcError largest_items_limit_error(std::uint32_t limit) {
  return make(IpcErrorKind::InvalidArgument, "limit must be in 1..=200 (was ", limit, ")");
}

IpcError leaderboard_limit_error(std::uint32_t limit) {
  return make(IpcErrorKind::InvalidArgument, "limit must be in 1..=24 (was ", limit, ")");
}

IpcError viewport_not_finite() { return {IpcErrorKind::InvalidArgument, std::string(VIEWPORT_NOT_FINITE)}; }

IpcError viewport_too_small() { return {IpcErrorKind::InvalidArgument, std::string(VIEWPORT_TOO_SMALL)}; }

IpcError viewport_too_large() { return {IpcErrorKind::InvalidArgument, std::string(VIEWPORT_TOO_LARGE)}; }

IpcError max_rects_error(std::uint32_t max_rects) {
  return make(IpcErrorKind::InvalidArgument, "max_rects must be in 1..=10000 (was ", max_rects, ")");
}

IpcError max_children_zero() { return {IpcErrorKind::InvalidArgument, std::string(MAX_CHILDREN_ZERO)}; }

IpcError min_side_error(std::uint32_t min_side) {
  return make(IpcErrorKind::InvalidArgument, "min_side must be in 1..=64 (was ", min_side, ")");
}

IpcError response_too_large(std::size_t length) {
  return make(IpcErrorKind::ResponseTooLarge, "response is ", length, " bytes; hard cap is 1048576");
}

// A reply that could not be measured gets the same kind as one over the cap, so only the message
// tells the two apart.
IpcError serialisation_failed(std::string_view error) {
  std::string message = "serialisation failed while sizing: ";
  message.append(error);
  return {IpcErrorKind::ResponseTooLarge, std::move(message)};
}

IpcError cleanup_report_too_large(std::size_t length) {
  return make(IpcErrorKind::ResponseTooLarge, "cleanup report is ", length, " bytes with no items left to trim");
}

IpcError invalid_argument(std::string message) { return {IpcErrorKind::InvalidArgument, std::move(message)}; }

void write_json(JsonWriter& w, const IpcError& error) {
  w.begin_object();
  w.key("kind");
  w.string(ipc_error_kind_name(error.kind));
  w.key("message");
  w.string(error.message);
  w.end_object();
}

// A length equal to the cap passes; one byte more is an error.
tl::expected<void, IpcError> check_response_length(std::size_t length) {
  if (length > RESPONSE_CAP_BYTES) return tl::unexpected(response_too_large(length));
  return {};
}

// Multiplies before dividing, in 128 bits, so large byte counts neither wrap nor lose the
// fraction. For 1 of 3 bytes, 10000 / 3 gives 3333, hence 33.33. The division rounds down, a part
// larger than its scope is held at 100, and an empty scope gives 0 instead of dividing by zero.
float percent_of_scope(std::uint64_t bytes, std::uint64_t scope) noexcept {
  if (scope == 0) return 0.0f;
  u128 q = static_cast<u128>(bytes) * 10000u / scope;
  if (q > 10000u) q = 10000u;
  return static_cast<float>(static_cast<std::uint32_t>(q)) / 100.0f;
}

}  // namespace fl_ipc
