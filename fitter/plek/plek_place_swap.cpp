// ALE swaps: the words swap_ales and swap_alps exchange the contents of two
// six-slot groups (ALP slots) of LABs. Every atom of one slot goes to the
// same position of the other slot, and the registers in LAB-VOLU positions
// that serve those atoms' enable inputs follow them to the other LAB.
//
// Everything is worked out before the first change: a swap that cannot be
// made completely is refused with the reason and changes nothing.
#include <algorithm>
#include <charconv>
#include <set>
#include <string>
#include <vector>

#include "dev/dev.h"
#include "lur/lur.h"
#include "nlx/nlx_netlist.h"
#include "place_db/place_db.h"
#include "plek_eco_lur.h"
#include "plek_eco_ports.h"
#include "plek_eco_tcl.h"
#include "plek_eco_translator.h"
#include "plek_place_node.h"
#include "plek_tcl_args_auto.h"
#include "plek_utils.h"

namespace {

const DEV_DIE_INFO* die_info()
{
  const DEV_DEVICE* device = HWM_UTILITY::get_current_device();
  PLEK_ASSERT(device);
  const DEV_DIE_INFO* die = device->get_die_info();
  PLEK_ASSERT(die);
  return die;
}

// A node name (its location), a device location name, or "GID:<decimal>";
// the later forms win, as the words have always read them. -1 when none.
uint32_t resolve_location(const std::string& text)
{
  uint32_t gid = DEV_ILLEGAL_GLOBAL_ID;
  if (NLX_ATOM_NODE* node = text.empty() ? nullptr : find_node_by_name(text)) gid = node->get_location_index();
  DEV_LOCATION loc;
  uint16_t element = 0;
  int index = 0;
  const DEV_DIE_INFO* die = die_info();
  if (const DEV_LOCATION_KIND kind = die->parse_location_name(text, &loc, &element, &index); kind != DEV_LOCATION_KIND_NONE)
    gid = die->location_to_index(loc, kind, element, index);
  if (text.size() > 4 && text.rfind("GID:", 0) == 0) {
    uint32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [p, ec] = std::from_chars(text.data() + 4, end, value);
    gid = ec == std::errc() && p == end ? value : DEV_ILLEGAL_GLOBAL_ID;
  }
  return gid;
}

struct SLOT {
  uint32_t gid = DEV_ILLEGAL_GLOBAL_ID;
  int x = 0, y = 0, base = 0;
  std::vector<NLX_ATOM_NODE*> atoms;
  std::vector<std::pair<uint16_t, int>> kinds;  // element type and position in the slot, per atom
  std::vector<NLX_ATOM_NODE*> volus;            // registers in LAB-VOLU positions serving the atoms
};

struct MOVE {
  NLX_ATOM_NODE* node;
  uint32_t to;
};

// Reads a slot; the reason when it cannot take part in a swap.
std::optional<std::string> read_slot(uint32_t gid, const std::string& text, SLOT* slot)
{
  const DEV_DIE_INFO* die = die_info();
  const RGV_PLACE_INFO* pi = die->get_place_info();
  if (gid == DEV_ILLEGAL_GLOBAL_ID || int32_t(gid) < 0 || gid >= pi->get_num_place_ids())
    return safe_format("\"{}\" names no location of the placement grid", text);
  const RGV_PLACE_BLOCK* pb = pi->get_place_block(gid);
  PLEK_ASSERT(pb);  // "pb"
  const uint16_t element = pb->get_element_enum();
  if (element != DEV_ELEMENT_LAB_REG && element != DEV_ELEMENT_LAB_LUT && element != DEV_ELEMENT_RLAB_LUT)
    return safe_format("{} is not a LUT or register position of a LAB", die->location_name(gid));
  slot->gid = gid;
  slot->x = pb->get_x();
  slot->y = pb->get_y();
  slot->base = 6 * (pb->get_z() / 6);
  if (slot->base > 59) return safe_format("{} is not in one of the ten ALP slots of its LAB", die->location_name(gid));
  slot->atoms = PLACE_DB::get()->get_ale_atoms_of(gid);
  for (NLX_ATOM_NODE* a : slot->atoms) {
    if (a->is_lutram())
      return safe_format("the ALP slot of {} holds the LUT-RAM {}", die->location_name(gid), node_short_name(a));
    const RGV_PLACE_BLOCK* at = pi->get_place_block(a->get_location_index());
    PLEK_ASSERT(at);
    slot->kinds.emplace_back(at->get_element_enum(), at->get_z() - slot->base);
  }
  if (any_atom_in_carry_chain(slot->atoms))
    return safe_format("the ALP slot of {} holds an atom of a carry chain", die->location_name(gid));
  const VOLU::UTIL volu(HWM_UTILITY::get_current_device());
  std::set<uint32_t> seen;
  for (NLX_ATOM_NODE* a : slot->atoms)
    for (NLX_ATOM_ITERM* t : a->iterms()) {
      NLX_ATOM_OTERM* src = t->get_source(NLX_TRAVERSE_FLATTEN);
      NLX_ATOM_NODE* reg = src ? src->get_my_node() : nullptr;
      if (!reg || !reg->is_volu_register() || !reg->is_placed()) continue;
      if (volu.get_lab_volu_type(reg->get_location_index()) == 0 ||
          volu.get_lab_volu_type(reg->get_location_index()) == 2 || !seen.insert(reg->get_id()).second)
        continue;
      slot->volus.push_back(reg);
    }
  return std::nullopt;
}

// Where a LAB-VOLU register goes: the LAB-VOLU position of the other LAB
// that serves its first fan-out at that fan-out's new position.
std::optional<std::string> volu_target(LUR& engine, NLX_ATOM_NODE* reg, const std::vector<MOVE>& moves, const SLOT& to,
                                       uint32_t* gid)
{
  const RGV_PLACE_INFO* pi = die_info()->get_place_info();
  NLX_ATOM_OTERM* out = reg->get_output_term_by_type(NLX_OPORT::Q, 0);
  PLEK_ASSERT(out);  // "oterm"
  NLX_ATOM_ITERM* fanout = out->get_first_fanout(NLX_TRAVERSE_FLATTEN);
  PLEK_ASSERT(fanout);  // "fanout_iterm"
  const int type = fanout->is_used_as(NLX_IPORT::SECONDARY_2) ? 2 : 3;
  uint32_t at = fanout->get_my_node()->get_location_index();
  for (const MOVE& m : moves)
    if (m.node == fanout->get_my_node()) at = m.to;
  const RGV_PLACE_BLOCK* pb = pi->get_place_block(at);
  PLEK_ASSERT(pb);  // "pb"
  const auto& sublocs = engine.get_lab_sublocation_info();
  const auto sub = sublocs.find(pb->get_z());
  const LUR_LAB_VOLU_TABLE& table = engine.get_lab_subloc_to_lab_volu_z();
  const LAB::LAB_VOLU_KEY key{sub == sublocs.end() ? 0 : sub->second.index,
                              sub == sublocs.end() ? LAB::ALE_HALF::HALF_0 : sub->second.half,
                              LAB::LAB_LOCATION_TYPE(type)};
  const auto volu_z = sub == sublocs.end() ? table.end() : table.find(key);
  if (volu_z == table.end())
    return safe_format("the LAB-VOLU register {} serves {} at {}, a position without a LAB-VOLU position",
                       node_short_name(reg), node_short_name(fanout->get_my_node()), die_info()->location_name(at));
  *gid = pi->get_location_id_by_element(DEV_ELEMENT_LAB_REG, to.x, to.y, volu_z->second);
  if (*gid == DEV_ILLEGAL_GLOBAL_ID)
    return safe_format("the LAB at X{} Y{} has no LAB-VOLU position {} for {}", to.x, to.y, volu_z->second,
                       node_short_name(reg));
  return std::nullopt;
}

// The atoms of each slot moved to the other one, and their LAB-VOLU
// registers after them; false (with the reason) before any change.
bool swap_ale_atoms(PLEK_ECO_LUR& lur, uint32_t a, uint32_t b, const std::string& ta, const std::string& tb,
                    std::string* why)
{
  SLOT sa, sb;
  if (auto e = read_slot(a, ta, &sa)) return *why = *e, false;
  if (auto e = read_slot(b, tb, &sb)) return *why = *e, false;
  const RGV_PLACE_INFO* pi = die_info()->get_place_info();
  std::vector<MOVE> moves;
  auto plan = [&](const SLOT& from, const SLOT& to) -> std::optional<std::string> {
    for (size_t i = 0; i < from.atoms.size(); ++i) {
      const auto [element, rel] = from.kinds[i];
      // The same position of the other slot; a LUT may change between the
      // LUT positions of a LAB and of an RLAB (the engine checks the site).
      (void)element;
      const uint32_t target = pi->get_location_id(RGV_PLACE_ID_SUBLOC, to.x, to.y, to.base + rel);
      if (target == DEV_ILLEGAL_GLOBAL_ID)
        return safe_format("{} cannot take position {} of the slot at X{} Y{} (no such site there)",
                           node_short_name(from.atoms[i]), rel, to.x, to.y);
      moves.push_back({from.atoms[i], target});
    }
    return std::nullopt;
  };
  if (auto e = plan(sa, sb)) return *why = *e, false;
  if (auto e = plan(sb, sa)) return *why = *e, false;
  const size_t atom_moves = moves.size();
  for (auto [from, to] : {std::pair<const SLOT*, const SLOT*>{&sa, &sb}, {&sb, &sa}})
    for (NLX_ATOM_NODE* reg : from->volus) {
      uint32_t gid = DEV_ILLEGAL_GLOBAL_ID;
      if (auto e = volu_target(lur.engine(), reg, std::vector<MOVE>(moves.begin(), moves.begin() + long(atom_moves)),
                               *to, &gid))
        return *why = *e, false;
      moves.push_back({reg, gid});
    }
  for (const MOVE& m : moves) lur.set_location(m.node, DEV_ILLEGAL_GLOBAL_ID);
  for (const MOVE& m : moves)
    if (!lur.set_location(m.node, m.to)) {
      *why = safe_format("{} cannot be placed at {}: {}", node_short_name(m.node), die_info()->location_name(m.to),
                         lur.engine().last_error());
      return false;  // the dispatcher restores its checkpoint
    }
  return true;
}

bool parse_swap_ales(PLEK_ECO_LUR& lur, Tcl_Interp*, const OBIK_ARGS& args)
{
  const std::string ta = args.get_one_arg_pos_option(PLEK_ARG_arg1), tb = args.get_one_arg_pos_option(PLEK_ARG_arg2);
  PLEK_DEBUG("swap_ales( {}, {} )", ta, tb);
  std::string why;
  if (swap_ale_atoms(lur, resolve_location(ta), resolve_location(tb), ta, tb, &why)) return true;
  post_eco_error("ECO: Unable to swap the ALP slots of %s and %s: %s.", ta, tb, why);
  return false;
}

const PLEK_ECO_WORD k_swap_words[] = {
    {"swap_ales", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_swap_ales},
    {"swap_alps", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_swap_ales},
};
PLEK_REGISTER_ECO_WORDS(k_swap_words);

}  // namespace
