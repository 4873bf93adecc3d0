// The reroute words: reroute, reroute_lab, reroute_failing_labs,
// replicate_routing, move_port_map_and_routing and route_all, and the
// reroute forests. Every change goes through the edit engine or through the
// routing writers it journals, so the dispatcher's checkpoint undoes a word.
#include "plek_eco_reroute.h"

#include <algorithm>
#include <stdexcept>

#include "arx/arx_names.h"
#include "cfg/cfg.h"
#include "dev/dev.h"
#include "gen/gen.h"
#include "legality/gote_volu_manager.h"
#include "lur/lur.h"
#include "nlx/cut_lcell.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_device.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "obik/obik.h"
#include "place_db/place_db.h"
#include "plek_eco_commit.h"
#include "plek_eco_lur.h"
#include "plek_eco_masks.h"
#include "plek_eco_ports.h"
#include "plek_eco_terms.h"
#include "plek_eco_translator.h"
#include "plek_tcl_args_auto.h"
#include "plek_timing_utils.h"
#include "plek_utils.h"
#include "x3n3/x3n3.h"
#include "zhd/zhd_env.h"

// ---------------------------------------------------------------- forests

bool iterm_port_less(const NLX_ATOM_ITERM* a, const NLX_ATOM_ITERM* b)
{
  const NLX_ATOM_LOGICAL_PORT pa = a->get_logical_port();
  const NLX_ATOM_LOGICAL_PORT pb = b->get_logical_port();
  // Orders ports by atom id, then port id, then literal index. The index is compared as unsigned
  // 16 bit, so an index of -1 becomes 65535 and sorts after the real ones. The merge in
  // incr_reroute_forest_step treats two ports as the same when neither is less, so a field added
  // to the key here also changes what that merge matches.
  if (pa.atom_id != pb.atom_id) return pa.atom_id < pb.atom_id;
  if (pa.port_id != pb.port_id) return pa.port_id < pb.port_id;
  return uint16_t(pa.literal_index) < uint16_t(pb.literal_index);
}

int REROUTE_FOREST::add(NLX_ATOM_ITERM* value, int parent)
{
  // The id is the node's position in `nodes` and stays valid as the vector grows. References into
  // `nodes` do not, which is why the parent's list is fetched only after the push_back.
  const int id = int(nodes.size());
  nodes.push_back(NODE{value, parent, {}});
  list(parent).push_back(id);
  return id;
}

REROUTE_FOREST REROUTE_FOREST::from(const LUR_ITERM_FOREST& forest)
{
  // Nodes are appended in the order the source lists them, so the parent, child and root indexes
  // can be taken over without renumbering.
  REROUTE_FOREST out;
  out.nodes.reserve(forest.size());
  for (const LUR_ITERM_FOREST::NODE& n : forest.nodes()) out.nodes.push_back(NODE{n.value, n.parent, n.children});
  out.roots = forest.roots();
  return out;
}

void incr_reroute_forest_walk(REROUTE_FOREST& forest, int parent, bool recursive)
{
  // Subtrees are sorted before the list that holds them. The loop runs over a copy of that list.
  // Sorting moves ids within a list only; `nodes` keeps its order, so ids held elsewhere stay
  // valid.
  if (recursive)
    for (int child : std::vector<int>(forest.list(parent))) incr_reroute_forest_walk(forest, child, true);
  std::vector<int>& list = forest.list(parent);
  // Lists of zero or one entry are already in order.
  if (list.size() < 2) return;
  // This is the order incr_reroute_forest_step relies on: run this walk, recursively, on both
  // forests before merging them.
  std::sort(list.begin(), list.end(), [&](int a, int b) {
    return iterm_port_less(forest.nodes[size_t(a)].value, forest.nodes[size_t(b)].value);
  });
}

namespace {

// Copies `node` of `source` with its subtree under `parent` of `target`, just
// before `before` in the parent's list (-1: at the end).
void copy_subtree(REROUTE_FOREST& target, int parent, const REROUTE_FOREST& source, int node, int before)
{
  const int copy = target.add(source.nodes[size_t(node)].value, parent);
  if (before >= 0) {
    std::vector<int>& list = target.list(parent);
    // add() has put the copy at the end, so it is taken off again and inserted before `before`. If
    // `before` is not in the list, find() yields the end and the copy stays last.
    list.pop_back();
    list.insert(std::find(list.begin(), list.end(), before), copy);
  }
  // The loop holds a reference into `source` while `target` grows, so the two must be different
  // forests. Children are appended one after another, which keeps their order from the source.
  for (int child : source.nodes[size_t(node)].children) copy_subtree(target, copy, source, child, -1);
}

}  // namespace

void incr_reroute_forest_step(REROUTE_FOREST& target, int target_parent, const REROUTE_FOREST& source,
                              int source_parent)
{
  // Merges `source` into `target`, level by level, with a stack of parent pairs that stand for the
  // same port. Both sides' lists must be sorted by iterm_port_less. Example: target children A, C
  // and source children A, B give A, B, C; B is copied with its subtree, and the two A nodes are
  // queued so their children are merged next.
  std::vector<std::pair<int, int>> stack{{target_parent, source_parent}};
  while (!stack.empty()) {
    const auto [p, q] = stack.back();
    stack.pop_back();
    // The target's list is copied because copy_subtree inserts into it and may move the nodes that
    // hold it. The source does not change, so a reference is enough there.
    const std::vector<int> ts = target.list(p);
    const std::vector<int>& ss = source.list(q);
    size_t i = 0, j = 0;
    while (i < ts.size() && j < ss.size()) {
      const NLX_ATOM_ITERM* t = target.nodes[size_t(ts[i])].value;
      const NLX_ATOM_ITERM* s = source.nodes[size_t(ss[j])].value;
      // The port is missing in the target and belongs before ts[i]; inserting it there keeps the
      // target's list sorted.
      if (iterm_port_less(s, t)) {
        copy_subtree(target, p, source, ss[j++], ts[i]);
      } else if (iterm_port_less(t, s)) {
        // The port exists only in the target, so it stays as it is with its whole subtree.
        ++i;
      } else {
        // Both sides have the port: the target's node is kept, and the pair is pushed so that the
        // children are merged in a later round.
        stack.emplace_back(ts[i++], ss[j++]);
      }
    }
    // What remains in the source sorts after the last target entry, so appending keeps the order.
    // An empty target list takes the whole source list this way.
    for (; j < ss.size(); ++j) copy_subtree(target, p, source, ss[j], -1);
  }
}

std::vector<int> reroute_forest_preorder(const REROUTE_FOREST& forest)
{
  std::vector<int> out;
  std::vector<int> stack = forest.roots;
  // The stack is popped from the back, so the roots go in reversed for the first root to come out
  // first.
  std::reverse(stack.begin(), stack.end());
  while (!stack.empty()) {
    const int n = stack.back();
    stack.pop_back();
    out.push_back(n);
    const std::vector<int>& children = forest.nodes[size_t(n)].children;
    // Pushed last to first for the same reason, so a node's subtree comes out in full before its
    // next sibling.
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
  }
  return out;
}

