// The pieces of the floorplan picture of the partitions and the router
// settings of the flow that need no design.
#include <gtest/gtest.h>

#include <variant>

#include "cfg/cfg.h"
#include "msg/msg.h"
#include "plek_eco_dnc_stages.h"
#include "plek_eco_dnc_svg.h"
#include "plek_svg.h"

namespace {

class dnc_svg : public ::testing::Test {
protected:
  void SetUp() override
  {
    MSG_INTERNAL_ERROR::set_test_mode(true);
    cfg_clear();
  }
  void TearDown() override { cfg_clear(); }
};

TEST_F(dnc_svg, palette_and_io_column_widening)
{
  const auto& p = PLEK_DNC::dnc_svg_palette();
  ASSERT_EQ(p.size(), 58u);
  EXPECT_EQ(p[0], "deepskyblue");
  EXPECT_EQ(p[3], "purple");
  EXPECT_EQ(p[57], "antiquewhite");
  // IO columns at 10 and 20: x 5 stays, 15 moves by 13, 25 by 26.
  const std::vector<int32_t> io{10, 20};
  EXPECT_EQ(PLEK_DNC::dnc_svg_widen_x(5, io), 5.0f);
  EXPECT_EQ(PLEK_DNC::dnc_svg_widen_x(15, io), 28.0f);
  EXPECT_EQ(PLEK_DNC::dnc_svg_widen_x(25, io), 51.0f);
  EXPECT_EQ(PLEK_DNC::dnc_svg_widen_x(10, io), 10.0f);  // a column is not below itself
}

TEST_F(dnc_svg, critical_path_points_from_a_timing_report)
{
  const std::string report =
      "Path #1: Setup slack is -0.2\n"
      "; data path ; ; ; ; ; ; ;\n"
      "a;b;c;d;e;f;FF_X12_Y34_N5;h\n"
      "a;b;c;d;e;f;LUT X3 Y4;h\n"
      "a;b;c;d;e;f;X_Y9;h\n"    // the last X token has no number: no point
      "a;b;c;d;e;f;X7_Y8\n"     // seven fields: no point
      "a;b;c;d;e;f;X1_Y-2;h\n"  // a sign is read
      "\n"
      "a;b;c;d;e;f;X5_Y5;h\n"  // outside a path
      "x ; data path\n"
      "a;;c;d;e;f;X2_Y2junk;h;i\n";
  const std::vector<PLEK_DNC::DNC_CRIT_POINT> points = PLEK_DNC::parse_crit_path_points(report);
  ASSERT_EQ(points.size(), 4u);
  struct {
    int path, x, y;
  } want[] = {{1, 12, 34}, {1, 3, 4}, {1, 1, -2}, {2, 2, 2}};
  for (size_t i = 0; i < points.size(); ++i) {
    EXPECT_EQ(points[i].path, want[i].path) << i;
    EXPECT_EQ(points[i].x, want[i].x) << i;
    EXPECT_EQ(points[i].y, want[i].y) << i;
  }
}

TEST_F(dnc_svg, critical_path_lines_join_points_of_one_path_the_worst_last)
{
  SVG_CANVAS canvas;
  // Path 1 (worst) and path 2; a repeated point draws nothing.
  PLEK_DNC::append_crit_path_lines(canvas, {{1, 0, 0}, {1, 0, 1}, {2, 5, 5}, {2, 5, 5}, {2, 6, 6}, {1, 2, 2}});
  std::vector<SVG::LINE> lines;
  for (const SVG_SHAPE& s : canvas.shapes) lines.push_back(std::get<SVG::LINE>(s));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].x0, 5.0f);  // path 2 first: (5,5) -> (6,6)
  EXPECT_EQ(lines[0].style, "stroke:rgb(0,0,0);stroke-width:1;");
  EXPECT_EQ(lines[1].style, "stroke:rgb(255,0,0);stroke-width:1;");
  EXPECT_EQ(lines[1].y0, 0.0f);
  EXPECT_EQ(lines[1].x1, 1.0f);
  EXPECT_EQ(lines[2].x1, 2.0f);
  EXPECT_EQ(lines[2].arrow, 4);
}

TEST_F(dnc_svg, router_settings_of_the_flow)
{
  auto settings = dnc_router_settings();
  ASSERT_EQ(settings.size(), 12u);
  EXPECT_EQ(settings[0], (std::pair<std::string, std::string>{"skerry_enable_congestion_rebate_manager", "on"}));
  EXPECT_EQ(settings[1], (std::pair<std::string, std::string>{"skerry_enable_virtual_nodes", "on"}));
  EXPECT_EQ(settings[6], (std::pair<std::string, std::string>{"skerry_ir_fanout_delay", "false"}));
  EXPECT_EQ(settings[11], (std::pair<std::string, std::string>{"skerry_forward_pruning_threshold", "1.1"}));
  cfg_set_off("dnc_use_rebate_mgr");
  settings = dnc_router_settings();
  EXPECT_EQ(settings[0].second, "off");
  EXPECT_EQ(settings[1].second, "on");
  cfg_set_off("dnc_use_port_rotation");
  EXPECT_EQ(dnc_router_settings()[1].second, "off");
}

}  // namespace
