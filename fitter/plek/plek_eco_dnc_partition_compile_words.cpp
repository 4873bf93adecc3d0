// Developer words of the partition-compile steps: each runs one step on the
// loaded design (plek_eco_dnc_partition_compile.h), as the stage driver of a
// partition compile does.
//
//   eco dnc_zsf_empty_other_partitions <id>   empty every partition but dcp_<id>
//   eco dnc_move_vpin_sources <id>            rewire the pins at dcp_<id>'s border
//   eco dnc_create_vpin_stub_routing <cuts>   the pins' routing stubs
//   eco __internal_test_dnc_border export_paths <partition> <file>
//       export the partition through the routing filter into <file> and
//       list the routing of every load in the file
//   eco __internal_test_dnc_border live_paths <partition>
//       the same list from the loaded design for the partition's loads
//   eco __internal_test_dnc_border stub_paths
//       the routing of every virtual pin without a load
//   eco __internal_test_dnc_routing_cache <count>
//       the routing cache around a clock allocation, on <count> cut trees
//   eco dnc_route_clocks_to_shell             the top's clock routing
#include <charconv>
#include <cstdlib>
#include <initializer_list>
#include <optional>

#include <tcl.h>

#include "nlx/nlx_design.h"
#include "nlx/nlx_iterators.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "plek_eco_dnc.h"
#include "plek_eco_dnc_grid.h"
#include "plek_eco_dnc_jiv.h"
#include "plek_eco_dnc_partition_compile.h"
#include "plek_eco_dnc_vpin_info.h"
#include "plek_eco_lur.h"
#include "plek_eco_stamp.h"
#include "plek_eco_translator.h"
#include "plek_eco_words.h"
#include "plek_utils.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"
#include "zhd/zhd_partition_db.h"

namespace {

// The length is passed along, so the object does not depend on a terminating zero. It starts with
// no reference; the list or result that takes it becomes its owner.
Tcl_Obj* text(const std::string& s) { return Tcl_NewStringObj(s.data(), int(s.size())); }

// Appends key and value as two neighbouring elements, not as a nested pair, so the finished list
// reads as a Tcl dictionary. The list must be unshared, because Tcl panics on appending to a
// shared object; the callers here pass lists they have just made.
void append_pair(Tcl_Obj* list, const char* key, Tcl_Obj* value)
{
  Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(key, -1));
  Tcl_ListObjAppendElement(nullptr, list, value);
}
Tcl_Obj* count(size_t n) { return Tcl_NewWideIntObj(Tcl_WideInt(n)); }
// A result of named counts: {name count ...}.
Tcl_Obj* counts(std::initializer_list<std::pair<const char*, size_t>> items)
{
  // The pairs keep the order of the initializer: {{"pins", 3}, {"stubs", 2}} becomes "pins 3 stubs
  // 2".
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  for (const auto& [key, n] : items) append_pair(list, key, count(n));
  return list;
}
Tcl_Obj* string_list(const std::vector<std::string>& items)
{
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  for (const std::string& item : items) Tcl_ListObjAppendElement(nullptr, list, text(item));
  return list;
}

// The partition id of arg1: 0 (none) or n (dcp_n) when `allow_zero`, else n.
std::optional<int> partition_id(const PLEK_WORD_CALL& call, bool allow_zero, std::string* refusal)
{
  const std::string t = call.arg(1);
  int id = -1;
  // from_chars takes neither leading blanks nor a plus sign, and reports a number too large for
  // int through ec.
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), id);
  // The whole argument must be digits of one id: "2x" parses as 2 but stops before the end and is
  // refused. "0" passes only with allow_zero, and "-1" parses but fails the lower bound either
  // way.
  if (!t.empty() && ec == std::errc() && end == t.data() + t.size() && id >= (allow_zero ? 0 : 1)) return id;
  *refusal =
      safe_format("ECO: {}: '{}' is no partition id ({}n for dcp_n)", call.word, t, allow_zero ? "0 for none, " : "");
  return std::nullopt;
}

