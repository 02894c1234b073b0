// SPDX-License-Identifier: GPL-3.0-or-later
// The -p probe of selection against filesystems that never answer:
// it is bounded by the timeout settings of the whole command line, it
// leaves a filesystem an earlier run is stuck on to the measuring, which
// ends the run there in list order, and it is blamed only on the filesystem
// that holds its name as a path.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "supervisor/cut_off.h"
#include "supervisor/hung_mount.h"
#include "support/run.h"
#include "support/sandbox.h"
#include "support/temp_dir.h"

namespace volprobe::test {
namespace {

using strings = std::vector<std::string>;

// A directory DIR beside the hung mount with a second filesystem of the
// same kind at DIR/hang and a plain directory DIR/hangx.
class near_hung {
 public:
  near_hung(hung_mount& fs, const std::string& mode) {
    if (dir_.path().empty()) return;
    mkdir((dir_ / "hang").c_str(), 0755);
    mkdir((dir_ / "hangx").c_str(), 0755);
    mounted_ = fs.mount_another(mode, dir_ / "hang").empty();
  }
  // The second mount is detached first: removing the directory must not
  // look into it.
  ~near_hung() { umount2((dir_ / "hang").c_str(), MNT_DETACH); }
  near_hung(const near_hung&) = delete;
  near_hung& operator=(const near_hung&) = delete;

  bool ready() const { return mounted_; }
  const std::string& dir() const { return dir_.path(); }

 private:
  temp_dir dir_{"volprobe-near"};
  bool mounted_ = false;
};

std::string device_of(const std::string& dir) {
  std::ifstream in("/proc/self/mounts");
  std::string line, found;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string device, point;
    fields >> device >> point;
    if (point == dir) found = device;
  }
  return found;
}

// `text` with every MOUNT, DIR and DEVICE replaced, in one pass.
std::string placed(const std::string& text, const std::string& mount, const std::string& dir,
                   const std::string& device) {
  const std::pair<std::string, std::string> words[] = {
      {"MOUNT", mount}, {"DIR", dir}, {"DEVICE", device}};
  std::string out;
  for (size_t at = 0; at < text.size();) {
    bool replaced = false;
    for (const auto& [word, value] : words) {
      if (text.compare(at, word.size(), word) != 0) continue;
      out += value;
      at += word.size();
      replaced = true;
      break;
    }
    if (!replaced) out += text[at++];
  }
  return out;
}

run_result run_placed(const strings& args, const std::string& mount, const near_hung& near,
                      const std::string& device) {
  strings placed_args;
  for (const std::string& a : args) placed_args.push_back(placed(a, mount, near.dir(), device));
  run_options options;
  options.kill_after_seconds = 15;
  return run_volprobe(placed_args, options);
}

struct probe_case {
  const char* name;
  const char* mode;  // what the filesystem leaves unanswered
  // The run before, which leaves a process stuck on DIR/hang; empty: none.
  bool earlier_run;
  // MOUNT stands for the hung mount, DIR for the directory beside it,
  // DEVICE for their device.
  strings args;
  const char* out;
  int exit_code;
  double seconds;
};

TEST(BlockedProbe, EndsAsTheWholeCommandLineSaysInListOrder) {
  const probe_case cases[] = {
      // The timeout settings hold from the start, wherever they stand.
      {"-t after a probe that hangs", "getattr", false,
       {"-w", "10%", "-c", "5%", "-p", "MOUNT", "-t", "2:UNKNOWN"},
       "UNKNOWN - Plugin timed out\n", 3, 2},
      // A blocked filesystem ends the run at once, in -t's state.
      {"-t after a probe of a blocked filesystem", "statfs", true,
       {"-w", "10%", "-c", "5%", "-p", "DIR/hang", "-t", "2:UNKNOWN"},
       "DISK UNKNOWN - DIR/hang is not responding: no answer for 1 s\n", 3, 0},
      {"--query-timeout after a probe that hangs", "getattr", false,
       {"-w", "10%", "-p", "MOUNT", "--query-timeout=1"},
       "DISK CRITICAL - MOUNT is not responding: no answer within 1 s\n", 2, 1},
      {"-t from extra options after a probe that hangs", "getattr", false,
       {"-w", "10%", "-p", "MOUNT", "--extra-opts=@/run/late.ini"},
       "WARNING - Plugin timed out\n", 1, 2},
      // A blocked filesystem ends the run in its place in the list.
      {"blocked after hung", "statfs", true,
       {"-w", "10%", "-c", "5%", "-p", "MOUNT", "-p", "DIR/hang", "--query-timeout=1"},
       "DISK CRITICAL - MOUNT is not responding: no answer within 1 s\n", 2, 1},
      {"blocked after hung, by expression", "statfs", true,
       {"-w", "10%", "-c", "5%", "-p", "MOUNT", "-r", "^DIR/hang$", "--query-timeout=1"},
       "DISK CRITICAL - MOUNT is not responding: no answer within 1 s\n", 2, 1},
      // A name that only begins with the blocked mount point is not on it.
      {"missing beside the blocked mount point", "statfs", true,
       {"-w", "10%", "-c", "5%", "-p", "DIR/hangx/missing"},
       "DISK CRITICAL - DIR/hangx/missing is not accessible: No such file or directory\n", 2, 0},
      {"beside the blocked mount point, its device excluded", "statfs", true,
       {"-x", "DEVICE", "-w", "10%", "-c", "5%", "-p", "DIR/hangx"},
       "DISK UNKNOWN - free space:|\n", 3, 0},
  };
  for (const probe_case& c : cases) {
    SCOPED_TRACE(c.name);
    hung_mount fs(c.mode);
    if (!fs.skip_reason().empty()) GTEST_SKIP() << fs.skip_reason();
    VOLPROBE_REQUIRE_SYSTEM_TABLE(fs.path());
    near_hung near(fs, c.mode);
    ASSERT_TRUE(near.ready()) << "cannot mount a second test filesystem beside it";
    const std::string device = device_of(near.dir() + "/hang");
    std::ofstream("/run/late.ini") << "[volprobe]\ntimeout=2:WARNING\n";
    if (c.earlier_run)
      expect_cut_off(run_placed({"-t", "1", "-w", "10%", "-c", "5%", "-p", "DIR/hang"},
                                fs.path(), near, device),
                     "CRITICAL - Plugin timed out\n", 2, 1);
    expect_cut_off(run_placed(c.args, fs.path(), near, device),
                   placed(c.out, fs.path(), near.dir(), device), c.exit_code, c.seconds);
  }
}

}  // namespace
}  // namespace volprobe::test
