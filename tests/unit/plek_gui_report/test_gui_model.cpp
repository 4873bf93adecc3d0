// The view model's JSON form and order, the item and group rules, and the
// combination of items.
#include <gtest/gtest.h>

#include <algorithm>

#include "msg/msg.h"
#include "plek_gui_report.h"

namespace {

using namespace PLEK;
using B = UI_DEVICE_BOX;

// Calls to_json directly and dumps without white space. The JSON library sorts object keys by
// default, so the expected texts list them alphabetically, not in the order of the struct's
// fields.
std::string compact(const UI_GROUP& g)
{
  nlohmann::json j;
  to_json(j, g);
  return j.dump();
}

std::string compact(const UI_GEOMETRY& g)
{
  nlohmann::json j;
  to_json(j, g);
  return j.dump();
}

TEST(plekgui_model, JsonOfARegionGroupIsTheDocumentedText)
{
  // A device box names its last tile inclusively, while a drawn box ends at that tile's far edge.
  // So (3, 4, 5, 7) is drawn as (3, 4)-(6, 8), but the Region text keeps X5 Y7.
  const UI_GROUP g = make_region_group({B(3, 4, 5, 7)}, 0, "Highlighted Regions");
  UI_GROUP counted{"Highlighted Regions", {0, 0, true, true}, {}, {}};
  // The counted form differs from make_region_group in its item name alone: the text plus a
  // running number instead of the coordinates.
  counted.items.push_back(to_counted_region_item(B(3, 4, 5, 7), "Highlighted Region", 0, true, 0));
  EXPECT_EQ(compact(counted),
            R"({"info":[],"items":[{"actions":[],"color":0,"data":[{"index":0,"variant":[[3.0,4.0],[6.0,8.0]]}],)"
            R"("info":[{"attribute":"Region","value":"X3 Y4 X5 Y7"}],"name":"Highlighted Region 0"}],)"
            R"("name":"Highlighted Regions","property":{"can_toggle":true,"color":0,"show_by_default":true,"type":0}})");
  ASSERT_EQ(g.items.size(), 1u);
  EXPECT_EQ(g.items[0].name, "Region X3 Y4 X5 Y7");
  EXPECT_EQ(g.items[0].data, std::vector<UI_GEOMETRY>{UI_BOX(3, 4, 6, 8)});
  EXPECT_EQ(g.items[0].info, (std::vector<UI_INFO>{{"Region", "X3 Y4 X5 Y7"}}));
}

TEST(plekgui_model, ShapesColoursAndEmptyListsInJson)
{
  struct CASE {
    UI_GEOMETRY shape;
    const char* json;
  };
  const CASE cases[] = {
      {UI_POINT{12, 34}, R"({"index":1,"variant":[12.0,34.0]})"},
      {UI_LINE{{1, 2}, {3.5f, 4}, 4}, R"({"index":2,"variant":[[1.0,2.0],[3.5,4.0],4]})"},
      {UI_LINE{{0, 0}, {1, 1}, -1}, R"({"index":2,"variant":[[0.0,0.0],[1.0,1.0],-1]})"},
      {std::string("a \"quoted\" text"), R"({"index":3,"variant":"a \"quoted\" text"})"},
  };
  for (const CASE& c : cases) EXPECT_EQ(compact(c.shape), c.json);

  UI_GROUP empty{"g", {4, qRgb(0, 0, 255), false, true}, {}, {}};
  // qRgb sets the alpha byte to 255, so blue is 0xFF0000FF, or 4278190335. That does not fit a
  // signed 32-bit integer, and the colour must therefore be written as unsigned.
  EXPECT_EQ(compact(empty), R"({"info":[],"items":[],"name":"g","property":{"can_toggle":true,"color":4278190335,)"
                            R"("show_by_default":false,"type":4}})");
  UI_ITEM blue = to_cell_item({1, 2}, qRgb(0, 0, 255));
  nlohmann::json j;
  to_json(j, blue);
  EXPECT_EQ(j["color"].get<uint64_t>(), 4278190335u) << "never a negative number";
  EXPECT_TRUE(j["color"].is_number_unsigned());
}

TEST(plekgui_model, ShapesSortByKindThenValue)
{
  // The input mixes the kinds and has pairs that differ in one value. The two lines share both
  // ends, so the arrow alone decides that 0 comes before 1.
  std::vector<UI_GEOMETRY> shapes{std::string("b"),  UI_LINE{{0, 0}, {1, 1}, 1}, UI_POINT{2, 1}, UI_BOX(5, 5, 6, 6),
                                  std::string("a"),  UI_POINT{1, 9},             UI_BOX(1, 2, 3, 4),
                                  UI_LINE{{0, 0}, {1, 1}, 0}};
  std::sort(shapes.begin(), shapes.end(), geometry_less);
  const std::vector<UI_GEOMETRY> expected{UI_BOX(1, 2, 3, 4), UI_BOX(5, 5, 6, 6),          UI_POINT{1, 9},
                                          UI_POINT{2, 1},     UI_LINE{{0, 0}, {1, 1}, 0}, UI_LINE{{0, 0}, {1, 1}, 1},
                                          std::string("a"),   std::string("b")};
  EXPECT_EQ(shapes, expected);
}