// Returns the node that holds the partition's netlist, or null when there is no design, the name
// is empty or unknown, the partition is the top one, or it has no netlist. Callers turn null into
// a refusal that names the partition.
NLX_ATOM_NODE* partition_box(const std::string& name)
{
  const ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  const ZHD_PARTITION* p = design && !name.empty() ? design->find_partition(name) : nullptr;
  return p && !p->is_top() && p->get_netlist() ? p->get_netlist()->get_parent_blackbox() : nullptr;
}

// Shared by the emptying word and the rewiring word, so both report the border pins under the same
// keys.
Tcl_Obj* vpin_counts(const PLEK_DNC::DNC_VPIN_SOURCES_OUTCOME& v)
{
  return counts(
      {{"input_pins", v.input_pins}, {"moved", v.moved}, {"output_pins", v.output_pins}, {"removed", v.removed}});
}

// eco dnc_zsf_empty_other_partitions <id>
PLEK_WORD_OUTCOME handle_empty_other_partitions(const PLEK_WORD_CALL& call)
{
  std::string refusal;
  // Zero is let through here: it stands for the shell compile, which keeps no partition and
  // empties them all.
  const std::optional<int> id = partition_id(call, true, &refusal);
  if (!id) return PLEK_WORD_OUTCOME::refused(refusal);
  const PLEK_DNC::DNC_EMPTY_OTHERS_OUTCOME outcome =
      PLEK_DNC::dnc_zsf_empty_other_partitions(*PLEK_ECO_LUR::get_instance(), *id, call.interp);
  // Posted before the outcome is tested, because a finding of the boundary walk also stops the
  // step; testing first would return without showing what was found.
  for (const std::string& found : outcome.inconsistencies) post_tcl_message("warning", "Partition boundary: %s", found);
  if (!outcome.ok()) return PLEK_WORD_OUTCOME::refused("ECO: dnc_zsf_empty_other_partitions: " + outcome.why);
  Tcl_Obj* result = counts({{"removed_first", outcome.removed_first},
                            {"removed_second", outcome.removed_second},
                            {"pipeline_registers_removed", outcome.pipeline_registers_removed}});
  append_pair(result, "tie_offs", string_list(outcome.tie_offs));
  Tcl_Obj* pins = vpin_counts(outcome.vpins);
  // Tcl_ListObjAppendList copies the elements over but does not take the source list, so this
  // temporary list needs a reference of its own, and dropping that reference frees it. The pin
  // counts thereby join the result at its top level instead of as a nested list.
  Tcl_IncrRefCount(pins);
  Tcl_ListObjAppendList(nullptr, result, pins);
  Tcl_DecrRefCount(pins);
  Tcl_SetObjResult(call.interp, result);
  return PLEK_WORD_OUTCOME::done();
}

// eco dnc_move_vpin_sources <id>
PLEK_WORD_OUTCOME handle_move_vpin_sources(const PLEK_WORD_CALL& call)
{
  std::string refusal;
  // Zero is refused, since the rewiring needs the border of one real partition.
  const std::optional<int> id = partition_id(call, false, &refusal);
  if (!id) return PLEK_WORD_OUTCOME::refused(refusal);
  const std::string name = PLEK_ECO_DNC::dnc_partition_name(*id);
  NLX_ATOM_NODE* box = partition_box(name);
  if (!box) return PLEK_WORD_OUTCOME::refused(safe_format("ECO: dnc_move_vpin_sources: no partition {}", name));
  const PLEK_DNC::DNC_VPIN_SOURCES_OUTCOME outcome =
      PLEK_DNC::dnc_move_vpin_sources(*PLEK_ECO_LUR::get_instance(), box);
  if (!outcome.ok()) return PLEK_WORD_OUTCOME::refused("ECO: dnc_move_vpin_sources: " + outcome.why);
  Tcl_SetObjResult(call.interp, vpin_counts(outcome));
  return PLEK_WORD_OUTCOME::done();
}

