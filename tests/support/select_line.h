// SPDX-License-Identifier: GPL-3.0-or-later
// A command line's selecting steps applied as the run applies them: read by
// the parser, then selected against a mount inventory with the prober the
// test gives.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "check/check.h"
#include "check/command_line.h"

namespace volprobe::test {

// A prober that asks no filesystem: it notes the -p paths in the order
// asked and answers with the errno set for each (0 by default).
struct noting_prober : path_prober {
  std::vector<std::string> asked;
  std::map<std::string, int> errors;
  // The paths told ahead, and how many had been probed by then.
  std::vector<std::string> told_ahead;
  size_t asked_before_ahead = 0;
  void ahead(std::span<const probe_target> targets) override {
    asked_before_ahead = asked.size();
    for (const probe_target& t : targets) told_ahead.emplace_back(t.name);
  }
  int probe(const path_parameter& path, const mount_entry*, bool) override {
    asked.emplace_back(path.name);
    const auto it = errors.find(std::string(path.name));
    return it == errors.end() ? 0 : it->second;
  }
};

// Reads `args` (without the program name) into `o`, failing the test on a
// usage error, and selects from `mounts` with `prober`, the list completed
// for the run.
inline probe_failures select_line(check_options& o, mount_inventory& mounts,
                                  const std::vector<std::string>& args, path_prober& prober) {
  std::vector<std::string> line{"volprobe"};
  line.insert(line.end(), args.begin(), args.end());
  auto parsed = parse_command_line(line);
  if (!std::holds_alternative<command_line>(parsed)) {
    ADD_FAILURE() << "refused: " << std::get<usage_error>(parsed).message;
    return {};
  }
  const command_line& read = std::get<command_line>(parsed);
  static_cast<report_format&>(o) = read.format;
  static_cast<selection_filters&>(o) = read.filters;
  probe_failures failures = take_selection_steps(o, read.steps, mounts, prober);
  complete_path_list(o, mounts);
  return failures;
}

}  // namespace volprobe::test
