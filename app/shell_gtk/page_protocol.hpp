// The desktop window's page protocol without GTK: which asset a ferrolune:// request gets, how the
// page's bridge messages are read, and how events are written as script calls.
//
//   auto m = parse_bridge_message(R"({"cmd":"get_tree_summary","args":{}})");  // m->cmd, m->args_json
//   asset_path_for("/map") == "/index.html"
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace ferrolune_app::shell {

inline constexpr std::string_view APP_URI_PREFIX = "ferrolune://app/";
inline constexpr std::string_view INDEX_URI = "ferrolune://app/index.html";

// Rejections of a message the page posted, answered as plain text before any command runs.
inline constexpr std::string_view MESSAGE_NOT_TEXT =
    "malformed message: expected the JSON text of {\"cmd\": name, \"args\": {...}}";
inline constexpr std::string_view MESSAGE_NOT_OBJECT =
    "malformed message: expected a JSON object {\"cmd\": name, \"args\": {...}}";
inline constexpr std::string_view MESSAGE_CMD_NOT_STRING = "malformed message: \"cmd\" must be a string";
inline constexpr std::string_view MESSAGE_ARGS_NOT_OBJECT = "malformed message: \"args\" must be a JSON object";
inline constexpr std::string_view MESSAGE_REPEATED_KEY = "malformed message: repeated key ";
inline constexpr std::string_view MESSAGE_TOO_DEEP = "malformed message: nested deeper than the arguments may be";
inline constexpr std::string_view FOREIGN_ORIGIN = "commands are answered only for the app's own page";

struct BridgeMessage {
  std::string cmd;
  std::string args_json;  // the "args" value exactly as the page sent it; "{}" when absent or null
};

// Reads the page's message. The arguments are passed on as sent (not re-serialised), so that the
// command's strict argument reader still sees every repeated key. Returns one of the MESSAGE_*
// texts above for anything else than an object with a string "cmd" and an object (or null or
// absent) "args": a message led by a byte-order mark is not JSON text we accept, and one nested
// deeper than the envelope plus MAX_ARGUMENT_DEPTH levels is refused while it is read.
[[nodiscard]] tl::expected<BridgeMessage, std::string> parse_bridge_message(std::string_view text);

// The asset path for the path of a ferrolune://app request: "/index.html" for "", "/" and any
// path whose last segment has no extension (the page's own routes); other paths unchanged.
[[nodiscard]] std::string asset_path_for(std::string_view request_path);

// True when `uri` is on the app's own origin (ferrolune://app/...).
[[nodiscard]] bool is_app_uri(std::string_view uri);

// Appends a call of window.__ferroluneEmit(name, payload) to `script`, both passed as JS string
// literals (the page parses the payload text), so that no payload can break the script around it;
// a listener that throws does not stop the calls after it. An empty payload is sent as "null".
void append_emit_call(std::string& script, std::string_view name, std::string_view payload_json);

// A desktop notification: what the window sends when a long scan ends out of the user's sight.
struct Notice {
  std::string title;
  std::string body;
};

// Scans that take longer than this are worth a notification when they end unseen.
inline constexpr std::uint64_t NOTIFY_AFTER_MS = 10'000;

// The notification for a "scan://done" payload: none for a scan of NOTIFY_AFTER_MS or less, one
// the user cancelled, a payload that is no completion record, or while the window has the focus
// (the user sees the end there). Otherwise "Scan finished" with the root, the file count, the bytes
// and how long it took, and how many entries could not be read.
[[nodiscard]] std::optional<Notice> scan_done_notice(std::string_view payload_json, bool window_focused);

}  // namespace ferrolune_app::shell
