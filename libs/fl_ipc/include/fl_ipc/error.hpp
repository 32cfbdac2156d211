// The error record of every query and command, its fixed messages, and the reply-size guard.
//
//   if (limit == 0 || limit > 500) return tl::unexpected(fl_ipc::children_limit_error(limit));
//   if (auto ok = fl_ipc::assert_response_size(reply); !ok) return tl::unexpected(ok.error());
//
// Every fixed message lives here, as a constant or as the one function that formats it, so the
// texts the UI shows cannot drift apart between queries. The JSON form is always exactly two keys:
// {"kind":"UnknownNode","message":"id 42"}.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "fl_ipc/json_writer.hpp"

namespace fl_ipc {

enum class IpcErrorKind : std::uint8_t { UnknownNode, InvalidArgument, ResponseTooLarge };

// "UnknownNode", "InvalidArgument", "ResponseTooLarge".
[[nodiscard]] std::string_view ipc_error_kind_name(IpcErrorKind kind) noexcept;

struct IpcError {
  IpcErrorKind kind;
  std::string message;

  friend bool operator==(const IpcError&, const IpcError&) = default;
};

template <typename T>
using IpcResult = tl::expected<T, IpcError>;

// The most bytes of compact JSON any query reply may have; a reply of exactly this length passes.
inline constexpr std::size_t RESPONSE_CAP_BYTES = 1'048'576;

// Argument limits, inclusive.
inline constexpr std::uint32_t CHILDREN_LIMIT_MAX = 500;
inline constexpr std::uint32_t LARGEST_ITEMS_LIMIT_MAX = 200;
inline constexpr std::uint32_t LEADERBOARD_LIMIT_MAX = 24;
inline constexpr std::uint32_t SEARCH_LIMIT_MAX = 500;
inline constexpr std::uint32_t MAX_RECTS_MAX = 10'000;
inline constexpr float VIEWPORT_MIN_PX = 1.0f;
inline constexpr float VIEWPORT_MAX_PX = 16384.0f;
inline constexpr std::uint32_t MIN_SIDE_MAX = 64;

inline constexpr std::string_view VIEWPORT_NOT_FINITE = "viewport width/height must be finite";
inline constexpr std::string_view VIEWPORT_TOO_SMALL = "viewport width/height must be >= 1 px";
inline constexpr std::string_view VIEWPORT_TOO_LARGE = "viewport width/height must be <= 16384 px";
inline constexpr std::string_view MAX_CHILDREN_ZERO = "max_children must be at least 1";
inline constexpr std::string_view EMPTY_SEARCH_QUERY = "query must not be empty";

// UnknownNode "id {id}".
[[nodiscard]] IpcError unknown_node(std::uint32_t id);
// InvalidArgument "limit must be in 1..=500 (was {limit})".
[[nodiscard]] IpcError children_limit_error(std::uint32_t limit);
// InvalidArgument "limit must be in 1..=200 (was {limit})".
[[nodiscard]] IpcError largest_items_limit_error(std::uint32_t limit);
// InvalidArgument "limit must be in 1..=24 (was {limit})".
[[nodiscard]] IpcError leaderboard_limit_error(std::uint32_t limit);
// InvalidArgument "limit must be in 1..=500 (was {limit})" for a search.
[[nodiscard]] IpcError search_limit_error(std::uint32_t limit);
// InvalidArgument with the viewport messages above.
[[nodiscard]] IpcError viewport_not_finite();
[[nodiscard]] IpcError viewport_too_small();
[[nodiscard]] IpcError viewport_too_large();
// InvalidArgument "max_rects must be in 1..=10000 (was {max_rects})".
[[nodiscard]] IpcError max_rects_error(std::uint32_t max_rects);
// InvalidArgument "max_children must be at least 1".
[[nodiscard]] IpcError max_children_zero();
// InvalidArgument "min_side must be in 1..=64 (was {min_side})".
[[nodiscard]] IpcError min_side_error(std::uint32_t min_side);
// ResponseTooLarge "response is {length} bytes; hard cap is 1048576".
[[nodiscard]] IpcError response_too_large(std::size_t length);
// ResponseTooLarge "serialisation failed while sizing: {error}".
[[nodiscard]] IpcError serialisation_failed(std::string_view error);
// ResponseTooLarge "cleanup report is {length} bytes with no items left to trim".
[[nodiscard]] IpcError cleanup_report_too_large(std::size_t length);
// InvalidArgument with a message of the caller's (the command layer's own failures).
[[nodiscard]] IpcError invalid_argument(std::string message);

// {"kind":..., "message":...}
void write_json(JsonWriter& w, const IpcError& error);

// The compact JSON of any record that has a `write_json` overload.
template <typename T>
[[nodiscard]] std::string to_json(const T& record) {
  std::string out;
  JsonWriter w(out);
  write_json(w, record);
  return out;
}

// Success when `length` is at most RESPONSE_CAP_BYTES, else the "response is ..." error.
[[nodiscard]] tl::expected<void, IpcError> check_response_length(std::size_t length);

// Serialises `reply` once into a trial buffer (then dropped) and checks its length against the cap.
// A throw from the writer (only std::bad_alloc in practice) becomes "serialisation failed while
// sizing: {what}".
template <typename T>
[[nodiscard]] tl::expected<void, IpcError> assert_response_size(const T& reply) {
  std::size_t length = 0;
  try {
    length = to_json(reply).size();
  } catch (const std::exception& e) {
    return tl::unexpected(serialisation_failed(e.what()));
  }
  return check_response_length(length);
}

// An item's share of its scope in percent with two decimals: floor(bytes * 10000 / scope) in
// 128-bit arithmetic, capped at 10000, divided by 100. 0 when the scope is 0; never above 100,
// even when `bytes` exceeds `scope`.
[[nodiscard]] float percent_of_scope(std::uint64_t bytes, std::uint64_t scope) noexcept;

// A child count saturated to u32 (4294967295 at most).
[[nodiscard]] constexpr std::uint32_t saturate_u32(std::size_t count) noexcept {
  return count > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(count);
}

}  // namespace fl_ipc
