# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the shell tests: why the machine cannot give what they need,
# worded as the C++ tests' reasons (tests/support/sandbox.cc), so that the
# summary of a run counts each as one missing facility.

# Why no private mount namespace can be had.
namespace_reason() {
  if mountpoint -q / 2>/dev/null; then
    echo "mount namespaces unavailable: unshare --mount --propagation private failed"
  else
    echo "mount namespaces unavailable (/ is not a mount point)"
  fi
}

# Empty where / is a mount point; otherwise why no mount table lists it.
root_mount_reason() {
  if command -v mountpoint >/dev/null && ! mountpoint -q /; then
    echo "/ is not a mount point (a chroot into a plain directory): no mount table lists it"
  fi
}
