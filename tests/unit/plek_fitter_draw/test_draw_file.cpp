// The serialised drawing file: the byte layout, its schema header, damaged
// files, and that a drawing read back draws the same SVG.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "plek_fitter_draw_tcl.h"
#include "plek_svg.h"
#include "ztl/ztl_containers.h"

namespace {

DRAW_FILE_RECORD sample_record()
{
  DRAW_FILE_RECORD r;
  r.device.width = 2;
  r.device.height = 2;
  r.device.cells = {{{0, 0, 1, 1, 162}, {0, 1, 1, 2, 162}}, {{1, 0, 2, 2, 226}, {1, 1, 2, 2, 0}}};
  r.device.io_columns = {0};
  r.device.region = PLEK::UI_DEVICE_BOX(0, 0, 1, 1);
  r.sectors.m_boundaries = {{0, 2}, {0, 1, 2}};
  r.sectors.m_pairs = {{1, 2}};
  PLEK::UI_GROUP g{"Highlights/Cells", {1, 0, true, false}, {}, {{"k", "v"}}};
  g.items.push_back({"Cell X1 Y1", {PLEK::UI_POINT{1, 1}}, {{"Cell", "X1 Y1"}}, {{"cmd", "what"}}, qRgb(255, 0, 0)});
  g.items.push_back({"mixed ä",
                     {PLEK::UI_BOX(0.5f, 0.25f, 1.75f, 2), PLEK::UI_LINE{{0.1f, 0.2f}, {1.3f, 1.4f}, 2},
                      std::string("text \x01 with bytes")},
                     {},
                     {},
                     qRgb(1, 2, 3)});
  r.groups = {g, PLEK::UI_GROUP{}};
  return r;
}

std::string svg_of(const DRAW_FILE_RECORD& r)
{
  DRAW_STATE s;
  s.device = r.device;
  s.groups = r.groups;
  return write_svg(layout_svg_canvas(s, collect_svg_scene(s.groups), nullptr));
}

TEST(DrawFile, RoundTripGivesAnEqualRecordAndTheSameSvg)
{
  const DRAW_FILE_RECORD r = sample_record();
  const std::string file = "draw_file_roundtrip";
  ASSERT_EQ(tie_save_gz(file, r), "");
  std::ifstream raw(file + ".gz", std::ios::binary);
  char magic[2] = {};
  raw.read(magic, 2);
  EXPECT_EQ(std::string(magic, 2), "\x1f\x8b") << "the file is gzip";
  const std::optional<DRAW_FILE_RECORD> back = tie_load_gz(file);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(serialize_draw_file(*back), serialize_draw_file(r)) << "every list, text and float bit pattern";
  EXPECT_EQ(back->groups, r.groups);
  EXPECT_EQ(svg_of(*back), svg_of(r));
  std::remove((file + ".gz").c_str());
  EXPECT_FALSE(tie_load_gz("no_such_drawing_file").has_value());
}

TEST(DrawFile, HeaderIsTheSchemaHashWhateverTheDrawing)
{
  const std::string a = serialize_draw_file(sample_record());
  const std::string b = serialize_draw_file(DRAW_FILE_RECORD{});
  EXPECT_EQ(a.substr(0, 8), b.substr(0, 8));
  uint64_t header = 0;
  std::memcpy(&header, b.data(), 8);
  EXPECT_EQ(header, draw_file_schema_hash());
  // An empty drawing: header, no columns, no IO columns, the size, the region,
  // two empty boundary lists, no points, no groups.
  EXPECT_EQ(b.size(), 8u + 8 + 8 + 4 + 8 + (8 + 8 + 8) + 8 + 8);
}

TEST(DrawFile, DamagedFiles)
{
  const std::string good = serialize_draw_file(sample_record());
  EXPECT_THROW(deserialize_draw_file(good.substr(0, good.size() - 1)), ZTL::TIE_DESERIALIZE_FAILURE);
  EXPECT_THROW(deserialize_draw_file(""), ZTL::TIE_DESERIALIZE_FAILURE);
  EXPECT_FALSE(deserialize_draw_file(good + "x").has_value()) << "bytes left over";
  std::string other = good;
  other[0] ^= 1;
  EXPECT_FALSE(deserialize_draw_file(other).has_value()) << "another schema";
  // The geometry index of the first geometry of the first item.
  std::string bad_index = good;
  const size_t at = good.find("Cell X1 Y1") + 10 + 8;  // after the name: the geometry count, then the index
  ASSERT_EQ(bad_index[at], 1);
  bad_index[at] = 4;
  EXPECT_THROW(deserialize_draw_file(bad_index), ZTL::TIE_DESERIALIZE_FAILURE);
  // A huge count is a premature end, not an allocation.
  std::string huge = good;
  std::memset(&huge[8], 0x7f, 8);
  EXPECT_ANY_THROW(deserialize_draw_file(huge));
}

}  // namespace
