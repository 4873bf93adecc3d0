// Developer words of the divide-and-conquer shell: build the shell of the
// loaded design, walk its partition boundaries, read the constraints file
// back. The split runs the same functions (plek_eco_dnc_shell.h).
#include <charconv>
#include <optional>

#include <tcl.h>

#include "nlx/nlx_netlist.h"
#include "plek_eco_dnc_shell.h"
#include "plek_eco_lur.h"
#include "plek_eco_translator.h"
#include "plek_eco_words.h"
#include "plek_utils.h"
#include "zhd/zhd_design.h"

namespace {

// Turns script calls into calls of the shell functions and their outcomes into Tcl results. Each
// handler checks its arguments first and refuses a bad one before anything is edited, then runs
// one shell function, on the shared edit engine where it changes the design. Results are Tcl
// lists: plain names, key and value pairs, or rows of numbers. The handlers share no state of
// their own, and a collection or node set made for a call ends with it. The table at the end binds
// each word to its handler and declares what it needs, how it is undone and how it reports.
Tcl_Obj* string_list(const std::vector<std::string>& items)
{
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  for (const std::string& item : items)
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(item.data(), int(item.size())));
  return list;
}

// Key and value go in as two neighbouring elements, not as a nested pair, so a script can read the
// finished list as a dict. The list takes its own reference to the value, so a freshly made object
// can be passed straight in.
void append_pair(Tcl_Obj* list, const char* key, Tcl_Obj* value)
{
  Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(key, -1));
  Tcl_ListObjAppendElement(nullptr, list, value);
}

// eco dnc_create_shell [write_constraints]
PLEK_WORD_OUTCOME handle_dnc_create_shell(const PLEK_WORD_CALL& call)
{
  const std::string option = call.arg(1);
  if (!option.empty() && option != "write_constraints")
    return PLEK_WORD_OUTCOME::refused(
        safe_format("ECO: dnc_create_shell: unknown option '{}' (write_constraints or none)", option));
  // The engine may have been asked to write the constraints file or not; the outcome's own flag,
  // not the option, is what the result reports under constraints_file.
  const PLEK_DNC::DNC_SHELL_OUTCOME outcome =
      PLEK_DNC::dnc_create_shell(*PLEK_ECO_LUR::get_instance(), option == "write_constraints");
  if (!outcome.ok) return PLEK_WORD_OUTCOME::refused("ECO: dnc_create_shell: " + outcome.why);
  Tcl_Obj* result = Tcl_NewListObj(0, nullptr);
  append_pair(result, "removed", Tcl_NewWideIntObj(Tcl_WideInt(outcome.removed)));
  append_pair(result, "tie_offs", string_list(outcome.tie_offs));
  append_pair(result, "records", Tcl_NewWideIntObj(Tcl_WideInt(outcome.records)));
  append_pair(result, "constraints_file", Tcl_NewBooleanObj(outcome.wrote_constraints));
  Tcl_SetObjResult(call.interp, result);
  return PLEK_WORD_OUTCOME::done();
}

// eco dnc_check_boundaries [cross_partition] [drivers]
PLEK_WORD_OUTCOME handle_dnc_check_boundaries(const PLEK_WORD_CALL& call)
{
  bool cross = false, drivers = false;
  // The two options may come in either order, and giving one twice only sets its flag again. An
  // empty argument counts as absent, so the second is still looked at when the first is empty.
  for (int n = 1; n <= 2; ++n) {
    const std::string option = call.arg(n);
    if (option.empty()) continue;
    if (option == "cross_partition")
      cross = true;
    else if (option == "drivers")
      drivers = true;
    else
      return PLEK_WORD_OUTCOME::refused(
          safe_format("ECO: dnc_check_boundaries: unknown option '{}' (cross_partition, drivers or none)", option));
  }
  const std::vector<std::string> found = PLEK_DNC::dnc_walk_partition_boundary_fanouts(cross, drivers);
  // Every finding is both posted as a warning and returned in the list. Findings do not make the
  // word fail: a script has to test whether the list is empty.
  for (const std::string& text : found) post_tcl_message("warning", "Partition boundary: %s", text);
  Tcl_SetObjResult(call.interp, string_list(found));
  return PLEK_WORD_OUTCOME::done();
}

