// The app's history of scans: the setting "Keep a history of scans on this computer" (off until
// the user turns it on, kept in $XDG_CONFIG_HOME/ferrolune/history.json), and the recording of each
// finished scan into the catalogue after its result is shown, on the scan's own worker.
#pragma once

#include <optional>
#include <string>

#include "fl_catalog/growth.hpp"
#include "fl_core/arena.hpp"
#include "fl_core/provenance.hpp"

namespace ferrolune_app {

struct HistoryState {
  bool loaded = false;  // settings read from their file once, at the first use
  bool enabled = false;
  fl_catalog::RetentionRule rule;
  bool recording = false;    // a record is being written now
  std::string last_problem;  // why the last record failed ("the catalogue is busy"); empty: it did not
  std::optional<fl_catalog::ScanId> last_recorded;
};

// $XDG_CONFIG_HOME/ferrolune/history.json ($HOME/.config when unset); empty without a HOME.
[[nodiscard]] std::string history_settings_path();

// Reads the settings file into `state` (a missing or unreadable file leaves the defaults: off).
void load_history_settings(HistoryState& state);

// Writes the settings; the message when the file cannot be written.
[[nodiscard]] std::optional<std::string> save_history_settings(const HistoryState& state);

// Bytes the catalogue and its kept snapshots take now (0 when there is none yet).
[[nodiscard]] std::uint64_t history_bytes_used(const std::string& location);

}  // namespace ferrolune_app
