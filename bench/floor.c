/* SPDX-License-Identifier: GPL-3.0-or-later */
/* The floors of a supervised run of the small table, built three ways by
 * bench/compare_df.py:
 *   FLOOR=1  fork, the child _exit()s, the parent waits;
 *   FLOOR=2  the same with a shared page made before the fork, and in the
 *            child a read of /proc/self/mountinfo and one statvfs("/"),
 *            its result noted in the page;
 *   FLOOR=3  the same with the child's output line written into shared
 *            memory made before the fork, and the parent relaying it to
 *            standard output once the child has ended, as volprobe does.
 * What volprobe costs beyond each is what its own work and guarantees add. */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef FLOOR
#define FLOOR 3
#endif

#if FLOOR >= 2
static void *shared(size_t size) {
  void *p = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) _exit(3);
  return p;
}
#endif

int main(void) {
#if FLOOR >= 2
  volatile unsigned long long *page = shared(4096);
#endif
#if FLOOR >= 3
  const size_t output_size = 1 << 16;
  char *output = shared(output_size);
#endif
  pid_t child = fork();
  if (child < 0) return 3;
  if (child == 0) {
#if FLOOR >= 2
    char buffer[1 << 16];
    int fd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    size_t lines = 0;
    for (ssize_t n; fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0;)
      for (ssize_t i = 0; i < n; ++i) lines += buffer[i] == '\n';
    if (fd >= 0) close(fd);
    struct statvfs sv;
    if (statvfs("/", &sv) != 0) _exit(3);
    page[0] = sv.f_bavail;
    page[1] = lines;
#endif
#if FLOOR >= 3
    int n = snprintf(output, output_size,
                     "DISK OK - free space: / %llu MiB;| /=%lluMiB;;;0;%llu\n",
                     (unsigned long long)(sv.f_bavail * sv.f_frsize >> 20),
                     (unsigned long long)((sv.f_blocks - sv.f_bfree) * sv.f_frsize >> 20),
                     (unsigned long long)(sv.f_blocks * sv.f_frsize >> 20));
    page[2] = n > 0 ? (unsigned long long)n : 0;
#endif
    _exit(0);
  }
  int status;
  if (waitpid(child, &status, 0) != child) return 3;
#if FLOOR >= 3
  size_t length = (size_t)page[2];
  for (size_t done = 0; done < length;) {
    ssize_t n = write(STDOUT_FILENO, output + done, length - done);
    if (n <= 0) return 3;
    done += (size_t)n;
  }
#endif
  return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
}
