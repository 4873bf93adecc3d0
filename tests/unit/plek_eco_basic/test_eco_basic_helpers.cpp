// The small helpers of the legacy edits: checkpoint positions, input-port
// names on nodes, and the guard of a tentative edit.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "dev/dev_device.h"
#include "msg/msg.h"
#include "nlx/nlx_fixture.h"
#include "plek_eco_basic.h"
#include "plek_eco_mif.h"
#include "plek_fixture_session.h"

using PLEK_ECO_BASIC::get_checkpoint_position;
using PLEK_ECO_BASIC::parse_node_input_port;

TEST(plekEcoBasic, CheckpointPositionIsTheFirstMatchOrTheSize)
{
  // The id 7 is held twice, at positions 1 and 2, so the lookup below shows that the lower
  // position wins.
  const std::vector<LUR_CHECKPOINT_ID> stack = {LUR_CHECKPOINT_ID(4), LUR_CHECKPOINT_ID(7), LUR_CHECKPOINT_ID(7),
                                                LUR_CHECKPOINT_ID(9)};
  EXPECT_EQ(get_checkpoint_position(stack, LUR_CHECKPOINT_ID(4)), 0u);
  EXPECT_EQ(get_checkpoint_position(stack, LUR_CHECKPOINT_ID(7)), 1u);
  EXPECT_EQ(get_checkpoint_position(stack, LUR_CHECKPOINT_ID(9)), 3u);
  // An id that is not in the stack gives the stack's size, here 4, which is one past the last
  // valid index. A caller has to compare the result with the size before indexing.
  EXPECT_EQ(get_checkpoint_position(stack, LUR_CHECKPOINT_ID(5)), 4u);
  // For an empty stack the not-found result is 0, the same number as a match at the first
  // position.
  EXPECT_EQ(get_checkpoint_position({}, LUR_CHECKPOINT_ID(5)), 0u);
}

TEST(plekEcoBasic, InputPortTextsOnNodes)
{
  MSG_INTERNAL_ERROR::set_test_mode(true);
  msg_set_printing(false);
  NLX_FIXTURE fx("ZX1S");
  NLX_ATOM_NODE* lut = fx.add_lut("l", 2, 0x6);
  NLX_ATOM_NODE* ff = fx.add_ff("r");
  NLX_ATOM_NODE* ram = fx.add_atom(NLX_ATOM_TYPE_RAM, "ram");
  // Only address bit 0 gets a term, yet portaaddr[31] is accepted below and portaaddr[32] is not.
  // The index limit therefore does not come from the terms the node has.
  ram->create_input_term(NLX_IPORT::RAM_ADDR, 0);
  // A port the node already has is found whatever its index.
  lut->create_input_term(NLX_IPORT::DATAB, 3);
  using PAIR = std::pair<uint16_t, uint16_t>;
  // In `expected` the first number is the port and the second the bit index, so "datab[3]" gives
  // {13, 3}. An empty optional means the text names no port usable on that node.
  struct ROW {
    NLX_ATOM_NODE* node;
    const char* text;
    std::optional<PAIR> expected;
  };
  // The 65536 row matters because that index cut to 16 bits would be 0, and the text would then
  // pass as the valid dataa[0].
  const ROW rows[] = {
      {lut, "datab", PAIR{13, 0}},
      {lut, "DATAB", PAIR{13, 0}},
      {lut, "DB_IPORT_DATAC", PAIR{14, 0}},
      {lut, "dataa[0]", PAIR{12, 0}},
      {lut, "dataa[1]", std::nullopt},  // one bit wide
      {lut, "dataa[2]", std::nullopt},
      {lut, "dataa[65536]", std::nullopt},  // not cut to 16 bits
      {lut, "datab[3]", PAIR{13, 3}},
      {ram, "portaaddr[31]", PAIR{121, 31}},
      {ram, "portaaddr[32]", std::nullopt},
      {ram, "clk0[1]", std::nullopt},
      {lut, "d", std::nullopt},       // a register input on a LUT
      {lut, "nosuch", std::nullopt},
      {lut, "", std::nullopt},
      {lut, "data[x]", std::nullopt},  // not of the bus form: looked up whole
      {ff, "d", PAIR{20, 0}},
      {ff, "clk", PAIR{7, 0}},
      {ff, "datab", std::nullopt},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(parse_node_input_port(row.node, row.text), row.expected);
  }
  EXPECT_FALSE(parse_node_input_port(nullptr, "datab"));
  // An index beyond 32 bits leaves as the standard exception.
  EXPECT_THROW(parse_node_input_port(lut, "dataa[99999999999]"), std::out_of_range);
}

