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

#include "runtime/ordered_jobs.h"
#include "supervisor/record_dir.h"
#include "supervisor/record_map.h"
#include "supervisor/run_page.h"
#include "support/run.h"
#include "support/sandbox.h"

namespace volprobe::test {
namespace {

using namespace supervisor;

const query_key hung_key{"server:/export", "/mnt/hung", "nfs4"};

TEST(RunPage, SlotHoldsTheQueryUntilItEnds) {
  auto page = std::make_unique<place_page>();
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
  EXPECT_TRUE(same_entry(*seen, hung_key));
  clear_query(slot);
  EXPECT_FALSE(read_query(slot));
  write_query(slot, hung_key, "/mnt/hung", 99);
  ASSERT_TRUE(read_query(slot));
  EXPECT_EQ(read_query(slot)->started_ns, 99);
}

TEST(RunPage, FilesystemIsTheWholeEntry) {
  auto page = std::make_unique<place_page>();
  write_query(page->slots[0], {"ab", "c", "t"}, "c", 0);
  const query_seen seen = *read_query(page->slots[0]);
  EXPECT_TRUE(same_entry(seen, {"ab", "c", "t"}));
  for (const query_key& other : {query_key{"a", "bc", "t"}, query_key{"ab", "c", "u"},
                                 query_key{"ab", "cd", "t"}, query_key{"", "abc", "t"}})
    EXPECT_FALSE(same_entry(seen, other)) << other.device << "|" << other.mount_dir;

  // Texts longer than a slot are cut, and compared as far as stored.
  const std::string long_dir = "/" + std::string(2000, 'd');
  write_query(page->slots[1], {"dev", long_dir + "1", "ext4"}, long_dir, 0);
  const query_seen cut = *read_query(page->slots[1]);
  EXPECT_LT(cut.mount_dir.size(), long_dir.size());
  EXPECT_TRUE(same_entry(cut, {"dev", long_dir + "1", "ext4"}));
  EXPECT_FALSE(same_entry(cut, {"dev", "/" + std::string(1000, 'e'), "ext4"}));
}

TEST(RunPage, FirstQueryToTimeOut) {
  auto page = std::make_unique<place_page>();
  EXPECT_FALSE(first_to_time_out(*page, 0, 5, 0, 0));
  EXPECT_FALSE(any_query(*page));
  // Boot-time clock at 100 s, monotonic at 40 s; queries began at 97 s and
  // 99 s boot time.
  write_query(page->slots[3], hung_key, "/later", 99'000'000'000);
  write_query(page->slots[1], hung_key, "/first", 97'000'000'000);
  EXPECT_TRUE(any_query(*page));
  std::optional<overdue_query> first =
      first_to_time_out(*page, 0, 5, 40'000'000'000, 100'000'000'000);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->query.path, "/first");
  EXPECT_EQ(first->cut_ns, 42'000'000'000);
}

TEST(RunPage, OnlyTheAwaitedJobTimesOut) {
  // Worker queries of jobs 7 (begun at 90 s) and 9 (95 s) ahead of the run,
  // and one of the run's own thread (98 s): the run's own, until it waits
  // for a job; then that job too, from when its query began.
  auto page = std::make_unique<place_page>();
  write_query(page->slots[1], hung_key, "/job7", 90'000'000'000, 7);
  write_query(page->slots[2], hung_key, "/job9", 95'000'000'000, 9);
  std::uint64_t awaited = 0;
  auto first = [&] {
    return first_to_time_out(*page, awaited, 5, 40'000'000'000, 100'000'000'000);
  };
  EXPECT_FALSE(first());
  write_query(page->slots[0], hung_key, "/own", 98'000'000'000);
  ASSERT_TRUE(first());
  EXPECT_EQ(first()->query.path, "/own");
  clear_query(page->slots[0]);
  awaited = 9;
  ASSERT_TRUE(first());
  EXPECT_EQ(first()->query.path, "/job9");
  EXPECT_EQ(first()->cut_ns, 40'000'000'000);
  awaited = 8;
  EXPECT_FALSE(first());
}

// What the fault handler of the record's window does with a SIGBUS: it
// mends a fault inside the window, on whichever thread makes it (the
// window is zeroes then, and the record lost), and lets every other end
// the process as it would have.
struct bus_error_case {
  const char* name;
  void (*cause)(volatile place_page* window);
  bool mended;
};

// A byte of memory mapped from a file with nothing in it: reading it faults.
volatile char* beyond_a_file() {
  const int fd = memfd_create("volprobe-test-empty", MFD_CLOEXEC);
  void* at = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
  return at == MAP_FAILED ? nullptr : static_cast<volatile char*>(at);
}

const bus_error_case bus_error_cases[] = {
    {"a fault inside the window", [](volatile place_page* w) { (void)w->header.magic; }, true},
    {"a fault inside the window on a worker thread",
     [](volatile place_page* w) {
       start_signal_free_thread([w] { (void)w[0].slots[3].seq; }).join();
     },
     true},
    {"a fault elsewhere", [](volatile place_page*) { (void)*beyond_a_file(); }, false},
    {"a SIGBUS sent to the process", [](volatile place_page*) { kill(getpid(), SIGBUS); }, false},
    {"a SIGBUS sent to the thread", [](volatile place_page*) { raise(SIGBUS); }, false},
};

TEST(RecordWindow, OnlyAFaultInsideTheWindowIsMended) {
  for (const bus_error_case& c : bus_error_cases) {
    SCOPED_TRACE(c.name);
    auto run = [&c] {
      const int fd = memfd_create("volprobe-test-record", MFD_CLOEXEC);
      place_page* window = fd >= 0 ? map_record(fd) : nullptr;
      if (window == nullptr) _exit(2);
      c.cause(window);
      const bool zeroes = window->header.magic == 0 && record_lost();
      _exit(zeroes ? 0 : 1);
    };
    if (c.mended)
      EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
    else
      EXPECT_EXIT(run(), ::testing::KilledBySignal(SIGBUS), "");
  }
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

TEST_F(RecordDirectory, MadeReadableAndRefusedWhenOthersCouldWriteIt) {
  // Root's record is read by every account, written by root alone.
  int dir = open_record_dir(0);
  ASSERT_GE(dir, 0);
  struct stat st;
  ASSERT_EQ(stat("/run/volprobe-root", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  close(dir);

  struct unsafe_case {
    const char* name;
    void (*make)();
  };
  const unsafe_case cases[] = {
      {"symbolic link", [] { symlink("/run/elsewhere", "/run/volprobe-root"); }},
      {"other owner",
       [] {
         mkdir("/run/volprobe-root", 0700);
         if (chown("/run/volprobe-root", 1, 1) != 0) ADD_FAILURE() << "chown";
       }},
      {"writable by its group",
       [] {
         mkdir("/run/volprobe-root", 0700);
         chmod("/run/volprobe-root", 0775);
       }},
      {"writable by others",
       [] {
         mkdir("/run/volprobe-root", 0700);
         chmod("/run/volprobe-root", 0757);
       }},
      {"per-user directory writable by others", [] { chmod("/run", 01777); }},
      {"a file", [] { close(open("/run/volprobe-root", O_CREAT | O_WRONLY, 0600)); }},
  };
  for (const unsafe_case& c : cases) {
    rmdir("/run/volprobe-root");
    unlink("/run/volprobe-root");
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
// of the file with its byte locked. Writes one byte to `ready` when set up,
// then waits to be killed.
pid_t start_run(const record_file& file, int ready) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  close(file.supervisor_fd);
  if (!lock_for_run(file)) _exit(1);
  if (write(ready, "r", 1) != 1) _exit(1);
  for (;;) pause();
}

TEST_F(RecordDirectory, LocksTellLiveStuckAndEndedRuns) {
  // Each run opens the directory afresh and takes a place.
  auto take = [this](record_file& file) {
    int dir = open_record_dir(0);
    ASSERT_GE(dir, 0);
    open_record(dir, file);
    ASSERT_GE(file.place, 0);
  };
  record_file first;
  take(first);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t run = start_run(first, ready[1]);
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(first.run_fd);

  // Run and supervisor there: a live run; a new place.
  record_file second;
  take(second);
  EXPECT_NE(second.place, first.place);
  EXPECT_EQ(state_of(second.run_fd, first.place), place_state::live);
  EXPECT_EQ(state_of(second.run_fd, 5), place_state::free);
  close(second.supervisor_fd);
  close(second.run_fd);

  // The supervisor gone, the run still there: stuck. The second place
  // belongs to no run now and is taken over.
  close(first.supervisor_fd);
  record_file third;
  take(third);
  EXPECT_EQ(state_of(third.run_fd, first.place), place_state::stuck);
  EXPECT_EQ(third.place, second.place);

  // The run ended: its place is free again.
  kill(run, SIGKILL);
  waitpid(run, nullptr, 0);
  EXPECT_EQ(state_of(third.run_fd, first.place), place_state::free);
  close(third.supervisor_fd);
  close(third.run_fd);
}

// A place claimed and a query written into it through the mapped file are
// where the file has that place, for other runs to read: places lie
// page_stride apart.
TEST_F(RecordDirectory, MappedPlaceIsTheFilesPlace) {
  record_file first, second;
  for (record_file* file : {&first, &second}) {
    int dir = open_record_dir(0);
    ASSERT_GE(dir, 0);
    open_record(dir, *file);
  }
  ASSERT_EQ(second.place, 1);
  place_page* window = map_record(second.run_fd);
  ASSERT_NE(window, nullptr);
  claim_place(window, 1, ns, second.fresh);
  write_query(place_in(window, 1).slots[0], hung_key, "/mnt/hung", 7);
  auto page = std::make_unique<place_page>();
  ASSERT_EQ(pread(first.run_fd, page.get(), sizeof *page, page_stride),
            static_cast<ssize_t>(sizeof *page));
  EXPECT_EQ(page->header.magic, place_magic);
  std::optional<query_seen> seen = read_query(page->slots[0]);
  ASSERT_TRUE(seen) << "the query is not in the file's place 1";
  EXPECT_EQ(seen->path, "/mnt/hung");
  munmap(window, std::size_t{max_places} * page_stride);
  for (record_file* file : {&first, &second}) {
    close(file->supervisor_fd);
    close(file->run_fd);
  }
}

// The places of the record file whose locks say they are stuck, and how
// many places it has (none: there is no record file).
size_t stuck_places(size_t& places) {
  places = 0;
  int fd = open((std::string("/run/volprobe-root/") + record_file_name).c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st;
  fstat(fd, &st);
  places = static_cast<size_t>(st.st_size / page_stride);
  size_t stuck = 0;
  for (size_t k = 0; k < places; ++k)
    stuck += state_of(fd, static_cast<int>(k)) == place_state::stuck;
  close(fd);
  return stuck;
}

// A run that ends while one of its threads is inside a query (the main
// thread ends it, a worker is still measuring) leaves no place that looks
// stuck once it is reaped: the run's own lock lives only in the run, so
// that a run reading the record while the locks of the ended run are let go
// does not take the query left in its slot for one that blocks.
TEST_F(RecordDirectory, AnEndedRunLeavesNoStuckPlace) {
  for (const char* how : {"0", "2"}) {
    run_result r = run_program(SUPERVISED_PROBE, {"unended", "/mnt/probe", "exit", how});
    ASSERT_EQ(r.exit_status, std::atoi(how)) << r;
    size_t places = 0;
    EXPECT_EQ(stuck_places(places), 0u) << "exit " << how;
    EXPECT_EQ(places, 1u) << "the run kept no place in the record";
  }
}

// A query is marked on the first slot that holds no query in progress:
// queries that ended leave theirs free, one that never ends keeps its own.
// The run's place says how many slots it has used, for the next run there
// to idle.
TEST_F(RecordDirectory, AQueryIsMarkedOnTheFirstFreeSlot) {
  run_result r = run_program(SUPERVISED_PROBE,
                             {"unended", "/mnt/a", "queries", "3", "unended", "/mnt/b", "queries",
                              "2", "unended", "/mnt/probe", "exit", "0"});
  ASSERT_EQ(r.exit_status, 0) << r;
  int fd = open((std::string("/run/volprobe-root/") + record_file_name).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << "the run kept no record";
  auto page = std::make_unique<place_page>();
  ASSERT_EQ(pread(fd, page.get(), sizeof *page, 0), static_cast<ssize_t>(sizeof *page));
  close(fd);
  EXPECT_EQ(page->header.slots_used, 3u);
  const char* const expected[slot_count] = {"/mnt/a", "/mnt/b", "/mnt/probe"};
  for (std::size_t i = 0; i < slot_count; ++i) {
    std::optional<query_seen> seen = read_query(page->slots[i]);
    if (expected[i] == nullptr) {
      EXPECT_FALSE(seen) << "a query left in slot " << i;
    } else {
      ASSERT_TRUE(seen) << "no query in slot " << i;
      EXPECT_EQ(seen->path, expected[i]);
    }
  }
}

// A query finds no free slot while every slot holds a query in progress:
// it is not asked, once the run has waited as long as it may (with -t 1,
// not at all); one that ended leaves its slot to the next.
TEST_F(RecordDirectory, AQueryWithoutAFreeSlotIsNotAsked) {
  std::vector<std::string> args = {"t", "1", "ask", "/mnt/first"};
  for (std::size_t i = 0; i < slot_count; ++i)
    args.insert(args.end(), {"unended", "/mnt/held" + std::to_string(i)});
  args.insert(args.end(), {"ask", "/mnt/last", "exit", "0"});
  run_result r = run_program(SUPERVISED_PROBE, args);
  EXPECT_EQ(r.out, "asked\nnot asked\n");
  EXPECT_EQ(r.exit_status, 0) << r;
}

}  // namespace
}  // namespace volprobe::test
