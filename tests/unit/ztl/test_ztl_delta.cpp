// Byte deltas against a chunk index: what they copy, what they carry, and
// that applying one gives the new file exactly.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>

#include "ztl/ztl_delta.h"
#include "ztl/ztl_serial.h"

namespace {

std::string random_bytes(size_t n, uint32_t seed)
{
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = char(rng() & 0xFF);
  return s;
}

// Bytes of a structured kind (records with small counters), as a design
// image is: long runs of similar content.
std::string records(size_t count, uint32_t seed)
{
  std::mt19937 rng(seed);
  std::string s;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t fields[4] = {uint32_t(i), uint32_t(rng() % 7), uint32_t(rng() % 1000), 0};
    s.append(reinterpret_cast<const char*>(fields), sizeof fields);
  }
  return s;
}

std::string join(const std::vector<std::string>& pieces)
{
  std::string out;
  for (const std::string& p : pieces) out += p;
  return out;
}

std::vector<std::string_view> views(const std::vector<std::string>& pieces) { return {pieces.begin(), pieces.end()}; }

uint64_t copied(const ZTL_DELTA& d)
{
  uint64_t n = 0;
  for (const ZTL_DELTA::OP& op : d.ops)
    if (op.base_offset != ZTL_DELTA::LITERAL) n += op.length;
  return n;
}

TEST(ZtlDelta, ChangesInsertionsAndRemovalsCostAboutTheChunksTheyTouch)
{
  const std::vector<std::string> base = {"head", random_bytes(3 << 20, 1), records(200000, 2), "tail"};
  const ZTL_CHUNK_INDEX index = ztl_chunk_index(views(base));
  EXPECT_EQ(index.file_size, join(base).size());
  EXPECT_EQ(index.pieces.size(), base.size());

  struct CASE {
    const char* what;
    std::function<void(std::vector<std::string>&)> edit;
    uint64_t max_literal;
  };
  const CASE cases[] = {
      {"unchanged", [](std::vector<std::string>&) {}, 0},
      {"one byte flipped", [](std::vector<std::string>& p) { p[1][123456] ^= 1; }, 32768},
      {"bytes inserted in the middle",
       [](std::vector<std::string>& p) { p[2].insert(p[2].size() / 2, std::string(100, 'x')); }, 65536 + 100},
      {"bytes removed near the start", [](std::vector<std::string>& p) { p[1].erase(5000, 300); }, 65536},
      {"scattered changes",
       [](std::vector<std::string>& p) {
         for (size_t at = 1000; at < p[2].size(); at += p[2].size() / 10) p[2][at] ^= 0x40;
       },
       10 * 32768},
      {"records appended", [](std::vector<std::string>& p) { p[2] += records(500, 9); }, 32768 + 8000},
      {"a piece added", [](std::vector<std::string>& p) { p.insert(p.begin() + 2, random_bytes(5000, 4)); },
       5000 + 32768},
  };
  for (const CASE& c : cases) {
    std::vector<std::string> target = base;
    c.edit(target);
    ZTL_DELTA delta;
    ASSERT_TRUE(ztl_make_delta(views(target), index, ~uint64_t(0), &delta)) << c.what;
    EXPECT_LE(delta.literals.size(), c.max_literal) << c.what;
    EXPECT_EQ(delta.target_size, join(target).size()) << c.what;
    EXPECT_EQ(copied(delta) + delta.literals.size(), delta.target_size) << c.what;
    std::string made, error;
    ASSERT_TRUE(ztl_apply_delta(delta, join(base), &made, &error)) << c.what << ": " << error;
    EXPECT_TRUE(made == join(target)) << c.what;
  }
}

// A base written as a header, two sections and an end marker, and new
// files of nearly the same bytes kept in pieces of 5000 bytes, a run per
// section. Taken run by run, the first one finds the base's chunks though
// its pieces are not the base's; the pieces it copies from one place of
// the base, added to the base, are copied whole from then on, also by a
// file whose pieces are each a run of their own.
TEST(ZtlDelta, AFileInSmallerPiecesFindsItsBaseRunByRun)
{
  const std::vector<std::string> base = {"head", random_bytes(300000, 12), records(40000, 13), "tail"};
  ZTL_DELTA_BASE index(ztl_chunk_index(views(base)));
  std::vector<std::string> pieces;
  std::vector<uint64_t> hashes;
  std::vector<size_t> runs;
  auto cut = [&](const std::vector<std::string>& file) {
    pieces.clear();
    runs.clear();
    for (const std::string& part : file) {
      runs.push_back(pieces.size());
      for (size_t at = 0; at < part.size(); at += 5000) pieces.push_back(part.substr(at, 5000));
    }
    hashes.clear();
    for (const std::string& p : pieces) hashes.push_back(ztl_hash64(p.data(), p.size()));
  };
  auto made_by = [&](const ZTL_DELTA& d) {
    std::string made, error;
    EXPECT_TRUE(ztl_apply_delta(d, join(base), &made, &error)) << error;
    return made;
  };
  std::vector<size_t> each(pieces.size());

  std::vector<std::string> target = base;
  target[2][200000] ^= 1;
  cut(target);
  ZTL_DELTA delta;
  std::vector<ZTL_CHUNK> found;
  ASSERT_TRUE(ztl_make_delta(views(pieces), hashes, runs, index, ~uint64_t(0), &delta, &found));
  EXPECT_LE(delta.literals.size(), 32768u);
  EXPECT_TRUE(made_by(delta) == join(target));
  // Each piece a run of its own: the base's chunks are not found.
  each.resize(pieces.size());
  for (size_t k = 0; k < each.size(); ++k) each[k] = k;
  ZTL_DELTA alone;
  ASSERT_TRUE(ztl_make_delta(views(pieces), hashes, each, index, ~uint64_t(0), &alone));
  EXPECT_GT(alone.literals.size(), join(target).size() / 2);

  // Every piece but the header and end marker (held whole) and those in
  // the changed chunk (at most 16 KiB) is found, where the base holds its
  // bytes.
  EXPECT_GE(found.size(), pieces.size() - 2 - 5);
  const std::string b = join(base);
  for (const ZTL_CHUNK& c : found) {
    ASSERT_LE(c.offset + c.size, b.size());
    EXPECT_EQ(ztl_hash64(b.data() + c.offset, c.size), c.hash);
    index.add_piece(c);
  }
  target[1][1000] ^= 1;
  cut(target);
  ASSERT_TRUE(ztl_make_delta(views(pieces), hashes, each, index, ~uint64_t(0), &alone));
  EXPECT_LE(alone.literals.size(), 2 * 5000u + 32768u);
  EXPECT_TRUE(made_by(alone) == join(target));
}

