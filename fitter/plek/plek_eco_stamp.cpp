// The dispatcher of the partition-state words, the lookup of partitions and
// their state slots, and the stamp device context.
#include "plek_eco_stamp.h"

#include <malloc.h>

#include <algorithm>
#include <exception>
#include <iterator>
#include <unordered_map>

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
#include "plek_eco_word_refusals.h"
#include "plek_messages.h"
#include "plek_tcl_args_auto.h"
#include "plek_utils.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_partition_db.h"

namespace {

using N = PLEK_NEEDS;
using U = PLEK_UNDO;
using R = PLEK_RESULT;

// The partition-state words.
const PLEK_ECO_WORD k_stamp_words[] = {
    {"load_state", "", N::DESIGN, U::CHECKPOINT, R::ONE_ZERO, handle_load_state},
    {"check_state_iface", "", N::PARTITION_STATE_ARG2, U::QUERY, R::ONE_ZERO, check_state_iface},
    {"activate_state", "replace_state", N::PARTITION_STATE_ARG2, U::NOT_UNDOABLE, R::ONE_ZERO, handle_activate_state},
    {"unload_state", "", N::PARTITION_STATE_ARG2, U::CHECKPOINT, R::ONE_ZERO, unload_state},
    {"commit_state", "", N::PARTITION_STATE_ARG2, U::QUERY, R::ONE_ZERO, commit_state},
    {"partition_get_origin", "", N::PARTITION_STATE_ARG2, U::QUERY, R::CODE, handle_partition_get_origin},
    {"partition_relocate_origin", "", N::PARTITION_OPTIONS_ARG4, U::CHECKPOINT, R::ONE_ZERO, partition_relocate_origin},
    {"partition_find_compatible_origins", "", N::DESIGN, U::QUERY, R::CODE, handle_partition_find_compatible_origins},
    {"partition_can_relocate_to", "", N::PARTITION_STATE_ARG4, U::QUERY, R::CODE, handle_partition_can_relocate_to},
    {"partition_check_routing_compatibility", "", N::PARTITION_STATE_ARG4, U::QUERY, R::CODE,
     handle_partition_check_routing_compatibility},
    {"partition_add_interface_wireluts", "", N::PARTITION_SMART, U::CHECKPOINT, R::ONE_ZERO,
     handle_partition_add_interface_wireluts},
    {"partition_annotate_pr_wireluts_r7m", "", N::PARTITION_LIVE, U::CHECKPOINT, R::ALWAYS_ONE,
     handle_partition_annotate_pr_wireluts_r7m},
    {"partition_unplace", "", N::PARTITION_STATE_ARG2, U::CHECKPOINT, R::ONE_ZERO, handle_partition_unplace},
    {"partition_unplace_all", "", N::PARTITION_STATE_ARG2, U::CHECKPOINT, R::ONE_ZERO, handle_partition_unplace},
    {"get_zipper", "", N::DESIGN, U::QUERY, R::CODE, handle_get_zipper},
    {"try_routing_translation", "", N::DESIGN, U::QUERY, R::CODE, handle_try_routing_translation},
    {"translate_and_stitch_routing", "", N::DESIGN, U::CHECKPOINT, R::ONE_ZERO, handle_translate_and_stitch_routing},
    {"finalize_translated_routing", "", N::DESIGN, U::CHECKPOINT, R::ONE_ZERO, handle_finalize_translated_routing},
    {"load_invariant_routing", "", N::DESIGN, U::CHECKPOINT, R::ONE_ZERO, handle_load_invariant_routing},
    {"save_invariant_routing", "", N::DESIGN, U::QUERY, R::ONE_ZERO, handle_save_invariant_routing},
    {"transfer_boundary_port", "", N::DESIGN, U::CHECKPOINT, R::ONE_ZERO, handle_transfer_boundary_port},
    {"create_partition", "", N::DESIGN, U::CHECKPOINT, R::ONE_ZERO, handle_create_partition},
    {"assign_partition", "", N::DESIGN, U::CHECKPOINT, R::ONE_ZERO, handle_assign_partition},
    {"assign_partition_input", "", N::DESIGN, U::CHECKPOINT, R::ONE_ZERO, handle_assign_partition_input},
    {"assign_partition_output", "", N::DESIGN, U::CHECKPOINT, R::ONE_ZERO, handle_assign_partition_output},
    {"finalize_partition", "", N::DESIGN, U::CHECKPOINT, R::ONE_ZERO, handle_finalize_partition},
    {"dissolve_partition", "", N::DESIGN, U::CHECKPOINT, R::ONE_ZERO, handle_dissolve_partition},
    {"reset_uco", "", N::DESIGN, U::CHECKPOINT, R::ALWAYS_ONE, handle_reset_uco},
    {"duplicate_partition", "", N::DESIGN, U::CHECKPOINT, R::ONE_ZERO, handle_duplicate_partition},
    {"clear_eplace_locations", "", N::DESIGN, U::CHECKPOINT, R::ONE_ZERO, handle_clear_eplace_locations},
    {"export_partition", "", N::DESIGN, U::QUERY, R::ONE_ZERO, handle_export_partition},
    {"import_partition", "", N::DESIGN, U::NOT_UNDOABLE, R::ONE_ZERO, handle_import_partition},
    {"remove_cross_partition_volu", "", N::DESIGN, U::CHECKPOINT, R::ONE_ZERO, handle_remove_cross_partition_volu},
    {"create_partition_revision", "create_project_for_partition create_revision_for_partition create_partition_project",
     N::DESIGN, U::QUERY, R::ONE_ZERO, handle_create_partition_revision},
    {"post_apl_partition_flow", "", N::NOTHING, U::FLOW, R::CODE, handle_post_apl_partition_flow},
    {"connect_partition", "", N::NOTHING, U::QUERY, R::ONE_ZERO, handle_stamp_noop},
    {"export_partition_connections", "", N::NOTHING, U::QUERY, R::ONE_ZERO, handle_stamp_noop},
};

// process_command finds its rows through plek_find_eco_word, so they have to be registered with
// the eco word table; is_stamp_subcommand and stamp_word_table read the array itself.
PLEK_REGISTER_ECO_WORDS(k_stamp_words);

// The state name a row's pre-check reads, and whether it runs one.
std::optional<std::string> precheck_state(const PLEK_ECO_WORD& row, const OBIK_ARGS& args)
{
  // An absent result means that no check is run, while an empty string still asks for one. Callers
  // must therefore test the optional and not the text. Both process_command and
  // call_under_checkpoint read the state from here, so the state that is checked is also the one
  // that is journaled.
  switch (row.needs) {
  case N::NOTHING:
  case N::DESIGN: return std::nullopt;
  case N::PARTITION_STATE_ARG2: return args.get_one_arg_pos_option(PLEK_ARG_arg2);
  case N::PARTITION_STATE_ARG4: return args.get_one_arg_pos_option(PLEK_ARG_arg4);
  // The fourth argument of these rows is an option text, and the state name is the first part of
  // what relocation_options makes of it.
  case N::PARTITION_OPTIONS_ARG4: return relocation_options(args.get_one_arg_pos_option(PLEK_ARG_arg4)).first;
  // The empty name is turned into "smart" by check_partition_has_state and by
  // call_under_checkpoint.
  case N::PARTITION_SMART: return std::string();
  case N::PARTITION_LIVE: return std::string("live");
  }
  return std::nullopt;
}

// Calls the handler; an exception is a failure whose text is posted.
bool call_stamp_handler(const PLEK_ECO_WORD& row, Tcl_Interp* interp, const OBIK_ARGS& args)
{
  // Exceptions have to end here as a plain false: call_under_checkpoint decides from the answer
  // whether the checkpoint is kept, and process_command turns it into the word's result.
  try {
    return row.handler.stamp(interp, args);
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
bool call_under_checkpoint(const PLEK_ECO_WORD& row, Tcl_Interp* interp, const OBIK_ARGS& args)
{
  PLEK_ECO_LUR* lur = PLEK_ECO_LUR::get_instance();
  if (!lur) PLEK_INTERNAL_ERROR("lur");
  // The checkpoint is opened before the stored state is journaled, so that the journaled copy lies
  // inside the range a restore runs back through.
  PLEK_WORD_CHECKPOINT checkpoint(*lur);
  // Rows without a pre-check, load_state for example, go straight to the handler, and so does
  // unload_state although its row names a state.
  if (std::optional<std::string> state = precheck_state(row, args); state && row.handler.stamp != unload_state) {
    // The empty name is read as "smart" here just as in check_partition_has_state; a different
    // reading would journal one slot while the handler works on another.
    const auto [slot, partition] =
        find_partition_and_state(args.get_one_arg_pos_option(PLEK_ARG_arg1), state->empty() ? "smart" : *state);
    std::string why;
    // Only a filled slot other than DEFAULT is copied. The order of the tests matters, as the
    // partition may be null and journal_stored_state reads the slot's state without testing it.
    if (partition && slot != ZHD_PARTITION::DEFAULT && partition->has_state(slot) &&
        !journal_stored_state(partition, slot, &why)) {
      // The handler has not run yet, so the word fails before it could make a change that undo
      // cannot take back.
      checkpoint.restore(false);
      post_stamp_error(safe_format("ECO: {}: the {} state of partition {} cannot be kept for undo, so it is left "
                                   "unchanged: {}",
                                   row.name, zhd_state_slot_name(slot), partition->get_name(), why));
      return false;
    }
  }
  const bool ok = call_stamp_handler(row, interp, args);
  // The checkpoint follows the handler's own answer and not the reported result: when an
  // ALWAYS_ONE word such as reset_uco fails, its changes are taken back although process_command
  // returns true.
  if (ok) checkpoint.keep();
  return ok;
}

}  // namespace

// ------------------------------------------------------------ word table

std::span<const PLEK_ECO_WORD> stamp_word_table() { return k_stamp_words; }

bool is_stamp_subcommand(std::string_view word)
{
  // A row can go by several names, so each of them is compared and an alias counts as a
  // partition-state word too.
  for (const PLEK_ECO_WORD& row : k_stamp_words)
    for (const std::string& name : plek_eco_row_names(row))
      if (word == name) return true;
  return false;
}

// The membership test comes first because the word table also serves eco words of other kinds, for
// which the answer here has to be false.
bool stamp_word_is_built(std::string_view word) { return is_stamp_subcommand(word) && plek_eco_word_is_built(word); }

bool handle_stamp_noop(Tcl_Interp*, const OBIK_ARGS&) { return true; }

// ------------------------------------------------------------ dispatcher

bool PLEK_ECO_STAMP::process_command(const std::string& word, Tcl_Interp* interp, const OBIK_ARGS& args)
{
  PLEK_DEBUG("PLEK_ECO_STAMP::process_command: {}", word);
  // The search covers the whole eco word table, so a row found here may belong to another group;
  // is_stamp_subcommand has to confirm it before its stamp handler is used.
  const PLEK_ECO_WORD* row = plek_find_eco_word(word);
  // A word outside the table does nothing.
  if (!row || !is_stamp_subcommand(word)) return true;
  // This comes before the pre-check, so that a word that is not built says so instead of
  // complaining about its partition or state.
  if (!row->handler.stamp) {
    post_word_not_built(word);
    return false;
  }
  // A failed pre-check returns false for ALWAYS_ONE rows as well:
  // partition_annotate_pr_wireluts_r7m fails on an unknown partition, although a failure of its
  // handler is reported as success.
  if (std::optional<std::string> state = precheck_state(*row, args)) {
    if (!check_partition_has_state(args.get_one_arg_pos_option(PLEK_ARG_arg1), *state)) return false;
  }
  bool ok = false;
  // Rows marked QUERY, NOT_UNDOABLE or FLOW run without a checkpoint, and so does a CHECKPOINT row
  // while is_state_loaded() is false; what their handlers did before failing is not taken back
  // here.
  if (row->undo == U::CHECKPOINT && is_state_loaded())
    ok = call_under_checkpoint(*row, interp, args);
  else
    ok = call_stamp_handler(*row, interp, args);
  return row->result == R::ALWAYS_ONE ? true : ok;
}

// ------------------------------------------------------------ slots and undo

namespace {

// The edit engine whose journal records slot changes; null without an edit
// context (then nothing can be undone anyway).
LUR* slot_journal()
{
  // Callers take null to mean that the change goes ahead unrecorded: remove_state_undoable then
  // drops the state for good, and journal_stored_state reports success without making a copy.
  return PLEK_ECO_LUR::exists() ? &PLEK_ECO_LUR::get_instance()->engine() : nullptr;
}

// A state held by the journal; shared by the copies of the undo action.
using HELD_STATE = std::shared_ptr<std::unique_ptr<ZHD_STATE>>;

// Puts a held state back into its slot (the slot is free again at that
// point of a restore; anything else there is replaced).
void put_back(ZHD_PARTITION* partition, int slot, const HELD_STATE& held)
{
  // The first run moves the state out of the shared holder, so another copy of the action run
  // later finds it empty and leaves the slot alone.
  if (!*held) return;
  // After journal_stored_state the slot is normally still filled, since the word worked on the
  // original while the journal held the copy; the changed original is dropped here first.
  if (partition->has_state(slot)) partition->remove_state(slot);
  partition->put_state(slot, std::move(*held));
}

// The heap measured for stored states as they were made, by their partition
// design (what a state holds). An entry is taken when the journal takes its
// state; the entries of states that go otherwise (activated, replaced) are
// dropped whole once there are many, as a state made afterwards records its
// own.
std::unordered_map<const NLX_DESIGN*, size_t>& recorded_state_bytes()
{
  // The design pointer serves only as a key and is not read through.
  static std::unordered_map<const NLX_DESIGN*, size_t> bytes;
  return bytes;
}

// What a held stored state costs the undo history: the heap it took when it
// was made, and at least 1 KB for each of its atoms (a state whose making
// was not measured).
size_t held_state_bytes(const ZHD_STATE* state)
{
  constexpr size_t k_bytes_per_atom = 1024;
  const NLX_ATOM_NETLIST* netlist = state ? state->get_netlist() : nullptr;
  // For 3000 atoms the estimate is 3,072,000 bytes plus the size of ZHD_STATE. A recorded
  // 5,000,000 would replace it, while a recorded 2,000,000 would not, as the larger figure counts.
  size_t bytes = sizeof(ZHD_STATE) + (netlist ? netlist->size(NLX_TRAVERSE_FLATTEN) : 0) * k_bytes_per_atom;
  auto& recorded = recorded_state_bytes();
  // A null state has no design to look up and takes the end iterator, so it costs only the size of
  // ZHD_STATE.
  if (auto it = state ? recorded.find(state->get_design()) : recorded.end(); it != recorded.end()) {
    bytes = std::max(bytes, it->second);
    recorded.erase(it);
  }
  return bytes;
}

}  // namespace

void record_stored_state_bytes(const ZHD_STATE& state, size_t bytes)
{
  constexpr size_t k_most_entries = 256;
  if (!state.get_design()) return;
  auto& recorded = recorded_state_bytes();
  // The map is emptied before the insertion, so it holds at most 256 entries. Losing them costs
  // accuracy only, as held_state_bytes falls back on its estimate by atoms.
  if (recorded.size() >= k_most_entries) recorded.clear();
  recorded[state.get_design()] = bytes;
}

size_t stamp_heap_in_use()
{
  // Large blocks are mapped outside the arenas and counted in hblkhd, so uordblks alone would miss
  // much of a big state.
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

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
  // Ownership moves from the slot to the journal without a copy. The holder is shared because
  // std::function needs a copyable action and a unique_ptr is not copyable. The action keeps the
  // bare partition pointer, so the partition must outlive the journal entry.
  HELD_STATE held = std::make_shared<std::unique_ptr<ZHD_STATE>>(partition->take_state(slot));
  const size_t bytes = held_state_bytes(held->get());
  lur->journal_undo_action([partition, slot, held]() { put_back(partition, slot, held); }, bytes);
}

void journal_state_created(ZHD_PARTITION* partition, int slot)
{
  LUR* lur = slot_journal();
  if (!lur) return;
  // The pointer is kept for comparison only: if the slot has since been emptied or filled with
  // another state, the action leaves it alone.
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
  // The two heap readings enclose nothing but the copy, so that their difference is what the copy
  // took. The slot must be filled, as its state is dereferenced in between.
  const size_t heap_before = stamp_heap_in_use();
  if (ZHD_STATUS s = zhd_copy_stored_state(*partition->get_state(slot), &copy); !s) {
    if (why) *why = s.error;
    return false;
  }
  const size_t heap_after = stamp_heap_in_use();
  // The heap can also shrink between the readings, and the unsigned difference would then wrap to
  // a huge number. A recorded 0 lets the estimate by atoms decide.
  record_stored_state_bytes(*copy, heap_after > heap_before ? heap_after - heap_before : 0);
  // This uses up the entry recorded just above, so it has to follow that call and come before the
  // copy is moved into the holder.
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
  // The text goes in as an argument and not as the format, so a percent sign in a name or an
  // exception text is printed as it is.
  post_eco_error("%s", text);
}

std::pair<int, ZHD_PARTITION*> find_partition_and_state(const std::string& partition, const std::string& state)
{
  ZHD_PARTITION* found = nullptr;
  if (const ZHD_DESIGN* design = ZHD_ROOT::get().get_design())
    for (const auto& p : design->partitions())
      if (p->get_name() == partition) found = p.get();
  // The slot is worked out even when no partition matched, with null passed on, so callers must
  // test the pointer before they use the slot.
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
  // DEFAULT is a slot number in its own right, so failure shows only in the null pointer.
  if (!check_partition_has_state(partition, state)) return {ZHD_PARTITION::DEFAULT, nullptr};
  // The check answers only yes or no, hence the second lookup, which has to read the empty name in
  // the same way.
  return find_partition_and_state(partition, state.empty() ? "smart" : state);
}
