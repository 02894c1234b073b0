// SPDX-License-Identifier: GPL-3.0-or-later
// The status line's own texts, for the run and its supervisor.
#include "runtime/status_messages.h"

#include <string.h>

#include <cstdio>
#include <cstring>

#include "runtime/i18n.h"
#include "runtime/name_escape.h"

namespace volprobe {

namespace {

// Kept as msgids because both forms of the text start from them: not_responding looks them up, or
// leaves them as they are, through its `translated` argument.
constexpr const char* not_responding_text = N_("is not responding");
constexpr const char* no_answer_within = N_("no answer within %lld s");
constexpr const char* no_answer_for = N_("no answer for %lld s");

// "is not responding: no answer ...", each text passed through `translated`.
template <typename Translate>
std::string not_responding(no_answer how, std::int64_t seconds, Translate translated) {
  // The format is translated before the seconds are filled in, so a translation has to keep its
  // %lld; the cast makes the argument match that conversion whatever type int64_t is.
  return std::string(translated(not_responding_text)) + ": " +
         xasprintf(translated(how == no_answer::within ? no_answer_within : no_answer_for),
                   static_cast<long long>(seconds));
}

// Takes the place of `_` where the line must stay untranslated.
const char* as_written(const char* msgid) { return msgid; }

}  // namespace

std::string timeout_line(plugin_state state) {
  return std::string(state_text(state)) + std::string(timed_out_tail);
}

std::string crash_line(int signo) {
  // sigdescr_np gives null for a number it has no description of, and null must not reach %s.
  const char* name = sigdescr_np(signo);
  return xasprintf("UNKNOWN - volprobe ended by signal %d (%s)\n", signo,
                   name ? name : "unknown signal");
}

std::string not_responding_line(plugin_state state, std::string_view path, no_answer how,
                                std::int64_t seconds) {
  return "DISK " + std::string(state_text(state)) + " - " + escaped(path) + ' ' +
         not_responding(how, seconds, as_written) + '\n';
}

std::string not_responding_reason(no_answer how, std::int64_t seconds) {
  // `_` is handed over by name here, so it cannot become a function-like macro.
  return not_responding(how, seconds, _);
}

std::string not_accessible_reason(int err) {
  return std::string(_("is not accessible")) + ": " + error_text(err);
}

std::string not_checked_reason(not_checked why) {
  // Only the msgid is chosen here and `_` looks it up below. The last text is the fallback, so a
  // new not_checked value needs a branch of its own.
  const char* reason = why == not_checked::no_worker ? N_("no worker was free before the timeout")
                       : why == not_checked::no_free_slot
                           ? N_("every slot of the query record was in use")
                           : N_("the query record was lost");
  return std::string(_("is not checked")) + ": " + _(reason);
}

std::string nothing_to_check_line(bool human_output,
                                  std::span<const missing_selection> missing) {
  // The whole concatenation belongs to the else side: human mode starts from an empty line.
  std::string line = human_output ? "" : "DISK " + std::string(_("OK")) + " - ";
  line += _("nothing to check");
  line += ": ";
  if (missing.empty()) line += _("every selected filesystem is left out");
  for (const missing_selection& m : missing) {
    // Comparing addresses finds the first element, which gets no comma: a missing path a and an
    // unmatched b read "a not found, no filesystem matches b".
    if (&m != missing.data()) line += ", ";
    line += m.what == missing_selection::kind::path
                ? xasprintf(_("%s not found"), escaped(m.text).c_str())
                : xasprintf(_("no filesystem matches %s"), escaped(m.text).c_str());
  }
  return line + '\n';
}

void die_not_checked(bool human_output, std::string_view name, not_checked why) {
  // Only the start of the line; die prints the rest on the same standard output and ends the run,
  // so this has to come first.
  if (!human_output) std::printf("DISK %s - ", _("UNKNOWN"));
  die(STATE_UNKNOWN, "%s %s\n", escaped(name).c_str(), not_checked_reason(why).c_str());
}

void die_not_accessible(bool human_output, std::string_view name, int err) {
  if (!human_output) std::printf("DISK %s - ", _("CRITICAL"));
  die(STATE_CRITICAL, "%s %s\n", escaped(name).c_str(), not_accessible_reason(err).c_str());
}

void die_not_found(std::string_view name) {
  die(STATE_CRITICAL, _("DISK %s: %s not found\n"), _("CRITICAL"), escaped(name).c_str());
}

// The text goes in as an argument, not as the format, so a percent sign in it is printed as it is.
void die_refused(const char* msgid) { die(STATE_UNKNOWN, "DISK %s: %s", _("UNKNOWN"), _(msgid)); }

void die_refused(const char* msgid, std::string_view detail) {
  // %s needs a terminating NUL, which a string_view does not promise, hence the copy; it lives
  // until die has used it.
  die(STATE_UNKNOWN, "DISK %s: %s - %s\n", _("UNKNOWN"), _(msgid),
      std::string(detail).c_str());
}

void die_refused_text(std::string_view message) {
  die(STATE_UNKNOWN, "DISK %s: %s\n", _("UNKNOWN"), std::string(message).c_str());
}

}  // namespace volprobe
