// SPDX-License-Identifier: GPL-3.0-or-later
// Sizes for people: scaling by powers of 1000 in integers, rounding up by
// the tenths and what lies below them, and the unit suffix.
#include "fsinfo/human_readable.h"

#include <clocale>
#include <cstring>

namespace volprobe {
namespace {

constexpr unsigned base = 1000;
constexpr int max_exponent = 8;
constexpr const char power_letters[] = "kMGTPEZY";
constexpr size_t max_decimal_point_length = 16;

// The locale's decimal point, "." where it gives none or an absurdly long
// one.
std::string decimal_point() {
  const char* point = std::localeconv()->decimal_point;
  const size_t n = std::strlen(point);
  return n >= 1 && n <= max_decimal_point_length ? std::string(point, n) : ".";
}

// An amount scaled down, with its tenths digit and whether anything lies
// below the tenths.
struct scaled_amount {
  std::uint64_t amount = 0;
  unsigned tenths = 0;
  bool rest = false;
};

// Divides by the base, folding the old tenths and rest into the new.
scaled_amount divide(const scaled_amount& in) {
  const std::uint64_t r10 = (in.amount % base) * 10 + in.tenths;
  scaled_amount out;
  out.amount = in.amount / base;
  out.tenths = static_cast<unsigned>(r10 / base);
  out.rest = r10 % base != 0 || in.rest;
  return out;
}

}  // namespace

std::string human_size(std::uint64_t bytes) {
  scaled_amount v{bytes, 0, false};
  int exponent = 0;
  while (v.amount >= base && exponent < max_exponent) {
    v = divide(v);
    ++exponent;
  }
  std::string decimals;
  if (exponent >= 1 && v.amount <= 9) {
    // One decimal, rounded up.
    if (v.rest) {
      v.rest = false;
      if (++v.tenths == 10) {
        v.tenths = 0;
        ++v.amount;
      }
    }
    if (v.amount <= 9 && v.tenths != 0) {
      decimals = decimal_point() + static_cast<char>('0' + v.tenths);
      v.tenths = 0;
    }
  }
  if (v.tenths != 0 || v.rest) {  // a whole number, rounded up
    ++v.amount;
    if (v.amount == base && exponent < max_exponent) {
      ++exponent;
      v.amount = 1;
    }
  }
  std::string text = std::to_string(v.amount) + decimals;
  if (exponent > 0) text += power_letters[exponent - 1];
  return text + 'B';
}

}  // namespace volprobe
