/*
 * Checks the report objects in memory: folders that own named objects, tables made of a header and
 * data rows, Tcl tables with command templates, and the set of reports kept for the whole process.
 * Folders and tables are built on the spot, and paths with "||" lead from a folder to the objects
 * nested in it. Much of the checking is about ownership, that is, which folder holds an object
 * after it is added, replaced, merged or taken out. Tests that use the shared reports or expect an
 * internal error run on the WepReports fixture, which clears the reports before and after.
 */
#include <gtest/gtest.h>

#include "msg/msg.h"
#include "wep/wep.h"

namespace {

class WepReports : public ::testing::Test {
protected:
  void SetUp() override
  {
    WEP_REPORT::remove_all_reports();
    // The tests expect an internal error to arrive as an exception they can catch, which is what
    // this mode is for.
    MSG_INTERNAL_ERROR::set_test_mode(true);
  }
  void TearDown() override { WEP_REPORT::remove_all_reports(); }
};

TEST(WepFolder, AddFindReplaceRemoveAndTransfer)
{
  WEP_FOLDER_OBJECT root("");
  auto* a = root.add_object(new WEP_TEXT_OBJECT("a", "1"));
  root.add_object(new WEP_TABLE_OBJECT("b"));
  EXPECT_EQ(a->get_parent(), &root);
  EXPECT_EQ(root.find_object("a"), a);
  EXPECT_EQ(root.find_object("A"), nullptr);  // names are case-sensitive

  // Same name: the new object takes the old one's place.
  auto* a2 = root.add_object(new WEP_TEXT_OBJECT("a", "2"));
  // The new object sits at index 0, ahead of "b", and is not moved to the end.
  ASSERT_EQ(root.size(), 2u);
  EXPECT_EQ(root.objects()[0].get(), a2);
  // Remove, then add one of the same name: exactly one.
  EXPECT_TRUE(root.remove_object("a"));
  EXPECT_FALSE(root.remove_object("a"));
  root.add_object(new WEP_TEXT_OBJECT("a", "3"));
  EXPECT_EQ(root.size(), 2u);
  EXPECT_TRUE(wep_object_exists_in_folder(&root, root.find_object("a")));

  // Unlike remove_object, this hands the object to the caller and clears its parent, so that it
  // can be added to another folder.
  std::unique_ptr<WEP_OBJECT> taken = root.remove_and_transfer(root.find_object("b"));
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->get_parent(), nullptr);
  EXPECT_EQ(root.find_object("b"), nullptr);
  EXPECT_FALSE(wep_object_exists_in_folder(&root, taken.get()));
  // The object is still alive in "taken", but the folder no longer holds it, so the answer is
  // null.
  EXPECT_EQ(root.remove_and_transfer(taken.get()), nullptr);  // not here any more
  WEP_FOLDER_OBJECT other("other");
  other.add_object(std::move(taken));  // now owned elsewhere
  EXPECT_EQ(other.find_object("b")->get_parent(), &other);

  root.clear();
  EXPECT_TRUE(root.empty());
}

TEST(WepFolder, RecursiveFindLooksHereFirstThenDepthFirst)
{
  WEP_FOLDER_OBJECT root("");
  // Both folders are created and the inner one, "Setup", is returned, which puts the text below
  // two levels down.
  WEP_FOLDER_OBJECT* timing = wep_get_folder_by_name(&root, "Timing||Setup", true);
  ASSERT_NE(timing, nullptr);
  auto* deep = timing->add_object(new WEP_TEXT_OBJECT("panel"));
  EXPECT_EQ(root.find_object("panel"), nullptr);
  EXPECT_EQ(root.find_object_recursively("panel"), deep);
  auto* near = root.add_object(new WEP_TEXT_OBJECT("panel"));
  // The direct child wins although it was added after the deeper one.
  EXPECT_EQ(root.find_object_recursively("panel"), near);
  EXPECT_EQ(root.find_object_recursively("nothing"), nullptr);
}

TEST(WepFolder, PathsThroughFolders)
{
  WEP_FOLDER_OBJECT root("");
  // With false nothing is created, so the path is still absent for the table lookup that follows.
  EXPECT_EQ(wep_get_folder_by_name(&root, "Place Stage", false), nullptr);
  EXPECT_EQ(wep_get_table_by_name(&root, "Place Stage||Global Signal Details"), nullptr);
  WEP_TABLE_OBJECT* t = wep_get_table_by_name(&root, "Place Stage||Global Signal Details", true);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->get_parent()->get_name(), "Place Stage");
  // Without the create flag an existing table is still found, and the constant has to spell the
  // same name as the path above.
  EXPECT_EQ(wep_get_table_by_name(&root, std::string("Place Stage||") + WEP_GLOBAL_SIGNAL_DETAIL_TABLE_NAME), t);
  root.add_object(new WEP_TEXT_OBJECT("note"));
  // Creating folders is allowed here, yet the text on the path must not be replaced by one.
  EXPECT_EQ(wep_get_folder_by_name(&root, "note||x", true), nullptr);  // a text is no folder
  EXPECT_EQ(wep_get_table_by_name(&root, "note"), nullptr);             // nor a table
  root.set_writable(false);
  // A path lookup answers null for a read-only folder, whereas add_object raises an internal
  // error, as the next test shows.
  EXPECT_EQ(wep_get_folder_by_name(&root, "New", true), nullptr);
}

