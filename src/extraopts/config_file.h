// SPDX-License-Identifier: GPL-3.0-or-later
// Finding and reading the configuration file of section_options.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>

#include "extraopts/extraopts.h"

namespace volprobe {

// The names tried in each directory of MERVIK_CONFIG_PATH, in this order.
inline constexpr std::array<const char*, 2> config_file_names = {"plugins.ini",
                                                                 "mervik-plugins.ini"};

// The fixed paths tried when MERVIK_CONFIG_PATH yields nothing, in order.
extern const std::array<const char*, 15> config_search_paths;

// Where a search looks: the value of MERVIK_CONFIG_PATH (null when unset)
// and the fixed paths.
struct config_search {
  const char* env_value = nullptr;
  std::span<const char* const> fixed_paths;
};

// The first candidate that exists (of any kind), or nullopt.
std::optional<std::string> find_config_file(const config_search& search);

// section_options with the search places given; ends the run on any failure.
option_list get_defaults(const char* locator, const char* default_section,
                         const config_search& search);

}  // namespace volprobe
