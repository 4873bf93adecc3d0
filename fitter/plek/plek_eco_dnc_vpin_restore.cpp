// The edge delays of the virtual pins kept through the routing stages: after
// every delay annotation of an edit engine (the restore stays with the
// fitter's callbacks, whatever edit context runs), a pin whose annotated data arc
// no longer carries its bound gets its edge-delay statements again, given
// to the shell's set_edge_delay with -immediate.
#include "arx/arx_names.h"
#include "cfg/cfg.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_netlist.h"
#include "obik/obik.h"
#include "plek_eco_dnc_vpin_info.h"
#include "plek_eco_dnc_vpins.h"
#include "plek_eco_lur.h"
#include "plek_eco_tcl.h"
#include "plek_fitter_callbacks.h"
#include "plek_utils.h"
#include "timing/kem.h"

namespace PLEK_ECO_DNC {

namespace {

// The words of a statement: cut at blanks, a braced word taken as written
// inside (the names of the pins are data, never evaluated).
std::vector<std::string> statement_words(const std::string& statement)
{
  std::vector<std::string> words;
  for (size_t i = 0; i < statement.size();) {
    if (statement[i] == ' ') {
      ++i;
      continue;
    }
    size_t end = i;
    if (statement[i] == '{') {
      end = statement.find('}', i + 1);
      if (end == std::string::npos) end = statement.size();
      words.push_back(statement.substr(i + 1, end - i - 1));
      i = end + 1;
      continue;
    }
    while (end < statement.size() && statement[end] != ' ') ++end;
    words.push_back(statement.substr(i, end - i));
    i = end;
  }
  return words;
}

NLX_ATOM_NODE* find_atom(const NLX_DESIGN& design, NLX_ATOM_ID id)
{
  for (NLX_ATOM_NETLIST* netlist : design.all_netlists())
    if (NLX_ATOM_NODE* node = netlist->get_atom_by_id(id)) return node;
  return nullptr;
}

}  // namespace

std::vector<std::string> DNC_VPIN_SDC_RESTORE::statements(KEM_NETLIST& kem) const
{
  std::vector<std::string> out;
  for (const NLX_ATOM_ID id : ids) {
    NLX_ATOM_NODE* pin = find_atom(kem.get_design(), id);
    if (!pin || !is_dnc_vpin_node(pin)) continue;
    const std::vector<NLX_ATOM_OTERM*> outs = pin->oterms();
    if (outs.empty()) continue;
    // The bound the pin's statements give it: the horizontal one for a pin
    // on an east or west side.
    const int bound = (delays.h_max != delays.v_max && is_horizontal_vpin(pin)) ? delays.h_max : delays.v_max;
    bool affected = false;
    for (NLX_ATOM_OTERM* o : outs) {
      const KEM_NODE* node = kem.get_kem_node_from_oterm(o);
      if (!node) continue;
      for (const KEM_EDGE* edge : kem.fanin(node))
        if (edge && edge->has_annotated_delay() && edge->get_max_delay() != bound) affected = true;
    }
    if (affected) add_vpin_edge_delay(out, pin, delays.v_max, delays.v_min, delays.h_max, delays.h_min);
  }
  return out;
}

size_t DNC_VPIN_SDC_RESTORE::restore() const
{
  KEM_NETLIST* kem = KEM_MANAGER::get()->get_kem_netlist();
  if (!kem) return 0;
  const std::vector<std::string> commands = statements(*kem);
  Tcl_Interp* interp = obik_get_interpreter();
  if (interp)
    for (const std::string& statement : commands) {
      std::vector<std::string> words = statement_words(statement);
      words.emplace_back("-immediate");
      // A statement the shell refuses reports itself; the others still run.
      (void)obik_tcl_eval_words(interp, words);
    }
  if (!ids.empty()) {
    PLEK_DEBUG("DNC_VPIN_SDC_RESTORE: affected_vpins={} sdc={}", ids.size(), commands.size());
    if (debug)
      for (const NLX_ATOM_ID id : ids)
        if (const NLX_ATOM_NODE* pin = find_atom(kem->get_design(), id))
          PLEK_DEBUG("vpin={} name={}", id,
                     pin->get_instance_name() ? pin->get_instance_name()->get_short_hpath() : "");
  }
  return interp ? commands.size() : 0;
}

DNC_VPIN_SDC_RESTORE dnc_register_vpin_sdc_restore(std::vector<NLX_ATOM_ID> ids)
{
  DNC_VPIN_SDC_RESTORE restore;
  restore.delays = PLEK_DNC::get_dnc_vpin_delays();
  restore.ids = std::move(ids);
  restore.debug = cfg_is_on("dnc_debug", false);
  PLEK_DEBUG("DNC_VPIN_SDC_RESTORE: using vpin vertical={}:{} horizontal={}:{}", restore.delays.v_min,
             restore.delays.v_max, restore.delays.h_min, restore.delays.h_max);
  // Kept with the fitter's callbacks for the rest of the compile: every
  // edit context made from now on runs it, and the current one too.
  const LUR_POST_DAT_CALLBACK callback = [restore](std::vector<NLX_ATOM_NODE*>, std::vector<NLX_ATOM_NODE*>,
                                                   std::vector<NLX_ATOM_OTERM*>, std::vector<NLX_ATOM_ITERM*>) {
    (void)restore.restore();
    return true;
  };
  plek_fitter_callbacks().register_post_dat_callback(callback);
  if (PLEK_ECO_LUR::exists())
    PLEK_ECO_LUR::get_instance()->engine().get_implement_callbacks().register_post_dat_callback(callback);
  return restore;
}

}  // namespace PLEK_ECO_DNC