TEST(plekgui_model, ItemRulesAndBasicGroups)
{
  const UI_ITEM cell = to_cell_item({12, 34}, 7);
  EXPECT_EQ(cell.name, "Cell X12 Y34");
  EXPECT_EQ(cell.data, (std::vector<UI_GEOMETRY>{UI_POINT{12, 34}}));
  EXPECT_EQ(cell.info, (std::vector<UI_INFO>{{"Cell", "X12 Y34"}}));
  EXPECT_EQ(cell.color, 7u);

  // With the flag false the far corner is taken as already exclusive and gets no extra tile: the
  // box stays (1, 1)-(2, 2) instead of growing to (3, 3).
  const UI_ITEM exclusive = to_counted_region_item(B(1, 1, 2, 2), "R", 5, false, 0);
  EXPECT_EQ(exclusive.name, "R 5");
  EXPECT_EQ(exclusive.data, std::vector<UI_GEOMETRY>{UI_BOX(1, 1, 2, 2)});

  const UI_GROUP cells = make_cell_group({{1, 2}, {3, 4}}, 9, "Highlights/Cells");
  EXPECT_EQ(cells.property, (UI_PROPERTY{1, 0, true, true}));
  ASSERT_EQ(cells.items.size(), 2u);
  EXPECT_EQ(cells.items[1].name, "Cell X3 Y4");
  EXPECT_EQ(cells.items[1].color, 9u) << "the colour sits on the items, not the group";

  const UI_GROUP note = make_annotation_group("hello world", 3);
  EXPECT_EQ(note.name, "Annotations");
  EXPECT_EQ(note.property, (UI_PROPERTY{5, 0, true, true}));
  ASSERT_EQ(note.items.size(), 1u);
  EXPECT_EQ(note.items[0].name, "hello world");
  EXPECT_EQ(note.items[0].data, std::vector<UI_GEOMETRY>{std::string("hello world")});

  // An empty list still gives one item, so the group stays visible and says that there are 0
  // locations.
  const UI_GROUP none = make_locations_group({}, "Placement/Partition x", {4, 5, false, true});
  ASSERT_EQ(none.items.size(), 1u);
  EXPECT_EQ(none.items[0].name, "0 unique (x, y) locations");
  EXPECT_TRUE(none.items[0].data.empty());
  EXPECT_EQ(none.property, (UI_PROPERTY{4, 5, false, true}));

  // 0x10002 has a bit set above the low 16, which must be dropped: 0x10002 becomes 2 and 0x10004
  // becomes 4.
  const UI_GROUP pinfold = make_user_pinfold_group({"my region", {ZTL::BBOX<2, int>(0x10002, 1, 0x10004, 3)}});
  EXPECT_EQ(pinfold.name, "Pinfold Regions (User)/my region");
  ASSERT_EQ(pinfold.items.size(), 1u);
  EXPECT_EQ(pinfold.items[0].name, "Region X2 Y1 X4 Y3") << "coordinates keep their low 16 bits";
  EXPECT_EQ(pinfold.items[0].color, 0xFF0000FFu);
}

TEST(plekgui_model, CommandDescriptionsAndSafeCommandText)
{
  EXPECT_STREQ(command_description("place_node"), "Place node {} at cell {}");
  EXPECT_STREQ(command_description("eco partition_relocate_origin"), "Translate partition {}'s origin to {}");
  // Words are joined as a Tcl list, so one holding a space, bracket or dollar sign is put in
  // braces. The word "a}" has an unbalanced brace and cannot be braced, so it gets a backslash
  // instead.
  EXPECT_EQ(tcl_command_text({"place_node", "-name", "a/b", "-location", "X3 Y7"}), "place_node -name a/b -location {X3 Y7}");
  EXPECT_EQ(tcl_command_text({"x", "q[3]", "$y", "a}"}), "x {q[3]} {$y} a\\}");
  // In test mode an internal error is thrown as an exception, which lets the unknown command be
  // checked. Both settings are global and must be put back for the tests that follow.
  MSG_INTERNAL_ERROR::set_test_mode(true);
  msg_set_printing(false);
  EXPECT_THROW(command_description("move_node"), MSG_INTERNAL_ERROR_EXCEPTION);
  MSG_INTERNAL_ERROR::set_test_mode(false);
  msg_set_printing(true);
}

// Builds an item with one shape and no info or actions, the smallest input the combination rules
// work on.
UI_ITEM named(const std::string& name, UI_GEOMETRY shape, QRgb color = 0)
{
  UI_ITEM item;
  item.name = name;
  item.data.push_back(std::move(shape));
  item.color = color;
  return item;
}

