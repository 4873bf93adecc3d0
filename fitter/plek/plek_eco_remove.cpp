// The edit words that remove a node, rename it, and split a node's fan-out
// among copies placed near far-away destinations (duplicate_by_dest).
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "arx/arx_names.h"
#include "dev/dev.h"
#include "lur/lur.h"
#include "nlx/nlx_netlist.h"
#include "obik/obik.h"
#include "place_db/place_db.h"
#include "plek_eco_add_node.h"
#include "plek_eco_lur.h"
#include "plek_eco_names.h"
#include "plek_eco_terms.h"
#include "plek_eco_translator.h"
#include "plek_utils.h"

namespace {

// The node a word names; null (with the reason posted) when there is none.
NLX_ATOM_NODE* lookup(const std::string& text)
{
  NLX_ATOM_NODE* node = text.empty() ? nullptr : find_node_by_name(text);
  if (!node) {
    PLEK_DEBUG("Failed to find node: {}", text);
    post_node_text_not_found(text);
  }
  return node;
}

// A node the word may change; false (with the reason posted) for a node of a
// read-only partition.
bool modifiable(const NLX_ATOM_NODE* node, const std::string& text, const char* action)
{
  if (node->is_modifiable()) return true;
  PLEK_DEBUG("Node {} is read-only", text);
  post_eco_error("ECO: Node %s is in a read-only partition and cannot be %s.", text, action);
  return false;
}

bool parse_remove_node(PLEK_ECO_LUR& lur, Tcl_Interp*, const OBIK_ARGS& args)
{
  const std::string name = eco_word_arg(args, 1);
  NLX_ATOM_NODE* node = lookup(name);
  if (!node || !modifiable(node, name, "removed")) return false;
  // A partition block or a boundary port carries a netlist level; removing
  // it would cut the hierarchy apart.
  if (node->is_hierarchical()) {
    post_eco_error("ECO: Node %s is a hierarchy node and cannot be removed.", name);
    return false;
  }
  // The wrapper forgets the node's names first; the engine removes the
  // node's connections and routing with it. A refusal is a failure of the
  // word (the dispatcher then restores the design and the names).
  if (!lur.delete_atom(node)) {
    post_eco_error("ECO: Cannot remove node %s: %s", name, lur.engine().last_error());
    return false;
  }
  return true;
}

bool parse_rename_node(PLEK_ECO_LUR&, Tcl_Interp*, const OBIK_ARGS& args)
{
  const std::string name = eco_word_arg(args, 1);
  std::string new_name = eco_word_arg(args, 2);
  PLEK_DEBUG("rename_node( {}, {} )", name, new_name);
  NLX_ATOM_NODE* node = lookup(name);
  if (!node || !modifiable(node, name, "renamed")) return false;
  // The new name is taken whole, as written. An empty name would be numbered
  // silently, and a name with an empty level cannot be held by the
  // hierarchy: neither is a name to rename to.
  if (const std::string problem = new_node_name_problem(new_name); !problem.empty()) {
    post_eco_error("ECO: Cannot rename %s to \"%s\": %s.", name, new_name, problem);
    return false;
  }
  std::string path = written_name_to_path(new_name);
  NLX_ATOM_NETLIST* netlist = is_creatable_instance_path(path) ? get_netlist_for_new_name(new_name) : nullptr;
  ARX_INSTANCE_NAME* iname =
      netlist ? make_unique_instance_name(path, "eco_rename", netlist->get_namespace(), false) : nullptr;
  if (!iname) {
    post_eco_error("ECO: Unable to create name \"%s\" under any name hierarchy.", new_name);
    return false;
  }
  // The name writers are journalled by the edit engine, so undo brings the
  // old names back.
  unregister_node_names(node);
  ARX_INSTANCE_NAME* old = node->get_instance_name();
  node->set_instance_name(iname);
  if (NLX_ATOM_OTERM* out = node->get_preferred_oterm(); out && out->get_instance_name() == old)
    out->set_instance_name(iname);
  register_node_names(node);
  return true;
}

// ------------------------------------------------------------ duplicate_by_dest

struct DRIVER_ENTRY {
  NLX_ATOM_NODE* node;
  std::pair<int64_t, int64_t> point;
};

int64_t distance(std::pair<int64_t, int64_t> a, std::pair<int64_t, int64_t> b)
{
  return std::llabs(a.first - b.first) + std::llabs(a.second - b.second);
}

// Index of the first driver within `limit` of `d`; -1 when none is.
int nearest_driver(const std::vector<DRIVER_ENTRY>& drivers, std::pair<int64_t, int64_t> d, int64_t limit)
{
  for (size_t i = 0; i < drivers.size(); ++i)
    if (distance(drivers[i].point, d) <= limit) return int(i);
  return -1;
}

std::pair<int64_t, int64_t> point_of(PLACE_DB& db, const NLX_ATOM_NODE* node)
{
  const auto xy = db.get_xy_from_gid(node->get_location_index());
  return {int64_t(xy.first), int64_t(xy.second)};
}

// Moves the sink from its present driver to output (`type`, `literal`) of `driver`.
bool move_sink(PLEK_ECO_LUR& lur, NLX_ATOM_ITERM* sink, NLX_ATOM_NODE* driver, uint16_t type, uint16_t literal)
{
  LUR_CONNECTION c = lur.engine().disconnect(sink, true);
  c.driver = NLX_ATOM_LOGICAL_PORT(driver->get_id(), type, literal);
  c.sink = sink->get_logical_port();
  if (lur.engine().connect(c)) return true;
  post_eco_error("ECO: Cannot connect %s to its new driver %s: %s", get_iterm_name(sink), driver->get_string_hpath(),
                 lur.engine().last_error());
  return false;
}

bool parse_duplicate_by_dest(PLEK_ECO_LUR& lur, Tcl_Interp*, const OBIK_ARGS& args)
{
  const std::string name = eco_word_arg(args, 1);
  const std::string length = eco_word_arg(args, 2);
  PLEK_DEBUG("duplicate_by_dest: target = {}, length = {}", name, length);
  NLX_ATOM_NODE* node = lookup(name);
  if (!node || !modifiable(node, name, "duplicated")) return false;
  if (!(node->is_lcell_comb() || node->is_logic_module() ||
        (node->is_ff() && node->get_mode() == NLX_PHYS_LAB_REGISTER))) {
    PLEK_DEBUG("Only LAB atoms are supported");
    post_eco_error("ECO: Cannot duplicate %s by destination: only LUTs, logic modules and LAB registers can be.", name);
    return false;
  }
  uint32_t limit = 0;
  {
    const char* end = length.data() + length.size();
    const auto [p, ec] = std::from_chars(length.data(), end, limit);
    if (length.empty() || ec != std::errc() || p != end) {
      post_eco_error("ECO: \"%s\" is not a valid length for duplicate_by_dest: give a whole number of tiles.", length);
      return false;
    }
  }
  if (limit < 4) limit = 4;
  if (!node->is_placed()) {
    post_eco_error("ECO: Cannot duplicate %s by destination: it is not placed.", name);
    return false;
  }
  PLACE_DB* db = PLACE_DB::get();
  if (!db) {
    post_eco_error("ECO: Cannot duplicate %s by destination: the design has no placement database.", name);
    return false;
  }

  std::vector<DRIVER_ENTRY> drivers{{node, point_of(*db, node)}};
  NLX_ATOM_NETLIST* netlist = node->get_parent_netlist();
  // The sinks are taken before anything changes: moving a sink edits the
  // fan-out lists being walked.
  std::vector<std::pair<NLX_ATOM_OTERM*, NLX_ATOM_ITERM*>> sinks;
  for (NLX_ATOM_OTERM* out : node->oterms())
    for (NLX_ATOM_ITERM* in : out->fanout(NLX_TRAVERSE_FLATTEN)) sinks.emplace_back(out, in);

  std::vector<std::pair<NLX_ATOM_OTERM*, NLX_ATOM_ITERM*>> second_pass;
  for (const auto& [out, in] : sinks) {
    NLX_ATOM_NODE* dest = in->get_my_node();
    if (!dest || dest->get_parent_netlist() != netlist || !dest->is_placed()) continue;
    const auto d = point_of(*db, dest);
    const uint16_t type = out->get_port_type(), literal = out->get_literal_index();
    const int found = nearest_driver(drivers, d, limit);
    if (found == 0) continue;
    if (found > 0) {
      if (!move_sink(lur, in, drivers[size_t(found)].node, type, literal)) return false;
      continue;
    }
    // The copy keeps the node's mode: a LAB register's copy must stay one
    // to be placed beside its new destination.
    NLX_ATOM_NODE* copy = lur.engine().duplicate_atom(node, nullptr, 0);
    if (!copy) {
      post_eco_error("ECO: Cannot copy %s: %s", name, lur.engine().last_error());
      return false;
    }
    if (!move_sink(lur, in, copy, type, literal)) return false;
    bool placed = false;
    const int64_t x0 = std::max<int64_t>(d.first - 2, 0), y0 = std::max<int64_t>(d.second - 2, 0);
    for (int64_t x = x0; x <= x0 + 4 && !placed; ++x) {
      for (int64_t y = y0; y <= y0 + 4 && !placed; ++y) {
        const LUR_FIND_ALL_RESULT all = lur.engine().find_all_locations_at_xy(copy, {uint32_t(x), uint32_t(y)});
        for (const LUR_FOUND_GID& site : all.sites) {
          if (!site.usable() || !db->get_ale_atoms_of(site.gid).empty()) continue;
          if (!lur.engine().set_location(copy, site.gid)) continue;
          if (lur.engine().check_placement_legality(site.gid, LUR_PLACEMENT_LEGALITY_MODE_DEFAULT, false) ==
              LUR_IMPLEMENT_SUCCESS) {
            drivers.push_back({copy, {x, y}});
            placed = true;
          } else {
            lur.engine().set_location(copy, DEV_ILLEGAL_GLOBAL_ID);
          }
          break;  // only the first free site of a point is tried
        }
      }
    }
    if (!placed) {
      if (!move_sink(lur, in, node, type, literal)) return false;
      if (!lur.engine().delete_atom(copy)) {
        post_eco_error("ECO: Cannot remove the unplaced copy of %s: %s", name, lur.engine().last_error());
        return false;
      }
      second_pass.emplace_back(out, in);
    }
  }
  for (const auto& [out, in] : second_pass) {
    NLX_ATOM_NODE* dest = in->get_my_node();
    const int found = nearest_driver(drivers, point_of(*db, dest), limit);
    if (found <= 0) continue;
    NLX_ATOM_OTERM* present = in->get_source(NLX_TRAVERSE_FLATTEN);
    const uint16_t type = present ? present->get_port_type() : out->get_port_type();
    const uint16_t literal = present ? present->get_literal_index() : out->get_literal_index();
    if (!move_sink(lur, in, drivers[size_t(found)].node, type, literal)) return false;
  }
  PLEK_DEBUG("Duplicated {} atoms", drivers.size() - 1);
  return true;
}

const PLEK_ECO_WORD k_remove_words[] = {
    {"remove_node", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_remove_node},
    {"rename_node", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_rename_node},
    {"duplicate_by_dest", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_duplicate_by_dest},
};
PLEK_REGISTER_ECO_WORDS(k_remove_words);

}  // namespace
