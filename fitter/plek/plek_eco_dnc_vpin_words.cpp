// The developer words of the virtual-pin steps: each runs one step of the
// divide-and-conquer flow on the loaded design, so that the steps can be
// driven and checked outside a whole split. A grid is given as its cut
// tokens ("X21", "X10 Y12"); the partitions are the blocks named dcp_<id>.
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "obik/obik.h"
#include "plek_eco_dnc.h"
#include "plek_eco_dnc_vpins.h"
#include "plek_eco_translator.h"
#include "plek_eco_words.h"
#include "plek_utils.h"

namespace {

using namespace PLEK_ECO_DNC;

// The grid of the cut tokens of arg1; empty with `why` when they do not read.
std::optional<PARTITION_INFO> grid_of(const PLEK_WORD_CALL& call, std::string* why)
{
  // The device cache must be filled first, since its width and height bound the tokens read below.
  // Filling it changes nothing in the design, so a word refused here leaves no trace.
  if (!fill_vpin_device_cache()) {
    *why = "the design has no device";
    return std::nullopt;
  }
  const VPIN_DEVICE_CACHE& c = vpin_device_cache();
  const std::string cuts = call.arg(1);
  std::vector<int> xs, ys;
  // An empty argument ends the test before the parser runs, so the reason is still empty and the
  // usage text below stands in for it. When the parser gives its own reason, that one is kept.
  // Either way the name of the word goes in front.
  if (cuts.empty() || !PLEK_DNC::parse_xy_cut_tokens(cuts, c.width, c.height, &xs, &ys, why)) {
    if (why->empty()) *why = "give the partition grid as cut tokens, such as \"X21\" or \"X10 Y12\"";
    *why = safe_format("{}: {}", call.word, *why);
    return std::nullopt;
  }
  PARTITION_INFO info(xs, ys, c.width, c.height);
  return info;
}

// Runs the whole step, then turns its result into at most one warning and one outcome. The grid is
// read first, so bad tokens are refused before the netlist is touched. The order of the checks
// matters: a refusal explains itself, while the error count only makes sense when an assignment
// was really tried.
PLEK_WORD_OUTCOME handle_insert_vpins(const PLEK_WORD_CALL& call)
{
  std::string why;
  const std::optional<PARTITION_INFO> info = grid_of(call, &why);
  if (!info) return PLEK_WORD_OUTCOME::refused(why);
  const VPIN_STEP_RESULT r = insert_vpins(*info);
  // An empty text means that the flow placer did not run, and anything but SUCCEEDED is the reason
  // it failed. That alone is a warning, because a later pass may still have served every crossing;
  // it is posted before the refusals so that it shows with them too.
  if (!r.assignment.flow_placer.empty() && r.assignment.flow_placer != "SUCCEEDED")
    post_tcl_message("warning", "Virtual pins: flow placer %s; the next pass served the crossings",
                     r.assignment.flow_placer);
  // Tested before ok, because a stop after the assignment sets both: ok is then false although
  // perhaps no crossing lacks a pin, and the message below could read "0 of 40 crossings".
  if (!r.assignment.refusal.empty()) return PLEK_WORD_OUTCOME::refused("Virtual pins: " + r.assignment.refusal);
  if (!r.assignment.ok)
    return PLEK_WORD_OUTCOME::refused(safe_format(
        "Virtual pins: {} of {} crossings got no virtual pin (too few free slots in their banks, or partitions "
        "that are not neighbours)",
        r.assignment.errors, r.assignment.crossings));
  // The counters are size_t, so each is cast to int to match its %d.
  post_tcl_message("info",
                   "Virtual pins: %d crossings, %d pins placed from %d candidates, %d blockers; %d crossings kept "
                   "the pin they had",
                   int(r.assignment.crossings), int(r.assignment.assigned), int(r.candidates), int(r.blockers),
                   int(r.assignment.pinned));
  return PLEK_WORD_OUTCOME::done();
}

// The flow placer against the in-order picker on the split of the cut
// tokens: {crossings sources flow_placed flow_cost in_order_placed
// in_order_cost}; nothing changes.
PLEK_WORD_OUTCOME handle_vpin_flow_compare(const PLEK_WORD_CALL& call)
{
  std::string why;
  const std::optional<PARTITION_INFO> info = grid_of(call, &why);
  if (!info) return PLEK_WORD_OUTCOME::refused(why);
  // Works on the grid alone and places no pin, which is why the table can list this word as a
  // query. A failed flow placer leaves nothing to compare, so its reason becomes the refusal and
  // no list is returned.
  const VPIN_FLOW_COMPARISON r = compare_vpin_flow_with_in_order(*info);
  if (!r.why.empty())
    return PLEK_WORD_OUTCOME::refused(safe_format("{}: the flow placer failed: {}", call.word, r.why));
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  // The order of these six values is the word's interface: a script reads them by position. The
  // counts are cast because a braced list in a range-for needs one element type, and the two costs
  // are int64_t already.
  for (const int64_t v : {int64_t(r.crossings), int64_t(r.sources), int64_t(r.flow_placed), r.flow_cost,
                          int64_t(r.in_order_placed), r.in_order_cost})
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewWideIntObj(Tcl_WideInt(v)));
  Tcl_SetObjResult(call.interp, list);
  return PLEK_WORD_OUTCOME::done();
}

