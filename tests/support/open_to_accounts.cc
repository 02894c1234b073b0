// SPDX-License-Identifier: GPL-3.0-or-later
// open_tree_to_all_accounts (open_path.h) for the Python and shell tests:
// run by root inside the test's own mount namespace, it opens the source
// and build trees to every account there.
// usage: open_to_accounts
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "support/open_path.h"

namespace {

std::string mount_namespace_of(const std::string& pid) {
  char link[64] = "";
  const ssize_t n = readlink(("/proc/" + pid + "/ns/mnt").c_str(), link, sizeof link - 1);
  return n > 0 ? std::string(link, static_cast<size_t>(n)) : "";
}

// The mounts must stay in a namespace of the test's, made below the
// machine's: one that some ancestor of this process is not in.
bool in_a_namespace_of_its_own() {
  const std::string own = mount_namespace_of("self");
  for (pid_t pid = getppid(); pid > 1 && !own.empty();) {
    const std::string at = std::to_string(pid);
    const std::string theirs = mount_namespace_of(at);
    if (theirs.empty()) return false;
    if (theirs != own) return true;
    // "PID (COMM) STATE PPID ...", where COMM may hold spaces and ')'.
    std::ifstream in("/proc/" + at + "/stat");
    std::string line;
    std::getline(in, line);
    std::istringstream rest(line.substr(std::min(line.rfind(')') + 1, line.size())));
    char state = 0;
    pid = 0;
    rest >> state >> pid;
  }
  return false;
}

}  // namespace

int main() {
  if (!in_a_namespace_of_its_own()) {
    std::fprintf(stderr, "open_to_accounts: run it in a mount namespace of the test's own\n");
    return 2;
  }
  const std::string failure = volprobe::test::open_tree_to_all_accounts();
  if (failure.empty()) return 0;
  std::fprintf(stderr, "open_to_accounts: %s\n", failure.c_str());
  return 1;
}
