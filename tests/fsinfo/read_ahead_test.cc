// SPDX-License-Identifier: GPL-3.0-or-later
// The read-ahead stream gives the bytes, the end and the read error of a
// plain stream, whether or not it reads ahead.
#include "fsinfo/read_ahead.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>

namespace volprobe {
namespace {

// Everything the stream gives, read in pieces of `piece` bytes through a
// buffer of the size the mount table reader gives its stream (so that the
// first read of a long file starts reading ahead).
std::string read_all(std::FILE* stream, size_t piece) {
  static char buffer[65536];
  setvbuf(stream, buffer, _IOFBF, sizeof buffer);
  std::string text;
  std::string buf(piece, '\0');
  size_t n;
  while ((n = std::fread(buf.data(), 1, piece, stream)) > 0) text.append(buf.data(), n);
  return text;
}

class ReadAhead : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/volprobe-read-ahead-XXXXXX";
    int fd = mkstemp(templ);
    ASSERT_GE(fd, 0);
    close(fd);
    file = templ;
  }
  void TearDown() override { std::remove(file.c_str()); }

  void write(const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

  std::string file;
};

TEST_F(ReadAhead, SameBytesAsThePlainFile) {
  // Lines of varied length, as a mount table has them.
  std::string long_text;
  for (int i = 0; long_text.size() < 700000; ++i)
    long_text += "dev" + std::to_string(i) + " /mnt/" + std::string(i % 97, 'x') + " tmpfs rw 0 0\n";
  for (const std::string& text : {std::string(), std::string("tmpfs /run tmpfs rw 0 0\n"),
                                   std::string(40000, 'y'), long_text}) {
    write(text);
    for (size_t piece : {size_t{1}, size_t{4096}, size_t{65536}, size_t{1 << 20}}) {
      int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      std::FILE* stream = open_read_ahead(fd, 65536);
      ASSERT_NE(stream, nullptr);
      EXPECT_EQ(read_all(stream, piece), text) << text.size() << " bytes in pieces of " << piece;
      EXPECT_TRUE(std::feof(stream));
      EXPECT_FALSE(std::ferror(stream));
      EXPECT_EQ(std::fclose(stream), 0);
    }
  }
}

TEST_F(ReadAhead, AReadErrorIsTheStreamsError) {
  int fd = open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::FILE* stream = open_read_ahead(fd, 65536);
  ASSERT_NE(stream, nullptr);
  char buf[16];
  errno = 0;
  EXPECT_EQ(std::fread(buf, 1, sizeof buf, stream), 0u);
  EXPECT_TRUE(std::ferror(stream));
  EXPECT_EQ(errno, EISDIR);
  std::fclose(stream);
}

TEST(ReadAheadProc, TheMountTableReadsAsAPlainRead) {
  // The kernel's own table, long enough here or not; nothing mounts in
  // between within this test.
  std::ifstream plain("/proc/self/mounts");
  std::string expected((std::istreambuf_iterator<char>(plain)), std::istreambuf_iterator<char>());
  int fd = open("/proc/self/mounts", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::FILE* stream = open_read_ahead(fd, 4096);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(read_all(stream, 65536), expected);
  std::fclose(stream);
}

}  // namespace
}  // namespace volprobe
