// Families, description files, parts, element names and the current device.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "dev_test_util.h"

namespace {

// Follows a device family from its description to a usable device: a text or file is parsed and
// checked, the family registered, a part looked up by name, and a device built and made current.
// Parsing and building return either a value or an error text, while checking and registering
// return a text that is empty on success. Refusals are matched by a fragment of their message. The
// later tests cover the name and number lookups and the current device, which is state shared by
// the whole program.
TEST(devFamily, BuiltInFamilyIsValidAndRoundTripsThroughText)
{
  const DEV_FAMILY_DESCRIPTION& f = dev_builtin_family();
  EXPECT_EQ(dev_check_family(f), "");
  auto again = dev_parse_family_text(dev_family_to_text(f));
  // The result holds a description only on success, so this must stop before the dereference
  // below.
  ASSERT_TRUE(again) << again.error;
  EXPECT_EQ(*again, f);
}

TEST(devFamily, MembersHaveTheAdvertisedShape)
{
  struct CASE {
    const char* member;
    // Sector columns and rows are counts of sectors, not of the boundaries between them.
    int width, height, dies, sector_columns, sector_rows;
  } cases[] = {
      {"ZX1S", 12, 8, 1, 2, 2},
      {"ZX2M", 42, 24, 1, 2, 2},
      {"ZX3L", 142, 60, 1, 7, 5},
      {"ZX2D", 12, 8, 2, 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    auto [f, m] = dev_find_member(c.member);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->width(), c.width);
    EXPECT_EQ(m->rows, c.height);
    EXPECT_EQ(m->dies, c.dies);
    // sector_x holds inner boundaries, so two sector columns mean one entry.
    EXPECT_EQ(int(m->sector_x.size()) + 1, c.sector_columns);
    EXPECT_EQ(int(m->sector_y.size()) + 1, c.sector_rows);
  }
  // The large member: at least 100k LUT positions, and wide and tall enough
  // for the recompile placer's default target (120, 10).
  auto [f, large] = dev_find_member("zx3l");
  ASSERT_NE(large, nullptr);
  // 'U' columns count too, since their tiles also hold LAB blocks.
  const int lab_columns = int(std::count_if(large->columns.begin(), large->columns.end(), [](char c) { return c == 'L' || c == 'U'; }));
  EXPECT_GE(lab_columns * large->rows * DEV_LAB::LUTS, 100000);
  // Tile indices start at 0, so reaching column 120 takes at least 121 columns, and row 10 takes
  // 11 rows.
  EXPECT_GE(large->width(), 121);
  EXPECT_GE(large->rows, 11);
  // The medium member's column pattern is mirrored.
  auto [f2, medium] = dev_find_member("ZX2M");
  // Equal to its own reverse, so the pattern reads the same from both sides.
  EXPECT_EQ(medium->columns, std::string(medium->columns.rbegin(), medium->columns.rend()));
}

// A malformed description gives a message that says what is wrong.
TEST(devFamily, MalformedDescriptionsAreRefusedWithAReason)
{
  // The fields shared by the cases, without the outer braces and without "columns", so that each
  // case can append its own defect or leave the columns out.
  const std::string member = R"("name": "T1", "device_enum": 900, "rows": 4)";
  struct CASE {
    std::string text;
    // Part of the expected message; the rest of the wording is left free.
    std::string fragment;
  } cases[] = {
      {"{", "not valid JSON"},
      {"[]", "must be a JSON object"},
      {R"({"members": []})", "'family' is missing"},
      {R"({"family": "T", "members": [{)" + member + R"(}]})", "'columns' is missing"},
      {R"({"family": "T", "members": [{"name": "T1", "device_enum": "x", "columns": "ILI", "rows": 4}]})", "must be an integer"},
      {R"({"family": "T", "members": [{)" + member + R"(, "columns": "IQI"}]})", "column 1 has the letter 'Q'"},
      {R"({"family": "T", "members": [{)" + member + R"(, "columns": "IL"}]})", "2 columns"},
      {R"({"family": "T", "members": [{)" + member + R"(, "columns": "ILI", "sector_x": [3]}]})", "sector boundary x=3"},
      {R"({"family": "T", "members": [{)" + member + R"(, "columns": "ILI", "plls": [[1, 0]]}]})", "PLL at (1, 0) is not on an IO tile"},
      {R"({"family": "T", "members": [{)" + member + R"(, "columns": "ILI", "lab_clocks": 5}]})", "lab_clocks must be 1..4"},
      {R"({"family": "T", "members": [{)" + member + R"(, "columns": "LLL"}]})", "no IO column"},
      {R"({"family": "T", "members": [{)" + member + R"(, "columns": "ILI", "colour": 1}]})", "unknown key 'colour'"},
      {R"({"family": "T", "wires": {"LAB": 4}, "members": [{)" + member + R"(, "columns": "ILI"}]})", "'LAB' is not a wire kind"},
      {R"({"family": "T", "wires": {"H4": 0}, "members": [{)" + member + R"(, "columns": "ILI"}]})", "H4 has 0 tracks"},
      {R"({"family": "T", "delays": {"H4": [5, 1]}, "members": [{)" + member + R"(, "columns": "ILI"}]})", "delay of H4"},
      {R"({"family": "T", "members": [{)" + member + R"(, "columns": "ILI"}, {)" + member + R"(, "columns": "ILI"}]})", "listed twice"},
  };
  // Some defects depend on other fields. With columns "ILI" the die is 3 wide, so sector boundary
  // 3 is the far edge and not an inner boundary, and the PLL at (1, 0) lands on the 'L' column
  // because just columns 0 and 2 are IO.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = dev_parse_family_text(c.text);
    // The error text is read next, so a description that was accepted has to end the test.
    ASSERT_FALSE(r);
    EXPECT_NE(r.error.find(c.fragment), std::string::npos) << r.error;
  }
}

