// SPDX-License-Identifier: GPL-3.0-or-later
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "fsinfo/fsinfo.h"

namespace volprobe {
namespace {

TEST(XallocDie, PrintsInvocationNameAndExitsWithOne) {
  GTEST_FLAG_SET(death_test_style, "fast");
  char dir[] = "/tmp/xalloc_test.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string err_path = std::string(dir) + "/stderr";
  EXPECT_EXIT(
      {
        int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(99);
        xalloc_die();
      },
      testing::ExitedWithCode(1), "");
  std::ifstream in(err_path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), std::string(program_invocation_name) + ": memory exhausted\n");
  unlink(err_path.c_str());
  rmdir(dir);
}

}  // namespace
}  // namespace volprobe
