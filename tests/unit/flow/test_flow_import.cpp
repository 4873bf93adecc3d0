// What zorvant_syn says about a netlist it imports: nets used but never
// driven are tied to ground with a warning each, up to a bound, and one line
// counts the rest.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "flow.h"
#include "flow_test_project.h"
#include "place/place_import.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> lines_matching(const std::string& text, const std::regex& re)
{
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
    out.push_back(it->str());
  return out;
}

TEST(FlowImport, UndrivenNetsAreWarningsOnePerNetUpToABoundThenACount)
{
  const fs::path dir = make_small_flow_project("flow_import_undriven", "");
  // LUT i reads input a and net u<i>, which nothing drives.
  const size_t undriven = PLACE_UNDRIVEN_NAMED + 5;
  std::string outputs, luts;
  for (size_t i = 0; i < undriven; ++i) {
    outputs += " o" + std::to_string(i);
    luts += ".names a u" + std::to_string(i) + " o" + std::to_string(i) + "\n11 1\n";
  }
  std::ofstream(dir / "small.blif") << ".model many\n.inputs a\n.outputs" << outputs << "\n" << luts << ".end\n";

  testing::internal::CaptureStdout();
  const int rc = flow_run_syn({(dir / "p").string(), ""});
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(rc, FLOW_EXIT_OK) << out;
  const std::regex named(
      R"(Warning: zorvant_syn: \S*small\.blif:\d+: net 'u\d+' is used but never driven; tied to ground\n)");
  const std::regex rest(
      R"(Warning: zorvant_syn: \S*small\.blif: and 5 more used but never driven nets, tied to ground\n)");
  EXPECT_EQ(lines_matching(out, named).size(), PLACE_UNDRIVEN_NAMED) << out;
  EXPECT_EQ(lines_matching(out, rest).size(), 1u) << out;
  EXPECT_EQ(lines_matching(out, std::regex(R"(Info: [^\n]*never driven)")).size(), 0u) << out;
  fs::remove_all(dir);
}

}  // namespace
