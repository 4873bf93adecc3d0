// The dispatcher of the partition-state words, the lookup of partitions and
// their state slots, and the stamp device context.
#include "plek_eco_stamp.h"

#include <algorithm>
#include <exception>
#include <iterator>

#include "cfg/cfg.h"
#include "obik/obik.h"
#include "plek_eco_dnc.h"
#include "plek_eco_lur.h"
#include "plek_eco_stamp_hierarchy.h"
#include "plek_eco_stamp_origins.h"
#include "plek_eco_stamp_relocate.h"
#include "plek_eco_stamp_translate.h"
#include "plek_eco_stamp_volu.h"
#include "plek_eco_tcl.h"
#include "plek_eco_translator.h"
#include "plek_messages.h"
#include "plek_tcl_args_auto.h"
#include "plek_utils.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_partition_db.h"

namespace {

using C = PLEK_STAMP_CHECK;
using U = PLEK_STAMP_UNDO;

// The word table in the order of comparison; one row per word.
const PLEK_STAMP_WORD k_stamp_words[] = {
    {"load_state", C::NONE, U::CHECKPOINT, handle_load_state},
    {"check_state_iface", C::STATE_ARG2, U::QUERY, check_state_iface},
    {"activate_state", C::STATE_ARG2, U::NOT_UNDOABLE, handle_activate_state},
    {"replace_state", C::STATE_ARG2, U::NOT_UNDOABLE, handle_activate_state},
    {"unload_state", C::STATE_ARG2, U::CHECKPOINT, unload_state},
    {"commit_state", C::STATE_ARG2, U::QUERY, commit_state},
    {"partition_get_origin", C::STATE_ARG2, U::QUERY, handle_partition_get_origin, true},
    {"partition_relocate_origin", C::OPTIONS_ARG4, U::CHECKPOINT, partition_relocate_origin},
    {"partition_find_compatible_origins", C::NONE, U::QUERY, handle_partition_find_compatible_origins, true},
    {"partition_can_relocate_to", C::STATE_ARG4, U::QUERY, handle_partition_can_relocate_to, true},
    {"partition_check_routing_compatibility", C::STATE_ARG4, U::QUERY, handle_partition_check_routing_compatibility, true},
    {"partition_add_interface_wireluts", C::SMART, U::CHECKPOINT, handle_partition_add_interface_wireluts},
    {"partition_annotate_pr_wireluts_r7m", C::LIVE, U::CHECKPOINT, handle_partition_annotate_pr_wireluts_r7m, false, true},
    {"partition_unplace", C::STATE_ARG2, U::CHECKPOINT, handle_partition_unplace},
    {"partition_unplace_all", C::STATE_ARG2, U::CHECKPOINT, handle_partition_unplace},
    {"get_zipper", C::NONE, U::QUERY, handle_get_zipper, true},
    {"try_routing_translation", C::NONE, U::QUERY, handle_try_routing_translation, true},
    {"translate_and_stitch_routing", C::NONE, U::CHECKPOINT, handle_translate_and_stitch_routing},
    {"finalize_translated_routing", C::NONE, U::CHECKPOINT, handle_finalize_translated_routing},
    {"load_invariant_routing", C::NONE, U::CHECKPOINT, handle_load_invariant_routing},
    {"save_invariant_routing", C::NONE, U::QUERY, handle_save_invariant_routing},
    {"transfer_boundary_port", C::NONE, U::CHECKPOINT, handle_transfer_boundary_port},
    {"create_partition", C::NONE, U::CHECKPOINT, handle_create_partition},
    {"assign_partition", C::NONE, U::CHECKPOINT, handle_assign_partition},
    {"assign_partition_input", C::NONE, U::CHECKPOINT, handle_assign_partition_input},
    {"assign_partition_output", C::NONE, U::CHECKPOINT, handle_assign_partition_output},
    {"finalize_partition", C::NONE, U::CHECKPOINT, handle_finalize_partition},
    {"dissolve_partition", C::NONE, U::CHECKPOINT, handle_dissolve_partition},
    {"reset_uco", C::NONE, U::CHECKPOINT, handle_reset_uco, false, true},
    {"duplicate_partition", C::NONE, U::CHECKPOINT, handle_duplicate_partition},
    {"clear_eplace_locations", C::NONE, U::CHECKPOINT, handle_clear_eplace_locations},
    {"export_partition", C::NONE, U::QUERY, handle_export_partition},
    {"import_partition", C::NONE, U::NOT_UNDOABLE, handle_import_partition},
    {"remove_cross_partition_volu", C::NONE, U::CHECKPOINT, handle_remove_cross_partition_volu},
    {"create_project_for_partition", C::NONE, U::QUERY, handle_create_partition_revision},
    {"create_revision_for_partition", C::NONE, U::QUERY, handle_create_partition_revision},
    {"create_partition_project", C::NONE, U::QUERY, handle_create_partition_revision},
    {"create_partition_revision", C::NONE, U::QUERY, handle_create_partition_revision},
    {"post_apl_partition_flow", C::NONE, U::FLOW, handle_post_apl_partition_flow, true},
    {"dnc_flow", C::NONE, U::FLOW, nullptr},
    {"svt_split", C::NONE, U::FLOW, nullptr},
    {"km_split", C::NONE, U::FLOW, nullptr},
    {"dnc_split", C::NONE, U::FLOW, nullptr},
    {"create_sub_die_projects", C::NONE, U::FLOW, nullptr},
    {"create_sub_design_projects", C::NONE, U::FLOW, nullptr},
    {"partition_design_to_projects", C::NONE, U::FLOW, nullptr},
    {"dnc_merge", C::NONE, U::FLOW, nullptr},
    {"merge_sub_die_projects", C::NONE, U::FLOW, nullptr},
    {"merge_sub_design_projects", C::NONE, U::FLOW, nullptr},
    {"dnc_commit_partition_regions", C::NONE, U::FLOW, nullptr},
    {"dnc_init", C::NONE, U::FLOW, nullptr},
    {"connect_partition", C::NONE, U::QUERY, handle_stamp_noop},
    {"export_partition_connections", C::NONE, U::QUERY, handle_stamp_noop},
};

// The state name a row's pre-check reads, and whether it runs one.
std::optional<std::string> precheck_state(const PLEK_STAMP_WORD& row, const OBIK_ARGS& args)
{
  switch (row.check) {
  case C::NONE: return std::nullopt;
  case C::STATE_ARG2: return args.get_one_arg_pos_option(PLEK_ARG_arg2);
  case C::STATE_ARG4: return args.get_one_arg_pos_option(PLEK_ARG_arg4);
  case C::OPTIONS_ARG4: return relocation_options(args.get_one_arg_pos_option(PLEK_ARG_arg4)).first;
  case C::SMART: return std::string();
  case C::LIVE: return std::string("live");
  }
  return std::nullopt;
}

// Calls the handler; an exception is a failure whose text is posted.
bool call_stamp_handler(const PLEK_STAMP_WORD& row, Tcl_Interp* interp, const OBIK_ARGS& args)
{
  try {
    return row.handler(interp, args);
  } catch (const std::exception& e) {
    post_stamp_error(safe_format("ECO: {} failed: {}", row.name, e.what()));
  } catch (...) {
    post_stamp_error(safe_format("ECO: {} failed with an unexpected error", row.name));
  }
  return false;
}

// Runs the handler under a checkpoint of the edit context: a failure returns
// the design to where it was before the word. A stored state the word works
// on is journaled first, so that undo brings its content back too.
bool call_under_checkpoint(const PLEK_STAMP_WORD& row, Tcl_Interp* interp, const OBIK_ARGS& args)
{
  PLEK_ECO_LUR* lur = PLEK_ECO_LUR::get_instance();
  if (!lur) PLEK_INTERNAL_ERROR("lur");
  const LUR_CHECKPOINT_ID id = lur->get_checkpoint_id();
  lur->checkpoints().push_back(id);
  const uint64_t generation = PLEK_ECO_LUR::generation();
  if (std::optional<std::string> state = precheck_state(row, args); state && row.handler != unload_state) {
    const auto [slot, partition] =
        find_partition_and_state(args.get_one_arg_pos_option(PLEK_ARG_arg1), state->empty() ? "smart" : *state);
    std::string why;
    if (partition && slot != ZHD_PARTITION::DEFAULT && partition->has_state(slot) &&
        !journal_stored_state(partition, slot, &why)) {
      lur->checkpoints().pop_back();
      post_stamp_error(safe_format("ECO: {}: the {} state of partition {} cannot be kept for undo, so it is left "
                                   "unchanged: {}",
                                   row.name, zhd_state_slot_name(slot), partition->get_name(), why));
      return false;
    }
  }
  const bool ok = call_stamp_handler(row, interp, args);
  if (!ok && PLEK_ECO_LUR::exists() && PLEK_ECO_LUR::generation() == generation) {
    PLEK_ECO_LUR* now = PLEK_ECO_LUR::get_instance();
    now->restore_checkpoint(id);
    if (!now->checkpoints().empty() && now->checkpoints().back() == id) now->checkpoints().pop_back();
    mark_name_lookup_stale();
  }
  return ok;
}

}  // namespace

