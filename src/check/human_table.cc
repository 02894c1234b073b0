// SPDX-License-Identifier: GPL-3.0-or-later
// The -H table: rows, column widths, sort order and printing.
#include "check/human_table.h"

#include <algorithm>
#include <cstring>

#include "fsinfo/human_readable.h"
#include "runtime/i18n.h"
#include "runtime/name_escape.h"
#include "runtime/number_text.h"
#include "runtime/text_width.h"

namespace volprobe {
namespace {

// TRANSLATORS: "Status", "Free", "Avail", "Total", "Type", "Mount Point"
// and "Full in" head the columns of the -H table; each column is as wide as
// its widest text, so a header may be longer than the English one.
constexpr const char* column_headers[6] = {N_("Status"), N_("Free"), N_("Avail"),
                                           N_("Total"),  N_("Type"), N_("Mount Point")};
constexpr const char* full_in_header = N_("Full in");

// Copies at most sizeof(field) - 1 characters of `text` and terminates.
template <size_t N>
void copy_cut(char (&field)[N], const char* text) {
  // Leaves room for the terminator: a field of 9 bytes keeps at most 8 characters, and longer text
  // is cut without notice.
  size_t n = std::min(std::strlen(text), N - 1);
  std::memcpy(field, text, n);
  field[n] = '\0';
}

// Renders `bytes` as a byte amount.
template <size_t N>
void size_text(char (&field)[N], uint64_t bytes) {
  copy_cut(field, human_size(bytes).c_str());
}

// The summary line for a level whose free-space percentage range is `r`:
// with its end when it has one, otherwise without a figure.
void print_summary(std::FILE* out, const std::optional<range>& r, const char* with_figure,
                   const char* without_figure) {
  // The translation is looked up here; callers pass strings merely marked with N_. The text
  // without a figure goes through fputs, so a percent sign in it would print as written.
  if (r && !r->end_unbounded)
    std::fprintf(out, _(with_figure), r->end);
  else
    std::fputs(_(without_figure), out);
}

// The "Full in" column: its width, and the text of a line in it.
struct full_in_cell {
  std::optional<unsigned> width;  // none without the column
  const char* text;
};

void print_line(std::FILE* out, const unsigned (&w)[6], const char* status, const char* free,
                const char* avail, const char* total, full_in_cell full_in, const char* type,
                const char* mount) {
  std::fprintf(out, "%-*s%*s%*s%*s", static_cast<int>(w[0]), status, static_cast<int>(w[1] + 3),
               free, static_cast<int>(w[2] + 3), avail, static_cast<int>(w[3] + 3), total);
  if (full_in.width) std::fprintf(out, "%*s", static_cast<int>(*full_in.width + 3), full_in.text);
  std::fprintf(out, "   %*s   %-*s\n", static_cast<int>(w[4]), type, static_cast<int>(w[5]),
               mount);
}

// A row without figures: the reason, left-aligned, where Free, Avail,
// Total (and Full in) stand (wider than them if it must be).
void print_failed_line(std::FILE* out, const unsigned (&w)[6], std::optional<unsigned> full_in,
                       const human_entry& e) {
  const int figures = static_cast<int>(w[1] + w[2] + w[3] + 6 + (full_in ? *full_in + 3 : 0));
  std::fprintf(out, "%-*s   %-*s   %*s   %-*s\n", static_cast<int>(w[0]), e.status_text,
               figures, e.failure.data(), static_cast<int>(w[4]), e.fs_type.data(),
               static_cast<int>(w[5]), e.mount_dir.data());
}

}  // namespace

human_table::human_table(bool full_in_column) {
  for (unsigned& w : column_widths_) w = 0;
  if (full_in_column) full_in_width_ = 0;
}

void human_table::add(plugin_state state, const path_parameter& path, double free_pct,
                      uint64_t free_units, uint64_t free_bytes, uint64_t total_bytes,
                      std::string full_in, bool foretold) {
  human_entry& e = rows_.emplace_back();
  if (!full_in.empty()) e.full_in = kept(std::move(full_in));
  e.foretold = foretold;
  if (full_in_width_)
    full_in_width_ = std::max(*full_in_width_, static_cast<unsigned>(e.full_in.size()));
  e.state = state;
  e.free_pct = free_pct;
  e.free_units = free_units;
  std::snprintf(e.free_text, 9, "%2.1f%%", free_pct);
  size_text(e.avail_text, free_bytes);
  size_text(e.total_text, total_bytes);
  copy_cut(e.status_text, state_text(state));
  if (path.best_match) {
    e.fs_type = shown(path.best_match->fs_type);
    e.mount_dir = shown(path.report_dir());
  }

  const size_t lengths[6] = {std::strlen(e.status_text), std::strlen(e.free_text),
                             std::strlen(e.avail_text),  std::strlen(e.total_text),
                             e.fs_type.size(),           e.mount_dir.size()};
  for (size_t i = 0; i < 6; ++i)
    column_widths_[i] = std::max(column_widths_[i], static_cast<unsigned>(lengths[i]));
}

void human_table::add_failed(plugin_state state, const path_parameter& path,
                            std::string reason) {
  add(state, path, 0, 0, 0, 0);
  human_entry& e = rows_.back();
  e.free_text[0] = e.avail_text[0] = e.total_text[0] = '\0';
  e.failure = kept(std::move(reason));
}

std::string_view human_table::shown(std::string_view text) {
  return needs_escape(text) ? kept(escaped(text)) : c_text(text);
}

std::string_view human_table::kept(std::string text) {
  return texts_.emplace_back(std::move(text));
}

void human_table::print(std::FILE* out, const std::optional<range>& warn_freespace_percent,
                        const std::optional<range>& crit_freespace_percent) const {
  // The rows newest first, as they were linked, then sorted stably.
  std::vector<const human_entry*> sorted;
  sorted.reserve(rows_.size());
  size_t critical = 0, warning = 0, failed = 0;
  size_t critical_foretold = 0, warning_foretold = 0;
  for (auto it = rows_.rbegin(); it != rows_.rend(); ++it) {
    sorted.push_back(&*it);
    if (!it->failure.empty()) {
      ++failed;
      continue;
    }
    if (it->state == STATE_CRITICAL) {
      ++critical;
      critical_foretold += it->foretold ? 1 : 0;
    }
    if (it->state == STATE_WARNING) {
      ++warning;
      warning_foretold += it->foretold ? 1 : 0;
    }
  }

  if (critical > 0 && critical == critical_foretold)
    std::fputs(_("Critical: one or more file systems are full within the critical horizon of "
                 "--predict\n\n"),
               out);
  else if (critical > 0)
    print_summary(out, crit_freespace_percent,
                  N_("Critical: less than %2.1f%% is free on one or more file systems\n\n"),
                  N_("Critical: one or more file systems are below a critical threshold\n\n"));
  else if (warning > 0 && warning == warning_foretold)
    std::fputs(_("Warning: one or more file systems are full within the warning horizon of "
                 "--predict\n\n"),
               out);
  else if (warning > 0)
    print_summary(out, warn_freespace_percent,
                  N_("Warning: less than %2.1f%% is free on one or more file systems\n\n"),
                  N_("Warning: one or more file systems are below a warning threshold\n\n"));
  else if (failed > 0)
    std::fputs(_("One or more file systems could not be checked\n\n"), out);

  // Each column as wide as its header (in the language of the messages,
  // measured in columns) or its widest row; the header's field in bytes, as
  // printf pads.
  const char* headers[6];
  unsigned widths[6], header_fields[6];
  for (size_t i = 0; i < 6; ++i) {
    headers[i] = _(column_headers[i]);
    widths[i] = std::max(column_widths_[i], static_cast<unsigned>(display_width(headers[i])));
    header_fields[i] = static_cast<unsigned>(padded_field(widths[i], headers[i]));
  }
  std::optional<unsigned> full_in_width, full_in_field;
  const char* full_in_text = full_in_width_ ? _(full_in_header) : "";
  if (full_in_width_) {
    full_in_width = std::max(*full_in_width_, static_cast<unsigned>(display_width(full_in_text)));
    full_in_field = static_cast<unsigned>(padded_field(*full_in_width, full_in_text));
  }

  print_line(out, header_fields, headers[0], headers[1], headers[2], headers[3],
             {full_in_field, full_in_text}, headers[4], headers[5]);
  size_t separator = 15 + (full_in_width ? *full_in_width + 3 : 0);
  for (unsigned w : widths) separator += w;
  std::string line(separator, '-');
  line += '\n';
  std::fputs(line.c_str(), out);

  std::stable_sort(sorted.begin(), sorted.end(), [](const human_entry* a, const human_entry* b) {
    return human_disk_entry_comparer(*a, *b) < 0;
  });
  for (const human_entry* e : sorted) {
    if (!e->failure.empty()) {
      print_failed_line(out, widths, full_in_width, *e);
      continue;
    }
    print_line(out, widths, e->status_text, e->free_text, e->avail_text, e->total_text,
               {full_in_width, e->full_in.data()}, e->fs_type.data(), e->mount_dir.data());
  }
}

int human_disk_entry_comparer(const human_entry& a, const human_entry& b) {
  // Higher state values sort first, so with the usual plugin codes UNKNOWN (3) comes before
  // CRITICAL (2). Within a state the disk with fewer free units leads, then the mount point
  // decides; callers may rely on the sign of the result, not its size.
  if (a.state != b.state) return a.state > b.state ? -1 : 1;
  if (a.free_units != b.free_units) return a.free_units < b.free_units ? -1 : 1;
  return a.mount_dir.compare(b.mount_dir);
}

}  // namespace volprobe
