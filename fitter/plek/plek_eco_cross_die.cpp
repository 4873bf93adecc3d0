// Developer support for multi-die devices: stamping dorlet ids on the
// routing, moving a node onto another die and routing its connections across
// the die boundary by a best-first search over the device-context graph
// (dies and their die-to-die bridges), and selecting a die's device context.
//
// A node or record without a dorlet id (0, the package) lies on the first
// die: that is where single-die flows put everything.
#include "plek_eco_cross_die.h"

#include <cerrno>
#include <cstdlib>
#include <queue>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "dev/dev.h"
#include "gen/gen.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "place_db/place_db.h"
#include "plek_eco_lur.h"
#include "plek_eco_terms.h"
#include "plek_eco_translator.h"
#include "plek_tcl_args_auto.h"
#include "plek_utils.h"
#include "x3n3/hevx.h"
#include "x3n3/x3n3.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"

namespace {

// Puts the dorlet id in the upper 32 bits and the node id in the lower, so the same node id on two
// dies gives two keys: dorlet 2 with node 5 hashes 0x200000005.
struct GLOBAL_ID_HASH {
  size_t operator()(const KORA_GLOBAL_ID& id) const { return std::hash<uint64_t>()((uint64_t(id.dorlet) << 32) | id.node); }
};
using BACK_REFS = boost::unordered_flat_map<KORA_GLOBAL_ID, KORA_GLOBAL_ID, GLOBAL_ID_HASH>;

// One queue entry of the search. The parent travels with the step because it is recorded only when
// the step is popped; cost counts the hops from the start, while priority alone decides the order
// of the queue.
struct CROSS_DIE_STEP {
  KORA_GLOBAL_ID parent;
  KORA_NODE node;
  int32_t cost = 0;
  int32_t priority = 0;
};
// std::priority_queue keeps its largest element on top, so the comparison is turned round: the
// step with the smallest priority number comes out first.
struct BY_PRIORITY {
  bool operator()(const CROSS_DIE_STEP& a, const CROSS_DIE_STEP& b) const { return a.priority > b.priority; }
};

// Element kinds as get_element_enum reports them. The search does not expand the first two, and a
// step onto the third gets the flat priority used for interface dorlets.
constexpr uint16_t k_clock_spine = 318;
constexpr uint16_t k_direct_link = 3241;
constexpr uint16_t k_lab_clock = 322;

// One optional for the whole process, built on first use. Callers reset or assign it through the
// reference, and the context stays held until one of them does.
std::optional<KORA_DEVICE_CONTEXT>& held_context()
{
  static std::optional<KORA_DEVICE_CONTEXT> context;
  return context;
}

// The dorlet a node or record stands on (0 means the first die).
uint32_t effective_dorlet(const KORA_DB& kora, uint32_t dorlet)
{
  if (dorlet != 0) return dorlet;
  // Without a first die the result stays 0, so callers can meet 0 here even after the mapping.
  const KORA_DORLET* first = kora.get_die_dorlet(0);
  return first ? first->get_id() : 0;
}

// The standard int conversion: leading blanks and a sign, trailing text
// ignored; empty when no digits or out of range.
std::optional<long> read_long(const std::string& text)
{
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(begin, &end, 10);
  // An end pointer still at the start means no digits were read. The INT32 test is needed because
  // long has 64 bits on some platforms; "12abc" gives 12, "abc" and "3000000000" give nothing.
  if (end == begin || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return value;
}

// The top-level routing port (node id) of an atom port; empty without one.
std::optional<uint32_t> top_level_port(const X3N3_PORT_MAP_DB& port_map, const CUT_DEV_RGV_HEVX_UTIL& util,
                                       const NLX_ATOM_TERM* term)
{
  // Only the first map entry of the terminal counts. Its low three bits are shifted out before the
  // lookup, and a port without a global id is reported like a port without an entry.
  const std::vector<uint64_t> entries = port_map.entries(term);
  if (entries.empty()) return std::nullopt;
  const DEV_GID gid = util.get_top_level_rgv_port_gid(entries.front() >> 3);
  if (gid == DEV_ILLEGAL_GLOBAL_ID) return std::nullopt;
  return dev_node_from_gid(gid);
}

// A refusal of a multi-die word: the debug line, and the reason for the user.
template <typename... A>
bool refuse(const char* word, const char* format, const A&... args)
{
  // The result is false in every case, so a handler can post the reason and leave in one return
  // statement.
  const std::string text = safe_format(format, args...);
  PLEK_DEBUG("{}", text);
  post_eco_error("ECO: %s: %s", word, text);
  return false;
}

}  // namespace

// Searches first and edits last: the queue starts at the output port, back_refs remembers for each
// node the node it was reached from, and the finished chain is read from the target back to the
// source. The routing is opened for change only after a complete path is known, so every false
// return leaves it as it was.
bool PLEK_ECO::manually_route_cross_die(NLX_ATOM_OTERM* src, NLX_ATOM_ITERM* dest, KORA_GLOBAL_ID output_tlp,
                                         KORA_GLOBAL_ID input_tlp)
{
  GEN_PROFILER profile(PLEK_TAG, "PLEK_ECO::manually_route_cross_die");
  PLEK_DEBUG("Manually routing {} to {}", output_tlp.to_string(), input_tlp.to_string());
  const KORA_DB* kora = KORA::obtain_kora(0);
  if (!kora) PLEK_INTERNAL_ERROR("kora");
  // Both ports must stand on the dorlet of their own node. The node's id goes through
  // effective_dorlet, so a port given with the first die's id matches a node that carries 0.
  if (output_tlp.dorlet != effective_dorlet(*kora, src->get_my_node()->get_dorlet_id()))
    PLEK_INTERNAL_ERROR("output_tlp.dorlet_id == src->get_my_node()->get_dorlet_id()");
  if (input_tlp.dorlet != effective_dorlet(*kora, dest->get_my_node()->get_dorlet_id()))
    PLEK_INTERNAL_ERROR("input_tlp.dorlet_id == dest->get_my_node()->get_dorlet_id()");
  NLX_RE_ROUTING* routing = TREN_ENV::get_env()->get_routing();

  const KORA_NODE start = kora->node(output_tlp);
  const KORA_NODE target = kora->node(input_tlp);
  if (!start.valid() || !target.valid()) return false;
  const KORA_WXYZI goal = target.get_mega_wxyzi();
  // Manhattan distance in the mega coordinates, which can be compared between dies: from (3,4) to
  // (10,2) it is 7 + 2 = 9.
  auto distance = [&](const KORA_NODE& n) {
    const KORA_WXYZI w = n.get_mega_wxyzi();
    return std::abs(w.x - goal.x) + std::abs(w.y - goal.y);
  };
  PLEK_DEBUG("Routing from {} to {}", start.get_mega_wxyzi_name(), target.get_mega_wxyzi_name());

  std::priority_queue<CROSS_DIE_STEP, std::vector<CROSS_DIE_STEP>, BY_PRIORITY> open;
  BACK_REFS back_refs;
  // The start is its own parent. That does no harm to the walk back, which stops at output_tlp
  // before it looks up the parent.
  open.push({output_tlp, start, 0, distance(start)});
  // The source's existing tree: each element is reached from its parent
  // element and may start the new branch.
  const int32_t source_record = routing->find_source_record(src);
  if (source_record >= 0) {
    for (int32_t r : routing->preorder_subtree(source_record)) {
      if (!routing->is_routing_element(r)) continue;
      const int32_t parent = routing->raw_parent(r);
      if (parent < 0) PLEK_INTERNAL_ERROR("parent_id != ZGL::INVALID_ID");
      // An element directly below the source record has no routing element above it, so there is
      // no parent to note for it.
      if (!routing->is_routing_element(parent)) continue;
      const KORA_GLOBAL_ID id{effective_dorlet(*kora, routing->get_dorlet_id(r)), routing->element_node_id(r)};
      const KORA_GLOBAL_ID up{effective_dorlet(*kora, routing->get_dorlet_id(parent)), routing->element_node_id(parent)};
      back_refs.emplace(id, up);
      const KORA_NODE node = kora->node(id);
      if (node.valid()) open.push({id, node, 0, distance(node)});
    }
  }
  // Every other net's elements are taken.
  for (int32_t root : routing->roots()) {
    // The source's own tree is left out here because its elements already have real parents in the
    // map.
    if (root == source_record || routing->is_split_record(root)) continue;
    for (int32_t r : routing->preorder_subtree(root)) {
      if (!routing->is_routing_element(r)) continue;
      const KORA_GLOBAL_ID id{effective_dorlet(*kora, routing->get_dorlet_id(r)), routing->element_node_id(r)};
      // An element that is its own parent marks a taken node: the search drops it as already seen,
      // and the walk back recognises it by the self reference. emplace does not overwrite, so an
      // entry made earlier stays.
      back_refs.emplace(id, id);
    }
  }
  while (!open.empty()) {
    const CROSS_DIE_STEP step = open.top();
    open.pop();
    const KORA_GLOBAL_ID g = step.node.get_kora_gid();
    // This one call is both the visited test and the record of the parent. A node can wait in the
    // queue several times; its first pop fixes the parent, and later pops end here.
    if (!back_refs.emplace(g, step.parent).second) continue;
    const uint16_t kind = step.node.get_element_enum();
    // Clock spines and direct links carry no general routing; a bridge is
    // entered only from the wire that drives it (its own fan-out is below).
    if (kind == k_clock_spine || kind == k_direct_link) continue;
    // The target was entered in back_refs just above, so leaving the loop here is enough for the
    // contains test below to see it.
    if (g == input_tlp) break;
    for (const KORA_NODE& next : step.node.get_fanouts(KORA_INTERDIE_REDUNDANT_ON)) {
      const KORA_DORLET* dorlet = kora->get_dorlet_by_id(next.get_kora_gid().dorlet);
      // An ordinary step is ranked by cost plus distance, a slow one by its parent's priority plus
      // one, whatever its position. From a step with cost 4 and priority 20, a neighbour at
      // distance 15 gets 19, a slow one 21.
      const bool slow = (dorlet && dorlet->get_type() == KORA_DORLET_INTERFACE) || next.get_element_enum() == k_lab_clock;
      open.push({g, next, step.cost + 1, slow ? step.priority + 1 : step.cost + distance(next)});
    }
  }
  if (!back_refs.contains(input_tlp)) return false;
  // Collected from target to source: if 7 was reached from 5 and 5 from the source 2, the vector
  // holds 7, 5, 2. The loops below therefore run over it in reverse.
  std::vector<KORA_GLOBAL_ID> path{input_tlp};
  while (path.back() != output_tlp) {
    auto it = back_refs.find(path.back());
    if (it == back_refs.end()) PLEK_INTERNAL_ERROR("find_it != back_refs.end()");
    if (it->second == path.back()) return false;  // reached through a taken element: no way back
    path.push_back(it->second);
  }
  PLEK_DEBUG("Found path:");
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    const KORA_NODE n = kora->node(*it);
    PLEK_DEBUG("\t{} {}:{} {}", it->dorlet, it->node, n.get_per_die_xyzi_name(), n.get_mega_xyzi_name());
  }
  NLX_RE_ROUTING_MODIFIER modifier(*routing, "manual_cross_die_eco");
  int32_t current = modifier.insert_source(src);
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    int32_t found = -1;
    // Follows elements that already exist under the current record and appends only where the path
    // leaves them, so a shared beginning is not written twice. The stored dorlet id may be 0,
    // hence effective_dorlet in the comparison.
    for (int32_t child = routing->raw_first_child(current); child != -1; child = routing->raw_next_sibling(child))
      if (routing->is_routing_element(child) && routing->element_node_id(child) == it->node &&
          effective_dorlet(*kora, routing->get_dorlet_id(child)) == it->dorlet) {
        found = child;
        break;
      }
    if (found < 0) {
      modifier.mark_as_changed();
      // The new record receives only the masked node id, which does not tell the die. The dorlet
      // id has to be stamped separately in the next step.
      found = modifier.append_child(current, it->node & DEV_NODE_ID_MASK);
      modifier.set_dorlet_id(found, it->dorlet);
    }
    current = found;
  }
  // Needed here too, since a path made wholly of existing elements has not marked the change in
  // the loop, yet still gains a sink.
  modifier.mark_as_changed();
  modifier.insert_sink(current, dest, false);
  return true;
}