TEST(plekEcoBasic, GuardWithoutEditContextDoesNothing)
{
  // No edit context exists: an armed guard must neither throw nor create one.
  { PLEK_ECO_BASIC::restore_checkpoint_guard guard(3); }
  // After disarm() the id reads -1 instead of the 5 it was built with.
  PLEK_ECO_BASIC::restore_checkpoint_guard disarmed(5);
  disarmed.disarm();
  EXPECT_EQ(disarmed.id(), -1);
}

// ------------------------------------------------------------ Auto RAM ECO

namespace {

// Opens a session on a routed snapshot for each test, so that RAM atoms can be added and placed
// through the edit engine.
class plekAutoRamEco : public ::testing::Test {
protected:
  void SetUp() override
  {
    // The session writes the recorded post_message calls into m_calls, so that vector has to stay
    // alive until TearDown closes the session.
    ASSERT_EQ(m_session.open("plek_auto_ram", {"post_message"}, &m_calls), "");
    MSG_INTERNAL_ERROR::set_test_mode(true);
    ASSERT_EQ(m_session.load(ZHD_SNAPSHOT_BASE::routed, "route"), "");
    // Takes the state from the snapshot that is current, so it has to follow the load.
    init_eco_state(snapshot_enum_from_name(ZHD_ROOT::get().get_current_snapshot_name()));
  }
  void TearDown() override { m_session.close(); }

  // A RAM atom placed at site `rank` of the first RAM tile with room for
  // three (`second_block`: of the next RAM tile).
  NLX_ATOM_NODE* add_ram(size_t rank, bool second_block)
  {
    LUR& engine = PLEK_ECO_LUR::get_instance()->engine();
    // The atom is created first and without a location, because the site search below asks which
    // sites suit this very atom.
    NLX_ATOM_NODE* ram = engine.create_atom_of_type(NLX_ATOM_TYPE_RAM, NLX_OPORT::RAM_DATA, nullptr, nullptr, 0);
    if (!ram) return nullptr;
    const DEV_DIE_INFO* die = TREN_ENV::get_env()->get_dev_device()->get_die_info();
    int tiles = 0;
    for (int x = 0; x < die->get_width(); ++x)
      for (int y = 0; y < die->get_height(); ++y) {
        const LUR_FIND_ALL_RESULT all = engine.find_all_locations_at_xy(ram, {uint32_t(x), uint32_t(y)});
        // The counter moves only for tiles with at least three sites, since || skips the second
        // test for the others. With second_block set, the first such tile compares 0 with 1 and is
        // passed over, and the next compares 1 with 1 and is used.
        if (all.sites.size() < 3 || tiles++ != (second_block ? 1 : 0)) continue;
        // The size check above keeps ranks 0 to 2 in range. If placing fails, the result is null
        // and no further tile is tried.
        return engine.set_location(ram, all.sites[rank].gid) ? ram : nullptr;
      }
    return nullptr;
  }
  // Returns null both when the RAM has no clock term and when the term has no source. A test that
  // must tell these apart has to look at the term itself.
  static NLX_ATOM_OTERM* clock_source_of(NLX_ATOM_NODE* ram)
  {
    NLX_ATOM_ITERM* clk = ram->get_input_term_by_type(NLX_IPORT::RAM_CLK0, 0);
    return clk ? clk->get_source(NLX_TRAVERSE_FLATTEN) : nullptr;
  }

  PLEK_FIXTURE_SESSION m_session;
  // One entry per recorded call; the last string of an entry is read as the message text.
  std::vector<std::vector<std::string>> m_calls;
};

}  // namespace