// The statements made are the result.
PLEK_WORD_OUTCOME handle_vpin_timing_constraints(const PLEK_WORD_CALL& call)
{
  // The statements are returned and not just counted, so a script can check them one by one. Each
  // becomes a single list element, so the blanks and braces inside a statement survive a later
  // lindex.
  const std::vector<std::string> made = dnc_add_timing_constraints_for_partition_crossings();
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  for (const std::string& s : made) Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(s.data(), int(s.size())));
  Tcl_SetObjResult(call.interp, list);
  return PLEK_WORD_OUTCOME::done();
}

// The wire LUTs belong to the crossings of one split, so the grid given here has to be the one the
// design was split with. The removal below takes no grid, as it needs no crossings to be found
// again.
PLEK_WORD_OUTCOME handle_add_delay_wireluts(const PLEK_WORD_CALL& call)
{
  std::string why;
  const std::optional<PARTITION_INFO> info = grid_of(call, &why);
  if (!info) return PLEK_WORD_OUTCOME::refused(why);
  post_tcl_message("info", "Virtual pins: %d delay wire LUTs", int(dnc_add_delay_wireluts(*info)));
  return PLEK_WORD_OUTCOME::done();
}

PLEK_WORD_OUTCOME handle_remove_delay_wireluts(const PLEK_WORD_CALL&)
{
  post_tcl_message("info", "Virtual pins: %d delay wire LUTs removed", int(dnc_remove_delay_wireluts()));
  return PLEK_WORD_OUTCOME::done();
}

// arg1 "all_placed" locks every placed pin and every node driving routed wires.
PLEK_WORD_OUTCOME handle_lock_nodes_at_gid(const PLEK_WORD_CALL& call)
{
  const std::string mode = call.arg(1);
  // An unknown option is refused before anything is locked. Without this test a misspelt
  // all_placed would quietly run the narrower lock, since only the exact word sets the flag.
  if (!mode.empty() && mode != "all_placed")
    return PLEK_WORD_OUTCOME::refused(safe_format("{}: \"{}\" is no option (all_placed or nothing)", call.word, mode));
  post_tcl_message("info", "Virtual pins: %d locks", int(lock_nodes_at_gid(mode == "all_placed")));
  return PLEK_WORD_OUTCOME::done();
}

// arg1 the grid, arg2 the depth (0 or none: plek_vpin_bank_depth, else 15).
PLEK_WORD_OUTCOME handle_demote_vpin_constraints(const PLEK_WORD_CALL& call)
{
  std::string why;
  const std::optional<PARTITION_INFO> info = grid_of(call, &why);
  if (!info) return PLEK_WORD_OUTCOME::refused(why);
  // Stays 0 when no second argument is given, which leaves the choice of the depth to the
  // demotion.
  int depth = 0;
  if (const std::string text = call.arg(2); !text.empty()) {
    // from_chars stops at the first character that is no digit and still reports success, so the
    // end must be compared as well: "12a" gives 12 with end at the "a" and is refused. A leading
    // blank or a number too large for int fails through ec.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), depth);
    if (ec != std::errc() || end != text.data() + text.size())
      return PLEK_WORD_OUTCOME::refused(safe_format("{}: the depth \"{}\" is not a whole number", call.word, text));
  }
  // The same string carries the reasons of the grid and of the demotion. It is still empty here
  // unless the grid failed, and that case has already returned.
  if (!dnc_demote_vpin_constraints(*info, depth, &why)) return PLEK_WORD_OUTCOME::refused(call.word + ": " + why);
  return PLEK_WORD_OUTCOME::done();
}

// arg1 "allow_removal" lets the flow's switches remove the pins.
PLEK_WORD_OUTCOME handle_post_merge_vpin_processing(const PLEK_WORD_CALL& call)
{
  const std::string mode = call.arg(1);
  if (!mode.empty() && mode != "allow_removal")
    return PLEK_WORD_OUTCOME::refused(
        safe_format("{}: \"{}\" is no option (allow_removal or nothing)", call.word, mode));
  // The answer of the processing goes into the outcome, whereas the other handlers call done()
  // without a value. A false here is thus an answer of the step and not a refusal.
  return PLEK_WORD_OUTCOME::done(dnc_post_merge_vpin_processing(mode == "allow_removal"));
}

