// SPDX-License-Identifier: GPL-3.0-or-later
// The status line's own texts: the lines a run ends with when it has no
// figures to report (a path not found or not accessible, a filesystem that
// does not respond, a refused selection or threshold, the timeout, a crash)
// and the reasons an entry gives in their place under --keep-going. The run
// and its supervisor both build them here, so that a text reads the same
// whoever writes it, and each is translated here, once. The supervisor's own
// lines stay untranslated: it writes them without the run's locale, and the
// timeout line comes from a signal handler.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "runtime/runtime.h"

namespace volprobe {

// What follows the state word of the timeout line, written as it stands by
// the alarm handler.
inline constexpr std::string_view timed_out_tail = " - Plugin timed out\n";

// "<STATE> - Plugin timed out\n" for a timeout state.
std::string timeout_line(plugin_state state);

// "UNKNOWN - volprobe ended by signal N (name)\n".
std::string crash_line(int signo);

// How a "not responding" text puts the wait for an answer.
enum class no_answer {
  within,  // the query was given up after `seconds`, the query timeout
  since,   // a stuck run's query on the filesystem began `seconds` ago
};

// "DISK <STATE> - <path> is not responding: no answer within <seconds> s"
// or "... no answer for <seconds> s", the path escaped; untranslated.
std::string not_responding_line(plugin_state state, std::string_view path, no_answer how,
                                std::int64_t seconds);

// The same reason for an entry of the status text: "is not responding: no
// answer ...", translated.
std::string not_responding_reason(no_answer how, std::int64_t seconds);

// "is not accessible: <the system's reason>", translated.
std::string not_accessible_reason(int err);

// What --ignore-missing let select nothing.
struct missing_selection {
  enum class kind : std::uint8_t {
    path,   // a -p path or positional path that is not there
    match,  // an expression of -r, -R that matches no filesystem
  };
  kind what = kind::path;
  std::string text;
};

// "DISK OK - nothing to check: <each missing, comma-separated>\n", or with
// nothing missing, that every selected filesystem is left out; translated
// but for "DISK ", and without "DISK OK - " in human mode.
std::string nothing_to_check_line(bool human_output, std::span<const missing_selection> missing);

// Why a filesystem was not asked.
enum class not_checked : std::uint8_t {
  no_worker,     // under --keep-going, no worker was free before the timeout
  no_free_slot,  // every slot of the record held a query for as long as the run could wait
  record_lost,   // the run lost the record its queries are marked in
};

// "is not checked: <why>", translated.
std::string not_checked_reason(not_checked why);

// Ends the run UNKNOWN: "DISK UNKNOWN - <name> is not checked: <why>\n",
// without "DISK UNKNOWN - " in human mode.
[[noreturn]] void die_not_checked(bool human_output, std::string_view name, not_checked why);

// Ends the run CRITICAL: "DISK CRITICAL - <name> is not accessible:
// <reason>\n", without "DISK CRITICAL - " in human mode.
[[noreturn]] void die_not_accessible(bool human_output, std::string_view name, int err);

// Ends the run CRITICAL: "DISK CRITICAL: <name> not found\n".
[[noreturn]] void die_not_found(std::string_view name);

// Ends the run UNKNOWN with "DISK UNKNOWN: " and the translation of `msgid`
// as it stands (its own line end included).
[[noreturn]] void die_refused(const char* msgid);

// Ends the run UNKNOWN: "DISK UNKNOWN: <translated msgid> - <detail>\n".
[[noreturn]] void die_refused(const char* msgid, std::string_view detail);

// Ends the run UNKNOWN: "DISK UNKNOWN: <message>\n", `message` as it is.
[[noreturn]] void die_refused_text(std::string_view message);

}  // namespace volprobe