TEST(devFamily, OversizedMemberIsRefusedBeforeBuilding)
{
  // A copy, so the shared built-in family keeps its members.
  DEV_FAMILY_DESCRIPTION f = dev_builtin_family();
  DEV_MEMBER_DESCRIPTION m = f.members[0];
  // Makes 4000 columns, 8 million tiles with the 2000 rows. The IO columns at both ends keep the
  // "no IO column" rule satisfied, so size is what gets refused.
  m.columns = "I" + std::string(3998, 'L') + "I";
  m.rows = 2000;
  // The small member's PLLs sit on its own IO columns. Column 11 is an 'L' here, so a PLL kept
  // there would break another rule.
  m.plls = {};
  f.members = {m};
  EXPECT_NE(dev_check_family(f).find("too large"), std::string::npos) << dev_check_family(f);
  // Building applies the size rule itself, so a caller that skipped the check gets the same
  // refusal.
  auto d = DEV_DEVICE::build(f, m, 1);
  ASSERT_FALSE(d);
  EXPECT_NE(d.error.find("too large"), std::string::npos);
  // A grade that the member does not offer is an error, not replaced by another grade.
  EXPECT_NE(DEV_DEVICE::build(dev_builtin_family(), dev_builtin_family().members[0], 4).error.find("no speed grade 4"),
            std::string::npos);
}

TEST(devFamily, FileDescribedMemberBuildsAndRegisters)
{
  const std::string path = ::testing::TempDir() + "dev_family_test.json";
  {
    // The inner scope closes the stream, so the text is on disk before the file is read.
    std::ofstream out(path);
    out << R"({"family": "TF", "family_enum": 77, "base_family": 52,
               "wires": {"H1": 2, "V1": 2, "H4": 2},
               "delays": {"H4": [50, 60]},
               "members": [{"name": "TF1", "device_enum": 901, "columns": "ILLRI", "rows": 5,
                            "sector_x": [2], "global_clocks": 2, "row_clocks": 1, "lab_clocks": 1,
                            "speed_grades": [2]}]})";
  }
  auto f = dev_read_family_file(path);
  // Removed before the first assertion, so a failure below leaves no file behind.
  std::remove(path.c_str());
  ASSERT_TRUE(f) << f.error;
  EXPECT_EQ(dev_register_family(*f), "");
  // Registering is not idempotent: the same family a second time is refused.
  EXPECT_NE(dev_register_family(*f).find("already known"), std::string::npos);

  // Lower case and no grade: the lookup fills in grade 2, the one grade that the member lists.
  auto part = dev_find_part("tf1");
  ASSERT_TRUE(part);
  EXPECT_EQ(part->name, "TF1-C2");
  auto dev = DEV_DEVICE::build(part->name);
  ASSERT_TRUE(dev) << dev.error;
  const DEV_DIE_INFO* die = (*dev)->get_die_info();
  EXPECT_EQ((*dev)->get_basic_info().get_family_enum(), 77);
  EXPECT_EQ((*dev)->get_basic_info().get_base_family_enum(), 52);
  EXPECT_EQ(die->get_width(), 5);
  const RGV_ROUTE_INFO* r = die->get_route_info();
  EXPECT_TRUE(r->routes_element_type(DEV_ELEMENT_H4));
  // "wires" names H1, V1 and H4, and a kind left out of it is not routed.
  EXPECT_FALSE(r->routes_element_type(DEV_ELEMENT_V4));
  // The delay pair from the file arrives unchanged on a routed H4 element.
  EXPECT_EQ(r->get_delay(r->gids(DEV_ELEMENT_H4).front()), (RGV_DELAY{50, 60}));
  EXPECT_EQ(r->gids(DEV_ELEMENT_H4).size(), size_t(2 * 2 * 5 * 1));  // 2 tracks x 2 directions x 5 rows x 1 start column
}