// eco dnc_create_vpin_stub_routing <cuts>
PLEK_WORD_OUTCOME handle_create_vpin_stub_routing(const PLEK_WORD_CALL& call)
{
  // The cache has to be filled before its width and height are read below; they bound the cut
  // tokens and the grid.
  if (!PLEK_ECO_DNC::fill_vpin_device_cache())
    return PLEK_WORD_OUTCOME::refused("ECO: dnc_create_vpin_stub_routing: the design has no device");
  const PLEK_ECO_DNC::VPIN_DEVICE_CACHE& c = PLEK_ECO_DNC::vpin_device_cache();
  std::vector<int> xs, ys;
  std::string why;
  const std::string cuts = call.arg(1);
  // Three cases end here: no argument, tokens the parser rejects, and tokens that yield no cut at
  // all. One cut on either axis is enough. Only a rejection that left a reason shows it; otherwise
  // the usage hint is given.
  if (cuts.empty() || !PLEK_DNC::parse_xy_cut_tokens(cuts, c.width, c.height, &xs, &ys, &why) ||
      (xs.empty() && ys.empty()))
    return PLEK_WORD_OUTCOME::refused(safe_format(
        "ECO: dnc_create_vpin_stub_routing: {}",
        why.empty() ? std::string("give the partition grid as cut tokens, such as \"X21\" or \"X10 Y12\"") : why));
  // The grid comes from the caller's cuts, not from the loaded design as in the stage set-up, so
  // stubs can be tried on a design without assigned regions.
  const PLEK_ECO_DNC::PARTITION_INFO info(xs, ys, c.width, c.height);
  const PLEK_DNC::DNC_STUB_OUTCOME outcome = PLEK_DNC::create_vpin_stub_routing(info);
  // No pins counted but a failure recorded means the step as a whole could not run, so the word is
  // refused. Once pins were counted, failures are only warnings and the stubs that were made stay.
  if (outcome.pins == 0 && !outcome.failures.empty())
    return PLEK_WORD_OUTCOME::refused("ECO: dnc_create_vpin_stub_routing: " + outcome.failures.front());
  for (const std::string& failure : outcome.failures) post_tcl_message("warning", "No routing stub for %s", failure);
  if (outcome.failed > 0) post_tcl_message("warning", "Failed to create stubs for %d vpins", int(outcome.failed));
  if (!outcome.mapping_why.empty()) post_tcl_message("warning", "%s", outcome.mapping_why.c_str());
  Tcl_SetObjResult(call.interp, counts({{"pins", outcome.pins},
                                        {"stubs", outcome.stubs},
                                        {"failed", outcome.failed},
                                        {"elements", outcome.elements},
                                        {"mapped", outcome.mapped}}));
  return PLEK_WORD_OUTCOME::done();
}

// eco dnc_route_clocks_to_shell
PLEK_WORD_OUTCOME handle_route_clocks_to_shell(const PLEK_WORD_CALL& call)
{
  const PLEK_DNC::DNC_CLOCK_ROUTING_OUTCOME outcome =
      PLEK_DNC::dnc_route_clocks_to_shell(*PLEK_ECO_LUR::get_instance());
  if (!outcome.ok()) return PLEK_WORD_OUTCOME::refused("ECO: dnc_route_clocks_to_shell: " + outcome.why);
  Tcl_SetObjResult(call.interp, counts({{"virtual_records", outcome.virtual_records},
                                        {"pipeline_registers", outcome.pipeline_registers},
                                        {"core_clocks", outcome.core_clocks},
                                        {"fitter_inserted", outcome.fitter_inserted}}));
  return PLEK_WORD_OUTCOME::done();
}

// ------------------------------------------------------------ test word

// "<atom id>:<port type>:<literal>" of an input term.
std::string term_key(const NLX_ATOM_ITERM* in)
{
  // Built from ids instead of names, so the lists of two routings can be matched entry by entry as
  // long as their atom ids agree.
  return safe_format("{}:{}:{}", in->get_my_node()->get_id(), in->get_port_type(), in->get_literal_index());
}