TEST_F(plekAutoRamEco, AClockChangeReachesEveryRamOfTheBlock)
{
  // Three RAM slices of one block (three locations, one tile) and one RAM of
  // another block.
  NLX_ATOM_NODE* a = add_ram(0, false);
  NLX_ATOM_NODE* b = add_ram(1, false);
  NLX_ATOM_NODE* c = add_ram(2, false);
  NLX_ATOM_NODE* other = add_ram(0, true);
  ASSERT_TRUE(a && b && c && other);
  // The slices share a tile but not a location, so the edit cannot reach its neighbours by
  // comparing location indexes alone.
  ASSERT_NE(a->get_location_index(), b->get_location_index());
  PLEK_ECO_LUR& lur = *PLEK_ECO_LUR::get_instance();
  lur.checkpoints().push_back(lur.get_checkpoint_id());

  // Only b is named, by its id as text; a and c must get the same clock source through the block.
  ASSERT_TRUE(PLEK_ECO_BASIC::make_connection("stage_a|lut", std::to_string(b->get_id()), "clk0"));
  NLX_ATOM_OTERM* source = find_node_by_name("stage_a|lut")->get_preferred_oterm();
  for (NLX_ATOM_NODE* ram : {a, b, c}) EXPECT_EQ(clock_source_of(ram), source) << ram->get_id();
  EXPECT_EQ(clock_source_of(other), nullptr);

  // A tie-off on one of them ties the whole block.
  NLX_ATOM_ITERM* clk = c->get_input_term_by_type(NLX_IPORT::RAM_CLK0, 0);
  // The old source is removed before the constant is set. The term has to survive the disconnect,
  // since clk is still used in the next two calls.
  lur.engine().disconnect(clk, true);
  lur.engine().connect_to_constant(clk->get_logical_port(), false);
  // The tie-off was made on c alone; this call, given a null source, carries it to a and b.
  ASSERT_TRUE(PLEK_ECO_BASIC::apply_auto_ram_eco(clk, nullptr, ""));
  for (NLX_ATOM_NODE* ram : {a, b, c}) {
    NLX_ATOM_ITERM* port = ram->get_input_term_by_type(NLX_IPORT::RAM_CLK0, 0);
    // Without this check a RAM that lost its clock term could not be told from one that is tied
    // off.
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->get_source(NLX_TRAVERSE_FLATTEN), nullptr) << ram->get_id();
    EXPECT_TRUE(port->is_vcc()) << ram->get_id();
  }
  // The RAM of the other block never got a clock term, so neither the connection nor the tie-off
  // touched it.
  EXPECT_EQ(other->get_input_term_by_type(NLX_IPORT::RAM_CLK0, 0), nullptr);
}

// ------------------------------------------------------------ memory files

TEST(plekMifFiles, ReadWordsRangesAndRadixes)
{
  PLEK_MIF_CONTENTS c;
  PLEK_MIF_ERROR e;
  ASSERT_TRUE(parse_mif_text("-- a comment\nWIDTH=8;\nDEPTH = 6;\n% block\ncomment %ADDRESS_RADIX=DEC;\n"
                             "DATA_RADIX=HEX;\nCONTENT BEGIN\n 0 : ff;\n [1..2] : 0A;\n 3 : 01 02;\nEND;\n",
                             &c, &e))
      << e.line << ": " << e.reason;
  EXPECT_EQ(c.width, 8u);
  EXPECT_EQ(c.depth, 6u);
  // The range [1..2] stores 0A at both addresses, "3 : 01 02" fills addresses 3 and 4 in turn, and
  // address 5, which the text never sets, reads as 0.
  EXPECT_EQ(c.words, (std::vector<uint64_t>{0xff, 0x0a, 0x0a, 0x01, 0x02, 0}));
  // `line` is the line the error must report, counted from 1. It is 0 where no single line is at
  // fault: a missing END and an empty text.
  struct CASE {
    const char* text;
    int line;
  } bad[] = {
      {"WIDTH=8;\nDEPTH=4;\nCONTENT BEGIN\n0 : 1FF;\nEND;", 4},   // value wider than the word
      {"WIDTH=8;\nDEPTH=4;\nCONTENT BEGIN\n0 : 1;\n4 : 1;\nEND;", 5},  // beyond the depth
      {"WIDTH=8;\nDEPTH=4;\nCONTENT BEGIN\n0 1;\nEND;", 4},        // no colon
      {"WIDTH=8;\nDEPTH=4;\nCONTENT BEGIN\n[3..1] : 1;\nEND;", 4}, // reversed range
      {"WIDTH=0;\nDEPTH=4;", 1},
      {"WIDTH=8;\nCOLOUR=RED;", 2},
      {"WIDTH=8;\nDEPTH=4;\nDATA_RADIX=ROMAN;", 3},
      {"WIDTH=8;\nDEPTH=4;\nCONTENT BEGIN\n0 : 1;\n", 0},          // no END
      {"WIDTH=8;\nDEPTH=4;\n% open", 3},
      {"", 0},
  };
  for (const CASE& k : bad) {
    // A fresh error for each row keeps a line or reason from an earlier row from satisfying the
    // checks.
    PLEK_MIF_ERROR err;
    EXPECT_FALSE(parse_mif_text(k.text, &c, &err)) << k.text;
    EXPECT_EQ(err.line, k.line) << k.text << ": " << err.reason;
    EXPECT_FALSE(err.reason.empty());
  }
}

