// Modifiable attributes and parameters on the fixture design: which nodes
// and settings are listed, their texts, which new values are taken.
#include <gtest/gtest.h>
#include <tcl.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "nlx/nlx_design.h"
#include "nlx/nlx_netlist.h"
#include "plek_fixture_session.h"
#include "plek_eco_reports.h"
#include "plek_modifiable_attribute.h"
#include "wep/wep.h"
#include "wep/wep_names.h"

namespace {

using WORDS = std::vector<std::string>;
using PARAMS = std::map<std::string, std::pair<std::string, std::string>>;

// The tests run on the fixture design in its finalized state, adding unplaced nodes or looking up
// placed ones. Settings are listed, changed and read back through the functions under test, and
// the message log shows which refusals were reported. The session must be opened before the
// snapshot is loaded, as the helpers reach the design through the global environment. Because the
// log is shared as well, tests empty it before the calls they want to check.
class plek_modifiable : public ::testing::Test {
protected:
  void SetUp() override
  {
    ASSERT_EQ(m_session.open("plek_modifiable", {"post_message"}, &m_posted), "");
    ASSERT_EQ(m_session.load(ZHD_SNAPSHOT_BASE::final, "finalize"), "");
  }
  void TearDown() override { m_session.close(); }

  // The new node gets a type and a name but no location, so it counts as unplaced. That is what
  // the tests for missing blocks and failed edits need.
  static NLX_ATOM_NODE* add(uint16_t type, const std::string& path)
  {
    NLX_DESIGN& design = TREN_ENV::get_env()->get_nlx_design();
    NLX_ATOM_NODE* n = NLX_ATOM_FACTORY::create_node(design.family(), type);
    n->set_instance_name(design.names().create_instance_name_from_path(path));
    design.netlist().add_node(n);
    return n;
  }
  // The kind of node is chosen by a pointer to one of the node's test methods. The result is the
  // first placed match in netlist order, or null if there is none, so callers check it before use.
  static NLX_ATOM_NODE* first(bool (NLX_ATOM_NODE::*test)() const)
  {
    for (NLX_ATOM_NODE* n : TREN_ENV::get_env()->get_nlx_design().netlist().raw_nodes())
      if ((n->*test)() && nlx_location_is_placed(n->get_location_index())) return n;
    return nullptr;
  }
  // Catalogue ids posted since the last call.
  static std::vector<unsigned> ids()
  {
    // Messages without a catalogue id are left out. The log is emptied on the way, so each call
    // reports just what was posted since the one before.
    std::vector<unsigned> out;
    for (const MSG_LOG_RECORD& r : msg_log())
      if (r.id) out.push_back(r.id);
    msg_clear_log();
    return out;
  }

