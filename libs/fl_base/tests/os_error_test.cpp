/*
 * Checks the whole message for three known errno values and one the system does not know.
 */
#include "fl_base/os_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

TEST(OsErrorText, TheSystemsWordsThenTheNumber) {
  // The expected words are English, so the process locale must yield English messages.
  const struct {
    const char* name;
    int code;
    const char* text;
  } cases[] = {
      {"missing", ENOENT, "No such file or directory (os error 2)"},
      {"refused", EACCES, "Permission denied (os error 13)"},
      {"a folder", EISDIR, "Is a directory (os error 21)"},
      {"unknown to the system", -1, "Unknown error -1 (os error -1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fl_base::os_error_text(c.code), c.text);
  }
}