// A file's index made of the indexes of runs of its pieces, each with the
// pieces' hashes given, joined in order, is the index of the whole file,
// wherever the runs are cut (pieces too short to be cut among them).
TEST(ZtlDelta, TheIndexesOfRunsOfPiecesJoinedAreTheFilesIndex)
{
  const std::vector<std::string> pieces = {
      "head", random_bytes(70000, 3), "", records(9000, 4), std::string(900, 'x'), random_bytes(5000, 5), "tail"};
  const std::vector<std::string_view> v = views(pieces);
  std::vector<uint64_t> hashes;
  for (std::string_view p : v) hashes.push_back(ztl_hash64(p.data(), p.size()));
  const ZTL_CHUNK_INDEX whole = ztl_chunk_index(v);
  ASSERT_GT(whole.chunks.size(), 20u);
  const std::vector<std::vector<size_t>> cuts = {{}, {1}, {2, 3}, {1, 2, 3, 4, 5, 6}, {6}, {4, 5}};
  for (const std::vector<size_t>& cut : cuts) {
    ZTL_CHUNK_INDEX joined;
    size_t first = 0;
    for (size_t end : cut) {
      ztl_append_chunk_index(&joined, ztl_chunk_index(v, hashes, first, end));
      first = end;
    }
    ztl_append_chunk_index(&joined, ztl_chunk_index(v, hashes, first, v.size()));
    EXPECT_EQ(joined, whole) << "runs cut before " << cut.size() << " piece(s)";
  }
}

TEST(ZtlDelta, TheWorkStopsWhenTheLiteralBytesPassTheBudget)
{
  const std::vector<std::string> base = {random_bytes(1 << 20, 5)};
  const std::vector<std::string> other = {random_bytes(1 << 20, 6)};
  ZTL_DELTA delta;
  EXPECT_FALSE(ztl_make_delta(views(other), ztl_chunk_index(views(base)), 100000, &delta));
  EXPECT_TRUE(ztl_make_delta(views(other), ztl_chunk_index(views(base)), 1 << 20, &delta));
  EXPECT_EQ(delta.literals.size(), size_t(1 << 20));
}

TEST(ZtlDelta, IndexAndDeltaRoundTripThroughASerialImage)
{
  const std::vector<std::string> base = {random_bytes(200000, 7), records(10000, 8)};
  std::vector<std::string> target = base;
  target[1][777] ^= 3;
  const ZTL_CHUNK_INDEX index = ztl_chunk_index(views(base));
  ZTL_DELTA delta;
  ASSERT_TRUE(ztl_make_delta(views(target), index, ~uint64_t(0), &delta));

  ZTL_SERIAL_WRITER w("delta-test", 1);
  w.begin_section("INDX");
  ztl_write_chunk_index(w, index);
  w.end_section();
  ztl_write_delta(w, delta);
  ZTL_SERIAL_READER r(w.finish(), "delta-test", 1, "test");
  ZTL_SERIAL_CURSOR c = r.section("INDX");
  EXPECT_EQ(ztl_read_chunk_index(c), index);
  const ZTL_DELTA back = ztl_read_delta(r);
  std::string made, error;
  ASSERT_TRUE(ztl_apply_delta(back, join(base), &made, &error)) << error;
  EXPECT_TRUE(made == join(target));
}

TEST(ZtlDelta, ADeltaThatReachesPastItsBaseIsRefused)
{
  const std::vector<std::string> base = {random_bytes(100000, 10)};
  std::vector<std::string> target = base;
  target[0][50] ^= 1;
  ZTL_DELTA delta;
  ASSERT_TRUE(ztl_make_delta(views(target), ztl_chunk_index(views(base)), ~uint64_t(0), &delta));
  std::string made, error;
  EXPECT_FALSE(ztl_apply_delta(delta, std::string_view(base[0]).substr(0, 50000), &made, &error));
  EXPECT_NE(error.find("from a base of 50000 bytes"), std::string::npos) << error;
}

TEST(ZtlDelta, HashesDifferForNearbyInputs)
{
  const std::string a = random_bytes(4096, 11);
  std::string b = a;
  b[4000] ^= 1;
  EXPECT_NE(ztl_hash64(a.data(), a.size()), ztl_hash64(b.data(), b.size()));
  EXPECT_NE(ztl_hash64(a.data(), 100), ztl_hash64(a.data(), 101));
  std::set<uint64_t> seen;
  for (size_t n = 0; n <= 64; ++n) seen.insert(ztl_hash64(a.data(), n));
  EXPECT_EQ(seen.size(), 65u) << "every length from 0 to 64 hashes differently";
}

}  // namespace
