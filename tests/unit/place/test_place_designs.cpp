// The public benchmark circuits import and place legally on ZX2M (at low
// effort, to keep the test short). Skipped when the circuits are absent.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "dev/dev_device.h"
#include "msg/msg.h"
#include "nlx/nlx_design.h"
#include "place/place.h"

namespace {

namespace fs = std::filesystem;

// Takes the .blif files of the benchmark directory through import, placement and the legality
// check, with a new design per circuit so that no atoms carry over to the next. A failed import or
// placement ends the whole test, because the later steps need its result; the other expectations
// let the loop go on.
TEST(place_designs, mcnc_circuits_place_legally_on_zx2m)
{
  const fs::path dir = fs::path(ZORVANT_DESIGNS_DIR) / "mcnc-lut6";
  if (!fs::is_directory(dir)) GTEST_SKIP() << "no benchmark circuits at " << dir;
  MSG_INTERNAL_ERROR::set_test_mode(true);
  HWM_UTILITY::create_device("ZX2M");
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".blif") files.push_back(e.path());
  // Directory iteration has no defined order; sorting gives the same sequence of circuits on any
  // file system.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files.size(), 16u);
  PLACE_CONFIG cfg;
  cfg.effort = 0.05;
  for (const fs::path& f : files) {
    SCOPED_TRACE(f.filename().string());
    NLX_DESIGN d("ZX2M");
    PLACE_IMPORT_RESULT imp = place_import_blif_file(f.string(), d);
    ASSERT_TRUE(imp.ok()) << imp.error_text();
    PLACE_RESULT r = place_design(d, cfg);
    ASSERT_TRUE(r.ok()) << r.error_text();
    EXPECT_EQ(r.placed_atoms, d.netlist().atom_count());
    EXPECT_LT(r.final_wirelength, r.initial_wirelength);
    const std::vector<std::string> problems = place_check(d);
    EXPECT_TRUE(problems.empty()) << problems.size() << " problems, first: " << problems.front();
  }
}

}  // namespace