bool handle_init_multi_die_routing(const OBIK_ARGS& args)
{
  const std::string text = eco_word_arg(args, 1);
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  unsigned long value = std::strtoul(begin, &end, 10);
  // Every failed reading is folded into 0xFFFFFFFF, which is then refused, so that number itself
  // cannot be used as an id. "-1" wraps to the largest value and is refused too; "3x" reads as 3.
  if (end == begin || errno == ERANGE || value > 0xFFFFFFFFul) value = 0xFFFFFFFFul;
  const uint32_t dorlet = uint32_t(value);
  if (dorlet == 0xFFFFFFFFu) return refuse("init_multi_die_routing", "{} is not a valid non-negative number", text);
  NLX_RE_ROUTING* routing = TREN_ENV::get_env()->get_routing();
  NLX_RE_ROUTING_MODIFIER modifier(*routing, "eco_init_multi_die_routing");
  // Runs over the record numbers rather than the trees, so an element's place in a tree does not
  // matter. Stamping 0 makes the elements count as lying on the first die.
  for (int32_t r = 0; r < routing->record_count(); ++r)
    if (routing->is_routing_element(r) && !routing->is_split_record(r)) modifier.set_dorlet_id(r, dorlet);
  return true;
}

// Works in phases: read and check the arguments, take a checkpoint, move the node, then route. How
// far it goes depends on the snapshot: below 8 only the dorlet id changes, at 8 the node is placed
// as well, above 8 its connections are routed too.
bool handle_make_cross_die(const OBIK_ARGS& args)
{
  const KORA_DB* kora = KORA::obtain_kora(0);
  if (!kora) PLEK_INTERNAL_ERROR("kora");
  if (!kora->is_mega_device()) return refuse("make_cross_die", "Not a mega device");
  const std::string name = eco_word_arg(args, 1);
  NLX_ATOM_NODE* node = find_node_by_name(name);
  if (!node) return refuse("make_cross_die", "Failed to find node: {}", name);
  if (!node->is_modifiable()) return refuse("make_cross_die", "{} is read-only", name);
  const uint16_t element = node->get_location_element();
  // Read before the node is unplaced, because the "xy" form takes the z of the old place from it.
  const uint32_t old_location = node->get_location_index();
  const uint32_t old_dorlet = effective_dorlet(*kora, node->get_dorlet_id());
  // The first other die in list order is taken. With dies listed 1, 2, 3, a node on 2 moves to 1
  // and a node on 1 moves to 2; with no other die the id stays the old one.
  uint32_t new_dorlet = old_dorlet;
  for (const KORA_DORLET* d : kora->get_all_dorlets())
    if (d->get_id() != old_dorlet && d->get_type() == KORA_DORLET_DIE) {
      new_dorlet = d->get_id();
      break;
    }
  const KORA_DORLET* target = kora->get_dorlet_by_id(new_dorlet);
  const int snapshot = get_current_snapshot_enum(ZHD_ROOT::get());

  // The place on the new die, read before anything changes: a word that
  // does not read changes nothing.
  std::optional<uint32_t> location;
  if (snapshot >= 8) {
    const std::string how = eco_word_arg(args, 2);
    if (how == "xy") {
      const std::string xs = eco_word_arg(args, 3), ys = eco_word_arg(args, 4);
      const std::optional<long> x = read_long(xs), y = read_long(ys);
      if (!x || !y) return refuse("make_cross_die", "{} {} are not all valid integers", xs, ys);
      const KORA_DORLET* old = kora->get_dorlet_by_id(old_dorlet);
      const int z = old ? old->get_placement(old_location).get_mega_xyz().z : -1;
      const KORA_PLACE place = target->get_placement(element, int(*x), int(*y), z);
      if (!place.valid()) return refuse("make_cross_die", "Illegal location on dorlet {}", new_dorlet);
      location = place.get_kora_gid().node;
    } else {
      const std::optional<long> index = read_long(how);
      // read_long accepts -1 as a number, so it has to be turned away separately.
      if (!index || *index == -1) return refuse("make_cross_die", "{} is not a valid integer", how);
      location = uint32_t(*index);
    }
  }

  // Everything below goes through the edit engine's journal: a failure
  // takes the whole move back.
  PLEK_ECO_LUR* context = PLEK_ECO_LUR::get_instance();
  // Must be taken before the first change, since fail goes back to exactly this point. The refuse
  // call in its argument runs first, so the reason is posted before the state is restored.
  const LUR_CHECKPOINT_ID start = context->get_checkpoint_id();
  auto fail = [&](bool refused) {
    context->restore_checkpoint(start);
    return refused;
  };
  PLACE_DB* place_db = PLACE_DB::get();
  if (place_db) place_db->unplace_atom(node);
  node->set_dorlet_id(new_dorlet);
  PLEK_DEBUG("Assigned {} to dorlet id {}", name, new_dorlet);
  // The location was read only from snapshot 8 on, so the word has to end here before it is
  // dereferenced.
  if (snapshot < 8) return true;
  if (!place_db || !place_db->place_atom(node, *location))
    return fail(refuse("make_cross_die", "{} cannot be placed at {} on dorlet {}", name, *location, new_dorlet));
  if (snapshot == 8) return true;

  TREN_ENV* env = TREN_ENV::get_env();
  NLX_RE_ROUTING* routing = env->get_routing();
  {
    // The old routes of both directions are erased before new ones are made. The block ends this
    // modifier's life before the prefit runs and before manually_route_cross_die opens its own.
    NLX_RE_ROUTING_MODIFIER modifier(*routing, "eco_make_cross_die");
    for (NLX_ATOM_OTERM* o : node->oterms()) modifier.erase(o);
    for (NLX_ATOM_ITERM* i : node->iterms()) modifier.erase(i);
  }
  if (!env->run_x3n3_prefit())
    return fail(refuse("make_cross_die", "the port map was not updated: {}", env->last_error()));
  // Fetched after the prefit, so that the ports looked up below come from the updated map.
  const HEVX_BUNDLE* bundle = HEVX_BUNDLE_SINGLETON::get_bundle();
  if (!bundle) PLEK_INTERNAL_ERROR("bundle != NULL");
  const X3N3_PORT_MAP_DB& port_map = *bundle->get_port_map_db();
  DEV_DEVICE* device = HWM_UTILITY::get_current_device();
  if (!device) PLEK_INTERNAL_ERROR("device");
  const CUT_DEV_RGV_HEVX_UTIL util = cut_dev_obtain_rgv_hevx_util(device->get_die_info(), device);
  auto route = [&](NLX_ATOM_OTERM* from, NLX_ATOM_ITERM* to, KORA_GLOBAL_ID a, KORA_GLOBAL_ID b) {
    if (PLEK_ECO::manually_route_cross_die(from, to, a, b)) return true;
    return refuse("make_cross_die", "Failed to manually route {} of {}", get_iterm_display_name(to),
                  to->get_my_node()->get_string_hpath());
  };
  for (NLX_ATOM_ITERM* iterm : node->iterms()) {
    // An input without a source gets no output port and is skipped, as is a connection with either
    // end missing from the port map. If the node drives itself, its dorlet id is already the new
    // one.
    NLX_ATOM_OTERM* source = iterm->get_source(NLX_TRAVERSE_FLATTEN);
    const std::optional<uint32_t> in = top_level_port(port_map, util, iterm);
    const std::optional<uint32_t> out = source ? top_level_port(port_map, util, source) : std::nullopt;
    if (!in || !out) continue;
    if (!route(source, iterm,
               KORA_GLOBAL_ID{effective_dorlet(*kora, source->get_my_node()->get_dorlet_id()), *out},
               KORA_GLOBAL_ID{new_dorlet, *in}))
      return fail(false);
  }
  for (NLX_ATOM_OTERM* oterm : node->oterms()) {
    const std::optional<uint32_t> out = top_level_port(port_map, util, oterm);
    if (!out) continue;
    for (NLX_ATOM_ITERM* fanout : oterm->fanout(NLX_TRAVERSE_FLATTEN)) {
      const std::optional<uint32_t> in = top_level_port(port_map, util, fanout);
      // Fanouts without a top-level port are passed over without failing the move.
      if (!in) continue;
      if (!route(oterm, fanout, KORA_GLOBAL_ID{new_dorlet, *out},
                 KORA_GLOBAL_ID{effective_dorlet(*kora, fanout->get_my_node()->get_dorlet_id()), *in}))
        return fail(false);
    }
  }
  return true;
}

