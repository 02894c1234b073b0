// SPDX-License-Identifier: GPL-3.0-or-later
// The device number of the filesystem mounted at a mount point, from the
// kernel's mountinfo table.
//
// A mount-table entry names a filesystem by its source, mount point and
// type, which a bind mount, another mount namespace or a filesystem mounted
// anew in the same place give differently or alike; the device number is
// the filesystem itself. A run that reads the kernel's table has it in
// every entry (mount_entry::device_id) and its marks carry it from the
// start; this table is read only for a run whose mount table is a file
// without device numbers, when it meets a query of another run that may be
// on the same filesystem, and by a supervisor for such a run's queries.
// Internal to src/supervisor.
#pragma once

#include <cstdint>
#include <string_view>

namespace volprobe::supervisor {

// The device number (major << 32 | minor) of the last mount on `mount_dir`
// in the mountinfo text `table`; 0 when there is none.
std::uint64_t device_in(std::string_view table, std::string_view mount_dir);

// The device number of the filesystem mounted at `mount_dir` in this
// process's mount namespace, from a copy of /proc/self/mountinfo read once;
// 0 when it is not known. Thread-safe.
std::uint64_t device_of(std::string_view mount_dir);

}  // namespace volprobe::supervisor
