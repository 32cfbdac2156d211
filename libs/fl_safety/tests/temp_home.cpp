/*
 * Points HOME and XDG_DATA_HOME of the test process into a temporary folder kept in one
 * function-local slot. A gtest environment fills that slot before the first test and resets it
 * after the last. The path helpers dereference the slot, so they may be called only while tests
 * run. ScopedEnv saves a variable when it is built and puts it back when it is destroyed.
 */
#include "temp_home.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/fixture_tree.hpp"

namespace fl_safety_test {
namespace {

std::optional<ferrolune_test::TempDir>& home_slot() {
  static std::optional<ferrolune_test::TempDir> home;
  return home;
}

// Set up before the first test, so before anything in GLib has looked at the environment, and not
// at all when the test binary only lists its tests.
class TempHomeEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    const std::string& home = home_slot().emplace("fl-safety-home").path();
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    unsetenv("USERPROFILE");
  }
  void TearDown() override { home_slot().reset(); }
};

[[maybe_unused]] const auto* const environment = ::testing::AddGlobalTestEnvironment(new TempHomeEnvironment);

}  // namespace

std::filesystem::path test_home() { return home_slot()->path(); }

std::filesystem::path xdg_trash() { return test_home() / ".local/share/Trash"; }

// Clears what an earlier call with the same name left, so a repeated test or a loop round starts
// from an empty folder.
std::filesystem::path fresh_dir(const std::string& name) {
  const std::filesystem::path dir = test_home() / "work" / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

void write_file(const std::filesystem::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

ScopedEnv::ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
  // An unset variable leaves old_ empty, which the destructor tells apart from one that was set to
  // an empty string.
  if (const char* old = std::getenv(name)) old_ = old;
  if (value)
    setenv(name, value->c_str(), 1);
  else
    unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (old_)
    setenv(name_.c_str(), old_->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

}  // namespace fl_safety_test
