// SPDX-License-Identifier: GPL-3.0-or-later
// Amounts as short texts for people: block-size conversion, scaling by powers
// of 1000 or 1024, rounding and a unit suffix, built inside the caller's
// buffer without allocation.
#include "fsinfo/human_readable.h"

#include <clocale>
#include <cstdio>
#include <cstring>
#include <limits>

namespace volprobe {
namespace {

constexpr size_t suffix_offset = 648;  // the number ends just before this byte
constexpr size_t max_separator_length = 16;
constexpr int max_exponent = 8;
constexpr const char power_letters[] = "KMGTPEZY";

enum rounding_mode { round_up, round_nearest, round_down };

rounding_mode rounding_of(int options) {
  switch (options & 3) {
    case hr_round_up: return round_up;
    case hr_round_nearest: return round_nearest;
    default: return round_down;  // 2, and the unused 3
  }
}

// The separators of the current locale, with the fallbacks for texts that
// are too long to be a sensible separator.
struct separators {
  const char* decimal = ".";
  size_t decimal_length = 1;
  const char* thousands = "";
  size_t thousands_length = 0;
  const char* grouping = "";
};

separators current_separators() {
  separators s;
  const std::lconv* lc = std::localeconv();
  size_t n = std::strlen(lc->decimal_point);
  if (n >= 1 && n <= max_separator_length) {
    s.decimal = lc->decimal_point;
    s.decimal_length = n;
  }
  n = std::strlen(lc->thousands_sep);
  if (n <= max_separator_length) {
    s.thousands = lc->thousands_sep;
    s.thousands_length = n;
  }
  s.grouping = lc->grouping;
  return s;
}

// Regroups the integer digits in [first, last) from the right by the
// locale's grouping list and returns the new start; the digits move towards
// the front of the buffer, whatever follows `last` stays in place.
char* group_digits(char* first, char* last, const separators& sep) {
  constexpr size_t max_digits = 48;  // 39 digits is the most any path writes
  size_t remaining = static_cast<size_t>(last - first);
  if (sep.thousands_length == 0 || remaining > max_digits) return first;
  char digits[max_digits];
  std::memcpy(digits, first, remaining);

  const unsigned char* g = reinterpret_cast<const unsigned char*>(sep.grouping);
  size_t group = 0;
  char* out = last;
  while (true) {
    unsigned char entry = *g;
    if (entry != 0) ++g;  // an entry of 0 repeats the previous size for good
    if (entry >= 127) group = remaining;  // no grouping beyond this point
    else if (entry != 0) group = entry;
    if (group == 0 || group > remaining) group = remaining;
    out -= group;
    remaining -= group;
    std::memcpy(out, digits + remaining, group);
    if (remaining == 0) return out;
    out -= sep.thousands_length;
    std::memcpy(out, sep.thousands, sep.thousands_length);
  }
}

// The exponent that the suffix names when no scaling took place: the
// smallest power of the base that reaches the output block size.
int exponent_of_block_size(uint64_t to_block_size, unsigned base) {
  int exponent = 0;
  unsigned __int128 power = 1;
  while (power < to_block_size && exponent < max_exponent) {
    power *= base;
    ++exponent;
  }
  return exponent;
}

// Writes the unit suffix at `s` and terminates the text.
void write_suffix(char* s, int options, int exponent, unsigned base,
                  uint64_t to_block_size) {
  if (options & hr_unit_prefix) {
    if (!(options & hr_autoscale)) exponent = exponent_of_block_size(to_block_size, base);
    if (exponent > 0 || (options & hr_byte_suffix)) {
      if (options & hr_space_before_unit) *s++ = ' ';
      if (exponent > 0)
        *s++ = (base == 1000 && exponent == 1) ? 'k' : power_letters[exponent - 1];
      if (options & hr_byte_suffix) {
        if (base == 1024 && exponent > 0) *s++ = 'i';
        *s++ = 'B';
      }
    }
  }
  *s = '\0';
}

char* write_decimal(char* p, const separators& sep, unsigned digit) {
  *--p = static_cast<char>('0' + digit);
  p -= sep.decimal_length;
  std::memcpy(p, sep.decimal, sep.decimal_length);
  return p;
}

// The amount with its tenths digit and a summary of what lies below them:
// 0 nothing, 1 less than half, 2 exactly half, 3 more than half.
struct scaled_amount {
  uint64_t amount = 0;
  unsigned tenths = 0;
  unsigned indicator = 0;
};

// Divides by `divisor`, folding the old tenths and indicator into the new.
scaled_amount divide(const scaled_amount& in, uint64_t divisor) {
  using u128 = unsigned __int128;
  u128 r10 = static_cast<u128>(in.amount % divisor) * 10 + in.tenths;
  u128 r2 = (r10 % divisor) * 2 + in.indicator / 2;
  scaled_amount out;
  out.amount = in.amount / divisor;
  out.tenths = static_cast<unsigned>(r10 / divisor);
  if (r2 < divisor)
    out.indicator = (r2 + in.indicator != 0) ? 1 : 0;
  else
    out.indicator = 2 + (r2 + in.indicator > divisor ? 1 : 0);
  return out;
}

// The exact path: integer arithmetic from the scaled amount on.
char* render_exact(scaled_amount v, char* buf, int options, uint64_t to_block_size) {
  const separators sep = current_separators();
  const rounding_mode rounding = rounding_of(options);
  const unsigned base = (options & hr_base_1024) ? 1024 : 1000;
  const bool drop_point_zero = options & hr_drop_point_zero;
  char* const psuffix = buf + suffix_offset;
  char* p = psuffix;
  int exponent = 0;

  if (options & hr_autoscale) {
    while (v.amount >= base && exponent < max_exponent) {
      v = divide(v, base);
      ++exponent;
    }
    if (exponent >= 1 && v.amount <= 9) {
      bool up = rounding == round_nearest ? v.indicator + v.tenths % 2 > 2
                                          : rounding == round_up && v.indicator > 0;
      if (up) {
        v.indicator = 0;
        if (++v.tenths == 10) {
          v.tenths = 0;
          ++v.amount;
        }
      }
      if (v.amount <= 9 && (v.tenths != 0 || !drop_point_zero)) {
        p = write_decimal(p, sep, v.tenths);
        v.tenths = v.indicator = 0;
      }
    }
  }

  bool add_one = false;
  if (rounding == round_nearest)
    add_one = v.tenths + (v.indicator + v.amount % 2 > 0 ? 1 : 0) > 5;
  else if (rounding == round_up)
    add_one = v.tenths + v.indicator > 0;
  if (add_one) {
    ++v.amount;
    if ((options & hr_autoscale) && v.amount == base && exponent < max_exponent) {
      ++exponent;
      v.amount = 1;
      if (!drop_point_zero) p = write_decimal(p, sep, 0);
    }
  }

  char* const integer_end = p;
  do {
    *--p = static_cast<char>('0' + v.amount % 10);
  } while ((v.amount /= 10) != 0);
  if (options & hr_group_digits) p = group_digits(p, integer_end, sep);
  write_suffix(psuffix, options, exponent, base, to_block_size);
  return p;
}

// The floating path, for block sizes in no exact ratio or a product that
// does not fit in 64 bits.
char* render_floating(uint64_t amount, char* buf, int options, uint64_t from_block_size,
                      uint64_t to_block_size) {
  const separators sep = current_separators();
  const rounding_mode rounding = rounding_of(options);
  const unsigned base = (options & hr_base_1024) ? 1024 : 1000;
  char* const psuffix = buf + suffix_offset;
  long double d = static_cast<long double>(amount) *
                  (static_cast<long double>(from_block_size) / to_block_size);
  int exponent = 0;
  int length;

  if (!(options & hr_autoscale)) {
    length = std::snprintf(buf, suffix_offset, "%.0Lf", adjust_value(options, d));
  } else {
    long double e = base;
    exponent = 1;
    while (e * base <= d && exponent < max_exponent) {
      e *= base;
      ++exponent;
    }
    d /= e;
    // One decimal, rounded at the tenths; when that is too long or (with
    // hr_drop_point_zero) ends in 0, the integer rounded the same way.
    long double tenths = rounding == round_nearest ? d : adjust_value(options, d * 10) / 10;
    length = std::snprintf(buf, suffix_offset, "%.1Lf", tenths);
    size_t limit = 2 + sep.decimal_length + (base == 1000 ? 1 : 0);
    if (length > 0 && (static_cast<size_t>(length) > limit ||
                       ((options & hr_drop_point_zero) && buf[length - 1] == '0'))) {
      long double whole = rounding == round_nearest ? d : adjust_value(options, d);
      length = std::snprintf(buf, suffix_offset, "%.0Lf", whole);
    }
  }
  if (length < 0) length = 0;
  char* p = psuffix - length;
  std::memmove(p, buf, static_cast<size_t>(length));

  if (options & hr_group_digits) {
    char* integer_end = p;
    while (integer_end < psuffix && *integer_end >= '0' && *integer_end <= '9') ++integer_end;
    p = group_digits(p, integer_end, sep);
  }
  write_suffix(psuffix, options, exponent, base, to_block_size);
  return p;
}

}  // namespace

long double adjust_value(int options, long double value) {
  constexpr long double uint64_limit = std::numeric_limits<uint64_t>::max();
  // Negative and NaN values never come from an unsigned amount; they are
  // left to the printing conversion like the large ones.
  if (rounding_of(options) == round_nearest || !(value >= 0) || value >= uint64_limit)
    return value;
  uint64_t u = static_cast<uint64_t>(value);
  if (rounding_of(options) == round_up && static_cast<long double>(u) != value) ++u;
  return static_cast<long double>(u);
}

char* human_readable(uint64_t amount, char* buf, int options, uint64_t from_block_size,
                     uint64_t to_block_size) {
  if (from_block_size % to_block_size == 0) {
    // An input block size of 0 is a multiple too: every amount shows as 0.
    uint64_t multiplier = from_block_size / to_block_size;
    if (multiplier == 0 || amount <= std::numeric_limits<uint64_t>::max() / multiplier)
      return render_exact({amount * multiplier, 0, 0}, buf, options, to_block_size);
  } else if (from_block_size != 0 && to_block_size % from_block_size == 0) {
    scaled_amount v = divide({amount, 0, 0}, to_block_size / from_block_size);
    return render_exact(v, buf, options, to_block_size);
  }
  return render_floating(amount, buf, options, from_block_size, to_block_size);
}

}  // namespace volprobe
