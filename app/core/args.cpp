/*
 * Decodes the JSON arguments of a command into typed values or a rejection text. Parsing checks
 * the whole body first, for syntax, nesting depth and repeated keys, and only then hands out a
 * reader that owns the parsed value. The typed getters look their key up in that value, check its
 * JSON type and range, and return a copy. Required getters go through one lookup that rejects an
 * absent key, while optional ones test for absence or null themselves before using the same
 * checks. Every refusal after parsing gets its command and argument name in one place.
 */
#include "core/args.hpp"

#include <limits>
#include <set>
#include <vector>

namespace ferrolune_app {
namespace {

using nlohmann::json;

// Names a JSON value for a rejection text: 1.5 becomes "floating point `1.5`", and a string is
// shown quoted and escaped by dump(). Objects and arrays are named by kind alone, so a large
// argument doesn't end up in the message.
std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::string: return "string " + v.dump();
    case json::value_t::number_integer: return "integer `" + v.dump() + "`";
    case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case json::value_t::object: return "map";
    case json::value_t::array: return "sequence";
    default: return "value";
  }
}

// Thrown from the parser callback to stop at the first repeated key.
struct DuplicateKey {
  // The argument of the command that the repeated key lies in; equal to key when the repetition is
  // at the top level.
  std::string top_key;
  std::string key;
};

// Thrown from the parser callback when an object or array opens below MAX_ARGUMENT_DEPTH.
struct TooDeep {};

}  // namespace

// Builds the value and checks it in the same pass: the callback throws at the first breach, which
// ends the parse, and the private exception types are caught here, so they never reach a caller.
tl::expected<ArgReader, Rejection> ArgReader::parse(std::string_view command, std::string_view body) {
  const std::string_view text = body.empty() ? std::string_view("{}") : body;
  // One set of keys for each object now open, innermost last; arrays add none.
  // {"a":{"x":1},"b":{"x":2}} passes because the set for "a" is gone when "b" opens, while
  // {"a":{"x":1,"x":2}} is refused with top key "a" and repeated key "x".
  std::vector<std::set<std::string>> seen;
  std::string top_key;
  json value;
  try {
    value = json::parse(text, [&](int depth, json::parse_event_t event, json& parsed) {
      // The callback sees the depth of the enclosing value: 0 when the top-level object opens.
      if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
          depth >= MAX_ARGUMENT_DEPTH)
        throw TooDeep{};
      switch (event) {
        case json::parse_event_t::object_start: seen.emplace_back(); break;
        case json::parse_event_t::object_end: seen.pop_back(); break;
        case json::parse_event_t::key: {
          const std::string key = parsed.get<std::string>();
          // Keys of the outermost object arrive with depth 1. Deeper keys leave top_key alone, so
          // it still names the argument being read when a repetition turns up far inside it.
          if (depth == 1) top_key = key;
          if (!seen.back().insert(key).second) throw DuplicateKey{top_key, key};
          break;
        }
        default: break;
      }
      // True keeps the element; false would make the parser drop it from the result.
      return true;
    });
  } catch (const DuplicateKey& d) {
    return tl::unexpected("invalid args `" + d.top_key + "` for command `" + std::string(command) +
                          "`: duplicate field `" + d.key + "`");
  } catch (const TooDeep&) {
    return tl::unexpected("invalid args for command `" + std::string(command) +
                          "`: the arguments are nested deeper than " + std::to_string(MAX_ARGUMENT_DEPTH) + " levels");
  } catch (const json::exception& e) {
    return tl::unexpected("invalid args for command `" + std::string(command) +
                          "`: the arguments are not valid JSON: " + e.what());
  }
  // Valid JSON such as [] or 3 gets this far, and the getters' key lookups need an object.
  if (!value.is_object()) {
    return tl::unexpected("invalid args for command `" + std::string(command) + "`: invalid type: " + describe(value) +
                          ", expected a map of arguments");
  }
  return ArgReader(std::string(command), "", std::move(value));
}

// A nested reader reports the argument it was opened from, not the key looked up in it: if
// object("a") lacks "b", the text names `a` and the detail says missing field `b`.
Rejection ArgReader::reject(std::string_view key, std::string_view detail) const {
  const std::string named = key_path_.empty() ? std::string(key) : key_path_;
  return "invalid args `" + named + "` for command `" + command_ + "`: " + std::string(detail);
}

// The pointer leads into value_, so it is good only while this reader lives; the getters copy what
// they need before they return.
tl::expected<const nlohmann::json*, Rejection> ArgReader::field(std::string_view key) const {
  const auto it = value_.find(key);
  if (it == value_.end()) return tl::unexpected(reject(key, "missing field `" + std::string(key) + "`"));
  return &*it;
}

