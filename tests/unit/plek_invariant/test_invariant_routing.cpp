// Invariant routing without a design: the forest container, the TIE bytes and
// schema hash, the invariant-routing file, the core RTL path trim, and the
// forest transformations that the words build on.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "plek_eco_stamp_origins.h"
#include "plek_eco_stamp_relocate.h"
#include "plek_eco_stamp_routing.h"
#include "plek_eco_stamp_translate.h"
#include "plek_tie.h"

namespace {

using F = INV_RE_FOREST;

std::string hex(const std::string& bytes)
{
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

PLEK::DEV_RELATIVE_ELEMENT wire(int16_t dx, int16_t dy, int16_t index = 0)
{
  PLEK::DEV_RELATIVE_ELEMENT e;
  e.element_type = 7;
  e.dx = dx;
  e.dy = dy;
  e.index = index;
  return e;
}

// A source with two branches: out -> w1 -> (in a, w2 -> in b).
F two_sink_tree()
{
  F f;
  const int32_t root = f.add_root(PLEK::OUT_PORT{1, 0, 10});
  const int32_t w1 = f.add_last_child(root, wire(0, 0));
  f.add_last_child(w1, PLEK::IN_PORT{12, 0, 11});
  const int32_t w2 = f.add_last_child(w1, wire(1, 0));
  f.add_last_child(w2, PLEK::IN_PORT{13, 1, 12});
  return f;
}

TEST(plekinvariant_forest, LinksRootsAndFreeList)
{
  F f;
  const int32_t a = f.add_root(PLEK::IN_PORT{});
  EXPECT_EQ(f.first_root(), a);
  EXPECT_EQ(f.last_root(), a);
  const int32_t b = f.add_root(PLEK::IN_PORT{});
  const int32_t c1 = f.add_last_child(a, PLEK::IN_PORT{});
  const int32_t c2 = f.add_last_child(a, PLEK::IN_PORT{});
  EXPECT_EQ(f.roots(), (std::vector<int32_t>{a, b}));
  EXPECT_EQ(f.children(a), (std::vector<int32_t>{c1, c2}));
  // Post-order: c1, c2, a, b; leaves: c1, c2, b.
  std::vector<int32_t> post, leaves;
  for (int32_t n = f.postorder_begin(); n != -1; n = f.postorder_next(n)) post.push_back(n);
  for (int32_t n = f.leaf_begin(); n != -1; n = f.leaf_next(n)) leaves.push_back(n);
  EXPECT_EQ(post, (std::vector<int32_t>{c1, c2, a, b}));
  EXPECT_EQ(leaves, (std::vector<int32_t>{c1, c2, b}));

  // move_under of a child already under the parent keeps its place.
  f.move_under(a, c1);
  EXPECT_EQ(f.children(a), (std::vector<int32_t>{c1, c2}));
  // A root moved under another node leaves the root list.
  f.move_under(c2, b);
  EXPECT_EQ(f.roots(), std::vector<int32_t>{a});
  EXPECT_EQ(f.last_root(), a);

  // Releasing three nodes; they come back last released first.
  f.remove_subtree(c2);
  EXPECT_EQ(f.free_count(), 2);
  f.remove_subtree(a);
  EXPECT_EQ(f.free_count(), 4);
  EXPECT_TRUE(f.empty());
  EXPECT_EQ(f.add_node(PLEK::IN_PORT{}), a);
  EXPECT_EQ(f.free_count(), 3);
}

TEST(plekinvariant_forest, CompactRenumbersLiveNodesInOrder)
{
  F f = two_sink_tree();
  f.remove_subtree(2);  // the first sink
  const std::vector<int32_t> map = f.compact();
  EXPECT_EQ(map, (std::vector<int32_t>{0, 1, -1, 2, 3}));
  EXPECT_EQ(f.node_count(), 4u);
  EXPECT_EQ(f.free_head(), -1);
  EXPECT_EQ(f.free_count(), 0);
  EXPECT_EQ(f.children(1), std::vector<int32_t>{2});
  EXPECT_EQ(f.parent(3), 2);
  EXPECT_EQ(std::get<PLEK::IN_PORT>(f[3]).atom, 12);
}

TEST(plekinvariant_tie, SchemaHashFollowsTheTree)
{
  const uint64_t h = invariant_routing_file_hash();
  EXPECT_EQ(h, tie_schema_hash(invariant_routing_file_schema()));
  // Any change of a node changes the hash; names never enter it.
  TIE_SCHEMA_NODE s = invariant_routing_file_schema();
  s.children[0].children[1].size = 2;
  EXPECT_NE(tie_schema_hash(s), h);
  TIE_SCHEMA_NODE signedness = invariant_routing_file_schema();
  signedness.children[1].children[0].children[0].kind = TIE_UNSIGNED;
  EXPECT_NE(tie_schema_hash(signedness), h);
  const TIE_SCHEMA_NODE a = tie_node(TIE_RECORD, {tie_int(4), tie_int(2)});
  const TIE_SCHEMA_NODE b = tie_node(TIE_RECORD, {tie_int(4), tie_int(2)});
  EXPECT_EQ(tie_schema_hash(a), tie_schema_hash(b));
  EXPECT_NE(tie_schema_hash(a), tie_schema_hash(tie_node(TIE_RECORD, {tie_int(2), tie_int(4)})));
}

TEST(plekinvariant_tie, Bytes)
{
  std::string out;
  TIE_WRITER w(out);
  w.string("");
  w.string("abc");
  w.integer<int16_t>(-2);
  w.boolean(true);
  EXPECT_EQ(hex(out), "00 00 00 00 00 00 00 00 03 00 00 00 00 00 00 00 61 62 63 FE FF 01");
  TIE_READER r(out.data(), out.data() + out.size());
  EXPECT_EQ(r.string(), "");
  EXPECT_EQ(r.string(), "abc");
  EXPECT_EQ(r.integer<int16_t>(), -2);
  EXPECT_TRUE(r.boolean());
  EXPECT_TRUE(r.at_end());
  EXPECT_THROW(r.integer<uint8_t>(), ZTL::TIE_DESERIALIZE_FAILURE);
  // A count larger than the rest of the input is an early end, not a huge allocation.
  std::string big;
  TIE_WRITER(big).count(uint64_t(1) << 60);
  TIE_READER rb(big.data(), big.data() + big.size());
  EXPECT_THROW(rb.string(), ZTL::TIE_DESERIALIZE_FAILURE);
}

TEST(plekinvariant_file, EmptyForestIsFortyBytes)
{
  const std::string bytes = invariant_routing_file_bytes(F(), NODE_NAME_MAP());
  ASSERT_EQ(bytes.size(), 40u);
  EXPECT_EQ(hex(bytes.substr(8)),
            "00 00 00 00 00 00 00 00 FF FF FF FF FF FF FF FF FF FF FF FF 00 00 00 00 00 00 00 00 00 00 00 00");
  auto back = parse_invariant_routing_bytes(bytes, true);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->second.empty());
  EXPECT_TRUE(back->first.empty());
  // The header alone ends early.
  EXPECT_FALSE(parse_invariant_routing_bytes(bytes.substr(0, 8), true));
}

TEST(plekinvariant_file, NodeLayoutAndRoundTrip)
{
  F f;
  const int32_t root = f.add_root(PLEK::OUT_PORT{1, 2, 3});
  PLEK::DEV_RELATIVE_ELEMENT e = wire(-1, 2, 5);
  e.z = 4;
  f.add_last_child(root, e);
  std::string nodes;
  write_invariant_forest(nodes, f);
  // Ports are written atom, index, type; a relative element in field order
  // (no path, no atom: 13 bytes with its index byte).
  EXPECT_EQ(hex(nodes.substr(8, 13)), "01 03 00 00 00 02 00 00 00 01 00 00 00");
  EXPECT_EQ(hex(nodes.substr(8 + 13 + 20, 13)), "02 00 07 00 FF FF 02 00 04 00 05 00 00");

  F g = two_sink_tree();
  PLEK::DEV_RELATIVE_ELEMENT named = wire(3, 4);
  named.name = "/a/b";
  named.register_atom = 77;
  g.add_last_child(0, named);
  NODE_NAME_MAP names{{0, {"x", "y[1]"}}, {2, {}}};
  const std::string bytes = invariant_routing_file_bytes(g, names);
  auto back = parse_invariant_routing_bytes(bytes, true);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->second, g);
  EXPECT_EQ(back->first, names);
  EXPECT_EQ(invariant_routing_file_bytes(back->second, back->first), bytes);