void set_die_device_context(const OBIK_ARGS& args, int mode)
{
  const KORA_DB* kora = KORA::obtain_kora(0);
  long id = -1;
  // Any other mode leaves the id at -1 and so only drops the held context. A text that is no
  // integer returns before the reset and keeps the context that was held.
  if (mode == 2147483647) {
    const std::string text = eco_word_arg(args, 1);
    const std::optional<long> value = read_long(text);
    if (!value) {
      refuse("set_kora_device_context", "Invalid integer {} as dorlet id", text);
      return;
    }
    id = *value;
  }
  // Dropped before the lookup, so an id that names no dorlet ends with no context held.
  held_context().reset();
  if (id < 0 || !kora) return;
  const KORA_DORLET* dorlet = kora->get_dorlet_by_id(uint32_t(id));
  if (!dorlet) {
    refuse("set_kora_device_context", "No dorlet has the id {}", id);
    return;
  }
  held_context() = kora->set_device_context(dorlet);
  DEV_DEVICE* device = HWM_UTILITY::get_current_device();
  if (!device) PLEK_INTERNAL_ERROR("device");
  if (!device->get_die_info()) PLEK_INTERNAL_ERROR("die_info");
  if (PLACE_DB* place_db = PLACE_DB::get()) place_db->reset();
}
