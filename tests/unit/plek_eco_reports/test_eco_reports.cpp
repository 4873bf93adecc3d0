// The ECO report tables: builders, folders (replace or merge), change rows
// kept for the commit and their history, console and Tcl-list forms, text
// and interactive objects, value texts.
#include <gtest/gtest.h>
#include <tcl.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "plek_eco_reports.h"
#include "plek_fixture_session.h"
#include "wep/wep.h"
#include "wep/wep_names.h"

namespace {

using WORDS = std::vector<std::string>;

// Each test runs in its own fixture session, shows or saves tables through the report functions,
// then reads the resulting folders back as plain text. The session records each `post_message`
// call in `m_posted`, from which console output is checked. Rows kept for the commit live outside
// the fixture object, so they are dropped both before and after a test. Tests declared with plain
// `TEST` open no session: they check texts and table layouts, or how the functions behave when
// there is no report to work on.
class plek_eco_reports : public ::testing::Test {
protected:
  void SetUp() override
  {
    // `open` returns an error text, so an empty one means success. A fatal failure here makes
    // gtest skip the test body, which would otherwise run with a null `m_interp`.
    ASSERT_EQ(m_session.open("plek_eco_reports", {"post_message"}, &m_posted), "");
    m_interp = m_session.interp;
    // With false the kept rows are dropped and not written, so rows saved by an earlier test
    // cannot appear in this one's pending list.
    write_change_tables(false);
  }
  void TearDown() override
  {
    // Dropped while the session is still open, so that nothing kept by this test is left for the
    // next one.
    write_change_tables(false);
    m_session.close();
  }

  // The false asks for a lookup without creation. A null result therefore shows that the code
  // under test never made the folder, which the save test relies on.
  static WEP_FOLDER_OBJECT* folder(const char* name) { return get_eco_report_folder(name, false); }
  static WEP_TABLE_OBJECT* table(const char* folder_name, const std::string& name)
  {
    // A missing folder gives a null table. `rows` turns that into an empty list, so a comparison
    // of all rows fails with a readable message and does not crash.
    WEP_FOLDER_OBJECT* f = folder(folder_name);
    return f ? wep_get_table_by_name(f, name, false) : nullptr;
  }
  // Every row of a table as its cells joined by "|".
  static std::vector<std::string> rows(const WEP_TABLE_OBJECT* t)
  {
    // The header row is included, so a table with two data rows gives three lines and index 1 is
    // the first data row.
    std::vector<std::string> out;
    if (!t) return out;
    for (const WEP_ROW& row : t->rows()) {
      std::string line;
      // The separator goes before each cell but the first: the cells 1, n2 and L give "1|n2|L".
      // Cell texts are not escaped, so a "|" inside a cell looks like a cell border.
      for (size_t i = 0; i < row.size(); ++i) line += (i ? "|" : "") + row[i].get_text();
      out.push_back(line);
    }
    return out;
  }
  std::vector<std::string> posted_lines() const
  {
    std::vector<std::string> out;
    for (const WORDS& w : m_posted) {
      // A fatal assertion cannot be used in a function that returns a value, so the wrong size is
      // only recorded and the test on the next line guards the access to the fourth word, which
      // holds the printed text.
      EXPECT_EQ(w.size(), 4u);
      if (w.size() == 4) out.push_back(w[3]);
    }
    return out;
  }

