// Whole-netlist checkers: the atom checker, the netlist consistency check and
// the LUT-RAM check. Simple rules; each checker keeps the texts of what it
// found (messages()) so that callers can post them.
//
// Atom rules (CUT_ATOM_LEGALITY::check_atom):
//   - every input of the atom is driven or tied to a constant;
//   - a register has a clock;
//   - a LUT's mask depends only on inputs the LUT has connected (DATAA..DATAF);
//   - a node marked illegal with set_node_override fails.
// Netlist consistency (VORB_NETLIST_CHECK_OP): every input's source is an
// output of a live node of the design, and every output's fan-out list names
// inputs whose source is that output.
// LUT-RAMs (TREN_CHECK_LUTRAM_LEGALITY_OP): every LUT-RAM has a write clock,
// and a placed LUT-RAM sits in an RLAB.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class NLX_ATOM_NODE;
class NLX_ATOM_NETLIST;
class NLX_DESIGN;

class CUT_ATOM_LEGALITY {
public:
  CUT_ATOM_LEGALITY(int family, int drc_detail_limit);
  void set_post_fit_mode(bool on) { m_post_fit = on; }
  bool post_fit_mode() const { return m_post_fit; }
  // True when the atom keeps the rules; otherwise a text per broken rule is
  // added to messages() (at most the detail limit in all, when it is > 0).
  bool check_atom(const NLX_ATOM_NODE* node, int flow = 2);
  const std::vector<std::string>& messages() const { return m_messages; }

  static void set_node_override(const NLX_ATOM_NODE* node, bool legal);
  static void clear_node_overrides();

private:
  void add(std::string text);
  int m_family;
  int m_limit;
  bool m_post_fit = false;
  std::vector<std::string> m_messages;
};

// Checks every live atom of the netlist; false when any fails. The texts go
// to `messages` when given.
bool cut_legality_check_atom_netlist(int family, int drc_detail_limit, const NLX_ATOM_NETLIST* netlist, void* = nullptr,
                                     bool = false, bool = false, const std::vector<uint32_t>& = {},
                                     std::vector<std::string>* messages = nullptr);
// The detail limit kept in the settings ("cut_drc_detail_message_limit"; 100
// when unset).
int cut_get_drc_detail_message_limit_from_global_namespace(void* = nullptr);

class VORB_NETLIST_CHECK_OP {
public:
  explicit VORB_NETLIST_CHECK_OP(const NLX_DESIGN& design) : m_design(design) {}
  bool netlist_is_ok();
  const std::vector<std::string>& messages() const { return m_messages; }

private:
  const NLX_DESIGN& m_design;
  std::vector<std::string> m_messages;
};

class TREN_CHECK_LUTRAM_LEGALITY_OP {
public:
  explicit TREN_CHECK_LUTRAM_LEGALITY_OP(const NLX_DESIGN& design) : m_design(design) {}
  bool check();
  const std::vector<std::string>& messages() const { return m_messages; }

private:
  const NLX_DESIGN& m_design;
  std::vector<std::string> m_messages;
};