  PLEK_FIXTURE_SESSION m_session;
  std::vector<WORDS> m_posted;
};

TEST_F(plek_modifiable, ParametersListedSetAndRefused)
{
  NLX_ATOM_NODE* initiator = add(NLX_ATOM_TYPE_NOC_INITIATOR, "noc|init");
  NLX_ATOM_NODE* target = add(NLX_ATOM_TYPE_NOC_TARGET, "noc|target");
  std::vector<std::pair<std::string, std::string>> nodes;
  EXPECT_TRUE(collect_modifiable_nodes(nodes));
  // The output buffer has a modifiable parameter too but is no network node.
  EXPECT_EQ(nodes, (std::vector<std::pair<std::string, std::string>>{{"OKTAN_NOC_INITIATOR", "noc|init"},
                                                                     {"OKTAN_NOC_TARGET", "noc|target"}}));
  PARAMS params;
  EXPECT_TRUE(collect_modifiable_params(initiator, params));
  // A number gives its range and an enumeration its values, each followed by a comma and line
  // break, the last one included.
  EXPECT_EQ(params, (PARAMS{{"qos_priority", {"0", "Range 0 to 7"}},
                            {"burst_type", {"INCR", "INCR,\n\rWRAP,\n\rFIXED,\n\r"}},
                            {"address_offset", {"0", "Range -1024 to 1023"}}}));
  // The cases run in order on the same two nodes, so accepted values build on each other. "7" is
  // later replaced by the leading digits of "5abc", and the checks after the loop therefore expect
  // 5 and WRAP.
  const struct {
    NLX_ATOM_NODE* node;
    const char* param;
    const char* value;
    bool stored;
    std::vector<unsigned> posted;
  } cases[] = {
      {initiator, "qos_priority", "7", true, {}},
      {initiator, "qos_priority", "8", false, {23740}},
      {initiator, "qos_priority", "-1", false, {23740}},  // -1 is the largest unsigned value
      {initiator, "qos_priority", "x", false, {23740}},
      {initiator, "qos_priority", "5abc", true, {}},
      {initiator, "burst_type", "wrap", false, {23740}},  // matched exactly
      {initiator, "burst_type", "WRAP", true, {}},
      {initiator, "address_offset", "3", false, {}},  // signed: listed, not set
      {initiator, "port_width", "64", false, {24151}},
      {initiator, "nosuch", "1", false, {24147}},
      {target, "read_latency", "3", true, {}},  // the range decides, not the list
  };
  // Listing the parameters may have logged something, and the first case must start from an empty
  // log.
  msg_clear_log();
  for (const auto& c : cases) {
    EXPECT_EQ(set_modifiable_param(c.node, c.param, c.value), c.stored) << c.param << " " << c.value;
    EXPECT_EQ(ids(), c.posted) << c.param << " " << c.value;
  }
  params.clear();
  collect_modifiable_params(initiator, params);
  EXPECT_EQ(params["qos_priority"].first, "5");
  EXPECT_EQ(params["burst_type"].first, "WRAP");
  params.clear();
  collect_modifiable_params(target, params);
  EXPECT_EQ(params["read_latency"], (std::pair<std::string, std::string>{"3", "Range 1, 2, 4"}));
  // "port_width" was refused with 24151 in the table above; with this setting on, the same call
  // succeeds.
  cfg_set_on("eco_modifiable_params_advanced");
  EXPECT_TRUE(set_modifiable_param(initiator, "port_width", "64"));
  std::string text;
  // The name is given in upper case here and in lower case above: letter case does not matter when
  // a setting is read.
  EXPECT_TRUE(get_parameter_setting_text(initiator, "PORT_WIDTH", &text));
  EXPECT_EQ(text, "64");
  // A signed parameter can be listed, but it has no text here, just as it could not be set above.
  EXPECT_FALSE(get_parameter_setting_text(initiator, "address_offset", &text));
}

TEST_F(plek_modifiable, AttributesOfThePlacedBlock)
{
  NLX_ATOM_NODE* lut = first(&NLX_ATOM_NODE::is_lcell_comb);
  ASSERT_NE(lut, nullptr);
  // The attributes belong to the block in which the node is placed, not to the node itself, hence
  // the need for a placed one.
  std::map<std::string, std::string> attributes;
  EXPECT_TRUE(collect_modifiable_attributes(lut, attributes));
  EXPECT_EQ(attributes, (std::map<std::string, std::string>{
                            {"lab_power_mode", "HIGH_SPEED"}, {"lab_clock_invert", "0x0"}, {"lab_sense_delay", "NORMAL"}}));
  const struct {
    const char* attribute;
    const char* value;
    bool stored;
    const char* why;
  } cases[] = {{"lab_power_mode", "LOW_POWER", true, ""},
               {"lab_power_mode", "FAST", false, "\"FAST\" is not a value of attribute \"lab_power_mode\""},
               {"lab_clock_invert", "110", true, ""},
               {"lab_clock_invert", "1102", false, "\"1102\" is not 3 binary digits"},
               {"lab_type", "RLAB", false, "attribute \"lab_type\" is not modifiable"},
               {"lab_sense_delay", "LONG", false, "attribute \"lab_sense_delay\" cannot be set now"},
               {"lab_carry_bypass", "ON", false, "has no attribute \"lab_carry_bypass\""}};
  for (const auto& c : cases) {
    std::string why;
    EXPECT_EQ(set_modifiable_attribute(lut, c.attribute, c.value, &why), c.stored) << c.attribute;
    // The expected text is only looked for within the reason, which may hold more, such as what
    // comes before "has no attribute".
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
  std::string text, why;
  EXPECT_TRUE(get_attribute_setting_text(lut, "LAB_CLOCK_INVERT", &text, &why));
  // The bits were given as "110", which is 6, and are read back in hexadecimal. The later "1102"
  // was refused and left them unchanged.
  EXPECT_EQ(text, "0x6");
  EXPECT_TRUE(ids().empty());  // attribute refusals post nothing
  // An unplaced node has no block.
  NLX_ATOM_NODE* loose = add(NLX_ATOM_TYPE_LCELL_COMB, "loose");
  attributes.clear();
  EXPECT_FALSE(collect_modifiable_attributes(loose, attributes));
  EXPECT_FALSE(set_modifiable_attribute(loose, "lab_power_mode", "LOW_POWER", &why));
  EXPECT_EQ(why, "the node is not placed");
  // Without a location there is no block to rework, so the call fails for this node and succeeds
  // for the placed one.
  EXPECT_FALSE(rework_translation_unit_of_node(loose));
  EXPECT_TRUE(rework_translation_unit_of_node(lut));
}

TEST_F(plek_modifiable, AnEditThatCannotBeCompletedIsTakenBack)
{
  NLX_ATOM_NODE* initiator = add(NLX_ATOM_TYPE_NOC_INITIATOR, "noc|init");
  msg_clear_log();
  // The bridge is not placed: its configuration cannot follow.
  EXPECT_FALSE(edit_modifiable_param(initiator, "qos_priority", "5", "noc|init"));
  EXPECT_EQ(ids(), (std::vector<unsigned>{23665}));
  // The value was stored before the configuration step failed. Taking the edit back removes the
  // parameter from the node entirely, so no explicit value is left behind.
  EXPECT_EQ(initiator->find_parameter(NLX_PARAM_KIND::UINT, 400), nullptr);
  // A placed buffer is needed here, because the edit is complete only when the configuration of
  // its block has followed.
  NLX_ATOM_NODE* obuf = first(&NLX_ATOM_NODE::is_io_obuf);
  ASSERT_NE(obuf, nullptr);
  EXPECT_TRUE(edit_modifiable_param(obuf, "current_strength", "12MA", "pin"));
  EXPECT_EQ(ids(), (std::vector<unsigned>{23664}));
  std::string text;
  EXPECT_TRUE(get_parameter_setting_text(obuf, "current_strength", &text));
  EXPECT_EQ(text, "12MA");
  // A successful edit also shows the node's parameter table, under the name passed as the last
  // argument.
  WEP_FOLDER_OBJECT* folder = get_eco_report_folder(WEP_ECO_GUI_NODE_PORTS_FOLDER_NAME, false);
  ASSERT_NE(folder, nullptr);
  auto* table = dynamic_cast<WEP_TABLE_OBJECT*>(folder->find_object("pin"));
  ASSERT_NE(table, nullptr);
  // Row 0 is the header, so this is the setting of the first parameter, and it already shows the
  // new value.
  EXPECT_EQ(table->get_cell(1, 1)->get_text(), "12MA");
  // A refused value changes nothing and fails.
  EXPECT_FALSE(edit_modifiable_param(obuf, "current_strength", "13MA", "pin"));
  // Two messages in order: the setter's refusal of the value, then the failure of the whole edit.
  // The value from the earlier edit stays in force.
  EXPECT_EQ(ids(), (std::vector<unsigned>{23740, 23665}));
  EXPECT_TRUE(get_parameter_setting_text(obuf, "current_strength", &text));
  EXPECT_EQ(text, "12MA");
}

}  // namespace
