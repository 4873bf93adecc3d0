// The timing step on the timing library: the engine hands every change it
// hears to a change tracker that taints the atoms of the current timing
// netlist, and implement brings that netlist up to date.
#include <fmt/format.h>

#include "lur_impl.h"
#include "timing/kem.h"
#include "timing/wiv.h"

namespace {

class LUR_KEM_TIMING final : public LUR_TIMING {
public:
  const char* name() const override { return "kem"; }
  LUR_STEP_OUTCOME update(LUR& engine, const LUR_TIMING_REQUEST&) override
  {
    // Without a timing netlist of this design there is no timing to bring
    // up to date; the next one is built from the design as it is then.
    KEM_NETLIST* kem = KEM_MANAGER::get()->get_kem_netlist();
    if (!kem || &kem->get_design() != &engine.design()) return LUR_STEP_OUTCOME::success();
    kem->update_timing();
    return LUR_STEP_OUTCOME::success();
  }
  NLX_CHANGE_LISTENER* netlist_listener() override { return &m_tracker; }
  NLX_RE_ROUTING_LISTENER* routing_listener() override { return &m_tracker; }

private:
  // Not installed: the engine's listener hub feeds it.
  WIV_CHANGE_TRACKER m_tracker{nullptr, false};
};

}  // namespace

std::shared_ptr<LUR_TIMING> lur_kem_timing() { return std::make_shared<LUR_KEM_TIMING>(); }
