// Small circuits and helpers shared by the timing tests.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "nlx/nlx_fixture.h"
#include "timing/timing.h"

// A top-level input port (a clock pin when it drives register clocks).
inline NLX_ATOM_NODE* add_port(NLX_FIXTURE& fx, const std::string& name, bool input = true)
{
  NLX_ATOM_NODE* p = NLX_ATOM_FACTORY::create_boundary_port(fx.design().family(), input);
  p->set_instance_name(fx.netlist().get_namespace()->create_instance_name_from_path(name));
  fx.netlist().add_node(p);
  return p;
}

inline NLX_ATOM_ITERM* in(NLX_ATOM_NODE* n, uint16_t type) { return n->get_input_term_by_type(type); }
inline NLX_ATOM_OTERM* out(NLX_ATOM_NODE* n) { return n->get_preferred_oterm(); }

// Worst setup slack per domain name.
inline std::map<std::string, int32_t> by_name(const WIV_INCR_WNS_MAP& m)
{
  std::map<std::string, int32_t> r;
  for (const auto& [dom, v] : m) r[dom.name] = v.worst_slack;
  return r;
}

inline std::map<std::string, int32_t> node_slacks(KEM_NETLIST& kem, const NLX_ATOM_TERM* t)
{
  return by_name(sta_get_node_wns_map(kem.get_kem_node_from_term(t)));
}

// r1 -> lut (DATAA) -> r2, all clocked by the top-level port "clk".
//   r1 at X2_Y3_N1, lut at X5_Y3_N0, r2 at X5_Y6_N1.
// With the default model and ideal clocks of 1000 ps:
//   clock to Q 80 (min 64); r1 -> lut 3 columns: 3 * 30 + 50 = 140 (112);
//   DATAA 50 (40); lut -> r2 3 rows: 140 (112); setup 40, hold 20.
//   arrival at r2.D: max 410, min 328; setup slack 1000 - 40 - 410 = 550;
//   hold slack 328 - 20 = 308.
struct REG_LUT_REG {
  explicit REG_LUT_REG(NLX_FIXTURE& f) : fx(f)
  {
    clk = add_port(fx, "clk");
    r1 = fx.add_ff("r1");
    lut = fx.add_lut("lut", 4);
    r2 = fx.add_ff("r2");
    EXPECT_EQ(fx.place(r1, "X2_Y3_N1"), "");
    EXPECT_EQ(fx.place(lut, "X5_Y3_N0"), "");
    EXPECT_EQ(fx.place(r2, "X5_Y6_N1"), "");
    to_lut = fx.connect(r1, lut, NLX_IPORT::DATAA);
    to_r2 = fx.connect(lut, r2, NLX_IPORT::D);
    fx.connect(clk, r1, NLX_IPORT::CLK);
    fx.connect(clk, r2, NLX_IPORT::CLK);
  }
  NLX_FIXTURE& fx;
  NLX_ATOM_NODE *clk, *r1, *lut, *r2;
  NLX_ATOM_ITERM *to_lut, *to_r2;
};
