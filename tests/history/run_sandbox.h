// SPDX-License-Identifier: GPL-3.0-or-later
// What the end-to-end tests of the histories share: a run as root or as
// nobody in a sandbox with a /run and /var/lib of its own, and the history
// directory's files as the tests read them.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history/bucket_file.h"
#include "history/history.h"
#include "support/run.h"
#include "support/sandbox.h"

namespace volprobe::test {

inline constexpr uint64_t MiB = 1048576;

struct account_case {
  const char* name;
  std::optional<account> as;
  const char* history_dir;  // where the account's runs keep their histories
};

inline std::ostream& operator<<(std::ostream& os, const account_case& c) { return os << c.name; }

inline std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// What `dir` holds, by name, sorted; "missing" when it is not there.
inline std::string listing(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return "missing";
  std::vector<std::string> names;
  while (const dirent* e = readdir(d))
    if (e->d_name[0] != '.') names.emplace_back(e->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  std::string text;
  for (const std::string& n : names) text += (text.empty() ? "" : " ") + n;
  return text;
}

inline std::string boot_id() {
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string id;
  std::getline(in, id);
  return id;
}

// The history file name of the tmpfs mounted at `dir` from `source`.
inline std::string history_name(const std::string& dir, const std::string& source) {
  struct statvfs st;
  if (statvfs(dir.c_str(), &st) != 0) return errno_text("statvfs " + dir);
  return history::file_name(history::identity_key({"tmpfs", source, st.f_fsid}, boot_id()));
}

// What the file `path` is: its mode, size and owner; "missing".
inline std::string file_state(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return "missing";
  char mode[8];
  std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(st.st_mode & 07777));
  return std::string(mode) + " " + std::to_string(st.st_size) + " uid " + std::to_string(st.st_uid) +
         (S_ISREG(st.st_mode) ? "" : " not a regular file");
}

// The buckets of the history file `file` that are whole, as "AVAIL/USED"
// in MiB, and the file's size.
inline std::string buckets_in(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  std::string text = std::to_string(bytes.size()) + " bytes:";
  for (std::uint32_t i = 0; i < history::bucket_count; ++i) {
    const std::size_t at = history::slots_offset + i * history::slot_size;
    if (at + history::slot_size > bytes.size()) break;
    const std::optional<history::bucket> b = history::decode_slot(
        {reinterpret_cast<const unsigned char*>(bytes.data()) + at, history::slot_size}, i);
    if (b)
      text += " " + std::to_string(b->min_avail_bytes / MiB) + "/" +
              std::to_string(b->max_used_bytes / MiB);
  }
  return text;
}

// Waits, where the clock is in the last seconds of a bucket, for the next
// one: the runs that follow all fall in one bucket.
inline void wait_for_a_fresh_bucket() {
  if (const std::time_t now = std::time(nullptr); now % history::bucket_seconds > 280)
    sleep(static_cast<unsigned>(history::bucket_seconds - now % history::bucket_seconds));
}

class HistoryRun : public testing::TestWithParam<account_case> {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the history places need root to set up";
    sb_ = std::make_unique<sandbox>();
    VOLPROBE_REQUIRE_SANDBOX(*sb_);
    for (const char* dir : {"/run", "/var/lib"})
      ASSERT_EQ(mount("volprobe-places", dir, "tmpfs", 0, "size=4m,mode=0755"), 0)
          << errno_text(dir);
    ASSERT_EQ(mkdir("/var/lib/volprobe-users", 0700), 0);
    ASSERT_EQ(chmod("/var/lib/volprobe-users", 01777), 0);
  }

  run_result run(const std::vector<std::string>& args) {
    run_options o;
    o.as_account = GetParam().as;
    return run_volprobe(args, o);
  }

  std::unique_ptr<sandbox> sb_;
};

inline const auto history_accounts =
    testing::Values(account_case{"root", std::nullopt, "/var/lib/volprobe"},
                    account_case{"nobody", nobody, "/var/lib/volprobe-users/65534"});

}  // namespace volprobe::test
