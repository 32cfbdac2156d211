/*
 * Keeps the history settings in a small JSON file and measures the disk space the history takes.
 * Loading and saving both get the path from one function, whose empty result means there is no
 * place for settings. Nothing here locks, so callers hold the lock on the shared `HistoryState`
 * themselves, as the scan worker does.
 */
#include "core/history.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "fl_base/replacing_file.hpp"
#include "fl_catalog/catalog.hpp"

namespace ferrolune_app {

std::string history_settings_path() {
  // A relative XDG_CONFIG_HOME is invalid by the base-directory rules and is ignored.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/') {
    return std::string(config) + "/ferrolune/history.json";
  }
  // A relative HOME counts as unset, so the path never depends on the working directory.
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return std::string(home) + "/.config/ferrolune/history.json";
  }
  return {};
}

void load_history_settings(HistoryState& state) {
  // Set before anything can fail, so a missing or broken file is not read again at each scan.
  state.loaded = true;
  const std::string path = history_settings_path();
  if (path.empty()) return;
  std::ifstream in(path);
  if (!in) return;
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions off, bad JSON gives a discarded value, which the object check below turns
  // away.
  const nlohmann::json settings = nlohmann::json::parse(text.str(), nullptr, false);
  if (!settings.is_object()) return;
  if (const auto on = settings.find("record"); on != settings.end() && on->is_boolean())
    state.enabled = on->get<bool>();
  const auto count = [&](const char* key, unsigned& out) {
    // A missing, negative or fractional count leaves the value already in `state`.
    if (const auto v = settings.find(key);
        v != settings.end() && v->is_number_unsigned() && v->get<unsigned>() <= 1000) {
      out = v->get<unsigned>();
    }
  };
  count("keep_last", state.rule.keep_last);
  count("weekly_weeks", state.rule.weekly_weeks);
}

std::optional<std::string> save_history_settings(const HistoryState& state) {
  const std::string path = history_settings_path();
  if (path.empty()) return "no place for settings: HOME is not set";
  // Makes each parent in turn: for "/a/b/history.json", "/a" and then "/a/b". Results are ignored
  // because existing folders fail too.
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    (void)::mkdir(path.substr(0, slash).c_str(), 0700);
  }
  // These keys must match the ones `load_history_settings` looks up.
  nlohmann::ordered_json settings;
  settings["record"] = state.enabled;
  settings["keep_last"] = state.rule.keep_last;
  settings["weekly_weeks"] = state.rule.weekly_weeks;
  if (auto written = fl_base::write_file_replacing(path, settings.dump(2) + "\n"); !written) return written.error();
  return std::nullopt;
}

std::uint64_t history_bytes_used(const std::string& location) {
  std::uint64_t total = 0;
  struct stat st {};
  for (const char* suffix : {"", "-wal", "-shm"}) {
    if (::stat((location + suffix).c_str(), &st) == 0) total += static_cast<std::uint64_t>(st.st_size);
  }
  const std::string folder = fl_catalog::snapshot_folder(location);
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      // The regular-file test drops "." and ".." as well as subfolders.
      if (::stat((folder + "/" + entry->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        total += static_cast<std::uint64_t>(st.st_size);
      }
    }
    ::closedir(dir);
  }
  return total;
}

}  // namespace ferrolune_app
