// Hooks into a running desktop window for a program that checks it at work. The window's self-test
// (window_self_test.cpp, the ferrolune-window-selftest executable) is such a program; the product
// window runs without one, so none of the checking is part of it.
//
//   class Probe final : public WindowWatcher { ... };
//   Probe probe;
//   return run_window(&probe);
//
// Every hook runs on the GTK main thread.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/backend.hpp"
#include "shell_gtk/window.hpp"

namespace ferrolune_app::shell {

// What a watcher may do with the window it watches.
class WindowControl {
 public:
  virtual ~WindowControl() = default;
  // The page's event channel, as the backend uses it; emit may be called from any thread.
  [[nodiscard]] virtual EventSink& events() = 0;
  [[nodiscard]] virtual std::string title() const = 0;
  // The environment variables the window set for its own start-up only; each should be unset again
  // by the time the page runs, so that programs the app opens do not inherit them.
  [[nodiscard]] virtual std::span<const char* const> start_up_variables() const = 0;
  // Resizes the window so that the page is `width` × `height` pixels.
  virtual void resize(int width, int height) = 0;
  // Writes what the page shows now to `png_path` as a PNG, then calls `done` with "" or why not.
  virtual void snapshot(const std::string& png_path, std::function<void(std::string)> done) = 0;
  // Prints `message` (on stdout for status 0, else on stderr), closes the window and makes `status`
  // the process exit status.
  virtual void close(int status, const std::string& message) = 0;
};

class WindowWatcher {
 public:
  virtual ~WindowWatcher() = default;
  // Script run in the page at document start, after the event queue is set up. While watched, the
  // page's console messages go to stdout.
  [[nodiscard]] virtual const char* page_script() const = 0;
  // The one bridge command the watcher answers (with null), such as its script's report.
  [[nodiscard]] virtual std::string_view command() const = 0;
  // The file an export to PDF writes instead of asking the user for one; empty to ask.
  [[nodiscard]] virtual std::string pdf_export_path() const = 0;

  // The window is shown and its main loop is about to run; `window` lives as long as the process.
  virtual void started(WindowControl& window) = 0;
  // Each load of the page: its document exists (committed), then it has finished loading.
  virtual void page_committed() = 0;
  virtual void page_loaded() = 0;
  // The page did not load, or its web process ended ("the web process crashed"). A watched window
  // does not reload the page.
  virtual void page_failed(const std::string& why) = 0;
  // The watcher's own command arrived; `args` is discarded JSON when the page sent no valid JSON.
  virtual void command_received(const nlohmann::json& args) = 0;
  // The backend answered a bridge command from the page.
  virtual void backend_answered(std::string_view cmd, const Reply& reply) = 0;
  // The main loop has ended and the process ends next.
  virtual void stopped() = 0;
};

}  // namespace ferrolune_app::shell
