// SPDX-License-Identifier: GPL-3.0-or-later
// The run page's query slots, and the record directory with its files: the
// locks alone tell a stuck run from a live one and from one that has ended.
#include "supervisor/record.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "supervisor/record_dir.h"
#include "supervisor/run_page.h"
#include "support/run.h"
#include "support/sandbox.h"

namespace volprobe::test {
namespace {

using namespace supervisor;

const query_key hung_key{"server:/export", "/mnt/hung", "nfs4"};

TEST(RunPage, SlotHoldsTheQueryUntilItEnds) {
  auto page = std::make_unique<run_page>();
  query_slot& slot = page->slots[0];
  EXPECT_FALSE(read_query(slot)) << "a zeroed slot is idle";
  write_query(slot, hung_key, "/mnt/hung/data", 1234);
  std::optional<query_seen> seen = read_query(slot);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->device, "server:/export");
  EXPECT_EQ(seen->mount_dir, "/mnt/hung");
  EXPECT_EQ(seen->fs_type, "nfs4");
  EXPECT_EQ(seen->path, "/mnt/hung/data");
  EXPECT_EQ(seen->started_ns, 1234);
  EXPECT_TRUE(same_filesystem(*seen, hung_key));
  clear_query(slot);
  EXPECT_FALSE(read_query(slot));
  write_query(slot, hung_key, "/mnt/hung", 99);
  ASSERT_TRUE(read_query(slot));
  EXPECT_EQ(read_query(slot)->started_ns, 99);
}

TEST(RunPage, FilesystemIsTheWholeEntry) {
  auto page = std::make_unique<run_page>();
  write_query(page->slots[0], {"ab", "c", "t"}, "c", 0);
  const query_seen seen = *read_query(page->slots[0]);
  EXPECT_TRUE(same_filesystem(seen, {"ab", "c", "t"}));
  for (const query_key& other : {query_key{"a", "bc", "t"}, query_key{"ab", "c", "u"},
                                 query_key{"ab", "cd", "t"}, query_key{"", "abc", "t"}})
    EXPECT_FALSE(same_filesystem(seen, other)) << other.device << "|" << other.mount_dir;

  // Texts longer than a slot are cut; the hash of the whole still tells
  // entries that differ only beyond the cut apart.
  const std::string long_dir = "/" + std::string(2000, 'd');
  write_query(page->slots[1], {"dev", long_dir + "1", "ext4"}, long_dir, 0);
  const query_seen cut = *read_query(page->slots[1]);
  EXPECT_LT(cut.mount_dir.size(), long_dir.size());
  EXPECT_TRUE(same_filesystem(cut, {"dev", long_dir + "1", "ext4"}));
  EXPECT_FALSE(same_filesystem(cut, {"dev", long_dir + "2", "ext4"}));
}

TEST(RunPage, FirstQueryToTimeOut) {
  auto page = std::make_unique<run_page>();
  EXPECT_FALSE(first_to_time_out(*page, 5, 0, 0));
  EXPECT_FALSE(any_query(*page));
  // Boot-time clock at 100 s, monotonic at 40 s; queries began at 97 s and
  // 99 s boot time.
  write_query(page->slots[3], hung_key, "/later", 99'000'000'000);
  write_query(page->slots[1], hung_key, "/first", 97'000'000'000);
  EXPECT_TRUE(any_query(*page));
  std::optional<overdue_query> first =
      first_to_time_out(*page, 5, 40'000'000'000, 100'000'000'000);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->query.path, "/first");
  EXPECT_EQ(first->cut_ns, 42'000'000'000);
}

TEST(RunPage, OnlyTheAwaitedJobTimesOut) {
  // Worker queries of jobs 7 (begun at 90 s) and 9 (95 s) ahead of the run,
  // and one of the run's own thread (98 s): the run's own, until it waits
  // for a job; then that job too, from when its query began.
  auto page = std::make_unique<run_page>();
  write_query(page->slots[1], hung_key, "/job7", 90'000'000'000, 7);
  write_query(page->slots[2], hung_key, "/job9", 95'000'000'000, 9);
  auto first = [&] { return first_to_time_out(*page, 5, 40'000'000'000, 100'000'000'000); };
  EXPECT_FALSE(first());
  write_query(page->slots[0], hung_key, "/own", 98'000'000'000);
  ASSERT_TRUE(first());
  EXPECT_EQ(first()->query.path, "/own");
  clear_query(page->slots[0]);
  page->header.awaited_job = 9;
  ASSERT_TRUE(first());
  EXPECT_EQ(first()->query.path, "/job9");
  EXPECT_EQ(first()->cut_ns, 40'000'000'000);
  page->header.awaited_job = 8;
  EXPECT_FALSE(first());
}

// A private /run of its own, for the record directory.
class RecordDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the record directory of root needs root";
    if (std::string reason = test::enter_private_mount_namespace(); !reason.empty())
      GTEST_SKIP() << reason;
    ASSERT_EQ(mount("volprobe-run", "/run", "tmpfs", 0, "mode=0755,size=4m"), 0)
        << std::strerror(errno);
    ASSERT_TRUE(mount_namespace(ns));
  }

  namespace_id ns;
};

TEST_F(RecordDirectory, MadeClosedAndRefusedWhenOthersCouldWriteIt) {
  int dir = open_record_dir(0);
  ASSERT_GE(dir, 0);
  struct stat st;
  ASSERT_EQ(stat("/run/volprobe", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  close(dir);

  struct unsafe_case {
    const char* name;
    void (*make)();
  };
  const unsafe_case cases[] = {
      {"symbolic link", [] { symlink("/run/elsewhere", "/run/volprobe"); }},
      {"other owner",
       [] {
         mkdir("/run/volprobe", 0700);
         if (chown("/run/volprobe", 1, 1) != 0) ADD_FAILURE() << "chown";
       }},
      {"readable by others",
       [] {
         mkdir("/run/volprobe", 0700);
         chmod("/run/volprobe", 0755);
       }},
      {"per-user directory writable by others", [] { chmod("/run", 01777); }},
      {"a file", [] { close(open("/run/volprobe", O_CREAT | O_WRONLY, 0600)); }},
  };
  for (const unsafe_case& c : cases) {
    rmdir("/run/volprobe");
    unlink("/run/volprobe");
    chmod("/run", 0755);
    mkdir("/run/elsewhere", 0700);
    c.make();
    EXPECT_EQ(open_record_dir(0), -1) << c.name;
  }
  EXPECT_EQ(open_record_dir(12345), -1) << "no /run/user/12345";
}

TEST_F(RecordDirectory, OtherUsersKeepTheirsInTheirRuntimeDirectory) {
  ASSERT_EQ(mkdir("/run/user", 0755), 0);
  ASSERT_EQ(mkdir("/run/user/65534", 0700), 0);
  ASSERT_EQ(chown("/run/user/65534", 65534, 65534), 0);
  EXPECT_EXIT(
      {
        if (setegid(65534) != 0 || seteuid(65534) != 0) _exit(2);
        int dir = open_record_dir(65534);
        struct stat st;
        bool made = dir >= 0 && fstat(dir, &st) == 0 && st.st_uid == 65534 &&
                    (st.st_mode & 07777) == 0700;
        bool others_refused = open_record_dir(65533) == -1;
        _exit(made && others_refused ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A run holding its file as a supervised run does, in a child: its own open
// of the file with byte 0 locked, a query in its slot. Writes one byte to
// `ready` when set up, then waits to be killed.
pid_t start_run(const record_file& file, int ready) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  close(file.supervisor_fd);
  void* at = mmap(nullptr, sizeof(run_page), PROT_READ | PROT_WRITE, MAP_SHARED, file.run_fd,
                  file.page_offset());
  if (at == MAP_FAILED || !lock_for_run(file)) _exit(1);
  auto* page = static_cast<run_page*>(at);
  write_query(page->slots[0], hung_key, "/mnt/hung", 5);
  if (write(ready, "r", 1) != 1) _exit(1);
  for (;;) pause();
}

TEST_F(RecordDirectory, LocksTellLiveStuckAndEndedRuns) {
  // Each run opens the directory afresh and reads it.
  auto read_record = [](const namespace_id& in, record_file& file) {
    int dir = open_record_dir(0);
    EXPECT_GE(dir, 0);
    return dir < 0 ? std::vector<query_seen>{} : open_record(dir, in, file);
  };
  record_file first;
  EXPECT_TRUE(read_record(ns, first).empty());
  ASSERT_GE(first.supervisor_fd, 0);
  {  // the page header, as the supervisor writes it
    void* at = mmap(nullptr, sizeof(run_page), PROT_READ | PROT_WRITE, MAP_SHARED,
                    first.supervisor_fd, first.page_offset());
    ASSERT_NE(at, MAP_FAILED);
    auto* page = static_cast<run_page*>(at);
    page->header = page_header{page_magic, ns.dev, ns.ino, 0, 0, 0, {}};
    munmap(at, sizeof(run_page));
  }
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t run = start_run(first, ready[1]);
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(first.run_fd);

  // Run and supervisor there: a live run, no blocked query; a new place.
  record_file second;
  EXPECT_TRUE(read_record(ns, second).empty());
  EXPECT_NE(second.place, first.place);
  close(second.supervisor_fd);
  close(second.run_fd);

  // The supervisor gone, the run still there: stuck. The second place
  // belongs to no run now and is taken over.
  close(first.supervisor_fd);
  record_file third;
  std::vector<query_seen> blocked = read_record(ns, third);
  ASSERT_EQ(blocked.size(), 1u);
  EXPECT_TRUE(same_filesystem(blocked[0], hung_key));
  EXPECT_EQ(blocked[0].started_ns, 5);
  EXPECT_EQ(third.place, second.place);
  close(third.supervisor_fd);
  close(third.run_fd);

  // Another mount namespace sees nothing blocked.
  record_file elsewhere;
  EXPECT_TRUE(read_record(namespace_id{ns.dev, ns.ino + 1}, elsewhere).empty());
  close(elsewhere.supervisor_fd);
  close(elsewhere.run_fd);

  // The run ended: its place is free again, its old query forgotten.
  kill(run, SIGKILL);
  waitpid(run, nullptr, 0);
  record_file fourth;
  EXPECT_TRUE(read_record(ns, fourth).empty());
  auto page = std::make_unique<run_page>();
  ASSERT_EQ(pread(fourth.run_fd, page.get(), record_size, fourth.page_offset()),
            static_cast<ssize_t>(record_size));
  EXPECT_FALSE(read_query(page->slots[0])) << "a file taken over keeps an old query";
  close(fourth.supervisor_fd);
  close(fourth.run_fd);
}

// The queries in progress in the places of the record file, and how many
// places it has (none: there is no record file).
std::vector<query_seen> queries_in_record(size_t& places) {
  std::vector<query_seen> seen;
  places = 0;
  int fd = open("/run/volprobe/record", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return seen;
  auto page = std::make_unique<run_page>();
  for (off_t at = 0; pread(fd, page.get(), record_size, at) == static_cast<ssize_t>(record_size);
       at += page_stride, ++places)
    for (const query_slot& slot : page->slots)
      if (std::optional<query_seen> q = read_query(slot)) seen.push_back(std::move(*q));
  close(fd);
  return seen;
}

// A run that ends while one of its threads is inside a query (the main
// thread ends it, a worker is still measuring) leaves no query in progress
// in its record once it is reaped: a run reading the record just then, while
// the locks of the ended run are being let go, must not take that query for
// one that blocks.
TEST_F(RecordDirectory, AnEndedRunLeavesNoQueryInProgress) {
  for (const char* how : {"0", "2"}) {
    run_result r = run_program(SUPERVISED_PROBE, {"unended", "/mnt/probe", "exit", how});
    ASSERT_EQ(r.exit_status, std::atoi(how)) << r;
    size_t places = 0;
    std::vector<query_seen> left = queries_in_record(places);
    EXPECT_EQ(places, 1u) << "the run kept no place in the record";
    EXPECT_TRUE(left.empty()) << "exit " << how << ": a query on " << left.front().path
                              << " left in progress";
  }
}

}  // namespace
}  // namespace volprobe::test
