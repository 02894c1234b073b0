// SPDX-License-Identifier: GPL-3.0-or-later
// Filesystem inventory: the mount table and the usage of one filesystem.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace volprobe {

// One mounted filesystem, copied out of the mount table.
struct mount_entry {
  // Views of texts that the entry's owner (mount_entries, then mount_store)
  // keeps for as long as it lives, each followed by a NUL.
  std::string_view device;     // first column: device file, host:path, //share, ...
  std::string_view mount_dir;  // second column: the mount point
  std::string_view fs_type;    // third column: the filesystem type
  bool is_remote = false;  // a network filesystem
  // The filesystem's device number as the kernel's table gives it, packed as
  // the kernel keeps it (major << 20 | minor), which fits beside the flag;
  // 0 where the table is a file that has none.
  uint32_t kernel_device = 0;

  // The device number as major << 32 | minor; 0 when not known.
  uint64_t device_id() const {
    return uint64_t{kernel_device >> 20} << 32 | (kernel_device & 0xfffff);
  }
};

// The entries of one reading of a mount table, in table order, duplicates
// included, with the texts they view: one allocation per many texts rather
// than one per text.
class mount_entries {
 public:
  // Appends an entry of copies of these texts; `device_id` as
  // mount_entry::device_id() gives it (one the kernel cannot have counts as
  // not known).
  void add(std::string_view device, std::string_view mount_dir, std::string_view fs_type,
           bool is_remote, uint64_t device_id = 0);
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const mount_entry& operator[](size_t i) const { return entries_[i]; }
  std::vector<mount_entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<mount_entry>::const_iterator end() const { return entries_.end(); }
  void clear();

 private:
  // A copy of `text` followed by a NUL, in the current block.
  std::string_view keep(std::string_view text);

  std::vector<mount_entry> entries_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t block_left_ = 0;  // bytes free at the end of the last block
  char* block_end_ = nullptr;  // the first free byte of the last block
};

// A mount table in table order: views of entries that a mount_store owns.
using mount_list = std::vector<const mount_entry*>;

// Every mount entry read in the process, kept unchanged for its life: only
// appended to, so an entry once handed out stays where it is and as it is.
class mount_store {
 public:
  // Takes over `entries` and returns the table they form.
  mount_list add(mount_entries entries);
  // How many entries the store holds.
  size_t size() const { return size_; }
  // The entries of the latest table taken, or null before the first.
  const mount_entries* latest() const { return readings_.empty() ? nullptr : &readings_.back(); }

 private:
  std::deque<mount_entries> readings_;
  size_t size_ = 0;
};

// One filesystem's block and inode counts, as the system reports them.
struct fs_usage {
  uint64_t fsu_blocksize = 0;     // bytes per block of the counts below
  uint64_t fsu_blocks = 0;        // total data blocks
  uint64_t fsu_free_blocks = 0;   // free blocks, reserved ones included
  uint64_t fsu_avail_blocks = 0;  // free blocks for unprivileged users, bit for bit
  uint64_t fsu_files = 0;         // total inodes
  uint64_t fsu_free_files = 0;    // free inodes
  uint64_t fsu_fsid = 0;          // the filesystem id (statfs f_fsid)
  bool fsu_read_only = false;     // mounted read-only
};

// The system mount table.
inline constexpr const char* mount_table_path = "/etc/mtab";

// The kernel's table of the process's own mount namespace.
inline constexpr const char* kernel_mount_table_path = "/proc/self/mounts";

// The same table with each mount's device number: read in its place, so
// that every entry knows its filesystem without a second read.
inline constexpr const char* kernel_mount_info_path = "/proc/self/mountinfo";

// The file to read for the table `table_path`: the path itself, but for the
// system table when there is no /etc/mtab at all (a root without the link,
// as in many containers) the kernel's table, as the system's mount tools
// read it. An /etc/mtab that is there is read, whatever it is.
const char* mount_table_file(const char* table_path);

// Reads the mount table at `table_path`; no entries means an empty or
// unreadable table (errno tells which).
mount_entries read_file_system_list_from(const char* table_path);

// What tells one state of a table file from another.
struct table_file_state {
  bool known = false;
  uint64_t dev = 0, ino = 0;
  int64_t size = 0, ctime_sec = 0, ctime_nsec = 0;
  bool operator==(const table_file_state&) const = default;
};

// Reads the mount table at `table_path` and tells afterwards whether it can
// have changed since. A table that is a proc mounts file is read through a
// descriptor kept open: the kernel flags it on poll once a mount or unmount
// has happened in the namespace since it was opened. A regular file counts
// as unchanged while its device, inode, size and change time (to the
// nanosecond) stay as they were when it was read, provided that change time
// lay before the tick of the file clock in which it was read (a later change
// within that tick could keep it). Any other table may have changed at any
// time.
class mount_table_watch {
 public:
  mount_table_watch() = default;
  ~mount_table_watch();
  mount_table_watch(mount_table_watch&& other) noexcept;
  mount_table_watch& operator=(mount_table_watch&& other) noexcept;

  // Reads the table as read_file_system_list_from and watches it from
  // before the read on.
  mount_entries read(const char* table_path);
  // True only when a read of `table_path` now would give the same table as
  // the last read(): the path still names the same proc mounts file and no
  // mount or unmount has happened since, or the same regular file as it was.
  bool unchanged(const char* table_path) const;

 private:
  void close_watch();

  int fd_ = -1;                // the proc mounts file read last, or -1
  table_file_state last_;      // of the table read last, when it can be watched
};

// Whether the filesystem on `device` of `fs_type` is a network filesystem:
// a source naming a host (`host:/export`), a share of an SMB type
// (`//server/share`), or a network filesystem's FUSE type. The one rule
// for what -l leaves out.
bool is_remote_fs(std::string_view device, std::string_view fs_type);

// Fills `fsp` with the usage of the filesystem holding `file`; returns 0, or
// -1 with `fsp` untouched and errno set.
int get_fs_usage(const char* file, fs_usage& fsp);

// Ends the run UNKNOWN when memory runs out while reading a mount table:
// "memory exhausted" after the invocation name on standard error, and
// "DISK UNKNOWN: memory exhausted" as the status line.
[[noreturn]] void xalloc_die();

}  // namespace volprobe
