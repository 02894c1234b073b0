// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <variant>

#include "selection/thresholds.h"

namespace volprobe {
namespace {

using enum threshold_option;

// A reading as one line: the kind and level, the text as kept, and the
// range ("~" and an empty end for the open sides; "refused" when the end
// lies below the start), "bytes" for sizes in bytes.
std::string describe(const threshold_reading& r) {
  // Indexed by the numeric value of threshold_kind, so the order must match the enumerators; a
  // kind added or moved there needs the same change here.
  static constexpr const char* kinds[] = {"free", "free%", "used", "used%", "usedinode%", "inode%"};
  std::string line = kinds[static_cast<size_t>(r.kind)];
  line += r.level == threshold_level::warning ? " warning " : " critical ";
  line += r.value.text;
  // A range whose end lies below its start still yields a reading with kind, level and text, but
  // without a range. This return keeps the dereference below from touching an empty value.
  if (!r.value.parsed) return line + " refused";
  const range& g = *r.value.parsed;
  char bounds[128];
  // std::to_string writes a double with six decimals, hence "10.000000" in the expected lines. The
  // temporary strings live until the end of this full expression, so their c_str() pointers stay
  // valid for the call.
  std::snprintf(bounds, sizeof bounds, " %s %s..%s", g.alert_inside ? "inside" : "outside",
                g.start_unbounded ? "~" : std::to_string(g.start).c_str(),
                g.end_unbounded ? "" : std::to_string(g.end).c_str());
  return line + bounds + (r.value.in_bytes ? " bytes" : "");
}

// The reading's line, or the refusal's message.
std::string read(threshold_option option, const char* text, const char* point = ".") {
  std::variant<threshold_reading, std::string> r = read_threshold(option, text, point);
  // The variant holds either the message or the reading, so once this test fails the std::get
  // below cannot throw.
  if (const std::string* message = std::get_if<std::string>(&r)) return *message;
  return describe(std::get<threshold_reading>(r));
}

struct reading_case {
  threshold_option option;
  const char* text;
  const char* point;  // the locale's decimal point
  const char* expected;
};

// Free-space and inode texts gain a leading "@", which makes the range alert inside: "10%" warns
// while free space lies between 0 and 10. A text that already has the "@" gets no second one.
// Used-space texts stay as typed and alert outside, so "80" warns above 80.
TEST(ReadThreshold, AcceptedTextsAndWhatTheyMean) {
  // Under a comma locale both "2.5%" and "2,5%" are read as 2.5. kB and KiB alike mean 1024 bytes,
  // and "1,5GiB" is 1.5 × 1073741824 = 1610612736. "5:1%" is still a reading, since only its order
  // is wrong, not its syntax.
  const reading_case cases[] = {
      {warning, "10", ".", "free warning @10 inside 0.000000..10.000000"},
      {warning, "300000", ".", "free warning @300000 inside 0.000000..300000.000000"},
      {warning, "10%", ".", "free% warning @10% inside 0.000000..10.000000"},
      {warning, "0%", ".", "free% warning @0% inside 0.000000..0.000000"},
      {warning, "100%", ".", "free% warning @100% inside 0.000000..100.000000"},
      {warning, "@10%", ".", "free% warning @10% inside 0.000000..10.000000"},
      {warning, "10:", ".", "free warning @10: inside 10.000000.."},
      {warning, "~:10", ".", "free warning @~:10 inside ~..10.000000"},
      {warning, "@5:10%", ".", "free% warning @5:10% inside 5.000000..10.000000"},
      {warning, "5:1%", ".", "free% warning @5:1% refused"},
      {warning, "2.5%", ".", "free% warning @2.5% inside 0.000000..2.500000"},
      {warning, "2.5%", ",", "free% warning @2.5% inside 0.000000..2.500000"},
      {warning, "2,5%", ",", "free% warning @2,5% inside 0.000000..2.500000"},
      {warning, ".5", ".", "free warning @.5 inside 0.000000..0.500000"},
      {critical, "5%", ".", "free% critical @5% inside 0.000000..5.000000"},
      {warning, "1B", ".", "free warning @1B inside 0.000000..1.000000 bytes"},
      {warning, "1kB", ".", "free warning @1kB inside 0.000000..1024.000000 bytes"},
      {warning, "1MB", ".", "free warning @1MB inside 0.000000..1048576.000000 bytes"},
      {warning, "1GB", ".", "free warning @1GB inside 0.000000..1073741824.000000 bytes"},
      {warning, "1TB", ".", "free warning @1TB inside 0.000000..1099511627776.000000 bytes"},
      {warning, "1KiB", ".", "free warning @1KiB inside 0.000000..1024.000000 bytes"},
      {warning, "1MiB", ".", "free warning @1MiB inside 0.000000..1048576.000000 bytes"},
      {warning, "1GiB", ".", "free warning @1GiB inside 0.000000..1073741824.000000 bytes"},
      {warning, "1TiB", ".", "free warning @1TiB inside 0.000000..1099511627776.000000 bytes"},
      {warning, "1,5GiB", ",", "free warning @1,5GiB inside 0.000000..1610612736.000000 bytes"},
      {critical, "1GiB:2GiB", ".",
       "free critical @1GiB:2GiB inside 1073741824.000000..2147483648.000000 bytes"},
      {critical, "2GiB:1TiB", ".",
       "free critical @2GiB:1TiB inside 2147483648.000000..1099511627776.000000 bytes"},
      {critical, "2GiB:1MiB", ".", "free critical @2GiB:1MiB refused"},
      {warning, "1GiB:", ".", "free warning @1GiB: inside 1073741824.000000.. bytes"},
      {inode_warning, "20", ".", "inode% warning @20 inside 0.000000..20.000000"},
      {inode_critical, "100%", ".", "inode% critical @100% inside 0.000000..100.000000"},
      {inode_warning, "3:1", ".", "inode% warning @3:1 refused"},
      {used_warning, "80", ".", "used% warning 80 outside 0.000000..80.000000"},
      {used_critical, "100", ".", "used% critical 100 outside 0.000000..100.000000"},
  };
  for (const reading_case& c : cases)
    EXPECT_EQ(read(c.option, c.text, c.point), c.expected) << c.text << " (point " << c.point << ")";
}

TEST(ReadThreshold, RefusedTextsNameTheOptionAndWhatItTakes) {
  // Builds the full message for a refused -w text, quoting that text, so the loop needs to list
  // only the inputs.
  auto warn = [](const std::string& text) {
    return "Invalid warning threshold '" + text +
           "': expected a number, a percentage (0–100%) or a size such as 10GiB";
  };
  // Letters, a unit that is no unit, blanks, signs, a percentage out of
  // 0..100, no number at all, a decimal comma outside a comma locale.
  for (const char* text :
       {"abc", "10G", "1O%", "", "110%", "100.5%", "-5%", "-5", "10 %", " 10", "1e3", "0x10",
        "10gib", "10%GiB", "10GiB%", "10%%", "@", "~:", ":10", "~5:10", "1:2:3", "10GiB:20",
        "5:110%", "@@10", "10,5%", ".", "1bytes"})
    EXPECT_EQ(read(warning, text), warn(text));

  // Critical free space takes the same forms as warning, so only the level's name differs in the
  // message. The inode and used-space options below accept percentages alone, and their messages
  // say so.
  EXPECT_EQ(read(critical, "5x"),
            "Invalid critical threshold '5x': expected a number, a percentage (0–100%) or a "
            "size such as 10GiB");
  // A bare number is a percentage for this option, so 101 is out of range without a percent sign;
  // for free space a bare 300000 is accepted as an amount.
  EXPECT_EQ(read(inode_warning, "101"),
            "Invalid inode warning threshold '101': expected a percentage (0–100%)");
  EXPECT_EQ(read(inode_critical, "10GiB"),
            "Invalid inode critical threshold '10GiB': expected a percentage (0–100%)");
  EXPECT_EQ(read(used_warning, "150"),
            "Invalid used-space warning threshold '150': expected a percentage (0–100%)");
  EXPECT_EQ(read(used_critical, "101"),
            "Invalid used-space critical threshold '101': expected a percentage (0–100%)");
  // A percentage too long for a double is no percentage from 0 to 100.
  const std::string long_percent = std::string(400, '9') + "%";
  // Four hundred nines exceed the largest double, about 1.8e308, so the value overflows when
  // converted and must still be refused with the ordinary message, the text quoted in full.
  EXPECT_EQ(read(warning, long_percent.c_str()), warn(long_percent));
  // A control character or "|" in the text is shown escaped.
  EXPECT_EQ(read(warning, "1\n|"), warn("1\\012\\174"));
}

// Sizes are kept in bytes and judged in the unit of the output: 10 GiB is
// 10240 in MiB, 10 in GiB; a plain number is in the output unit already.
TEST(ThresholdSet, SizesInTheOutputUnit) {
  threshold_texts texts;
  // One size and one plain number, so that a single set shows both treatments: the warning is
  // converted for each output unit, the critical value is not.
  texts.set_or_die(warning, "10GiB");
  texts.set_or_die(critical, "512");
  const std::shared_ptr<const threshold_set> set = thresholds_for(texts, nullptr);
  struct unit_case {
    std::uint64_t unit_bytes;
    double warning_end, critical_end;
  };
  // 10 GiB is 10737418240 bytes; divided by 1048576 that gives 10240, by 1073741824 it gives 10,
  // and by 1 it stays as it is. The critical 512 is the same in all three rows.
  for (const unit_case& c : {unit_case{1048576, 10240, 512}, unit_case{1073741824, 10, 512},
                             unit_case{1, 10737418240.0, 512}}) {
    const thresholds t = set->in_unit(threshold_kind::freespace_units, c.unit_bytes);
    // Stops the test here if either range is absent, because the checks below dereference both.
    ASSERT_TRUE(t.warning && t.critical);
    // Exact comparison of doubles is sound here: the units are powers of two, so the divisions
    // leave no rounding error.
    EXPECT_EQ(t.warning->end, c.warning_end) << c.unit_bytes;
    EXPECT_EQ(t.critical->end, c.critical_end) << c.unit_bytes;
  }
}

}  // namespace
}  // namespace volprobe