// eco dnc_read_constraints
PLEK_WORD_OUTCOME handle_dnc_read_constraints(const PLEK_WORD_CALL& call)
{
  if (!call.arg(1).empty())
    return PLEK_WORD_OUTCOME::refused(
        safe_format("ECO: dnc_read_constraints takes no argument: it reads {} of the working folder",
                    PLEK_DNC::k_constraints_file));
  PLEK_DNC::CONSTRAINTS_COLLECTION collection;
  // Refused records are only warned about; the rows below are built from what the collection holds
  // after the read.
  for (const std::string& refused : collection.read_from_disk())
    post_tcl_message("warning", "Refused constraint record %s", refused);
  Tcl_Obj* result = Tcl_NewListObj(0, nullptr);
  for (const NLX_ATOM_NODE* node : collection.clock_region_nodes()) {
    const NLX_TILE_BOX* box = collection.clock_region(node);
    // One row is the node name followed by xmin, ymin, xmax, ymax, so a box 2, 3, 5, 7 of node a
    // reads as a 2 3 5 7.
    Tcl_Obj* row = Tcl_NewListObj(0, nullptr);
    const std::string name = PLEK_DNC::constraints_node_name(node);
    Tcl_ListObjAppendElement(nullptr, row, Tcl_NewStringObj(name.data(), int(name.size())));
    for (int v : {box->xmin, box->ymin, box->xmax, box->ymax}) Tcl_ListObjAppendElement(nullptr, row, Tcl_NewIntObj(v));
    Tcl_ListObjAppendElement(nullptr, result, row);
  }
  Tcl_SetObjResult(call.interp, result);
  return PLEK_WORD_OUTCOME::done();
}

// eco dnc_make_partition_use_global_ns <partition>
PLEK_WORD_OUTCOME handle_dnc_make_partition_use_global_ns(const PLEK_WORD_CALL& call)
{
  const std::string name = call.arg(1);
  const ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  ZHD_PARTITION* partition = design && !name.empty() ? design->find_partition(name) : nullptr;
  // No design, an empty name, an unknown name, the top and a partition without a netlist all end
  // in this one refusal, so the call below can rely on a block partition with contents.
  if (!partition || partition->is_top() || !partition->get_netlist())
    return PLEK_WORD_OUTCOME::refused(
        safe_format("ECO: dnc_make_partition_use_global_ns: no block partition named '{}'", name));
  // The function returns its reason as text, and an empty text means success.
  if (std::string why = PLEK_DNC::dnc_make_partition_use_global_ns(*PLEK_ECO_LUR::get_instance(), *partition);
      !why.empty())
    return PLEK_WORD_OUTCOME::refused("ECO: dnc_make_partition_use_global_ns: " + why);
  return PLEK_WORD_OUTCOME::done();
}

// eco dnc_create_shell_namespaces
PLEK_WORD_OUTCOME handle_dnc_create_shell_namespaces(const PLEK_WORD_CALL& call)
{
  Tcl_SetObjResult(call.interp, string_list(PLEK_DNC::dnc_create_shell_namespaces(*PLEK_ECO_LUR::get_instance())));
  return PLEK_WORD_OUTCOME::done();
}

// eco cleanup_bbox_model_linkers
PLEK_WORD_OUTCOME handle_cleanup_bbox_model_linkers(const PLEK_WORD_CALL& call)
{
  Tcl_SetObjResult(call.interp, string_list(PLEK_DNC::cleanup_bbox_model_linkers(*PLEK_ECO_LUR::get_instance())));
  return PLEK_WORD_OUTCOME::done();
}

// The partition id of a word's first argument: 0 (none, the shell
// compile) or n (dcp_n); nullopt, with the refusal, for anything else.
std::optional<int> target_id(const PLEK_WORD_CALL& call, std::string* refusal)
{
  const std::string text = call.arg(1);
  int id = -1;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  // The whole text has to be a number from 0 up. For example 12 gives 12, while 12x stops before
  // its end, -1 parses but is negative, and +3 fails because from_chars takes no plus sign. A
  // number too large for int comes back with an error code and is refused too.
  if (!text.empty() && ec == std::errc() && end == text.data() + text.size() && id >= 0) return id;
  *refusal = safe_format("ECO: {}: the target '{}' is no partition id (0 for none, n for dcp_n)", call.word, text);
  return std::nullopt;
}

