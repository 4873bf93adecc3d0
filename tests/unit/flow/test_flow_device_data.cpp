// The device data a compile builds: the import builds no routing graph; a
// fitter run builds its device's graph once, in the first stage that reads
// it, and every later stage shares it; the run's times say where and how
// long.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "dev/dev_device.h"
#include "flow.h"
#include "flow_test_project.h"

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

  // Packing reads the placement grid only.
  testing::internal::CaptureStdout();
  EXPECT_EQ(flow_run_fit({project, "", {FLOW_STAGE::PLAN}, {}}), FLOW_EXIT_OK);
  const std::string plan = testing::internal::GetCapturedStdout();
  EXPECT_EQ(dev_route_graph_builds(), builds) << plan;
  EXPECT_NE(plan.find("routing graph not built"), std::string::npos) << plan;

  // The device is the process's for its part: the graph is built once, by
  // the first stage that reads it, and named once among the other times.
  testing::internal::CaptureStdout();
  EXPECT_EQ(
      flow_run_fit({project, "", {FLOW_STAGE::PLACE, FLOW_STAGE::ROUTE, FLOW_STAGE::RETIME, FLOW_STAGE::FINALIZE}, {}}),
      FLOW_EXIT_OK);
  const std::string fit = testing::internal::GetCapturedStdout();
  EXPECT_EQ(dev_route_graph_builds(), builds + 1) << fit;
  EXPECT_EQ(count_of(fit, std::regex(R"(routing graph [0-9.]+s \(built in (place|route)\))")), 1) << fit;

  // A later run in the same process reuses it.
  testing::internal::CaptureStdout();
  EXPECT_EQ(flow_run_fit({project, "", {FLOW_STAGE::FINALIZE}, {}}), FLOW_EXIT_OK);
  const std::string again = testing::internal::GetCapturedStdout();
  EXPECT_EQ(dev_route_graph_builds(), builds + 1) << again;
  EXPECT_EQ(again.find("built in"), std::string::npos) << again;
  fs::remove_all(dir);
}

}  // namespace