  // One byte more, one byte less, another hash, a bad alternative index.
  EXPECT_FALSE(parse_invariant_routing_bytes(bytes + '\0', true));
  EXPECT_FALSE(parse_invariant_routing_bytes(bytes.substr(0, bytes.size() - 1), true));
  std::string foreign = bytes;
  foreign[0] ^= 1;
  EXPECT_FALSE(parse_invariant_routing_bytes(foreign, true));
  EXPECT_TRUE(parse_invariant_routing_bytes(foreign.substr(8), false)) << "without the check no header is read";
  std::string bad_index = bytes;
  bad_index[16] = 3;
  EXPECT_FALSE(parse_invariant_routing_bytes(bad_index, true));
  // Links that leave the forest are refused before anyone walks them.
  std::string bad_link = bytes;
  bad_link[16 + 13] = 50;
  EXPECT_FALSE(parse_invariant_routing_bytes(bad_link, true));
}

TEST(plekinvariant_paths, TrimCoreRtlPath)
{
  EXPECT_EQ(trim_core_rtl_path("a/b/c/d/e/f/g/h"), "/g/h");
  EXPECT_EQ(trim_core_rtl_path("/1/2/3/4/5/x"), "/x");
  EXPECT_EQ(trim_core_rtl_path("a/b/c/d/e/f/"), "/");
  EXPECT_EQ(trim_core_rtl_path("a/b/c"), "");
  EXPECT_EQ(trim_core_rtl_path(""), "");
}

