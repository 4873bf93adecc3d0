#include <gtest/gtest.h>

#include "arx/arx_names.h"
#include "msg/msg.h"
#include "nlx/nlx_fixture.h"
#include "plek_eco_translator.h"
#include "zsym/zsym.h"

namespace {

// A small design: a LUT "acc" feeding register "r|q[3]", a register "x|y",
// and a box "sub" with a boundary port "din" inside.
class Translator : public ::testing::Test {
protected:
  void SetUp() override
  {
    MSG_INTERNAL_ERROR::set_test_mode(true);
    msg_set_printing(false);
    ASSERT_TRUE(fx.ok()) << fx.error();
    acc = fx.add_lut("acc", 4);
    reg = fx.add_ff("r|q[3]");
    xy = fx.add_ff("x|y");
    box = fx.add_box("sub");
    port = fx.add_box_port(box, "din", true);
    data = fx.connect(acc, reg, NLX_IPORT::D);
    // The LUT's output port has a name of its own.
    acc->get_preferred_oterm()->set_instance_name(fx.design().names().create_instance_name_from_path("acc~out"));
    build_name_lookup(&fx.netlist());
  }
  void TearDown() override { clear_name_lookup(); }

  NLX_FIXTURE fx{"ZX1S"};
  NLX_ATOM_NODE* acc = nullptr;
  NLX_ATOM_NODE* reg = nullptr;
  NLX_ATOM_NODE* xy = nullptr;
  NLX_ATOM_NODE* box = nullptr;
  NLX_ATOM_NODE* port = nullptr;
  NLX_ATOM_ITERM* data = nullptr;
};

}  // namespace

TEST_F(Translator, NodesByNameAndById)
{
  EXPECT_EQ(find_node_by_name("acc"), acc);
  EXPECT_EQ(find_node_by_name("r|q[3]"), reg);
  EXPECT_EQ(find_node_by_name("x|y"), xy);
  EXPECT_EQ(find_node_by_name("sub"), box);
  // Decimal atom ids, with blanks around the digits; letters after them make
  // a name, never the id (a mistyped name must not pick another node).
  const std::string id = std::to_string(xy->get_id());
  EXPECT_EQ(find_node_by_name(id), xy);
  EXPECT_EQ(find_node_by_name("  " + id + " "), xy);
  EXPECT_EQ(find_node_by_name(id + "abc"), nullptr);
  EXPECT_EQ(find_node_by_name(id + " 1"), nullptr);
  EXPECT_EQ(find_node_by_name("nothing"), nullptr);
  EXPECT_EQ(find_node_by_name("99999999999"), nullptr);
  // A hierarchy level that is no atom is not read as a number.
  EXPECT_EQ(find_node_by_name("x"), nullptr);
}

TEST_F(Translator, NamesAsWrittenComeFirst)
{
  // Names as synthesis tools write them: a colon, backslashes, a bar inside
  // one level (created here through the path syntax, which escapes them).
  NLX_ATOM_NODE* colon = fx.add_lut("m\\:DATAA", 1);
  NLX_ATOM_NODE* slashes = fx.add_lut("regs\\\\[3\\\\]", 1);
  NLX_ATOM_NODE* bar = fx.add_lut("grp\\|leaf", 1);
  for (NLX_ATOM_NODE* n : {colon, slashes, bar}) register_node_names(n);
  EXPECT_EQ(colon->get_instance_name()->get_unit_name(), "m:DATAA");
  EXPECT_EQ(find_node_by_name("m:DATAA"), colon);
  EXPECT_EQ(find_node_by_name("m\\:DATAA"), colon);
  EXPECT_EQ(find_node_by_name("regs\\[3\\]"), slashes);
  EXPECT_EQ(find_node_by_name("regs\\\\[3\\\\]"), slashes);
  EXPECT_EQ(find_node_by_name("grp|leaf"), bar);
  EXPECT_EQ(find_node_by_written_name("m\\:DATAA"), nullptr);
  // Levels split at '|' only; the path syntax still reads a component.
  EXPECT_EQ(find_node_by_name("x|y"), xy);
  // A text naming a node whole is that node (its single input), not "node:port".
  EXPECT_EQ(get_iterm_by_name("m:DATAA", false), colon->iterms().front());
  EXPECT_EQ(get_iterm_by_name("m:DATAA:" + nlx_input_port_name(NLX_IPORT::DATAA), false), colon->iterms().front());
}

