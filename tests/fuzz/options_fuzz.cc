// SPDX-License-Identifier: GPL-3.0-or-later
// Option processing with an argument vector made from the input (the
// arguments after the program name, NUL-separated), as the check does it:
// the --extra-opts splice, then the option parser, over a fixed mount table
// and configuration file. Both end the run with exit(), so each input runs
// in a child process, as a death test does; the parent checks how it ended
// (a plugin state, and a reason on standard output for any state but OK)
// and adds the child's coverage counters to its own, where libFuzzer reads
// them.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "check/check.h"
#include "check/measure.h"
#include "check/screens.h"
#include "extraopts/extraopts.h"
#include "fuzz/coverage_counters.h"
#include "fuzz/fuzz_check.h"
#include "runtime/usage.h"

extern "C" void __sanitizer_set_report_fd(void* fd);

using namespace volprobe;

namespace {

constexpr int max_args = 64;
constexpr unsigned child_seconds = 10;

// Memory the child writes its end into for the parent.
struct shared_end {
  int status = -1;
  long output_bytes = 0;
  uint8_t counters[];  // counter_count bytes
};

shared_end* shared = nullptr;
size_t counter_count = 0;
int output_fd = -1;
// The options and the mount table read once, before the first fork.
check_options* prepared = nullptr;
mount_inventory* inventory = nullptr;

// In the child, at every exit: hand over the end and the coverage, and skip
// the fuzzer's own exit handling.
void child_end(int status, void*) {
  std::fflush(stdout);
  struct stat st;
  shared->output_bytes = fstat(output_fd, &st) == 0 ? st.st_size : -1;
  shared->status = status;
  std::memcpy(shared->counters, fuzz::coverage_counters(), counter_count);
  _exit(status);
}

std::string make_dir() {
  char dir[] = "/tmp/volprobe-fuzz-XXXXXX";
  FUZZ_REQUIRE(mkdtemp(dir) != nullptr);
  return dir;
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

// The -p probe the run makes: a stat of the path.
struct run_prober : path_prober {
  explicit run_prober(const report_format& o) : o(o) {}
  int probe(const path_parameter& path, const mount_entry* filesystem, bool trace) override {
    return stat_path(o, trace, path, filesystem);
  }
  const report_format& o;
};

[[noreturn]] void run_child(std::vector<std::string>& args) {
  on_exit(child_end, nullptr);
  alarm(child_seconds);
  // Sanitizer reports still reach the fuzzer's standard error; the run's
  // messages go to /dev/null, its standard output to a file of its own.
  const int report_fd = dup(STDERR_FILENO);
  __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(report_fd)));
  const int null_fd = open("/dev/null", O_RDWR);
  output_fd = memfd_create("fuzz-stdout", 0);
  dup2(null_fd, STDIN_FILENO);
  dup2(output_fd, STDOUT_FILENO);
  dup2(null_fd, STDERR_FILENO);

  std::vector<char*> argv{const_cast<char*>(progname)};
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(argv.size()) - 1;
  set_usage_program(progname, print_usage);
  char** expanded = splice_extra_opts(argc, argv.data(), progname);
  const command_line line = read_command_line({expanded, expanded + argc});
  static_cast<report_format&>(*prepared) = line.format;
  static_cast<selection_filters&>(*prepared) = line.filters;
  run_prober prober(*prepared);
  take_selection_steps(*prepared, line.steps, *inventory, prober);
  complete_path_list(*prepared, *inventory);
  std::exit(0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  counter_count = fuzz::coverage_counter_count();
  void* map = mmap(nullptr, sizeof(shared_end) + counter_count, PROT_READ | PROT_WRITE,
                   MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  FUZZ_REQUIRE(map != MAP_FAILED);
  shared = static_cast<shared_end*>(map);

  // A mount table and a configuration file of their own, so that no run
  // depends on the machine's.
  const std::string dir = make_dir();
  write_file(dir + "/mtab",
             "/dev/sda1 / ext4 rw 0 0\n"
             "tmpfs /tmp tmpfs rw 0 0\n"
             "server:/export /mnt/nfs nfs rw 0 0\n"
             "//host/share /mnt/smb cifs rw 0 0\n"
             "proc /proc proc rw 0 0\n"
             "none /mnt/none tmpfs rw 0 0\n"
             "/dev/sda1 /srv/bind ext4 rw,bind 0 0\n");
  write_file(dir + "/plugins.ini",
             "[volprobe]\nwarning = 10%\ncritical = 5%\n"
             "[data]\nw = 20%\nc=10%\npath = /tmp\n[empty]\n; nothing\n");
  setenv("MERVIK_CONFIG_PATH", dir.c_str(), 1);
  static const std::string table = dir + "/mtab";
  prepared = new check_options;
  inventory = new mount_inventory(table.c_str());
  inventory->read();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Counted repetitions make the system's regcomp build automata without
  // bound; that is the expression's writer's own cost, not a finding.
  if (input.find('{') != std::string_view::npos) return 0;
  std::vector<std::string> args;
  for (std::string_view rest = input; !rest.empty() && args.size() < max_args;) {
    const size_t end = rest.find('\0');
    args.emplace_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }

  shared->status = -1;
  const pid_t pid = fork();
  FUZZ_REQUIRE(pid >= 0);
  if (pid == 0) run_child(args);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) FUZZ_REQUIRE(errno == EINTR);

  uint8_t* counters = fuzz::coverage_counters();
  for (size_t i = 0; i < counter_count; ++i)
    if (shared->counters[i] > counters[i]) counters[i] = shared->counters[i];

  if (WIFSIGNALED(status))
    std::fprintf(stderr, "the run ended by signal %d (%s)\n", WTERMSIG(status),
                 WTERMSIG(status) == SIGALRM ? "it took too long" : strsignal(WTERMSIG(status)));
  FUZZ_REQUIRE(WIFEXITED(status));
  const int code = WEXITSTATUS(status);
  FUZZ_REQUIRE(shared->status == code);  // ended through exit(), not _exit or a crash
  FUZZ_REQUIRE(code >= STATE_OK && code <= STATE_UNKNOWN);
  if (code != STATE_OK) FUZZ_REQUIRE(shared->output_bytes > 0);
  return 0;
}
