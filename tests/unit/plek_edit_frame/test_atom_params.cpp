// The parameter words on atoms the compiled circuits of the Tcl tests do not
// hold: a RAM block and a DSP block added to the fixture design.
#include <gtest/gtest.h>
#include <tcl.h>

#include <string>
#include <vector>

#include "nlx/nlx_netlist.h"
#include "nlx/nlx_params.h"
#include "plek_eco_lur.h"
#include "plek_eco_tcl.h"
#include "plek_eco_translator.h"
#include "plek_fixture_session.h"
#include "plek_tcl_args_auto.h"
#include "zhd/zhd_env.h"

namespace {

using WORDS = std::vector<std::string>;

// Runs the eco words that read and set parameters against one RAM atom and one DSP atom, then
// checks the stored values, the Tcl result and the last posted message. SetUp loads the design,
// adds the two atoms through the edit engine and registers their names. The tests send words
// through word() and finish with "undo 0", which must take back the parameters while the atoms
// stay.
class plek_atom_params : public ::testing::Test {
protected:
  void SetUp() override
  {
    // A failed assertion here leaves SetUp early; gtest then skips the test body but still runs
    // TearDown, so close() is also called after a failed open or load.
    ASSERT_EQ(m_session.open("plek_atom_params", {"post_message"}, &m_calls), "");
    m_interp = m_session.interp;
    ASSERT_EQ(m_session.load(ZHD_SNAPSHOT_BASE::final, "finalize"), "");
    init_eco_state(snapshot_enum_from_name(ZHD_ROOT::get().get_current_snapshot_name()));
    LUR& lur = PLEK_ECO_LUR::get_instance()->engine();
    NLX_ATOM_NETLIST* top = TREN_ENV::get_env()->get_atom_netlist();
    auto make = [&](uint16_t type, const char* name) {
      NLX_ATOM_NODE* n = lur.create_atom_of_type(type, NLX_OPORT::COMBOUT,
                                                 top->get_namespace()->create_instance_name(name), top, 0);
      // The words take their atom as text, so the name has to be registered before a word can find
      // it.
      register_node_names(n);
      return n;
    };
    m_ram = make(NLX_ATOM_TYPE_RAM, "ram0");
    m_dsp = make(NLX_ATOM_TYPE_MAC, "dsp0");
    // Drops the checkpoint data of the two creations, so that "undo 0" goes back to a design that
    // holds both atoms; the tests read them after that undo.
    lur.clear_checkpoint_data();
  }
  void TearDown() override { m_session.close(); }

  bool word(const WORDS& words) { return m_session.eco_word(words); }
  std::string result() const { return Tcl_GetStringResult(m_interp); }
  std::string last_post() const { return m_calls.empty() ? "" : m_calls.back().back(); }
  // Element 0 is the leftmost character: element 6 alone gives "00000010".
  std::string flags(NLX_ATOM_NODE* n, uint16_t id) const { return nlx_get_flag_param(n, id)->to_string(); }

