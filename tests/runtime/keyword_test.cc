// SPDX-License-Identifier: GPL-3.0-or-later
// Keyword comparison folds the ASCII letters only, whatever the locale.
#include "runtime/keyword.h"

#include <gtest/gtest.h>

#include "runtime/option_values.h"
#include "support/generated_locale.h"

namespace volprobe {
namespace {

struct keyword_row {
  const char* a;
  const char* b;
  bool equal;
};

constexpr keyword_row keyword_rows[] = {
    {"warning", "WARNING", true},
    {"WaRnInG", "wArNiNg", true},
    {"critical", "CRITICAL", true},
    {"", "", true},
    {"warning", "WARNIN", false},
    {"warn\xc4\xb1ng", "WARNING", false},  // dotless i
    {"WARN\xc4\xb0NG", "warning", false},  // dotted capital I
    {"\xc3\xa4", "\xc3\x84", false},       // letters outside ASCII are not folded
    {"[", "{", false},                     // 0x5b and 0x7b differ by the case bit only
    {"@", "`", false},
};

void expect_rows() {
  for (const keyword_row& r : keyword_rows) EXPECT_EQ(keyword_equals(r.a, r.b), r.equal) << r.a;
}

TEST(Keyword, AsciiLettersFoldOnly) { expect_rows(); }

TEST(Keyword, TurkishLocaleFoldsTheSame) {
  test::generated_locale locale("tr_TR.UTF-8", "tr_TR");
  if (!locale.skip_reason().empty()) GTEST_SKIP() << locale.skip_reason();
  std::setlocale(LC_CTYPE, "tr_TR.UTF-8");
  expect_rows();
  EXPECT_EQ(translate_state("warning"), 1);
  EXPECT_EQ(translate_state("critical"), 2);
  EXPECT_EQ(translate_state("Unknown"), 3);
  std::setlocale(LC_CTYPE, "C");
}

}  // namespace
}  // namespace volprobe
