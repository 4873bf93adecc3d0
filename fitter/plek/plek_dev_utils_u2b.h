// Port-map and block-configuration reports (fit_rpt_portmap, fit_rpt_evx_atoms).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dev/dev_utils.h"

class DEV_DIE_INFO;
class HEVX_BUNDLE;
class NLX_ATOM_ITERM;
class NLX_ATOM_NETLIST;
class NLX_ATOM_OTERM;
class X3N3_PORT_MAP_DB;
struct X3N3_LOGICAL_PORT;

// What the reports need of the loaded design: its atom netlist, the
// configuration bundle's port map and the id translation of the device.
class PLEK_U2B_WRAPPER {
public:
  PLEK_U2B_WRAPPER(HEVX_BUNDLE* bundle, NLX_ATOM_NETLIST* netlist, const DEV_DIE_INFO* die);
  const NLX_ATOM_NETLIST* netlist() const { return m_netlist; }
  // Exact, case-sensitive names: the atom's name (dev_atoms_named: its
  // hierarchical path as the other commands name nodes, else its full path
  // with the top instance), the term's port name and its literal index; the
  // first match of the flattening walk.
  const NLX_ATOM_ITERM* find_atom_iterm(const std::string& atom, const std::string& term, uint16_t index) const;
  const NLX_ATOM_OTERM* find_atom_oterm(const std::string& atom, const std::string& term, uint16_t index) const;
  // The routing gids the port map gives the port (always true).
  bool get_port_map_gids(const X3N3_LOGICAL_PORT& port, std::vector<uint32_t>& out) const;
  // False when the term is not found.
  bool resolve_port_gids(const std::string& atom, const std::string& term, bool output, uint16_t index,
                         std::vector<uint32_t>& out) const;
  // The top-level block instance holding a location (place gid or pin element); -1 none.
  int block_instance_of(uint32_t gid) const;

private:
  friend PLEK_U2B_WRAPPER* get_u2b_wrapper(std::string* error);
  HEVX_BUNDLE* m_bundle;
  NLX_ATOM_NETLIST* m_netlist;
  uint64_t m_serial;
  const DEV_DIE_INFO* m_die;
  CUT_DEV_RGV_HEVX_UTIL m_util;
  X3N3_PORT_MAP_DB* m_port_map;
};

// The process-wide wrapper over the loaded design; null with `error` when
// there is no design or no configuration bundle.
PLEK_U2B_WRAPPER* get_u2b_wrapper(std::string* error);
// Cross-checks the placement database against the block instances; prints
// the mismatches and a summary line.
bool verify_placedb(const PLEK_U2B_WRAPPER& wrapper);
// Prints the atoms the placement database holds in the block of a gid;
// false without a placement database.
bool report_evx_atoms(uint32_t gid);