// ------------------------------------------------------------ word table

std::span<const PLEK_STAMP_WORD> stamp_word_table() { return k_stamp_words; }

const PLEK_STAMP_WORD* find_stamp_word(std::string_view word)
{
  for (const PLEK_STAMP_WORD& row : k_stamp_words)
    if (word == row.name) return &row;
  return nullptr;
}

bool is_stamp_subcommand(std::string_view word) { return find_stamp_word(word) != nullptr; }

bool stamp_subcommand_sets_result(std::string_view word)
{
  const PLEK_STAMP_WORD* row = find_stamp_word(word);
  return row && row->sets_result;
}

bool stamp_word_is_built(std::string_view word)
{
  const PLEK_STAMP_WORD* row = find_stamp_word(word);
  return row && row->handler;
}

bool handle_stamp_noop(Tcl_Interp*, const OBIK_ARGS&) { return true; }

// ------------------------------------------------------------ dispatcher

bool PLEK_ECO_STAMP::process_command(const std::string& word, Tcl_Interp* interp, const OBIK_ARGS& args)
{
  PLEK_DEBUG("PLEK_ECO_STAMP::process_command: {}", word);
  const PLEK_STAMP_WORD* row = find_stamp_word(word);
  // A word outside the table does nothing.
  if (!row) return true;
  if (!row->handler) {
    post_stamp_error(safe_format("ECO: the eco word \"{}\" is not available in this build yet.", word));
    return false;
  }
  if (std::optional<std::string> state = precheck_state(*row, args)) {
    if (!check_partition_has_state(args.get_one_arg_pos_option(PLEK_ARG_arg1), *state)) return false;
  }
  bool ok = false;
  if (row->undo == U::CHECKPOINT && is_state_loaded())
    ok = call_under_checkpoint(*row, interp, args);
  else
    ok = call_stamp_handler(*row, interp, args);
  return row->always_true ? true : ok;
}

