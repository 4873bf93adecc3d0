// Retiming bits of registers: cleared, or set where the borrow helps.
#include <algorithm>

#include "bsyn_internal.h"
#include "timing/kem.h"

// Brackets the caller-supplied change between two timing measurements and keeps newly set bits
// only if hold does not suffer; clearing skips that test.
BSYN_RESULT bsyn_retiming_bits(LUR& lur, KEM_NETLIST& kem, bool clear,
                               const std::function<int32_t(const BSYN_NODE_TEST&)>& change)
{
  BSYN_RESULT r;
  r.retiming_bits = true;
  r.bits_cleared = clear;
  r.before = bsyn_measure(kem);
  r.after = r.before;
  if (std::string why = bsyn::refusal_before_run(lur); !why.empty()) {
    r.error = why;
    return r;
  }
  const LUR_CHECKPOINT_ID start = lur.get_checkpoint_id();
  r.changed_bits = change([](const NLX_ATOM_NODE* node) { return bsyn::changeable(node); });
  r.after = bsyn_measure(kem);
  if (!clear && r.changed_bits > 0) {
    const BSYN_TIMING& was = r.before;
    const BSYN_TIMING& now = r.after;
    // Positive hold slack may be used up down to 0, but negative slack may not sink further: 50 to
    // 10 passes, -5 to -6 fails. The total must not drop either. Without a hold figure beforehand
    // there is nothing to compare.
    const bool hold_kept = was.hold_wns == BSYN_TIMING::none ||
                           (now.hold_wns != BSYN_TIMING::none && now.hold_wns >= std::min(was.hold_wns, 0) &&
                            now.hold_tns >= was.hold_tns);
    if (!hold_kept) {
      bsyn::debug("retiming bits: {} set, hold {} -> {}; taken back", r.changed_bits, was.hold_wns, now.hold_wns);
      if (const LUR_RESTORE_RESULT back = lur.restore_checkpoint(start); !back) {
        r.error = fmt::format("the retiming bits made hold worse and could not be taken back: {}", back.message);
        return r;
      }
      r.changed_bits = 0;
      // Measured again because the earlier figures describe the bits just taken back.
      r.after = bsyn_measure(kem);
      r.note = "none kept: the bits that help setup make hold worse";
    }
  }
  // A note left by the rollback stays, since its count is also 0.
  if (r.changed_bits == 0 && r.note.empty())
    r.note = clear ? "nothing to do: no register has its retiming bit set"
                   : "nothing to do: no register's retiming bit helps setup";
  r.ok = true;
  return r;
}
