// SPDX-License-Identifier: GPL-3.0-or-later
#include "extraopts/config_parse.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace volprobe {
namespace {

using options = std::vector<std::string>;

// One row of the read_section table. The same row drives both the whole-text test and the
// split-input test, so its outcome may not depend on how the text is cut up.
struct section_case {
  const char* name;
  std::string text;
  std::string section;
  options expected;  // empty: `error` is expected
  // Rows that expect options leave this out and so also check that no error is reported.
  section_error error = section_error::none;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Failure messages then show the row's name instead of a dump of its bytes.
void PrintTo(const section_case& c, std::ostream* os) { *os << c.name; }

// A one-letter key becomes "-k=value" and a longer one "--key=value"; an empty value drops the
// equals sign, so "v =   \t" gives "-v". Only the first equals sign divides a line: "k = a = b"
// gives "-k=a = b". Repeated sections add up in file order. Malformed lines count before the first
// header and inside the wanted section, but are skipped in other sections. A wanted section that
// is absent or holds no options gives invalid_section.
const section_case section_cases[] = {
    {"PlainHeader", "[volprobe]\nw=10%\n", "volprobe", {"-w=10%"}},
    {"BlanksInsideBrackets", "[  volprobe \t]\nwarning = 10%\n", "volprobe", {"--warning=10%"}},
    {"CaseDiffers", "[Volprobe]\nw=1\n", "volprobe", {}, section_error::invalid_section},
    {"LongerName", "[volprobe2]\nw=1\n", "volprobe", {}, section_error::invalid_section},
    {"BlankInName", "[vol probe]\nw=1\n", "volprobe", {}, section_error::invalid_section},
    {"ShorterName", "[volp]\nw=1\n", "volprobe", {}, section_error::invalid_section},
    {"CommentsBlanksAndOtherSections",
     "; top\n[volprobe]\nw=1\n; c\n\n   # c\n[other]\nx=2\n[volprobe]\nc=2\n",
     "volprobe",
     {"-w=1", "-c=2"}},
    {"WhiteSpaceAround", "  \t[volprobe]  \n\t  key   =   value  \n\n", "volprobe", {"--key=value"}},
    {"CrLfEndings", "[volprobe]\r\nw=10%\r\nunits = MiB\r\n\r\n", "volprobe",
     {"-w=10%", "--units=MiB"}},
    {"EqualsInValue", "[volprobe]\nk = a = b\n", "volprobe", {"-k=a = b"}},
    {"CommentCharsAndQuotesInValue", "[volprobe]\np = x;y #z \"q\" \\\n", "volprobe",
     {"-p=x;y #z \"q\" \\"}},
    {"KeyTrailingBlanksDropped", "[volprobe]\nwarning      =5\n", "volprobe", {"--warning=5"}},
    {"BlankInsideKeyStays", "[volprobe]\nmy key = 1\n", "volprobe", {"--my key=1"}},
    {"EmptyValue", "[volprobe]\nverbose=\nv =   \t\n", "volprobe", {"--verbose", "-v"}},
    {"LastLineWithoutNewline", "[volprobe]\nw=1", "volprobe", {"-w=1"}},
    {"LineAfterHeaderOnSameLine", "[volprobe] w=1\n", "volprobe", {"-w=1"}},
    {"CommentAfterHeader", "[volprobe] ; note\nw=1\n", "volprobe", {"-w=1"}},
    {"OtherHeaderAfterHeader", "[volprobe][other]\nw=1\n", "volprobe", {},
     section_error::invalid_section},
    {"TextBeforeFirstHeader", "w=1\n[volprobe]\nc=2\n", "volprobe", {},
     section_error::config_file_error},
    {"EqualsLineInWanted", "[volprobe]\n=5\n", "volprobe", {}, section_error::config_file_error},
    {"BlankThenEqualsInWanted", "[volprobe]\n   = 5\n", "volprobe", {},
     section_error::config_file_error},
    {"NoEqualsInWanted", "[volprobe]\nw=1\nnoequals\n", "volprobe", {},
     section_error::config_file_error},
    {"BadLinesElsewhereSkipped", "[other]\n=5\nnoequals\n[volprobe]\nw=1\n", "volprobe",
     {"-w=1"}},
    {"OnlyComments", "[volprobe]\n; a\n# b\n", "volprobe", {}, section_error::invalid_section},
    {"EmptyText", "", "volprobe", {}, section_error::invalid_section},
    {"SectionAbsent", "[other]\nw=1\n", "volprobe", {}, section_error::invalid_section},
    {"NonAsciiName", "[v\xc3\xb3lprobe]\nw=1\n", "v\xc3\xb3lprobe", {"-w=1"}},
    {"NonAsciiHeaderDiffers", "[volprobe]\nw=1\n", "v\xc3\xb3lprobe", {},
     section_error::invalid_section},
    {"HeaderSpansLines", "[\n  volprobe\r\n\n]\nw=1\n", "volprobe", {"-w=1"}},
    {"CrLfCommentsAndHeaders", "; c\r\n[ other ]\r\nx\r\n[ volprobe ]\r\n# n\r\nw = 1 \r\n",
     "volprobe", {"-w=1"}},
    {"CrLfLineWithoutEquals", "[volprobe]\r\nw=1\r\nnoequals\r\n", "volprobe", {},
     section_error::config_file_error},
    {"NameBrokenByNewline", "[vol\nw=1\n[volprobe]\nc=2", "volprobe", {"-c=2"}},
    {"HeaderOpenAtEnd", "[volprobe]\nw=1\n[volpr", "volprobe", {"-w=1"}},
    {"BadLineAfterOtherHeader", "[volprobe]\nw=1\n[other]\nnoequals", "volprobe", {"-w=1"}},
    {"CommentThenTextBeforeHeader", "  ; c\n  junk\n[volprobe]\nw=1\n", "volprobe", {},
     section_error::config_file_error},
    {"LastLineWithoutEquals", "[volprobe]\nw=1\nnoequals", "volprobe", {},
     section_error::config_file_error},
};

// Both TEST_P bodies below hang on this one fixture name, so the single instantiation runs each of
// them over the whole table.
class ReadSection : public testing::TestWithParam<section_case> {};

TEST_P(ReadSection, GivesOptionsOrError) {
  const section_case& c = GetParam();
  section_result result = read_section(c.text, c.section);
  // Both fields are checked for every row, so an error must also come with an empty list: in
  // NoEqualsInWanted the good line "w=1" is dropped once "noequals" fails.
  EXPECT_EQ(result.options, c.expected);
  EXPECT_EQ(result.error, c.error);
}

// The row name becomes part of the test name, so it must be unique in the table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, ReadSection, testing::ValuesIn(section_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Fed in two or three pieces split at every position, each text gives what
// it gives whole.
TEST_P(ReadSection, SameResultInPieces) {
  const section_case& c = GetParam();
  const std::string_view text = c.text;
  // With n bytes this makes (n+1)(n+2)/2 splits: the 17 bytes of PlainHeader give 171. Empty
  // pieces occur whenever i is 0, j equals i or j is the size, so feed must accept them without
  // changing the outcome. The empty text still gets one round, with three empty pieces.
  for (size_t i = 0; i <= text.size(); ++i)
    for (size_t j = i; j <= text.size(); ++j) {
      // A fresh reader for each split, because a reader carries its state from one feed to the
      // next.
      section_reader reader(c.section);
      reader.feed(text.substr(0, i));
      reader.feed(text.substr(i, j - i));
      reader.feed(text.substr(j));
      section_result result = reader.finish();
      // ASSERT rather than EXPECT stops at the first bad split, which keeps one defect from
      // printing hundreds of failures.
      ASSERT_EQ(result.options, c.expected) << "split at " << i << " and " << j;
      ASSERT_EQ(result.error, c.error) << "split at " << i << " and " << j;
    }
}

// An error is reported by the byte that decides it, before the input ends.
struct early_error_case {
  const char* name;
  std::string text;
  size_t decided_at;  // npos: only the end of input decides it
};

void PrintTo(const early_error_case& c, std::ostream* os) { *os << c.name; }

// Offsets count from 0. In "[volprobe]\n=x" the header takes bytes 0 to 9 and the newline byte 10,
// so the equals sign at 11 decides. A line lacking an equals sign is only decided by its newline,
// since one could still follow; with CR LF that is the LF at 20, not the CR at 19.
const early_error_case early_error_cases[] = {
    {"TextBeforeHeader", "junk", 0},
    {"TextAfterComment", "  ; c\n  junk", 8},
    {"EqualsAtLineStart", "[volprobe]\n=x", 11},
    {"EqualsAfterBlanks", "[volprobe]\n   = 5\n", 14},
    {"EqualsAfterMultiLineHeader", "[\r\nvolprobe\r\n]\r\n=x", 16},
    {"NoEqualsAtLineEnd", "[volprobe]\nnoequals\nmore", 19},
    {"NoEqualsAtCrLf", "[volprobe]\nnoequals\r\n", 20},
    {"NoEqualsAtEnd", "[volprobe]\nw=1\nnoequals", std::string::npos},
};

class SectionReaderEarlyError : public testing::TestWithParam<early_error_case> {};

TEST_P(SectionReaderEarlyError, AtTheDecidingByte) {
  const early_error_case& c = GetParam();
  section_reader reader("volprobe");
  for (size_t i = 0; i < c.text.size(); ++i) {
    // The one-byte piece is a temporary that is gone after this statement, so the reader must keep
    // for itself whatever it still needs of it.
    section_error got = reader.feed(c.text.substr(i, 1));
    // npos is the largest size_t, so for that row the comparison is never true and each feed must
    // report none.
    ASSERT_EQ(got, i >= c.decided_at ? section_error::config_file_error : section_error::none)
        << "after byte " << i;
  }
  // A decided error stays, whatever follows.
  if (c.decided_at != std::string::npos) {
    // The added text would be a valid wanted section by itself, which shows that later good input
    // does not clear the error.
    EXPECT_EQ(reader.feed("\n[volprobe]\nw=1\n"), section_error::config_file_error);
  }
  // For the npos row this call makes the decision, as the unfinished last line can no longer gain
  // an equals sign; for the others it repeats the error already found.
  EXPECT_EQ(reader.finish().error, section_error::config_file_error);
}

INSTANTIATE_TEST_SUITE_P(Cases, SectionReaderEarlyError, testing::ValuesIn(early_error_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Complements the byte-by-byte test: here the deciding byte lies inside a larger piece, and feed
// must still report it from that same call.
TEST(SectionReader, WholePiecesDecideEarly) {
  section_reader junk("volprobe");
  EXPECT_EQ(junk.feed("junk"), section_error::config_file_error);
  section_reader equals("volprobe");
  EXPECT_EQ(equals.feed("[volprobe]\n=x"), section_error::config_file_error);
  section_reader open_line("volprobe");
  // No error yet, because the next piece could continue the line with an equals sign; the newline
  // fed below closes it.
  EXPECT_EQ(open_line.feed("[volprobe]\nnoequals"), section_error::none);
  EXPECT_EQ(open_line.feed("\n"), section_error::config_file_error);
}

// The first option line is over 23000 bytes long, and the short line after it shows that reading
// resumes at the right place.
TEST(ReadSectionLongLine, IsReadWhole) {
  std::string value(20000, 'x');
  std::string key(3000, 'k');
  section_result result =
      read_section("[volprobe]\n" + key + " = " + value + "\nw=1\n", "volprobe");
  EXPECT_EQ(result.error, section_error::none);
  EXPECT_EQ(result.options, (options{"--" + key + "=" + value, "-w=1"}));
}

struct locator_case {
  const char* name;
  const char* locator;
  std::string section;
  // No value means the locator has no "@"; an empty string means it has one with nothing after it.
  // The two must stay distinct.
  std::optional<std::string> file;
};

void PrintTo(const locator_case& c, std::ostream* os) { *os << c.name; }

// The first "@" divides the locator, so "a@b@c" gives section "a" and file "b@c". An empty section
// part falls back to the default section.
const locator_case locator_cases[] = {
    {"Absent", nullptr, "volprobe", std::nullopt},
    {"Empty", "", "volprobe", std::nullopt},
    {"SectionOnly", "disk1", "disk1", std::nullopt},
    {"AtAlone", "@", "volprobe", ""},
    {"SectionAndEmptyFile", "disk1@", "disk1", ""},
    {"FileOnly", "@/etc/x.ini", "volprobe", "/etc/x.ini"},
    {"SectionAndFile", "disk1@/etc/x.ini", "disk1", "/etc/x.ini"},
    {"SecondAtBelongsToFile", "a@b@c", "a", "b@c"},
};

class SplitLocator : public testing::TestWithParam<locator_case> {};

TEST_P(SplitLocator, GivesSectionAndFile) {
  const locator_case& c = GetParam();
  // The second argument is the default section, which the rows with a null, empty or "@"-led
  // locator expect back.
  locator_parts parts = split_locator(c.locator, "volprobe");
  EXPECT_EQ(parts.section, c.section);
  // Comparing the optional itself, not its content, makes a missing file differ from an empty
  // name.
  EXPECT_EQ(parts.file, c.file);
}

INSTANTIATE_TEST_SUITE_P(Cases, SplitLocator, testing::ValuesIn(locator_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace volprobe
