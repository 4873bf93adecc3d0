// The routing delay reporter on the small built-in device: the summary's
// per-type averages and quartiles, the histogram files and the cell-delay
// file, checked against the routing graph's own element delays.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "dev/dev_device.h"
#include "gen/gen.h"
#include "msg/msg.h"
#include "plek_delay_report.h"
#include "plek_dev_utils.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty vector, so the callers' checks on the number of
// lines also catch a file that was never written.
std::vector<std::string> read_lines(const fs::path& p)
{
  std::ifstream in(p);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

class delay_report : public ::testing::Test {
protected:
  void SetUp() override
  {
    MSG_INTERNAL_ERROR::set_test_mode(true);
    auto dev = HWM_UTILITY::obtain_device("ZX1S");
    ASSERT_TRUE(dev) << dev.error;
    HWM_UTILITY::set_current_device(*dev);
    m_old = fs::current_path();
    // The reporter is given relative paths and puts its histograms straight into the working
    // directory, so each test moves into a directory of its own. The process id keeps test
    // processes running side by side apart.
    m_dir = fs::temp_directory_path() / fmt::format("plek_delay_report_{}", ::getpid());
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
    fs::current_path(m_dir);
  }
  void TearDown() override
  {
    // Steps back out first: the directory to delete is the working directory, and the next SetUp
    // takes the working directory as the one to return to.
    fs::current_path(m_old);
    fs::remove_all(m_dir);
    HWM_UTILITY::clear_current_device();
  }
  fs::path m_old, m_dir;
};

// Per element kind, the max delays of the elements a wire class holds,
// straight from the routing graph.
std::map<std::string, std::vector<int32_t>> classed_delays(std::map<std::string, int32_t>* min_sum)
{
  // Delays are added to what min_sum already holds, so the caller passes an empty map. The max
  // delays stay in node order; whoever needs ranks sorts them.
  std::map<std::string, std::vector<int32_t>> out;
  const RGV_ROUTE_GRAPH& g = dev_current_route_info()->get_route_graph();
  for (uint32_t n = 0; n < g.size(); ++n) {
    const RGV_ROUTE_ELEMENT& e = g.element(n);
    // This choice of elements has to match the reporter's own, or the line count, averages and bin
    // totals compared against it all disagree.
    if (!(e.is_wire() || e.get_element_enum() == DEV_ELEMENT_LAB_RE) || e.get_fanout_size() == 0) continue;
    const std::string kind(dev_element_name(e.get_element_enum()));
    out[kind].push_back(g.delay(n).max);
    (*min_sum)[kind] += g.delay(n).min;
  }
  return out;
}

TEST_F(delay_report, SummaryAveragesAndQuartilesAreTheElementDelays)
{
  fs::create_directories("out");
  // The cell-delay path is the summary path with "cell_" put before the whole of it: out/r.txt
  // becomes cell_out/r.txt, so a second directory is needed.
  fs::create_directories("cell_out");
  PLEK_DELAY_REPORTER r;
  ASSERT_TRUE(r.load_device_data("C2"));
  r.process_routing_elements("out/r.txt");
  r.write_cell_delays("out/r.txt");
  EXPECT_TRUE(r.unwritten().empty());
  EXPECT_EQ(r.get_corner_name(), "ZX1S_c2_slow_900mv_100c");

  std::map<std::string, int32_t> min_sum;
  const auto delays = classed_delays(&min_sum);
  ASSERT_GE(delays.size(), 4u);
  const std::vector<std::string> lines = read_lines("out/r.txt");
  ASSERT_EQ(lines.size(), 4 + delays.size());
  const int part = HWM_UTILITY::get_current_device()->get_basic_info().get_part_enum();
  EXPECT_EQ(lines[0], "Build, " + ver_get_version_with_minor() + " " + ver_get_build_number_string());
  EXPECT_EQ(lines[1], "Part, " + pvu_get_debug_string(part));
  EXPECT_EQ(lines[2], "Corner, ZX1S_c2_slow_900mv_100c");
  EXPECT_EQ(lines[3], "Wire Type, MaxRise MaxFall MinRise MinFall, 25pctl, 50pctl, 75pctl");
  std::map<std::string, std::string> by_kind;
  // Cuts the kind from between the two stars: in "*H4*,..." the second star is at 3, so 3 - 1 = 2
  // characters from position 1 give "H4".
  for (size_t i = 4; i < lines.size(); ++i) by_kind[lines[i].substr(1, lines[i].find('*', 1) - 1)] = lines[i];
  for (auto [kind, values] : delays) {
    ASSERT_TRUE(by_kind.count(kind)) << kind;
    double sum = 0;
    for (int32_t v : values) sum += v;
    const double avg = sum / double(values.size()), avg_min = double(min_sum[kind]) / double(values.size());
    std::sort(values.begin(), values.end());
    // The rank is truncated: of 10 sorted values the quartiles are entries 2, 5 and 7. This holds
    // for t below 100 only, as 100 would index one past the end.
    auto q = [&](int t) { return values[values.size() * size_t(t) / 100]; };
    EXPECT_EQ(by_kind[kind], fmt::format("*{}*,\"{:.1f}/{:.1f}/{:.1f}/{:.1f}\",{},{},{}", kind, avg, avg, avg_min,
                                         avg_min, q(25), q(50), q(75)));

    const std::vector<std::string> h = read_lines(fmt::format("{}_{}.csv", kind, r.get_corner_name()));
    ASSERT_EQ(h.size(), 9u) << kind;
    EXPECT_EQ(h[0], "Delay,Count");
    long total = 0;
    // The count is what follows the comma. Summed over the eight bins it must give back the number
    // of elements, so none is dropped or counted twice.
    for (size_t k = 1; k < h.size(); ++k) total += std::stol(h[k].substr(h[k].find(',') + 1));
    EXPECT_EQ(total, long(values.size())) << "every wire in one bin: " << kind;
    if (values.front() == values.back()) {
      EXPECT_EQ(h[1], fmt::format("{},{}", values.front(), values.size())) << "one value: all in the first bin";
    }
  }

  const std::vector<std::string> cells = read_lines("cell_out/r.txt");
  ASSERT_EQ(cells.size(), 2 + 18 + 2 + 15u);
  EXPECT_EQ(cells[0], "6 LUT mode delays to combout\t\t(RiseRise,RiseFall,FallRise,FallFall)");
  EXPECT_EQ(cells[1], "Cell Delay Type\tLab/Rlab\tDelay (High Power)");
  EXPECT_EQ(cells[2], "6LUTA\tALL\t(50.0,50.0,50.0,50.0)");
  EXPECT_EQ(cells[4], "6LUTA\tRLAB\t(50.0,50.0,50.0,50.0)");
  EXPECT_EQ(cells[19], "6LUTF\tRLAB\t(100.0,100.0,100.0,100.0)");
  EXPECT_EQ(cells[20], "Fractured LUT mode delays to combout\t\t(RiseRise,RiseFall,FallRise,FallFall)");
  EXPECT_EQ(cells[36], "5LUTE\tRLAB\t(90.0,90.0,90.0,90.0)");
}

TEST_F(delay_report, AnUnwritableSummaryLeavesTheOtherFilesWritten)
{
  PLEK_DELAY_REPORTER r;
  ASSERT_TRUE(r.load_device_data("C1"));
  r.process_routing_elements("missing/r.txt");
  r.write_cell_delays("missing/r.txt");
  ASSERT_EQ(r.unwritten().size(), 2u);
  EXPECT_NE(r.unwritten()[0].find("missing/r.txt"), std::string::npos);
  EXPECT_NE(r.unwritten()[1].find("cell_missing/r.txt"), std::string::npos);
  // The histogram name carries no directory, so it can still be written when the summary's
  // directory does not exist. The reporter does not create that directory either.
  EXPECT_TRUE(fs::exists("H4_ZX1S_c1_slow_900mv_100c.csv"));
  EXPECT_FALSE(fs::exists("missing"));
}

TEST_F(delay_report, WireClassDelaysPickTheFirstLargestFanout)
{
  PLEK_DELAY_REPORTER r;
  ASSERT_TRUE(r.load_device_data("C1"));
  const HUO_ROUTING_ANNOTATOR& a = *r.annotator();
  const DEV_GID h4 = dev_current_route_info()->find_gid(DEV_ELEMENT_H4, 3, 2, 0, 0);
  const int cls = a.get_wire_class(h4, -1);
  ASSERT_GE(cls, 0);
  int fanout = 0;
  a.get_wire_class_details(cls, nullptr, nullptr, &fanout, nullptr);
  // With a single fanout the index 0 expected below would say nothing about how equal delays are
  // resolved.
  ASSERT_GT(fanout, 1);
  KEM_RE_HOP hop;
  std::vector<int> each;
  EXPECT_EQ(r.get_wire_class_delay(cls, hop, true, true, -1, &each), 0);
  EXPECT_EQ(each, std::vector<int>(size_t(fanout), 120)) << "every fanout of an H4 costs the H4's 120 ps";
  // The vector still holds the values of the call before, so finding it empty shows that it is
  // cleared even when no delay is found.
  EXPECT_EQ(r.get_wire_class_delay(cls, hop, false, false, 0, &each), -1) << "no fanout: missing a delay";
  EXPECT_TRUE(each.empty());
  r.process_routing_elements("s.txt");
  EXPECT_EQ(r.get_delay_percentiles(DEV_ELEMENT_H4, {}).size(), 0u);
  const std::vector<float> top = r.get_delay_percentiles(DEV_ELEMENT_H4, {100.0f});
  ASSERT_EQ(top.size(), 1u) << "100 % reads the largest";
  EXPECT_NEAR(top[0], 120.0f, 1e-3f);
  EXPECT_THROW(r.get_delay_percentiles(DEV_ELEMENT_H4, {101.0f}), MSG_INTERNAL_ERROR_EXCEPTION);
}

TEST_F(delay_report, WithoutADeviceNothingLoads)
{
  // Undoes the device set by SetUp; TearDown then clears a second time, which has to be harmless.
  HWM_UTILITY::clear_current_device();
  PLEK_DELAY_REPORTER r;
  EXPECT_FALSE(r.load_device_data("C1"));
}

}  // namespace
