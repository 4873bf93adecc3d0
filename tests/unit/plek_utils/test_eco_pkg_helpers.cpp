// Services of the eco package command handlers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "gen/gen.h"
#include "msg/msg.h"
#include "plek_eco_global_signals.h"
#include "plek_eco_pkg_helpers.h"
#include "plek_eco_translator.h"
#include "plek_folder_check.h"
#include "zhd/zhd_design.h"
#include "ztl/ztl_regexp.h"

namespace {

TEST(plekutils_eco_helpers, PinfoldRegionTexts)
{
  const std::vector<PLEK_REGION_VIEW> regions = {
      {"r1", false, {PLEK_BOX32(0, 0, 3, 3), PLEK_BOX32(5, 5, 7, 9)}},
      {"empty", false, {}},
      {"reserved", true, {PLEK_BOX32(1, 1, 2, 2)}},
      {"r1", false, {PLEK_BOX32(-1, -2, 3, 4)}},
  };
  // Three rules meet here: a reserved region is left out, a region without boxes keeps an entry
  // with empty text, and of two regions with the same name the first one stays, so the box from
  // (-1, -2) does not appear.
  const auto texts = collect_pinfold_region_texts(regions);
  EXPECT_EQ(texts, (std::map<std::string, std::string>{{"r1", "X0 Y0 X3 Y3 X5 Y5 X7 Y9"}, {"empty", ""}}));
  // 40000 does not fit a signed 16-bit coordinate, so the text has to be built from the full
  // 32-bit values.
  EXPECT_EQ(format_xy32_box(PLEK_BOX32(-1, -2, 3, 40000)), "X-1 Y-2 X3 Y40000");
}

TEST(plekutils_eco_helpers, ClockSectorRows)
{
  JIV::SECTOR_SPACE_TRANSFORM t;
  t.m_boundaries = {{0, 10, 25, 40}, {0, 8, 16}};
  const auto rows = make_clock_sector_rows({PLEK_BOX16(2, 1, 3, 2), PLEK_BOX16(0, 0, 1, 1)}, t);
  ASSERT_EQ(rows.size(), 2u);
  // The name uses the low corner of the box. The device range runs from the start of that sector
  // to one below the next boundary: x 25 to 40 - 1 = 39, y 8 to 16 - 1 = 15. Rows keep the order
  // of the input boxes and are not sorted.
  EXPECT_EQ(rows[0], std::make_pair(std::string("(2, 1)"), std::string("X25 Y8 X39 Y15")));
  EXPECT_EQ(rows[1], std::make_pair(std::string("(0, 0)"), std::string("X0 Y0 X9 Y7")));
}

TEST(plekutils_eco_helpers, GlobalSignalSectorTexts)
{
  // One line per box in each text, the low corner first; no trailing newline.
  EXPECT_EQ(global_signal_sector_texts({PLEK_BOX16(0, 1, 2, 3), PLEK_BOX16(4, 0, 4, 0)}),
            std::make_pair(std::string("Sectors (0, 1) to (2, 3)\nSectors (4, 0) to (4, 0)"),
                           std::string("SX0 SY1 SX2 SY3\nSX4 SY0 SX4 SY0")));
  EXPECT_EQ(global_signal_sector_texts({}), std::make_pair(std::string(), std::string()));
}

TEST(plekutils_eco_helpers, NodePointerSetHoldsEachPointerOnce)
{
  std::vector<int> storage(300);
  // These are addresses of ints, used only as 300 distinct pointer values. The set may compare and
  // hash them but must never dereference them.
  auto node = [&](size_t i) { return reinterpret_cast<const NLX_ATOM_NODE*>(&storage[i]); };
  PLEK_NODE_POINTER_SET set;
  EXPECT_FALSE(set.contains(node(0)));
  EXPECT_TRUE(set.insert(node(0)));
  EXPECT_FALSE(set.insert(node(0)));
  EXPECT_EQ(set.size(), 1u);
  for (size_t i = 0; i < 300; ++i) set.insert(node(i));
  EXPECT_EQ(set.size(), 300u);
  // The load limit is written without division: 300 members need a capacity of at least 400, hence
  // 512 as the next power of two.
  EXPECT_GE(set.capacity() * 3, set.size() * 4) << "load stays at or below 3/4";
  EXPECT_EQ(set.capacity() & (set.capacity() - 1), 0u) << "a power of two";
  // Erase and re-insert: deleted slots are skipped, members stay unique.
  for (size_t i = 0; i < 300; i += 2) EXPECT_TRUE(set.erase(node(i)));
  EXPECT_FALSE(set.erase(node(0)));
  for (size_t i = 0; i < 300; ++i) EXPECT_EQ(set.contains(node(i)), i % 2 == 1) << i;
  // The odd pointers are still in the set and are offered again along with the erased even ones.
  // An insert that took the first deleted slot without probing on would store an odd pointer
  // twice, which the count of distinct members below would reveal.
  for (size_t i = 0; i < 300; ++i) set.insert(node(i));
  const auto members = set.members();
  EXPECT_EQ(members.size(), 300u);
  EXPECT_EQ(std::set<const NLX_ATOM_NODE*>(members.begin(), members.end()).size(), 300u);
}

TEST(plekutils_eco_helpers, FloatTexts)
{
  // The whole text must be one number: a sign and an exponent are fine, but a leading blank,
  // trailing letters or a decimal comma are not.
  for (const char* yes : {"1", "-2.5", "3e2", "0.01", "+4"}) EXPECT_TRUE(is_float_text(yes)) << yes;
  for (const char* no : {"", "1.5x", " 2", "1,5", "abc", "1.2.3"}) EXPECT_FALSE(is_float_text(no)) << no;
}

TEST(plekutils_eco_helpers, SvgFilesReadWhole)
{
  const std::string path = ::testing::TempDir() + "plek_helpers.svg";
  {
    // The inner block closes the stream, so the content is flushed to disk before the file is read
    // back.
    std::ofstream out(path, std::ios::binary);
    out << "<svg>\n<g/>\n</svg>\n";
  }
  std::string text;
  ASSERT_TRUE(read_svg_file(path, &text));
  EXPECT_EQ(text, "<svg>\n<g/>\n</svg>\n");
  std::remove(path.c_str());
  EXPECT_FALSE(read_svg_file(path, &text));
}

TEST(plekutils_eco_helpers, WildcardPatterns)
{
  struct CASE {
    const char* pattern;
    const char* text;
    bool match;
  };
  // Only * and ? are special, and a backslash takes that meaning from the star. So "a|b*" needs a
  // literal bar, and "?**" still demands one character, since the stars may match nothing but ?
  // may not.
  const CASE cases[] = {
      {"a*", "ab", true},        {"a*", "xab", false},       {"?b", "ab", true},
      {"q[3]", "q[3]", true},    {"q[3]", "q3", false},      {"a|b*", "a|bc", true},
      {"a.b", "axb", false},     {"x\\*", "x*", true},       {"x\\*", "xy", false},
      {"(a)+", "(a)+", true},    {"", "", true},             {"*", "", true},
      {"a**b", "ab", true},      {"a***", "axyz", true},     {"?**", "", false},
  };
  for (const CASE& k : cases) {
    std::string rx = k.pattern;
    // The pattern is rewritten in place, and the result is then matched against the whole text;
    // that is why "a*" rejects "xab".
    gen_wildcard_to_reg_expr(rx, false);
    EXPECT_EQ(ZTL_REGEXP(rx, false).exact_match_exists(k.text), k.match) << k.pattern << " ~ " << k.text;
  }
}

TEST(plekutils_eco_helpers, TracesAndTheDesignPrecondition)
{
  msg_set_printing(false);
  msg_set_debug(true);
  msg_set_debug_tag_level("PLEK", 2);
  reset_suppress_errors_flag_for_testing();
  // The log is cleared after the switches are set, so the list compared below holds just the
  // records of the calls that follow.
  msg_clear_log();
  debug_create_wirelut("w", "a|q", "", "DATAA", "X1 Y2");
  debug_print_tappable_iterms("10", "clk", "");
  // The count is passed through as text, so "x" shows up unchanged, and empty arguments leave
  // empty fields in the trace.
  debug_print_tappable_registers("x", "", "out.txt");
  ZHD_ROOT::get().reset();
  EXPECT_FALSE(require_design_netlist());
  std::vector<std::string> texts;
  // Debug records are compared by their text and others by their message id, so rewording the
  // error message does not break the test.
  for (const MSG_LOG_RECORD& r : msg_log()) texts.push_back(r.channel == MSG_CHANNEL::DEBUG ? r.text : r.id_name);
  EXPECT_EQ(texts, (std::vector<std::string>{"ECO: create_wirelut node(w), oterm(a|q), to(), port(DATAA), loc(X1 Y2)",
                                             "print_tappable_iterms: count=10 clk=clk fname=",
                                             "print_tappable_registers: count=x clk= fname=out.txt",
                                             "PLEK_ECO_REPORT_NO_DESIGN_LOADED"}));
  // The debug switches outlive this test, so they are put back for the tests that run after it.
  msg_set_debug(false);
  msg_set_debug_tag_level("PLEK", 0);
  reset_suppress_errors_flag_for_testing();
}

}  // namespace

