// SPDX-License-Identifier: GPL-3.0-or-later
// Option processing: the argument vector becomes the options; each option
// that selects goes to selection, which builds the path list. The command
// line is order-sensitive: threshold texts, the group and the exact-match
// flag are captured by each path selected after them.
#include "check/options.h"

#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "check/measure.h"
#include "check/screens.h"
#include "runtime/i18n.h"
#include "runtime/name_escape.h"
#include "runtime/option_values.h"
#include "runtime/usage.h"
#include "supervisor/timeout_settings.h"

namespace volprobe {

namespace {

enum long_only_option {
  skip_fake_fs_option = 128,
  inode_perfdata_option,
  combined_option,
  query_timeout_option,
  keep_going_option,
};

const option long_options[] = {
    {"timeout", required_argument, nullptr, 't'},
    {"query-timeout", required_argument, nullptr, query_timeout_option},
    {"keep-going", no_argument, nullptr, keep_going_option},
    {"warning", required_argument, nullptr, 'w'},
    {"critical", required_argument, nullptr, 'c'},
    {"combined-thresholds", no_argument, nullptr, combined_option},
    {"iwarning", required_argument, nullptr, 'W'},
    {"icritical", required_argument, nullptr, 'K'},
    {"kilobytes", no_argument, nullptr, 'k'},
    {"megabytes", no_argument, nullptr, 'm'},
    {"units", required_argument, nullptr, 'u'},
    {"human", no_argument, nullptr, 'H'},
    {"path", required_argument, nullptr, 'p'},
    {"partition", required_argument, nullptr, 'p'},
    {"exclude_device", required_argument, nullptr, 'x'},
    {"exclude-type", required_argument, nullptr, 'X'},
    {"include-type", required_argument, nullptr, 'N'},
    {"newlines", no_argument, nullptr, 'n'},
    {"group", required_argument, nullptr, 'g'},
    {"eregi-path", required_argument, nullptr, 'R'},
    {"eregi-partition", required_argument, nullptr, 'R'},
    {"ereg-path", required_argument, nullptr, 'r'},
    {"ereg-partition", required_argument, nullptr, 'r'},
    {"freespace-ignore-reserved", no_argument, nullptr, 'f'},
    {"ignore-ereg-path", required_argument, nullptr, 'i'},
    {"ignore-ereg-partition", required_argument, nullptr, 'i'},
    {"ignore-eregi-path", required_argument, nullptr, 'I'},
    {"ignore-eregi-partition", required_argument, nullptr, 'I'},
    {"local", no_argument, nullptr, 'l'},
    {"skip-fake-fs", no_argument, nullptr, skip_fake_fs_option},
    {"inode-perfdata", no_argument, nullptr, inode_perfdata_option},
    {"stat-remote-fs", no_argument, nullptr, 'L'},
    {"mountpoint", no_argument, nullptr, 'M'},
    {"errors-only", no_argument, nullptr, 'e'},
    {"exact-match", no_argument, nullptr, 'E'},
    {"all", no_argument, nullptr, 'A'},
    {"verbose", no_argument, nullptr, 'v'},
    {"quiet", no_argument, nullptr, 'q'},
    {"clear", no_argument, nullptr, 'C'},
    {"version", no_argument, nullptr, 'V'},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

constexpr const char* short_options = "+?VqhHvefCt:c:w:K:W:u:p:x:X:N:mklLg:R:r:i:I:MEAn";

// Under --keep-going, the seconds a -p probe may take, from the settings of
// the whole command line; 0 otherwise.
int probe_limit_seconds = 0;

// -p: the record, its probe, then its resolution against the table as the
// probe leaves it.
void take_path(check_options& s, mount_inventory& mounts, const char* name) {
  path_list::iterator p = select_path(s, name);
  p->probe_error = stat_path(s, *p, probed_filesystem(mounts, name), probe_limit_seconds);
  resolve_selected(s, mounts, p);
}

void set_units(check_options& s, const char* word) {
  const std::optional<unit> named = unit_of_option(word);
  if (!named) die(STATE_UNKNOWN, _("unit type %s not known\n"), word);
  s.output_unit = *named;
}

// Handles one option that getopt_long reported.
void take_option(check_options& s, mount_inventory& mounts, int c, char* arg) {
  switch (c) {
    // command_line_timeouts has read the values; here a bad one ends the run
    // in its place.
    case 't': supervisor::check_timeout_value(arg); break;
    case query_timeout_option: supervisor::check_query_timeout(arg); break;
    case keep_going_option: break;  // read by command_line_timeouts
    case 'w': s.texts.set_or_die(threshold_option::warning, arg); break;
    case 'c': s.texts.set_or_die(threshold_option::critical, arg); break;
    case 'W': s.texts.set_or_die(threshold_option::inode_warning, arg); break;
    case 'K': s.texts.set_or_die(threshold_option::inode_critical, arg); break;
    case 'u': set_units(s, arg); break;
    case 'k': s.output_unit = kilobytes_unit; break;
    case 'm': s.output_unit = megabytes_unit; break;
    case 'L': s.stat_remote_fs = true; s.local_only = true; break;
    case 'l': s.local_only = true; break;
    case skip_fake_fs_option: s.skip_fake_fs = true; break;
    case inode_perfdata_option: s.inode_perfdata = true; break;
    case combined_option: s.combined_thresholds = true; break;
    case 'p': take_path(s, mounts, arg); break;
    case 'x': mp_add_name(s.exclude_device_list, arg); break;
    case 'X': mp_add_name(s.exclude_type_list, arg); break;
    case 'N': mp_add_name(s.include_type_list, arg); break;
    case 'v': s.verbose++; break;
    case 'q':
    case 'e': s.errors_only = true; break;
    case 'E':
      require_no_selection(s, N_("Must set -E before selecting paths\n"));
      s.exact_match = true;
      break;
    case 'g':
      require_no_selection(s, N_("Must set group value before selecting paths\n"));
      s.group = std::make_shared<const std::string>(arg);
      break;
    case 'A': select_matching(s, mounts, ".*", regex_flags_icase, s.verbose > 2); break;
    case 'R': select_matching(s, mounts, arg, regex_flags_icase, s.verbose > 2); break;
    case 'r': select_matching(s, mounts, arg, regex_flags, s.verbose > 2); break;
    case 'I': ignore_matching(s, arg, regex_flags_icase, s.verbose > 2); break;
    case 'i': ignore_matching(s, arg, regex_flags, s.verbose > 2); break;
    case 'M': s.label_by_device = true; break;
    case 'n': s.newlines = true; break;
    case 'H': s.human_output = true; break;
    case 'f': s.freespace_ignore_reserved = true; break;
    case 'C': clear_option_set(s, mounts); break;
    case 'V':
      print_revision(progname, VOLPROBE_VERSION);
      std::exit(STATE_OK);
    case 'h':
      print_help();
      std::exit(STATE_OK);
    case '?': usage(_("Unknown argument"));
    default: break;
  }
}

// Ends the run when an argument after the first positional one looks like
// an option: option processing stopped there, so it would be ignored.
void refuse_options_after_positional(int argc, char** argv, int first) {
  for (int i = first + 1; i < argc; ++i)
    if (argv[i][0] == '-' && argv[i][1] != '\0')
      die(STATE_UNKNOWN, _("DISK %s: Options must come before paths: %s follows %s\n"),
          _("UNKNOWN"), escaped(argv[i]).c_str(), escaped(argv[first]).c_str());
}

// The two leading numeric positional arguments (used-space percentages) and
// one path.
void take_positional(check_options& s, int argc, char** argv, int i) {
  refuse_options_after_positional(argc, argv, i);
  for (threshold_level level : {threshold_level::warning, threshold_level::critical})
    if (!s.texts.at(level, threshold_kind::usedspace_percent) && i < argc &&
        is_intnonneg(argv[i]))
      s.texts.set_or_die(level == threshold_level::warning ? threshold_option::used_warning
                                                           : threshold_option::used_critical,
                         argv[i++]);
  if (i < argc) select_positional(s, argv[i]);
}

}  // namespace

supervisor::timeout_settings command_line_timeouts(int argc, char** argv,
                                                 supervisor::timeout_settings values) {
  const int reported = opterr;
  opterr = 0;  // the real pass reports what is wrong, in its place
  optind = 0;
  for (;;) {
    int c = getopt_long(argc, argv, short_options, long_options, nullptr);
    if (c == -1) break;
    if (c == 't') {
      if (auto read = supervisor::read_timeout_value(optarg, values)) values = *read;
    } else if (c == query_timeout_option) {
      if (auto seconds = supervisor::read_query_timeout(optarg)) values.query_timeout = *seconds;
    } else if (c == keep_going_option) {
      values.keep_going = true;
    }
  }
  opterr = reported;
  return values;
}

int process_arguments(check_options& s, mount_inventory& mounts, int argc, char** argv) {
  if (argc < 2) return -1;

  mp_add_name(s.exclude_type_list, "iso9660");
  mp_add_name(s.exclude_type_list, "fuse.gvfsd-fuse");

  // "-to" is read as "-t", so that the following argument is the timeout.
  static char timeout_option[] = "-t";
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "-to") == 0) argv[i] = timeout_option;

  // The timeout settings hold from the start, wherever -t and
  // --query-timeout stand: a -p probe before them that does not answer is
  // cut off as the run will be.
  const supervisor::timeout_settings whole_line = command_line_timeouts(argc, argv);
  supervisor::change_settings(whole_line);
  probe_limit_seconds = whole_line.keep_going ? whole_line.kept_query_seconds() : 0;

  optind = 0;  // a fresh scan (the run parses one vector, tests several)
  for (;;) {
    int c = getopt_long(argc, argv, short_options, long_options, nullptr);
    if (c == -1) break;
    take_option(s, mounts, c, optarg);
  }
  take_positional(s, argc, argv, optind);

  mounts.drop_index();  // only option processing resolves against it
  return 1;
}

std::span<const option> long_option_table() {
  return {long_options, std::size(long_options) - 1};
}

std::string_view short_option_letters() { return short_options; }

}  // namespace volprobe
