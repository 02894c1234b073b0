// SPDX-License-Identifier: GPL-3.0-or-later
// The texts the program prints about itself: synopsis, help and version.
#include "check/screens.h"

#include <cstdio>
#include <initializer_list>

#include "check/check.h"
#include "runtime/i18n.h"
#include "supervisor/supervisor.h"

namespace volprobe {

namespace {

// The default of -t shown in the help, whatever -t said.
constexpr int default_timeout = supervisor::timeout_settings{}.interval;

// Where the extra-options documentation is installed (VOLPROBE_DOCDIR, the
// install prefix's docdir).
constexpr const char* extra_opts_docs = VOLPROBE_DOCDIR "/README.md";

// An option entry: its first line as it stands, its description translated.
void entry(const char* first_line, std::initializer_list<const char*> description) {
  // The option spelling goes in as a %s argument, never as the format, so the single '%' of
  // "PERCENT%" prints as it stands.
  std::printf(" %s\n", first_line);
  // Callers mark each line with N_() and the lookup happens only here. Every string is a message
  // of its own, so a sentence spread over several strings is translated piece by piece.
  for (const char* line : description) std::printf("    %s\n", _(line));
}

// Prints the entries in the order of the calls. The list is plain text, not built from
// long_option_table(), so a new or renamed option has to be entered here as well as in the table.
// The heading and the entries for --help, --version and --extra-opts come from print_help(), which
// must print them first.
void print_options() {
  // The option has three entries, one for each form its value takes: a bare number counted in the
  // output unit, a percentage, and a size that names its own unit. -c below follows the same
  // pattern.
  entry("-w, --warning=INTEGER",
        {N_("Exit with WARNING status if less than INTEGER units of disk are free")});
  entry("-w, --warning=PERCENT%",
        {N_("Exit with WARNING status if less than PERCENT of disk space is free")});
  entry("-w, --warning=SIZE",
        {N_("Exit with WARNING status if less than SIZE (such as 10GiB) is free")});
  entry("-c, --critical=INTEGER",
        {N_("Exit with CRITICAL status if less than INTEGER units of disk are free")});
  entry("-c, --critical=PERCENT%",
        {N_("Exit with CRITICAL status if less than PERCENT of disk space is free")});
  entry("-c, --critical=SIZE",
        {N_("Exit with CRITICAL status if less than SIZE (such as 10GiB) is free")});
  entry("    --combined-thresholds",
        {N_("Do not alert at a given level unless \"PERCENT\" AND \"INTEGER units\""),
         N_("thresholds are met. For an OR condition, don't use this flag.")});
  entry("-W, --iwarning=PERCENT%",
        {N_("Exit with WARNING status if less than PERCENT of inode space is free")});
  entry("-K, --icritical=PERCENT%",
        {N_("Exit with CRITICAL status if less than PERCENT of inode space is free")});
  entry("-p, --path=PATH, --partition=PARTITION",
        {N_("Mount point or block device as emitted by the mount(8) command (may be repeated)")});
  // In the plan this is the one filter that also reaches into groups: step_for() leaves such a
  // member out of the sums, whether its device or its mount point was named.
  entry("-x, --exclude_device=PATH <STRING>",
        {N_("Ignore device or mount point, also one given with -p (may be repeated)")});
  entry("-C, --clear", {N_("Clear thresholds")});
  entry("-E, --exact-match",
        {N_("For paths or partitions specified with -p, only check for exact paths")});
  // append_disk_text() drops an OK disk only while verbose is 0, so -v brings it back. The
  // performance data of OK disks is written either way.
  entry("-e, --errors-only, -q, --quiet", {N_("Display only devices/mountpoints with errors")});
  entry("-f, --freespace-ignore-reserved",
        {N_("Don't account root-reserved blocks into freespace in perfdata")});
  entry("-g, --group=NAME",
        {N_("Group paths. Thresholds apply to (free-)space of all partitions together")});
  entry("-H, --human", {N_("Produce human-readable output.")});
  entry("-k, --kilobytes", {N_("Same as '--units kB'")});
  entry("-l, --local", {N_("Only check local filesystems")});
  entry("    --skip-fake-fs", {N_("Skip 'fake' mountpoints created by the system")});
  entry("--inode-perfdata", {N_("Enable performance data for inode-based statistics")});
  // single_step() turns such a remote record outside a group into a probe with scope stat_only: it
  // is measured but gets no place in the report.
  entry("-L, --stat-remote-fs",
        {N_("Only check local filesystems against thresholds. Yet call stat on remote filesystems"),
         N_("to test if they are accessible (e.g. to detect Stale NFS Handles)")});
  // disk_label() looks at the group first, so a grouped path shows its group's name even with this
  // option. A record mounted at "none" shows its device even without it.
  entry("-M, --mountpoint", {N_("Label each disk by its device instead of its mount point")});
  entry("-m, --megabytes", {N_("Same as '--units MB'")});
  entry("-A, --all", {N_("Explicitly select all paths. This is equivalent to -R '.*'")});
  entry("-R, --eregi-path=PATH, --eregi-partition=PARTITION",
        {N_("Case insensitive regular expression for path/partition (may be repeated)")});
  entry("-r, --ereg-path=PATH, --ereg-partition=PARTITION",
        {N_("Regular expression for path or partition (may be repeated)")});
  // The two literals have no comma between them, so they join into one message and one output
  // line. A comma there would print "repeated)" on a line of its own.
  entry("-I, --ignore-eregi-path=PATH, --ignore-eregi-partition=PARTITION",
        {N_("Regular expression to ignore selected path/partition (case insensitive) (may be "
            "repeated)")});
  entry("-i, --ignore-ereg-path=PATH, --ignore-ereg-partition=PARTITION",
        {N_("Regular expression to ignore selected path or partition (may be repeated)")});
  // This text bypasses entry() because the default has to be filled in. The whole message is a
  // printf format: a translation must keep its one %d, and a literal per cent sign would have to
  // be doubled.
  std::printf(_(" -t, --timeout=INTEGER\n    Seconds before plugin times out (default: %d)\n"),
              default_timeout);
  entry("    --query-timeout=SECONDS",
        {N_("End with the timeout state, naming the filesystem, when the stat or usage query"),
         N_("of a filesystem gives no answer within SECONDS (default: no limit)")});
  // The failed filesystem keeps its place because print_status_line() writes its failure text
  // where the figures would stand, and skips it when it writes the performance data.
  entry("    --keep-going",
        {N_("A filesystem whose stat or usage query fails or gives no answer in time does"),
         N_("not end the run: it is reported in its place, without performance data, and"),
         N_("the others are checked; a query may take --query-timeout seconds, else half"),
         N_("of the timeout (at least 1)")});
  entry("    --ignore-missing",
        {N_("A -p path that is not there, an expression that matches nothing and a"),
         N_("selection that leaves everything out are no error: the rest is checked,"),
         N_("and with nothing left the run ends OK, naming what was missing")});
  // The defaults in this entry and the next two are typed into the text, unlike that of -t, so a
  // change of the settings' defaults does not reach them by itself.
  entry("    --predict[=WARN[,CRIT]]",
        {N_("Also alert on the time until full, fitted to the history of the"),
         N_("filesystem's own runs: WARNING (CRITICAL) when it is full within WARN"),
         N_("(CRIT) while less than the gate is free (default: 24h,4h; m, h or d)")});
  entry("    --trend-window=DURATION",
        {N_("The history the rate of growth is fitted to (default: 6h); cover two or"),
         N_("three cleanup cycles, such as 3d for a daily log rotation")});
  entry("    --predict-gate=WARN%[,CRIT%]",
        {N_("A horizon of --predict alerts only while less than this is free"),
         N_("(default: 40%,20%)")});
  entry("-u, --units=STRING",
        {N_("Choose bytes, kB, MB, GB, TB, KiB, MiB, GiB, TiB (default: MiB)"),
         N_("Note: kB/MB/GB/TB are 1024-based here (1 kB = 1024 bytes, 1 MB = 1024 kB),"),
         N_("while a monitoring host reads them in the performance data as 1000-based;"),
         N_("prefer KiB/MiB/GiB/TiB, which both sides read alike.")});
  std::fputs(_(" -v, --verbose\n    Show details for command-line debugging (Mervik may "
               "truncate output)\n"),
             stdout);
  // Marked but not yet translated: entry() looks the text up when it prints. Using _() here would
  // make entry() look up an already translated string. Both type options share the one message.
  const char* const type_pattern = N_("A TYPE with *, ? or [ is a shell pattern, as fuse.*");
  // step_for() applies the type filters only to records outside a group; a member of a group is
  // summed whatever its type.
  entry("-X, --exclude-type=TYPE",
        {N_("Ignore all filesystems of indicated type (may be repeated)"), type_pattern});
  entry("-N, --include-type=TYPE",
        {N_("Check only filesystems of indicated type (may be repeated)"), type_pattern});
  entry("-n, --newlines", {N_("Multi-line output of each disk's status information on a new line")});
}

void print_examples() {
  std::printf("\n%s\n", _("Examples:"));
  // The order of the arguments carries the meaning: the limits stand before the paths they apply
  // to, and -C clears them before the next pair.
  entry("volprobe -w 10% -c 5% -p /tmp -p /var -C -w 100000 -c 50000 -p /",
        {N_("Checks /tmp and /var at 10% and 5%, and / at 100000 and 50000 MiB")});
  // In a group the sum is judged: two members with 600 MiB free each make 1200, which is not below
  // the warning limit of 1000, though either alone would be.
  entry("volprobe -w 100 -c 50 -C -w 1000 -c 500 -g sidDATA -r '^/oracle/SID/data.*$'",
        {N_("Checks all filesystems not matching -r at 100M and 50M. The fs matching the -r regex"),
         N_("are grouped which means the freespace thresholds are applied to all disks together")});
  entry("volprobe -w 100 -c 50 -C -w 1000 -c 500 -p /foo -C -w 5% -c 3% -p /bar",
        {N_("Checks /foo for 1000M/500M and /bar for 5/3%. All remaining volumes use 100M/50M")});
}

}  // namespace

// The revision and the package version are separate figures in the line; print_help() passes
// VOLPROBE_VERSION as the revision, so there the same version appears twice.
void print_revision(const char* command, const char* revision) {
  std::printf("%s v%s (%s %s)\n", command, revision, package_name, VOLPROBE_VERSION);
}

// Only the heading is translated. The synopsis lines are printf formats themselves, so a per cent
// sign added to one must be doubled.
void print_usage() {
  std::printf("%s\n", _("Usage:"));
  std::printf(" %s -w limit -c limit [-W limit] [-K limit] {-p path | -x device}\n", progname);
  std::printf("[-C] [-E] [-e] [-f] [-g group ] [-H] [-k] [-l] [-M] [-m] [-R path ] [-r path ]\n");
  std::printf("[-t timeout] [-u unit] [-v] [-X type] [-N type] [-n] [--combined-thresholds ]\n");
}

// Writes everything to stdout and returns; ending the run is left to the caller. The synopsis
// comes from print_usage(), so both screens show the same one.
void print_help() {
  print_revision(progname, VOLPROBE_VERSION);
  std::printf("%s\n", _("Copyright (c) the volprobe developers"));
  std::printf("%s\n", _("volprobe comes with no warranty; see its licence for details."));
  std::printf("\n");
  std::printf("%s\n", _("This plugin checks the amount of used disk space on a mounted file system"));
  std::printf("%s\n",
              _("and generates an alert if free space is less than one of the threshold values"));
  std::printf("\n\n");
  print_usage();
  // The "Options:" heading and the first two entries form a single message, so their line breaks
  // and indentation belong to the translation too.
  std::fputs(_("\nOptions:\n -h, --help\n    Print detailed help screen\n -V, --version\n"
               "    Print version information\n"),
             stdout);
  std::fputs(_(" --extra-opts=[section][@file]\n    Read options from an ini file. See\n"),
             stdout);
  // The indentation is printed apart from the message after it. With a docdir of
  // /usr/share/doc/volprobe the line ends in "/usr/share/doc/volprobe/README.md", a path fixed
  // when the program is built.
  std::fputs("    ", stdout);
  std::printf(_("the section Extra options of %s\n"), extra_opts_docs);
  std::fputs(_("    for usage and examples.\n"), stdout);
  print_options();
  print_examples();
  std::printf("\n");
  std::printf("%s\n", _("Send questions about volprobe, reports of problems and suggested"));
  std::printf("%s\n", _("improvements to the maintainers of the volprobe installation you use;"));
  std::printf("%s\n", _("patches against the volprobe sources are welcome."));
  std::printf("\n");
}

}  // namespace volprobe