int plek_eco_stamp_command(Tcl_Interp* interp, const std::string& word, const OBIK_ARGS& args)
{
  const PLEK_STAMP_WORD* row = find_stamp_word(word);
  if (row && !row->handler) {
    const std::string text = "ERROR: eco " + word + ": this word is not available yet";
    post_eco_error("ECO: the eco word \"%s\" is not available in this build yet.", word);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(text.data(), int(text.size())));
    return TCL_ERROR;
  }
  // A flow word sets up the ECO design of a fitter design first.
  if (row && row->undo == PLEK_STAMP_UNDO::FLOW && check_design_loaded() != 0)
    obik_tcl_eval_words(interp, {"eco", "init_design"});
  // Every built word works on the loaded design but the words that do nothing.
  if (row && row->handler != handle_stamp_noop && check_design_loaded() != 0) {
    post_eco_message(msg_PLEK_ECO_REPORT_NO_DESIGN_LOADED());
    return set_int_result(interp, false);
  }
  const bool ok = PLEK_ECO_STAMP::process_command(word, interp, args);
  if (stamp_subcommand_sets_result(word)) return ok ? TCL_OK : TCL_ERROR;
  return set_int_result(interp, ok);
}

// ------------------------------------------------------------ slots and undo

namespace {

// The edit engine whose journal records slot changes; null without an edit
// context (then nothing can be undone anyway).
LUR* slot_journal()
{
  return PLEK_ECO_LUR::exists() ? &PLEK_ECO_LUR::get_instance()->engine() : nullptr;
}

// A state held by the journal; shared by the copies of the undo action.
using HELD_STATE = std::shared_ptr<std::unique_ptr<ZHD_STATE>>;

// Puts a held state back into its slot (the slot is free again at that
// point of a restore; anything else there is replaced).
void put_back(ZHD_PARTITION* partition, int slot, const HELD_STATE& held)
{
  if (!*held) return;
  if (partition->has_state(slot)) partition->remove_state(slot);
  partition->put_state(slot, std::move(*held));
}

// What a held stored state costs the undo history, roughly: its atoms with
// their terms, names and routes.
size_t held_state_bytes(const ZHD_STATE* state)
{
  constexpr size_t k_bytes_per_atom = 1024;
  const NLX_ATOM_NETLIST* netlist = state ? state->get_netlist() : nullptr;
  return sizeof(ZHD_STATE) + (netlist ? netlist->size(NLX_TRAVERSE_FLATTEN) : 0) * k_bytes_per_atom;
}

}  // namespace

