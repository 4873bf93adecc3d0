// The tap file reader: the template reads, a file of our own reads in
// order, and malformed or out-of-range files are refused with the reason.
#include <gtest/gtest.h>

#include <string>

#include "brise/brise.h"

namespace {

std::string tap_file(const std::string& config, const std::string& wires)
{
  return "<?xml version=\"1.0\"?>\n<glintrace_taps version=\"1\">\n  <instance name=\"mbx_glintrace_inst\">\n"
         "    <signal_set>\n      <clock name=\"acq_clk\" polarity=\"posedge\" tap_mode=\"classic\" />\n" +
         config + "\n      <wires>\n" + wires + "      </wires>\n    </signal_set>\n  </instance>\n</glintrace_taps>\n";
}

}  // namespace

TEST(BriseTapFile, TemplateReads)
{
  BRISE_TAP_FILE f;
  std::string error;
  // The path is built from the source directory, so the test does not depend on where it is run.
  ASSERT_TRUE(brise_read_tap_file(std::string(ZORVANT_SOURCE_DIR) +
                                      "/platform/brise/templates/glintrace/template_source/"
                                      "Setup for Incremental Compilation.glt",
                                  &f, &error))
      << error;
  EXPECT_EQ(f.analyzer, "mbx_glintrace_inst");
  EXPECT_EQ(f.clock, "acq_clk");
  EXPECT_EQ(f.reserved_data_nodes, 512);
  EXPECT_EQ(f.sample_depth, 512);
  // Fatal on a wrong count, because the next line indexes the first tap.
  ASSERT_EQ(f.taps.size(), 1u);
  EXPECT_EQ(f.taps[0].tap_mode, "probeonly");
}

TEST(BriseTapFile, WiresInFileOrderAndNamesAsData)
{
  BRISE_TAP_FILE f;
  std::string error;
  // The names hold brackets, a bar, a backslash, a dollar sign and a brace, and must come back
  // unchanged. The second wire gives no `tap_mode`, which is read as "probeonly".
  ASSERT_TRUE(brise_parse_tap_text(
      tap_file("<config reserved_data_nodes=\"8\" sample_depth=\"1024\" />",
               "<wire name=\"q[3]\" tap_mode=\"probeonly\" /><wire name=\"a|b\\|c\" /><wire name=\"$x}\" "
               "tap_mode=\"classic\" />"),
      "t.glt", &f, &error))
      << error;
  EXPECT_EQ(f.reserved_data_nodes, 8);
  EXPECT_EQ(f.sample_depth, 1024);
  ASSERT_EQ(f.taps.size(), 3u);
  EXPECT_EQ(f.taps[0].signal, "q[3]");
  EXPECT_EQ(f.taps[1].signal, "a|b\\|c");
  EXPECT_EQ(f.taps[1].tap_mode, "probeonly");
  EXPECT_EQ(f.taps[2].signal, "$x}");
  EXPECT_EQ(f.taps[2].tap_mode, "classic");
}

