// Whether a split made again inside a compile equals the split whose
// planned databases lie in the project folder (plek_eco_dnc_same_split.h).
#include "plek_eco_dnc_same_split.h"

#include <filesystem>
#include <set>
#include <string_view>

#include "nlx/nlx_netlist.h"
#include "plek_eco_stamp.h"
#include "plek_utils.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"
#include "zhd/zhd_partition_db.h"

namespace {

// A node's name without the path of the partition it lies in: "dcp_1|a|q"
// and "a|q" both give "a|q", so that a node is found by the same name in
// the live design and in a partition database.
std::string plain_name(const NLX_ATOM_NODE& node)
{
  std::string name = node.get_string_hpath();
  if (name.starts_with("dcp_")) {
    const size_t bar = name.find('|');
    if (bar != std::string::npos) name.erase(0, bar + 1);
  }
  return name;
}

// The names of the logic nodes of a partition's netlist (boundary ports
// and boxes left out).
std::set<std::string> member_names(const NLX_ATOM_NETLIST& netlist)
{
  std::set<std::string> out;
  for (const NLX_ATOM_NODE* node : netlist.cnodes(NLX_TRAVERSE_FLATTEN))
    if (!node->is_hierarchical()) out.insert(plain_name(*node));
  return out;
}

}  // namespace

namespace PLEK_DNC {

std::string dnc_split_differs_from_planned(const std::vector<std::string>& names)
{
  const ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  TREN_ENV* env = TREN_ENV::get_env();
  NLX_ATOM_NETLIST* top = env ? env->get_atom_netlist() : nullptr;
  if (!design || !top) return "no design is loaded";
  std::set<std::string> everywhere;
  for (const NLX_ATOM_NODE* node : top->cnodes(NLX_TRAVERSE_FLATTEN))
    if (!node->is_hierarchical()) everywhere.insert(plain_name(*node));
  for (const std::string& name : names) {
    const std::string file = name + ".planned.zdb";
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) continue;
    ZHD_PARTITION_DB db;
    std::string why;
    const NLX_ATOM_ID next_id = NLX_ATOM_NODE::get_next_id();
    const bool read = read_partition_database_file(file, &db, &why);
    {
      // The database's nodes are only looked at: the design's nodes made
      // later keep the ids they would have had.
      NLX_ATOM_ALLOW_ID_MANIPULATION scope;
      NLX_ATOM_NODE::reset_next_id(next_id);
    }
    if (!read || !db.netlist)
      return safe_format("{} cannot be read: {}", file, why.empty() ? "it holds no partition netlist" : why);
    const ZHD_PARTITION* partition = design->find_partition(name);
    const NLX_ATOM_NETLIST* live = partition ? partition->get_netlist() : nullptr;
    const std::set<std::string> here = live ? member_names(*live) : std::set<std::string>();
    const std::set<std::string> planned = member_names(*db.netlist);
    // The nodes the other split put into the partition and this one left
    // elsewhere, and those this one put in that the other did not. Nodes of
    // the database the design does not hold (the virtual pins that split
    // made) are no difference.
    std::vector<std::string> differ;
    for (const std::string& n : planned)
      if (!here.contains(n) && everywhere.contains(n)) differ.push_back(n);
    for (const std::string& n : here)
      if (!planned.contains(n)) differ.push_back(n);
    if (differ.empty()) continue;
    std::string some;
    for (size_t i = 0; i < differ.size() && i < 3; ++i) some += (i ? ", " : "") + differ[i];
    return safe_format("partition {} of the split made here and that of {} differ in {} node(s) ({}{})", name, file,
                       differ.size(), some, differ.size() > 3 ? ", ..." : "");
  }
  return {};
}

}  // namespace PLEK_DNC