  PLEK_FIXTURE_SESSION m_session;
  Tcl_Interp* m_interp = nullptr;
  // Filled through the pointer handed to `open`, so it must outlive the open session. Members are
  // destroyed in reverse order, this one before `m_session`, which is why `TearDown` closes the
  // session explicitly. Tests clear it between printouts.
  std::vector<WORDS> m_posted;
};

TEST(plek_eco_report_texts, TitleCaseAndValueTexts)
{
  // Small words such as "to" and "this" stay in lower case while "before" is capitalised. The
  // revert template's label in the change tables has this same form.
  EXPECT_EQ(to_title_case("Revert to before this change"), "Revert to Before this Change");
  // A second argument of 0 leaves the text as it is; with 1, further down, "the end" still gets
  // its second word capitalised.
  EXPECT_EQ(to_title_case("Revert to before this change", 0), "Revert to before this change");
  // Two blanks and a tab each come out as a single blank.
  EXPECT_EQ(to_title_case("report  all\tconnections"), "Report All Connections");
  EXPECT_EQ(to_title_case(" of the node"), " of the Node");  // a leading blank gives an empty first word
  EXPECT_EQ(to_title_case("the end", 1), "the End");
  // The largest int and its negative both mark a slack without a value. They must be tested before
  // the division into nanoseconds, or they would print as numbers.
  EXPECT_EQ(slack_ps_to_text(2147483647), "Invalid");
  EXPECT_EQ(slack_ps_to_text(-2147483647), "Invalid");
  // The smallest int lies one below the negative marker and is an ordinary value. It is also the
  // one int whose magnitude does not fit an int, so formatting by negating it first would
  // overflow. It is written as a subtraction because the literal 2147483648 does not fit either.
  EXPECT_EQ(slack_ps_to_text(-2147483647 - 1), "-2147483.648");
  EXPECT_EQ(slack_ps_to_text(-1250), "-1.250");
  // The conversion cuts towards zero: 1.2345 ns is 1234.5 ps and gives 1234, and -0.9 ps gives 0,
  // where rounding or flooring would give -1.
  EXPECT_EQ(ns_to_ps(1.2345f), 1234);
  EXPECT_EQ(ns_to_ps(-0.0009f), 0);
  EXPECT_EQ(sector_coordinates_text("(12, 7)"), "SX12 SY7");
  // Each point in the text is converted and what stands between them is kept. A text without a
  // point comes back unchanged.
  EXPECT_EQ(sector_coordinates_text("(1, 2) -> (3, 4)"), "SX1 SY2 -> SX3 SY4");
  EXPECT_EQ(sector_coordinates_text("no point"), "no point");
  // Leading white space and letter case do not matter, and an XML declaration may come first if an
  // svg element follows it. Any other text in front of the element rules the text out.
  const struct {
    const char* text;
    bool svg;
  } svg_cases[] = {{"  \n<SVG width='1'/>", true},
                   {"<?xml version='1.0'?><svg/>", true},
                   {"<?xml version='1.0'?><html/>", false},
                   {"hello <svg/>", false},
                   {"", false}};
  for (const auto& c : svg_cases) EXPECT_EQ(looks_like_svg(c.text), c.svg) << c.text;
  // The declaration and 500 blanks put the svg tag more than 500 characters into the text, where
  // it is no longer found: only the beginning is searched.
  EXPECT_FALSE(looks_like_svg("<?xml version='1.0'?>" + std::string(500, ' ') + "<svg/>"));
  // The order is by character code, so upper case comes before lower case and a prefix before the
  // longer text: "B", "a", "ab", "b". The port and signal tables below come out in the same order.
  std::vector<PLEK_ECO_REPORT_ROW> r = {{"b"}, {"B"}, {"a"}, {"ab"}};
  sort_rows_by_first_cell(r);
  EXPECT_EQ((std::vector<std::string>{r[0][0].text, r[1][0].text, r[2][0].text, r[3][0].text}),
            (std::vector<std::string>{"B", "a", "ab", "b"}));
}

TEST(plek_eco_report_texts, ChangeTableBuilders)
{
  const PLEK_ECO_REPORT_CELL node("top|n");
  // The last two arguments are the checkpoint made by the change and the one before it, here 3 and
  // 2. The row holds them the other way round: 2 in the first cell, 3 in the last.
  const std::vector<PLEK_ECO_CHANGE_TABLE> tables = {
      make_node_changes_table("Create", node, "LUT", 3, 2),
      make_connection_changes_table("Create", PLEK_ECO_REPORT_CELL("src"), node, "datab", "ECO", 3, 2),
      make_io_setting_changes_table(PLEK_ECO_REPORT_CELL("pin"), "Slew Rate", "1", "2", 3, 2),
      make_lutmask_changes_table("Modify LUT-mask", node, 0xffff, 0x8000, " a & b ", 3, 2),
      make_placement_changes_table(node, "X1_Y2_N3", 3, 2),
      make_reroute_changes_table(node, "dataa", {100, -2147483647}, {0, 0}, {2147483647, 5}, 3, 2)};
  // Listed in the order of the builders above, since the loop pairs the two lists by index.
  const std::vector<const char*> names = {WEP_ECO_NODE_CHANGES,       WEP_ECO_CONNECTION_CHANGES,
                                          WEP_ECO_IO_SETTING_CHANGES, WEP_ECO_LUTMASK_CHANGES,
                                          WEP_ECO_PLACEMENT_CHANGES,  WEP_ECO_REROUTE_CONNECTION_CHANGES};
  for (size_t i = 0; i < tables.size(); ++i) {
    const PLEK_ECO_CHANGE_TABLE& t = tables[i];
    SCOPED_TRACE(t.name);
    EXPECT_EQ(t.name, names[i]);
    EXPECT_STREQ(t.folder, WEP_ECO_GUI_CHANGE_FOLDER_NAME);
    // Column 0 is hidden from the user but still serves the commands: it holds the checkpoint that
    // a revert goes back to.
    EXPECT_EQ(t.hidden_columns, (std::vector<unsigned>{0}));
    // These two checks are fatal because the lines below index the row by positions taken from the
    // column list.
    ASSERT_EQ(t.rows.size(), 1u);
    ASSERT_EQ(t.rows[0].size(), t.columns.size());
    EXPECT_EQ(t.columns.front(), "Pre_CID");
    EXPECT_EQ(t.columns[t.columns.size() - 2], "Iteration");
    EXPECT_EQ(t.columns.back(), "Checkpoint");
    EXPECT_EQ(t.rows[0].front().text, "2");
    EXPECT_EQ(t.rows[0][t.columns.size() - 2].text, "Current");
    EXPECT_EQ(t.rows[0].back().text, "3");
    ASSERT_FALSE(t.templates.empty());
    // `%COL_0%` stands for the cell of the chosen row in column 0. For these rows that is 2, so
    // the command restores the state from before change 3.
    EXPECT_EQ(t.templates[0], (PLEK_ECO_COMMAND_TEMPLATE{"Revert to Before this Change", "Revert to Before this Change",
                                                         "Revert to before this change",
                                                         "itc_backend_cmd -creator eco_console "
                                                         "{restore_eco_checkpoint %COL_0%}"}));
    EXPECT_TRUE(t.stored_rows.empty());
  }
  // Port names are put in upper case when the row is built. Merging of repeated connection rows
  // further down depends on this, as "dataa" and "DATAA" become equal.
  EXPECT_EQ(tables[1].rows[0][4].text, "DATAB");
  EXPECT_EQ(tables[2].rows[0][2].text, "pin");  // the pin fills the third column
  EXPECT_EQ(tables[3].rows[0][3].text, "0xffff");
  // The equation follows the mask in parentheses, trimmed and in upper case: " a & b " becomes "(A
  // & B)".
  EXPECT_EQ(tables[3].rows[0][4].text, "0x8000(A & B)");
  EXPECT_EQ(make_lutmask_changes_table("M", node, 0, 0, "", 1, 0).rows[0][4].text, "0x0");
  // Three blanks still count as an equation and are trimmed to nothing inside the parentheses, so
  // the test for a missing equation comes before the trimming.
  EXPECT_EQ(make_lutmask_changes_table("M", node, 0, 0x8000, "   ", 1, 0).rows[0][4].text, "0x8000()");
  // The three slack pairs follow one another from cell 3 on: the first fills cells 3 and 4, the
  // third cells 7 and 8. 100 ps reads "0.100", and the marker values of either sign read
  // "Invalid".
  EXPECT_EQ(tables[5].rows[0][3].text, "0.100");
  EXPECT_EQ(tables[5].rows[0][4].text, "Invalid");
  EXPECT_EQ(tables[5].rows[0][7].text, "Invalid");
  EXPECT_EQ(tables[5].rows[0][8].text, "0.005");
  // Each parameter is quoted as a whole because its name contains a blank; unquoted, Tcl would
  // split "Destination node=..." into two words.
  EXPECT_EQ(tables[5].templates[1].command,
            "dcf_open_dialog -subsystem eco -name reroute -params \"Destination node=%COL_1%\" "
            "\"Destination port=%COL_2%\"");
}

TEST(plek_eco_report_texts, ConnectionAndQueryTableLayouts)
{
  const PLEK_ECO_REPORT_TABLE with = make_connection_report_table("All Connections from a", {}, true);
  const PLEK_ECO_REPORT_TABLE without = make_connection_report_table("All Connections from a", {}, false);
  // Timing adds two slack columns and four templates. Without it no template may call the timing
  // report, which the loop below checks for each one.
  EXPECT_EQ(with.columns.size(), 9u);
  EXPECT_EQ(with.templates.size(), 13u);
  EXPECT_EQ(without.columns.size(), 7u);
  EXPECT_EQ(without.templates.size(), 9u);
  for (const auto& t : without.templates) EXPECT_EQ(t.command.find("fitter_report_timing"), std::string::npos);
  // The braces keep the inner command together as one Tcl word. Source and destination come from
  // columns 0 and 3 of the chosen row.
  EXPECT_EQ(with.templates[5].command,
            "itc_backend_cmd -creator eco_console {fitter_report_timing -hold -panel_name {Hold - %COL_0% - %COL_3%} "
            "-from %COL_0% -to %COL_3% -detail full_path}");
  // The second port has the signal "s" with a setup slack of 5 ps and a hold slack of 6 ps; the
  // first has no signal. Sorting puts "Q" ahead of "q", so the connected port ends up in row 0
  // although it was given last.
  const PLEK_ECO_REPORT_TABLE in = make_input_ports_table("n", {{"q", {}}, {"Q", {"s", nullptr, 5, 6}}}, true);
  const PLEK_ECO_REPORT_TABLE out = make_output_ports_table("n", {}, false);
  ASSERT_EQ(in.rows.size(), 2u);
  EXPECT_EQ(in.rows[0][0].text, "Q");
  EXPECT_EQ(in.rows[0][1].text, "0.005");
  EXPECT_EQ(in.rows[1][1].text, "--");  // not connected
  EXPECT_EQ(in.templates.size(), 6u);
  EXPECT_EQ(out.templates.size(), 7u);
  // With timing the two slack columns stand between port and signal, so the signal is column 3. In
  // the output table below, built without timing, the same signal is column 1. A change to the
  // columns must therefore be followed in the command texts.
  EXPECT_EQ(in.templates[0].command, "dcf_open_dialog -subsystem eco -name make_connection -params {Source node=%COL_3%}");
  EXPECT_EQ(out.templates[2].command,
            "itc_backend_cmd -creator eco_console {remove_connection -from %COL_1% -to n -port %COL_0%}");
  EXPECT_EQ(in.templates[5].command, "itc_backend_cmd -creator eco_console {report_connections -to n} ");
  // The rows are given with the location alone and the node as a separate cell. The command then
  // reads the node from column 0 and the location from column 1.
  const PLEK_ECO_REPORT_TABLE legal = make_legal_locations_table({{"X1_Y1_N0"}}, PLEK_ECO_REPORT_CELL("n"), false);
  EXPECT_EQ(legal.columns.size(), 2u);
  EXPECT_EQ(legal.templates[0].command,
            "itc_backend_cmd -creator eco_console {place_node -name {%COL_0%} -location \"%COL_1%\" }");
  // The third column stays in the table but is hidden; the console and list forms of the routing
  // rows leave it out as well.
  EXPECT_EQ(make_routing_fanout_table("r", {}).hidden_columns, (std::vector<unsigned>{2}));
  EXPECT_EQ(make_compatible_regions_table("p", {}).name, "p Compatible Regions");
  const PLEK_ECO_REPORT_TABLE signals = make_global_signals_table({{"a", {"l", "1", "r", "ra"}}, {"B", {}}});
  EXPECT_EQ(signals.rows[0][0].text, "B");
  EXPECT_EQ(signals.hidden_columns, (std::vector<unsigned>{4}));
  EXPECT_EQ(make_sectors_table({{"(1, 2)", "box"}}).rows[0][1].text, "SX1 SY2");
  EXPECT_EQ(make_modifiable_attributes_table("n", {}).templates[0].command,
            "dcf_open_dialog -subsystem eco -name eco_edit_modifiable_attribute -params {Node name=n} "
            "{Attribute name=%COL_0%}");
}

TEST_F(plek_eco_reports, ShowReplacesInQueryFoldersAndMergesElsewhere)
{
  PLEK_ECO_REPORT_TABLE a = make_modifiable_attributes_table("n", {{"x", "1"}});
  a.show_report_table();
  make_modifiable_params_table("n", {{"p", {"2", "Range 0 to 7"}}}).show_report_table();
  // Both tables are named "n" and go to the same query folder, so only the second is left. The
  // header row is part of what is compared.
  EXPECT_EQ(rows(table(WEP_ECO_GUI_NODE_PORTS_FOLDER_NAME, "n")),
            (std::vector<std::string>{"Parameter name|Parameter setting|Alternative settings", "p|2|Range 0 to 7"}));
  // Change tables grow by rows.
  make_node_changes_table("Create", PLEK_ECO_REPORT_CELL("a"), "LUT", 1, 0).show_report_table();
  // Same table name as the line above, but in the change folder: the row is added to the existing
  // table, which then has its header and two data rows.
  make_node_changes_table("Remove", PLEK_ECO_REPORT_CELL("b"), "FF", 2, 1).show_report_table();
  WEP_TABLE_OBJECT* changes = table(WEP_ECO_GUI_CHANGE_FOLDER_NAME, WEP_ECO_NODE_CHANGES);
  ASSERT_NE(changes, nullptr);
  // Command templates decide the kind of object: this table has some and becomes a Tcl table,
  // while the illegal locations below have none.
  EXPECT_EQ(changes->get_kind(), WEP_OBJECT_KIND::TCL_TABLE);
  EXPECT_EQ(changes->hidden_columns(), (std::vector<unsigned>{0}));
  EXPECT_EQ(rows(changes).size(), 3u);
  // The unplaced-nodes table is replaced even in the change folder.
  make_unplaced_nodes_table({}).show_report_table();
  make_unplaced_nodes_table({}).show_report_table();
  EXPECT_EQ(rows(table(WEP_ECO_GUI_CHANGE_FOLDER_NAME, WEP_ECO_UNPLACED_NODES)).size(), 1u);
  // A table without templates is a plain table.
  make_illegal_locations_table({{"X1_Y1", "illegal location"}}, "n").show_report_table();
  WEP_TABLE_OBJECT* illegal = table(WEP_ECO_GUI_LEGAL_LOCATION_FOLDER_NAME, "Illegal Locations n");
  ASSERT_NE(illegal, nullptr);
  EXPECT_EQ(illegal->get_kind(), WEP_OBJECT_KIND::TABLE);
  EXPECT_TRUE(illegal->hidden_columns().empty());
  // Showing a table also asks the front end to reload it, under the table's own name.
  EXPECT_NE(std::find(tarp_reload_requests().begin(), tarp_reload_requests().end(), "Illegal Locations n"),
            tarp_reload_requests().end());
}

TEST_F(plek_eco_reports, KeptRowsAreWrittenInFirstSaveOrderAndAutoRamRepeatsMerge)
{
  // The false means that no front end is attached: the row is kept for the commit and no table is
  // shown. The placement table is saved first and so must also be written first, whatever the
  // later saves are.
  save_report_table(make_placement_changes_table(PLEK_ECO_REPORT_CELL("p"), "X1_Y1_N0", 1, 0), false);
  save_report_table(make_node_changes_table("Create", PLEK_ECO_REPORT_CELL("a"), "LUT", 2, 1), false);
  save_report_table(make_node_changes_table("Remove", PLEK_ECO_REPORT_CELL("a"), "LUT", 3, 2), false);
  const PLEK_ECO_REPORT_CELL s("s"), d("d");
  // The rows that follow repeat this kind of change with another reason and other checkpoints.
  // Those cells must not count when repeats are looked for, or no repeat would ever be found.
  save_report_table(make_connection_changes_table("Create", s, d, "dataa", "ECO", 4, 3), false);
  // A repeat by the automatic RAM edit adds nothing ...
  save_report_table(make_connection_changes_table("Create", s, d, "DATAA", "Auto RAM ECO", 5, 4), false);
  // ... an earlier automatic row goes when the user's edit repeats it.
  save_report_table(make_connection_changes_table("Remove", s, d, "datab", "Auto RAM ECO", 6, 5), false);
  save_report_table(make_connection_changes_table("Remove", s, d, "datab", "ECO", 7, 6), false);
  EXPECT_EQ(folder(WEP_ECO_GUI_CHANGE_FOLDER_NAME), nullptr);  // nothing shown without the front end
  const auto pending = pending_change_rows();
  // Seven saves leave three tables, since rows for the same table are gathered under its first
  // entry.
  ASSERT_EQ(pending.size(), 3u);
  EXPECT_EQ(pending[0].first, WEP_ECO_PLACEMENT_CHANGES);
  EXPECT_EQ(pending[1].first, WEP_ECO_NODE_CHANGES);
  // Writing goes to the commit's own change folder, not the one used by the front end, and empties
  // the store.
  write_change_tables(true);
  EXPECT_TRUE(pending_change_rows().empty());
  WEP_FOLDER_OBJECT* written = folder(WEP_ECO_CHANGE_FOLDER_NAME);
  ASSERT_NE(written, nullptr);
  ASSERT_EQ(written->size(), 3u);
  EXPECT_EQ(written->objects()[0]->get_name(), WEP_ECO_PLACEMENT_CHANGES);
  EXPECT_EQ(rows(table(WEP_ECO_CHANGE_FOLDER_NAME, WEP_ECO_NODE_CHANGES)),
            (std::vector<std::string>{"Pre_CID|Action|Name|Type|Iteration|Checkpoint", "1|Create|a|LUT|Current|2",
                                      "2|Remove|a|LUT|Current|3"}));
  // Of the two automatic rows none is left. The first lost to the user's row from checkpoint 4,
  // the second was removed when the user's row from checkpoint 7 arrived.
  EXPECT_EQ(rows(table(WEP_ECO_CHANGE_FOLDER_NAME, WEP_ECO_CONNECTION_CHANGES)),
            (std::vector<std::string>{
                "Pre_CID|Action|Source Output Signal|Destination Node|Destination Port|Reason|Iteration|Checkpoint",
                "3|Create|s|d|DATAA|ECO|Current|4", "6|Remove|s|d|DATAB|ECO|Current|7"}));
  // A restore marks the kept rows it undid.
  save_report_table(make_node_changes_table("Create", PLEK_ECO_REPORT_CELL("k1"), "LUT", 1, 0), false);
  save_report_table(make_node_changes_table("Create", PLEK_ECO_REPORT_CELL("k2"), "LUT", 2, 1), false);
  // Only rows with a checkpoint above 1 are undone, so "k1" at checkpoint 1 stays as it was and
  // "k2" at checkpoint 2 is marked. The marked row is kept, with -1 in place of the checkpoint to
  // go back to.
  revert_change_rows_after_checkpoint(1);
  const auto kept = pending_change_rows();
  ASSERT_EQ(kept.size(), 1u);
  ASSERT_EQ(kept[0].second.size(), 2u);
  EXPECT_EQ(kept[0].second[0].back().text, "1");
  EXPECT_EQ((std::vector<std::string>{kept[0].second[1][0].text, kept[0].second[1][4].text, kept[0].second[1][5].text}),
            (std::vector<std::string>{"-1", "Reverted", "Discarded"}));
  write_change_tables(false);
  // Not written: dropped all the same.
  save_report_table(make_node_changes_table("Create", PLEK_ECO_REPORT_CELL("z"), "FF", 1, 0), false);
  write_change_tables(false);
  // The store is empty at this point, so the written table still has its header and the two rows
  // from the first write. A third data row would mean that "z" or a "k" row had survived the drop.
  write_change_tables(true);
  EXPECT_EQ(rows(table(WEP_ECO_CHANGE_FOLDER_NAME, WEP_ECO_NODE_CHANGES)).size(), 3u);
}

TEST_F(plek_eco_reports, HistoryRevertCommitAndLoad)
{
  // Rows at checkpoints 2, 3, 4 and 10 in the front-end folder.
  for (int cp : {2, 3, 4, 10})
    make_placement_changes_table(PLEK_ECO_REPORT_CELL("n" + std::to_string(cp)), "L", cp, cp - 1).show_report_table();
  // A table without the Iteration column: left by revert and load, committed.
  PLEK_ECO_REPORT_TABLE odd = make_node_changes_table("Create", PLEK_ECO_REPORT_CELL("o"), "LUT", 9, 8);
  // The history functions find their columns by title. With column 4 renamed, revert and load pass
  // over this table, even though its checkpoint 9 lies above 3; commit needs only the two
  // checkpoint columns.
  odd.columns[4] = "Round";
  odd.show_report_table();
  // Gives the connection folder some content, so that the check after the load can show that query
  // folders are emptied.
  make_connection_report_table("All Connections from x", {}, false).show_report_table();
  // The checkpoints are compared as numbers. As text "10" would sort before "3", and the row of
  // n10 would wrongly be kept.
  revert_change_rows_after_checkpoint(3);
  EXPECT_EQ(rows(table(WEP_ECO_GUI_CHANGE_FOLDER_NAME, WEP_ECO_PLACEMENT_CHANGES)),
            (std::vector<std::string>{"Pre_CID|Name|Location|Iteration|Checkpoint", "1|n2|L|Current|2",
                                      "2|n3|L|Current|3", "-1|n4|L|Reverted|Discarded",
                                      "-1|n10|L|Reverted|Discarded"}));
  EXPECT_EQ(rows(table(WEP_ECO_GUI_CHANGE_FOLDER_NAME, WEP_ECO_NODE_CHANGES))[1], "8|Create|o|LUT|Current|9");
  // Rows still in effect lose the checkpoint to go back to and become "Committed". Rows already
  // discarded are left alone, so a commit cannot bring an undone change back.
  mark_change_rows_committed();
  EXPECT_EQ(rows(table(WEP_ECO_GUI_CHANGE_FOLDER_NAME, WEP_ECO_PLACEMENT_CHANGES)),
            (std::vector<std::string>{"Pre_CID|Name|Location|Iteration|Checkpoint", "-1|n2|L|Current|Committed",
                                      "-1|n3|L|Current|Committed", "-1|n4|L|Reverted|Discarded",
                                      "-1|n10|L|Reverted|Discarded"}));
  EXPECT_EQ(rows(table(WEP_ECO_GUI_CHANGE_FOLDER_NAME, WEP_ECO_NODE_CHANGES))[1], "-1|Create|o|LUT|Current|Committed");
  // A row recorded after the commit, then a new load.
  make_placement_changes_table(PLEK_ECO_REPORT_CELL("n11"), "L", 11, 10).show_report_table();
  // Cleared so that the list checked below holds just the two requests made by the load.
  tarp_clear_reload_requests();
  // A load keeps committed rows and relabels them "Previous". It removes the discarded n4 and n10
  // as well as n11, which was recorded after the commit and never committed itself.
  reset_eco_gui_report();
  EXPECT_EQ(rows(table(WEP_ECO_GUI_CHANGE_FOLDER_NAME, WEP_ECO_PLACEMENT_CHANGES)),
            (std::vector<std::string>{"Pre_CID|Name|Location|Iteration|Checkpoint", "-1|n2|L|Previous|Committed",
                                      "-1|n3|L|Previous|Committed"}));
  EXPECT_EQ(rows(table(WEP_ECO_GUI_CHANGE_FOLDER_NAME, WEP_ECO_NODE_CHANGES))[1], "-1|Create|o|LUT|Current|Committed");
  EXPECT_TRUE(folder(WEP_ECO_GUI_CONNECTION_REPORT_FOLDER_NAME)->empty());
  EXPECT_EQ(tarp_reload_requests(), (std::vector<std::string>{"Fitter", "Fitter"}));
  // A second load keeps the rows of the previous one.
  reset_eco_gui_report();
  // The header and two rows: those already marked "Previous" pass a further load unharmed.
  EXPECT_EQ(rows(table(WEP_ECO_GUI_CHANGE_FOLDER_NAME, WEP_ECO_PLACEMENT_CHANGES)).size(), 3u);
}

TEST(plek_eco_report_no_project, HistoryOperationsOnlyReloadWithoutAReport)
{
  tarp_clear_reload_requests();
  revert_change_rows_after_checkpoint(0);
  mark_change_rows_committed();
  reset_eco_gui_report();
  // No session is open, so there are no tables to change, but the reload requests are made all the
  // same. The load accounts for two of the four.
  EXPECT_EQ(tarp_reload_requests().size(), 4u);
  EXPECT_EQ(get_eco_report_folder(WEP_ECO_CHANGE_FOLDER_NAME, false), nullptr);
}

TEST(plek_eco_report_no_project, ReloadRequestsKeepTheNewestOnly)
{
  tarp_clear_reload_requests();
  // 1500 loads make 3000 requests, more than the list keeps, so the oldest must have been dropped.
  for (int i = 0; i < 1500; ++i) reset_eco_gui_report();  // two requests each
  EXPECT_EQ(tarp_reload_requests().size(), TARP_RELOAD_REQUESTS_KEPT);
  tarp_reload_report("last");
  // Adding to a full list pushes out the oldest entry: the size stays the same and the new request
  // is at the back.
  EXPECT_EQ(tarp_reload_requests().size(), TARP_RELOAD_REQUESTS_KEPT);
  EXPECT_EQ(tarp_reload_requests().back(), "last");
  tarp_clear_reload_requests();
}

TEST_F(plek_eco_reports, ConsoleLinesAndTclLists)
{
  PLEK_ECO_REPORT_TABLE empty = make_connection_report_table("c", {}, true);
  // A table without rows still prints its header line.
  print_connection_report(m_interp, empty);
  EXPECT_EQ(posted_lines(), (std::vector<std::string>{"Source Node  Source Port  Source Location  Dest Node  "
                                                      "Dest Port  Dest Location  Cross-partition   Setup Slack  "
                                                      "Hold Slack"}));
  // Cleared before the next printout, so that each comparison sees the lines of one print call.
  m_posted.clear();
  // A long cell widens its column for the header too; texts with Tcl
  // specials arrive as they are.
  PLEK_ECO_REPORT_TABLE unplaced;
  unplaced.columns = {"Type", "Name"};
  unplaced.rows = {{"LUT", "a|[exit]$x{"}, {"FF", "b"}};
  print_unplaced_nodes(m_interp, unplaced);
  // The cells are right-aligned. The longest name has 11 characters, so "Name" gets 7 blanks of
  // padding after the gap of two, and "b" gets 10.
  EXPECT_EQ(posted_lines(), (std::vector<std::string>{"Type         Name", " LUT  a|[exit]$x{", "  FF            b"}));
  Tcl_Obj* list = report_table_to_tcl_list(m_interp, unplaced, Tcl_NewListObj(0, nullptr));
  // A new Tcl object starts with no references. Holding one here keeps the list alive until the
  // matching release below.
  Tcl_IncrRefCount(list);
  std::vector<std::string> elements;
  int count = 0;
  Tcl_Obj** objv = nullptr;
  ASSERT_EQ(Tcl_ListObjGetElements(m_interp, list, &count, &objv), TCL_OK);
  // The element array belongs to the list, so the texts are copied before the list is released.
  for (int i = 0; i < count; ++i) elements.emplace_back(Tcl_GetString(objv[i]));
  // The list form has one element for each row, header first, with two blanks between cells and no
  // padding to a common width.
  EXPECT_EQ(elements, (std::vector<std::string>{"Type  Name", "LUT  a|[exit]$x{", "FF  b"}));
  Tcl_DecrRefCount(list);
  m_posted.clear();
  const PLEK_ECO_REPORT_TABLE in = make_input_ports_table("n", {{"dataa", {"src", nullptr, 1000, 2000}}}, true);
  const PLEK_ECO_REPORT_TABLE out = make_output_ports_table("n", {{"q", {"n|q", nullptr, 0, 0}}}, true);
  // The two port tables are printed as one, with an added first column that tells inputs from
  // outputs.
  print_node_ports(m_interp, in, out);
  EXPECT_EQ(posted_lines(), (std::vector<std::string>{"  Type   Port    Setup Slack     Hold Slack  Signal Name",
                                                      " Input  dataa          1.000          2.000          src",
                                                      "Output      q          0.000          0.000          n|q"}));
  m_posted.clear();
  // The third cell, "17", is the one in the hidden column and must not show up in the printed
  // line.
  const std::vector<PLEK_ECO_REPORT_ROW> routing = {{"X1_Y2_N3 long location", "2", "17"}};
  print_routing_fanout(m_interp, routing);
  EXPECT_EQ(posted_lines(), (std::vector<std::string>{"      Location or Port    Fanout",
                                                      "X1_Y2_N3 long location         2"}));
  Tcl_Obj* rl = routing_rows_to_tcl_list(m_interp, routing);
  Tcl_IncrRefCount(rl);
  // Tcl puts braces around each element because it contains blanks. The cells here are joined by
  // four blanks, not by two as in the other list.
  EXPECT_STREQ(Tcl_GetString(rl), "{Location or Port    Fanout} {X1_Y2_N3 long location    2}");
  Tcl_DecrRefCount(rl);
}

TEST_F(plek_eco_reports, InteractiveAndSvgObjectsAndTimingPanels)
{
  show_interactive_report(nlohmann::json{{"a", 1}}, "WYN Interactive Report");
  // The second object has the same name and takes the place of the first, so the lookup returns
  // the newer content and the folder count below rises by only one for the two calls.
  show_interactive_report(nlohmann::json{{"a", 2}}, "WYN Interactive Report");
  WEP_INTERACTIVE_REPORT_DATA_OBJECT* found = find_interactive_report("WYN Interactive Report");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->get_content(), "{\"a\":2}");
  EXPECT_EQ(found->get_view_kind(), "wyn_interactive_report");
  EXPECT_EQ(find_interactive_report("wyn Interactive Report"), nullptr);
  EXPECT_TRUE(show_svg_text_report("<svg/>", "Pic", WEP_ECO_GUI_DEFAULT_DRAW_FOLDER_NAME));
  EXPECT_FALSE(show_svg_text_report("not svg", "Pic2", WEP_ECO_GUI_DEFAULT_DRAW_FOLDER_NAME));
  // The picture was stored, but the lookup returns only interactive reports and so does not find
  // it under its name.
  EXPECT_EQ(find_interactive_report("Pic"), nullptr);
  // One interactive report and one picture; the refused text left nothing behind.
  EXPECT_EQ(folder(WEP_ECO_GUI_DEFAULT_DRAW_FOLDER_NAME)->size(), 2u);
  // A timing panel moves into the ECO timing folder with the clock commands.
  EXPECT_EQ(add_timing_report_clock_commands("Fitter Timing Summary - Hold", "hold"), nullptr);
  WEP_REPORT* sta = WEP_REPORT::create_report(*eco_report_name(), WEP_REPORT_TYPE(WEP_REPORT_STA));
  // The panel is put into a subfolder to show that the search goes below the main folder of the
  // timing report.
  WEP_FOLDER_OBJECT* sub = wep_get_folder_by_name(sta->get_main_folder_r(), "Summaries", true);
  WEP_TCL_TABLE_OBJECT* panel = wep_create_wep_tcl_table("Fitter Timing Summary - Hold");
  panel->add_cmd_template(wep_create_wep_tcl_table_cmd_template("x", "x", "x", "old"));
  sub->add_object(panel);
  WEP_OBJECT* moved = add_timing_report_clock_commands("Fitter Timing Summary - Hold", "hold");
  // The same object is returned, not a copy. It has left its old folder and has the ECO timing
  // folder as its parent, so pointers to the panel stay valid after the move.
  ASSERT_EQ(moved, panel);
  EXPECT_TRUE(sub->empty());
  EXPECT_EQ(panel->get_parent(), folder(WEP_ECO_GUI_TIMING_REPORT_FOLDER_NAME));
  ASSERT_EQ(panel->cmd_templates().size(), 2u);
  // The second argument selects the `-hold` option, and the clock is taken from column 0 of the
  // chosen row.
  EXPECT_EQ(panel->cmd_templates()[0].command,
            "itc_backend_cmd -creator eco_console {fitter_report_timing -hold -panel_name {Hold - %COL_0%} "
            "-to_clock %COL_0% -npaths 10 -detail full_path} ");
}

}  // namespace