// The element words from the root down to each sink record of a load of
// `partition` (the netlist and those below it), keyed by the load.
Tcl_Obj* load_paths(const NLX_RE_ROUTING& routing, const NLX_ATOM_NETLIST* partition)
{
  // Climbs from the node's netlist through the enclosing boxes until it meets the partition. A
  // netlist without a box is the outermost one and ends the climb with false, so given the top
  // netlist this accepts the nodes at every depth.
  auto below = [partition](const NLX_ATOM_NODE* node) {
    for (const NLX_ATOM_NETLIST* nl = node->get_parent_netlist(); nl;) {
      if (nl == partition) return true;
      const NLX_ATOM_NODE* box = nl->get_parent_blackbox();
      nl = box ? box->get_parent_netlist() : nullptr;
    }
    return false;
  };
  std::vector<std::pair<std::string, std::vector<uint32_t>>> rows;
  for (int32_t leaf : routing.all_leaves()) {
    // A leaf may also be a wire with nothing behind it, such as the end of a virtual pin's stub;
    // it has no load to key a row by.
    if (!routing.is_port_record(leaf)) continue;
    const NLX_ATOM_ITERM* in = routing.get_port_ref(leaf).get_iterm();
    // Boundary ports are left out although they have input terms: only the logic behind them
    // counts as a load.
    if (!in || !below(in->get_my_node()) || in->get_my_node()->is_port()) continue;
    std::vector<uint32_t> words;
    // The walk goes up from the sink, so each element is put in front to give root-first order.
    // For driver, A, B, sink it meets B, then A, and yields "A B"; the driver's port record is no
    // element and adds nothing.
    for (int32_t r = routing.get_parent(leaf); r != -1; r = routing.get_parent(r))
      if (routing.is_routing_element(r)) words.insert(words.begin(), routing.element_gid(r));
    rows.emplace_back(term_key(in), std::move(words));
  }
  // Rows are sorted as text, so "10:..." comes before "9:...". The order matters less than its
  // being fixed: the cache test compares whole lists as strings, and rebuilt trees may list their
  // leaves in another order.
  std::sort(rows.begin(), rows.end());
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  for (const auto& [key, words] : rows) {
    Tcl_Obj* path = Tcl_NewListObj(0, nullptr);
    for (uint32_t w : words) Tcl_ListObjAppendElement(nullptr, path, Tcl_NewWideIntObj(Tcl_WideInt(w)));
    Tcl_ListObjAppendElement(nullptr, list, text(key));
    Tcl_ListObjAppendElement(nullptr, list, path);
  }
  return list;
}

