/*
 * Checks the command tables against literal totals and names, so a change to the tables has to be
 * matched by a change to the numbers here. Enumeration ids are turned into names and back, then
 * every command record is walked to count its options, allowed values and option groups. Word
 * lookups go from a command name to its record index and from there to that record's own lookup
 * function. The last tests count the entries of the abbreviation tables and exercise the string
 * hash table, including growth and reuse after clearing.
 */
#include <gtest/gtest.h>

#include <set>

#include "frame_fixture.h"
#include "plek_tcl_args_auto.h"

namespace {

// An expected value of 0 means that the word names no option of the command or fits more than one.
// The word may be null.
struct LOOKUP_CASE {
  const char* command;
  const char* word;
  int expected;
};

// The record's own function resolves the word, so one word can give different results: "l" is
// long_help for make_connection but 0 for place_node.
int lookup(const char* command, const char* word)
{
  int record = plek_command_record(command);
  EXPECT_GE(record, 0) << command;
  return plek_command_definitions()[record].name_to_arg_id(word);
}

}  // namespace

TEST(Enumerations, NamesAndValues)
{
  // The EXPECT_THROW checks below need internal errors to arrive as exceptions, so test mode is
  // set before the first lookup.
  MSG_INTERNAL_ERROR::set_test_mode(true);
  msg_set_printing(false);
  EXPECT_STREQ(argument_enum_to_name(1), "h");
  EXPECT_STREQ(argument_enum_to_name(4), "HIGH|MEDIUM|LOW");
  EXPECT_STREQ(argument_enum_to_name(166), "z");
  // Valid argument ids run from 1 to 166, and the ids on both sides of that range throw.
  EXPECT_THROW(argument_enum_to_name(167), MSG_INTERNAL_ERROR_EXCEPTION);
  EXPECT_THROW(argument_enum_to_name(0), MSG_INTERNAL_ERROR_EXCEPTION);
  EXPECT_STREQ(value_enum_to_name(52), "type");
  EXPECT_THROW(value_enum_to_name(53), MSG_INTERNAL_ERROR_EXCEPTION);
  EXPECT_EQ(name_to_value_enum("final"), 18);
  // Value names must match in full and in case. Unlike option names they have no abbreviations, so
  // "fin" gives 0.
  EXPECT_EQ(name_to_value_enum("fin"), 0);
  EXPECT_EQ(name_to_value_enum("FINAL"), 0);
  // An empty or null word gives 53, one past the last value id, which keeps it apart from the 0 of
  // an unknown word.
  EXPECT_EQ(name_to_value_enum(""), 53);
  EXPECT_EQ(name_to_value_enum(nullptr), 53);
}