TEST(devFamily, MissingFileIsAnError)
{
  auto f = dev_read_family_file("/nonexistent/dir/none.json");
  ASSERT_FALSE(f);
  EXPECT_NE(f.error.find("cannot read"), std::string::npos);
}

// A part text is a member name with an optional "-C" and grade, read in either case. The stored
// name is the full form, so "ZX1S" becomes "ZX1S-C1". An unknown grade, as in "ZX1S-C7", or an
// incomplete suffix makes the whole text no part.
TEST(devParts, NamesEnumsAndSpeeds)
{
  struct CASE {
    const char* text;
    const char* name;  // null: not a part
    int speed;
  } cases[] = {
      {"ZX1S-C2", "ZX1S-C2", 2}, {"zx1s-c3", "ZX1S-C3", 3}, {"ZX1S", "ZX1S-C1", 1}, {"ZX3L-C1", "ZX3L-C1", 1},
      {"ZX1S-C7", nullptr, 0},   {"ZX1S-", nullptr, 0},     {"ZX1S-X2", nullptr, 0}, {"ZX9Q", nullptr, 0},
      {"", nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto p = dev_find_part(c.text);
    // Stops on disagreement, because p is dereferenced below for the rows with a name.
    ASSERT_EQ(p.has_value(), c.name != nullptr);
    if (!p) {
      // The enum lookup reports an unknown part as -1, not 0.
      EXPECT_EQ(pvu_get_dev_part_enum_by_string(c.text), -1);
      continue;
    }
    EXPECT_EQ(p->name, c.name);
    EXPECT_EQ(p->speed, c.speed);
    const int e = pvu_get_dev_part_enum_by_string(c.text);
    EXPECT_TRUE(pvu_is_valid_dev_part_enum(e));
    EXPECT_EQ(pvu_get_user_string(e), c.name);
    // The grade can be recovered from the enum alone.
    EXPECT_EQ(DEV_PART_MANAGER::get_speed_of(e), c.speed);
  }
  EXPECT_FALSE(pvu_is_valid_dev_part_enum(0));
  EXPECT_EQ(pvu_get_dev_speed_enum_by_string("C2"), 2);
  EXPECT_EQ(pvu_get_dev_speed_enum_by_string("Cx"), -1);
  EXPECT_EQ(pvu_get_dev_family_enum_by_string("zx"), 29);
  // Unknown families give 0, while unknown speeds and parts give -1, so callers need the matching
  // test.
  EXPECT_EQ(pvu_get_dev_family_enum_by_string("nope"), 0);
}

// Several names may share one number: R4 is another name for H4 (273) and C4 for V4 (294). Unknown
// names and bare letters give 0.
TEST(devEnums, ElementNamesAndNumbers)
{
  struct CASE {
    const char* name;
    uint16_t kind;
  } cases[] = {
      {"LAB", 226}, {"lab", 226}, {"H4", 273}, {"R4", 273}, {"V4", 294}, {"C4", 294}, {"H1", 3239}, {"H2", 271},
      {"H6", 274},  {"H12", 3240}, {"V1", 3237}, {"V8", 297}, {"LAB_RE", 282}, {"RAM", 262}, {"MAC", 1336},
      {"CLK_SPINE", 318}, {"SCLKMUX_RE", DEV_ELEMENT_SCLKMUX_RE}, {"CLK_PULSE_INPUT", DEV_ELEMENT_CLK_PULSE_INPUT},
      {"CLK_PULSE_OUTPUT", DEV_ELEMENT_CLK_PULSE_OUTPUT}, {"nonsense", 0}, {"R", 0}, {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(dev_element_from_name(c.name), c.kind) << c.name;
  // Every kind sorts below the generic bound and names itself back.
  for (uint16_t k : pvy_get_dev_element_enums()) {
    EXPECT_GT(k, 0);
    EXPECT_LT(k, pvy_get_generic_dev_element_enum());
    // A kind with several names must report one that leads back to the same number.
    EXPECT_EQ(dev_element_from_name(dev_element_name(k)), k);
  }
  EXPECT_LT(pvy_get_max_dev_element_enum(), pvy_get_generic_dev_element_enum());
  // Wire classes through the device's element descriptions.
  const DEV_BASIC_INFO& b = small_device().get_basic_info();
  EXPECT_EQ(b.get_element_by_enum(DEV_ELEMENT_H4).get_int_data(20), 4);
  EXPECT_EQ(b.get_element_by_enum(DEV_ELEMENT_V8).get_int_data(20), 5);
  EXPECT_EQ(b.get_element_by_enum(DEV_ELEMENT_LAB_RE).get_int_data(20), DEV_ELEMENT_CLASS_PIN);
  // 0 is also what the name lookup gives for unknown names, so such a result leads to an invalid
  // element.
  EXPECT_FALSE(b.get_element_by_enum(0).valid());
  // Counts of tiles along x and y, not last indices: the small member is 12 x 8.
  EXPECT_EQ(b.get_location_by_enum(13).get_int_data(1), 12);
  EXPECT_EQ(b.get_location_by_enum(14).get_int_data(1), 8);
  // Global clock kinds, and the non-global clock kinds.
  for (uint16_t k : {315, 316, 317, 318, 323}) EXPECT_TRUE(dev_element_is_global_clock(k)) << k;
  for (uint16_t k : {319, 322}) EXPECT_FALSE(dev_element_is_global_clock(k)) << k;
}

// Names are read in either case, and the exists functions let a caller ask about a name before
// converting it.
TEST(devEnums, DirectionsAndCurrentStrengths)
{
  EXPECT_EQ(pvu_get_dev_direction_enum_by_string("left"), DEV_DIRECTION_LEFT);
  EXPECT_EQ(pvu_get_dev_direction_enum_by_string("DOWN"), DEV_DIRECTION_DOWN);
  EXPECT_FALSE(pvu_exists_dev_direction_enum_by_string("sideways"));
  EXPECT_EQ(pvu_get_dev_current_strength_enum_by_string("12ma"), DEV_CURRENT_STRENGTH_12MA);
  EXPECT_EQ(pvu_get_dev_current_strength_enum_by_string("maximum current"), DEV_CURRENT_STRENGTH_MAX);
  EXPECT_FALSE(pvu_exists_dev_current_strength_enum_by_string("3MA"));
}

TEST(devCurrentDevice, CreateSwitchesAndABadPartLeavesItAlone)
{
  // The current device belongs to the whole program, so the test clears whatever was set before.
  HWM_UTILITY::clear_current_device();
  EXPECT_EQ(HWM_UTILITY::get_current_device(), nullptr);
  // These lookups answer null when there is no device, so callers must check.
  EXPECT_EQ(KORA::obtain_kora(0), nullptr);
  EXPECT_EQ(CLK::obtain_block_db(nullptr), nullptr);

  std::string error;
  DEV_DEVICE* d = HWM_UTILITY::create_device("ZX1S-C2", &error);
  ASSERT_NE(d, nullptr) << error;
  EXPECT_EQ(HWM_UTILITY::get_current_device(), d);
  EXPECT_EQ(d->get_part_name(), "ZX1S-C2");
  // Built once, then taken from the cache.
  EXPECT_EQ(HWM_UTILITY::create_device("zx1s-c2"), d);

  EXPECT_EQ(HWM_UTILITY::create_device("NOPE-C1", &error), nullptr);
  EXPECT_NE(error.find("unknown device part 'NOPE-C1'"), std::string::npos);
  // The failed call returned null without replacing the device that was current.
  EXPECT_EQ(HWM_UTILITY::get_current_device(), d);
  // Leaves no current device and an empty cache for later tests; d is not used after this.
  HWM_UTILITY::clear_current_device();
  HWM_UTILITY::clear_device_cache();
}

}  // namespace
