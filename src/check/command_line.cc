// SPDX-License-Identifier: GPL-3.0-or-later
// Reading the command line: one getopt pass over a copy of the arguments,
// each option turned into a setting or a selecting step in its place, then
// the positional arguments.
#include "check/command_line.h"

#include <getopt.h>

#include <algorithm>
#include <optional>

#include "runtime/i18n.h"
#include "runtime/option_values.h"
#include "runtime/runtime.h"
#include "selection/filesystem_types.h"
#include "supervisor/timeout_settings.h"

namespace volprobe {

namespace {

// The values start at 128, above the ASCII letters, so that an option without a short form cannot
// collide with a letter in the one switch of take_option that handles both.
enum long_only_option {
  skip_fake_fs_option = 128,
  inode_perfdata_option,
  combined_option,
  query_timeout_option,
  keep_going_option,
  ignore_missing_option,
  predict_option,
  trend_window_option,
  predict_gate_option,
};

// Each row has a null flag, so getopt_long returns the last column; rows sharing a value, such as
// path and partition, are aliases that take_option cannot tell apart. The row of nulls ends
// getopt's search and the loop in unknown_argument, so it must stay last.
const option long_options[] = {
    {"timeout", required_argument, nullptr, 't'},
    {"query-timeout", required_argument, nullptr, query_timeout_option},
    {"keep-going", no_argument, nullptr, keep_going_option},
    {"ignore-missing", no_argument, nullptr, ignore_missing_option},
    {"predict", optional_argument, nullptr, predict_option},
    {"trend-window", required_argument, nullptr, trend_window_option},
    {"predict-gate", required_argument, nullptr, predict_gate_option},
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

// The leading '+' stops getopt at the first argument that is not an option, without reordering.
// parse_command_line relies on this when it uses optind as an index into the arguments as typed. A
// colon marks a letter that takes a value, and must agree with the letter's rows in long_options.
constexpr const char* short_options = "+?VqhHvefCt:c:w:K:W:u:p:x:X:N:mklLg:R:r:i:I:MEAn";

using step_kind = selection_step::kind;

// `text` holds the option's value; a step without one, such as exact_match or clear, leaves it
// empty.
selection_step make_step(step_kind what, std::string text = {}) {
  selection_step step;
  step.what = what;
  step.text = std::move(text);
  return step;
}

selection_step threshold_step(threshold_option option, std::string text) {
  selection_step step = make_step(step_kind::threshold, std::move(text));
  step.option = option;
  return step;
}

selection_step regex_step(step_kind what, std::string text, int flags) {
  selection_step step = make_step(what, std::move(text));
  step.regex_flags = flags;
  return step;
}

// `option` is the option found too late and `after` the first positional argument, at which option
// reading had stopped. No error is returned here: the step travels in the list like the others.
selection_step misplaced_step(std::string option, std::string after) {
  selection_step step = make_step(step_kind::misplaced, std::move(option));
  step.after = std::move(after);
  return step;
}

// Takes the settings `read` gives, or its refusal as the error that ends
// the reading.
std::optional<usage_error> take_predict(report_format& f,
                                        std::variant<predict_settings, std::string> read) {
  // A refusal leaves the settings in `f` as they were. Its form is `unknown`, so read_command_line
  // ends the run with the message alone on a line and state UNKNOWN.
  if (auto* refused = std::get_if<std::string>(&read))
    return usage_error{usage_error::form::unknown, std::move(*refused)};
  f.predict = std::get<predict_settings>(read);
  return std::nullopt;
}

// The reading of one option getopt reported: nothing, or the error that
// ends the reading there.
std::optional<usage_error> take_option(command_line& line, int c, const char* arg) {
  // Settings and filters go straight into `line`, where their position is lost. Whatever depends
  // on its place among the other arguments is appended to `steps` instead, so the order of the
  // push_back calls is the order of the command line.
  report_format& f = line.format;
  selection_filters& filters = line.filters;
  std::vector<selection_step>& steps = line.steps;
  switch (c) {
    case 't': {
      // The reader is handed the timeouts gathered so far and its result replaces them as a whole,
      // so a later -t builds on what earlier options left.
      auto read = supervisor::read_timeout_value(arg, line.settings.timeouts);
      if (auto* refused = std::get_if<std::string>(&read))
        return usage_error{usage_error::form::named, std::move(*refused)};
      line.settings.timeouts = std::get<supervisor::timeout_settings>(read);
      break;
    }
    case query_timeout_option: {
      auto read = supervisor::read_query_timeout(arg);
      if (auto* refused = std::get_if<std::string>(&read))
        return usage_error{usage_error::form::named, std::move(*refused)};
      line.settings.timeouts.query_timeout = std::get<int>(read);
      break;
    }
    case keep_going_option: line.settings.keep_going = true; break;
    case predict_option:
      // getopt gives an optional value only when it is attached, as in --predict=VALUE. In
      // "--predict VALUE" `arg` is null and VALUE is left to be read as the next argument.
      if (arg == nullptr) {
        f.predict.enabled = true;
        break;
      }
      return take_predict(f, read_predict_horizons(f.predict, arg));
    case trend_window_option: return take_predict(f, read_trend_window(f.predict, arg));
    case predict_gate_option: return take_predict(f, read_predict_gates(f.predict, arg));
    case 'w': steps.push_back(threshold_step(threshold_option::warning, arg)); break;
    case 'c': steps.push_back(threshold_step(threshold_option::critical, arg)); break;
    case 'W': steps.push_back(threshold_step(threshold_option::inode_warning, arg)); break;
    case 'K': steps.push_back(threshold_step(threshold_option::inode_critical, arg)); break;
    case 'u': {
      const std::optional<unit> named = unit_of_option(arg);
      if (!named) {
        // The accepted words come from the unit table itself, so a row added there appears in the
        // message too. The first word gets no separator because `words` is still empty.
        std::string words;
        for (const unit_table::row& row : unit_table::rows)
          words += (words.empty() ? "" : ", ") + std::string(row.option_word);
        return usage_error{usage_error::form::unknown,
                           xasprintf(_("DISK %s: unit type %s not known, expected one of %s"),
                                     _("UNKNOWN"), arg, words.c_str())};
      }
      // -u, -k and -m write the same field, so the last of them on the command line decides.
      f.output_unit = *named;
      break;
    }
    case 'k': f.output_unit = kilobytes_unit; break;
    case 'm': f.output_unit = megabytes_unit; break;
    // -L implies -l: it sets local_only as well as its own flag.
    case 'L': filters.stat_remote_fs = true; filters.local_only = true; break;
    case 'l': filters.local_only = true; break;
    case skip_fake_fs_option: filters.skip_fake_fs = true; break;
    case ignore_missing_option: filters.ignore_missing = true; break;
    case inode_perfdata_option: f.inode_perfdata = true; break;
    case combined_option: f.combined_thresholds = true; break;
    case 'p': steps.push_back(make_step(step_kind::path, arg)); break;
    case 'x': filters.exclude_device_list.add(arg); break;
    case 'X': filters.exclude_type_list.add(arg); break;
    case 'N': filters.include_type_list.add(arg); break;
    case 'v': f.verbose++; break;
    case 'q':
    case 'e': f.errors_only = true; break;
    case 'E': steps.push_back(make_step(step_kind::exact_match)); break;
    case 'g': steps.push_back(make_step(step_kind::group, arg)); break;
    // -A is shorthand for -R with the pattern ".*" and takes its place among the steps in the same
    // way.
    case 'A': steps.push_back(regex_step(step_kind::match, ".*", regex_flags_icase)); break;
    case 'R': steps.push_back(regex_step(step_kind::match, arg, regex_flags_icase)); break;
    case 'r': steps.push_back(regex_step(step_kind::match, arg, regex_flags)); break;
    case 'I': steps.push_back(regex_step(step_kind::ignore, arg, regex_flags_icase)); break;
    case 'i': steps.push_back(regex_step(step_kind::ignore, arg, regex_flags)); break;
    case 'M': f.label_by_device = true; break;
    case 'n': f.newlines = true; break;
    case 'H': f.human_output = true; break;
    case 'f': f.freespace_ignore_reserved = true; break;
    case 'C': steps.push_back(make_step(step_kind::clear)); break;
    case 'V': line.action = line_action::version; break;
    case 'h': line.action = line_action::help; break;
    // Reached only when optind gives parse_command_line no argument to name; otherwise it answers
    // '?' itself through unknown_argument.
    case '?': return usage_error{usage_error::form::bare, _("Unknown argument")};
    default: break;
  }
  return std::nullopt;
}

// The positional arguments from `first` on: an option among them is
// refused (option reading stopped at the first); else up to two leading
// numbers are the used-space percentages, and the next one a path.
void take_positionals(command_line& line, const std::vector<std::string>& args, size_t first) {
  // The scan starts after `first`, since that argument has already been taken as positional. A
  // lone "-" is no option and passes. One misplaced option makes the misplaced step the only one
  // added: the numbers and the path are then not looked at.
  for (size_t i = first + 1; i < args.size(); ++i)
    if (args[i].size() > 1 && args[i][0] == '-') {
      line.steps.push_back(misplaced_step(args[i], args[first]));
      return;
    }
  size_t i = first;
  // `i` advances only past a number. "80 90 /" gives warning 80, critical 90 and the path "/";
  // with "80 /" the second round finds no number, so critical is not set and "/" is still the
  // path.
  for (threshold_option used : {threshold_option::used_warning, threshold_option::used_critical})
    if (i < args.size() && is_intnonneg(args[i].c_str()))
      line.steps.push_back(threshold_step(used, args[i++]));
  if (i < args.size()) line.steps.push_back(make_step(step_kind::positional, args[i]));
}

}  // namespace

// The edits (insertions, deletions, replacements) that make `a` into `b`.
size_t edit_distance(std::string_view a, std::string_view b) {
  // One row of the usual distance table is enough: after round i, row[j] is the distance from the
  // first i characters of `a` to the first j of `b`. Before the first round that is j insertions.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // `diagonal` keeps the previous round's value for j - 1, which row[j - 1] no longer holds once
    // it is overwritten.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      // The three candidates are a deletion, an insertion, and a replacement that costs nothing
      // when the characters are equal. "wrning" to "warning" comes to 1, the inserted "a".
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The refusal of an argument getopt does not know: for a long option
// ("--wrning=5") it names the long option nearest to it, within two edits
// (none for a known one without its value).
usage_error unknown_argument(std::string_view typed) {
  if (typed.starts_with("--")) {
    // For "--wrning=5" the '=' is at 8, so 6 characters from position 2 are taken: "wrning".
    // Without a '=' the huge length is cut at the end of the text.
    const std::string_view name = typed.substr(2, typed.find('=') - 2);
    const char* nearest = nullptr;
    // Starting at 3 with a strict comparison admits distances up to 2, and among equally near
    // names keeps the first in the table.
    size_t best = 3;
    for (const option* o = long_options; o->name && best > 0; ++o)
      if (const size_t d = edit_distance(name, o->name); d < best) {
        best = d;
        nearest = o->name;
      }
    // A distance of 0 means the name is known and something else was wrong, so suggesting it would
    // not help.
    if (nearest && best > 0)
      return usage_error{usage_error::form::bare,
                         xasprintf(_("Unknown argument %s, did you mean --%s?"),
                                   std::string(typed).c_str(), nearest)};
  }
  return usage_error{usage_error::form::bare, _("Unknown argument")};
}

std::variant<command_line, usage_error> parse_command_line(const std::vector<std::string>& args) {
  if (args.size() < 2) return usage_error{usage_error::form::named, _("Could not parse arguments")};

  command_line line;
  // The default types go in before any option is read, so -X adds to them.
  for (std::string_view type : default_excluded_types()) line.filters.exclude_type_list.add(type);

  // getopt reads a copy, in which "-to" stands as "-t" so that the following
  // argument is the timeout; messages name the arguments as typed.
  std::vector<std::string> read(args);
  // Only the text changes, not the number of arguments, so an index into `read` is also one into
  // `args`. Left as it is, "-to" would be -t with the value "o".
  for (std::string& arg : read)
    if (arg == "-to") arg = "-t";
  std::vector<char*> argv;
  // The pointers lead into the strings of `read`, and optarg may too, so `read` must not be
  // resized or changed while getopt runs.
  for (std::string& arg : read) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // A step's diagnostic lines need three -v before it.
  auto mark_traced = [&line](size_t from) {
    // Uses the verbosity at the time of the call: in "-vv -p /a -v -p /b" the step for /a is made
    // at 2 and stays untraced, the one for /b at 3 is traced.
    for (size_t i = from; i < line.steps.size(); ++i)
      line.steps[i].traced = line.format.verbose > 2;
  };
  optind = 0;  // a fresh scan
  const int argc = static_cast<int>(read.size());
  for (;;) {
    const int c = getopt_long(argc, argv.data(), short_options, long_options, nullptr);
    if (c == -1) break;
    // For a long option getopt has already moved optind past the argument it refuses, hence the
    // one before it.
    if (c == '?' && optind > 0 && static_cast<size_t>(optind) <= args.size())
      return unknown_argument(args[static_cast<size_t>(optind) - 1]);
    const size_t steps_before = line.steps.size();
    if (std::optional<usage_error> refused = take_option(line, c, optarg)) return *refused;
    // Help and version end the reading at once, so a bad argument after them is not reported,
    // while one before them is.
    if (line.action != line_action::check) return line;
    mark_traced(steps_before);
  }
  const size_t option_steps = line.steps.size();
  if (static_cast<size_t>(optind) < args.size()) take_positionals(line, args, optind);
  // Positional steps come after all the options, so they are marked with the final verbosity.
  mark_traced(option_steps);
  // Derived after the loop because -v, -H and --predict may come in any order. -H turns off this
  // trace but not the `traced` marks of the steps.
  line.format.trace = line.format.verbose > 2 && !line.format.human_output;
  line.filters.predicting = line.format.predict.enabled;
  return line;
}

}  // namespace volprobe
