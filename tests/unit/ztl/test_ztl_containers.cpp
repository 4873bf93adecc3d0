/*
 * Checks the hash table, bit vector, bounding box, checksums, regular expressions and enum
 * translator, each in tests that build their own objects. Expected values are worked out by hand,
 * are well-known digests, or come from a second route to the same result, such as one pass against
 * many runs. The hash table tests lean on exact bucket counts, so a change to the prime table or
 * the growth rule shows up there first. The box test turns on the internal error test mode itself,
 * because it expects an exception.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "msg/msg.h"
#include "ztl/ztl_bbox.h"
#include "ztl/ztl_containers.h"
#include "ztl/ztl_enum.h"
#include "ztl/ztl_hash_lite.h"
#include "ztl/ztl_hashing.h"
#include "ztl/ztl_regexp.h"

namespace {

TEST(ZtlHashLite, NextPrimeTable)
{
  // The result is the first table prime not below n, so 61 stays 61 and 62 gives 67. Past the last
  // prime the answer stays at 4294967291, which is then smaller than n.
  struct CASE {
    unsigned n, prime;
  } cases[] = {{0, 2}, {2, 2}, {3, 3}, {4, 5}, {60, 61}, {61, 61}, {62, 67}, {91, 97}, {1000, 1009},
               {4294967291u, 4294967291u}, {4294967295u, 4294967291u}};
  for (auto c : cases) EXPECT_EQ(ztl_hash_lite_get_next_prime(c.n), c.prime) << c.n;
  // Half again of 61 is 91, which leads to 97; half again of 97 is 145, which leads to 149.
  EXPECT_EQ(ztl_hash_lite_50_percent_increase_size(61), 97u);
  EXPECT_EQ(ztl_hash_lite_50_percent_increase_size(97), 149u);
}

TEST(ZtlHashLite, GrowsOnlyWhenEntriesExceedFourFifthsOfBuckets)
{
  ZTL_HASH_LITE<int, int> t;
  EXPECT_EQ(t.bucket_count(), 61u);
  for (int i = 0; i < 48; ++i) t.insert(i, i);
  EXPECT_EQ(t.bucket_count(), 61u) << "48 = (4 * 61) / 5 entries must not grow the table";
  t.insert(48, 48);
  EXPECT_EQ(t.bucket_count(), 97u);
  for (int i = 49; i < 77; ++i) t.insert(i, i);  // (4 * 97) / 5 = 77
  EXPECT_EQ(t.bucket_count(), 97u);
  // The loop above brought the table to exactly 77 entries, so this 78th one is the first over the
  // limit.
  t.insert(1000, 0);
  EXPECT_EQ(t.bucket_count(), 149u);
  // These keys have been through two growths, and each must still be found in its new bucket.
  for (int i = 0; i < 49; ++i) ASSERT_NE(t.lookup(i), nullptr) << i;
  EXPECT_EQ(t.size(), 78u);
}

TEST(ZtlHashLite, InsertNeverReplacesAndErasedEntriesAreReused)
{
  ZTL_HASH_LITE<std::string, int> t;
  EXPECT_TRUE(t.insert("a", 1).second);
  auto [it, inserted] = t.insert("a", 2);
  EXPECT_FALSE(inserted);
  // A refused insert returns the iterator of the entry already there, so the caller sees the old
  // value 1 and not 2.
  EXPECT_EQ(it->second, 1);
  EXPECT_EQ(t.erase("a"), 1u);
  EXPECT_EQ(t.erase("a"), 0u);
  EXPECT_EQ(t.lookup("a"), nullptr);
  EXPECT_TRUE(t.insert("a", 3).second);
  // The key must carry its new value, not the 1 it had before the erase.
  EXPECT_EQ(*t.lookup("a"), 3);
  EXPECT_EQ(t.size(), 1u);
}

TEST(ZtlHashLite, TableMadeForLoadDoesNotGrowOnItsExpectedInserts)
{
  // The argument is a number of expected entries, not of buckets. Under the four-fifths rule, 500
  // entries need at least 625 buckets to stay without growth.
  ZTL_HASH_LITE_SET<int> s(500);
  EXPECT_TRUE(s.empty());
  size_t buckets = s.bucket_count();
  for (int i = 0; i < 500; ++i) s.insert(i);
  EXPECT_EQ(s.bucket_count(), buckets);
}

TEST(ZtlHashLite, PointerKeysUseAddressShiftedByThree)
{
  // Iteration runs bucket by bucket, so the walk order reveals the buckets.
  static uint64_t cells[40];
  ZTL_HASH_LITE_SET<const uint64_t*> s;
  // Inserting from the last cell to the first keeps insertion order from passing as bucket order.
  for (int i = 39; i >= 0; --i) s.insert(&cells[i]);
  std::vector<const uint64_t*> walked;
  for (auto& kv : s) walked.push_back(kv.first);
  std::vector<const uint64_t*> expected(walked);
  // Neighbouring 8-byte cells differ by one after the shift, so they fall into neighbouring
  // buckets, wrapping at the bucket count.
  auto bucket = [&](const uint64_t* p) { return (reinterpret_cast<uintptr_t>(p) >> 3) % s.bucket_count(); };
  std::stable_sort(expected.begin(), expected.end(), [&](auto a, auto b) { return bucket(a) < bucket(b); });
  EXPECT_EQ(walked, expected);
}

TEST(ZtlBoolVector, WordsHoldBitIInWordIOver32)
{
  ZTL_BOOL_VECTOR v;
  v.set(0);
  // Setting a bit past the end grows the vector to 34 bits. Bit 33 is bit 1 of the second word,
  // hence the value 2 below.
  v.set(33);
  EXPECT_EQ(v.size(), 34u);
  ASSERT_EQ(v.words().size(), 2u);
  EXPECT_EQ(v.words()[0], 1u);
  EXPECT_EQ(v.words()[1], 2u);
  // Reading past the end gives false and needs no range check by the caller.
  EXPECT_FALSE(v.test(1000));
  EXPECT_EQ(v.count(), 2u);
  ZTL_BOOL_VECTOR w;
  w.assign_words({1u, 0xFFFFFFFFu}, 34);
  EXPECT_FALSE(v == w);  // bits 32 and 33 of w are set, masked to 34 bits
  // With bit 32 cleared, w keeps bits 0 and 33 like v. The surplus ones above bit 33 in its second
  // word must not count in the comparison.
  w.reset(32);
  EXPECT_TRUE(v == w);
  v.resize(1);
  EXPECT_EQ(v.to_string(), "1");
}

TEST(ZtlBbox, EmptyBoxIsInvalidAndCannotBeMeasured)
{
  MSG_INTERNAL_ERROR::set_test_mode(true);
  ZTL::BBOX<2, int> e;
  EXPECT_FALSE(e.is_valid());
  EXPECT_EQ(e.to_string(), "((1, 1), (0, 0))");
  try {
    (void)e.extent(0);
    FAIL() << "extent of an empty box must be an internal error";
  } catch (const MSG_INTERNAL_ERROR_EXCEPTION& ex) {
    // The condition is compared as whole text, so rewording the check behind extent means changing
    // this line too.
    EXPECT_EQ(ex.condition, "m_max_point.at(idim) >= m_min_point.at(idim)");
    EXPECT_EQ(ex.tag, "ztl_bbox_sys");
  }
}

TEST(ZtlBbox, InclusiveGeometry)
{
  using BOX = ZTL::BBOX<2, short, FIT::DEVICE_SPACE>;
  BOX a(0, 0, 3, 3), b(3, 3, 5, 4), c(4, 0, 5, 2);
  EXPECT_EQ(a.extent(0), 4);
  EXPECT_TRUE(a.intersects(b)) << "touching corners overlap: boxes are inclusive";
  // Box a ends at 3 and c starts at 4 in the first coordinate: they are neighbours but share no
  // position.
  EXPECT_FALSE(a.intersects(c));
  EXPECT_EQ(a.intersect(b), BOX(3, 3, 3, 3));
  EXPECT_FALSE(a.intersect(c).is_valid());
  EXPECT_TRUE(a.contains(short(3), short(0)));
  EXPECT_EQ(a.unite(c).to_string(), "((0, 0), (5, 3))");
  int n = 0;
  b.for_each_position([&](short, short) { ++n; });
  // Both ends count, so b spans 3 to 5 and 3 to 4, which is 3 * 2 positions.
  EXPECT_EQ(n, 6);
}

TEST(ZtlHashing, CrcAndTypeDescriptors)
{
  EXPECT_EQ(ZTL::crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(ZTL::crc32_bytes("123456789", 9), 0xCBF43926u);
  // The second argument is the finished checksum of the preceding bytes, so text can be summed
  // piece by piece.
  EXPECT_EQ(ZTL::crc32("6789", ZTL::crc32("12345")), 0xCBF43926u);
  constexpr auto reo = ZTL::CTTI::make_type_info("REO_MANAGER");
  EXPECT_EQ(reo.length, 11u);
  EXPECT_EQ(reo.crc, ZTL::crc32("REO_MANAGER"));
}

// A checksum taken in runs on threads is the one of a single pass (the
// bytewise table form as the reference): runs of every size from one byte
// to the whole, from any checksum to go on from, and the default form on a
// buffer past its threshold.
TEST(ZtlHashing, CrcInRunsOnThreadsIsTheCrcOfOnePass)
{
  // The odd size leaves a short last run: 250000 leaves 3 bytes over, 333334 and 500001 leave 1.
  std::string bytes(1000003, '\0');
  // The fixed start makes every run of the test use the same bytes. It must not be 0, since these
  // shifts and xors would then yield only zeros.
  uint64_t x = 88172645463325252ull;
  for (char& c : bytes) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = char(x);
  }
  for (const uint32_t from : {0u, 0xCBF43926u, 0xFFFFFFFFu}) {
    const uint32_t whole = ZTL::crc32(bytes, from);
    for (const size_t run : {size_t(0), size_t(1), size_t(1000), size_t(250000), size_t(333334), size_t(500001),
                             bytes.size(), bytes.size() + 1})
      EXPECT_EQ(ZTL::crc32_bytes_in_runs(bytes.data(), bytes.size(), from, run), whole) << "runs of " << run;
    // With no bytes to add, the checksum passed in comes back unchanged.
    EXPECT_EQ(ZTL::crc32_bytes_in_runs(bytes.data(), 0, from, 1), from);
    EXPECT_EQ(ZTL::crc32_bytes_in_runs(bytes.data(), 7, from, 1), ZTL::crc32(bytes.substr(0, 7), from));
  }
  std::string large;
  while (large.size() < 2 * ZTL::k_crc32_run_least_bytes + 12345) large += bytes;
  EXPECT_EQ(ZTL::crc32_bytes(large.data(), large.size(), 7u), ZTL::crc32(large, 7u));
}

TEST(ZtlHashing, Md5KnownDigests)
{
  EXPECT_EQ(ZTL_MD5::hex_digest(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(ZTL_MD5::hex_digest("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(ZTL_MD5::hex_digest("The quick brown fox jumps over the lazy dog"), "9e107d9d372bb6826bd81d3542a419d6");
  // 56..64-byte messages need a second padding block.
  std::string s(56, 'a');
  EXPECT_EQ(ZTL_MD5::hex_digest(s), "3b0c8ac703f828b04c6c197006d17218");
  std::string big(1000, 'x');
  ZTL_MD5 m;
  // Since 7 does not divide 64, updates straddle the digest's block boundaries, and the last one
  // holds only 6 bytes.
  for (size_t i = 0; i < big.size(); i += 7) m.update(std::string_view(big).substr(i, 7));
  EXPECT_EQ(m.finish_hex(), ZTL_MD5::hex_digest(big));
}

TEST(ZtlRegexp, MatchesAnywhereAndReportsGroups)
{
  struct CASE {
    const char* pattern;
    const char* text;
    bool ignore_case;
    int result;
    const char* group1;
  } cases[] = {
      {"b(c)", "abcd", false, 2, "c"},      {"^b", "abc", false, 0, ""},
      {"^a", "abc", false, 1, ""},          {"q\\[(\\d+)\\]$", "bus|q[3]", false, 2, "3"},
      {"ABC", "xabc", true, 1, ""},         {"ABC", "xabc", false, 0, ""},
      {"(x)?y", "y", false, 2, ""},         {"(", "(", false, -1, ""},
  };
  // A match returns the number of groups plus one, no match 0, and a bad pattern -1. So "(x)?y" on
  // "y" gives 2, though its group took no part and reads as empty.
  for (const auto& c : cases) {
    ZTL_REGEXP re(c.pattern, c.ignore_case);
    EXPECT_EQ(re.match(c.text), c.result) << c.pattern << " on " << c.text;
    EXPECT_EQ(re.group(1), c.group1) << c.pattern;
  }
  ZTL_REGEXP bad("a[");
  EXPECT_FALSE(bad.is_valid());
  EXPECT_FALSE(bad.error().empty());
  EXPECT_EQ(bad.groups(), 0u);
  EXPECT_FALSE(bad.exact_match_exists("a["));

  ZTL_REGEXP two("(a)(b)?");
  EXPECT_EQ(two.groups(), 2u);
  EXPECT_TRUE(two.exact_match_exists("ab"));
  // The exact form must cover the whole text, so the trailing c rules it out where match would
  // succeed.
  EXPECT_FALSE(two.exact_match_exists("abc"));
  EXPECT_EQ(two.match("xxab", 2), 3);
  EXPECT_EQ(two.group(2), "b");
  // Starting at offset 3 leaves only "b", and the pattern needs an "a" first.
  EXPECT_EQ(two.match("xxab", 3), 0);
  // These bounds leave only "xx" to search.
  EXPECT_EQ(two.match("xxab", 0, 2), 0);
}

TEST(ZtlEnum, TranslatorRoundTripAndUnknowns)
{
  ZTL_ENUM_TRANSLATOR t("KIND", {{1, "ONE"}, {2, "TWO"}});
  // A second name for an id works for lookup by name, while get_name keeps giving the first one.
  t.add(1, "UNO");
  EXPECT_EQ(t.get_id("TWO"), 2);
  EXPECT_EQ(t.get_id("UNO"), 1);
  EXPECT_EQ(t.get_name(1), "ONE");
  EXPECT_EQ(t.get_id("three"), -1);
  EXPECT_EQ(t.get_name(3), "");
  EXPECT_EQ(t.max_value(), 2);
  // A value without a name prints as its number.
  EXPECT_EQ(ZTL_ENUM_BASE(&t, 7).to_string(), "7");
}

}  // namespace
