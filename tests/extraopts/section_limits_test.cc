// SPDX-License-Identifier: GPL-3.0-or-later
// The bounds of a section read: the bytes of its option lines and the
// number of its options. Small bounds here; the program's own are far
// larger.
#include <gtest/gtest.h>

#include <string>

#include "extraopts/config_parse.h"

namespace volprobe {
namespace {

constexpr section_limits small{/*max_option_bytes=*/20, /*max_options=*/3};

struct limits_case {
  const char* name;
  std::string text;
  section_error error;
  size_t options;  // how many options a successful read gives
};

const limits_case limits_cases[] = {
    {"AtByteBound", "[v]\nw=1234567890\nc=123456\n", section_error::none, 2},  // 12 + 8 = 20
    {"PastByteBound", "[v]\nw=1234567890\nc=1234567\n", section_error::options_too_long, 0},
    {"OneLongLine", "[v]\nw=" + std::string(100, 'x'), section_error::options_too_long, 0},
    {"NulBytesCount", "[v]\n" + std::string(21, '\0'), section_error::options_too_long, 0},
    {"AtCountBound", "[v]\na=1\nb=2\nc=3\n", section_error::none, 3},
    {"PastCountBound", "[v]\na=1\nb=2\nc=3\nd=4\n", section_error::too_many_options, 0},
    {"LastLineWithoutNewline", "[v]\na=1\nb=2\nc=3\nd=4", section_error::too_many_options, 0},
    // Other sections, comments and blank space do not count.
    {"OtherSectionsFree", "[x]\n" + std::string(100, 'y') + "\n[v]\n; " + std::string(100, 'z') +
                              "\n\n   \na=1\n",
     section_error::none, 1},
    {"SectionsAddUp", "[v]\na=1\n[x]\nq=1\n[v]\nb=2\nc=3\n[v]\nd=4\n",
     section_error::too_many_options, 0},
    // The first error decides.
    {"BadLineFirst", "[v]\nnoequals\n" + std::string(100, 'x'), section_error::config_file_error,
     0},
    {"BoundFirst", "[v]\n" + std::string(30, 'x') + "\n", section_error::options_too_long, 0},
};

class SectionLimits : public testing::TestWithParam<limits_case> {};

TEST_P(SectionLimits, WholeAndByteByByte) {
  const limits_case& c = GetParam();
  section_result whole = read_section(c.text, "v", small);
  EXPECT_EQ(whole.error, c.error);
  EXPECT_EQ(whole.options.size(), c.options);

  section_reader reader("v", small);
  section_error first = section_error::none;
  for (char ch : c.text) {
    section_error got = reader.feed(std::string_view(&ch, 1));
    if (first == section_error::none) first = got;
    ASSERT_EQ(got, first) << "an error stays once decided";
  }
  section_result pieces = reader.finish();
  EXPECT_EQ(pieces.error, c.error);
  EXPECT_EQ(pieces.options, whole.options);
}

INSTANTIATE_TEST_SUITE_P(Cases, SectionLimits, testing::ValuesIn(limits_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A bound ends the reading at the byte that passes it, before the input
// ends: an endless input needs no more.
TEST(SectionLimits, DecidedByTheByteThatPassesTheBound) {
  section_reader bytes("v", small);
  EXPECT_EQ(bytes.feed("[v]\nw=" + std::string(18, 'x')), section_error::none);
  EXPECT_EQ(bytes.feed("y"), section_error::options_too_long);
  section_reader count("v", small);
  EXPECT_EQ(count.feed("[v]\na=1\nb=2\nc=3\nd=4"), section_error::none);
  EXPECT_EQ(count.feed("\n"), section_error::too_many_options);
}

TEST(SectionLimits, ProgramBounds) {
  const section_limits limits;
  EXPECT_EQ(limits.max_option_bytes, 4u * 1024 * 1024);
  EXPECT_EQ(limits.max_options, 100'000u);
}

}  // namespace
}  // namespace volprobe