TEST(BriseTapFile, RefusalsSayWhy)
{
  struct CASE {
    std::string text;
    std::string error;
  };
  // Each row is wrong in one respect that the reader must report first, and the whole message is
  // compared. The fifth row's instance also lacks a name, yet the missing clock is what gets
  // reported. Numbers must be whole and in range: "12x" is not read as 12, and 99999999999 does
  // not wrap into the range. The `<wyre/>` inside an XML comment is passed over, so that row is
  // refused for `<probe>` alone.
  const CASE cases[] = {
      {"<glintrace_taps><instance", "t.glt:1: not a tap file: expected >"},
      {"<other/>", "t.glt: not a tap file (its root element is not <glintrace_taps>)"},
      {"<glintrace_taps/>", "t.glt: the tap file names no analyzer (<instance name=...>)"},
      {"<glintrace_taps><instance name=\"x\"/></glintrace_taps>", "t.glt: the tap file has no <signal_set>"},
      {"<glintrace_taps><instance><signal_set/></instance></glintrace_taps>",
       "t.glt: the tap file names no acquisition clock (<clock name=...>)"},
      {tap_file("<config reserved_data_nodes=\"-1\" />", ""),
       "t.glt: reserved_data_nodes=\"-1\" is not a whole number from 0 to 1048576"},
      {tap_file("<config sample_depth=\"12x\" />", ""),
       "t.glt: sample_depth=\"12x\" is not a whole number from 1 to 16777216"},
      {tap_file("<config sample_depth=\"99999999999\" />", ""),
       "t.glt: sample_depth=\"99999999999\" is not a whole number from 1 to 16777216"},
      {tap_file("", "<wire tap_mode=\"probeonly\" />"), "t.glt: a <wire> names no signal"},
      // Unknown elements are refused with their line, not read as absent.
      {tap_file("", "<wire name=\"a\" />\n<wyre name=\"n_n3008\" />\n"),
       "t.glt:9: unknown element <wyre> in <wires> (a tap file has <wire> there)"},
      {tap_file("<cfg sample_depth=\"8\" />", ""),
       "t.glt:6: unknown element <cfg> in <signal_set> (a tap file has <clock>, <config>, <wires> there)"},
      {tap_file("", "<!-- <wyre/> --><wire name=\"a\"><probe/></wire>"),
       "t.glt:8: unknown element <probe> in <wire> (<wire> holds no elements)"},
      {"<glintrace_taps>\n<instance name=\"x\">\n<signal_set><clock name=\"c\"/></signal_set>\n<trigers/>"
       "</instance></glintrace_taps>",
       "t.glt:4: unknown element <trigers> in <instance> (a tap file has <signal_set>, <trigger>, <presentation> "
       "there)"},
  };
  for (const CASE& c : cases) {
    // Fresh outputs for each row, so that no message or field left by an earlier row can satisfy
    // the checks.
    BRISE_TAP_FILE f;
    std::string error;
    EXPECT_FALSE(brise_parse_tap_text(c.text, "t.glt", &f, &error)) << c.text;
    // Exact equality makes the wording, the file name and the line number part of what is tested;
    // rewording a message in the reader means changing its row here.
    EXPECT_EQ(error, c.error) << c.text;
  }
  BRISE_TAP_FILE f;
  std::string error;
  // A file that cannot be opened fails through the same `error` string, with the path as given and
  // no line number.
  EXPECT_FALSE(brise_read_tap_file("no/such/file.glt", &f, &error));
  EXPECT_EQ(error, "no/such/file.glt: cannot read the tap file");
}

// The changes a tap file asks of the analyzer that need a full compile: all
// of them, in the facade's order, with the precheck's table columns.
TEST(BriseTapFile, ChangesOfTheAnalyzer)
{
  // Filled in by hand, without the parser, so that a failure here points to the comparison and not
  // to the reading.
  BRISE_TAP_FILE f;
  f.analyzer = "mbx_glintrace_inst";
  f.clock = "acq_clk";
  f.reserved_data_nodes = 1;
  f.clock_polarity = "negedge";
  for (const char* s : {"a", "b", "c"}) f.taps.push_back(BRISE_TAP{s, "probeonly", 0});
  // Only the middle tap gets this mode, so the change reported for it has to name "b" and not just
  // the first or last tap.
  f.taps[1].tap_mode = "storage";
  BRISE_ANALYZER_PORTS ports;
  // Two compiled inputs against three taps give the "2" and "3" expected in the first change.
  ports.data = {{0, nullptr}, {1, nullptr}};
  const std::vector<BRISE_CHANGE> changes = brise_post_fit_changes(f, ports);
  // Stops here on a wrong count, since the checks below index up to `changes[3]`. They also fix
  // the order: data inputs, reserved nodes, clock polarity, then the tap's mode.
  ASSERT_EQ(changes.size(), 4u);
  EXPECT_EQ(changes[0].property, "acquisition data inputs");
  EXPECT_EQ(changes[0].previous, "2");
  EXPECT_EQ(changes[0].current, "3");
  EXPECT_EQ(changes[0].reason,
            "the tap file asks for 3 taps, but the logic analyzer was compiled with 2 acquisition "
            "data inputs; more taps need a full compile");
  EXPECT_EQ(changes[1].property, "reserved_data_nodes");
  EXPECT_EQ(changes[2].property, "clock polarity");
  EXPECT_EQ(changes[2].current, "negedge");
  EXPECT_EQ(changes[3].instance, "b");
  EXPECT_EQ(changes[3].property, "tap_mode");
  EXPECT_EQ(changes[3].current, "storage");
  // Undoes the four causes against the same ports: two taps for two inputs, "classic" in place of
  // "storage" on b, 64 reserved nodes and the "posedge" clock. The list must then be empty, which
  // also shows that "probeonly" on a and "classic" on b ask for no full compile.
  f.taps.pop_back();
  f.taps[1].tap_mode = "classic";
  f.reserved_data_nodes = 64;
  f.clock_polarity = "posedge";
  EXPECT_TRUE(brise_post_fit_changes(f, ports).empty());
}