// A name stays in the folder lexically and once every link on its way is
// resolved: a link planted in the folder that leads out of it (to a folder,
// to a file, or dangling, to a file not written yet) takes the name out.
TEST(plekutils_eco_helpers, NameStaysInFolderThroughLinks)
{
  namespace fs = std::filesystem;
  // The process id keeps test runs at the same time in separate folders, and the removal clears
  // leftovers of an earlier run with the same id.
  const fs::path root = fs::temp_directory_path() / ("plek_stays_" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "project" / "sub");
  fs::create_directories(root / "outside");
  std::ofstream(root / "outside" / "secret.txt") << "x";
  const fs::path project = root / "project";
  fs::create_directory_symlink(root / "outside", project / "out_dir");
  fs::create_symlink(root / "outside" / "secret.txt", project / "out_file.txt");
  fs::create_symlink(root / "outside" / "new.txt", project / "dangling.txt");
  fs::create_directory_symlink("sub", project / "in_dir");
  // A relative target counts from the folder that holds the link, so this one leads from
  // project/sub up to root, and sub/up/outside/x ends outside the project.
  fs::create_directory_symlink("../..", project / "sub" / "up");
  fs::create_symlink("loop_b", project / "loop_a");
  fs::create_symlink("loop_a", project / "loop_b");
  struct CASE {
    const char* name;
    bool stays;
  };
  // Names of files that do not exist yet may stay, as a.txt shows. For out_dir/../a.txt the order
  // matters: cancelling the ".." as text gives project/a.txt, but following the link first gives
  // root/a.txt. The two loop links never resolve, so such a name is refused.
  const CASE cases[] = {
      {"a.txt", true},
      {"sub/a.txt", true},
      {"sub/../a.txt", true},
      {"in_dir/a.txt", true},
      {"../a.txt", false},
      {"/tmp/a.txt", false},
      {"", false},
      {"out_dir/a.txt", false},
      {"out_dir/../a.txt", false},
      {"out_file.txt", false},
      {"dangling.txt", false},
      {"sub/up/outside/x", false},
      {"loop_a", false},
  };
  for (const CASE& c : cases) EXPECT_EQ(plek_name_stays_in_folder(c.name, project.string()), c.stays) << c.name;
  fs::remove_all(root);
}
