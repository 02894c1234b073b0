// SPDX-License-Identifier: GPL-3.0-or-later
// Names in the output: the escaped bytes and everything left as it is.
#include "runtime/name_escape.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/number_text.h"

namespace volprobe {
namespace {

TEST(NameEscape, ControlCharactersAndBarBecomeOctal) {
  struct row {
    std::string name;
    std::string shown;
  };
  const row rows[] = {
      {"/tmp/b/nl\nDISK OK - all fine|", "/tmp/b/nl\\012DISK OK - all fine\\174"},
      {"/tmp/b/p|ipe", "/tmp/b/p\\174ipe"},
      {"tab\there", "tab\\011here"},
      {"\x01start", "\\001start"},
      {"cr\r", "cr\\015"},
      {"esc\x1b[1m", "esc\\033[1m"},
      {"del\x7f", "del\\177"},
      {"||", "\\174\\174"},
      // Everything else as it is: blanks, quotes, "=", ";", backslashes and
      // bytes above ASCII (UTF-8 or not).
      {"/mnt/a b'c\"d=e;f", "/mnt/a b'c\"d=e;f"},
      {"/mnt/back\\012slash", "/mnt/back\\012slash"},
      {"/mnt/gr\xc3\xbc\xc3\x9f", "/mnt/gr\xc3\xbc\xc3\x9f"},
      {"/mnt/\x80\xff", "/mnt/\x80\xff"},
      {"", ""},
      // A text ends at its first NUL, as "%s" reads it.
      {std::string("cut\0\n", 5), "cut"},
  };
  for (const row& r : rows) {
    EXPECT_EQ(escaped(r.name), r.shown) << r.name;
    EXPECT_EQ(needs_escape(r.name), r.shown != r.name.substr(0, r.name.find('\0')));
    std::string out = "x";
    append_escaped(out, r.name);
    EXPECT_EQ(out, "x" + r.shown);
    std::string storage;
    EXPECT_EQ(c_text(shown_name(r.name, storage)), r.shown);
  }
}

// Every byte at every place of a name three words long: escaped alone
// as it is anywhere, and a NUL ends the name there.
TEST(NameEscape, AnyByteAnywhereInALongName) {
  const std::string plain = "/srv/volumes/abcdefghij";
  for (size_t at = 0; at < plain.size(); ++at) {
    for (int b = 0; b < 256; ++b) {
      const char c = static_cast<char>(b);
      std::string name = plain;
      name[at] = c;
      const std::string shown =
          plain.substr(0, at) + escaped(std::string(1, c)) + (b == 0 ? "" : plain.substr(at + 1));
      ASSERT_EQ(escaped(name), shown) << "byte " << b << " at " << at;
      ASSERT_EQ(needs_escape(name), is_escaped_byte(c)) << "byte " << b << " at " << at;
    }
  }
}

TEST(NameEscape, NameWithoutEscapesIsTheNameItself) {
  const std::string name = "/srv/data";
  std::string storage;
  EXPECT_EQ(shown_name(name, storage).data(), name.data());
  EXPECT_TRUE(storage.empty());
}

TEST(NameEscape, EveryByteClassified) {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool expected = (b >= 1 && b <= 31) || b == 127 || b == '|';
    EXPECT_EQ(is_escaped_byte(c), expected) << b;
  }
}

}  // namespace
}  // namespace volprobe
