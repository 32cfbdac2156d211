// Strict decoding of a command's JSON argument object.
//
//   auto args = ArgReader::parse("get_children", R"({"nodeId":3,"offset":0,"limit":50})");
//   auto id = args->u32("nodeId");   // 3, or the rejection text naming "nodeId"
//
// A missing key, a value of the wrong JSON type, a number outside the type's range (negative,
// fractional or too large for an integer type) and a repeated key are rejections: plain text that
// names the key and the command, returned before the command body runs. Unknown extra keys are
// ignored. Optional keys may be absent or null. Arguments nested deeper than MAX_ARGUMENT_DEPTH
// objects and arrays are refused while they are read, before any value is built that deep.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace ferrolune_app {

using Rejection = std::string;

// No command takes arguments nested more than a few levels; the limit keeps every later walk of
// the value (copies, destruction) far from the stack's end, whatever a client sends.
inline constexpr int MAX_ARGUMENT_DEPTH = 64;

class ArgReader {
 public:
  // Parses `body` ("" means {}); the body must be a JSON object without repeated keys at any depth.
  [[nodiscard]] static tl::expected<ArgReader, Rejection> parse(std::string_view command, std::string_view body);

  [[nodiscard]] tl::expected<std::uint32_t, Rejection> u32(std::string_view key) const;
  [[nodiscard]] tl::expected<std::uint64_t, Rejection> u64(std::string_view key) const;
  [[nodiscard]] tl::expected<float, Rejection> f32(std::string_view key) const;
  [[nodiscard]] tl::expected<bool, Rejection> boolean(std::string_view key) const;
  [[nodiscard]] tl::expected<std::string, Rejection> string(std::string_view key) const;
  [[nodiscard]] tl::expected<std::optional<std::uint8_t>, Rejection> optional_u8(std::string_view key) const;
  [[nodiscard]] tl::expected<std::optional<std::uint32_t>, Rejection> optional_u32(std::string_view key) const;
  [[nodiscard]] tl::expected<std::optional<std::string>, Rejection> optional_string(std::string_view key) const;
  [[nodiscard]] tl::expected<std::optional<bool>, Rejection> optional_boolean(std::string_view key) const;

  // Reads an object argument whose fields are themselves decoded with a nested reader.
  [[nodiscard]] tl::expected<ArgReader, Rejection> object(std::string_view key) const;

 private:
  ArgReader(std::string command, std::string key_path, nlohmann::json value)
      : command_(std::move(command)), key_path_(std::move(key_path)), value_(std::move(value)) {}

  // The value at `key`, or a "missing field" rejection.
  [[nodiscard]] tl::expected<const nlohmann::json*, Rejection> field(std::string_view key) const;
  [[nodiscard]] Rejection reject(std::string_view key, std::string_view detail) const;
  template <typename Int>
  [[nodiscard]] tl::expected<Int, Rejection> integer(std::string_view key, const nlohmann::json& v,
                                                     std::string_view type_name) const;

  std::string command_;
  std::string key_path_;  // the top-level argument this reader reads inside, "" at the top
  nlohmann::json value_;
};

}  // namespace ferrolune_app
