// SPDX-License-Identifier: GPL-3.0-or-later
// The configuration reader when the system refuses an identity change: a
// seccomp filter in the death-test child makes exactly one setresgid or
// setresuid call fail with EPERM, and the run must end UNKNOWN with the
// matching message instead of reading or returning options.
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <ostream>
#include <string>

#include "extraopts/extraopts.h"
#include "extraopts/test_util.h"
#include "support/exit_capture.h"
#include "support/run.h"

namespace {
// Set in the death-test child: once its effective user is lowered and left
// so, the leak checker's tracer may no longer attach to it at exit.
bool leak_check_off = false;
}  // namespace

// Read by the leak checker of the sanitized build before it runs at exit.
extern "C" int __lsan_is_turned_off() { return leak_check_off ? 1 : 0; }

namespace volprobe {
namespace {

using test::temp_dir;

#if defined(__x86_64__)

// An unprivileged user the child takes as its real user, so that the real
// and effective users differ and the reader lowers its rights.
constexpr uid_t unprivileged_uid = 65534;

// The call to refuse: a system call number and the 32-bit value its
// argument number `arg` must have for the refusal to apply.
struct refusal {
  int nr;
  unsigned arg;
  uint32_t value;
};

// Makes the refused call fail with EPERM for the rest of this process;
// every other call, and every call of another architecture, is allowed.
bool refuse(const refusal& call) {
  // Identities are 32-bit; on x86-64 the low half of an argument comes first.
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 5),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, uint32_t(call.nr), 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
               uint32_t(offsetof(seccomp_data, args) + 8 * call.arg)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, call.value, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Whether a child may install a filter (the kernel has seccomp filters and
// no policy forbids them).
bool seccomp_available() {
  return test::run_in_child([] { return refuse({SYS_setresgid, 0, 12345}) ? 0 : 1; })
             .exit_status == 0;
}

struct refusal_case {
  const char* name;
  refusal call;
  const char* expected;
};

void PrintTo(const refusal_case& c, std::ostream* out) { *out << c.name; }

// Both the drop and the restore leave the real identity (first argument) as
// -1. The drop sets the groups first, so refusing setresgid with that first
// argument stops the drop. Only the restore also leaves the saved user (third
// argument) as -1, which singles out its setresuid.
const refusal_case refusal_cases[] = {
    {"Drop", {SYS_setresgid, 0, 0xffffffffu},
     "Can't drop user permissions. Operation not permitted\n"},
    {"Restore", {SYS_setresuid, 2, 0xffffffffu},
     "Can't restore user permissions. Operation not permitted\n"},
};

class IdprivRefusal : public testing::TestWithParam<refusal_case> {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the process a different real user";
    if (!seccomp_available()) GTEST_SKIP() << "seccomp filters are not available";
    test::write_file(dir / "p.ini", "[section]\nw=1\n");
  }
  temp_dir dir;
};

TEST_P(IdprivRefusal, EndsTheRunUnknown) {
  const refusal_case& c = GetParam();
  std::string locator = "section@" + dir / "p.ini";
  EXPECT_EXIT_STDOUT(
      {
        leak_check_off = true;
        if (setresuid(unprivileged_uid, 0, 0) != 0 || !refuse(c.call)) _exit(99);
        // Reached only when the refusal went unnoticed.
        for (const std::string& option : section_options(locator.c_str(), "volprobe"))
          std::printf("%s\n", option.c_str());
        std::fflush(stdout);
        _exit(0);
      },
      3, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Calls, IdprivRefusal, testing::ValuesIn(refusal_cases),
                         [](const auto& info) { return std::string(info.param.name); });

#else

TEST(IdprivRefusal, EndsTheRunUnknown) {
  GTEST_SKIP() << "the seccomp filter of this test is written for x86-64";
}

#endif

}  // namespace
}  // namespace volprobe
