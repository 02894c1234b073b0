// SPDX-License-Identifier: GPL-3.0-or-later
// Reading and writing the history files (store.h).
#include "history/store.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <utility>
#include <variant>

#include "history/bucket_file.h"
#include "history/file_ops.h"
#include "runtime/i18n.h"
#include "runtime/owned_fd.h"
#include "supervisor/record_dir.h"

namespace volprobe::history {

namespace {

// Makes `fd` the empty history named `key`, file_size bytes long: its
// header, and a newest bucket before any, so that no run looks for buckets
// ahead of its time in a file that has none.
std::optional<failed> start_afresh(int fd, std::string_view key) {
  if (ftruncate(fd, 0) != 0 || ftruncate(fd, file_size) != 0)
    return failure(N_("cannot write the history"), errno);
  std::array<unsigned char, newest_offset + newest_size> start{};
  const header_bytes header = encode_header(key);
  const newest_bytes none = encode_newest(std::numeric_limits<std::int64_t>::min());
  std::copy(header.begin(), header.end(), start.begin());
  std::copy(none.begin(), none.end(), start.begin() + newest_offset);
  return write_at(fd, start.data(), start.size(), 0);
}

// The file open as `fd`, locked, made the history named `key` of file_size
// bytes: kept when its header is that history's (its length mended), else
// started afresh. Returns the start of its newest bucket; one that cannot
// be told counts as after every run's.
std::variant<std::int64_t, failed> ready_file(int fd, std::string_view key) {
  struct stat st;
  if (fstat(fd, &st) != 0) return failure(N_("cannot read the history"), errno);
  std::array<unsigned char, newest_offset + newest_size> start{};
  if (!read_at(fd, start.data(), start.size(), 0) ||
      !header_matches(std::span(start).first(header_size), key)) {
    if (std::optional<failed> f = start_afresh(fd, key)) return *f;
    return std::numeric_limits<std::int64_t>::min();
  }
  if (st.st_size != static_cast<off_t>(file_size) && ftruncate(fd, file_size) != 0)
    return failure(N_("cannot write the history"), errno);
  return decode_newest(std::span(start).subspan(newest_offset))
      .value_or(std::numeric_limits<std::int64_t>::max());
}

// Empties every slot of `fd` that holds a bucket after `last` (a clock set
// back left them).
std::optional<failed> drop_after(int fd, std::int64_t last) {
  std::vector<unsigned char> slots(slot_size * bucket_count);
  if (!read_at(fd, slots.data(), slots.size(), slots_offset))
    return failure(N_("cannot read the history"), EIO);
  static constexpr slot_bytes empty{};
  for (std::uint32_t i = 0; i < bucket_count; ++i) {
    const std::span<const unsigned char> bytes(slots.data() + i * slot_size, slot_size);
    if (std::optional<bucket> b = decode_slot(bytes, i); b && b->start > last)
      if (std::optional<failed> f = write_at(fd, empty.data(), slot_size, slots_offset + i * slot_size))
        return f;
  }
  return std::nullopt;
}

// The buckets held in the `count` slots up to and including the one of
// `last`, going round the ring.
std::vector<bucket> read_slots(int fd, std::int64_t last, std::uint32_t count) {
  std::vector<bucket> found;
  std::vector<unsigned char> bytes(slot_size * count);
  const std::uint32_t end = slot_of(last) + 1;  // one past the last slot
  const std::uint32_t first = (end + bucket_count - count) % bucket_count;
  // One range, or two where the window goes round the end of the ring.
  const auto take = [&](std::uint32_t from, std::uint32_t to) {
    const std::size_t size = (to - from) * slot_size;
    if (size == 0 || !read_at(fd, bytes.data(), size, slots_offset + from * slot_size)) return;
    for (std::uint32_t i = from; i < to; ++i)
      if (std::optional<bucket> b =
              decode_slot({bytes.data() + (i - from) * slot_size, slot_size}, i))
        found.push_back(*b);
  };
  if (first < end) {
    take(first, end);
  } else {
    take(first, bucket_count);
    take(0, end);
  }
  return found;
}

// Takes `b`, a bucket before `now`'s, into its slot of `fd`: merged with
// the same bucket there, in place of an older one; never over a newer one.
std::optional<failed> take_earlier(int fd, const bucket& b) {
  const off_t at = slots_offset + slot_of(b.start) * slot_size;
  slot_bytes bytes{};
  if (!read_at(fd, bytes.data(), bytes.size(), at)) return failure(N_("cannot read the history"), EIO);
  bucket kept = b;
  if (const std::optional<bucket> there = decode_slot(bytes, slot_of(b.start))) {
    if (there->start > b.start) return std::nullopt;
    if (there->start == b.start) kept = combined(*there, b);
  }
  const slot_bytes slot = encode_slot(kept);
  return write_at(fd, slot.data(), slot.size(), at);
}

// add_sample on the locked, ready file `fd` whose newest bucket starts at
// `newest`.
std::variant<std::vector<bucket>, failed> add_locked(int fd, std::int64_t newest, const sample& s,
                                                     std::int64_t window_seconds,
                                                     const std::optional<bucket>& earlier) {
  const std::int64_t now = bucket_start(s.time);
  // A newest bucket after now's: look at every slot.
  if (newest > now)
    if (std::optional<failed> f = drop_after(fd, now)) return *f;
  if (earlier && earlier->start < now)
    if (std::optional<failed> f = take_earlier(fd, *earlier)) return *f;

  const std::int64_t window_buckets = std::max<std::int64_t>(window_seconds, 0) / bucket_seconds + 1;
  const auto count = static_cast<std::uint32_t>(std::min<std::int64_t>(window_buckets, bucket_count));
  std::vector<bucket> buckets = read_slots(fd, now, count);
  bucket current = bucket_of(s);
  if (!buckets.empty() && buckets.back().start == now) current = merged(buckets.back(), s);
  if (earlier && earlier->start == now) current = combined(current, *earlier);
  const slot_bytes slot = encode_slot(current);
  if (std::optional<failed> f =
          write_at(fd, slot.data(), slot.size(), slots_offset + slot_of(now) * slot_size))
    return *f;
  if (newest != now) {
    const auto record = encode_newest(now);
    if (std::optional<failed> f = write_at(fd, record.data(), record.size(), newest_offset))
      return *f;
  }
  buckets.push_back(current);
  return in_window(std::move(buckets), s.time, window_seconds);
}

// The home directory of the account: $HOME, else the password database's.
std::string home_of(uid_t euid) {
  if (const char* home = secure_getenv("HOME"); home != nullptr && *home != '\0') return home;
  std::array<char, 4096> buffer;
  struct passwd pw, *found = nullptr;
  if (getpwuid_r(euid, &pw, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
    return found->pw_dir;
  return {};
}

}  // namespace

const char* unsafe_place_filesystem(const mount_entry* entry) {
  if (entry == nullptr) return nullptr;
  const std::string_view type = entry->fs_type;
  if (entry->is_remote || type == "fuse" || type.starts_with("fuse.") || type == "fuseblk" ||
      type == "autofs")
    return N_("on a network, FUSE or automounted filesystem, which may never answer");
  return nullptr;
}

place open_place(uid_t euid, const place_filesystem& filesystem_of) {
  place p;
  std::vector<supervisor::place_refused> refused;
  supervisor::record_dir_found found;
  // A place on a filesystem that may never answer is not touched at all.
  const auto passed_over = [&](const std::string& path) {
    const char* why = filesystem_of ? unsafe_place_filesystem(filesystem_of(path)) : nullptr;
    if (why != nullptr) refused.push_back({path, 0, why});
    return why != nullptr;
  };
  const auto tried = [&](int fd) {
    if (fd >= 0) {
      p.fd = fd;
      p.path = found.path;
      return true;
    }
    refused.insert(refused.end(), found.refused.begin(), found.refused.end());
    return false;
  };
  if (euid == 0) {
    if (!passed_over("/var/lib/volprobe") &&
        tried(supervisor::open_owned_dir(0, "/var/lib", "", "volprobe", &found)))
      return p;
  } else {
    const char* state = secure_getenv("XDG_STATE_HOME");
    if (state != nullptr && *state != '\0' && !passed_over(std::string(state) + "/volprobe") &&
        tried(supervisor::open_owned_dir(euid, state, "", "volprobe", &found)))
      return p;
    if (const std::string home = home_of(euid);
        !home.empty() && !passed_over(home + "/.local/state/volprobe") &&
        tried(supervisor::open_owned_dir(euid, home, ".local/state", "volprobe", &found)))
      return p;
    const std::string shared = "/var/lib/volprobe-users/" + std::to_string(euid);
    if (!passed_over(shared) &&
        tried(supervisor::open_shared_dir(euid, "/var/lib/volprobe-users", std::to_string(euid),
                                          &found)))
      return p;
  }
  p.refused = supervisor::describe(refused);
  p.lost_at_reboot = true;
  p.fd = supervisor::open_record_dir(euid, &found);
  if (p.fd >= 0) {
    p.path = found.path;
  } else {
    if (!found.refused.empty()) p.refused += "; " + supervisor::describe(found.refused);
  }
  return p;
}

added add_sample(int dir, std::string_view key, const sample& s, std::int64_t window_seconds,
                 std::int64_t deadline_ns, const std::optional<bucket>& earlier) {
  if (!within_size_limit(file_size)) return {std::nullopt, _("the file size limit is below a history's size")};
  // A run in which many buckets close leaves the rest for the next.
  if (monotonic_ns() >= deadline_ns) return {std::nullopt, _("this run's time for the histories is up")};
  const std::string name = file_name(key);
  std::variant<int, failed> opened = open_file(dir, name.c_str());
  if (const failed* f = std::get_if<failed>(&opened)) return {std::nullopt, f->why};
  const owned_fd fd(std::get<int>(opened));
  if (!lock_until(fd.get(), deadline_ns))
    return {std::nullopt, _("another run holds the history past this run's time")};
  const std::variant<std::int64_t, failed> newest = ready_file(fd.get(), key);
  if (const failed* f = std::get_if<failed>(&newest)) return {std::nullopt, f->why};
  std::variant<std::vector<bucket>, failed> done =
      add_locked(fd.get(), std::get<std::int64_t>(newest), s, window_seconds, earlier);
  if (const failed* f = std::get_if<failed>(&done)) return {std::nullopt, f->why};
  return {std::move(std::get<std::vector<bucket>>(done)), {}};
}

void prune(int dir, std::int64_t now) {
  constexpr std::int64_t once_a_day = 86400;
  const owned_fd mark(openat(dir, "pruned", O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  struct stat st;
  if (mark.get() < 0 || fstat(mark.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (st.st_size != 0 && st.st_mtime > now - once_a_day && st.st_mtime <= now) return;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  if (fcntl(mark.get(), F_OFD_SETLK, &lock) != 0) return;  // another run prunes
  // The mark is one byte long once a run has pruned; its time says when.
  const struct timespec when[2] = {{now, 0}, {now, 0}};
  if (pwrite(mark.get(), "1", 1, 0) != 1 || futimens(mark.get(), when) != 0) return;
  const int scan = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (scan < 0) return;
  DIR* d = fdopendir(scan);
  if (d == nullptr) {
    close(scan);
    return;
  }
  while (const dirent* e = readdir(d)) {
    const std::string_view name = e->d_name;
    if (name.size() != 19 || !name.starts_with("fs-") ||
        name.find_first_not_of("0123456789abcdef", 3) != std::string_view::npos)
      continue;
    struct stat f;
    if (fstatat(scan, e->d_name, &f, AT_SYMLINK_NOFOLLOW) == 0 && f.st_mtime < now - span_seconds)
      unlinkat(scan, e->d_name, 0);
  }
  closedir(d);
}

}  // namespace volprobe::history
