// SPDX-License-Identifier: GPL-3.0-or-later
// Exhausted memory in the configuration reader. This program replaces the
// global allocation functions: a death-test child arms a trap right before
// the call, and from then on allocations of at least a given size fail with
// std::bad_alloc (after letting a given number of them through). Each
// trigger is sized so that it meets exactly the allocation its test names;
// the unarmed runs show that the same input is read normally.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "extraopts/config_file.h"
#include "extraopts/extraopts.h"
#include "extraopts/test_util.h"
#include "support/exit_capture.h"

namespace {

// When armed, allocations of at least `min_size` bytes fail once `pass` of
// them have gone through.
struct allocation_trap {
  bool armed = false;
  std::size_t min_size = SIZE_MAX;
  long pass = 0;
};

allocation_trap trap;

void* allocate(std::size_t size, std::size_t alignment) {
  if (trap.armed && size >= trap.min_size) {
    if (trap.pass == 0) throw std::bad_alloc();
    --trap.pass;
  }
  if (size == 0) size = 1;
  void* p = nullptr;
  if (alignment <= alignof(std::max_align_t)) {
    p = std::malloc(size);
  } else if (posix_memalign(&p, alignment, size) != 0) {
    p = nullptr;
  }
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* allocate_nothrow(std::size_t size, std::size_t alignment) noexcept {
  try {
    return allocate(size, alignment);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

constexpr std::size_t plain = alignof(std::max_align_t);

}  // namespace

// Every form is replaced, so that each block is released by the routine
// that matches how it was taken (the sanitizer checks that pairing).
void* operator new(std::size_t n) { return allocate(n, plain); }
void* operator new[](std::size_t n) { return allocate(n, plain); }
void* operator new(std::size_t n, std::align_val_t a) {
  return allocate(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return allocate(n, static_cast<std::size_t>(a));
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return allocate_nothrow(n, plain);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return allocate_nothrow(n, plain);
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate_nothrow(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate_nothrow(n, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(p);
}

namespace volprobe {
namespace {

using test::temp_dir;
using test::write_file;

const char* const no_paths[] = {nullptr};
constexpr std::span<const char* const> no_fixed_paths(no_paths, 0);

// From now on, allocations of at least `min_size` bytes fail after `pass`
// of them (only ever called in a death-test child).
void arm(std::size_t min_size, long pass = 0) {
  trap.min_size = min_size;
  trap.pass = pass;
  trap.armed = true;
}

class MemoryRows : public testing::Test {
 protected:
  // The path of a file "name" in the test directory holding `text`.
  std::string config(const std::string& name, const std::string& text) {
    write_file(dir / name, text);
    return dir / name;
  }
  temp_dir dir;
};

// A 100000-byte section name: its copy is the only allocation that large.
TEST_F(MemoryRows, CopyingSectionNameFails) {
  const std::string section(100000, 's');
  const std::string file = config("big.ini", "[" + section + "]\nw = 1\n");
  const std::string locator = section + "@" + file;
  EXPECT_EQ(section_options(locator.c_str(), "volprobe"), option_list{"-w=1"});
  EXPECT_EXIT_STDOUT((arm(100000), section_options(locator.c_str(), "volprobe")), 3,
                     "malloc() failed!\n");
}

// A MERVIK_CONFIG_PATH piece of 100000 bytes: the first candidate path built
// from it is the only allocation that large.
TEST_F(MemoryRows, BuildingCandidatePathFails) {
  const std::string piece = "/" + std::string(100000, 'd');
  EXPECT_EXIT_STDOUT(get_defaults(nullptr, "volprobe", {piece.c_str(), no_fixed_paths}), 3,
                     "Cannot find config file in any standard location. Looked for plugins.ini "
                     "and mervik-plugins.ini in each directory of MERVIK_CONFIG_PATH (\"" +
                         piece + "\").\n");
  EXPECT_EXIT_STDOUT((setenv("MERVIK_CONFIG_PATH", piece.c_str(), 1), arm(100000),
                      section_options(nullptr, "volprobe")),
                     3, "Insufficient Memory\n");
}

// A 200000-byte line arrives in pieces of 64 KiB: the line buffer's second
// growth is the first allocation of 100000 bytes or more.
TEST_F(MemoryRows, GrowingLineBufferFails) {
  const std::string value(200000, 'v');
  const std::string locator = "@" + config("long.ini", "[volprobe]\nk=" + value + "\n");
  EXPECT_EQ(section_options(locator.c_str(), "volprobe"), option_list{"-k=" + value});
  EXPECT_EXIT_STDOUT((arm(100000), section_options(locator.c_str(), "volprobe")), 3,
                     "malloc() failed!\n");
}

// A 50000-byte line arrives whole: the line buffer takes the first
// allocation of 40000 bytes or more, the option text the second.
TEST_F(MemoryRows, AllocatingOptionTextFails) {
  const std::string value(50000, 'v');
  const std::string locator = "@" + config("text.ini", "[volprobe]\nkk=" + value + "\n");
  EXPECT_EQ(section_options(locator.c_str(), "volprobe"), option_list{"--kk=" + value});
  EXPECT_EXIT_STDOUT((arm(40000, 1), section_options(locator.c_str(), "volprobe")), 3,
                     "malloc() failed!\n");
}

// 5000 short option lines: texts and lines fit their strings' own storage,
// so the list growing past 100000 bytes is the first allocation that large.
TEST_F(MemoryRows, AllocatingNodeFails) {
  std::string text = "[volprobe]\n";
  for (int i = 0; i < 5000; ++i) text += "k=1\n";
  const std::string locator = "@" + config("many.ini", text);
  EXPECT_EQ(section_options(locator.c_str(), "volprobe"), option_list(5000, "-k=1"));
  EXPECT_EXIT_STDOUT((arm(100000), section_options(locator.c_str(), "volprobe")), 3,
                     "malloc() failed!\n");
}

// An argument vector of 20000 arguments besides --extra-opts: the new
// vector (8 bytes an entry) is the only allocation of 100000 bytes or more.
TEST_F(MemoryRows, AllocatingExpandedVectorFails) {
  const std::string option = "--extra-opts=@" + config("small.ini", "[volprobe]\nw = 1\n");
  std::vector<std::string> words(20002, "x");
  words[0] = "volprobe";
  words[1] = option;
  auto pointers = [&words] {
    std::vector<char*> p;
    for (std::string& w : words) p.push_back(w.data());
    p.push_back(nullptr);
    return p;
  };
  std::vector<char*> unarmed = pointers();
  int argc = static_cast<int>(words.size());
  char** result = splice_extra_opts(argc, unarmed.data(), "volprobe");
  EXPECT_EQ(argc, 20003);
  EXPECT_STREQ(result[1], "-w");
  EXPECT_STREQ(result[2], "1");
  EXPECT_STREQ(result[20002], "x");
  EXPECT_EQ(result[20003], nullptr);

  std::vector<char*> armed = pointers();
  argc = static_cast<int>(words.size());
  EXPECT_EXIT_STDOUT((arm(100000), splice_extra_opts(argc, armed.data(), "volprobe")), 3,
                     "malloc() failed!\n");
}

}  // namespace
}  // namespace volprobe
