// SPDX-License-Identifier: GPL-3.0-or-later
// The -v note of messages that stay in English although the environment
// asks for another language: a locale that is not generated, LANGUAGE under
// the C locale, a language without a catalogue. Runs as nobody, as a
// monitoring host's checks do; locales come only from a directory of the
// test's own (LOCPATH), so what the machine has generated does not count.
#include <unistd.h>

#include <string>
#include <vector>

#include "check/e2e/e2e.h"
#include "support/generated_locale.h"
#include "support/temp_dir.h"

namespace volprobe::test {
namespace {

const std::string status_line =
    "DISK OK - free space:" + small_text + "|" + small_perf + "\n";
const std::string not_generated =
    "volprobe: the locale de_DE.UTF-8 is not available (is it generated? see locale -a); "
    "messages stay in English\n";

class LocaleNote : public e2e {
 protected:
  // Runs -W 0 on the small disk (with -v when `verbose`) in the
  // environment `env`, every other locale variable unset.
  run_result run_in(const std::vector<std::string>& env, bool verbose) {
    run_options o;
    o.env = {"LC_ALL=", "LC_MESSAGES=", "LANG=", "LANGUAGE="};
    if (std::getenv("LOCPATH") == nullptr) o.env.push_back("LOCPATH=" + locales_.path());
    o.env.insert(o.env.end(), env.begin(), env.end());
    if (geteuid() == 0) o.as_account = nobody;
    std::vector<std::string> args = {"-W", "0", "-p", small};
    if (verbose) args.insert(args.begin(), "-v");
    return run(args, o);
  }

  temp_dir locales_{"volprobe-no-locales"};  // an empty locale directory
};

TEST_F(LocaleNote, SaysOnceWhyMessagesStayEnglishOnlyUnderV) {
  struct {
    std::vector<std::string> env;
    bool verbose;
    std::string note;
  } cases[] = {
      {{"LANG=de_DE.UTF-8"}, true, not_generated},
      {{"LC_MESSAGES=de_DE.UTF-8", "LANG=C"}, true, not_generated},
      {{"LC_ALL=de_DE.UTF-8", "LANG=en_US.UTF-8"}, true, not_generated},
      {{"LANG=de_DE.UTF-8"}, false, ""},  // without -v the run is as it was
      {{"LANG=C", "LANGUAGE=de:fr"}, true,
       "volprobe: LANGUAGE=de takes effect only with a locale other than C (set LANG to one "
       "that locale -a lists); messages stay in English\n"},
      // English, or the C locale, is what was asked for.
      {{"LANG=en_US.UTF-8"}, true, ""},
      {{"LANG=de_DE.UTF-8", "LANGUAGE=en"}, true, ""},
      {{"LANG=C"}, true, ""},
      {{"LC_ALL=POSIX"}, true, ""},
      {{"LANG=C.UTF-8"}, true, ""},
      {{}, true, ""},
  };
  for (const auto& c : cases) {
    std::string env;
    for (const std::string& e : c.env) env += e + " ";
    SCOPED_TRACE(env + (c.verbose ? "-v" : "without -v"));
    const run_result r = run_in(c.env, c.verbose);
    EXPECT_EQ(r.out, c.note + status_line) << r;
    EXPECT_EQ(r.err, "") << r;
    EXPECT_EQ(r.exit_status, 0) << r;
  }
}

// A generated locale of a language that has no catalogue here: the note
// names the directory searched.
TEST_F(LocaleNote, NamesTheCatalogueDirectoryForALanguageWithoutCatalogue) {
  generated_locale french("fr_FR.UTF-8", "fr_FR");
  if (!french.skip_reason().empty()) GTEST_SKIP() << french.skip_reason();
  const std::string missing = std::string("volprobe: no message catalogue for fr_FR.UTF-8 in ") +
                              VOLPROBE_LOCALEDIR + "; messages stay in English\n";
  const run_result r = run_in({"LANG=fr_FR.UTF-8"}, true);
  // French figures: the locale is in force, only its messages are missing.
  EXPECT_EQ(r.out, missing + "DISK OK - free space: /tmp/volprobe-e2e/small 5 MiB (62,50% "
                             "inode=100%);|" + small_perf + "\n")
      << r;
  const run_result quiet = run_in({"LANG=fr_FR.UTF-8"}, false);
  EXPECT_EQ(quiet.out.find("volprobe:"), std::string::npos) << quiet;
}

}  // namespace
}  // namespace volprobe::test
