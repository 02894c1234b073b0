// SPDX-License-Identifier: GPL-3.0-or-later
// Temporary lowering of set-user-id / set-group-id rights to the real ones.
#pragma once

namespace volprobe {

// Makes the effective user and group the real ones, keeping the privileged
// ones as saved identities; 0, or -1 with errno when the system refuses.
// Aborts when the identities read back contradict what was set.
int idpriv_temp_drop();

// Raises the effective identities back to those of the first drop; 0, or -1
// with errno. Aborts without an earlier drop or on a contradiction.
int idpriv_temp_restore();

}  // namespace volprobe
