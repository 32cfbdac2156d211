// The desktop window's page protocol without GTK: which asset a ferrolune:// request gets, how the
// page's bridge messages are read, and how events are written as script calls.
//
//   auto m = parse_bridge_message(R"({"cmd":"get_tree_summary","args":{}})");  // m->cmd, m->args_json
//   asset_path_for("/map") == "/index.html"
#pragma once

#include <cstdint>
#include <optional>
#include <span>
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

// ---- the file chooser ----

// The page asks the window's file chooser for a file by what it is for (dialog_choose_file's
// "purpose"); the window answers the chosen path, or null when the user cancelled.
inline constexpr std::string_view UNKNOWN_FILE_PURPOSE =
    "purpose must be one of \"save_snapshot\", \"load_snapshot\", \"save_report\"";

struct FileFilter {
  std::string_view name;
  std::span<const std::string_view> patterns;
};

struct FileChoice {
  std::string_view title;
  bool saves;                           // a save chooser (a new name, overwrite asked) or an open chooser
  std::string_view accept;              // the accept button's label, with its mnemonic
  std::string_view default_name;        // a save chooser's suggested name, when the page gives none
  std::string_view extension;           // given to a saved name that has none, ".fls"
  std::span<const FileFilter> filters;  // the first is selected
};

// The chooser for a purpose the page named, or nullopt for any other text.
[[nodiscard]] std::optional<FileChoice> file_choice_for(std::string_view purpose);

// The folder a file chooser starts in: the user's documents folder when it is set and exists,
// else the home folder (either may be null).
[[nodiscard]] std::string chooser_start_folder(const char* documents, const char* home);

// A name typed into a save chooser without an extension gets `extension`: "~/before" saves as
// "~/before.fls". A name with any extension is left as typed.
[[nodiscard]] std::string with_extension(std::string path, std::string_view extension);

}  // namespace ferrolune_app::shell