TEST(Enumerations, DefinitionTotals)
{
  const OBIK_CMD_DEFINITION* defs = plek_command_definitions();
  // A wrong count has to end the test here, because the loop below indexes the records up to 107.
  ASSERT_EQ(plek_command_count(), 108);
  int rows = 0, with_values = 0, records_with_values = 0, positional_records = 0;
  int kinds[6] = {};
  int exclusive_records = 0, exclusive_lists = 0, required_records = 0, required_lists = 0, shared_records = 0;
  std::set<int> used_ids, used_values;
  for (int i = 0; i < 108; ++i) {
    const OBIK_CMD_DEFINITION& d = defs[i];
    bool has_values = false, has_positional = false;
    // The option rows end at a row whose id is 0, and the allowed values of a row end at a 0 as
    // well.
    for (const OBIK_ARG_DEFINITION* r = d.options; r->id; ++r) {
      ++rows;
      ++kinds[r->kind];
      used_ids.insert(r->id);
      has_positional |= r->positional;
      if (r->allowed) {
        ++with_values;
        has_values = true;
        for (const int32_t* v = r->allowed; *v; ++v) used_values.insert(*v);
      }
    }
    records_with_values += has_values;
    positional_records += has_positional;
    // A record has a value_id_to_name function exactly when at least one of its rows restricts its
    // values.
    EXPECT_EQ(has_values, d.value_id_to_name != nullptr) << d.command;
    if (d.exclusive) {
      ++exclusive_records;
      for (auto g = d.exclusive; *g; ++g) ++exclusive_lists;
    }
    if (d.one_of_required) {
      ++required_records;
      bool shared = false;
      for (auto g = d.one_of_required; *g; ++g) {
        ++required_lists;
        // The flag is added to the total after the loops, so a record counts once however many of
        // its lists appear in both arrays.
        if (d.exclusive)
          for (auto e = d.exclusive; *e; ++e) shared |= (*e == *g);
      }
      shared_records += shared;
    }
  }
  EXPECT_EQ(rows, 321);
  // The five kinds add up to the row total, 217 + 66 + 30 + 5 + 3 = 321, so no row has another
  // kind.
  EXPECT_EQ(kinds[OBIK_ARG_STRING], 217);
  EXPECT_EQ(kinds[OBIK_ARG_SWITCH], 66);
  EXPECT_EQ(kinds[OBIK_ARG_INT], 30);
  EXPECT_EQ(kinds[OBIK_ARG_LIST], 5);
  EXPECT_EQ(kinds[OBIK_ARG_UINT], 3);
  // With 17 such rows in 16 records, exactly one record has two options with restricted values.
  EXPECT_EQ(with_values, 17);
  EXPECT_EQ(records_with_values, 16);
  EXPECT_EQ(positional_records, 18);
  EXPECT_EQ(exclusive_records, 21);
  EXPECT_EQ(exclusive_lists, 25);
  EXPECT_EQ(required_records, 21);
  EXPECT_EQ(required_lists, 24);
  EXPECT_EQ(shared_records, 18);
  // Every option name but the three help switches is some command's row; every value is allowed somewhere.
  EXPECT_EQ(used_ids.size() + 3, 166u);
  EXPECT_EQ(used_values.size(), 52u);
  // Record order: eco first, then the packages eco, netlist, fitter_draw, fitter_utilities.
  EXPECT_STREQ(defs[0].command, "eco");
  // The start indices follow from the package sizes: eco fills 1 to 53, netlist 54 to 69,
  // fitter_draw 70 to 86 and fitter_utilities 87 to 107.
  EXPECT_STREQ(defs[1].command, "eco_load_design");
  EXPECT_STREQ(defs[54].command, "get_timing_node_from_iport");
  EXPECT_STREQ(defs[70].command, "fitter_draw_load");
  EXPECT_STREQ(defs[87].command, "fit_get_netlist_cookie");
}

TEST(NameLookup, AbbreviationsExactNamesAndStrangers)
{
  // An exact name wins over longer names that begin with it, so "to" is found although to_node
  // exists. A prefix counts only when it fits a single option: for place_node "lo" fits location
  // and long_help and gives 0, while "loc" and "lon" settle it.
  const LOOKUP_CASE cases[] = {
      {"make_connection", "to", PLEK_ARG_to},
      {"make_connection", "to_", 0},
      {"make_connection", "to_n", PLEK_ARG_to_node},
      {"make_connection", "t", 0},
      {"make_connection", "ti", PLEK_ARG_tieoff},
      {"make_connection", "tie", PLEK_ARG_tieoff},
      {"make_connection", "p", PLEK_ARG_port},
      {"make_connection", "from_", 0},
      {"make_connection", "from_p", PLEK_ARG_from_port},
      {"make_connection", "h", PLEK_ARG_h},
      {"make_connection", "he", PLEK_ARG_help},
      {"make_connection", "l", PLEK_ARG_long_help},
      {"make_connection", "", PLEK_ARG_EMPTY},
      {"make_connection", nullptr, PLEK_ARG_EMPTY},
      {"make_connection", "TO", 0},
      {"make_connection", "snapshot", 0},
      {"place_node", "l", 0},
      {"place_node", "lo", 0},
      {"place_node", "loc", PLEK_ARG_location},
      {"place_node", "lon", PLEK_ARG_long_help},
      {"place_node", "n", 0},
      {"place_node", "na", PLEK_ARG_name},
      {"place_node", "no", PLEK_ARG_node},
      {"fit_find_gid", "i", PLEK_ARG_i},
      {"fit_find_gid", "in", PLEK_ARG_in},
      {"fit_find_gid", "o", PLEK_ARG_out},
      {"fitter_draw_timing_paths", "to", PLEK_ARG_to_clock},
      {"fitter_draw_timing_paths", "r", 0},
      {"fitter_draw_timing_paths", "re", 0},
      {"fitter_draw_timing_paths", "rec", PLEK_ARG_recovery},
      {"fitter_draw_timing_paths", "rem", PLEK_ARG_removal},
      {"restore_eco_checkpoint", "cid", 0},
      {"restore_eco_checkpoint", "long_hel", PLEK_ARG_long_help},
      {"eco", "command", 0},
      {"eco", "arg1", 0},
      {"eco", "he", PLEK_ARG_help},
      {"eco::report_partitions", "help", PLEK_ARG_help},
  };
  for (const auto& c : cases)
    EXPECT_EQ(lookup(c.command, c.word), c.expected) << c.command << " '" << (c.word ? c.word : "(null)") << "'";
}