TEST_F(WepReports, AddingAnOwnedObjectOrIntoAReadOnlyFolderIsAnInternalError)
{
  WEP_FOLDER_OBJECT a("a"), b("b");
  WEP_OBJECT* t = a.add_object(new WEP_TEXT_OBJECT("t"));
  // An object has one owner. The refused call has to leave it with its first folder, so the parent
  // is checked afterwards.
  EXPECT_THROW(b.add_object(t), MSG_INTERNAL_ERROR_EXCEPTION);
  EXPECT_EQ(t->get_parent(), &a);
  b.set_writable(false);
  // Holding the new object in a unique_ptr means that it still has an owner when the call throws.
  auto fresh = std::make_unique<WEP_TEXT_OBJECT>("u");
  EXPECT_THROW(b.add_object(std::move(fresh)), MSG_INTERNAL_ERROR_EXCEPTION);
}

TEST(WepTable, HeaderRowsCellsAndColumns)
{
  WEP_TABLE_OBJECT t("Changes");
  t.add_row({"Node", "Change", "Status"});
  t.add_mixed_row({WEP_CELL("q[3]"), WEP_CELL(42), WEP_CELL("Current")});
  t.add_row({"b", "x", "Previous"});
  EXPECT_EQ(t.get_number_of_rows(), 3u);  // the header counts
  EXPECT_EQ(t.get_column_index("Status"), 2u);
  EXPECT_EQ(t.get_column_index("status"), WEP_TABLE_OBJECT::INDEX_OUT_OF_RANGE);
  EXPECT_EQ(t.get_cell(1, 1)->get_text(), "42");
  EXPECT_EQ(t.get_cell(1, 1)->get_integer(), 42);
  // A column or row past the end gives null, not an error. Valid columns here are 0 to 2.
  EXPECT_EQ(t.get_cell(1, 3), nullptr);
  EXPECT_EQ(t.get_cell(9, 0), nullptr);
  t.get_cell(1, 2)->set_text("Reverted");
  t.get_cell(1, 1)->set_text("x");
  // Setting a text drops the number the cell held, so the old 42 cannot be read back beside the
  // new "x".
  EXPECT_FALSE(t.get_cell(1, 1)->get_integer());
  EXPECT_TRUE(t.remove_row_at(1));
  EXPECT_EQ(t.get_cell(1, 0)->get_text(), "b");  // later rows move up
  EXPECT_FALSE(t.remove_row_at(5));
  std::vector<std::string> first;
  // Iteration starts with the header row, so "Node" comes first.
  for (const WEP_ROW& row : t) first.push_back(row[0].get_text());
  EXPECT_EQ(first, (std::vector<std::string>{"Node", "b"}));
  t.hide_columns({2, 0, 2});
  // Hidden columns are kept sorted and without duplicates: 2, 0, 2 becomes 0, 2.
  EXPECT_EQ(t.hidden_columns(), (std::vector<unsigned>{0, 2}));
}

TEST(WepTable, MergeAppendsDataRowsUnderOneHeader)
{
  WEP_FOLDER_OBJECT folder("f");
  auto make = [](const char* value) {
    WEP_TABLE_OBJECT* t = wep_create_table("Moves");
    t->add_row({"Node", "To"});
    t->add_row({value, "X1_Y1_N0"});
    return t;
  };
  WEP_TABLE_OBJECT* first = wep_merge_tables(&folder, make("a"), true);  // missing: added as it is
  ASSERT_NE(first, nullptr);
  // The folder's own table is returned, not the one passed in, whose rows were appended to it.
  EXPECT_EQ(wep_merge_tables(&folder, make("b"), true), first);
  EXPECT_EQ(folder.size(), 1u);
  // One header and two data rows. The second table's header was not copied.
  ASSERT_EQ(first->get_number_of_rows(), 3u);
  EXPECT_EQ(first->get_cell(2, 0)->get_text(), "b");
  EXPECT_EQ(first->get_cell(0, 0)->get_text(), "Node");

  WEP_FOLDER_OBJECT empty("e");
  EXPECT_EQ(wep_merge_tables(&empty, make("c"), false), nullptr);  // not added, destroyed
  EXPECT_TRUE(empty.empty());
  folder.add_object(new WEP_TEXT_OBJECT("Text"));
  WEP_TABLE_OBJECT* clash = wep_create_table("Text");
  // The name belongs to a text, so the merge is refused even though adding is allowed, and the
  // text stays.
  EXPECT_EQ(wep_merge_tables(&folder, clash, true), nullptr);
  EXPECT_EQ(folder.find_object("Text")->get_kind(), WEP_OBJECT_KIND::TEXT);
  // Without this exception the table would append its own data rows to itself.
  EXPECT_EQ(wep_merge_tables(&folder, first, true), first);  // its own table: nothing happens
  EXPECT_EQ(first->get_number_of_rows(), 3u);
}