// eco dnc_select_shell_keep_nodes <id>
PLEK_WORD_OUTCOME handle_dnc_select_shell_keep_nodes(const PLEK_WORD_CALL& call)
{
  std::string refusal;
  const std::optional<int> id = target_id(call, &refusal);
  if (!id) return PLEK_WORD_OUTCOME::refused(refusal);
  PLEK_DNC::CONSTRAINTS_COLLECTION collection;
  PLEK_DNC::NODE_SET idle;
  // The idle set and the collection are working storage for this call. Only the size of the set is
  // reported, and the collection is dropped without being written here.
  const size_t removed = PLEK_DNC::dnc_select_shell_keep_nodes(*PLEK_ECO_LUR::get_instance(), idle, collection, *id);
  Tcl_Obj* result = Tcl_NewListObj(0, nullptr);
  append_pair(result, "removed", Tcl_NewWideIntObj(Tcl_WideInt(removed)));
  append_pair(result, "idle_ports", Tcl_NewWideIntObj(Tcl_WideInt(idle.size())));
  Tcl_SetObjResult(call.interp, result);
  return PLEK_WORD_OUTCOME::done();
}

// eco dnc_empty_partitions_except_target <id>
PLEK_WORD_OUTCOME handle_dnc_empty_partitions_except_target(const PLEK_WORD_CALL& call)
{
  std::string refusal;
  const std::optional<int> parsed = target_id(call, &refusal);
  if (!parsed) return PLEK_WORD_OUTCOME::refused(refusal);
  const int id = *parsed;
  const NLX_ATOM_NODE* target = nullptr;
  // Id 0 skips the lookup and leaves the target null, while 3 looks up dcp_3 and takes the parent
  // black box of its netlist. The name built here has to keep the form that dnc_partition_name
  // gives.
  if (const ZHD_DESIGN* design = ZHD_ROOT::get().get_design(); design && id >= 1)
    if (const ZHD_PARTITION* p = design->find_partition(safe_format("dcp_{}", id)); p && p->get_netlist())
      target = p->get_netlist()->get_parent_blackbox();
  std::vector<std::string> made;
  const size_t removed = PLEK_DNC::dnc_empty_partitions_except_target(*PLEK_ECO_LUR::get_instance(), target, &made);
  Tcl_Obj* result = Tcl_NewListObj(0, nullptr);
  append_pair(result, "removed", Tcl_NewWideIntObj(Tcl_WideInt(removed)));
  append_pair(result, "made", string_list(made));
  Tcl_SetObjResult(call.interp, result);
  return PLEK_WORD_OUTCOME::done();
}

// Words that edit the design are declared with a checkpoint without legalization, and the two that
// only read it as queries. CODE goes with the handlers that set a Tcl result themselves;
// dnc_make_partition_use_global_ns sets none and is the one declared ONE_ZERO. A new word needs
// both choices to match its handler.
const PLEK_ECO_WORD k_dnc_shell_words[] = {
    {"dnc_select_shell_keep_nodes", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT_NO_LEGALIZE, PLEK_RESULT::CODE,
     handle_dnc_select_shell_keep_nodes},
    {"dnc_empty_partitions_except_target", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT_NO_LEGALIZE, PLEK_RESULT::CODE,
     handle_dnc_empty_partitions_except_target},
    {"dnc_make_partition_use_global_ns", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT_NO_LEGALIZE,
     PLEK_RESULT::ONE_ZERO, handle_dnc_make_partition_use_global_ns},
    {"dnc_create_shell_namespaces", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT_NO_LEGALIZE, PLEK_RESULT::CODE,
     handle_dnc_create_shell_namespaces},
    {"cleanup_bbox_model_linkers", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT_NO_LEGALIZE, PLEK_RESULT::CODE,
     handle_cleanup_bbox_model_linkers},
    {"dnc_create_shell", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT_NO_LEGALIZE, PLEK_RESULT::CODE,
     handle_dnc_create_shell},
    {"dnc_check_boundaries", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::QUERY, PLEK_RESULT::CODE, handle_dnc_check_boundaries},
    {"dnc_read_constraints", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::QUERY, PLEK_RESULT::CODE, handle_dnc_read_constraints},
};
PLEK_REGISTER_ECO_WORDS(k_dnc_shell_words);

}  // namespace
