// A temporary home folder for the whole test process, and helpers for files and the environment.
//
//   const std::filesystem::path dir = fl_safety_test::fresh_dir("batch");   // below the test home
//   fl_safety_test::ScopedEnv no_home("HOME", std::nullopt);                 // restored at scope end
//
// Before the first test runs, HOME and XDG_DATA_HOME point into a new folder under the system's
// temporary folder (removed after the last test), so the real Trash that the tests write is the one
// below this folder, never the user's. A home that cannot be created ends the run with the
// system's reason.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace fl_safety_test {

// The temporary home folder and its freedesktop Trash ($XDG_DATA_HOME/Trash).
std::filesystem::path test_home();
std::filesystem::path xdg_trash();

// An empty folder below the test home, on the same file system as the Trash.
std::filesystem::path fresh_dir(const std::string& name);

void write_file(const std::filesystem::path& path, const std::string& content);
std::string read_file(const std::filesystem::path& path);

// Sets (or with nullopt unsets) an environment variable for the scope's lifetime.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace fl_safety_test
