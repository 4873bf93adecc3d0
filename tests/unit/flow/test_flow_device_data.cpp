// The device data a compile builds: the import builds no routing graph; a
// fitter run builds its device's graph once, in the first stage that reads
// it, and every later stage shares it; the run's times say where and how
// long.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "cfg/cfg.h"
#include "dev/dev_device.h"
#include "dev/rgv_graph_file.h"
#include "flow.h"
#include "flow_test_project.h"
#include "nlx/nlx_design.h"
#include "zhd/zhd_snapshot_files.h"

namespace {

namespace fs = std::filesystem;

int count_of(const std::string& text, const std::regex& re)
{
  return int(std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
}

TEST(FlowDeviceData, TheImportBuildsNoRoutingGraphAndTheFitterOneForAllItsStages)
{
  const fs::path dir = make_small_flow_project("flow_device_data", "");
  const std::string project = (dir / "p").string();
  // The process's devices as a fresh process has them: none.
  HWM_UTILITY::clear_current_device();
  HWM_UTILITY::clear_device_cache();
  const uint64_t builds = dev_route_graph_builds();

  ASSERT_EQ(flow_run_syn({project, ""}), FLOW_EXIT_OK);
  EXPECT_EQ(dev_route_graph_builds(), builds) << "zorvant_syn built a routing graph";

  // Packing reads the placement grid only (the graph not obtained ahead
  // for the next process).
  testing::internal::CaptureStdout();
  {
    const CFG_SCOPED_VALUE no_ahead("route_graph_ahead", "off");
    EXPECT_EQ(flow_run_fit({project, "", {FLOW_STAGE::PLAN}, {}}), FLOW_EXIT_OK);
  }
  const std::string plan = testing::internal::GetCapturedStdout();
  EXPECT_EQ(dev_route_graph_builds(), builds) << plan;
  EXPECT_NE(plan.find("routing graph not built"), std::string::npos) << plan;

  // The device is the process's for its part: the graph is built once, by
  // the load of a run that routes (its router's lookahead table is built
  // beside the stages before the route), and named once among the other
  // times.
  testing::internal::CaptureStdout();
  EXPECT_EQ(
      flow_run_fit({project, "", {FLOW_STAGE::PLACE, FLOW_STAGE::ROUTE, FLOW_STAGE::RETIME, FLOW_STAGE::FINALIZE}, {}}),
      FLOW_EXIT_OK);
  const std::string fit = testing::internal::GetCapturedStdout();
  EXPECT_EQ(dev_route_graph_builds(), builds + 1) << fit;
  EXPECT_EQ(count_of(fit, std::regex(R"(routing graph [0-9.]+s \(built in the load\))")), 1) << fit;

  // A later run in the same process reuses it.
  testing::internal::CaptureStdout();
  EXPECT_EQ(flow_run_fit({project, "", {FLOW_STAGE::FINALIZE}, {}}), FLOW_EXIT_OK);
  const std::string again = testing::internal::GetCapturedStdout();
  EXPECT_EQ(dev_route_graph_builds(), builds + 1) << again;
  EXPECT_EQ(again.find("built in"), std::string::npos) << again;
  fs::remove_all(dir);
}

// A run that ends at the plan obtains the routing graph on a thread of its
// own while it plans and hands it over in its file: the next process reads
// it and builds none; the plan's snapshot is the one a plan without it
// stores.
TEST(FlowDeviceData, ARunEndingAtThePlanHandsTheGraphToTheNextProcess)
{
  const fs::path dir = make_small_flow_project("flow_graph_ahead", "");
  const std::string project = (dir / "p").string();
  ASSERT_EQ(flow_run_syn({project, ""}), FLOW_EXIT_OK);
  const fs::path file = dir / "zdb" / "ZX1S.rgv";
  auto fresh_run = [&](const std::vector<FLOW_STAGE>& stages) {
    HWM_UTILITY::clear_current_device();
    HWM_UTILITY::clear_device_cache();
    testing::internal::CaptureStdout();
    EXPECT_EQ(flow_run_fit({project, "", stages, {}}), FLOW_EXIT_OK);
    return testing::internal::GetCapturedStdout();
  };
  std::string plain_plan;
  {
    const CFG_SCOPED_VALUE no_ahead("route_graph_ahead", "off");
    const std::string plan = fresh_run({FLOW_STAGE::PLAN});
    EXPECT_FALSE(fs::exists(file)) << plan;
    ZHD_LOADED_SNAPSHOT loaded;
    ASSERT_TRUE(bool(zhd_load_snapshot((dir / "zdb" / "p").string(), ZHD_SNAPSHOT_BASE::planned, &loaded)));
    plain_plan = nlx_dump_design(*loaded.design);
  }
  const uint64_t builds = dev_route_graph_builds();
  const std::string plan = fresh_run({FLOW_STAGE::PLAN});
  EXPECT_EQ(dev_route_graph_builds(), builds + 1) << plan;
  EXPECT_TRUE(fs::exists(file)) << plan;
  EXPECT_NE(plan.find("routing graph of ZX1S: built in"), std::string::npos) << plan;
  EXPECT_NE(plan.find("written to zdb/ZX1S.rgv for the next process"), std::string::npos) << plan;
  EXPECT_EQ(count_of(plan, std::regex(R"(routing graph [0-9.]+s \(built in the plan's background\))")), 1) << plan;
  {
    ZHD_LOADED_SNAPSHOT loaded;
    ASSERT_TRUE(bool(zhd_load_snapshot((dir / "zdb" / "p").string(), ZHD_SNAPSHOT_BASE::planned, &loaded)));
    EXPECT_EQ(nlx_dump_design(*loaded.design), plain_plan);
  }

  const uint64_t reads = dev_route_graph_reads();
  // A run that routes reads the graph in its load (the lookahead table is
  // built beside the placement).
  const std::string place = fresh_run({FLOW_STAGE::PLACE, FLOW_STAGE::ROUTE});
  EXPECT_EQ(dev_route_graph_reads(), reads + 1) << place;
  EXPECT_EQ(place.find("routing graph of ZX1S"), std::string::npos) << place;
  EXPECT_EQ(count_of(place, std::regex(R"(routing graph [0-9.]+s \(read from its file in the load\))")), 1) << place;
  fs::remove_all(dir);
}

// The graph of a run that ends at the plan is obtained ahead whether the
// project names its part (the graph then starts before the design loads,
// on the device the load takes) or only the design does (it starts after
// the load): built once either way, handed over in its file, said once as
// built in the plan's background, and the plan stored as without it.
TEST(FlowDeviceData, TheGraphAheadOfAPlanIsBuiltOnceWhetherTheProjectNamesItsPartOrNot)
{
  for (const bool named : {true, false}) {
    SCOPED_TRACE(named ? "DEVICE assigned" : "no DEVICE assignment");
    const fs::path dir = make_small_flow_project("flow_graph_ahead_part", "");
    const std::string project = (dir / "p").string();
    ASSERT_EQ(flow_run_syn({project, ""}), FLOW_EXIT_OK);
    if (!named) {
      std::ifstream in(dir / "p.zsf");
      std::string line, kept;
      while (std::getline(in, line))
        if (line.find("-name DEVICE ") == std::string::npos) kept += line + "\n";
      in.close();
      std::ofstream(dir / "p.zsf") << kept;
    }
    auto fresh_plan = [&] {
      HWM_UTILITY::clear_current_device();
      HWM_UTILITY::clear_device_cache();
      testing::internal::CaptureStdout();
      EXPECT_EQ(flow_run_fit({project, "", {FLOW_STAGE::PLAN}, {}}), FLOW_EXIT_OK);
      const std::string out = testing::internal::GetCapturedStdout();
      ZHD_LOADED_SNAPSHOT loaded;
      EXPECT_TRUE(bool(zhd_load_snapshot((dir / "zdb" / "p").string(), ZHD_SNAPSHOT_BASE::planned, &loaded))) << out;
      return std::pair(out, loaded.design ? nlx_dump_design(*loaded.design) : std::string());
    };
    std::string plain;
    {
      const CFG_SCOPED_VALUE no_ahead("route_graph_ahead", "off");
      plain = fresh_plan().second;
    }
    const uint64_t builds = dev_route_graph_builds();
    const auto [out, planned] = fresh_plan();
    EXPECT_EQ(dev_route_graph_builds(), builds + 1) << out;
    EXPECT_TRUE(fs::exists(dir / "zdb" / "ZX1S.rgv")) << out;
    EXPECT_NE(out.find("written to zdb/ZX1S.rgv for the next process"), std::string::npos) << out;
    EXPECT_EQ(count_of(out, std::regex(R"(routing graph [0-9.]+s \(built in the plan's background\))")), 1) << out;
    EXPECT_EQ(out.find("routing graph not built"), std::string::npos) << out;
    EXPECT_EQ(planned, plain);
    fs::remove_all(dir);
  }
}

// The stored final design as text (placement, routes and all), and the
// summary's lines of the compile's results.
std::string final_design(const fs::path& dir)
{
  ZHD_LOADED_SNAPSHOT loaded;
  if (ZHD_STATUS s = zhd_load_snapshot((dir / "zdb" / "p").string(), ZHD_SNAPSHOT_BASE::final, &loaded); !s)
    return "no final snapshot: " + s.error;
  return nlx_dump_design(*loaded.design);
}

std::string results(const std::string& out)
{
  static const std::regex line(
      R"(\n  (wirelength|wire use|clock .*: period|worst path|critical path|longest path)[^\n]*)");
  std::string text;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
    text += it->str() + "\n";
  return text;
}

// A compile hands the device's routing graph on in the project's database
// folder: the next process reads it instead of building it, and places,
// routes and times the design as one that built it. A damaged file is
// built again, saying why, with the same results.
TEST(FlowDeviceData, ACompileWithTheGraphReadFromItsFileGivesTheSameDesign)
{
  const fs::path dir = make_small_flow_project("flow_graph_file", "");
  const std::string project = (dir / "p").string();
  ASSERT_EQ(flow_run_syn({project, ""}), FLOW_EXIT_OK);
  const std::vector<FLOW_STAGE> all = {FLOW_STAGE::PLAN, FLOW_STAGE::PLACE, FLOW_STAGE::ROUTE, FLOW_STAGE::RETIME,
                                       FLOW_STAGE::FINALIZE};
  // Each compile as a fresh process: no device built yet.
  auto compile = [&] {
    HWM_UTILITY::clear_current_device();
    HWM_UTILITY::clear_device_cache();
    testing::internal::CaptureStdout();
    EXPECT_EQ(flow_run_fit({project, "", all, {}}), FLOW_EXIT_OK);
    return testing::internal::GetCapturedStdout();
  };
  const std::string built = compile();
  EXPECT_NE(built.find("routing graph of ZX1S: built in"), std::string::npos) << built;
  EXPECT_NE(built.find("written to zdb/ZX1S.rgv for the next process"), std::string::npos) << built;
  EXPECT_EQ(count_of(built, std::regex(R"(routing graph [0-9.]+s \(built in the load\))")), 1) << built;
  const std::string design = final_design(dir);
  ASSERT_NE(design.find("place X"), std::string::npos) << design.substr(0, 2000);
  ASSERT_FALSE(results(built).empty()) << built;

  const uint64_t reads = dev_route_graph_reads();
  const std::string read = compile();
  EXPECT_EQ(dev_route_graph_reads(), reads + 1);
  EXPECT_EQ(read.find("routing graph of ZX1S"), std::string::npos) << read;
  EXPECT_EQ(count_of(read, std::regex(R"(routing graph [0-9.]+s \(read from its file in the load\))")), 1) << read;
  EXPECT_EQ(final_design(dir), design);
  EXPECT_EQ(results(read), results(built));

  // A byte of the file flipped: built again, the same design.
  const fs::path file = dir / "zdb" / "ZX1S.rgv";
  {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(std::streamoff(fs::file_size(file) / 2));
    const char c = char(f.get());
    f.seekp(std::streamoff(fs::file_size(file) / 2));
    f.put(char(c ^ 0x01));
  }
  const std::string damaged = compile();
  EXPECT_NE(damaged.find("routing graph of ZX1S: built in"), std::string::npos) << damaged;
  EXPECT_NE(damaged.find("its contents are damaged (checksum)"), std::string::npos) << damaged;
  EXPECT_EQ(final_design(dir), design);
  EXPECT_EQ(results(damaged), results(built));
  fs::remove_all(dir);
}

}  // namespace
