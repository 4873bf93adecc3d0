// The library's message catalogue and the ECO posting operations.
#include <gtest/gtest.h>
#include <tcl.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "cfg/cfg.h"
#include "msg/msg.h"
#include "obik/obik.h"
#include "plek_eco_translator.h"
#include "plek_messages.h"

namespace {

using WORDS = std::vector<std::string>;

// The host's post_message stand-in of these tests: records its words.
int record_post_message(ClientData data, Tcl_Interp*, int objc, Tcl_Obj* const objv[])
{
  // Copies each word into a std::string, so the record stays valid after Tcl releases its objects.
  // Word 0 is the command name, so a call "post_message -type error TEXT" leaves the type at index
  // 2 and the text at index 3, where the tests look for them.
  WORDS words;
  for (int i = 0; i < objc; ++i) words.emplace_back(Tcl_GetString(objv[i]));
  static_cast<std::vector<WORDS>*>(data)->push_back(std::move(words));
  return TCL_OK;
}

// Gives each test its own interpreter with a recording post_message command. The settings, the
// message log, the suppressed ids and the suppress-errors latch live outside the fixture, so they
// are reset on both sides of a test; otherwise one test's settings would decide what the next one
// posts.
class PlekMessages : public ::testing::Test {
protected:
  // Tcl has to be initialised once in an embedding program before the first interpreter is
  // created, hence per suite and not per test.
  static void SetUpTestSuite() { Tcl_FindExecutable(nullptr); }

  void SetUp() override
  {
    m_interp = Tcl_CreateInterp();
    // The command keeps the address of m_posted as its client data. That pointer stays good
    // because TearDown deletes the interpreter while the fixture object still exists.
    Tcl_CreateObjCommand(m_interp, "post_message", record_post_message, &m_posted, nullptr);
    obik_set_interpreter(m_interp);
    cfg_clear();
    msg_clear_log();
    msg_set_printing(false);
    MSG_INDEX::get_default_index().clear_suppressed();
    // Forgets the latched value, so the first posting of the test reads the settings afresh. A
    // test may therefore still set its ini values after SetUp, as long as it does so before it
    // posts anything.
    reset_suppress_errors_flag_for_testing();
  }

  void TearDown() override
  {
    // Detach first, delete second: the library must not be left holding a pointer to a deleted
    // interpreter.
    obik_set_interpreter(nullptr);
    Tcl_DeleteInterp(m_interp);
    cfg_clear();
    // These switches are changed by single tests and put back here, so they are restored even when
    // a failed ASSERT leaves the test body early.
    msg_set_printing(true);
    msg_set_debug(false);
    msg_set_debug_tag_level("PLEK", 0);
    MSG_INDEX::get_default_index().clear_suppressed();
    MSG_INTERNAL_ERROR::set_test_mode(false);
    reset_suppress_errors_flag_for_testing();
  }

  // Catalogue records of the log, in order.
  static std::vector<MSG_LOG_RECORD> catalogue_log()
  {
    // Returns copies, so a result stays usable after msg_clear_log(). Debug lines are filtered out
    // by their channel; tests that care about them read msg_log() directly.
    std::vector<MSG_LOG_RECORD> out;
    for (const auto& r : msg_log())
      if (r.channel == MSG_CHANNEL::CATALOGUE) out.push_back(r);
    return out;
  }