std::vector<NLX_ATOM_ITERM*> reroute_forest_leaves(const REROUTE_FOREST& forest)
{
  std::vector<NLX_ATOM_ITERM*> out;
  // A leaf is a node without children, so a root that stands alone counts too. The leaves come in
  // preorder, left to right.
  for (int n : reroute_forest_preorder(forest))
    if (forest.nodes[size_t(n)].children.empty()) out.push_back(forest.nodes[size_t(n)].value);
  return out;
}

// ---------------------------------------------------------------- design access

NLX_RE_ROUTING* eco_chip_routing()
{
  TREN_ENV* env = TREN_ENV::get_env();
  // Null without an environment; callers must check, since some of them carry on without routing.
  return env ? env->get_routing() : nullptr;
}

const RGV_ROUTE_INFO* eco_route_info()
{
  TREN_ENV* env = TREN_ENV::get_env();
  // Each step guards the next, so a missing environment, device or die ends in null and not in a
  // crash.
  const DEV_DEVICE* device = env ? env->get_dev_device() : nullptr;
  const DEV_DIE_INFO* die = device ? device->get_die_info() : nullptr;
  return die ? die->get_route_info() : nullptr;
}

namespace {

std::string arg(const OBIK_ARGS& args, PLEK_AUTO_ARGUMENT_ENUM id) { return args.get_one_arg_pos_option(id); }

// std::stoi on the word; empty when it does not convert.
std::optional<int> leading_int(const std::string& text)
{
  try {
    // stoi stops at the first character that is not part of the number, so "12ps" gives 12. Empty
    // text, text without a leading number and values beyond int throw, and the catch turns them
    // into an empty result.
    return std::stoi(text, nullptr, 10);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string port_text(const NLX_ATOM_ITERM* t) { return get_iterm_name(t); }

}  // namespace

// ---------------------------------------------------------------- reroute

namespace {

bool parse_reroute(PLEK_ECO_LUR& lur, Tcl_Interp*, const OBIK_ARGS& args)
{
  GEN_PROFILER profile(PLEK_TAG, "reroute_iterm");
  const std::string port_word = arg(args, PLEK_ARG_arg1);
  const std::string mode = arg(args, PLEK_ARG_arg2);
  PLEK_DEBUG("reroute_iterm( {}, {} )", port_word, mode);
  // Checks the port in order: found, driven, modifiable. Nothing is handed to the engine until all
  // three hold, so these refusals leave the design as it was.
  NLX_ATOM_ITERM* iterm = find_iterm_or_last(port_word, false);
  if (!iterm) {
    PLEK_DEBUG("Failed to find iterm: {}", port_word);
    return false;
  }
  if (!iterm->get_source(NLX_TRAVERSE_FLATTEN)) {
    PLEK_DEBUG("No driver...");
    post_eco_error("ECO: Cannot reroute %s: nothing drives the port.", port_text(iterm));
    return false;
  }
  if (!is_iterm_modifiable(iterm)) {
    PLEK_DEBUG("Routing is read-only");
    post_eco_error("ECO: Cannot reroute %s: its routing is read-only.", port_text(iterm));
    return false;
  }
  // Remembered before the engine is asked, so the port is the last one even when the reroute below
  // is refused.
  set_last_iterm(iterm);
  LUR& engine = lur.engine();
  std::vector<NLX_ATOM_ITERM*> shared;
  // Any other mode word, or none, leaves `shared` empty and only the named port is rerouted.
  if (mode == "shared_tlp") {
    shared = get_shared_tlp_iterms(iterm);
  } else if (mode == "shared_ll") {
    NLX_RE_ROUTING* routing = eco_chip_routing();
    // Without chip routing the list stays empty and the word goes on with the named port alone.
    if (routing) shared = LUR_UTIL::get_shared_lab_line_iterms(iterm, *routing, eco_route_info());
  }
  // The answer for a sharing port is not looked at; only the named port decides whether the word
  // succeeds.
  for (NLX_ATOM_ITERM* t : shared) engine.reroute(t, false, false);
  if (!engine.reroute(iterm, false, false)) {
    post_eco_error("ECO: Cannot reroute %s: %s", port_text(iterm), engine.last_error());
    return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------- reroute_lab

bool reroute_lab(PLEK_ECO_LUR& lur, int x, int y, size_t priority, const RR_ITERM_COUNTS& slacks)
{
  // Works in two parts: it first marks up to `priority` routed inputs of the LAB as critical, then
  // takes each atom off its location and puts it back so that its connections need routing again.
  // Nothing is routed here; that happens in the next implement, which also reads the
  // criticalities.
  PLACE_DB* db = PLACE_DB::get();
  NLX_RE_ROUTING* routing = eco_chip_routing();
  if (!db) PLEK_INTERNAL_ERROR("place_db");
  if (!routing) PLEK_INTERNAL_ERROR("chip_routing");
  const RGV_ROUTE_INFO* ri = eco_route_info();
  // The range includes both limits: with a maximum x of 50, X50 is accepted and X51 refused.
  if (!ri || x < ri->get_min_x() || y < ri->get_min_y() || x > ri->get_max_x() || y > ri->get_max_y()) {
    post_eco_error("ECO: Cannot reroute the LAB at X%d Y%d: the location lies outside the device.", x, y);
    return false;
  }
  // The atoms are held in a vector of their own, so unplacing them below does not disturb the
  // loop.
  const std::vector<NLX_ATOM_NODE*> atoms = db->get_atoms_at(x, y, PLACE_DB_PLACE_LOCATIONS);
  PLEK_DEBUG("reroute_lab X{}Y{} containing {} atoms", x, y, atoms.size());
  // Candidates are inputs with an entry in `slacks` that is not zero. With an empty map, as when
  // the word runs without auto, no port is prioritised.
  std::vector<NLX_ATOM_ITERM*> ports;
  for (NLX_ATOM_NODE* node : atoms)
    for (NLX_ATOM_ITERM* t : node->iterms())
      if (auto it = slacks.find(t); it != slacks.end() && it->second != 0) ports.push_back(t);
  // The lowest slack first.
  std::stable_sort(ports.begin(), ports.end(), fewer_uses_first(slacks));
  size_t given = 0;
  for (NLX_ATOM_ITERM* t : ports) {
    // `given` counts only ports that really got a criticality. With priority 5 and an unrouted
    // port in second place, the ports ranked 1, 3, 4, 5 and 6 are marked.
    if (given >= priority) break;
    // A port without a sink record has no routing at present and is passed over.
    if (routing->find_sink_record(t) == -1) continue;
    // What "eco set_router_criticality <id>/<port>[<index>] 0.95" does: the
    // next implement routes the port for delay first.
    lur.implement_args().criticalities[t] = 0.95f;
    PLEK_DEBUG("REROUTE_LAB criticality={} ITERM={}", 0.95, get_iterm_name(t));
    ++given;
  }
  LUR& engine = lur.engine();
  for (NLX_ATOM_NODE* node : atoms) {
    // Read before the atom is unplaced, because the same value is needed to put it back.
    const uint32_t location = node->get_location_index();
    PLEK_DEBUG("unplace {}", node->get_string_hpath());
    // The second call runs only if the first succeeded. Each atom is back in place before the next
    // is touched, so a refusal leaves at most one atom unplaced; the caller must then restore its
    // checkpoint, as reroute_failing_labs does.
    if (!engine.set_location(node, NLX_LOCATION_UNPLACED) || !engine.set_location(node, location)) {
      post_eco_error("ECO: Cannot reroute the LAB at X%d Y%d: %s", x, y, engine.last_error());
      return false;
    }
    PLEK_DEBUG("place {} at {}", node->get_string_hpath(), location);
  }
  PLEK_DEBUG("DONE reroute_lab X{}Y{} containing {} atoms", x, y, atoms.size());
  return true;
}

namespace {

bool parse_reroute_lab(PLEK_ECO_LUR& lur, Tcl_Interp*, const OBIK_ARGS& args)
{
  GEN_PROFILER profile(PLEK_TAG, "reroute_lab");
  const std::string xw = arg(args, PLEK_ARG_arg1), yw = arg(args, PLEK_ARG_arg2), opts = arg(args, PLEK_ARG_arg3);
  PLEK_DEBUG("reroute_lab( X{} Y{} opts={} )", xw, yw, opts);
  int x = 0, y = 0;
  if (std::optional<int> v = leading_int(xw)) {
    x = *v;
    y = leading_int(yw).value_or(0);
  }
  // Without auto the priority stays 0 and the map empty, and the LAB is rerouted with no port
  // preferred.
  size_t priority = 0;
  RR_ITERM_COUNTS slacks;
  if (opts == "auto") {
    // The ports to prioritise are the ones with the worst slacks.
    if (!get_timing_netlist(false)) {
      post_eco_error("ECO: reroute_lab auto: %s",
                     no_timing_refusal("the LAB's ports have no slacks to prioritise (reroute_lab without auto "
                                       "reroutes the LAB alone)"));
      return false;
    }
    // The limit of 5 counts routed ports, while slacks are gathered for all of the LAB's inputs
    // that have one; reroute_lab sorts and picks.
    priority = 5;
    PLACE_DB* db = PLACE_DB::get();
    if (!db) PLEK_INTERNAL_ERROR("place_db");
    const RGV_ROUTE_INFO* ri = eco_route_info();
    // A location out of range just gathers no slacks here. The refusal and its message come from
    // reroute_lab, which checks the coordinates again.
    if (ri && x >= 0 && y >= 0 && x <= ri->get_max_x() && y <= ri->get_max_y())
      for (NLX_ATOM_NODE* node : db->get_atoms_at(x, y, PLACE_DB_PLACE_LOCATIONS))
        for (NLX_ATOM_ITERM* t : node->iterms())
          if (const int32_t s = iterm_worst_slack(t); s != PLEK_NO_SLACK) slacks[t] = s;
  }
  return reroute_lab(lur, x, y, priority, slacks);
}

// The smallest input slack of the design's registers, never above `level`.
int32_t registers_worst_slack(NLX_ATOM_NETLIST* netlist, int32_t level)
{
  // Starting at `level` hides differences between slacks that are good enough. With level 0,
  // slacks of 35, -120 and -40 give -120, while 35 and 60 give 0, so a change from 60 to 35 does
  // not count as worse.
  int32_t worst = level;
  for (NLX_ATOM_NODE* node : netlist->nodes(NLX_TRAVERSE_FLATTEN)) {
    // Only inputs of flip-flops count towards the design's figure.
    if (!node->is_ff()) continue;
    const ARX_INSTANCE_NAME* name = node->get_instance_name();
    // rfind with position 0 is a prefix test: registers whose unit name begins with acq_data_in_
    // are left out of the measure.
    if (name && name->get_unit_name().rfind("acq_data_in_", 0) == 0) continue;
    for (NLX_ATOM_ITERM* t : node->iterms())
      if (const int32_t s = iterm_worst_slack(t); s != PLEK_NO_SLACK) worst = std::min(worst, s);
  }
  return worst;
}

}  // namespace

// Gathers the failing ports and their LABs once, then tries the LABs one by one, worst first:
// checkpoint, reroute_lab, legalize, measure, and keep or restore. It answers true even when every
// attempt was restored; false means there was no timing to work from.
bool reroute_failing_labs(PLEK_ECO_LUR& lur, int threshold, const std::vector<NLX_ATOM_NODE*>& listed, int32_t level)
{
  if (!get_timing_netlist(false)) {
    post_eco_error("ECO: reroute_failing_labs: %s", no_timing_refusal("no LAB is known to fail timing"));
    return false;
  }
  PLACE_DB* db = PLACE_DB::get();
  TREN_ENV* env = TREN_ENV::get_env();
  if (!db || !env) PLEK_INTERNAL_ERROR("place_db");
  // An empty list stands for all nodes of the design.
  std::vector<NLX_ATOM_NODE*> nodes = listed;
  if (nodes.empty())
    for (NLX_ATOM_NODE* n : env->get_atom_netlist()->nodes(NLX_TRAVERSE_FLATTEN)) nodes.push_back(n);
  // Failing ports and the LABs holding them, worst first.
  std::map<std::pair<uint32_t, uint32_t>, int32_t> lab_slack;
  // Filled once before the loop and passed to each reroute_lab call, so the ranking uses the
  // slacks from before the first LAB was changed, not those after the latest one.
  RR_ITERM_COUNTS port_slack;
  for (NLX_ATOM_NODE* node : nodes) {
    const uint32_t location = node->get_location_index();
    // Only atoms on a real placement location can be assigned to a LAB.
    if (!node->is_placed() || !dev_gid_is_place(location)) continue;
    for (NLX_ATOM_ITERM* t : node->iterms()) {
      const int32_t s = iterm_worst_slack(t);
      // A port fails when its slack is strictly below `level`; a slack equal to it passes.
      if (s == PLEK_NO_SLACK || s >= level) continue;
      port_slack[t] = s;
      const auto xy = db->get_xy_from_gid(location);
      // The LAB carries the slack of its worst port: the first failing port creates the entry,
      // later ones can only lower it. Ports at -50 and then -120 leave -120.
      auto [it, fresh] = lab_slack.try_emplace(xy, s);
      if (!fresh) it->second = std::min(it->second, s);
    }
  }
  std::vector<std::pair<int32_t, std::pair<uint32_t, uint32_t>>> labs;
  // The map yields LABs by coordinates and the sort is stable, so LABs of equal slack are tried in
  // coordinate order and runs are repeatable.
  for (const auto& [xy, s] : lab_slack) labs.emplace_back(s, xy);
  std::stable_sort(labs.begin(), labs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  const int lab_limit = cfg_get_int_value("plek_eco_recompile_max_labs_to_reroute", 8);
  const int port_limit = cfg_get_int_value("plek_eco_recompile_max_iterms_to_prioritize", 8);
  // The sum is formed in 64 bits so that a large threshold cannot overflow. With level 0, a
  // threshold of -300 gives a limit of -200, and a threshold of 0 gives min(100, 0) = 0.
  const int32_t slack_limit = std::min<int64_t>(int64_t(threshold) + 100, level);
  int handled = 0;
  for (const auto& [slack, xy] : labs) {
    PLEK_DEBUG("FAILING_LAB_GROUP: {},{} slack={} threshold={}", xy.first, xy.second, slack, slack_limit);
    if (handled >= lab_limit) break;
    // The LABs are sorted by slack, so once one is above the limit the rest are too and fall
    // through here.
    if (slack > slack_limit) continue;
    // Counts attempts, not gains: a LAB that is restored below still uses up one of the allowed
    // tries.
    ++handled;
    // Taken anew for each LAB, so undoing a bad attempt keeps the gains of the LABs before it.
    const LUR_CHECKPOINT_ID checkpoint = lur.get_checkpoint_id();
    // Measured again in each round, because an earlier LAB that was kept may have moved the worst
    // slack.
    const int32_t before = registers_worst_slack(env->get_atom_netlist(), level);
    // A negative port limit from the configuration is treated as 0; converted directly to size_t
    // it would become a huge number and every port would be prioritised.
    if (!reroute_lab(lur, int(xy.first), int(xy.second), size_t(std::max(port_limit, 0)), port_slack)) {
      lur.restore_checkpoint(checkpoint);
      continue;
    }
    LUR_RESULT result;
    // reroute_lab only prepares the change. The routing has to be carried out here before the
    // slacks can be compared.
    lur.legalize(result, nullptr);
    if (result.status != LUR_IMPLEMENT_SUCCESS) {
      PLEK_DEBUG("reroute with high criticality failed -- restoring checkpoint {}", uint32_t(checkpoint));
      lur.restore_checkpoint(checkpoint);
      continue;
    }
    const int32_t after = registers_worst_slack(env->get_atom_netlist(), level);
    PLEK_DEBUG("reroute_lab op={} pre_wns_cost={} post_wns_cost={}", handled, before, after);
    // Only a worse figure is undone. From -120, a result of -150 is restored, while -120 or -90 is
    // kept.
    if (after < before) lur.restore_checkpoint(checkpoint);
  }
  return true;
}

namespace {

bool parse_reroute_failing_labs(PLEK_ECO_LUR& lur, Tcl_Interp*, const OBIK_ARGS& args)
{
  GEN_PROFILER profile(PLEK_TAG, "reroute_failing_labs");
  // A missing threshold or one that is not a number counts as 0. The empty list selects the whole
  // design.
  const int threshold = leading_int(arg(args, PLEK_ARG_arg1)).value_or(0);
  return reroute_failing_labs(lur, threshold, {});
}

// ---------------------------------------------------------------- replicate_routing

bool replicate_fail(const char* format, const std::string& a, const std::string& b = {})
{
  post_eco_error(format, a, b);
  return false;
}

bool parse_replicate_routing(PLEK_ECO_LUR& lur, Tcl_Interp*, const OBIK_ARGS& args)
{
  GEN_PROFILER profile(PLEK_TAG, "replicate_routing");
  // Finds both ports, looks for the target's placed driver, shifts each of the reference's paths
  // by the distance between the two nodes and checks it, and only then replaces the target's
  // routing.
  NLX_ATOM_ITERM* reference = find_iterm_or_last(arg(args, PLEK_ARG_arg1), false);
  if (!reference) return false;
  NLX_ATOM_ITERM* target = find_iterm_or_last(arg(args, PLEK_ARG_arg2), false);
  if (!target) return false;
  NLX_RE_ROUTING* routing = eco_chip_routing();
  const RGV_ROUTE_INFO* ri = eco_route_info();
  PLACE_DB* db = PLACE_DB::get();
  if (!routing || !ri || !db)
    return replicate_fail("ECO: Cannot replicate routing onto %s: the loaded design has no device.", port_text(target));
  const std::string target_name = port_text(target);
  NLX_ATOM_OTERM* driver = target->get_source(NLX_TRAVERSE_FLATTEN);
  if (!driver) return replicate_fail("ECO: Cannot replicate routing onto %s: nothing drives the port.", target_name);
  LUR& engine = lur.engine();
  // Read as signed, a negative location means the driver is not placed. The walk goes back through
  // such registers, unplacing each, until it meets a placed driver, from which the copied path
  // must start. The step limit ends the walk if the registers form a ring: the fifty-second
  // unplaced driver is refused.
  for (int steps = 0; int32_t(driver->get_my_node()->get_location_index()) < 0; ++steps) {
    NLX_ATOM_NODE* node = driver->get_my_node();
    if (!node->is_volu_register() || steps > 50)
      return replicate_fail("ECO: Cannot replicate routing onto %s: its driver %s is not placed.", target_name,
                            node->get_string_hpath());
    if (!engine.set_location(node, NLX_LOCATION_UNPLACED))
      return replicate_fail("ECO: Cannot replicate routing onto %s: %s", target_name, engine.last_error());
    // Steps from the register to whatever drives its input; a missing input and an undriven one
    // both end in the refusal below.
    NLX_ATOM_ITERM* data = node->get_input_term_by_type(DB_INPUT_PORT_TYPE(20), 0);
    driver = data ? data->get_source(NLX_TRAVERSE_FLATTEN) : nullptr;
    if (!driver)
      return replicate_fail("ECO: Cannot replicate routing onto %s: the register %s on its path has no driver.",
                            target_name, node->get_string_hpath());
  }
  // Both nodes need a location, as the offset is the difference of their coordinates.
  if (int32_t(target->get_my_node()->get_location_index()) < 0)
    return replicate_fail("ECO: Cannot replicate routing onto %s: its node %s is not placed.", target_name,
                          target->get_my_node()->get_string_hpath());
  if (int32_t(reference->get_my_node()->get_location_index()) < 0)
    return replicate_fail("ECO: Cannot replicate routing from %s: its node is not placed.", port_text(reference));
  const auto [tx, ty] = db->get_base_xy_from_atom(target->get_my_node());
  const auto [rx, ry] = db->get_base_xy_from_atom(reference->get_my_node());
  // Example: with the reference node at X10 Y4 and the target node at X13 Y9, dx is 3 and dy is 5,
  // so an element at X11 Y4 is looked up at X14 Y9.
  const int dx = int(tx) - int(rx), dy = int(ty) - int(ry);
  const RGV_ROUTE_GRAPH& graph = ri->get_route_graph();
  const DEV_DIE_INFO* die = db->get_die_info();

  // Every copy is checked before anything changes.
  const NLX_RE_ROUTING::SINK_LIST sinks = routing->find_sink_records(reference);
  std::vector<std::vector<uint32_t>> copies;
  for (int32_t sink : sinks) {
    std::vector<uint32_t> chain;  // element nodes, sink side first
    // Climbs from the sink to the root of the tree. Records that are not routing elements have no
    // graph node and are left out of the chain.
    for (int32_t r = routing->get_parent(sink); r != -1; r = routing->get_parent(r))
      if (routing->is_routing_element(r)) chain.push_back(routing->element_node_id(r));
    // A sink with no elements above it has no path to copy.
    if (chain.empty()) continue;
    // The checks and the insertion below run from the driver towards the port.
    std::reverse(chain.begin(), chain.end());
    std::vector<uint32_t> moved;
    for (uint32_t node : chain) {
      const RGV_ROUTE_ELEMENT& e = graph.element(node);
      // The counterpart must have the same kind, z and index; only x and y are shifted. Near the
      // device edge, or where the columns differ, it may not exist.
      const DEV_GID gid = ri->find_gid(e.get_element_enum(), e.get_x() + dx, e.get_y() + dy, e.get_z(), e.get_index());
      if (gid == DEV_ILLEGAL_GLOBAL_ID)
        return replicate_fail("ECO: Cannot replicate routing onto %s: the element %s has no counterpart at the "
                              "shifted position.",
                              target_name, ri->get_name(dev_gid_from_node(node)));
      moved.push_back(dev_node_from_gid(gid));
    }
    // That every element exists does not mean they connect, so each neighbouring pair is looked up
    // as an edge of the route graph.
    for (size_t i = 1; i < moved.size(); ++i)
      if (!ri->has_edge(moved[i - 1], moved[i]))
        return replicate_fail("ECO: Cannot replicate routing onto %s: the shifted path breaks at %s.", target_name,
                              ri->get_name(dev_gid_from_node(moved[i])));
    // The copy must start at the driver's output and end at the port's input.
    const DEV_PIN_ELEMENTS out = nlx_term_pin_elements(die, driver);
    const DEV_PIN_ELEMENTS in = nlx_term_pin_elements(die, target);
    // The start must be the first of the driver's output elements, whereas the end may be
    // whichever of the port's input elements the path reaches.
    if (out.empty() || out.nodes[0] != moved.front())
      return replicate_fail("ECO: Cannot replicate routing onto %s: the shifted path does not start at the output of "
                            "its driver %s.",
                            target_name, driver->get_my_node()->get_string_hpath());
    if (std::find(in.begin(), in.end(), moved.back()) == in.end())
      return replicate_fail("ECO: Cannot replicate routing onto %s: the shifted path does not end at the port.",
                            target_name);
    copies.push_back(std::move(moved));
  }
  // An unrouted reference, or one with no elements in its paths, leaves the target's routing
  // untouched and counts as success.
  if (copies.empty()) return true;
  // The port's own routing goes; the copy shares the driver's tree as far as
  // it matches and must not take elements of other nets.
  NLX_RE_ROUTING_MODIFIER edit(*routing, "eco_replicate_routing");
  // From here on a refusal can leave the target without its old routing and with part of the copy,
  // so the word must run under a checkpoint.
  edit.erase(target);
  for (const std::vector<uint32_t>& moved : copies) {
    // Each copy starts at the driver again and follows whatever is already there, so several
    // copies share their common beginning.
    int32_t current = edit.insert_source(driver);
    for (uint32_t node : moved) {
      bool mine = false;
      // Looks for the wanted element among the children of the current record; if found, the walk
      // moves down to it and adds nothing.
      for (int32_t c = routing->get_first_child(current); c != -1; c = routing->get_next_sibling(c))
        if (routing->is_routing_element(c) && routing->element_node_id(c) == node) {
          current = c;
          mine = true;
          break;
        }
      if (mine) continue;
      // Scans all used records for the element, since a routing element may serve one net only. A
      // freshly appended record has no children, so after the first new element each later one is
      // scanned too: a path of 6 whose first 2 match costs 4 scans.
      for (int32_t r = routing->next_used_record(-1); r >= 0; r = routing->next_used_record(r))
        if (routing->is_routing_element(r) && routing->element_node_id(r) == node)
          return replicate_fail("ECO: Cannot replicate routing onto %s: the shifted element %s is used by another "
                                "net.",
                                target_name, ri->get_name(dev_gid_from_node(node)));
      // The new record becomes the parent of the next element, which builds the path as a chain.
      current = edit.append_child(current, node);
    }
    // `current` is now the last element of the path, checked above to be one of the port's inputs.
    edit.insert_sink(current, target);
  }
  return true;
}

// ---------------------------------------------------------------- move_port_map_and_routing

// Whether the routing of `t` leads from its driver's tree into its input:
// the element above every sink record is one of the port's input elements
// and the tree is its driver's.
bool routing_fits_input(const NLX_RE_ROUTING& rt, const DEV_DIE_INFO* die, const NLX_ATOM_ITERM* t)
{
  const NLX_ATOM_OTERM* driver = t->get_source(NLX_TRAVERSE_FLATTEN);
  const auto& sinks = rt.find_sink_records(t);
  // A port without sink records fits, whether it is driven or not, as there is nothing that could
  // be wrong. Sink records without a driver do not fit.
  if (!driver || sinks.empty()) return sinks.empty();
  const int32_t root = rt.find_source_record(driver);
  const DEV_PIN_ELEMENTS in = nlx_term_pin_elements(die, t);
  for (int32_t s : sinks) {
    const int32_t parent = rt.get_parent(s);
    // Fails when the driver has no source record, when the sink hangs in another tree, or when the
    // record above it is not an element. The element test must come before element_node_id is read
    // on the next line.
    if (root == -1 || rt.get_root(s) != root || !rt.is_routing_element(parent)) return false;
    if (std::find(in.begin(), in.end(), rt.element_node_id(parent)) == in.end()) return false;
  }
  return true;
}

bool parse_move_port_map_and_routing(PLEK_ECO_LUR& lur, Tcl_Interp*, const OBIK_ARGS& args)
{
  const std::string a1 = arg(args, PLEK_ARG_arg1), a2 = arg(args, PLEK_ARG_arg2);
  PLEK_DEBUG("move_port_map_and_routing( {}, {} )", a1, a2);
  // An empty word or "-" stands for the last port used; other words are looked up as names.
  auto read_iterm = [](const std::string& w) -> NLX_ATOM_ITERM* {
    if (w.empty() || w == "-") return find_iterm_or_last(w, true);
    return get_iterm_by_name(w, true);
  };
  TREN_ENV* env = TREN_ENV::get_env();
  const DEV_DEVICE* device = env ? env->get_dev_device() : nullptr;
  const DEV_DIE_INFO* die = device ? device->get_die_info() : nullptr;
  NLX_RE_ROUTING* rt = eco_chip_routing();
  LUR& engine = lur.engine();
  // An output port by its name, or by the name of its node (the node's main
  // output: outputs of this netlist carry no names of their own).
  auto read_oterm = [](const std::string& w) -> NLX_ATOM_OTERM* {
    // The shorthand for the last port applies to inputs only, so for outputs it finds nothing.
    if (w.empty() || w == "-") return nullptr;
    if (NLX_ATOM_OTERM* o = find_oterm_by_name(w)) return o;
    NLX_ATOM_NODE* node = find_node_by_name(w);
    return node ? node->get_preferred_oterm() : nullptr;
  };
  // The first word is tried both ways, and the input wins when both match. It also decides the
  // kind of the second word: input goes with input, output with output.
  NLX_ATOM_ITERM* ia = read_iterm(a1);
  NLX_ATOM_OTERM* oa = read_oterm(a1);
  if (ia) {
    NLX_ATOM_ITERM* ib = read_iterm(a2);
    if (!ib) {
      post_eco_error("ECO: move_port_map_and_routing: cannot find the input port \"%s\".", a2);
      return false;
    }
    if (!ia->get_my_node()->is_modifiable() || !ib->get_my_node()->is_modifiable()) {
      post_eco_error("ECO: move_port_map_and_routing: %s or %s is read-only.", port_text(ia), port_text(ib));
      return false;
    }
    if (!engine.move_port_map_and_routing(ia, ib)) {
      post_eco_error("ECO: move_port_map_and_routing: %s", engine.last_error());
      return false;
    }
    // What the moved routing does not serve is routed again by the next
    // implement, so that the design stays legal.
    if (ia != ib && ia->get_source(NLX_TRAVERSE_FLATTEN)) engine.reroute(ia, false, false);
    // The routing was made for another port: it may end at the wrong input element or come from
    // another driver's tree. Then the target port is routed anew.
    if (rt && die && !routing_fits_input(*rt, die, ib)) engine.reroute(ib, false, false);
    return true;
  }
  if (oa) {
    NLX_ATOM_OTERM* ob = read_oterm(a2);
    if (!ob) {
      post_eco_error("ECO: move_port_map_and_routing: cannot find the output port \"%s\".", a2);
      return false;
    }
    if (!oa->get_my_node()->is_modifiable() || !ob->get_my_node()->is_modifiable()) {
      post_eco_error("ECO: move_port_map_and_routing: %s or %s is read-only.", a1, a2);
      return false;
    }
    if (!engine.move_port_map_and_routing(oa, ob)) {
      post_eco_error("ECO: move_port_map_and_routing: %s", engine.last_error());
      return false;
    }
    // Moving an output onto itself leaves nothing to repair.
    if (oa != ob) {
      // The old output may still drive ports although its routing has moved away; its net is
      // handed back as a whole.
      if (oa->get_first_fanout()) engine.taint_oterm(oa);
      bool fits = true;
      // Without a source record there is no tree to check, `fits` stays true, and the fanout loop
      // below reroutes the ports that have no sink record.
      const int32_t root = rt ? rt->find_source_record(ob) : -1;
      if (root != -1 && die)
        for (int32_t r : rt->leaves(root))
          if (NLX_ATOM_ITERM* t = rt->get_port_ref(r).get_iterm(); t && !routing_fits_input(*rt, die, t)) fits = false;
      if (!fits) {
        engine.taint_oterm(ob);
      } else {
        // The tree is good for the ports it reaches, so only fanouts it does not reach are
        // rerouted and the rest is kept.
        for (NLX_ATOM_ITERM* t = ob->get_first_fanout(); t; t = t->get_next_fanout())
          if (!rt || rt->find_sink_records(t).empty()) engine.reroute(t, false, false);
      }
    }
    return true;
  }
  PLEK_DEBUG("Could not find {} as an iterm or oterm", a1);
  post_eco_error("ECO: move_port_map_and_routing: cannot find \"%s\" as an input or output port.", a1);
  return false;
}

}  // namespace

// ---------------------------------------------------------------- route_all

ROUTE_ALL_MODE route_all_mode(const std::string& word)
{
  // The words must match exactly, including case. The two partition words mean the same mode, and
  // an unknown word gives NONE, which parse_route_all turns into a warning.
  if (word == "missing") return ROUTE_ALL_MODE::MISSING;
  if (word == "globals") return ROUTE_ALL_MODE::GLOBALS;
  if (word == "inter_partition" || word == "cross_partition") return ROUTE_ALL_MODE::CROSS_PARTITION;
  return ROUTE_ALL_MODE::NONE;
}

namespace {

std::string port_type_name(const NLX_ATOM_ITERM* t) { return nlx_input_port_name(DB_INPUT_PORT_TYPE(t->get_port_type())); }

// A null driver counts as not hierarchical.
bool is_hier_driver(const NLX_ATOM_OTERM* o) { return o && o->get_my_node()->is_hierarchical(); }

bool route_all_missing(LUR& engine, bool globals_only)
{
  TREN_ENV* env = TREN_ENV::get_env();
  NLX_ATOM_NETLIST* netlist = env ? env->get_atom_netlist() : nullptr;
  // Works in three stages: one pass over the nodes lists the unrouted global inputs, a second
  // lists the other inputs to route, and only then is the engine told to reroute.
  if (!netlist) PLEK_INTERNAL_ERROR("netlist");
  NLX_RE_ROUTING* routing = env->get_routing();
  NLX_DESIGN* chip = &env->get_nlx_design();
  // The process's port map of this design where there is one; otherwise the
  // entries a map built now would hold are derived from placement for the
  // few ports asked about (the unrouted ones), instead of building a whole
  // map to be dropped at the end (on a merged 75k-atom design 0.5 s, the
  // map then built again by the commit).
  HEVX_BUNDLE* bundle = HEVX_BUNDLE_SINGLETON::get_bundle();
  // Also derives when the process's map was built for a different design, since its entries would
  // not apply to this one. Without a bundle the first test already decides, so the null pointer is
  // not followed.
  const bool derive = !bundle || bundle->get_port_map_db()->chip() != chip;
  // Takes the map's place in the call below when `derive` is set; it is not filled here.
  const X3N3_PORT_MAP_DB unmapped(chip);
  const X3N3_PORT_MAP_DB& port_map = derive ? unmapped : *bundle->get_port_map_db();
  const bool debug = cfg_is_on("plek_route_all_debug", false);
  GOTE_VOLU_MANAGER* clocks = engine.get_volu_legality().get_volu_manager();

  std::vector<NLX_ATOM_ITERM*> global_list, local_list;
  std::vector<NLX_ATOM_NODE*> nodes;
  // The netlist is walked once and the nodes are kept, so both passes see the same nodes in the
  // same order.
  for (NLX_ATOM_NODE* n : netlist->nodes(NLX_TRAVERSE_FLATTEN)) nodes.push_back(n);
  // Nothing changes the routing before the lists are made.
  ROUTE_ALL_CLIMBS climbs(*routing);
  for (NLX_ATOM_NODE* node : nodes)
    for (NLX_ATOM_ITERM* t : node->input_slots()) {
      if (!t) continue;
      if (!t->get_source(NLX_TRAVERSE_LOCAL) || !t->is_global()) continue;
      if (!get_route_all_source_oterm(t) || climbs.routed(t)) continue;
      // Without a clock manager nothing can be ruled out, so each unrouted global input is taken
      // as it is.
      if (!clocks || clocks->supports_core_atom_clock(t)) {
        global_list.push_back(t);
      } else {
        PLEK_DEBUG("BAD BAD found unrouted global data iterm={}:{} {}", unsigned(node->get_id()), port_type_name(t),
                   node->get_string_hpath());
        // The input cannot be served by the clock network, so it loses its global mark. The second
        // pass reads the mark again and then treats the port as an ordinary data input, so the
        // order of the two passes matters.
        t->set_global(NLX_GLOBAL_NONE);
      }
    }
  for (NLX_ATOM_NODE* node : nodes) {
    const uint32_t location = node->get_location_index();
    // Nodes marked with the unplaced value are kept, while other locations that are negative as
    // signed numbers are skipped, together with hierarchical nodes.
    if (node->is_hierarchical() || (location != NLX_LOCATION_UNPLACED && int32_t(location) < 0)) continue;
    for (NLX_ATOM_ITERM* t : node->input_slots()) {
      if (!t) continue;
      const NLX_ATOM_OTERM* source = get_route_all_source_oterm(t);
      if (!source) continue;
      const bool placed = node->is_placed() && source->get_my_node()->is_placed();
      // Whether it is routed counts only for a placed data input (and for
      // the debug line): a global input was asked above.
      const bool routed = (debug || (placed && !t->is_global())) && climbs.routed(t);
      // Asked only where the answer counts (always when debugging, for its line).
      const bool routable = (debug || (placed && !t->is_global() && !routed)) &&
                            route_all_consider_iterm(debug, *routing, port_map, t, derive);
      if (debug)
        PLEK_DEBUG("consider iterm {}:{} gid={} src_gid={} global={} routed={} routable={}", unsigned(node->get_id()),
                   port_type_name(t), location, source->get_my_node()->get_location_index(), t->is_global(), routed,
                   routable);
      // If either end is unplaced, the connection is taken without asking about its routing. This
      // holds for global inputs too, so one of them can stand on both lists.
      if (!placed)
        local_list.push_back(t);
      else if (!t->is_global() && !routed && routable)
        local_list.push_back(t);
    }
  }
  PLEK_DEBUG("reroute_all missing found {} global iterms and {} non-global iterms that need routing",
             global_list.size(), local_list.size());
  if (globals_only) {
    PLEK_DEBUG("clear non-global iterms since user asked for globals only!");
    local_list.clear();
  }
  // Global inputs need two steps: the nets of all their drivers are tainted first, then each port
  // is rerouted. Inputs on the local list get the reroute alone.
  for (NLX_ATOM_ITERM* t : global_list) engine.taint_oterm(t->get_source(NLX_TRAVERSE_FLATTEN));
  for (NLX_ATOM_ITERM* t : global_list) {
    if (debug) PLEK_DEBUG("lur_reroute global_iterm={}:{}", unsigned(t->get_my_node()->get_id()), port_type_name(t));
    engine.reroute(t, true, false);
  }
  for (NLX_ATOM_ITERM* t : local_list) {
    if (debug) PLEK_DEBUG("lur_reroute iterm={}:{}", unsigned(t->get_my_node()->get_id()), port_type_name(t));
    engine.reroute(t, false, false);
  }
  return true;
}

bool route_all_cross_partition(LUR& engine)
{
  TREN_ENV* env = TREN_ENV::get_env();
  NLX_ATOM_NETLIST* netlist = env ? env->get_atom_netlist() : nullptr;
  if (!netlist) PLEK_INTERNAL_ERROR("netlist");
  // Collects the ports fed from a partition boundary and the atoms in LABs shared with other
  // partitions, taints the nets involved, reroutes the ports, and unplaces the atoms at the end.
  std::vector<NLX_ATOM_ITERM*> boundary;
  for (NLX_ATOM_NODE* node : netlist->nodes(NLX_TRAVERSE_FLATTEN)) {
    if (node->get_location_index() == NLX_LOCATION_UNPLACED) continue;
    for (NLX_ATOM_ITERM* t : node->iterms()) {
      // The local view stops at the partition boundary, where the driver is a hierarchical node.
      // The flattened view used further down looks through it to the real driver.
      const NLX_ATOM_OTERM* d = t->get_source(NLX_TRAVERSE_LOCAL);
      // Undriven ports and global ports of type D are left out.
      if (!d || (t->is_global() && t->get_port_type() == NLX_IPORT::D)) continue;
      if (is_hier_driver(d)) boundary.push_back(t);
    }
  }
  for (NLX_ATOM_ITERM* t : boundary) {
    NLX_ATOM_OTERM* d = t->get_source(NLX_TRAVERSE_FLATTEN);
    if (!d) PLEK_INTERNAL_ERROR("src_oterm");
    engine.taint_oterm(d);
  }
  PLACE_DB* db = PLACE_DB::get();
  if (!db) PLEK_INTERNAL_ERROR("place_db");
  std::vector<NLX_ATOM_NODE*> unplace;
  // Several atoms sit in one LAB; the set makes sure a LAB is examined once and its atoms are not
  // listed twice.
  std::set<std::pair<uint32_t, uint32_t>> visited;
  for (NLX_ATOM_NODE* node : netlist->nodes(NLX_TRAVERSE_LOCAL)) {
    if (!(node->is_ff() || node->is_lcell_comb() || node->is_logic_module())) continue;
    const uint32_t location = node->get_location_index();
    if (location == NLX_LOCATION_UNPLACED || int32_t(location) < 0) continue;
    const auto xy = db->get_xy_from_gid(location);
    if (!visited.insert(xy).second) continue;
    const std::vector<NLX_ATOM_NODE*> atoms = db->get_atoms_at(int(xy.first), int(xy.second), PLACE_DB_PLACE_LOCATIONS);
    // A LAB is shared as soon as one of its atoms belongs to another netlist.
    const bool shared = std::any_of(atoms.begin(), atoms.end(), [&](auto* a) { return a->get_parent_netlist() != netlist; });
    if (!shared) continue;
    // Atoms of other partitions stay where they are, and so do atoms in a chain.
    for (NLX_ATOM_NODE* a : atoms)
      if (a->get_parent_netlist() == netlist && !CUT_LCELL_UTIL::is_atom_part_of_chain(a)) unplace.push_back(a);
  }
  // The nets into these atoms are tainted while the atoms are still placed; the unplacing follows
  // at the end.
  for (NLX_ATOM_NODE* node : unplace)
    for (NLX_ATOM_ITERM* t : node->iterms())
      if (NLX_ATOM_OTERM* d = t->get_source(NLX_TRAVERSE_FLATTEN)) engine.taint_oterm(d);
  PLEK_DEBUG("reroute {} iterms", boundary.size());
  for (NLX_ATOM_ITERM* t : boundary) {
    // The driver is fetched before the disconnect below, because its logical port is needed to
    // connect the input again.
    NLX_ATOM_OTERM* d = t->get_source(NLX_TRAVERSE_LOCAL);
    if (!d) PLEK_INTERNAL_ERROR("src_oterm");
    engine.reroute(t, true, false);
    // A global input is taken off its driver and connected again as a global connection; other
    // inputs are just rerouted a second time with the flag off.
    if (t->is_global()) {
      engine.disconnect(t, true);
      engine.connect_to_driver(d->get_logical_port(), t->get_logical_port(), false, NLX_GLOBAL_CONNECT);
    } else {
      engine.reroute(t, false, false);
    }
  }
  // Unlike in reroute_lab, the atoms are not put back, so they go into the next implement without
  // a location.
  for (NLX_ATOM_NODE* node : unplace) engine.set_location(node, NLX_LOCATION_UNPLACED);
  engine.set_implement_sta_option(LUR_STA_INCREMENTAL);
  return true;
}

}  // namespace

bool route_all(PLEK_ECO_LUR& lur, ROUTE_ALL_MODE mode)
{
  switch (mode) {
  case ROUTE_ALL_MODE::MISSING: return route_all_missing(lur.engine(), false);
  case ROUTE_ALL_MODE::GLOBALS: return route_all_missing(lur.engine(), true);
  case ROUTE_ALL_MODE::CROSS_PARTITION: return route_all_cross_partition(lur.engine());
  // NONE changes nothing and still answers true.
  case ROUTE_ALL_MODE::NONE: break;
  }
  return true;
}

namespace {

bool parse_route_all(PLEK_ECO_LUR& lur, Tcl_Interp*, const OBIK_ARGS& args)
{
  const std::string word = arg(args, PLEK_ARG_arg1);
  PLEK_DEBUG("route_all( {} )", word);
  const ROUTE_ALL_MODE mode = route_all_mode(word);
  // Caught here so that the user hears about a mistyped mode; route_all itself would pass it over
  // in silence.
  if (mode == ROUTE_ALL_MODE::NONE) {
    // Nothing to do; said so, since the word answers success.
    post_tcl_message("warning", "ECO: route_all: unknown mode \"%s\" (missing, globals, inter_partition or "
                                "cross_partition); nothing was changed.", word);
    return true;
  }
  return route_all(lur, mode);
}

// Ties each word to its handler above. A new word needs a row here to be registered and an entry
// in word_help_table to have help.
const PLEK_ECO_WORD k_reroute_words[] = {
    {"reroute", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_reroute},
    {"reroute_lab", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_reroute_lab},
    {"reroute_failing_labs", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_reroute_failing_labs},
    {"replicate_routing", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_replicate_routing},
    {"move_port_map_and_routing", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_move_port_map_and_routing},
    {"route_all", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_route_all},
};
PLEK_REGISTER_ECO_WORDS(k_reroute_words);

}  // namespace

// ---------------------------------------------------------------- help

namespace {

// The pointers refer to string literals, which live as long as the program, so nothing has to be
// freed.
struct WORD_HELP {
  const char* word;
  const char* usage;
  std::vector<const char*> lines;
};

const std::vector<WORD_HELP>& word_help_table()
{
  // Built at the first call and kept, so the reference returned stays valid. Watch the commas when
  // editing: strings without a comma between them join into one, as in the usage of
  // reroute_with_slacks. The table also covers words that are not registered in this file.
  static const std::vector<WORD_HELP> table = {
      {"reroute",
       "eco reroute <node:port | -> [shared_tlp | shared_ll]",
       {"hands the connection into the input port back to the router; shared_tlp also the ports that share its",
        "top-level routing, shared_ll those that share its LAB line; routed at the next legalize"}},
      {"reroute_lab",
       "eco reroute_lab <x> <y> [auto]",
       {"unplaces every atom of the LAB at (x, y) and places it back, so that its connections are routed again;",
        "auto first gives the 5 worst routed inputs of the LAB router criticality 0.95"}},
      {"reroute_failing_labs",
       "eco reroute_failing_labs [threshold_ps]",
       {"reroutes, worst first, the LABs whose worst input slack is at most min(threshold + 100, 0) ps",
        "(plek_eco_recompile_max_labs_to_reroute of them); a LAB is kept only when the design's worst",
        "register slack does not get worse"}},
      {"replicate_routing",
       "eco replicate_routing <reference node:port> <target node:port>",
       {"copies the route of the reference connection onto the target connection, shifted by the offset",
        "between the two nodes; the target's own routing is replaced; fails when the shifted route does not",
        "exist, does not join the target's driver to the port, or takes an element of another net"}},
      {"move_port_map_and_routing",
       "eco move_port_map_and_routing <from port> <to port>",
       {"moves the routing of one input port onto another (or of one output port onto another); what the",
        "moved routing does not serve is routed again at the next legalize"}},
      {"route_all",
       "eco route_all missing | globals | inter_partition | cross_partition",
       {"missing: hands every unrouted connection (and every connection of an unplaced node) to the router;",
        "globals: only the unrouted clock connections; inter_partition, cross_partition: the connections",
        "that enter the netlist from a partition boundary, and the atoms of LABs shared with other partitions"}},
      {"redo_clocks",
       "eco redo_clocks [CR:<region>,<clock rule>,...]",
       {"rips up the routing of the selected clocks (all without rules; rules: RE:<regex>, ID:<atom id> or a",
        "clock name) and builds their clock trees again; CR:auto, CR:chip or CR:x1/y1/x2/y2 before rules",
        "confines the following clocks to those sectors (a CLOCK_REGION assignment, which undo keeps)"}},
      {"route_clk_pulse",
       "eco route_clk_pulse <clock-pulse generator node>",
       {"splices a clock-pulse generator into a clock tree; this netlist has no such generators, so the word",
        "always fails and says so"}},
      {"route_pr_tmem20_with_new_rowclocks",
       "eco route_pr_tmem20_with_new_rowclocks [node:port]",
       {"routes partial-reconfiguration memory clocks on new row clocks; the device has none, so the word",
        "always fails and says so"}},
      {"get_unused_rowclocks",
       "eco get_unused_rowclocks <node:port | ->",
       {"lists the row clocks (by the node id of their ROW_CLK element) of the port's row that no routing",
        "uses; fails when the port's clock does not run over a row clock"}},
      {"set_rowclock_skew",
       "eco set_rowclock_skew <node:port | -> <skew 0..3>",
       {"moves the port's clock onto the first unused row clock of its row and gives that row clock the",
        "skew setting"}},
      {"find_r4_c4_lutram_hold_candidates",
       "eco find_r4_c4_lutram_hold_candidates",
       {"lists the registers in the routing whose output reaches a LUTRAM through a LAB line and that share",
        "the LUTRAM's sector clock mux"}},
      {"reroute_with_slacks",
       "eco reroute_with_slacks <node> <port> <setup_ps> <hold_ps> <attempts> <setup_guard_ps> <hold_guard_ps> "
       "[keep_best 0|1] [return_result 0|1]",
       {"reroutes the connection into the port in passes, rewriting the delay budgets of the ports that miss",
        "a target, until the port's worst setup and hold slacks reach the targets; then keeps the result,",
        "restores the best pass (keep_best), or undoes everything; return_result answers a list of one row",
        "\"<passed|kept_best|failed> node port attempts start_setup start_hold setup hold\" (ns)"}},
  };
  return table;
}

}  // namespace

std::vector<std::string> routing_word_help(const std::string& word)
{
  // A plain search from the top is enough for so short a table. The comparison is by content and
  // needs the exact word.
  for (const WORD_HELP& h : word_help_table())
    if (word == h.word) return help_topic_lines(h.usage, h.lines);
  // An empty result tells the caller that the word has no entry here.
  return {};
}