TEST_F(Translator, InputPortsFromText)
{
  NLX_ATOM_ITERM* a = acc->get_input_term_by_type(NLX_IPORT::DATAA, 0);
  ASSERT_NE(a, nullptr);
  const std::string a_name = nlx_input_port_name(NLX_IPORT::DATAA);
  EXPECT_EQ(get_iterm_by_name("acc:" + a_name, false), a);
  EXPECT_EQ(get_iterm_by_name("acc/" + a_name + "[0]", false), a);
  std::string upper = a_name;
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(get_iterm_by_name("acc:" + upper, false), a);
  EXPECT_EQ(get_iterm_by_name("acc:" + a_name + "[2]", false), nullptr);
  // A register alone gives its data input; "acc:" is taken whole as a node name.
  EXPECT_EQ(get_iterm_by_name("r|q[3]", false), data);
  EXPECT_EQ(get_iterm_by_name("acc", false), nullptr);  // four inputs: no single one
  EXPECT_EQ(get_iterm_by_name("acc:", false), nullptr);
}

TEST_F(Translator, OutputPortsAndDisplayNames)
{
  NLX_ATOM_OTERM* out = acc->get_preferred_oterm();
  ASSERT_NE(out, nullptr);
  const std::string out_path = "acc~out";
  EXPECT_EQ(find_oterm_by_name(out_path), out);
  EXPECT_EQ(find_oterm_by_name(out_path + "/whatever"), out);
  EXPECT_EQ(find_oterm_by_name("nowhere"), nullptr);
  EXPECT_EQ(get_iterm_name(nullptr), "nullptr");
  EXPECT_EQ(get_oterm_name(nullptr), "nullptr");
  EXPECT_EQ(get_iterm_name(data), "r|q[3]/" + nlx_input_port_name(NLX_IPORT::D) + "[0]");
  EXPECT_EQ(get_oterm_name(out), "acc~out/" + nlx_output_port_name(out->get_port_type()) + "[0]");
}

TEST_F(Translator, RegisterUnregisterAndRename)
{
  unregister_node_names(xy);
  EXPECT_EQ(find_node_by_name("x|y"), nullptr);
  register_node_names(xy);
  EXPECT_EQ(find_node_by_name("x|y"), xy);
  // The first atom registered under a name keeps it.
  register_node_names(acc);
  EXPECT_EQ(find_node_by_name("acc"), acc);
  EXPECT_TRUE(has_name_lookup());
  clear_name_lookup();
  EXPECT_FALSE(has_name_lookup());
  EXPECT_THROW(register_node_names(acc), MSG_INTERNAL_ERROR_EXCEPTION);
}

// The translator holds an output port by the symbol of its port type; a held
// symbol of another namespace is a broken table, reported with the symbol
// check's text rather than read as some other port.
TEST_F(Translator, HeldOutputPortTypeMustBeAnOutputPortSymbol)
{
  NLX_ATOM_OTERM* out = acc->get_preferred_oterm();
  const ARX_INSTANCE_NAME* iname = out->get_instance_name();
  const std::string out_path = "acc~out";
  ASSERT_EQ(find_oterm_by_name(out_path), out);
  const NLX_ATOM_LOGICAL_PORT held = oterm_lookup_port(out);
  EXPECT_EQ(ZSYM::from_id(held.port_id).get_full_name(), "DB_OUTPUT_PORT_TYPE::COMBOUT");

  // Inject the fault: the same port held under an input-port symbol.
  auto& table = const_cast<NAME_LOOKUP&>(get_name_lookup()).m_oterms_by_iname;
  table.erase(iname);
  table.insert({iname, {held.atom_id, ZSYM::use(ZSYM_NS_INPUT_PORT, "COMBOUT").id(), held.literal_index}});
  try {
    find_oterm_by_name(out_path);
    FAIL() << "a held port type of another namespace must be reported";
  } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
    EXPECT_EQ(e.condition, "Symbol DB_INPUT_PORT_TYPE::COMBOUT does not belong to namespace DB_OUTPUT_PORT_TYPE");
    EXPECT_EQ(e.tag, "PLEK");
  }
}