  Tcl_Interp* m_interp = nullptr;
  PLEK_FIXTURE_SESSION m_session;
  std::vector<WORDS> m_calls;
  NLX_ATOM_NODE* m_ram = nullptr;
  NLX_ATOM_NODE* m_dsp = nullptr;
};

TEST_F(plek_atom_params, RamFlagsByNameOrNumberAndUndo)
{
  const std::string start = flags(m_ram, NLX_FLAG_PARAM_RAM_FLAGS);
  EXPECT_EQ(start, "00000000");
  struct ROW {
    WORDS words;
    bool ok;
    std::string bits;
  } rows[] = {
      {{"set_ram_flag", "ram0", "RAM_FLAGS", "Port_B_Read_Enable", "on"}, true, "00010000"},
      {{"set_ram_flag", "ram0", "ram_flags", "6", ""}, true, "00010010"},  // empty value sets
      {{"set_atom_flag", "ram0", "ram_flags", "port_b_read_enable", "OFF"}, true, "00000010"},
      {{"set_atom_flag", "ram0", "ram_flags", "6", "0"}, true, "00000000"},
      {{"set_atom_flag", "ram0", "ram_flags", "0", "no"}, true, "10000000"},
      // An element beyond the vector leaves it as it is and succeeds.
      {{"set_ram_flag", "ram0", "ram_flags", "40", "on"}, true, "10000000"},
      {{"set_ram_flag", "ram0", "ram_flags", "port_c", "on"}, false, "10000000"},
      {{"set_ram_flag", "ram0", "dsp_registers", "1", "on"}, false, "10000000"},
      {{"set_ram_flag", "dsp0", "ram_flags", "1", "on"}, false, "10000000"},
  };
  // The rows share one atom without a reset, so their order matters: the first gives 00010000,
  // element 6 makes it 00010010, and OFF leaves 00000010. The value "no" sets its flag just as
  // "on" does. A refused row repeats the bits of the row before it.
  for (const ROW& row : rows) {
    EXPECT_EQ(word(row.words), row.ok) << row.words[3];
    EXPECT_EQ(flags(m_ram, NLX_FLAG_PARAM_RAM_FLAGS), row.bits) << row.words[3];
  }
  EXPECT_EQ(last_post(), "ECO: dsp0 is not a RAM atom");
  ASSERT_TRUE(word({"undo", "0"}));
  EXPECT_EQ(flags(m_ram, NLX_FLAG_PARAM_RAM_FLAGS), start);
  // Nothing is stored any more, although flags() still reads eight zeros: an unset vector reads as
  // its default.
  EXPECT_EQ(m_ram->get_bitvec_parameter_value(NLX_FLAG_PARAM_RAM_FLAGS), nullptr);
}

TEST_F(plek_atom_params, DspParametersOnlyOnDspAtoms)
{
  EXPECT_TRUE(word({"get_atom_param", "dsp0", "dsp_mode"}));
  EXPECT_EQ(result(), "m18x18");
  // Parameter names and values match in any letter case; the query answers in lower case.
  EXPECT_TRUE(word({"set_dsp_param", "dsp0", "DSP_MODE", "M27X27"}));
  EXPECT_TRUE(word({"get_atom_param", "dsp0", "dsp_mode"}));
  EXPECT_EQ(result(), "m27x27");
  EXPECT_TRUE(word({"set_dsp_param", "dsp0", "signed_a", "true"}));
  EXPECT_TRUE(word({"get_atom_param", "dsp0", "signed_a"}));
  EXPECT_EQ(result(), "1");
  // The type of the atom decides here: ram_mode does exist on ram0, and the generic set_atom_param
  // sets it further down.
  EXPECT_FALSE(word({"set_dsp_param", "ram0", "ram_mode", "rom"}));
  EXPECT_EQ(last_post(), "ECO: ram0 is not a DSP atom");
  EXPECT_FALSE(word({"set_dsp_param", "dsp0", "dsp_mode", "m99"}));
  EXPECT_EQ(last_post(), "ECO: Value \"m99\" is not a legal value of parameter dsp_mode; legal values: m18x18, "
                         "m27x27, m9x9, m18x19_sum.");
  // A flag vector is no value get_atom_param answers.
  EXPECT_FALSE(word({"get_atom_param", "dsp0", "dsp_registers"}));
  EXPECT_EQ(last_post(), "ECO: Unable to query this type of parameter (dsp_registers of atom dsp0).");
  // The flag vector of a DSP block through the generic word.
  EXPECT_TRUE(word({"set_atom_flag", "dsp0", "dsp_registers", "2", "on"}));
  EXPECT_EQ(flags(m_dsp, NLX_FLAG_PARAM_DSP_REGISTERS), "0010");
  EXPECT_TRUE(word({"set_atom_param", "ram0", "ram_mode", "TRUE_DUAL_PORT"}));
  EXPECT_EQ(m_ram->get_enum_parameter_value(NLX_ENUM_PARAM_RAM_MODE), 2);
  ASSERT_TRUE(word({"undo", "0"}));
  EXPECT_TRUE(m_dsp->parameters().empty());
  EXPECT_TRUE(m_ram->parameters().empty());
}

}  // namespace
