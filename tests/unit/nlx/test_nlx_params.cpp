// Parameters by name: the views of the atom types, the legal values of enum
// parameters, defaults, and the names that are no parameter.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "nlx/nlx_netlist.h"
#include "nlx/nlx_params.h"

namespace {

// Checks the look-ups between parameter names, ids, enum values and defaults on single atoms that
// are in no netlist. make() creates such an atom, and the test that asked for it destroys it. The
// definitions of an atom type say which parameters it has; a read gives the stored value, a
// default if none is stored, or an empty result where the type has no such parameter.
NLX_ATOM_NODE* make(uint16_t type) { return NLX_ATOM_FACTORY::create_node(29, type); }

TEST(nlxParams, ViewsByAtomType)
{
  // OBUF counts as dynamic and IBUF does not, so the two buffer types cannot be treated alike.
  struct ROW {
    uint16_t type;
    bool dynamic;
  } rows[] = {{NLX_ATOM_TYPE_FF, true},       {NLX_ATOM_TYPE_CLK_PULSE, true}, {NLX_ATOM_TYPE_RAM, true},
              {NLX_ATOM_TYPE_MAC, true},      {NLX_ATOM_TYPE_PLL, true},       {NLX_ATOM_TYPE_IBUF, false},
              {NLX_ATOM_TYPE_OBUF, true},     {NLX_ATOM_TYPE_LCELL_COMB, false}, {NLX_ATOM_TYPE_BLACKBOX, false},
              {NLX_ATOM_TYPE_CLKBUF, false}};
  for (const ROW& row : rows) {
    NLX_ATOM_NODE* n = make(row.type);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(nlx_is_dynamic_atom(n), row.dynamic) << row.type;
    NLX_ATOM_FACTORY::destroy_node(n);
  }
}

TEST(nlxParams, OneIdPerNameAndOneValueSetPerEnum)
{
  // Every (kind, name) has one id across the atom types, and every enum id
  // one set of legal values, so the name and value lookups are unambiguous.
  std::map<std::pair<int, std::string>, int> ids;
  for (uint16_t type : {NLX_ATOM_TYPE_FF, NLX_ATOM_TYPE_CLK_PULSE, NLX_ATOM_TYPE_RAM, NLX_ATOM_TYPE_MAC,
                        NLX_ATOM_TYPE_PLL, NLX_ATOM_TYPE_OBUF, NLX_ATOM_TYPE_NOC_INITIATOR,
                        NLX_ATOM_TYPE_NOC_TARGET}) {
    NLX_ATOM_NODE* n = make(type);
    std::set<std::string> names;
    for (const NLX_PARAM_DEFINITION& d : nlx_param_definitions(n)) {
      EXPECT_TRUE(names.insert(d.name).second) << d.name;
      // An existing entry is left alone by emplace, so it holds the id first seen for this kind
      // and name, and a different id in a later atom type fails the comparison.
      auto [it, fresh] = ids.emplace(std::make_pair(int(d.kind), std::string(d.name)), d.id);
      EXPECT_EQ(it->second, d.id) << d.name;
      EXPECT_EQ(nlx_param_id_by_name(d.kind, d.name), d.id);
      // Addresses are compared, so both calls have to hand out the same stored definition and not
      // a copy.
      EXPECT_EQ(nlx_find_param_definition(n, d.name), &d);
      // An enum value is its index in enum_values, so reordering that list changes what a stored
      // number means.
      for (size_t i = 0; i < d.enum_values.size(); ++i) {
        EXPECT_EQ(nlx_enum_value_by_text(d.id, d.enum_values[i]), int64_t(i));
        EXPECT_EQ(nlx_enum_value_text(d.id, int64_t(i)), d.enum_values[i]);
      }
    }
    NLX_ATOM_FACTORY::destroy_node(n);
  }
  EXPECT_EQ(nlx_param_id_by_name(NLX_PARAM_KIND::BOOL, "power_up"), -1);  // an enum, not a bool
  EXPECT_EQ(nlx_param_id_by_name(NLX_PARAM_KIND::ENUM, "no_such"), -1);
  EXPECT_EQ(nlx_enum_value_by_text(NLX_ENUM_PARAM_POWER_UP, "HIGH"), NLX_POWER_UP_HIGH);  // any case
  EXPECT_EQ(nlx_enum_value_by_text(NLX_ENUM_PARAM_POWER_UP, "highest"), -1);
  EXPECT_EQ(nlx_enum_value_text(NLX_ENUM_PARAM_POWER_UP, 9), "");
  EXPECT_EQ(nlx_ram_flag_by_name("port_b_read_enable"), NLX_RAM_FLAG_PORT_B_READ_ENABLE);
  EXPECT_EQ(nlx_ram_flag_by_name("3"), -1);
}

TEST(nlxParams, StoredValuesOrDefaults)
{
  NLX_ATOM_NODE* ff = make(NLX_ATOM_TYPE_FF);
  NLX_ATOM_NODE* lut = make(NLX_ATOM_TYPE_LCELL_COMB);
  EXPECT_EQ(nlx_get_enum_param(ff, NLX_ENUM_PARAM_POWER_UP), NLX_POWER_UP_UNKNOWN);
  EXPECT_EQ(nlx_get_bool_param(ff, NLX_BOOL_PARAM_REGISTER_BYPASS), false);
  ff->set_enum_parameter_value(NLX_ENUM_PARAM_POWER_UP, NLX_POWER_UP_HIGH);
  ff->set_bool_parameter_value(NLX_BOOL_PARAM_REGISTER_BYPASS, true);
  EXPECT_EQ(nlx_get_enum_param(ff, NLX_ENUM_PARAM_POWER_UP), NLX_POWER_UP_HIGH);
  EXPECT_EQ(nlx_get_bool_param(ff, NLX_BOOL_PARAM_REGISTER_BYPASS), true);
  // A LUT has no power-up setting and a flip-flop no RAM flags, so both reads come back empty,
  // which is not the same as a default.
  EXPECT_FALSE(nlx_get_enum_param(lut, NLX_ENUM_PARAM_POWER_UP));
  EXPECT_FALSE(nlx_get_flag_param(ff, NLX_FLAG_PARAM_RAM_FLAGS));
  NLX_ATOM_NODE* ram = make(NLX_ATOM_TYPE_RAM);
  // Nothing was stored on the RAM, yet the default vector already has one bit per RAM flag.
  EXPECT_EQ(nlx_get_flag_param(ram, NLX_FLAG_PARAM_RAM_FLAGS)->size(), size_t(NLX_RAM_FLAG_COUNT));
  for (NLX_ATOM_NODE* n : {ff, lut, ram}) NLX_ATOM_FACTORY::destroy_node(n);
}

}  // namespace
