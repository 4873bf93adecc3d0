// The messaging stand-in's catalogue side: raw texts, placeholders,
// registration, posting and printing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "msg/msg.h"

namespace {

// Takes messages from raw text through filling, nesting and posting to log records and printed
// lines, and checks the id registry and the limits on the log. A message has to be filled before
// post() yields a record; the id decides whether that record counts as registered. The log, the
// printing switch, the internal error mode and the registry outlive a single test, so the fixture
// starts with an empty, silent log and puts the switches back afterwards. The last test needs none
// of this, as it works on a log container of its own.
class MsgCatalogue : public ::testing::Test {
protected:
  void SetUp() override
  {
    msg_clear_log();
    msg_set_printing(false);
  }
  void TearDown() override
  {
    // Runs after a failed ASSERT too, so a test that stops halfway leaves neither silent printing
    // nor throwing internal errors to the next one.
    msg_set_printing(true);
    MSG_INTERNAL_ERROR::set_test_mode(false);
  }
};

// The fill step is a plain function pointer because the number and types of the arguments differ
// per case; the lambdas can therefore capture nothing.
struct FILL_CASE {
  const char* what;
  void (*fill)(MSG_POST&);
  const char* text;
  char letter;
  const char* id_name;
};

TEST_F(MsgCatalogue, FillArgsRendersPlaceholdersAndSplitsTheSuffix)
{
  // The last slash starts the suffix, so "A/B/EX_IO" keeps "A/B" in the text and gives letter E
  // and name X_IO. Placeholder numbers select arguments by position: "%2!s! %1!d! %2!s!" with -3
  // and "b" gives "b -3 b". Inserted text is not expanded again.
  const FILL_CASE cases[] = {
      {"no placeholder", [](MSG_POST& m) { m.fill_args("Done./IX_DONE"); }, "Done.", 'I', "X_DONE"},
      {"I/O in the text", [](MSG_POST& m) { m.fill_args("I/O %1!s! and A/B/EX_IO", "p"); }, "I/O p and A/B", 'E',
       "X_IO"},
      {"percent after a placeholder",
       [](MSG_POST& m) { m.fill_args("%1!s!% of %2!d! failed/WX_PCT", "40", 7); }, "40% of 7 failed", 'W', "X_PCT"},
      {"numbers out of order and repeated",
       [](MSG_POST& m) { m.fill_args("%2!s! %1!d! %2!s!/EX_ORDER", -3, "b"); }, "b -3 b", 'E', "X_ORDER"},
      {"percent that is no placeholder",
       [](MSG_POST& m) { m.fill_args("100% %d %1 %1!x! %0!s! %1!s!/EX_LIT", "v"); }, "100% %d %1 %1!x! %0!s! v", 'E',
       "X_LIT"},
      {"empty and null strings", [](MSG_POST& m) { m.fill_args("[%1!s!][%2!s!]/IX_EMPTY", "", nullptr); }, "[][]",
       'I', "X_EMPTY"},
      {"placeholder text in an argument stays",
       [](MSG_POST& m) { m.fill_args("%1!s! %2!s!/EX_ARG", "%2!s!", "b"); }, "%2!s! b", 'E', "X_ARG"},
      {"empty text", [](MSG_POST& m) { m.fill_args("/EX_NOTHING"); }, "", 'E', "X_NOTHING"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MSG_E msg;
    c.fill(msg);
    EXPECT_TRUE(msg.is_filled());
    EXPECT_EQ(msg.get_text(), c.text);
    EXPECT_EQ(msg.get_severity_letter(), c.letter);
    EXPECT_EQ(msg.get_id_name(), c.id_name);
  }
}

TEST_F(MsgCatalogue, MalformedRawTextIsAnInternalError)
{
  // The EXPECT_THROW below relies on this mode, in which an internal error arrives as an
  // exception.
  MSG_INTERNAL_ERROR::set_test_mode(true);
  const char* raws[] = {
      "no suffix at all",   // no "/"
      "text/",              // nothing after "/"
      "text/E",             // no id name
      "text/XPLEK_X",       // unknown severity letter
      "%2!s!/EX_GAP",       // argument 1 never used: its type is unknown
      "%1!s! %1!d!/EX_TWO", // one number, two types
  };
  for (const char* raw : raws) {
    MSG_E msg;
    EXPECT_THROW(msg.fill_args(raw, "a", 1), MSG_INTERNAL_ERROR_EXCEPTION) << raw;
    // A failed fill must leave the message unfilled, not half rendered.
    EXPECT_FALSE(msg.is_filled()) << raw;
  }
}

bool has(unsigned id) { return msg_is_registered(id); }

TEST_F(MsgCatalogue, RegistrarKeepsOrderAndWithdrawsItsOwnIds)
{
  // The registry may already hold other ids, so sizes and positions are taken relative to this
  // count.
  const size_t before = msg_registered_ids().size();
  const unsigned ids[] = {90003, 90001, 90002};
  const int types[] = {MSG_POST_TYPE_WARNING, MSG_POST_TYPE_ERROR, MSG_POST_TYPE_INFO};
  {
    MSG_ID_REGISTRAR first(ids, types, 3);
    auto all = msg_registered_ids();
    ASSERT_EQ(all.size(), before + 3);
    // Entries keep the order of the arrays and are not sorted: 90003 stays ahead of 90001.
    EXPECT_EQ(all[before].id, 90003u);
    EXPECT_EQ(all[before].type, MSG_POST_TYPE_WARNING);
    EXPECT_EQ(all[before + 1].id, 90001u);
    EXPECT_EQ(all[before + 2].type, MSG_POST_TYPE_INFO);
    {
      // A second registrar of an overlapping id: withdrawing it keeps the first one's.
      MSG_ID_REGISTRAR second(ids, types, 1);
      // The overlapping id is stored a second time, not merged: three entries plus one.
      EXPECT_EQ(msg_registered_ids().size(), before + 4);
    }
    EXPECT_TRUE(has(90003));
    EXPECT_EQ(msg_registered_ids().size(), before + 3);
  }
  EXPECT_FALSE(has(90001) || has(90002) || has(90003));
  // Loading again registers again.
  MSG_ID_REGISTRAR again(ids, types, 3);
  EXPECT_TRUE(has(90001) && has(90002) && has(90003));
}

TEST_F(MsgCatalogue, RegistrarRefusesAnUnknownPostType)
{
  MSG_INTERNAL_ERROR::set_test_mode(true);
  const size_t before = msg_registered_ids().size();
  const unsigned ids[] = {90011, 90012};
  const int types[] = {MSG_POST_TYPE_ERROR, 3};
  // A constructor that throws gets no destructor call, so nothing would withdraw 90011 later. The
  // valid id ahead of the bad type must not stay registered either.
  EXPECT_THROW(MSG_ID_REGISTRAR bad(ids, types, 2), MSG_INTERNAL_ERROR_EXCEPTION);
  EXPECT_EQ(msg_registered_ids().size(), before);
}

TEST_F(MsgCatalogue, PostingLogsNestedMessagesWithFinalTypes)
{
  const unsigned ids[] = {90021, 90022};
  const int types[] = {MSG_POST_TYPE_ERROR, MSG_POST_TYPE_INFO};
  MSG_ID_REGISTRAR registrar(ids, types, 2);

  auto top = std::make_unique<MSG_E>();
  top->fill_args("Top %1!s!/EX_TOP", "t");
  top->set_id(90021);
  // Overrides the type registered for 90021: the record below shows a warning, not an error.
  top->set_type(MSG_POST_TYPE_WARNING);
  auto* sub = new MSG_I();
  sub->fill_args("Sub %1!d!/IX_SUB", 1);
  sub->set_id(90022);
  sub->add_location("a.mif", MSG_TEXT_LOCATION_SCHEMA{4, 2}, "t", "d");
  auto* subsub = new MSG_W();
  subsub->fill_args("Deep/WX_DEEP");
  subsub->set_id(90099);  // never registered
  sub->add_msg(subsub);
  top->add_msg(sub);
  // Null pointers and null messages are accepted as children but leave no record.
  top->add_msg(nullptr);
  top->add_msg(new MSG_W_NULL());
  top->add_msg(new MSG_I());  // never filled: not shown
  top->set_report(nullptr);
  EXPECT_TRUE(top->post());

  const auto& log = msg_log();
  // Parents come before their children, with depth 0, 1, 2. The ASSERT protects the indexing that
  // follows.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].channel, MSG_CHANNEL::CATALOGUE);
  EXPECT_EQ(log[0].type, MSG_POST_TYPE_WARNING);
  EXPECT_EQ(log[0].id, 90021u);
  EXPECT_EQ(log[0].id_name, "X_TOP");
  EXPECT_EQ(log[0].text, "Top t");
  EXPECT_EQ(log[0].depth, 0);
  EXPECT_EQ(log[1].text, "Sub 1");
  EXPECT_EQ(log[1].type, MSG_POST_TYPE_INFO);
  EXPECT_EQ(log[1].depth, 1);
  ASSERT_EQ(log[1].locations.size(), 1u);
  EXPECT_EQ(log[1].locations[0].file, "a.mif");
  EXPECT_EQ(log[1].locations[0].line, 4);
  EXPECT_EQ(log[1].locations[0].column, 2);
  EXPECT_TRUE(log[1].registered);
  EXPECT_EQ(log[2].depth, 2);
  EXPECT_FALSE(log[2].registered);
}

TEST_F(MsgCatalogue, EmptyAndUnfilledMessagesPostNothing)
{
  MSG_W_NULL w;
  w.fill_args("Text/WX_W");
  w.set_id(90031);
  w.set_type(MSG_POST_TYPE_ERROR);
  w.add_msg(new MSG_E());
  w.add_location("f", MSG_TEXT_LOCATION_SCHEMA{}, "", "");
  // A null message ignores its setters, so the id stays 0, yet posting it succeeds. An ordinary
  // message that was never filled returns false instead.
  EXPECT_TRUE(w.post());
  MSG_I_NULL i;
  EXPECT_TRUE(i.post());
  MSG_E unfilled;
  EXPECT_FALSE(unfilled.post());
  EXPECT_TRUE(msg_log().empty());
  EXPECT_FALSE(w.is_filled());
  EXPECT_EQ(w.get_id(), 0u);
  EXPECT_TRUE(w.sub_messages().empty());
}

TEST_F(MsgCatalogue, PrintedForm)
{
  msg_set_printing(true);
  MSG_E top;
  top.fill_args("ECO: Node with name %1!s! cannot be found in the netlist./EPLEK_ECO_NODE_NOT_FOUND", "x");
  top.set_id(20874);
  auto* sub = new MSG_I();
  sub->fill_args("Processed %1!s!/IX_SUB", "m.mif");
  sub->set_id(20888);
  sub->add_location("m.mif", MSG_TEXT_LOCATION_SCHEMA{0, 0}, "", "");
  top.add_msg(sub);
  testing::internal::CaptureStdout();
  top.post();
  std::string out = testing::internal::GetCapturedStdout();
  // Each nesting level indents by two spaces, and the location follows the text on the same line,
  // without its column.
  EXPECT_EQ(out,
            "Error (20874): ECO: Node with name x cannot be found in the netlist.\n"
            "  Info (20888): Processed m.mif File: m.mif Line: 0\n");
}

// The message log keeps its newest records; a long run cannot grow it without end.
TEST_F(MsgCatalogue, LogKeepsTheNewestRecords)
{
  auto post = [](std::string text) {
    MSG_LOG_RECORD r;
    r.text = std::move(text);
    msg_log_append(std::move(r));
  };
  EXPECT_EQ(msg_log_max_records(), 10000u);
  // Five records more than the limit, so "0" to "4" drop out and "5" becomes the oldest.
  for (int i = 0; i < 10005; ++i) post(std::to_string(i));
  ASSERT_EQ(msg_log().size(), 10000u);
  EXPECT_EQ(msg_log().front().text, "5");
  EXPECT_EQ(msg_log().back().text, "10004");
  // Lowering the limit trims at once, without waiting for the next append.
  msg_set_log_max_records(2);
  ASSERT_EQ(msg_log().size(), 2u);
  EXPECT_EQ(msg_log().front().text, "10003");
  // Zero empties the log and also discards new records.
  msg_set_log_max_records(0);
  post("off");
  EXPECT_TRUE(msg_log().empty());
  // TearDown does not restore the limit, so it is put back here for later tests.
  msg_set_log_max_records(10000);
}

// Entries of {count limit, byte limit, sizes pushed} -> sizes kept.
TEST(MsgRecentLog, DropsTheOldestOverEitherLimit)
{
  struct CASE {
    size_t entries, bytes;
    std::vector<size_t> pushed, kept;
  };
  // With a 10-byte limit, the third 4 brings the total to 12, so the oldest goes and 8 remain; the
  // fourth does the same. After {50, 4} the total is 54, and dropping the 50 leaves 4.
  const CASE cases[] = {
      {3, 100, {1, 2, 3, 4}, {2, 3, 4}},   // over the count
      {10, 10, {4, 4, 4, 4}, {4, 4}},      // over the bytes
      {10, 10, {4, 50}, {50}},             // the newest stays whatever its size
      {10, 10, {50, 4}, {4}},              // and goes with the next one
      {0, 100, {1, 2}, {}},                // off
  };
  for (const CASE& c : cases) {
    MSG_RECENT_LOG<size_t> log(c.entries, c.bytes);
    // Each value doubles as its own byte size, so the kept entries also give the expected total.
    for (size_t n : c.pushed) log.push(n, n);
    std::vector<size_t> kept(log.entries().begin(), log.entries().end());
    EXPECT_EQ(kept, c.kept) << c.entries << "/" << c.bytes;
    size_t sum = 0;
    for (size_t n : kept) sum += n;
    // Dropped entries must be subtracted as well: {4, 50} ends at 50, not 54.
    EXPECT_EQ(log.bytes(), sum);
  }
}

}  // namespace