TEST(plekinvariant_transform, RebuildKeepsShapeAndPassesChildGids)
{
  F f = two_sink_tree();
  std::vector<std::vector<uint32_t>> seen;
  // w2 (dx 1) matches gid 0x80000005; w1 gets its child's gid and no match.
  ROUTE_MATCH_FUNCTION match = [&](const std::vector<uint32_t>& kids,
                                   const PLEK::DEV_RELATIVE_ELEMENT& e) -> std::optional<uint32_t> {
    seen.push_back(kids);
    if (e.dx == 1) return 0x80000005u;
    return std::nullopt;
  };
  const ROUTE_MATCH_FOREST m = rebuild_invariant_forest(match, f);
  ASSERT_EQ(m.node_count(), f.node_count());
  // Children first: w2 (no device children), then w1 with w2's gid.
  EXPECT_EQ(seen, (std::vector<std::vector<uint32_t>>{{}, {0x80000005u}}));
  EXPECT_EQ(std::get<PLEK::DEV_GLOBAL_ID>(m[3]).gid, int32_t(0x80000005u));
  EXPECT_EQ(std::get<PLEK::DEV_GLOBAL_ID>(m[1]).gid, -1);
  EXPECT_EQ(m.children(1), f.children(1));
  EXPECT_FALSE(scan_forest_resource_ids(m));

  // Counting: the untranslated w1 hides both sinks.
  const TRANSLATION_COUNTS c = count_translation(m, nullptr);
  EXPECT_EQ(c.sources, 1u);
  EXPECT_EQ(c.destinations, 2u);
  EXPECT_EQ(c.untranslated_wires, 1u);
  EXPECT_EQ(c.untranslated_paths, 2u);
  boost::unordered_flat_set<int32_t> in_use{int32_t(0x80000005u)};
  EXPECT_EQ(count_translation(m, &in_use).conflicting_paths, 1u);

  // Two nodes on one gid.
  ROUTE_MATCH_FOREST twice = m;
  twice[1] = PLEK::DEV_GLOBAL_ID{int32_t(0x80000005u)};
  EXPECT_TRUE(scan_forest_resource_ids(twice));
}

