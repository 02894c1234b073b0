#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The suite as root runs it from wherever it cloned the tree. Its tests run
# the program and Icinga 2 as other accounts, who must reach the tree's
# files through every directory above it, and they need a mount namespace,
# which a chroot into a plain directory cannot give. So a part of the suite
# (the runs as nobody and as an account without a session, in German too,
# the Icinga 2 checks as nobody, the tests of the system's mount table) runs, in a mount
# namespace of this test's own, from the built tree as it stands:
#   closed  below a directory of mode 700, as under /root or in a mktemp -d
#           directory (an overlay of the tree's parent whose root is mode
#           700, the tree's own files untouched): every test passes;
#   chroot  in a chroot whose / is a plain directory (the machine's /usr and
#           /etc bound read-only): nothing fails, the tests that need a
#           namespace skip saying "mount namespaces unavailable (/ is not a
#           mount point)", and the suite's summary line (test_summary.py)
#           counts them so and fails, as scripts/test then does.
# The tests' own logs go to a tmpfs over the build's Testing directory, so
# the run of the whole suite that runs this one keeps its logs.
# usage: clone_path.sh closed|chroot SOURCE_DIR BUILD_DIR PYTHON3
# Exit status 77 (skipped) when a facility is missing.
set -euo pipefail
skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }

# The part of the suite run in each view: the C++ and shell tests, and in
# the closed view also Icinga 2 (the chroot lacks an interpreter that the
# build may have found outside /usr).
checks='nobody|Nobody|without a session|RecordPlaces|SharedRecord|KeepGoing[.]|limited_caller[.]FileSize|ReadFileSystemList|SystemTable|example_sections|german_help'
icinga2_check='icinga2_hung_mount'

if [[ ${1-} != --in-namespace ]]; then
  ((EUID == 0)) || skip "needs root for a mount namespace and the runs as other accounts"
  . "$(dirname "$0")/../packaging/mount_reasons.sh"
  unshare --mount --propagation private true 2>/dev/null || skip "$(namespace_reason)"
  exec unshare --mount --propagation private -- "$0" --in-namespace "$@"
fi
shift
view=$1 source=$(realpath "$2") build=$(realpath "$3") python=$4
[[ $build == "$source"/* ]] || skip "the build tree $build lies outside the source tree"
parent=$(dirname "$source")
[[ $parent != / ]] || skip "the tree lies right below /, which cannot be closed"
# The directory closed: the tree's parent, or the tree itself (as a clone
# into a mktemp -d directory) where the parent is open to every account to
# write in, as /tmp is, whose tests need it so.
closed=$parent
[[ ! -k $parent ]] || closed=$source
# Every directory made here is on a tmpfs of this namespace, mounted
# outside the parent: nothing is left on the machine.
outside=/tmp
[[ $parent != /tmp ]] || outside=/run
layer=$(mktemp -d -p "$outside")
trap 'umount -R -l "$layer" 2>/dev/null; rmdir "$layer"' EXIT
mount -t tmpfs -o mode=755 volprobe-suite "$layer"
if [[ $view == closed ]]; then
  # First, as the overlay shows none of the mounts below the directory.
  mkdir -m 700 "$layer/upper"
  mkdir "$layer/work"
  mount -t overlay -o "lowerdir=$closed,upperdir=$layer/upper,workdir=$layer/work" \
    volprobe-closed "$closed" || skip "no overlay mount over $closed"
fi
scratch=$layer/scratch
mkdir "$scratch"
mkdir -p "$build/Testing"
mount -t tmpfs -o mode=755 volprobe-suite-logs "$build/Testing"
junit=$scratch/junit.xml

case $view in
closed)
  # The view holds only if nobody cannot reach the program through it.
  ! runuser -u nobody -- test -x "$build/volprobe" ||
    fail "nobody reaches $build/volprobe through $closed of mode 700"
  echo "$closed is mode $(stat -c %a "$closed"); the part of the suite runs from $source"
  rc=0
  ctest --test-dir "$build" -R "$checks|$icinga2_check" -j 8 --output-on-failure \
    --output-junit "$junit" || rc=$?
  summary=$("$python" "$source/tests/support/test_summary.py" "$junit") || rc=$?
  echo "$summary"
  ((rc == 0)) || fail "the part of the suite failed from below a directory of mode 700"
  [[ $summary =~ ^[0-9]+\ passed,\ 0\ failed ]] || fail "not the summary of a passing run"
  echo "PASS: every test passed from below a directory of mode 700"
  ;;
chroot)
  root=$scratch/root
  mkdir -m 755 "$root"
  for dir in usr etc; do
    mkdir "$root/$dir"
    mount --rbind "/$dir" "$root/$dir"
    mount -o remount,bind,ro "$root/$dir"
  done
  for dir in bin sbin lib lib32 lib64 libx32; do
    if [[ -L /$dir ]]; then
      ln -s "$(readlink "/$dir")" "$root/$dir"
    elif [[ -d /$dir ]]; then
      mkdir "$root/$dir"
      mount --rbind "/$dir" "$root/$dir"
      mount -o remount,bind,ro "$root/$dir"
    fi
  done
  mkdir -m 1777 "$root/tmp"
  mkdir -p "$root"/{proc,dev,sys,run,root} "$root$source"
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  mount --rbind /sys "$root/sys"
  mount -t tmpfs -o mode=755 volprobe-run "$root/run"
  mount --rbind "$source" "$root$source"
  echo "the part of the suite runs from $source in a chroot whose / is no mount point"
  rc=0
  chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    ctest --test-dir "$build" -R "$checks" -j 8 --output-on-failure --output-junit /tmp/junit.xml \
    >"$scratch/ctest.log" 2>&1 || rc=$?
  cat "$scratch/ctest.log"
  ((rc == 0)) || fail "a test failed in a chroot whose / is no mount point"
  want='mount namespaces unavailable (/ is not a mount point)'
  # A skipped test's reason is in its output, which the JUnit file keeps.
  grep -qF "$want" "$root/tmp/junit.xml" || fail "no test skipped saying: $want"
  echo "a skip says: $want"
  summary_rc=0
  summary=$("$python" "$source/tests/support/test_summary.py" "$root/tmp/junit.xml") ||
    summary_rc=$?
  echo "$summary"
  last=$(tail -n 1 <<<"$summary")
  [[ $last =~ ^[0-9]+\ passed,\ 0\ failed,\ [0-9]+\ skipped:\ ([0-9]+\ )?"$want" ]] ||
    fail "the summary line does not count the skips as: $want"
  ((summary_rc == 1)) || fail "the summary passed a run short of mount namespaces"
  echo "PASS: in a chroot whose / is no mount point nothing failed and the skips say why"
  ;;
*) echo "usage: clone_path.sh closed|chroot SOURCE_DIR BUILD_DIR PYTHON3" >&2; exit 2 ;;
esac
