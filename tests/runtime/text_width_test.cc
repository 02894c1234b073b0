// SPDX-License-Identifier: GPL-3.0-or-later
#include "runtime/text_width.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace volprobe {
namespace {

// Selects a character set for LC_CTYPE while it lives.
class ctype_locale {
 public:
  explicit ctype_locale(const char* name)
      : saved_(std::setlocale(LC_CTYPE, nullptr)), ok_(std::setlocale(LC_CTYPE, name)) {}
  ~ctype_locale() { std::setlocale(LC_CTYPE, saved_.c_str()); }
  ctype_locale(const ctype_locale&) = delete;
  ctype_locale& operator=(const ctype_locale&) = delete;
  bool ok() const { return ok_; }

 private:
  std::string saved_;
  bool ok_;
};

TEST(DisplayWidth, CountsColumnsOfUtf8Characters) {
  ctype_locale utf8("C.UTF-8");
  if (!utf8.ok()) GTEST_SKIP() << "the locale C.UTF-8 is not available";
  struct {
    const char* text;
    size_t columns;
    int field;  // the printf field that pads it to 12 columns
  } cases[] = {
      {"", 0, 12},
      {"Mount Point", 11, 12},
      {"Größe", 5, 14},          // 7 bytes
      {"Einhängepunkt", 13, 13},  // wider than the column: printed whole
      {"日本", 4, 14},            // two wide characters, 6 bytes
      {"e\xcc\x81", 1, 14},       // e and a combining acute accent
      {"a\xff" "b", 3, 12},       // a byte that starts no character: one column
      {"\xc3", 1, 12},            // a sequence cut short
  };
  for (const auto& c : cases) {
    EXPECT_EQ(display_width(c.text), c.columns) << c.text;
    EXPECT_EQ(padded_field(12, c.text), c.field) << c.text;
  }
}

TEST(DisplayWidth, IsTheByteCountUnderTheCLocale) {
  ctype_locale c_locale("C");
  ASSERT_TRUE(c_locale.ok());
  EXPECT_EQ(display_width("Mount Point"), 11u);
  EXPECT_EQ(display_width("Größe"), 7u);
  EXPECT_EQ(padded_field(8, "Größe"), 8);
}

}  // namespace
}  // namespace volprobe
