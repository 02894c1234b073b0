// SPDX-License-Identifier: GPL-3.0-or-later
// The pure rules of the history: buckets merged, the identity a history
// follows, the window a run reads, and the file format's slots and the
// summary's entries as bytes.
#include "history/history.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "history/bucket_file.h"
#include "history/summary_file.h"

namespace volprobe::history {
namespace {

// Both times lie in the bucket that starts at 900, since 1000 and 1100 round down to a multiple of
// 300. The merge works field by field: 500 against 600 keeps 500, 40 against 30 keeps 40, 7
// against 5 keeps 5, and 3 against 9 keeps 9.
TEST(Buckets, MergeKeepsTheLowestAvailableAndTheHighestUsed) {
  bucket b = bucket_of({1000, 500, 40, 7, 3});
  EXPECT_EQ(b, (bucket{900, 500, 40, 7, 3}));
  b = merged(b, {1100, 600, 30, 5, 9});
  EXPECT_EQ(b, (bucket{900, 500, 40, 5, 9}));
}

// C++ division truncates toward zero, so a plain -1 / 300 * 300 would give 0 and put times on both
// sides of the epoch in one bucket. A plain remainder would likewise give a negative slot; -300
// has to wrap to the last one.
TEST(Buckets, StartsBeforeTheEpochRoundDown) {
  EXPECT_EQ(bucket_start(-1), -300);
  EXPECT_EQ(bucket_start(299), 0);
  EXPECT_EQ(slot_of(-300), bucket_count - 1);
}

struct key_case {
  identity fs;
  const char* key;
  const char* file;
};

class Identity : public testing::TestWithParam<key_case> {};

// The expected strings are literals, so a change to the key's layout or to the file name's hash
// fails here instead of silently giving an existing history another name.
TEST_P(Identity, NamesTheHistory) {
  const key_case& c = GetParam();
  const std::string key = identity_key(c.fs, "boot-1");
  EXPECT_EQ(key, c.key);
  EXPECT_EQ(file_name(key), c.file);
}

// An ext4 keeps its name whatever the boot; a tmpfs of another boot, or
// another id or source, is another history.
INSTANTIATE_TEST_SUITE_P(
    Filesystems, Identity,
    testing::Values(
        key_case{{"ext4", "/dev/sda1", 0xe2b66e7fe6ff9ad4}, "ext4\n/dev/sda1\ne2b66e7fe6ff9ad4",
                 "fs-33b9202114b977be"},
        key_case{{"ext4", "/dev/sdb1", 0xe2b66e7fe6ff9ad4}, "ext4\n/dev/sdb1\ne2b66e7fe6ff9ad4",
                 "fs-01c40d0232e0806b"},
        key_case{{"tmpfs", "tmpfs", 0x1}, "tmpfs\ntmpfs\n0000000000000001\nboot-1",
                 "fs-84b1e1f0f2617fa2"}));

// The boot is part of the tmpfs key only; the xfs key has to come out equal for both boots.
TEST(Identity, ATmpfsOfAnotherBootIsAnotherHistory) {
  const identity fs{"tmpfs", "tmpfs", 0x1};
  EXPECT_NE(file_name(identity_key(fs, "boot-1")), file_name(identity_key(fs, "boot-2")));
  const identity disk{"xfs", "/dev/vg/data", 0x2};
  EXPECT_EQ(identity_key(disk, "boot-1"), identity_key(disk, "boot-2"));
}

// The starts of `buckets` relative to `base`, with their lowest available.
std::string starts(const std::vector<bucket>& buckets, std::int64_t base) {
  // With base t, a bucket at t - 300 whose lowest available is 7 becomes "-300/7"; entries are
  // joined by single spaces, in the order given.
  std::string text;
  for (const bucket& b : buckets)
    text += (text.empty() ? "" : " ") + std::to_string(b.start - base) + "/" +
            std::to_string(b.min_avail_bytes);
  return text;
}

TEST(Window, FromTheBucketOfItsStartToNowsInTimeOrder) {
  constexpr std::int64_t t = 1'800'000'000;  // a bucket start
  const std::vector<bucket> all = {
      {t, 5, 0, 0, 0},           {t - 3600, 4, 0, 0, 0}, {t - 3900, 3, 0, 0, 0},
      {t + 300, 9, 0, 0, 0},     // after now: a clock since set back left it
      {t - 300, 6, 0, 0, 0},     {t - 300, 7, 0, 0, 0},  // the later one stands
  };
  // The window opens at t + 10 - 3600 = t - 3590, inside the bucket that starts at t - 3600, so
  // that bucket counts whole, while the one at t - 3900 has ended by then. Of the two at t - 300,
  // the one later in the input wins, hence 7 and not 6.
  EXPECT_EQ(starts(in_window(all, t + 10, 3600), t), "-3600/4 -300/7 0/5");
}

struct slot_case {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  // A plain function pointer, so the lambdas given for it cannot capture.
  void (*damage)(slot_bytes&);
  // The position the bytes are decoded for, which need not be the one the bucket's start belongs
  // to.
  std::uint32_t slot;
  bool kept;
};

class Slots : public testing::TestWithParam<slot_case> {};

TEST_P(Slots, AreKeptOnlyWhole) {
  const bucket b{1'800'000'000, 10, 20, 30, 40};
  slot_bytes bytes = encode_slot(b);
  GetParam().damage(bytes);
  const std::optional<bucket> read = decode_slot(bytes, GetParam().slot);
  EXPECT_EQ(read.has_value(), GetParam().kept);
  if (GetParam().kept) {
    EXPECT_EQ(*read, b);
  }
}

// Intact bytes are still refused in the neighbouring slot, because the start they hold must map to
// the slot they are read from. The damaged cases keep the right slot, so there the bytes alone
// must give them away, down to one flipped bit.
INSTANTIATE_TEST_SUITE_P(
    Damage, Slots,
    testing::Values(
        slot_case{"whole", [](slot_bytes&) {}, slot_of(1'800'000'000), true},
        slot_case{"in_another_slot", [](slot_bytes&) {}, slot_of(1'800'000'000) + 1, false},
        slot_case{"a_figure_changed", [](slot_bytes& s) { s[17] ^= 1; }, slot_of(1'800'000'000),
                  false},
        slot_case{"torn", [](slot_bytes& s) { std::fill(s.begin() + 24, s.end(), 0); },
                  slot_of(1'800'000'000), false},
        slot_case{"empty", [](slot_bytes& s) { s.fill(0); }, slot_of(1'800'000'000), false}),
    [](const testing::TestParamInfo<slot_case>& i) { return std::string(i.param.name); });

// The two keys differ only in their last digit, so a match has to cover the key to its end.
TEST(Header, NamesItsHistory) {
  const header_bytes h = encode_header("ext4\n/dev/sda1\n0000000000000002");
  EXPECT_TRUE(header_matches(h, "ext4\n/dev/sda1\n0000000000000002"));
  EXPECT_FALSE(header_matches(h, "ext4\n/dev/sda1\n0000000000000003"));
  EXPECT_EQ(std::string(h.begin(), h.begin() + 8), "VPHIST1\n");
  EXPECT_EQ(file_size, 97'792u);
}

struct entry_case {
  const char* name;
  trend_rates rates;
  void (*damage)(entry_bytes&);
  bool kept;
};

class SummaryEntries : public testing::TestWithParam<entry_case> {};

TEST_P(SummaryEntries, ReadBackAsWrittenOrDroppedWhenDamaged) {
  const summary_entry e{0x1234'5678'9abc'def0, {1'800'000'000, 10, 20, 30, 40}, 1'800'000'000,
                        21600, GetParam().rates};
  entry_bytes bytes = encode_entry(e);
  GetParam().damage(bytes);
  const std::optional<summary_entry> read = decode_entry(bytes);
  // Stops here on a mismatch, so an empty result is never dereferenced below.
  ASSERT_EQ(read.has_value(), GetParam().kept);
  if (GetParam().kept) {
    EXPECT_EQ(*read, e);
  }
}

// Each rate is either a number or a no_trend with its cause, and both kinds must survive the round
// trip, along with the counts 35 and 72 and the flag.
INSTANTIATE_TEST_SUITE_P(
    Rates, SummaryEntries,
    testing::Values(
        entry_case{"growing_with_inodes", {0.25, 1.5e-3, true}, [](entry_bytes&) {}, true},
        entry_case{"collecting_inodes_not_estimated",
                   {no_trend{no_trend::cause::collecting, 35, 72}, no_trend{}, false},
                   [](entry_bytes&) {}, true},
        entry_case{"not_growing", {no_trend{no_trend::cause::not_growing},
                                   no_trend{no_trend::cause::not_growing}, true},
                   [](entry_bytes&) {}, true},
        entry_case{"a_figure_changed", {0.25, 0.5, true}, [](entry_bytes& b) { b[17] ^= 1; },
                   false},
        entry_case{"never_used", {0.25, 0.5, true}, [](entry_bytes& b) { b.fill(0); }, false}),
    [](const testing::TestParamInfo<entry_case>& i) { return std::string(i.param.name); });

// The summary's hash of an identity, literal: what a reader of the file by
// hand computes; another boot or id is another entry.
TEST(IdentityHash, AsTheFormatSaysAndApart) {
  const identity disk{"ext4", "/dev/sda1", 0xe2b66e7fe6ff9ad4};
  const identity tmp{"tmpfs", "tmpfs", 7};
  EXPECT_EQ(identity_hash(disk, "boot-1"), 0xd2daeada17096729u);
  EXPECT_EQ(identity_hash(tmp, "boot-1"), 0x6f795acee4a6cd83u);
  EXPECT_EQ(identity_hash(disk, "boot-1"), identity_hash(disk, "boot-2"));
  EXPECT_NE(identity_hash(tmp, "boot-1"), identity_hash(tmp, "boot-2"));
  EXPECT_NE(identity_hash(tmp, "boot-1"), identity_hash({"tmpfs", "tmpfs", 8}, "boot-1"));
  // Type and source run together as "ext4a" in both identities, so the hash must take in where one
  // field ends and the next begins.
  EXPECT_NE(identity_hash({"ext4", "a", 1}, ""), identity_hash({"ext4a", "", 1}, ""));
}

TEST(SummaryHeader, SaysItsSizes) {
  const summary_header_bytes h = encode_summary_header();
  EXPECT_EQ(std::string(h.begin(), h.begin() + 8), "VPSUMM1\n");
  // The size is spelled out so that a change to the layout shows up here.
  EXPECT_EQ(summary_size, 2'101'248u);
}

}  // namespace
}  // namespace volprobe::history