TEST_F(plekAutoRamEco, MemoryFilesGiveRamsTheirContents)
{
  NLX_ATOM_NODE* ram = add_ram(0, false);
  ASSERT_NE(ram, nullptr);
  LUR& engine = PLEK_ECO_LUR::get_instance()->engine();
  const std::string path = (std::filesystem::current_path() / "plek_test_ram.mif").string();
  NLX_PARAM file;
  file.kind = NLX_PARAM_KIND::TEXT;
  file.id = NLX_TEXT_PARAM_INIT_FILE;
  file.text = path;
  ram->set_parameter(file);
  // Width 4 and depth 2 give the memory 8 bits of contents, the shape the files below are held
  // against.
  engine.set_atom_parameter(ram, LUR_UINT_PARAM{NLX_UINT_PARAM_RAM_DATA_WIDTH}, 4);
  engine.set_atom_parameter(ram, LUR_UINT_PARAM{NLX_UINT_PARAM_RAM_DEPTH}, 2);
  auto write = [&](const char* text) {
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // update reads it. Each write replaces the whole file.
    std::ofstream(path) << text;
  };
  auto contents = [&]() {
    const ZTL_BOOL_VECTOR* bits = ram->get_bitvec_parameter_value(NLX_FLAGS_PARAM_INIT_CONTENTS);
    return bits ? bits->to_string() : std::string("none");
  };
  // Returns the messages since the last call and empties the log, so that each check sees only
  // what its own update said.
  auto said = [&]() {
    std::string all;
    for (const auto& call : m_calls) all += call.back() + "\n";
    m_calls.clear();
    return all;
  };
  write("WIDTH=4;\nDEPTH=2;\nCONTENT BEGIN\n0 : 3;\n1 : 8;\nEND;\n");
  // The result is true for the refused and missing files below as well, so only the contents and
  // the messages show whether a file was taken.
  EXPECT_TRUE(PLEK_ECO_BASIC::update_memory_init_files());
  // Words are laid out from address 0 with the lowest bit first: 3 gives 1100 and 8 gives 0001.
  EXPECT_EQ(contents(), "11000001");
  said();
  // A bad line is named; the memory keeps what it had.
  write("WIDTH=4;\nDEPTH=2;\nCONTENT BEGIN\n0 : 3;\n1 : 18;\nEND;\n");
  EXPECT_TRUE(PLEK_ECO_BASIC::update_memory_init_files());
  // Word 0 of the bad file is valid, so unchanged contents also show that the file was not applied
  // in part.
  EXPECT_EQ(contents(), "11000001");
  EXPECT_NE(said().find("line 5: \"18\" is no 4-bit value"), std::string::npos);
  // A file of another shape is refused for the memory.
  write("WIDTH=8;\nDEPTH=2;\nCONTENT BEGIN\n0 : 3;\nEND;\n");
  EXPECT_TRUE(PLEK_ECO_BASIC::update_memory_init_files());
  EXPECT_EQ(contents(), "11000001");
  // The depth matches the memory here; the width of 8 against 4 alone is enough for the refusal.
  EXPECT_NE(said().find("holds 2 words of 8 bits"), std::string::npos);
  // A missing file changes nothing.
  std::filesystem::remove(path);
  EXPECT_TRUE(PLEK_ECO_BASIC::update_memory_init_files());
  EXPECT_EQ(contents(), "11000001");
}