  Tcl_Interp* m_interp = nullptr;
  // Filled only through the post_message command, that is by the free-text postings. Catalogue
  // messages show up in the message log instead.
  std::vector<WORDS> m_posted;  // words of every post_message call
};

// Converts the constructor's own message type to the common base by a plain return. No cast is
// involved, so a constructor returning an unrelated type would not compile.
template <typename MSG>
MSG_POST* as_post(MSG* msg)
{
  return msg;
}

// One expected catalogue entry. The message is built through a function pointer and not stored,
// because each test needs a fresh one and because suppression has to be set before the message is
// constructed.
struct CATALOGUE_ROW {
  unsigned id;
  const char* id_name;
  MSG_POST_TYPE type;
  MSG_POST* (*make)();
  const char* text;
};

// String arguments are "A<position>", int arguments 40 + position.
#define ROW(NAME, TYPE, ARGS, TEXT) \
  CATALOGUE_ROW { NAME, #NAME, MSG_POST_TYPE_##TYPE, []() -> MSG_POST* { return as_post(msg_##NAME ARGS); }, TEXT }

// ROW(PLEK_ECO_SCRIPT_FAIL, ERROR, (41, "A2"), ...) calls msg_PLEK_ECO_SCRIPT_FAIL(41, "A2"); the
// inner parentheses carry the whole argument list through the macro as one argument. Since each
// value names its position, swapped arguments show up in the text. The checkpoint row departs from
// this and passes 4294967295, the largest 32-bit unsigned value, which would print as -1 if it
// were formatted as signed. Texts are compared exactly, trailing blanks included.
const CATALOGUE_ROW k_catalogue[] = {
    ROW(PLEK_CHECK_PLACEMENT_FOUND_ILLEGAL_ALE, ERROR, (),
        "The following nodes are in an invalid ALP configuration after applying ECO modifications:"),
    ROW(PLEK_ECO_ATOM_NOT_IN_SAME_NETLIST, ERROR, ("A1", "A2"),
        "ECO: Cannot make connection from A1 to A2 because they are not in the same partition."),
    ROW(PLEK_ECO_CANNOT_REMOVE_TYPE, ERROR, ("A1"),
        "ECO: Cannot remove node A1 since it is neither a LUT nor LAB FF."),
    ROW(PLEK_ECO_CANNOT_REROUTE_DEDICATED_CONNECTION, ERROR, ("A1", "A2"),
        "ECO: Cannot make routing changes on dedicated connections from A1 to A2."),
    ROW(PLEK_ECO_CANNOT_TIE_TO_GND_VCC, ERROR, ("A1"),
        "ECO: Cannot tie the specified input port to A1."),
    ROW(PLEK_ECO_CANNOT_UNPLACE_TYPE, ERROR, ("A1"),
        "ECO: Cannot unplace node A1 since it is neither a LUT nor LAB FF."),
    ROW(PLEK_ECO_CLOCK_FAILURE_SUB, WARNING, ("A1", "A2"),
        "A1% of the clock legality failures are due to A2."),
    ROW(PLEK_ECO_COMMAND_FAILED, WARNING, ("A1"),
        "ECO command failed: A1."),
    ROW(PLEK_ECO_DISCONNECT_CLK, ERROR, ("A1"),
        "ECO: Unable to disconnect clock port on node A1. Use make_connection instead to make a new connection "
        "to the clock port."),
    ROW(PLEK_ECO_DISCONNECT_PIN_NO_FANOUT, ERROR, (),
        "ECO: Unable to remove a connection with an I/O that results in having a disconnected port."),
    ROW(PLEK_ECO_DO_NOT_SUPPORT_VOLU, ERROR, (),
        "ECO: Cannot remove the connection with Ravel-Registers on the path. Use the make_connection command "
        "to make connection changes to Ravel-Registers."),
    ROW(PLEK_ECO_FAILED_PLACEMENT, WARNING, ("A1", "A2"),
        "Failed to place node A1 due to A2."),
    ROW(PLEK_ECO_FAILED_PLACEMENT_SUB, WARNING, ("A1", "A2"),
        "A1% of the locations failed due to A2."),
    ROW(PLEK_ECO_FAILED_PLACEMENT_TOP, WARNING, ("A1", "A2"),
        "ECO: Failed to find a valid location for node A1 A2."),
    ROW(PLEK_ECO_GENERIC_NODE_NOT_FOUND, ERROR, (),
        "ECO: Node cannot be found in the netlist."),
    ROW(PLEK_ECO_INPUT_PORT_NOT_FOUND, ERROR, ("A1", "A2"),
        "ECO: Could not find input port A1 on node A2."),
    ROW(PLEK_ECO_INVALID_CHECKPOINT, ERROR, (4294967295u),
        "ECO: Invalid checkpoint \"4294967295\"."),
    ROW(PLEK_ECO_INVALID_CURRENT_STRENGTH_VALUE, ERROR, (),
        "ECO: The specified Current Strength value is invalid."),
    ROW(PLEK_ECO_INVALID_IO_TYPE, ERROR, ("A1", "A2"),
        "ECO: Cannot change the A1 setting on a node that is not an A2."),
    ROW(PLEK_ECO_INVALID_MASK_VALUE, ERROR, ("A1"),
        "ECO: Invalid LUT mask value A1."),
    ROW(PLEK_ECO_IO_TURN_INCREMENTAL_TIMING_OFF, INFO, (),
        "ECO: Incremental timing updates and timing-driven ECO options are disabled following an I/O parameter "
        "change. A full timing update will be performed when ECO changes are committed (during "
        "eco_commit_design)."),
    ROW(PLEK_ECO_LUTMASK_MOD_FAIL, ERROR, ("A1"),
        "ECO: Unable to modify lutmask on node A1"),
    ROW(PLEK_ECO_LUT_IS_ENCRYPTED, ERROR, ("A1"),
        "The LUT A1 is from an encrypted source file. LUT-mask will not be reported."),
    ROW(PLEK_ECO_MIFS_PROCESSED, INFO, (),
        "Processed the following Memory Initialization File(s):"),
    ROW(PLEK_ECO_MIF_NOT_FOUND, WARNING, ("A1"),
        "Cannot find the Memory Initialization File A1. Skipped updates for this file."),
    ROW(PLEK_ECO_MODIFIED_NODES_UNPLACED, ERROR, (),
        "ECO: ECO-modified nodes must be placed before committing the design. See error messages below for a "
        "list of unplaced ECO-modified nodes."),
    ROW(PLEK_ECO_MODIFIED_NODE_UNCONNECTED, WARNING, ("A1"),
        "Detected unconnected ECO-modified node: A1."),
    ROW(PLEK_ECO_MODIFIED_NODE_UNPLACED, ERROR, ("A1"),
        "ECO: Detected unplaced ECO-modified node: A1."),
    ROW(PLEK_ECO_NODE_NOT_FOUND, ERROR, ("A1"),
        "ECO: Node with name A1 cannot be found in the netlist."),
    ROW(PLEK_ECO_NODE_NOT_PLACED, ERROR, ("A1"),
        "ECO: Node A1 is not placed."),
    ROW(PLEK_ECO_NOT_LCELL, ERROR, ("A1"),
        "ECO: The specified node A1 does not have a LUT mask."),
    ROW(PLEK_ECO_NOT_LUT6_OR_FRAC, WARNING, ("A1"),
        "ECO: The specified node A1 is not supported for LUT Equation computation. LUT equations aren't "
        "supported for arithmetic LUTs, logic modules or LUTs with more than 6 inputs, hence the lutmask will "
        "be returned instead."),
    ROW(PLEK_ECO_NO_MIFS_PROCESSED, WARNING, (),
        "Cannot find a valid Memory Initialization File to process."),
    ROW(PLEK_ECO_OTERM_NOT_FOUND, ERROR, ("A1"),
        "ECO: Output signal with name A1 cannot be found in the netlist. "),
    ROW(PLEK_ECO_OUTPUT_PORT_NOT_FOUND, ERROR, ("A1", "A2"),
        "ECO: Could not find output port A1 on node A2."),
    ROW(PLEK_ECO_PARAM_CHANGED_WITH_ERROR, WARNING, ("A1", "A2", "A3"),
        "The new setting A1 to A2 for node A3 is successfuly set. However, check other generated critical "
        "warnings or errors."),
    ROW(PLEK_ECO_PARAM_CHANGES_FAILED, ERROR, ("A1", "A2", "A3"),
        "Failed setting the value A1 to A2 for node A3."),
    ROW(PLEK_ECO_PARAM_CHANGES_SUCCESSFUL, INFO, ("A1", "A2", "A3"),
        "Successfully set the new setting A1 to to A2 for node A3."),
    ROW(PLEK_ECO_PARAM_INVALID_SETTING, ERROR, ("A1", "A2"),
        "The entered value A1 for parameter A2 is not within the valid range."),
    ROW(PLEK_ECO_PARAM_NOT_MODIFIABLE, ERROR, ("A1"),
        "The entered parameter A1 is not modifiable by user."),
    ROW(PLEK_ECO_PARAM_WRONG_NAME, ERROR, ("A1"),
        "The entered parameter name A1 is incorrect."),
    ROW(PLEK_ECO_PIN_IS_VIRTUAL_PIN, INFO, ("A1"),
        "ECO: Target A1 is a Virtual Pin."),
    ROW(PLEK_ECO_PLACE_NODE_WITHOUT_CLOCK, ERROR, ("A1", "A2"),
        "ECO: Unable to A1 flip-flop A2 without CLK port. Use make_connection to connect to the CLK port and "
        "try again."),
    ROW(PLEK_ECO_PORT_NOT_FOUND, ERROR, ("A1", "A2"),
        "ECO: Could not find WYSIWYG port A1 on node A2. Use the report_ports command to see the valid ports "
        "for this node. "),
    ROW(PLEK_ECO_PROCESSED_MIF_CONTENT, INFO, ("A1"),
        "Processed Memory Initialization File A1"),
    ROW(PLEK_ECO_REDUNDANT_ARGUMENT, ERROR, (),
        "ECO: Command report_connections received redundant arguments."),
    ROW(PLEK_ECO_REPORT_DESIGN_LOADED, ERROR, (),
        "This command can run only when no design is loaded. Unload the design with eco_unload_design."),
    ROW(PLEK_ECO_REPORT_LEGAL_LOCATION_INVALID_REGION, ERROR, ("A1", "A2"),
        "ECO: A1 is constrained to an invalid search region A2."),
    ROW(PLEK_ECO_REPORT_LEGAL_LOCATION_LARGE_SEARCH_REGION, ERROR, ("A1", 42),
        "The region \"A1\" contains more than 42 locations. Searching the region may take longer than desired. "
        "Either modify the region or append \"-patient\" to the command to override the region size "
        "restriction."),
    ROW(PLEK_ECO_REPORT_NO_DESIGN_LOADED, ERROR, (),
        "This command can run only after a design is loaded. Load the design with eco_load_design."),
    ROW(PLEK_ECO_REPORT_TIMING_NOT_LEGALIZED, INFO, (),
        "Not in a legalized state"),
    ROW(PLEK_ECO_REROUTE_FAILED, ERROR, ("A1", "A2", "A3", "A4", 45, "A6", "A7"),
        "Failed to reroute node A1 port A2 with targeted setup slack A3 ns and hold slack A4 ns in 45 "
        "attempts. The closest rerouted result is a setup slack of A6 ns and a hold slack of A7 ns."),
    ROW(PLEK_ECO_ROUTE_DOES_NOT_EXIST, ERROR, ("A1", "A2"),
        "ECO: Cannot remove the connection because the path from A1 to A2 does not exist."),
    ROW(PLEK_ECO_SCRIPT_FAIL, ERROR, (41, "A2"),
        "ECO: Failed to process the ECO command at line 41 of the TCL script A2."),
    ROW(PLEK_ILLEGAL_ALE_NODE, INFO, ("A1"),
        "Node A1"),
    ROW(PLEK_PLACED_NODE, INFO, ("A1", "A2"),
        "Successfully placed node A1 at A2"),
};

#undef ROW

// Builds, inspects and posts each row in turn. The settings are empty here, so the latch is read
// as off at the first posting and the types reach the log unchanged.
TEST_F(PlekMessages, EveryConstructorRendersItsCatalogueText)
{
  // A new constructor needs a row in the table and a new count here; the ids without a constructor
  // are covered by the next test.
  ASSERT_EQ(std::size(k_catalogue), 56u);
  std::vector<MSG_REGISTERED_ID> registered = msg_registered_ids();
  for (const auto& row : k_catalogue) {
    SCOPED_TRACE(row.id_name);
    msg_clear_log();
    MSG_POST* msg = row.make();
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(msg->get_id(), row.id);
    EXPECT_EQ(msg->get_type(), row.type);
    // Picks the letter by the enum's value, which works only while error, information and warning
    // are numbered 0, 1 and 2 in that order.
    EXPECT_EQ(msg->get_severity_letter(), "EIW"[row.type]);
    // Searches by id because the table is sorted by name while the registry keeps an order of its
    // own.
    auto reg = std::find_if(registered.begin(), registered.end(), [&](auto& r) { return r.id == row.id; });
    ASSERT_NE(reg, registered.end());
    EXPECT_EQ(reg->type, row.type);

    post_eco_message(msg);
    auto log = catalogue_log();
    // The log was cleared at the top of the loop, so a single record proves that this row posted
    // exactly once.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].text, row.text);
    EXPECT_EQ(log[0].id, row.id);
    EXPECT_EQ(log[0].id_name, row.id_name);
    EXPECT_EQ(log[0].type, row.type);
    EXPECT_TRUE(log[0].registered);
  }
}

// The 61 ids are the 56 of the table plus the five checked at the end. Those five are errors, so
// the table's 38 errors become 43, while the 10 warnings and 8 information messages are the same
// in both.
TEST_F(PlekMessages, SixtyOneIdsAreRegisteredInOrder)
{
  std::vector<MSG_REGISTERED_ID> ids = msg_registered_ids();
  ASSERT_EQ(ids.size(), size_t(PLEK_MESSAGE_ID_COUNT));
  auto count = [&](MSG_POST_TYPE type) {
    return std::count_if(ids.begin(), ids.end(), [&](auto& r) { return r.type == type; });
  };
  EXPECT_EQ(count(MSG_POST_TYPE_ERROR), 43);
  EXPECT_EQ(count(MSG_POST_TYPE_WARNING), 10);
  EXPECT_EQ(count(MSG_POST_TYPE_INFO), 8);
  // Pins the order by its first, second and last entry; the ids in between may move without
  // failing here.
  EXPECT_EQ(ids.front().id, 20803u);
  EXPECT_EQ(ids[1].id, 20874u);
  EXPECT_EQ(ids.back().id, 23210u);
  // Registered without a constructor: errors all.
  for (unsigned id : {21972u, 20883u, 21879u, 21913u, 20893u}) {
    auto it = std::find_if(ids.begin(), ids.end(), [&](auto& r) { return r.id == id; });
    // Stops before the iterator is dereferenced, which would be undefined for an id that was not
    // found.
    ASSERT_NE(it, ids.end()) << id;
    EXPECT_EQ(it->type, MSG_POST_TYPE_ERROR) << id;
  }
}

// Suppressing an id silences the 18 warning and information rows but has no effect on the 38
// errors.
TEST_F(PlekMessages, SuppressedWarningsAndInformationPostNothingErrorsStillPost)
{
  for (const auto& row : k_catalogue) {
    SCOPED_TRACE(row.id_name);
    msg_clear_log();
    // Has to come before row.make(): the message is already expected to be null right after
    // construction, before anything is posted.
    MSG_INDEX::get_default_index().set_suppressed(row.id, true);
    MSG_POST* msg = row.make();
    // A suppressed constructor still returns an object, one whose is_null() is true, so callers
    // can post it or nest it without testing the pointer.
    ASSERT_NE(msg, nullptr);
    bool error = row.type == MSG_POST_TYPE_ERROR;
    EXPECT_EQ(msg->is_null(), !error);
    post_eco_message(msg);
    EXPECT_EQ(catalogue_log().size(), error ? 1u : 0u);
    MSG_INDEX::get_default_index().set_suppressed(row.id, false);
  }
}

struct LATCH_CASE {
  std::optional<const char*> rapid;  // ini rapid_eco_suppress_errors; nullopt: unset
  std::optional<const char*> plek;   // ini plek_eco_suppress_errors
  // Expected state of the latch after the first posting.
  bool suppress;
};

// The result amounts to a logical or of the two switches: either one turns suppression on, and an
// unset key counts like "off". For example, "off" with "on" gives true, and so does "on" with
// "off". The value "1" is accepted as well as "on".
TEST_F(PlekMessages, LatchTakesRapidSwitchElsePlekSwitch)
{
  const LATCH_CASE cases[] = {
      {std::nullopt, std::nullopt, false}, {"on", std::nullopt, true}, {"on", "off", true},
      {"off", "on", true},                 {std::nullopt, "1", true},  {"off", "off", false},
      {"off", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rapid.value_or("unset") << " / " << c.plek.value_or("unset"));
    cfg_clear();
    if (c.rapid) cfg_set_value("rapid_eco_suppress_errors", *c.rapid);
    if (c.plek) cfg_set_value("plek_eco_suppress_errors", *c.plek);
    // Must follow the new settings and precede the first posting; without it each case would run
    // with the latch of the first one.
    reset_suppress_errors_flag_for_testing();
    msg_clear_log();
    m_posted.clear();

    post_eco_message(msg_PLEK_ECO_NODE_NOT_PLACED("n"));
    post_eco_message(msg_PLEK_PLACED_NODE("n", "X1 Y2"));
    post_eco_error("failed %s", "n");
    // post_tcl_message passes on the type it is given, so its "error" stays an error even in the
    // cases where post_eco_error turns into a warning.
    post_tcl_message("error", "kept %d", 3);
    post_tcl_message("info", "kept");

    MSG_POST_TYPE demoted = c.suppress ? MSG_POST_TYPE_WARNING : MSG_POST_TYPE_ERROR;
    auto log = catalogue_log();
    // Five postings but two records: the three free texts go to the post_message command and are
    // checked in m_posted below.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].type, demoted);
    // With suppression on, the information message is logged as a warning too. The latch thus sets
    // the type of whatever post_eco_message posts, and does more than lower errors.
    EXPECT_EQ(log[1].type, c.suppress ? MSG_POST_TYPE_WARNING : MSG_POST_TYPE_INFO);
    std::vector<WORDS> expected = {
        {"post_message", "-type", c.suppress ? "warning" : "error", "failed n"},
        {"post_message", "-type", "error", "kept 3"},
        {"post_message", "-type", "info", "kept"},
    };
    EXPECT_EQ(m_posted, expected);
  }
}

// Covers both directions of the latch: a value read as on survives switching the settings off, and
// a value read as off survives switching them on.
TEST_F(PlekMessages, LatchIsReadOnceAtTheFirstPosting)
{
  // Set before the first posting: counts.
  cfg_set_on("plek_eco_suppress_errors");
  post_eco_error("first");
  // Changed afterwards: ignored for the rest of the process.
  cfg_set_off("plek_eco_suppress_errors");
  cfg_set_off("rapid_eco_suppress_errors");
  post_eco_error("second");
  post_eco_message(msg_PLEK_ECO_GENERIC_NODE_NOT_FOUND());
  // Only the two free texts arrive here; the catalogue message posted after them is checked in the
  // log.
  ASSERT_EQ(m_posted.size(), 2u);
  EXPECT_EQ(m_posted[0][2], "warning");
  EXPECT_EQ(m_posted[1][2], "warning");
  ASSERT_EQ(catalogue_log().size(), 1u);
  EXPECT_EQ(catalogue_log()[0].type, MSG_POST_TYPE_WARNING);

  // And the other way round: off at the first posting stays off.
  reset_suppress_errors_flag_for_testing();
  m_posted.clear();
  // Any posting fixes the latch, even this one, whose own type does not depend on it. Both
  // switches are off at this point, so turning one on afterwards comes too late for "third".
  post_tcl_message("info", "reads the latch");
  cfg_set_on("rapid_eco_suppress_errors");
  post_eco_error("third");
  ASSERT_EQ(m_posted.size(), 2u);
  EXPECT_EQ(m_posted[1][2], "error");
}

// The texts hold characters that Tcl would split, substitute or run if the call were put together
// as a script: "[error boom]" would execute a command and "$z" would read a variable. Each must
// arrive as a single word with the same bytes, and the empty text must still arrive as a fourth
// word.
TEST_F(PlekMessages, FreeTextsArriveAsOneUnchangedWord)
{
  const char* texts[] = {
      "a[3]", "x}y", "$z", "{", "}", "\"q\"", "back\\slash", "  blanks  ", "a;b", "[error boom]",
      "two\nlines", "{unbalanced", "ECO: Node top|q[3] {x} $v \\n \"end", "",
  };
  for (const char* text : texts) {
    m_posted.clear();
    post_eco_error("%s", text);
    post_tcl_message("warning", "%s", text);
    std::vector<WORDS> expected = {{"post_message", "-type", "error", text}, {"post_message", "-type", "warning", text}};
    EXPECT_EQ(m_posted, expected) << text;
  }
  // Arguments may be std::string as well.
  m_posted.clear();
  // Strings are formatted by their content with %s, without c_str() at the call.
  post_eco_error("Node %s at %s", std::string("q[3]"), std::string("X{1}"));
  ASSERT_EQ(m_posted.size(), 1u);
  EXPECT_EQ(m_posted[0][3], "Node q[3] at X{1}");
}

TEST_F(PlekMessages, FreeTextsAreCutAt4095Bytes)
{
  struct CASE {
    std::string text;
    // Expected length in bytes, not in characters.
    size_t kept;
  };
  // The letter e with an acute accent in UTF-8, two bytes long.
  const std::string e_acute = "\xc3\xa9";
  // With 4094 x's, the accented letter would take bytes 4095 and 4096. Keeping its first byte
  // alone would break the UTF-8, so the cut moves back to 4094. With 4093 x's the letter ends
  // exactly at byte 4095 and is kept whole, while "tail" is lost.
  const CASE cases[] = {
      {std::string(5000, 'x'), 4095},
      {std::string(4095, 'x'), 4095},
      {std::string(4096, 'x'), 4095},
      // A two-byte character across the limit is dropped whole.
      {std::string(4094, 'x') + e_acute + "tail", 4094},
      {std::string(4093, 'x') + e_acute + "tail", 4095},
  };
  for (const auto& c : cases) {
    m_posted.clear();
    post_tcl_message("info", "%s", c.text);
    ASSERT_EQ(m_posted.size(), 1u);
    const std::string& word = m_posted[0][3];
    EXPECT_EQ(word.size(), c.kept) << c.text.size();
    // Compares inside EXPECT_TRUE, so a failure prints the length and not two texts of thousands
    // of bytes.
    EXPECT_TRUE(word == c.text.substr(0, c.kept)) << c.text.size();
  }
}

// Two placeholders with one argument: the posting still goes through, with a description of the
// mismatch as its text, so the caller gets no exception.
TEST_F(PlekMessages, BadFormatPostsTheMismatchListing)
{
  post_eco_error("%s and %s", "only one");
  ASSERT_EQ(m_posted.size(), 1u);
  // rfind with start position 0 can match only at the beginning, so this is a prefix test. What
  // the listing says after the format line is left open.
  EXPECT_EQ(m_posted[0][3].rfind("ERROR: args not compatible with format string\nformat: %s and %s\n", 0), 0u)
      << m_posted[0][3];
}

TEST_F(PlekMessages, PostingAFreeTextWithoutInterpreterIsAnInternalError)
{
  // Makes an internal error arrive as an exception the test can catch; TearDown switches the mode
  // off again.
  MSG_INTERNAL_ERROR::set_test_mode(true);
  // Only the library's pointer is cleared. The interpreter itself lives on, so TearDown can still
  // delete it.
  obik_set_interpreter(nullptr);
  try {
    post_eco_error("lost");
    FAIL() << "no internal error";
  } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
    EXPECT_EQ(e.condition, "tcl_interp");
    EXPECT_EQ(e.tag, "PLEK");
  }
  EXPECT_TRUE(m_posted.empty());
}

// The named message appears only when the id text is empty and the name is not. Any id text, even
// together with a name, leads to the generic message, and so do two empty texts.
TEST_F(PlekMessages, NodeNotFoundPicksTheNamedOrTheGenericMessage)
{
  struct CASE {
    const char* id_text;
    const char* name_text;
    unsigned id;
    const char* text;
  };
  const CASE cases[] = {
      {"", "top|q[3]", PLEK_ECO_NODE_NOT_FOUND, "ECO: Node with name top|q[3] cannot be found in the netlist."},
      {"17", "", PLEK_ECO_GENERIC_NODE_NOT_FOUND, "ECO: Node cannot be found in the netlist."},
      {"17", "top|q", PLEK_ECO_GENERIC_NODE_NOT_FOUND, "ECO: Node cannot be found in the netlist."},
      {"", "", PLEK_ECO_GENERIC_NODE_NOT_FOUND, "ECO: Node cannot be found in the netlist."},
  };
  for (const auto& c : cases) {
    msg_clear_log();
    post_node_not_found(c.id_text, c.name_text);
    auto log = catalogue_log();
    ASSERT_EQ(log.size(), 1u) << c.id_text << "/" << c.name_text;
    EXPECT_EQ(log[0].id, c.id);
    EXPECT_EQ(log[0].text, c.text);
    EXPECT_EQ(log[0].type, MSG_POST_TYPE_ERROR);
  }

  // The generic message carries the id in a debug line when the gate is open.
  msg_set_debug(true);
  msg_set_debug_tag_level("PLEK", 2);
  msg_clear_log();
  post_node_not_found("17", "");
  // Reads the whole log because catalogue_log() would drop the debug line. The catalogue record
  // comes first and the debug line second.
  ASSERT_EQ(msg_log().size(), 2u);
  EXPECT_EQ(msg_log()[1].channel, MSG_CHANNEL::DEBUG);
  EXPECT_EQ(msg_log()[1].text, "Node with ID 17 not found");
}

// Builds two trees, posts only their roots and checks the flattened log. Sub-messages are attached
// before the root is posted and are logged with it.
TEST_F(PlekMessages, SubMessagesNestAndOnlyTheTopIsDemoted)
{
  // Turned on before the first posting, since the latch would otherwise be read as off.
  cfg_set_on("rapid_eco_suppress_errors");
  MSG_W* top = msg_PLEK_ECO_FAILED_PLACEMENT_TOP("n", "in region R");
  MSG_W* reason = msg_PLEK_ECO_FAILED_PLACEMENT_SUB("60", "legality");
  reason->add_msg(msg_PLEK_ECO_CLOCK_FAILURE_SUB("50", "clock sectors"));
  top->add_msg(reason);
  MSG_I* mifs = msg_PLEK_ECO_MIFS_PROCESSED();
  MSG_I* mif = msg_PLEK_ECO_PROCESSED_MIF_CONTENT("/p/ram.mif");
  mif->add_location("ram.mif", MSG_TEXT_LOCATION_SCHEMA{0, 0}, "", "");
  mifs->add_msg(mif);
  // A suppressed sub-message adds nothing.
  MSG_INDEX::get_default_index().set_suppressed(PLEK_PLACED_NODE, true);
  mifs->add_msg(msg_PLEK_PLACED_NODE("n", "X1 Y1"));
  post_eco_message(top);
  post_eco_message(mifs);

  auto log = catalogue_log();
  // Three records come from the placement tree and two from the memory file tree; the suppressed
  // sub-message leaves no gap.
  ASSERT_EQ(log.size(), 5u);
  struct EXPECTED {
    unsigned id;
    int depth;
    MSG_POST_TYPE type;
    const char* text;
  };
  // Each parent is followed directly by its children, with the depth growing by one per level. The
  // memory file root is an information message logged as a warning, while its child keeps its
  // information type: the latch acts on the message being posted and not on what is nested in it.
  const EXPECTED expected[] = {
      {PLEK_ECO_FAILED_PLACEMENT_TOP, 0, MSG_POST_TYPE_WARNING, "ECO: Failed to find a valid location for node n in region R."},
      {PLEK_ECO_FAILED_PLACEMENT_SUB, 1, MSG_POST_TYPE_WARNING, "60% of the locations failed due to legality."},
      {PLEK_ECO_CLOCK_FAILURE_SUB, 2, MSG_POST_TYPE_WARNING, "50% of the clock legality failures are due to clock sectors."},
      {PLEK_ECO_MIFS_PROCESSED, 0, MSG_POST_TYPE_WARNING, "Processed the following Memory Initialization File(s):"},
      {PLEK_ECO_PROCESSED_MIF_CONTENT, 1, MSG_POST_TYPE_INFO, "Processed Memory Initialization File /p/ram.mif"},
  };
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(log[i].id, expected[i].id);
    EXPECT_EQ(log[i].depth, expected[i].depth);
    EXPECT_EQ(log[i].type, expected[i].type);
    EXPECT_EQ(log[i].text, expected[i].text);
  }
  ASSERT_EQ(log[4].locations.size(), 1u);
  EXPECT_EQ(log[4].locations[0].file, "ram.mif");
  EXPECT_EQ(log[4].locations[0].line, 0);
}

TEST_F(PlekMessages, NullMessageIsIgnored)
{
  post_eco_message(nullptr);
  // Checks the whole log, so neither a catalogue record nor a debug line may appear for a null
  // message.
  EXPECT_TRUE(msg_log().empty());
}

}  // namespace
