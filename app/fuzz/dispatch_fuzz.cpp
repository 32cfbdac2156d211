// libFuzzer target for the command dispatcher. An input is up to eight lines "command<TAB>json";
// each line is dispatched, in order, to a fresh backend holding the 64-file mock tree. Every answer
// must be a JSON result, an IpcError record or a plain-text rejection, and an unknown name is
// answered only for names outside the command table.
//
// Nothing outside a private temporary folder is touched: HOME and TMPDIR point into it, system
// programs go to a fake runner, the Trash facility refuses everything, and the commands that take
// a file or folder path ("path", "root") get it rewritten to a name inside that folder, so a scan
// never walks the real disk and a save never replaces a real file.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/backend.hpp"
#include "fl_safety/trash.hpp"
#include "platform/system_runner.hpp"

namespace {

using ferrolune_app::Reply;
using ferrolune_app::ReplyKind;
using nlohmann::json;

class NullSink final : public ferrolune_app::EventSink {
 public:
  bool emit(std::string_view, std::string) override { return true; }
};

class FakeRunner final : public ferrolune_app::platform::SystemRunner {
 public:
  tl::expected<int, std::string> run(const std::string&, const std::vector<std::string>&) override { return 0; }
};

class RefusingTrash final : public fl_safety::SystemTrash {
 public:
  std::vector<fl_safety::MoveResult> move_to_trash(std::span<const fl_safety::ReachedItem> items) override {
    return std::vector<fl_safety::MoveResult>(
        items.size(),
        tl::unexpected(fl_safety::MoveError{fl_safety::MoveFailure::Failed, "the Trash is not used while fuzzing"}));
  }
};

std::filesystem::path& sandbox() {
  static std::filesystem::path dir;
  return dir;
}

bool in_table(std::string_view name) {
  for (std::string_view known : ferrolune_app::Backend::command_names()) {
    if (known == name) return true;
  }
  return false;
}

// For the commands that read or write a path, the same arguments with that path moved into the
// sandbox; the other commands, and bodies that are not a JSON object, go through untouched.
std::string confine_paths(std::string_view command, std::string_view body) {
  if (command != "start_scan" && command != "save_current_snapshot" && command != "load_snapshot_into_slot" &&
      command != "save_report_html" && command != "reveal_path") {
    return std::string(body);
  }
  json args = json::parse(body, nullptr, false);
  if (!args.is_object()) return std::string(body);
  for (const char* key : {"path", "root"}) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) continue;
    std::string name;
    for (char c : it->get<std::string>()) {
      if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_') name.push_back(c);
      if (name.size() == 32) break;
    }
    if (name.empty() || name == "." || name == "..") name = "x";
    *it = (sandbox() / name).string();
  }
  return args.dump();
}

void check_reply(std::string_view command, const Reply& r) {
  switch (r.kind) {
    case ReplyKind::Result:
      if (!json::accept(r.body)) std::abort();
      break;
    case ReplyKind::Error: {
      const json error = json::parse(r.body, nullptr, false);
      if (!error.is_object() || !error.contains("kind") || !error["message"].is_string()) std::abort();
      break;
    }
    case ReplyKind::Rejected:
      if (r.body.empty()) std::abort();
      break;
    case ReplyKind::UnknownCommand:
      if (in_table(command)) std::abort();
      break;
  }
}

void empty_sandbox() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(sandbox(), ec)) {
    std::filesystem::remove_all(entry.path(), ec);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string pattern = (std::filesystem::temp_directory_path() / "ferrolune-dispatch-fuzz-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  sandbox() = pattern;
  setenv("HOME", pattern.c_str(), 1);
  setenv("TMPDIR", pattern.c_str(), 1);
  unsetenv("XDG_DATA_HOME");
  setenv("FERROLUNE_MOCK_FILES", "64", 1);
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(sandbox(), ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  NullSink sink;
  FakeRunner runner;
  RefusingTrash trash;
  {
    ferrolune_app::Backend backend(sink, ferrolune_app::BackendOptions{false, &runner, &trash});
    std::size_t begin = 0;
    for (int line = 0; line < 8 && begin < input.size(); ++line) {
      std::size_t end = input.find('\n', begin);
      if (end == std::string_view::npos) end = input.size();
      const std::string_view text = input.substr(begin, end - begin);
      begin = end + 1;
      const std::size_t tab = text.find('\t');
      const std::string_view command = text.substr(0, tab);
      const std::string_view body = tab == std::string_view::npos ? std::string_view() : text.substr(tab + 1);
      const Reply r = backend.dispatch(command, confine_paths(command, body));
      check_reply(command, r);
    }
  }  // the backend waits for its scan worker here
  empty_sandbox();
  return 0;
}