TEST(plekgui_model, BucketsAndMergedItems)
{
  const std::vector<UI_ITEM> same{named("a", UI_POINT{1, 1}), named("a", UI_POINT{2, 2})};
  const auto one = bucket_items_by_name(same);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], same) << "a list of one name is one bucket, unchanged";

  const auto buckets = bucket_items_by_name(
      {named("a", UI_POINT{1, 1}), named("b", UI_POINT{0, 0}), named("a", UI_POINT{2, 2}), named("c", UI_POINT{3, 3})});
  ASSERT_EQ(buckets.size(), 3u);
  EXPECT_EQ(buckets[0].size(), 1u);
  EXPECT_EQ(buckets[0][0].name, "c") << "the last item's name goes first";
  // Just the first bucket's place is promised. The order of the others is left open, so the names
  // are sorted before they are compared.
  std::vector<std::string> names;
  for (const auto& bucket : buckets)
    for (const UI_ITEM& item : bucket) names.push_back(item.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "a", "b", "c"})) << "nothing lost, nothing doubled";

  UI_ITEM first = named("n", UI_BOX(1, 1, 2, 2), 11);
  // The rows are out of order on purpose, and {"k", "1"} is in both items: the merged list must
  // come out sorted and without the repeat. The shared box and the shared action are likewise kept
  // once.
  first.info = {{"k", "2"}, {"k", "1"}};
  first.actions = {{"cmd", "d"}};
  UI_ITEM second = named("n", UI_BOX(1, 1, 2, 2), 22);
  second.data.push_back(UI_POINT{0, 0});
  second.info = {{"k", "1"}};
  second.actions = {{"cmd", "d"}};
  const UI_ITEM merged = merge_items({first, second});
  EXPECT_EQ(merged.color, 11u) << "the first item's colour stays";
  EXPECT_EQ(merged.data, (std::vector<UI_GEOMETRY>{UI_BOX(1, 1, 2, 2), UI_POINT{0, 0}}));
  EXPECT_EQ(merged.info, (std::vector<UI_INFO>{{"k", "1"}, {"k", "2"}}));
  EXPECT_EQ(merged.actions.size(), 1u);
}

TEST(plekgui_model, CombiningCellGroupsMergingGroupsAndDuplicates)
{
  // The two items differ in colour alone. Combining by name turns them into one, while removing
  // duplicates must leave them both.
  auto two = [](const std::string& group) {
    UI_GROUP g{group, {1, 0, true, true}, {}, {}};
    g.items = {named("Cell X1 Y1", UI_POINT{1, 1}, 5), named("Cell X1 Y1", UI_POINT{1, 1}, 6)};
    return g;
  };
  const auto combined = combine_cell_items(
      {two("Highlights/Cells"), two("run 1/Highlights/Cells"), two("Highlights/Cells/more"), two("highlights/cells")});
  EXPECT_EQ(combined[0].items.size(), 1u);
  EXPECT_EQ(combined[1].items.size(), 1u) << "a path before the suffix is allowed";
  EXPECT_EQ(combined[2].items.size(), 2u) << "a name that continues after the suffix is not combined";
  EXPECT_EQ(combined[3].items.size(), 2u) << "the suffix test is case-sensitive";

  std::vector<UI_GROUP> dups{two("g")};
  // This third item equals the first in every field, colour included, so it alone is removed and
  // two remain.
  dups[0].items.push_back(named("Cell X1 Y1", UI_POINT{1, 1}, 5));
  remove_duplicate_items(dups);
  ASSERT_EQ(dups[0].items.size(), 2u) << "items differing only in colour stay";
  EXPECT_EQ(dups[0].items[0].color, 5u);

  // Groups are matched by name and property together. other_colour shares the name but not the
  // colour; same matches in both and brings an item and an info row of its own.
  UI_GROUP existing{"n", {0, 2, true, true}, {named("old", UI_POINT{0, 0})}, {{"i", "kept"}}};
  UI_GROUP other_colour{"n", {0, 1, true, true}, {named("new", UI_POINT{1, 1})}, {}};
  UI_GROUP same{"n", {0, 2, true, true}, {named("new", UI_POINT{1, 1})}, {{"i", "dropped"}}};
  auto merged = merge_ui_groups({existing}, {other_colour}, false);
  EXPECT_EQ(merged.size(), 2u) << "a group differing in colour is a separate group of that name";
  merged = merge_ui_groups({existing}, {same}, false);
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].items.size(), 2u);
  EXPECT_EQ(merged[0].info, existing.info) << "the incoming info is dropped";
  // With the last argument true, incoming items replace the old ones. Passing the group twice must
  // not double them either: the result is the one new item, without "old".
  merged = merge_ui_groups({existing}, {same, same}, true);
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].items, same.items);
}

}  // namespace
