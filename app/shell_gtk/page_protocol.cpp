/*
 * Carries messages, events and file choices between the page and the window as plain values. An
 * incoming message is validated as a whole by the JSON parser, then walked again as raw text,
 * because the parsed tree loses repeated keys and the exact spelling of the arguments; the walking
 * helpers check few bounds and rely on that validation. Outgoing events become script text, and a
 * finished scan may become a notice. The chooser functions map a purpose to constant tables and
 * settle the folder and file name. No mutable state is shared between calls.
 */
#include "shell_gtk/page_protocol.hpp"

#include <array>
#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/args.hpp"
#include "fl_base/utf8.hpp"
#include "fl_core/byte_format.hpp"

namespace ferrolune_app::shell {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view s, std::size_t i) {
  while (i < s.size() && is_space(s[i])) ++i;
  return i;
}

// End of the JSON value that starts at `i`; `s` has already been validated as JSON.
std::size_t skip_value(std::string_view s, std::size_t i) {
  if (s[i] == '"') {
    for (++i; s[i] != '"'; ++i) {
      if (s[i] == '\\') ++i;
    }
    return i + 1;
  }
  if (s[i] == '{' || s[i] == '[') {
    // One counter serves both bracket kinds because validated text pairs them correctly: for [{}]
    // it goes 1, 2, 1, 0.
    int depth = 0;
    do {
      const char c = s[i];
      // Strings are stepped over whole; otherwise the quoted brace in {"a":"}"} would end the
      // object early.
      if (c == '"') {
        i = skip_value(s, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') --depth;
      ++i;
    } while (depth > 0);
    return i;
  }
  while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && !is_space(s[i])) ++i;
  return i;
}

}  // namespace

tl::expected<BridgeMessage, std::string> parse_bridge_message(std::string_view text) {
  // The parser skips a leading byte-order mark, but the walk below reads the text itself: refused
  // here, so that both agree on where the object starts.
  if (text.starts_with("\xEF\xBB\xBF")) return tl::make_unexpected(std::string(MESSAGE_NOT_TEXT));
  bool too_deep = false;
  const auto envelope = nlohmann::json::parse(
      text,
      [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        // `depth` is that of the enclosing value: the envelope opens at 0, its "args" at 1.
        const bool opens =
            event == nlohmann::json::parse_event_t::object_start || event == nlohmann::json::parse_event_t::array_start;
        // The "args" object itself is at depth 1, so it counts as the first of the
        // MAX_ARGUMENT_DEPTH levels.
        if (opens && depth > MAX_ARGUMENT_DEPTH) too_deep = true;
        return !too_deep;
      },
      false);
  // Tested before is_discarded(), because the callback's refusal also discards the result and
  // would be reported as malformed text.
  if (too_deep) return tl::make_unexpected(std::string(MESSAGE_TOO_DEEP));
  if (envelope.is_discarded()) return tl::make_unexpected(std::string(MESSAGE_NOT_TEXT));
  if (!envelope.is_object()) return tl::make_unexpected(std::string(MESSAGE_NOT_OBJECT));

  // Walk the top-level members to find the raw "args" text and refuse repeated envelope keys.
  BridgeMessage message{{}, "{}"};
  bool seen_cmd = false, seen_args = false;
  // The envelope is known to be an object, so the first character after any whitespace is its
  // opening brace.
  std::size_t i = skip_space(text, 0) + 1;
  while (true) {
    i = skip_space(text, i);
    if (text[i] == '}') break;
    const std::size_t key_end = skip_value(text, i);
    const auto key = nlohmann::json::parse(text.substr(i, key_end - i)).get<std::string>();
    i = skip_space(text, skip_space(text, key_end) + 1);  // past ':'
    const std::size_t value_end = skip_value(text, i);
    const std::string_view value = text.substr(i, value_end - i);
    // Other keys are stepped over and ignored, even when repeated.
    if (key == "cmd" || key == "args") {
      bool& seen = key == "cmd" ? seen_cmd : seen_args;
      if (seen) return tl::make_unexpected(std::string(MESSAGE_REPEATED_KEY) + "\"" + key + "\"");
      seen = true;
    }
    if (key == "cmd") {
      const auto cmd = nlohmann::json::parse(value);
      if (!cmd.is_string()) return tl::make_unexpected(std::string(MESSAGE_CMD_NOT_STRING));
      message.cmd = cmd.get<std::string>();
    } else if (key == "args") {
      if (value.front() == '{') {
        // The raw slice is copied, so the result does not depend on the lifetime of `text`.
        message.args_json = std::string(value);
      } else if (value != "null") {
        return tl::make_unexpected(std::string(MESSAGE_ARGS_NOT_OBJECT));
      }
    }
    i = skip_space(text, value_end);
    if (text[i] == ',') ++i;
  }
  if (!seen_cmd) return tl::make_unexpected(std::string(MESSAGE_CMD_NOT_STRING));
  return message;
}

// Only the last segment is searched for a dot: "/v1.2/map" gives "/index.html", while "/js/app.js"
// is returned unchanged.
std::string asset_path_for(std::string_view request_path) {
  const auto slash = request_path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? request_path : request_path.substr(slash + 1);
  if (last.find('.') == std::string_view::npos) return "/index.html";
  return std::string(request_path);
}

