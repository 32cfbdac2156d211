#include "temp_home.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <unistd.h>

namespace fl_safety_test {
namespace {

std::filesystem::path make_home() {
  std::string pattern = (std::filesystem::temp_directory_path() / "fl-safety-home-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

std::filesystem::path& home_slot() {
  static std::filesystem::path home;
  return home;
}

// Set up before the first test, so before anything in GLib has looked at the environment, and not
// at all when the test binary only lists its tests.
class TempHomeEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    const std::filesystem::path home = make_home();
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    unsetenv("USERPROFILE");
    home_slot() = home;
  }
  void TearDown() override { std::filesystem::remove_all(home_slot()); }
};

[[maybe_unused]] const auto* const environment = ::testing::AddGlobalTestEnvironment(new TempHomeEnvironment);

}  // namespace

const std::filesystem::path& test_home() { return home_slot(); }

std::filesystem::path xdg_trash() { return test_home() / ".local/share/Trash"; }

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
  if (const char* old = std::getenv(name)) old_ = old;
  if (value) setenv(name, value->c_str(), 1);
  else unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (old_) setenv(name_.c_str(), old_->c_str(), 1);
  else unsetenv(name_.c_str());
}

}  // namespace fl_safety_test