TEST(WepTable, TclTablesKeepTemplatesInMenuOrder)
{
  // The creating function returns a plain table pointer that the caller owns, so the Tcl part is
  // reached by a cast.
  std::unique_ptr<WEP_TABLE_OBJECT> t(wep_create_wep_tcl_table("Nodes"));
  auto* tcl = dynamic_cast<WEP_TCL_TABLE_OBJECT*>(t.get());
  ASSERT_NE(tcl, nullptr);
  tcl->add_cmd_template(wep_create_wep_tcl_table_cmd_template("Locate", "in", "Chip", "itc_backend_cmd %COL_1%"));
  tcl->add_cmd_template(wep_create_wep_tcl_table_cmd_template("Copy", "", "", "copy {%COL_0%}", 2, 3));
  ASSERT_EQ(tcl->cmd_templates().size(), 2u);
  EXPECT_EQ(tcl->cmd_templates()[0].label1, "Locate");
  EXPECT_EQ(tcl->cmd_templates()[1].value2, 3);
  tcl->clear_cmds();
  EXPECT_TRUE(tcl->cmd_templates().empty());
  // The temporary table lives until the end of the whole statement, so the pointer is valid during
  // the cast.
  EXPECT_EQ(dynamic_cast<WEP_TCL_TABLE_OBJECT*>(std::make_unique<WEP_TABLE_OBJECT>("p").get()), nullptr);
}

TEST_F(WepReports, ReportsAreKeyedByNameTypeAndSnapshot)
{
  EXPECT_EQ(WEP_REPORT::get_report("top", WEP_REPORT_FIT), nullptr);
  WEP_REPORT* fit = WEP_REPORT::create_report("top", WEP_REPORT_FIT);
  // Creating a report that already exists returns that report and makes no second one.
  EXPECT_EQ(WEP_REPORT::create_report("top", WEP_REPORT_FIT), fit);
  EXPECT_EQ(WEP_REPORT::get_report("top", WEP_REPORT_FIT), fit);
  WEP_REPORT* snap = WEP_REPORT::create_report("top", WEP_REPORT_TYPE(WEP_REPORT_SNAPSHOT, 9));
  WEP_REPORT* flow = WEP_REPORT::create_report("top", WEP_REPORT_FLOW);
  WEP_REPORT* other = WEP_REPORT::create_report("a", WEP_REPORT_FIT);
  // The snapshot number is part of the key, so a lookup without 9 does not find the report.
  EXPECT_EQ(WEP_REPORT::get_report("top", WEP_REPORT_SNAPSHOT), nullptr);
  // The order is by name, then type. "a" comes first although it was created last.
  EXPECT_EQ(WEP_REPORT::get_all_reports(), (std::vector<WEP_REPORT*>{other, flow, fit, snap}));
  EXPECT_TRUE(WEP_REPORT::remove_report("top", WEP_REPORT_FLOW));
  EXPECT_FALSE(WEP_REPORT::remove_report("top", WEP_REPORT_FLOW));
  EXPECT_EQ(wep_report_type_to_string(WEP_REPORT_STA), "sta");
  EXPECT_EQ(wep_report_type_to_string(WEP_REPORT_SNAPSHOT), "snap");
  // A label without a name of its own is written as "type" and its number.
  EXPECT_EQ(wep_report_type_to_string(3), "type3");
  EXPECT_EQ(wep_report_label_from_string("fit"), WEP_REPORT_FIT);
  EXPECT_FALSE(wep_report_label_from_string("FIT"));
  EXPECT_TRUE(WEP_CONCURRENT_ACCESS::lock_nothrow("top", WEP_REPORT_FIT, true));
  // Requests are kept outside the reports, so earlier ones are cleared before the list is
  // compared.
  tarp_clear_reload_requests();
  tarp_reload_report("WYN Interactive Report");
  EXPECT_EQ(tarp_reload_requests(), std::vector<std::string>{"WYN Interactive Report"});
}

}  // namespace
