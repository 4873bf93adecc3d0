/*
 * Checks how design assignments are kept, written as settings text and read back, and how command
 * words and clock times are parsed. The store tests fill a ZHD_ASSIGNMENT_STORE by its setters, or
 * from text through read_settings_text, and compare the resulting list in order, so position
 * counts as much as content. Text from to_settings_text goes back through the reader and must give
 * an equal store. Failure cases look at both the message and what the call left behind. The clock
 * tests run last and take their clocks from instance assignments in the same kind of store.
 */
#include <gtest/gtest.h>

#include "zhd/zhd_assignments.h"
#include "zhd/zhd_command_words.h"

// Readable failure messages.
void PrintTo(const ZHD_ASSIGNMENT& a, std::ostream* os)
{
  *os << "{" << int(a.kind) << " " << a.name << " value=\"" << a.value << "\" to=\"" << a.to << "\" from=\"" << a.from
      << "\"}";
}
// The comma operator keeps the newline inside the loop without braces, so each assignment is
// printed on its own line.
void PrintTo(const ZHD_ASSIGNMENT_STORE& s, std::ostream* os)
{
  for (const auto& a : s.all()) PrintTo(a, os), *os << "\n";
}

namespace {

// EXPECT_TRUE does not stop the test, so after a failed read the store is still returned and the
// caller's comparison fails as well. The name t.zsf only labels messages.
ZHD_ASSIGNMENT_STORE read_ok(const std::string& text)
{
  ZHD_ASSIGNMENT_STORE store;
  std::string error;
  EXPECT_TRUE(store.read_settings_text(text, "t.zsf", &error)) << error << "\n" << text;
  return store;
}

// Values that break naive quoting; each must come back unchanged.
const char* const k_awkward[] = {
    "a[3]", "x}y", "{", "}", "{a", "a b", "$z", "[exit 1]", "", " lead", "trail ", "#c", "a;b", "\"q\"",
    "back\\", "\\n", "line1\nline2", "tab\there", "\xc3\xbc", "-x", "--", "-5", "-remove", "-to", "a\\}b{",
};

TEST(ZhdSettings, AwkwardWordsRoundTripInEveryPosition)
{
  // Built in the file's order (globals, instance, location assignments).
  ZHD_ASSIGNMENT_STORE store;
  store.set_global("NAME WITH BLANK", "v");
  // The prefix N keeps the names apart and keeps the name non-empty for the empty value, because
  // the reader refuses an empty assignment name.
  for (const char* v : k_awkward) store.set_global(std::string("N") + v, v);
  // All of these share the name N and differ by target and source. The empty word gives target "t"
  // with an empty source, which is the same as having no source.
  for (const char* v : k_awkward) store.set_instance("N", v, std::string("t") + v, v);
  // The empty word is left out because the reader refuses a location assignment with an empty
  // location.
  for (const char* v : k_awkward)
    if (*v) store.set_location(std::string("p") + v, v);
  // Both header lines have to come out as comments. Otherwise the reader would take "second" for
  // an unknown command and refuse the text.
  std::string text = store.to_settings_text("header line\nsecond line");
  ZHD_ASSIGNMENT_STORE back = read_ok(text);
  EXPECT_EQ(back, store) << text;
  EXPECT_EQ(back.get_instance("N", "tx}y", "x}y"), "x}y");
  EXPECT_EQ(back.get_location("pa[3]"), "a[3]");
}

TEST(ZhdSettings, LinesReadAsTheShellWouldReadThem)
{
  struct CASE {
    const char* text;
    std::vector<ZHD_ASSIGNMENT> expected;
  };
  using K = ZHD_ASSIGNMENT_KIND;
  // Names come back in upper case, so "device" reads as DEVICE, and a value may stand before,
  // between or after options. Braces keep $s as plain text, while "a\tb" in quotes turns into a
  // real tab. The word -5 is a value although it starts with a dash. Two INI_VARS lines are joined
  // with a semicolon: "a=1;b" and "dnc_id=3" give "a=1;b;dnc_id=3".
  const CASE cases[] = {
      {"set_global_assignment -name device ZX1S-C2", {{K::GLOBAL, "DEVICE", "ZX1S-C2", "", ""}}},
      {"set_instance_assignment -to clk -name CLOCK_PERIOD 1000", {{K::INSTANCE, "CLOCK_PERIOD", "1000", "clk", ""}}},
      {"set_instance_assignment -name X v -to {q[3]} -from {$s}", {{K::INSTANCE, "X", "v", "q[3]", "$s"}}},
      {"set_location_assignment X1_Y2_N3 -to {a b}", {{K::LOCATION, "LOCATION", "X1_Y2_N3", "a b", ""}}},
      {"set_global_assignment -name N -5", {{K::GLOBAL, "N", "-5", "", ""}}},
      {"set_global_assignment -name N \"a\\tb\"", {{K::GLOBAL, "N", "a\tb", "", ""}}},
      // A later line replaces an earlier one in place; -remove takes it away.
      {"set_global_assignment -name A 1\nset_global_assignment -name B 2\nset_global_assignment -name a 3",
       {{K::GLOBAL, "A", "3", "", ""}, {K::GLOBAL, "B", "2", "", ""}}},
      {"set_global_assignment -name A 1\nset_global_assignment -name A -remove", {}},
      // INI_VARS lines add up: a line appended to a copied file extends it.
      {"set_global_assignment -name INI_VARS \"a=1;b\"\n\nset_global_assignment -name INI_VARS \"dnc_id=3\"",
       {{K::GLOBAL, "INI_VARS", "a=1;b;dnc_id=3", "", ""}}},
      // Comments, continuation lines, CR LF endings, several commands on a line.
      {"# c1\r\n  # c2 {\r\nset_global_assignment \\\n  -name A 1\r\nset_global_assignment -name B 2; "
       "set_global_assignment -name C 3\r\n",
       {{K::GLOBAL, "A", "1", "", ""}, {K::GLOBAL, "B", "2", "", ""}, {K::GLOBAL, "C", "3", "", ""}}},
      {"", {}},
  };
  for (const CASE& c : cases) EXPECT_EQ(read_ok(c.text).all(), c.expected) << c.text;
}

TEST(ZhdSettings, DamagedFilesNameFileLineAndProblemAndChangeNothing)
{
  struct CASE {
    const char* text;
    const char* message;
  };
  const CASE cases[] = {
      {"set_global_assignment -name A 1\n\nset_global_assignment -name X {open\nmore\n",
       "line 3: missing close-brace"},
      {"set_global_assignment -name A \"x\"y", "line 1: extra characters after close-quote"},
      {"# ok\nset_global_assignment -name A $z", "line 2: \"$z\" asks for substitution"},
      {"set_global_assignment -name A [exec rm -rf x]", "line 1: \"[exec rm -rf x]\" asks for substitution"},
      {"set_global_assignment -name A {*}$v", "line 1: \"{*}$v\": {*} is not allowed"},
      {"\nputs hi", "line 2: unknown command \"puts\""},
      {"set_global_assignment -name A", "line 1: set_global_assignment: missing <value>"},
      {"set_global_assignment A", "line 1: set_global_assignment: missing option -name"},
      {"set_instance_assignment -name A v -bogus t", "line 1: set_instance_assignment: unknown option -bogus"},
      {"set_instance_assignment -name A v w", "unexpected argument \"w\""},
      {"set_location_assignment L", "line 1: set_location_assignment: missing option -to"},
      {"set_location_assignment {} -to t", "empty location"},
      {"set_global_assignment -name {} v", "empty assignment name"},
      {"set_global_assignment -name A -to v", "unknown option -to"},
      {"set_global_assignment -name A -name B v", "option -name given twice"},
  };
  for (const CASE& c : cases) {
    ZHD_ASSIGNMENT_STORE store;
    // An entry made beforehand shows that a refused text leaves the store as it was. The first
    // case also has a good line before the damaged one, and the size of 1 below proves that line
    // was not applied either.
    store.set_global("KEEP", "me");
    std::string error;
    EXPECT_FALSE(store.read_settings_text(c.text, "/p/top.zsf", &error)) << c.text;
    EXPECT_NE(error.find("settings file '/p/top.zsf' "), std::string::npos) << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << "got: " << error;
    EXPECT_EQ(store.get_global("KEEP"), "me");
    EXPECT_EQ(store.all().size(), 1u);
  }
}

TEST(ZhdSettings, NulByteIsReportedAtItsLine)
{
  // The length is given because a string built from the bare literal would end at the NUL. The
  // first line with its newline is 32 characters, and x, NUL and y make 35.
  std::string text("set_global_assignment -name A 1\nx\0y", 35);
  ZHD_ASSIGNMENT_STORE store;
  std::string error;
  EXPECT_FALSE(store.read_settings_text(text, "f", &error));
  EXPECT_NE(error.find("line 2: unexpected NUL byte"), std::string::npos) << error;
}

TEST(ZhdStore, IdentityOrderAndRemoval)
{
  ZHD_ASSIGNMENT_STORE s;
  s.set_global("dnc_id", "1");
  s.set_instance("P", "a", "t1");
  s.set_instance("P", "b", "t1", "f");  // another source: another assignment
  s.set_instance("P", "c", "t2");
  s.set_location("t1", "X1_Y1_N0");
  s.set_global("DNC_ID", "2");  // names without case: replaces in place
  s.set_location("t1", "X2_Y2_N0");
  // Seven set calls leave five entries: DNC_ID and the location of t1 were each set twice and
  // replaced in place. DNC_ID therefore still stands first, now with value 2.
  ASSERT_EQ(s.all().size(), 5u);
  EXPECT_EQ(s.all()[0].value, "2");
  EXPECT_EQ(s.get_global("Dnc_Id"), "2");
  EXPECT_EQ(s.get_instance("p", "t1"), "a");
  EXPECT_EQ(s.get_instance("P", "t1", "f"), "b");
  EXPECT_EQ(s.instance_assignments("P").size(), 3u);
  EXPECT_EQ(s.get_location("t1"), "X2_Y2_N0");
  // Without a source argument only the assignment that has no source is removed. The one from "f"
  // to the same target stays, and a second removal finds nothing and returns false.
  EXPECT_TRUE(s.remove_instance("P", "t1"));
  EXPECT_FALSE(s.remove_instance("P", "t1"));
  EXPECT_EQ(s.get_instance("P", "t1", "f"), "b");  // index still right after removal
  EXPECT_EQ(s.get_instance("P", "t2"), "c");

  s.set_global("DNC_CUT_COMMAND", "x");
  s.set_global("OTHER", "y");
  // The pattern ignores case like the names do, so it takes DNC_ID and DNC_CUT_COMMAND, returns 2
  // and leaves OTHER and the location alone.
  EXPECT_EQ(s.remove_globals_matching("dnc_*"), 2);
  EXPECT_FALSE(s.get_global("DNC_ID"));
  EXPECT_EQ(s.get_global("OTHER"), "y");
  EXPECT_EQ(s.get_location("t1"), "X2_Y2_N0");
}

TEST(ZhdStore, WrittenFileGroupsKindsAndQuotesWords)
{
  // The location is set first but written last: the text is ordered by kind, and within a kind by
  // the order of setting. The value -v goes to the end behind "--" so that it is not read back as
  // an option.
  ZHD_ASSIGNMENT_STORE s;
  s.set_location("q[3]", "X1_Y2_N3");
  s.set_instance("CLOCK_PERIOD", "1000", "clk");
  s.set_global("INI_VARS", "a=1;b");
  s.set_instance("X", "-v", "t", "f");
  EXPECT_EQ(s.to_settings_text("Settings"),
            "# Settings\n"
            "\n"
            "set_global_assignment -name INI_VARS {a=1;b}\n"
            "\n"
            "set_instance_assignment -name CLOCK_PERIOD 1000 -to clk\n"
            "set_instance_assignment -name X -to t -from f -- -v\n"
            "\n"
            "set_location_assignment X1_Y2_N3 -to {q[3]}\n");
}

TEST(ZhdCommandWords, OptionsPositionalsAndEndOfOptions)
{
  // The flag beside an option tells whether it takes a value: -revision consumes the next word,
  // -overwrite stands alone.
  ZHD_COMMAND_SYNTAX syntax{{{"-revision", true}, {"-overwrite", false}}, {"name"}, 1, {}};
  ZHD_PARSED_WORDS p;
  std::string error;
  ASSERT_TRUE(zhd_parse_command_words({"-revision", "-r", "top", "-overwrite"}, syntax, &p, &error)) << error;
  EXPECT_EQ(p.value("-revision"), "-r");  // a valued option takes the next word whatever it is
  EXPECT_EQ(p.positional(0), "top");
  EXPECT_TRUE(p.has("-overwrite"));
  // The same result object is used again, and the old positional "top" must not survive the second
  // parse.
  ASSERT_TRUE(zhd_parse_command_words({"--", "-top"}, syntax, &p, &error));
  EXPECT_EQ(p.positional(0), "-top");
  struct CASE {
    std::vector<std::string> words;
    const char* error;
  };
  // The whole message is compared here. An option has to be spelled out in full, so -rev is not
  // accepted for -revision.
  const CASE bad[] = {
      {{}, "missing <name>"},
      {{"-rev", "x", "top"}, "unknown option -rev"},
      {{"top", "-revision"}, "option -revision needs a value"},
      {{"a", "b"}, "unexpected argument \"b\""},
      {{"-overwrite", "-overwrite", "a"}, "option -overwrite given twice"},
  };
  for (const CASE& c : bad) {
    EXPECT_FALSE(zhd_parse_command_words(c.words, syntax, &p, &error));
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace

namespace {

TEST(ZhdClocks, PeriodTextsAndClocksOfARevision)
{
  struct CASE {
    const char* text;
    double ps;  // 0: refused
  };
  // A number without a unit is in picoseconds, and ns multiplies by 1000. A blank is accepted
  // between number and unit but not in front, and 1e400 is refused because it does not fit a
  // double.
  const CASE cases[] = {{"1000", 1000}, {"1000ps", 1000}, {"2.5ns", 2500}, {"2.5 NS", 2500}, {"0.5", 0.5},
                        {"", 0},        {"0", 0},         {"-1", 0},       {"1e400", 0},    {"10 MHz", 0},
                        {"ns", 0},      {" 5", 0},        {"5x", 0}};
  for (const CASE& c : cases) {
    double ps = -1;
    std::string error;
    bool ok = zhd_parse_time_ps(c.text, &ps, &error);
    EXPECT_EQ(ok, c.ps > 0) << c.text;
    if (ok) EXPECT_DOUBLE_EQ(ps, c.ps) << c.text;
    else EXPECT_NE(error.find("is not a time"), std::string::npos) << error;
  }
  // Each CLOCK_PERIOD gives one clock, in the order of the assignments. A clock without
  // CLOCK_UNCERTAINTY gets 0.
  ZHD_ASSIGNMENT_STORE s;
  s.set_instance("CLOCK_PERIOD", "1000", "clk");
  s.set_instance("CLOCK_PERIOD", "2ns", "clk2");
  s.set_instance("CLOCK_UNCERTAINTY", "20", "clk2");
  std::vector<ZHD_CLOCK> clocks;
  std::string error;
  ASSERT_TRUE(zhd_clocks(s, &clocks, &error)) << error;
  ASSERT_EQ(clocks.size(), 2u);
  EXPECT_EQ(clocks[1].port, "clk2");
  EXPECT_DOUBLE_EQ(clocks[1].period_ps, 2000);
  EXPECT_DOUBLE_EQ(clocks[1].uncertainty_ps, 20);
  EXPECT_DOUBLE_EQ(clocks[0].uncertainty_ps, 0);
  s.set_instance("CLOCK_PERIOD", "fast", "q[3]");
  EXPECT_FALSE(zhd_clocks(s, &clocks, &error));
  // Searching backwards from position 0 can match only at the start, so this checks that the
  // message begins with the assignment and the clock's name.
  EXPECT_EQ(error.rfind("CLOCK_PERIOD of clock \"q[3]\": \"fast\" is not a time", 0), 0u) << error;
}

}  // namespace