TEST(plekinvariant_transform, LeafPathsCopyInPreorder)
{
  F f = two_sink_tree();
  ROUTE_MATCH_FUNCTION all = [](const std::vector<uint32_t>&, const PLEK::DEV_RELATIVE_ELEMENT& e) {
    return std::optional<uint32_t>(0x80000000u + uint32_t(e.dx));
  };
  const ROUTE_MATCH_FOREST m = rebuild_invariant_forest(all, f);
  ROUTE_MATCH_FOREST to;
  std::vector<int32_t> origin;
  copy_forest_leaf_paths(m, {4}, to, &origin);
  EXPECT_EQ(origin, (std::vector<int32_t>{0, 1, 3, 4})) << "the other sink's branch is left out";
  EXPECT_EQ(to.children(1), std::vector<int32_t>{2});
  ROUTE_MATCH_FOREST none;
  copy_forest_leaf_paths(m, {}, none);
  EXPECT_TRUE(none.empty());
}

}  // namespace

namespace {

TEST(plekinvariant_relocate, OriginAndMirror)
{
  const CORE_BOX box(10, 4, 19, 11);
  using O = RELOCATION_ORIGIN;
  // No zipper, or a zipper not strictly between: a plain move.
  EXPECT_EQ(compute_relocation_origin(std::nullopt, 30, 2, box), (O{1, 30, 2}));
  EXPECT_EQ(compute_relocation_origin(35.0, 30, 2, box), (O{1, 30, 2}));
  EXPECT_EQ(compute_relocation_origin(10.0, 2, 2, box), (O{1, 2, 2})) << "zipper at the box's min x";
  EXPECT_EQ(compute_relocation_origin(2.0, 2, 2, box), (O{1, 2, 2})) << "zipper at the requested x";
  // Across the zipper in either direction: mirrored, anchored at the box's far column.
  EXPECT_EQ(compute_relocation_origin(8.5, 2, 2, box), (O{-1, 11, 2}));
  EXPECT_EQ(compute_relocation_origin(25.5, 30, 2, CORE_BOX(10, 4, 19, 11)), (O{-1, 39, 2}));
}

}  // namespace

namespace {

// The options word of a relocation: comma-separated, "force" anywhere, the
// last other item names the state, an empty one meaning "smart".
TEST(plekinvariant_relocate, OptionsWord)
{
  const struct {
    const char* word;
    const char* state;
    bool force;
  } cases[] = {
      {"", "smart", false},          {"force", "smart", true},     {"scratch2,force", "scratch2", true},
      {"force,scratch2", "scratch2", true}, {"scratch2,", "smart", false}, {"live", "live", false},
      {"live,scratch", "scratch", false},   {"live force", "live force", false},
  };
  for (const auto& c : cases) {
    const auto [state, force] = relocation_options(c.word);
    EXPECT_EQ(state, c.state) << c.word;
    EXPECT_EQ(force, c.force) << c.word;
  }
}

}  // namespace