// The routing cache around a clock allocation: the cache is taken, the
// first <count> element records that have an element parent and children are
// cut off their parents as trees of their own (as an allocation that rebuilds
// the routing above them does), the cache is restored, and every load's path
// is compared with the path before. Answers {cached cut restored same}.
PLEK_WORD_OUTCOME handle_internal_test_dnc_routing_cache(const PLEK_WORD_CALL& call)
{
  TREN_ENV* env = TREN_ENV::get_env();
  NLX_RE_ROUTING* live = env ? env->get_routing() : nullptr;
  // Both the routing and the netlist are dereferenced below, so either one missing ends the word
  // here.
  if (!live || !env->get_atom_netlist())
    return PLEK_WORD_OUTCOME::refused("ECO: __internal_test_dnc_routing_cache: no routing");
  NLX_RE_ROUTING& routing = *live;
  NLX_ATOM_NETLIST& top = *env->get_atom_netlist();
  const std::string t = call.arg(1);
  int wanted = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), wanted);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size() || wanted < 1 || wanted > 1000)
    return PLEK_WORD_OUTCOME::refused(
        safe_format("ECO: __internal_test_dnc_routing_cache: '{}' is no number of trees from 1 to 1000", t));
  // Everything is taken back at the end: the word only measures.
  PLEK_ECO_LUR& eco = *PLEK_ECO_LUR::get_instance();
  // Taken before the first change, so that restoring it covers the cuts as well as the cache's own
  // restore.
  const LUR_CHECKPOINT_ID start = eco.get_checkpoint_id();
  // Copied into a string, which later changes to the routing cannot touch.
  const std::string before = Tcl_GetString(load_paths(routing, &top));
  // The cache must be taken while the trees are still whole; after the cuts it would record the
  // broken paths.
  const PLEK_DNC::DNC_JIV_ROUTING_CACHE cache = PLEK_DNC::dnc_pre_jiv_cache_routing();
  int cut = 0;
  {
    // The enclosing braces end the modifier before the paths are listed again and before the
    // restore edits the same routing.
    NLX_RE_ROUTING_MODIFIER modifier(routing, "test_cut_routing");
    // New roots are skipped if the walk reaches them, as they have no parent. The children moved
    // under them still have an element parent and can be cut in their turn, so one original tree
    // may account for several cuts.
    for (int32_t r = routing.next_used_unsplit_record(-1); r != -1 && cut < wanted;
         r = routing.next_used_unsplit_record(r)) {
      const int32_t parent = routing.get_parent(r);
      // The parent must be an element too: a record directly below the driver's port has no wire
      // above it to lose.
      if (!routing.is_routing_element(r) || parent == -1 || !routing.is_routing_element(parent)) continue;
      if (routing.get_first_child(r) == -1 || routing.get_root(r) == r) continue;
      // The same element as a root of its own, holding the record's subtree.
      const int32_t root = routing.insert_element_root(routing.element_gid(r));
      // The first child is asked for anew each time, because moving a child takes it out of this
      // record's list; its next sibling would then be looked up in the new tree.
      for (int32_t child = routing.get_first_child(r); child != -1; child = routing.get_first_child(r))
        routing.move_tree_under(root, child);
      // Erased only once it is empty, so the subtree lives on under the new root. With P, E and
      // loads a and b below E, P is left without E, and the paths of a and b now begin at E.
      routing.erase_record(r);
      ++cut;
    }
  }
  // Tells whether the cuts reached any load at all. If this is false, "same" proves nothing about
  // the restore, since there was nothing to repair.
  const bool changed = Tcl_GetString(load_paths(routing, &top)) != before;
  const size_t restored = PLEK_DNC::dnc_post_jiv_restore_routing(cache);
  Tcl_Obj* result = Tcl_NewListObj(0, nullptr);
  append_pair(result, "cached", count(cache.size()));
  append_pair(result, "cut", count(size_t(cut)));
  append_pair(result, "changed", Tcl_NewBooleanObj(changed));
  append_pair(result, "restored", count(restored));
  append_pair(result, "same", Tcl_NewBooleanObj(Tcl_GetString(load_paths(routing, &top)) == before));
  // Comes after the last comparison, which needs the restored routing; the result already holds
  // plain values and is not affected.
  eco.restore_checkpoint(start);
  Tcl_SetObjResult(call.interp, result);
  return PLEK_WORD_OUTCOME::done();
}