void journal_stamp_undo(std::function<void()> undo)
{
  if (LUR* lur = slot_journal()) lur->journal_undo_action(std::move(undo));
}

void remove_state_undoable(ZHD_PARTITION* partition, int slot)
{
  LUR* lur = slot_journal();
  if (!lur) {
    partition->remove_state(slot);
    return;
  }
  HELD_STATE held = std::make_shared<std::unique_ptr<ZHD_STATE>>(partition->take_state(slot));
  const size_t bytes = held_state_bytes(held->get());
  lur->journal_undo_action([partition, slot, held]() { put_back(partition, slot, held); }, bytes);
}

void journal_state_created(ZHD_PARTITION* partition, int slot)
{
  LUR* lur = slot_journal();
  if (!lur) return;
  const ZHD_STATE* made = partition->get_state(slot);
  lur->journal_undo_action([partition, slot, made]() {
    if (partition->get_state(slot) == made) partition->remove_state(slot);
  });
}

bool journal_stored_state(ZHD_PARTITION* partition, int slot, std::string* why)
{
  LUR* lur = slot_journal();
  if (!lur) return true;
  std::unique_ptr<ZHD_STATE> copy;
  if (ZHD_STATUS s = zhd_copy_stored_state(*partition->get_state(slot), &copy); !s) {
    if (why) *why = s.error;
    return false;
  }
  const size_t bytes = held_state_bytes(copy.get());
  HELD_STATE held = std::make_shared<std::unique_ptr<ZHD_STATE>>(std::move(copy));
  lur->journal_undo_action([partition, slot, held]() { put_back(partition, slot, held); }, bytes);
  return true;
}

// ------------------------------------------------------------ lookup

void post_stamp_error(const std::string& text)
{
  if (cfg_is_on("plek_eco_suppress_errors", false)) {
    PLEK_DEBUG("{}", text);
    return;
  }
  post_eco_error("%s", text);
}

std::pair<int, ZHD_PARTITION*> find_partition_and_state(const std::string& partition, const std::string& state)
{
  ZHD_PARTITION* found = nullptr;
  if (const ZHD_DESIGN* design = ZHD_ROOT::get().get_design())
    for (const auto& p : design->partitions())
      if (p->get_name() == partition) found = p.get();
  return {zhd_state_slot_of_name(state, found), found};
}

bool check_partition_has_state(const std::string& partition, const std::string& state)
{
  const auto [slot, found] = find_partition_and_state(partition, state.empty() ? "smart" : state);
  if (!found) {
    post_stamp_error(safe_format("Failed to find partition {}", partition));
    return false;
  }
  if (!found->has_state(slot)) {
    post_stamp_error(safe_format("Partition has no state: {}", state));
    return false;
  }
  return true;
}

std::pair<int, ZHD_PARTITION*> find_checked_state(const std::string& partition, const std::string& state)
{
  if (!check_partition_has_state(partition, state)) return {ZHD_PARTITION::DEFAULT, nullptr};
  return find_partition_and_state(partition, state.empty() ? "smart" : state);
}