namespace {

JIV::SECTOR_SPACE_TRANSFORM sectors_at(std::vector<int16_t> xs, std::vector<int16_t> ys)
{
  JIV::SECTOR_SPACE_TRANSFORM t;
  t.m_boundaries = {std::move(xs), std::move(ys)};
  return t;
}

// Origins one cell apart merge into one region, along rows first and then
// along columns, never across a sector start; the last boundary (the device
// edge) cuts nothing.
TEST(plekinvariant_origins, MergeCompatibleRegions)
{
  const std::vector<CORE_BOX> row{CORE_BOX(5, 7, 7, 8), CORE_BOX(6, 7, 8, 8)};
  EXPECT_EQ(merge_compatible_regions(row, sectors_at({0, 20}, {0, 20})), std::vector<CORE_BOX>{CORE_BOX(5, 7, 8, 8)});
  EXPECT_EQ(merge_compatible_regions(row, sectors_at({0, 6, 20}, {0, 20})), row) << "a sector starts at column 6";
  // A 2 x 2 block of origins becomes one region; a far origin stays alone.
  const std::vector<CORE_BOX> block{CORE_BOX(2, 3, 4, 4), CORE_BOX(3, 3, 5, 4), CORE_BOX(2, 4, 4, 5),
                                    CORE_BOX(3, 4, 5, 5), CORE_BOX(10, 3, 12, 4)};
  EXPECT_EQ(merge_compatible_regions(block, sectors_at({0, 20}, {0, 20})),
            (std::vector<CORE_BOX>{CORE_BOX(2, 3, 5, 5), CORE_BOX(10, 3, 12, 4)}));
  EXPECT_EQ(merge_compatible_regions(block, sectors_at({0, 20}, {0, 4, 20})),
            (std::vector<CORE_BOX>{CORE_BOX(2, 3, 5, 4), CORE_BOX(2, 4, 5, 5), CORE_BOX(10, 3, 12, 4)}))
      << "a sector starts at row 4";
  // Origins two apart do not merge.
  const std::vector<CORE_BOX> gap{CORE_BOX(5, 7, 7, 8), CORE_BOX(7, 7, 9, 8)};
  EXPECT_EQ(merge_compatible_regions(gap, sectors_at({0, 20}, {0, 20})), gap);
}

// The dumps of the search: the schema hash in front, then the grids column
// by column; the sector lists always two.
TEST(plekinvariant_origins, GridDumps)
{
  const PLACEMENT_GRID ref{{true, false}, {false, false}, {false, true}};
  const std::string r = serialize_placement_grid(ref);
  ASSERT_EQ(r.size(), 8u + 8u + 3u * (8u + 2u));
  const TIE_SCHEMA_NODE bools{TIE_SEQUENCE, 0, {TIE_SCHEMA_NODE{TIE_SEQUENCE, 0, {TIE_SCHEMA_NODE{TIE_BOOL, 1, {}}}}}};
  uint64_t header = 0;
  std::memcpy(&header, r.data(), 8);
  EXPECT_EQ(header, tie_schema_hash(bools));
  EXPECT_EQ(r.substr(16), std::string("\x02\0\0\0\0\0\0\0\x01\x00\x02\0\0\0\0\0\0\0\x00\x00\x02\0\0\0\0\0\0\0\x00\x01", 30));

  CORE_GRID grid;
  grid.core = {{CORE_RAM}};
  grid.placement = {{true}};
  const std::string plain = serialize_core_grid(grid);
  EXPECT_EQ(plain.size(), 8u + (8 + 8 + 4) + (8 + 8 + 1) + (8 + 8 + 8) + 8 + 1);
  grid.zipper = 12.5;
  grid.sectors = sectors_at({0, 10}, {0, 4});
  const std::string full = serialize_core_grid(grid);
  EXPECT_EQ(full.size(), plain.size() + 2 * 4 + 8);
  EXPECT_EQ(full.substr(0, 8), plain.substr(0, 8)) << "one schema with and without a zipper";
  double z = 0;
  std::memcpy(&z, full.data() + full.size() - 8, 8);
  EXPECT_EQ(z, 12.5);
}

}  // namespace

namespace {

TEST(plekinvariant_origins, CompatibleRegionRows)
{
  const auto rows = compatible_region_rows({CORE_BOX(3, -2, 10, 5), CORE_BOX(0, 0, 1, 1)}, "Normal", "p");
  ASSERT_EQ(rows.size(), 2u);
  const std::vector<std::string> first{"(3,-2)", "(10,5)", "Normal", "p", "3", "-2"};
  ASSERT_EQ(rows[0].size(), first.size());
  for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(rows[0][i].text, first[i]) << i;
  EXPECT_EQ(rows[1][0].text, "(0,0)");
}

}  // namespace