PLEK_WORD_OUTCOME handle_internal_test_dnc_border(const PLEK_WORD_CALL& call)
{
  const std::string what = call.arg(1);
  const std::string name = call.arg(2);
  TREN_ENV* env = TREN_ENV::get_env();
  NLX_RE_ROUTING* routing = env ? env->get_routing() : nullptr;
  if (!routing) return PLEK_WORD_OUTCOME::refused("ECO: __internal_test_dnc_border: no routing");
  // Answered before the partition is looked up, because this request covers the virtual pins of
  // the whole design and takes no name.
  if (what == "stub_paths") {
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    for (NLX_ATOM_NODE* node : env->get_atom_netlist()->nodes(NLX_TRAVERSE_FLATTEN)) {
      if (!PLEK_ECO_DNC::is_dnc_vpin_node(node)) continue;
      const NLX_ATOM_OTERM* out = node->get_preferred_oterm();
      const int32_t root = out ? routing->find_source_record(out) : -1;
      // Covers both a pin without a preferred output and an output that has no routing; such pins
      // do not appear in the list.
      if (root == -1) continue;
      Tcl_Obj* words = Tcl_NewListObj(0, nullptr);
      bool sinks = false;
      // Preorder puts every wire after the one that feeds it, so an unbranched stub reads as its
      // path from the pin outwards.
      for (int32_t r : routing->preorder_subtree(root)) {
        if (routing->is_routing_element(r))
          Tcl_ListObjAppendElement(nullptr, words, Tcl_NewWideIntObj(Tcl_WideInt(routing->element_gid(r))));
        else if (routing->is_port_record(r) && r != root)
          sinks = true;
      }
      // Any port record besides the root means the net reaches a load, so this is ordinary routing
      // and not a bare stub.
      if (sinks) continue;
      Tcl_ListObjAppendElement(nullptr, list, text(node->get_string_hpath()));
      Tcl_ListObjAppendElement(nullptr, list, words);
    }
    Tcl_SetObjResult(call.interp, list);
    return PLEK_WORD_OUTCOME::done();
  }
  // From here on a partition is required, so an unknown request without a valid partition is
  // refused for the partition first.
  NLX_ATOM_NODE* box = partition_box(name);
  if (!box) return PLEK_WORD_OUTCOME::refused(safe_format("ECO: __internal_test_dnc_border: no partition '{}'", name));
  if (what == "live_paths") {
    Tcl_SetObjResult(call.interp, load_paths(*routing, box->get_child_netlist()));
    return PLEK_WORD_OUTCOME::done();
  }
  if (what == "export_paths") {
    const std::string file = call.arg(3);
    // Checked before the export, which writes to this name.
    if (!plek_name_stays_in_folder(file))
      return PLEK_WORD_OUTCOME::refused(
          safe_format("ECO: __internal_test_dnc_border: '{}' does not stay in the working folder", file));
    std::string why;
    if (!export_partition(name, file, PLEK_DNC::export_partition_rt_filter, &why))
      return PLEK_WORD_OUTCOME::refused("ECO: __internal_test_dnc_border: " + why);
    // The file is read back so that the list shows what was really written after the filter, ready
    // to compare with live_paths. The database owns the routing being listed, and load_paths
    // copies the values into Tcl objects before it goes out of scope.
    ZHD_PARTITION_DB db;
    if (!read_partition_database_file(file, &db, &why))
      return PLEK_WORD_OUTCOME::refused("ECO: __internal_test_dnc_border: " + why);
    Tcl_SetObjResult(call.interp, load_paths(db.design->routing(), db.netlist));
    return PLEK_WORD_OUTCOME::done();
  }
  return PLEK_WORD_OUTCOME::refused(safe_format(
      "ECO: __internal_test_dnc_border: unknown request '{}' (export_paths, live_paths or stub_paths)", what));
}

// The four steps that edit the design run under a checkpoint without legalization, which is what
// undoes a step that is refused halfway. The two test words are registered as queries; the cache
// word does edit the routing, and therefore restores its own checkpoint before answering.
const PLEK_ECO_WORD k_partition_compile_words[] = {
    {"dnc_zsf_empty_other_partitions", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT_NO_LEGALIZE, PLEK_RESULT::CODE,
     handle_empty_other_partitions},
    {"dnc_move_vpin_sources", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT_NO_LEGALIZE, PLEK_RESULT::CODE,
     handle_move_vpin_sources},
    {"dnc_create_vpin_stub_routing", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT_NO_LEGALIZE, PLEK_RESULT::CODE,
     handle_create_vpin_stub_routing},
    {"dnc_route_clocks_to_shell", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT_NO_LEGALIZE, PLEK_RESULT::CODE,
     handle_route_clocks_to_shell},
    {"__internal_test_dnc_border", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::QUERY, PLEK_RESULT::CODE,
     handle_internal_test_dnc_border},
    {"__internal_test_dnc_routing_cache", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::QUERY, PLEK_RESULT::CODE,
     handle_internal_test_dnc_routing_cache},
};
PLEK_REGISTER_ECO_WORDS(k_partition_compile_words);

}  // namespace