bool is_app_uri(std::string_view uri) { return uri.starts_with(APP_URI_PREFIX); }

void append_emit_call(std::string& script, std::string_view name, std::string_view payload_json) {
  const auto literal = [](std::string_view text) {
    // Dumping the text as a JSON string quotes and escapes it: the payload {"a":1} becomes
    // "{\"a\":1}". Invalid UTF-8 is replaced, where the default handler would throw.
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  script += "try{window.__ferroluneEmit(";
  script += literal(name);
  script += ',';
  script += literal(payload_json.empty() ? std::string_view("null") : payload_json);
  script += ")}catch(e){console.error(e)}\n";
}

std::optional<Notice> scan_done_notice(std::string_view payload_json, bool window_focused) {
  if (window_focused) return std::nullopt;
  const auto done = nlohmann::json::parse(payload_json, nullptr, false);
  if (!done.is_object()) return std::nullopt;
  // A count must be a non-negative JSON integer; -1, 1.5 or a missing key gives nullopt, and then
  // there is no notice.
  const auto count = [&](const char* key) -> std::optional<std::uint64_t> {
    const auto it = done.find(key);
    if (it == done.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
  };
  const auto elapsed = count("elapsed_ms"), files = count("files"), bytes = count("bytes"), errors = count("errors");
  const auto root = done.find("root_path");
  const auto canceled = done.find("canceled");
  if (!elapsed || !files || !bytes || !errors || root == done.end() || !root->is_string()) return std::nullopt;
  // Exactly 10,000 ms is still too short. A "canceled" that is absent or not a boolean counts as
  // not cancelled.
  if (*elapsed <= NOTIFY_AFTER_MS || (canceled != done.end() && canceled->is_boolean() && canceled->get<bool>())) {
    return std::nullopt;
  }
  // Adding 500 rounds to the nearest second: 12,499 ms reads as 12 s and 12,500 ms as 13 s.
  std::string body = fl_base::lossy_utf8(root->get<std::string>()) + ": " + fl_core::format_count(*files) + " files, " +
                     fl_core::format_bytes(*bytes) + ", in " + std::to_string((*elapsed + 500) / 1000) + " s";
  if (*errors > 0) body += "; " + fl_core::format_count(*errors) + " could not be read";
  return Notice{"Scan finished", std::move(body)};
}

namespace {

// The filters and the returned FileChoice hold only views of these tables, which therefore need
// static storage; a local array would leave them dangling.
constexpr std::array<std::string_view, 1> SNAPSHOT_PATTERNS = {"*.fls"};
constexpr std::array<std::string_view, 1> EXPORT_PATTERNS = {"*.json"};
constexpr std::array<std::string_view, 2> LOADABLE_PATTERNS = {"*.fls", "*.json"};
constexpr std::array<std::string_view, 2> HTML_PATTERNS = {"*.html", "*.htm"};
constexpr std::array<std::string_view, 1> ANY_PATTERNS = {"*"};

constexpr std::array SAVE_SNAPSHOT_FILTERS = {FileFilter{"Ferrolune snapshots (.fls)", SNAPSHOT_PATTERNS}};
constexpr std::array LOAD_SNAPSHOT_FILTERS = {
    FileFilter{"Snapshots and ncdu or gdu exports", LOADABLE_PATTERNS},
    FileFilter{"Ferrolune snapshots (.fls)", SNAPSHOT_PATTERNS},
    FileFilter{"ncdu or gdu exports (.json)", EXPORT_PATTERNS},
    FileFilter{"All files", ANY_PATTERNS},
};
constexpr std::array REPORT_FILTERS = {FileFilter{"HTML documents", HTML_PATTERNS}};

}  // namespace

// Matching is exact. A purpose added here also belongs in the UNKNOWN_FILE_PURPOSE text.
std::optional<FileChoice> file_choice_for(std::string_view purpose) {
  if (purpose == "save_snapshot") {
    return FileChoice{"Save a snapshot of this scan", true, "_Save", "snapshot.fls", ".fls", SAVE_SNAPSHOT_FILTERS};
  }
  if (purpose == "load_snapshot") {
    return FileChoice{"Load a snapshot", false, "_Load", "", "", LOAD_SNAPSHOT_FILTERS};
  }
  if (purpose == "save_report") {
    return FileChoice{"Save the report as HTML", true, "_Save", "report.html", ".html", REPORT_FILTERS};
  }
  return std::nullopt;
}

std::string chooser_start_folder(const char* documents, const char* home) {
  // With an error code, is_directory returns false for a path it cannot examine instead of
  // throwing.
  std::error_code error;
  if (documents != nullptr && *documents != '\0' && std::filesystem::is_directory(documents, error)) return documents;
  return home != nullptr ? home : "/";
}

std::string with_extension(std::string path, std::string_view extension) {
  const std::size_t slash = path.rfind('/');
  // `name` is a view into `path`, so it must not be read after the append, which may reallocate.
  // ".notes" becomes ".notes.fls", "before." stays as it is, and a path ending in a slash has an
  // empty name and gets nothing.
  const std::string_view name = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
  // A leading dot names a hidden file, not an extension.
  if (name.find('.', 1) == std::string_view::npos && !name.empty()) path += extension;
  return path;
}

}  // namespace ferrolune_app::shell
