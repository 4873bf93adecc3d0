/*
 * Checks how command words become parsed arguments: which calls are accepted, what message a
 * refused call leaves in the interpreter, and what the getters return afterwards. Calls mostly go
 * through parse, which turns the command word into a record number, wraps the words as Tcl objects
 * and hands both to the shared processor. The outcome comes back as a return code, a help flag,
 * the OBIK_ARGS object and the interpreter result. Besides hand-written calls, one test derives
 * its calls from the definition tables, so a command added there is exercised without a new row.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "frame_fixture.h"
#include "plek_tcl_args_auto.h"

namespace {

class Arguments : public InterpTest {
protected:
  // Parses words (the command word first) with the command's processor.
  int parse(const std::vector<std::string>& words, OBIK_ARGS& args, bool& help)
  {
    // at(0) throws on an empty list, so the words must at least name a command. The record number
    // found here is also the index into the definition table and the command cache.
    int record = plek_command_record(words.at(0));
    EXPECT_GE(record, 0) << words[0];
    help = false;
    // The fixture holds a reference to each object until its destructor runs, so the pointers in
    // v, and any that args may keep, stay valid after this method returns.
    auto v = objs(words);
    return process_command_arguments(record, &args, &help, int(v.size()), v.data());
  }
  // For tests that need just the return code and the interpreter result; the parsed values are
  // dropped on return.
  int parse(const std::vector<std::string>& words)
  {
    OBIK_ARGS args;
    bool help = false;
    return parse(words, args, help);
  }
};

// One row of the call table: the words to parse, the expected return code and, for refusals, a
// fragment of the message. With a null fragment the message is not looked at.
struct PARSE_CASE {
  std::vector<std::string> words;
  int code;
  const char* error_part;  // a part of the error message, or null
};

// Builds the call text for failure messages; {"eco", "x"} gives "eco x". Words that contain spaces
// are not quoted, so the text cannot be split back into the same words.
std::string joined(const std::vector<std::string>& w)
{
  std::string s;
  for (const auto& x : w) s += (s.empty() ? "" : " ") + x;
  return s;
}

}  // namespace

TEST_F(Arguments, CallsAcrossThePackages)
{
  // Rows probe the edges of matching and conversion. An exact name beats a longer one that starts
  // with it: -from is accepted although -from_node exists, while -fr fits several options and is
  // ambiguous. Allowed values must match in full and in case, so "fin" and "HIGH" are refused. The
  // unsigned range ends at 4294967295, and one more is an error. A word such as -3 can fill an
  // integer positional, but -cid cannot.
  const PARSE_CASE cases[] = {
      // eco package
      {{"make_connection", "-from", "a", "-to", "b"}, TCL_OK, nullptr},
      {{"make_connection", "-from_n", "a", "-to_n", "b", "-po", "d"}, TCL_OK, nullptr},
      {{"make_connection", "-fr", "a", "-to", "b"}, TCL_ERROR, "ambiguous option -fr"},
      {{"make_connection", "-from", "a"}, TCL_ERROR, "one of -to, -to_node is required"},
      {{"make_connection", "-to", "b"}, TCL_ERROR, "one of -from, -from_node, -tieoff is required"},
      {{"make_connection", "-from", "a", "-tieoff", "vcc", "-to", "b"}, TCL_ERROR, "-from, -tieoff are exclusive"},
      {{"make_connection", "-bogus"}, TCL_ERROR, "unknown option -bogus"},
      {{"make_connection", "-t", "x"}, TCL_ERROR, "ambiguous option -t"},
      {{"make_connection", "-from", "a", "-to", "b", "-from_port", "x1"}, TCL_ERROR, "expected an integer"},
      {{"make_connection", "-from", "a", "-to", "b", "-from_port", "-3"}, TCL_OK, nullptr},
      {{"make_connection", "-from", "a", "-to"}, TCL_ERROR, "missing value for -to"},
      {{"make_connection", "-from", "a", "-to", "b", "extra"}, TCL_ERROR, "too many arguments"},
      {{"modify_lutmask", "-to", "n", "-mask", "F0", "-num", "-1"}, TCL_ERROR, "expected an unsigned integer"},
      {{"modify_lutmask", "-to", "n", "-eqn", "A", "-num", "4294967295"}, TCL_OK, nullptr},
      {{"modify_lutmask", "-to", "n", "-mask", "1", "-num", "4294967296"}, TCL_ERROR, "expected an unsigned"},
      {{"eco_load_design", "-snapshot", "final"}, TCL_OK, nullptr},
      {{"eco_load_design", "-snapshot", "fin"}, TCL_ERROR, "value 'fin' not allowed for -snapshot"},
      {{"eco_load_design"}, TCL_OK, nullptr},
      {{"eco_modify_pll_division", "4", "-ip", "P", "-to", "T", "-counter", "m"}, TCL_OK, nullptr},
      {{"eco_modify_pll_phase", "4", "-ip", "P", "-to", "T", "-counter", "m"}, TCL_ERROR, "not allowed for -counter"},
      {{"eco_modify_pll_division", "-ip", "P", "-to", "T", "-counter", "m"}, TCL_ERROR, "missing required argument"},
      {{"eco_modify_pll_bandwidth", "-to", "T", "-ip", "P", "HIGH"}, TCL_ERROR, "not allowed"},
      {{"eco_modify_pll_bandwidth", "-to", "T", "-ip", "P", "high"}, TCL_OK, nullptr},
      {{"restore_eco_checkpoint", "-cid", "3"}, TCL_ERROR, "unknown option -cid"},
      {{"restore_eco_checkpoint", "3"}, TCL_OK, nullptr},
      {{"restore_eco_checkpoint", "-3"}, TCL_OK, nullptr},
      {{"restore_eco_checkpoint", "three"}, TCL_ERROR, "expected an integer"},
      {{"fitter_timing_summary"}, TCL_ERROR, "one of -hold, -recovery, -removal, -setup is required"},
      {{"fitter_timing_summary", "-hold", "-setup"}, TCL_ERROR, "exclusive"},
      {{"fitter_timing_summary", "-rec"}, TCL_OK, nullptr},
      {{"fitter_report_timing"}, TCL_OK, nullptr},
      {{"fitter_report_timing", "-hold", "-removal"}, TCL_ERROR, "exclusive"},
      {{"report_connections"}, TCL_ERROR, "one of -from, -to is required"},
      {{"report_connections", "-from", "a", "-to", "b"}, TCL_OK, nullptr},
      {{"get_insertion_length", "-from", "F", "-node", "N"}, TCL_OK, nullptr},
      {{"get_insertion_length", "-from", "F", "-port", "4"}, TCL_ERROR, "exclusive"},
      {{"get_insertion_length", "-port", "4"}, TCL_ERROR, "one of -from, -node is required"},
      // A string value is the next word even when it starts with a dash.
      {{"place_node", "-name", "-x", "-location", "X1 Y2"}, TCL_OK, nullptr},
      // eco_advanced
      {{"eco"}, TCL_ERROR, "missing required argument <command>"},
      {{"eco", "checkpoint"}, TCL_OK, nullptr},
      {{"eco", "load_design", "final", "-recompile"}, TCL_OK, nullptr},
      {{"eco", "set_kora_device_context", "-1"}, TCL_OK, nullptr},
      {{"eco", "make_cross_die", "n", "xy", "-3", "4"}, TCL_OK, nullptr},
      {{"eco", "a", "1", "2", "3", "4", "5", "6", "7", "8", "9"}, TCL_OK, nullptr},
      {{"eco", "a", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}, TCL_ERROR, "too many arguments"},
      // netlist
      {{"get_netlist_node_info", "-key", "name"}, TCL_OK, nullptr},
      {{"get_netlist_node_info", "-key", "names"}, TCL_ERROR, "not allowed for -key"},
      {{"get_netlist_port_info", "-key", "anything", "-node", "1", "-type", "iport", "-port_id", "0"}, TCL_OK, nullptr},
      {{"get_netlist_port_info", "-key", "k", "-node", "1", "-type", "iport"}, TCL_ERROR, "one of -port, -port_id"},
      {{"get_containing_bbox"}, TCL_OK, nullptr},
      {{"get_bbox_intersection"}, TCL_ERROR, "missing required argument <boxes>"},
      {{"get_bbox_intersection", "X1 Y1 X2 Y2", "X0 Y0 X3 Y3"}, TCL_OK, nullptr},
      {{"modify_bbox", "-expand", "2", "X1 Y1 X2 Y2"}, TCL_OK, nullptr},
      {{"get_netlist_ports", "-node", "1.5", "-type", "oport"}, TCL_ERROR, "expected an integer"},
      // fitter_draw
      {{"fitter_draw_load", "-format", "auto", "a.json", "b.json"}, TCL_OK, nullptr},
      {{"fitter_draw_dump", "-format", "auto"}, TCL_ERROR, "not allowed for -format"},
      {{"fitter_draw_connections", "-show_routing"}, TCL_ERROR, "one of -from, -to is required"},
      {{"fitter_draw_timing_paths", "-to", "clk"}, TCL_OK, nullptr},
      {{"fitter_draw_timing_paths", "-npaths", "-2"}, TCL_OK, nullptr},
      {{"fitter_draw_set_group_name", "-change_existing"}, TCL_ERROR, "missing required argument <group_name>"},
      // fitter_utilities
      {{"fit_find_gid", "-x", "1", "-y", "2", "-i", "3", "-in"}, TCL_OK, nullptr},
      {{"fit_find_gid", "-x", "1"}, TCL_ERROR, "missing required option -y"},
      {{"fit_rpt_gid", "-gid", "5", "-name", "-type"}, TCL_OK, nullptr},
      {{"fit_rpt_sectors", "-bogus"}, TCL_ERROR, "unknown option -bogus"},
  };
  for (const auto& c : cases) {
    // Clears the text left by the previous row, so a stale message cannot satisfy the search below
    // or mislead a failure report.
    Tcl_ResetResult(interp);
    EXPECT_EQ(parse(c.words), c.code) << joined(c.words) << " -> " << result();
    if (c.error_part) {
      EXPECT_NE(result().find(c.error_part), std::string::npos) << joined(c.words) << " -> " << result();
      // rfind with start position 0 can match at index 0 and nowhere else, so this is a prefix
      // test: a refused make_connection must begin with "ERROR: make_connection: ".
      EXPECT_EQ(result().rfind("ERROR: " + c.words[0] + ": ", 0), 0u) << result();
    }
  }
}

// Help wins over the check for required arguments: a bare eco is refused for its missing command,
// yet eco -h returns TCL_OK, sets the flag and leaves the usage text as the interpreter result.
// The help options can be abbreviated too, as -he and -lon show.
TEST_F(Arguments, HelpIsAnsweredEvenWithRequiredOptionsMissing)
{
  for (const auto& words : std::vector<std::vector<std::string>>{
           {"eco_commit_design", "-help"},
           {"eco_commit_design", "-h"},
           {"eco_commit_design", "-long_help"},
           {"eco_modify_pll_bandwidth", "-help"},
           {"modify_lutmask", "-he"},
           {"eco", "-h"},
           {"fit_rpt_gid", "-lon"},
       }) {
    OBIK_ARGS args;
    bool help = false;
    EXPECT_EQ(parse(words, args, help), TCL_OK) << joined(words) << " -> " << result();
    EXPECT_TRUE(help) << joined(words);
    EXPECT_EQ(result().rfind("Usage: " + words[0], 0), 0u) << result();
  }
  OBIK_ARGS args;
  bool help = false;
  // The return code is ignored here because the subject is the text: the long help must also spell
  // out the exclusive groups.
  parse({"modify_lutmask", "-long_help"}, args, help);
  EXPECT_NE(result().find("at most one of: -eqn, -mask"), std::string::npos) << result();
}

// One OBIK_ARGS object is reused for all the parses here, after both a refusal and successes, so
// each successful parse has to replace what the previous one left.
TEST_F(Arguments, GettersReadByIdAndPosition)
{
  OBIK_ARGS args;
  bool help = false;
  // c2p is not among the values allowed for -counter, so this parse fails; the next differs in
  // using c2, and in {T}, whose braces must survive because string values are stored as typed.
  ASSERT_EQ(parse({"eco_modify_pll_division", "7", "-ip", "P Q", "-to", "T", "-counter", "c2p"}, args, help), TCL_ERROR);
  ASSERT_EQ(parse({"eco_modify_pll_division", "7", "-ip", "P Q", "-to", "{T}", "-counter", "c2"}, args, help), TCL_OK);
  EXPECT_EQ(args.get_one_arg_option(PLEK_ARG_ip), "P Q");
  EXPECT_EQ(args.get_one_arg_option(PLEK_ARG_to), "{T}");
  // The enum getter returns the id of the matched value, not its text.
  EXPECT_EQ(args.get_enum_arg_option(PLEK_ARG_counter), PLEK_VAL_c2);
  bool given = false;
  // A positional can be read by its place, counted from 0, or by its argument id; both calls must
  // find the same 7. The flag is cleared in between so that the second call has to set it itself.
  EXPECT_EQ(args.get_int_arg_pos_option(&given, 0), 7);
  EXPECT_TRUE(given);
  given = false;
  EXPECT_EQ(args.get_int_arg_pos_option(&given, PLEK_ARG_division_value), 7);
  EXPECT_TRUE(given);

  // The words fill the positionals in order: command is "rotate", arg1 is "-5", arg2 is "x", and
  // arg3 stays empty.
  ASSERT_EQ(parse({"eco", "rotate", "-5", "x"}, args, help), TCL_OK);
  EXPECT_EQ(args.get_one_arg_pos_option(PLEK_ARG_command), "rotate");
  EXPECT_EQ(args.get_int_arg_pos_option(&given, PLEK_ARG_arg1), -5);
  EXPECT_TRUE(given);
  // "x" is present but is no integer, so the getter returns 0 and must turn the flag, still true
  // from the call before, back to false. A caller therefore tells a real 0 from a failed read by
  // the flag.
  EXPECT_EQ(args.get_int_arg_pos_option(&given, PLEK_ARG_arg2), 0);
  EXPECT_FALSE(given);
  // A positional that was not supplied yields a null object, so callers must test the pointer
  // before using it.
  EXPECT_EQ(args.get_tcl_obj_one_arg_pos_option(PLEK_ARG_arg3), nullptr);
  EXPECT_EQ(args.get_one_arg_pos_option(0), "");  // eco has ten positionals: 0 names none

  // The list positional collects loose words from both sides of -color red and keeps their order;
  // the option and its value do not end up in the list.
  ASSERT_EQ(parse({"fitter_draw_highlight_regions", "X1 Y1 X2 Y2", "-color", "red", "X3 Y3 X4 Y4"}, args, help), TCL_OK);
  EXPECT_EQ(args.get_mult_arg_pos_option(), (std::vector<std::string>{"X1 Y1 X2 Y2", "X3 Y3 X4 Y4"}));
  EXPECT_EQ(args.get_one_arg_option(PLEK_ARG_color), "red");

  // 4000000000 is above 2147483647, the largest 32-bit signed value, so it comes back intact only
  // if it is kept as unsigned all the way.
  ASSERT_EQ(parse({"fitter_report_timing", "-npaths", "4000000000", "-from", "a", "-from", "b"}, args, help), TCL_OK);
  given = false;
  EXPECT_EQ(args.get_uint_arg_option(PLEK_ARG_npaths, &given), 4000000000u);
  EXPECT_TRUE(given);
  EXPECT_EQ(args.get_one_arg_option(PLEK_ARG_from), "b");  // the last one wins
  EXPECT_FALSE(args.get_no_arg_option(PLEK_ARG_hold));
  EXPECT_FALSE(args.is_option_specified_by_user(PLEK_ARG_to));
}

// Every command accepts exactly its own options: a minimal valid call is built
// from each definition, then every named option of the command is added to it
// (accepted unless it breaks an exclusive group) and every other option name
// of the whole enumeration is refused.
TEST_F(Arguments, EveryCommandAcceptsExactlyItsOptions)
{
  const OBIK_CMD_DEFINITION* defs = plek_command_definitions();
  for (int rec = 0; rec < plek_command_count(); ++rec) {
    const OBIK_CMD_DEFINITION& d = defs[rec];
    // Picks a value the row will accept. The allowed list is checked first because such a row
    // takes nothing else; "1" is valid for signed and unsigned alike, and "v" serves for free
    // text.
    auto value_for = [&](const OBIK_ARG_DEFINITION& r) -> std::string {
      if (r.allowed) return d.value_id_to_name(r.allowed[0]);
      if (r.kind == OBIK_ARG_INT || r.kind == OBIK_ARG_UINT) return "1";
      return "v";
    };
    // The options array ends at the row whose id is 0. Indexing the rows by id lets the lambdas
    // below go from an id in a set to its definition.
    std::map<int, const OBIK_ARG_DEFINITION*> rows;
    for (const OBIK_ARG_DEFINITION* r = d.options; r->id; ++r) rows[r->id] = r;
    // Collects the ids of the smallest valid call: first the arguments that are not optional, then
    // one member for each required group that is not yet satisfied.
    std::set<int> chosen;
    for (const auto& [id, r] : rows)
      if (!r->optional) chosen.insert(id);
    // Both group tables have the same shape: an array of pointers ended by null, each pointing to
    // a list of ids ended by 0. The table pointer itself is null when a command has no such
    // groups.
    if (d.one_of_required)
      for (auto g = d.one_of_required; *g; ++g) {
        bool have = false;
        for (const int32_t* id = *g; *id; ++id) have |= chosen.count(*id) > 0;
        // Any member would satisfy the group; the first is taken. For get_insertion_length the
        // group is -from, -node, so -from is added.
        if (!have) chosen.insert((*g)[0]);
      }
    // Turns a set of ids into a call. Named options come first, in id order, and a switch gets no
    // value word. Positionals follow in definition order, since they are recognised by place and
    // id order could swap them.
    auto words_for = [&](const std::set<int>& ids) {
      std::vector<std::string> w{d.command};
      for (int id : ids) {
        const OBIK_ARG_DEFINITION& r = *rows[id];
        if (r.positional) continue;
        w.push_back(std::string("-") + argument_enum_to_name(id));
        if (r.kind != OBIK_ARG_SWITCH) w.push_back(value_for(r));
      }
      for (const OBIK_ARG_DEFINITION* r = d.options; r->id; ++r)
        if (r->positional && ids.count(r->id)) w.push_back(value_for(*r));
      return w;
    };
    auto base = words_for(chosen);
    // Stops at the first command whose minimal call fails, because the checks below extend this
    // call and would report misleading errors.
    ASSERT_EQ(parse(base), TCL_OK) << joined(base) << " -> " << result();

    // Predicts a refusal: true when two or more ids of the set fall in one exclusive group. For
    // get_insertion_length, -from with -port counts 2 in the same group and is refused, while
    // -from with -node is accepted.
    auto breaks_exclusive = [&](const std::set<int>& ids) {
      if (!d.exclusive) return false;
      for (auto g = d.exclusive; *g; ++g) {
        int n = 0;
        for (const int32_t* id = *g; *id; ++id) n += ids.count(*id) > 0;
        if (n >= 2) return true;
      }
      return false;
    };
    for (const auto& [id, r] : rows) {
      if (r->positional || chosen.count(id)) continue;
      std::set<int> with = chosen;
      with.insert(id);
      // The call is rebuilt from the larger set rather than extended at the end, which keeps the
      // positionals behind all named options.
      auto words = words_for(with);
      EXPECT_EQ(parse(words), breaks_exclusive(with) ? TCL_ERROR : TCL_OK) << joined(words) << " -> " << result();
    }
    // With a positional slot free, a dash word that names no option is a value.
    bool free_slot = false;
    // A list positional counts as free even when the minimal call already fills it, because it
    // goes on taking words.
    for (const auto& [id, r] : rows) free_slot |= r->positional && (!chosen.count(id) || r->kind == OBIK_ARG_LIST);
    for (int id = 4; id <= PLEK_AUTO_ARGUMENT_COUNT && !free_slot; ++id) {
      // Skips the command's own named options, which were tried above. The name of a positional is
      // still tested: a dash in front of it does not make it an option.
      if (rows.count(id) && !rows[id]->positional) continue;
      // A stranger's name is refused unless it abbreviates one of this command's options.
      std::string name = argument_enum_to_name(id);
      if (d.name_to_arg_id(name.c_str()) != 0) continue;
      auto words = base;
      words.push_back("-" + name);
      words.push_back("v");
      EXPECT_EQ(parse(words), TCL_ERROR) << joined(words);
    }
  }
}

TEST_F(Arguments, CommandObjectIsBuiltOncePerCommand)
{
  int record = plek_command_record("get_loaded_snapshot");
  // Earlier tests may already have filled this slot, so it is emptied to force a build. The
  // counter covers all commands, which is why the test compares it with its earlier value instead
  // of with a fixed number.
  get_cmd_cache().slots[record].reset();
  int before = OBIK_CMD::constructed_count();
  parse({"get_loaded_snapshot"});
  // The second call asks for help and must still reuse the object built by the first, so the count
  // rises by exactly one.
  parse({"get_loaded_snapshot", "-help"});
  EXPECT_EQ(OBIK_CMD::constructed_count(), before + 1);
}

TEST_F(Arguments, NullArgumentsAreAnInternalError)
{
  bool help = false;
  auto v = objs({"eco", "x"});
  try {
    // Calls the command's own entry point, since parse can't pass a null args. The fixture has
    // switched internal errors to test mode, so the failed check arrives as an exception instead
    // of ending the process.
    process_eco_arguments(nullptr, &help, 2, v.data());
    FAIL();
  } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
    // The condition is compared as text, so rewording the check in the processor, even to an
    // equivalent expression, breaks this test.
    EXPECT_EQ(e.condition, "args != 0");
    EXPECT_EQ(e.file, "fitter/plek/plek_tcl_args_auto.cpp");
  }
}

TEST_F(Arguments, SharedRequiredGroupsPointAtTheExclusiveLists)
{
  const OBIK_CMD_DEFINITION& mc = plek_command_definitions()[plek_command_record("make_connection")];
  ASSERT_NE(mc.one_of_required, nullptr);
  // These compare addresses, not contents: both tables must point to the very same list, so a
  // change to one group changes the other with it.
  EXPECT_EQ(mc.one_of_required[0], mc.exclusive[0]);
  EXPECT_EQ(mc.one_of_required[1], mc.exclusive[1]);
  EXPECT_EQ(mc.one_of_required[2], nullptr);
  const OBIK_CMD_DEFINITION& gil = plek_command_definitions()[plek_command_record("get_insertion_length")];
  // Here the groups differ and need separate lists: one of -from, -node is required, but the
  // exclusive list holds -port in second place. Sharing one list would change which calls are
  // accepted.
  EXPECT_NE(gil.one_of_required[0], gil.exclusive[0]);
  EXPECT_EQ(gil.one_of_required[0][0], PLEK_ARG_from);
  EXPECT_EQ(gil.one_of_required[0][1], PLEK_ARG_node);
  EXPECT_EQ(gil.exclusive[0][1], PLEK_ARG_port);
}