TEST(NameLookup, AbbreviationTableSizes)
{
  // Ten is what the help switches give by themselves when full names are left out: "he" and "hel",
  // plus the eight prefixes from "l" to "long_hel".
  EXPECT_EQ(command_abbreviation_table(plek_command_record("eco_commit_design")).entry_count(), 10u);
  EXPECT_EQ(command_abbreviation_table(plek_command_record("restore_eco_checkpoint")).entry_count(), 10u);
  EXPECT_EQ(command_abbreviation_table(plek_command_record("fitter_report_timing")).entry_count(), 80u);
  // The most entries of any command.
  uint32_t most = 0;
  for (int i = 0; i < plek_command_count(); ++i) most = std::max(most, command_abbreviation_table(i).entry_count());
  EXPECT_EQ(most, 80u);
}

TEST(NameTable, HashGrowthAndChains)
{
  EXPECT_EQ(NAME_TABLE::hash(""), 0u);
  // h = 0 ^ (0 + 0 + 'a')
  EXPECT_EQ(NAME_TABLE::hash("a"), uint32_t('a'));
  // Bytes count as signed values.
  EXPECT_EQ(NAME_TABLE::hash("\xff"), 0xffffffffu);

  NAME_TABLE t;
  EXPECT_EQ(t.bucket_count(), 61u);
  std::vector<std::string> keys;
  // The keys are complete before the first insert, because a growing vector can move its strings
  // and change their c_str pointers.
  for (int i = 0; i < 500; ++i) keys.push_back("key" + std::to_string(i));
  // insert_or_get returns a reference to the id of the entry, and the assignment fills it in.
  for (int i = 0; i < 500; ++i) t.insert_or_get(keys[i].c_str()) = i + 1;
  EXPECT_EQ(t.entry_count(), 500u);
  // 500 / 4 * 5 is 625, so the table must have grown well beyond its first 61 buckets.
  EXPECT_GE(t.bucket_count(), 500u / 4 * 5);
  for (int i = 0; i < 500; ++i) {
    const NAME_TABLE::ENTRY* e = t.find(keys[i].c_str());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->id, i + 1);
  }
  EXPECT_EQ(t.find("key500"), nullptr);
  // insert-or-get of an existing key keeps its id and adds nothing.
  EXPECT_EQ(t.insert_or_get("key7"), 8);
  EXPECT_EQ(t.entry_count(), 500u);
  // Clearing must leave a table that still accepts new keys.
  t.clear();
  EXPECT_EQ(t.find("key7"), nullptr);
  t.insert_or_get("again") = 3;
  EXPECT_EQ(t.find("again")->id, 3);
}