// arg1 "critical" takes only the pins on the most critical paths.
PLEK_WORD_OUTCOME handle_remove_and_reroute_vpins(const PLEK_WORD_CALL& call)
{
  const std::string mode = call.arg(1);
  if (!mode.empty() && mode != "critical")
    return PLEK_WORD_OUTCOME::refused(safe_format("{}: \"{}\" is no option (critical or nothing)", call.word, mode));
  // Both variants return the same record, so the checks and the message below serve either. They
  // take the interpreter of the call because the removal is followed by routing.
  const VPIN_REROUTE_RESULT r = mode == "critical" ? dnc_remove_and_reroute_critical_vpins(call.interp)
                                                   : dnc_remove_and_reroute_vpins(call.interp);
  // Without legalisation the removal has been undone, so the counts must not be reported as work
  // done. When it succeeded, removed may still be lower than found, and the message gives both.
  if (!r.legalized) return PLEK_WORD_OUTCOME::refused("Virtual pins: " + r.why);
  post_tcl_message("info", "Virtual pins: %d of %d pins removed and their connections routed", int(r.removed),
                   int(r.found));
  return PLEK_WORD_OUTCOME::done();
}

PLEK_WORD_OUTCOME handle_remove_unrouted_vpins(const PLEK_WORD_CALL&)
{
  post_tcl_message("info", "Virtual pins: %d unrouted pins removed", int(dnc_remove_unrouted_vpins()));
  return PLEK_WORD_OUTCOME::done();
}

// The placed pins: one list per pin {name partition x y n locked driven
// fanouts port}.
PLEK_WORD_OUTCOME handle_vpin_report(const PLEK_WORD_CALL& call)
{
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  auto text = [](const std::string& s) { return Tcl_NewStringObj(s.data(), int(s.size())); };
  for (const VPIN_REPORT_ROW& r : report_vpins()) {
    // The elements follow the order given above the handler, nine to a row; a new field belongs at
    // the end so that scripts reading by index keep working. The two flags come out as 0 or 1, and
    // the port is an empty element for a pin that serves no crossing.
    Tcl_Obj* row[] = {
        text(r.name),       text(r.partition),       Tcl_NewIntObj(r.x),      Tcl_NewIntObj(r.y),
        Tcl_NewIntObj(r.n), Tcl_NewIntObj(r.locked), Tcl_NewIntObj(r.driven), Tcl_NewIntObj(int(r.fanouts)),
        text(r.port)};
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewListObj(int(std::size(row)), row));
  }
  Tcl_SetObjResult(call.interp, list);
  return PLEK_WORD_OUTCOME::done();
}

using N = PLEK_NEEDS;
using U = PLEK_UNDO;
using R = PLEK_RESULT;
// The two words that only read are queries; those that change the netlist or its constraints run
// under a checkpoint, so a failed step can be undone whole. R::CODE marks the handlers that set
// the Tcl result themselves, and R::ONE_ZERO the others. A handler that starts to return a list
// needs its entry changed too.
const PLEK_ECO_WORD k_vpin_words[] = {
    {"dnc_vpin_report", "", N::DESIGN, U::QUERY, R::CODE, handle_vpin_report},
    {"dnc_insert_vpins", "", N::DESIGN, U::CHECKPOINT_NO_LEGALIZE, R::ONE_ZERO, handle_insert_vpins},
    {"dnc_vpin_flow_compare", "", N::DESIGN, U::QUERY, R::CODE, handle_vpin_flow_compare},
    {"dnc_vpin_timing_constraints", "", N::DESIGN, U::CHECKPOINT_NO_LEGALIZE, R::CODE, handle_vpin_timing_constraints},
    {"dnc_add_delay_wireluts", "", N::DESIGN, U::CHECKPOINT_NO_LEGALIZE, R::ONE_ZERO, handle_add_delay_wireluts},
    {"dnc_remove_delay_wireluts", "", N::DESIGN, U::CHECKPOINT_NO_LEGALIZE, R::ONE_ZERO, handle_remove_delay_wireluts},
    {"dnc_lock_nodes_at_gid", "", N::DESIGN, U::CHECKPOINT_NO_LEGALIZE, R::ONE_ZERO, handle_lock_nodes_at_gid},
    {"dnc_demote_vpin_constraints", "", N::DESIGN, U::CHECKPOINT_NO_LEGALIZE, R::ONE_ZERO,
     handle_demote_vpin_constraints},
    {"dnc_post_merge_vpin_processing", "", N::DESIGN, U::CHECKPOINT_NO_LEGALIZE, R::ONE_ZERO,
     handle_post_merge_vpin_processing},
    {"dnc_remove_and_reroute_vpins", "", N::DESIGN, U::CHECKPOINT_NO_LEGALIZE, R::ONE_ZERO,
     handle_remove_and_reroute_vpins},
    {"dnc_remove_unrouted_vpins", "", N::DESIGN, U::CHECKPOINT_NO_LEGALIZE, R::ONE_ZERO, handle_remove_unrouted_vpins},
};
PLEK_REGISTER_ECO_WORDS(k_vpin_words);

}  // namespace
