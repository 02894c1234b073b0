// SPDX-License-Identifier: GPL-3.0-or-later
// The records of blocked queries that a run reads besides its own.
//
// An account writes in the first safe place of its record (record_dir.h),
// and which is first changes as its session directory comes and goes; a
// run stuck on a filesystem stays noted where its own run wrote. So before
// a query a run looks at every record of its account that is there, and
// an account other than root at root's too: root's manual run beside the
// monitoring account's checks must not add a stuck process of its own.
// Those records are only read: mapped without write access, each file a
// regular one of its directory's owner that no one else may write. Root
// reads no other account's. Internal to src/supervisor.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "supervisor/record_map.h"
#include "supervisor/run_page.h"

namespace volprobe::supervisor {

// Another record, mapped for reading, and the open its places' locks are
// looked at through.
struct other_record {
  const place_page* window = nullptr;
  int fd = -1;
};

// The other records a run reads.
struct other_records {
  other_record each[max_read_only_windows];
  std::size_t count = 0;
};

// Opens and maps, for reading, the record file in each record directory of
// account `euid` other than its own at `own_path` (open_other_record_dirs),
// where there is one; fills `records`.
void open_other_records(uid_t euid, const std::string& own_path, other_records& records);

}  // namespace volprobe::supervisor