// Shared range check for the unsigned types. For u8, 200 is returned, 300 is an invalid value, and
// 3.0 is an invalid type because the parser stores it as floating point. Whole numbers too large
// for 64 bits are stored as floating point as well and end as an invalid type.
template <typename Int>
tl::expected<Int, Rejection> ArgReader::integer(std::string_view key, const nlohmann::json& v,
                                                std::string_view type_name) const {
  const std::string expected = ", expected " + std::string(type_name);
  // Has to be tested first: is_number_integer() is also true for unsigned values, and the branch
  // below relies on only negative numbers being left.
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > std::numeric_limits<Int>::max()) {
      return tl::unexpected(reject(key, "invalid value: " + describe(v) + expected));
    }
    return static_cast<Int>(n);
  }
  if (v.is_number_integer()) {  // negative
    return tl::unexpected(reject(key, "invalid value: " + describe(v) + expected));
  }
  return tl::unexpected(reject(key, "invalid type: " + describe(v) + expected));
}

tl::expected<std::uint32_t, Rejection> ArgReader::u32(std::string_view key) const {
  return field(key).and_then([&](const json* v) { return integer<std::uint32_t>(key, *v, "u32"); });
}

tl::expected<std::uint64_t, Rejection> ArgReader::u64(std::string_view key) const {
  return field(key).and_then([&](const json* v) { return integer<std::uint64_t>(key, *v, "u64"); });
}

tl::expected<float, Rejection> ArgReader::f32(std::string_view key) const {
  return field(key).and_then([&](const json* v) -> tl::expected<float, Rejection> {
    // Whole numbers are accepted too, so 3 reads as 3.0.
    if (!v->is_number()) return tl::unexpected(reject(key, "invalid type: " + describe(*v) + ", expected f32"));
    return static_cast<float>(v->get<double>());
  });
}

tl::expected<bool, Rejection> ArgReader::boolean(std::string_view key) const {
  return field(key).and_then([&](const json* v) -> tl::expected<bool, Rejection> {
    if (!v->is_boolean()) {
      return tl::unexpected(reject(key, "invalid type: " + describe(*v) + ", expected a boolean"));
    }
    return v->get<bool>();
  });
}

tl::expected<std::string, Rejection> ArgReader::string(std::string_view key) const {
  return field(key).and_then([&](const json* v) -> tl::expected<std::string, Rejection> {
    if (!v->is_string()) {
      return tl::unexpected(reject(key, "invalid type: " + describe(*v) + ", expected a string"));
    }
    return v->get<std::string>();
  });
}

// Absent and null both give an empty optional. Anything else must pass the same check as a
// required value, so a wrong type is still rejected and not treated as absent. The other optional
// getters follow the same rule.
tl::expected<std::optional<std::uint8_t>, Rejection> ArgReader::optional_u8(std::string_view key) const {
  const auto it = value_.find(key);
  if (it == value_.end() || it->is_null()) return std::optional<std::uint8_t>{};
  return integer<std::uint8_t>(key, *it, "u8").map([](std::uint8_t v) { return std::optional(v); });
}

tl::expected<std::optional<std::uint32_t>, Rejection> ArgReader::optional_u32(std::string_view key) const {
  const auto it = value_.find(key);
  if (it == value_.end() || it->is_null()) return std::optional<std::uint32_t>{};
  return integer<std::uint32_t>(key, *it, "u32").map([](std::uint32_t v) { return std::optional(v); });
}

tl::expected<std::optional<std::string>, Rejection> ArgReader::optional_string(std::string_view key) const {
  const auto it = value_.find(key);
  if (it == value_.end() || it->is_null()) return std::optional<std::string>{};
  return string(key).map([](std::string v) { return std::optional(std::move(v)); });
}

tl::expected<std::optional<bool>, Rejection> ArgReader::optional_boolean(std::string_view key) const {
  const auto it = value_.find(key);
  if (it == value_.end() || it->is_null()) return std::optional<bool>{};
  return boolean(key).map([](bool v) { return std::optional(v); });
}

// The nested reader holds its own copy of the object, so it may outlive this one, and it keeps the
// command name for its rejections.
tl::expected<ArgReader, Rejection> ArgReader::object(std::string_view key) const {
  return field(key).and_then([&](const json* v) -> tl::expected<ArgReader, Rejection> {
    if (!v->is_object()) {
      return tl::unexpected(reject(key, "invalid type: " + describe(*v) + ", expected a map"));
    }
    return ArgReader(command_, std::string(key), *v);
  });
}

}  // namespace ferrolune_app
