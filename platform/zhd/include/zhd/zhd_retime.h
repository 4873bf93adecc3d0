// Retiming bits of registers and the retimer's view of timing.
//
// A register (LAB register or routing register) whose retiming bit
// (NLX_BOOL_PARAM_TBFF) is set takes its clock edge later by the delay
// model's borrow step: it borrows time from the stage after it. The bits are
// part of the design: they are stored with the snapshot and timed by the
// timing netlist.
//
// - murl_revert_tbff clears every bit;
// - murl_optimize_tbff sets the bit of each register whose data input fails
//   setup while every path it launches has at least the borrow step to
//   spare, so the worst slack only improves (a register whose successor
//   fails never borrows, so one pass over the slacks of the analysis taken
//   before is consistent);
// - the retimer utility names the timing models the retimer optimises at;
//   while a TREN_WIV_RETIMER_MODE scope lives, the timing utility made is
//   the retimer's: analysed at the first of those models and marked so.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "zhd/zhd_env.h"

class KEM_TIMING_MODEL;

// The retimer's handle on the environment (TREN_ENV::get_brv_env).
class BRV_ENV {
public:
  explicit BRV_ENV(TREN_ENV* env) : m_env(env) {}
  TREN_ENV* get_env() const { return m_env; }

private:
  TREN_ENV* m_env;
};

class BRV_UTILITY {
public:
  explicit BRV_UTILITY(BRV_ENV* env) : m_env(env) {}
  // The models the retimer optimises at: the slow corner, then the fast one.
  std::vector<KEM_TIMING_MODEL> get_timing_models() const;

private:
  BRV_ENV* m_env;
};

// Null without an environment.
std::unique_ptr<BRV_UTILITY> brv_utility_factory(BRV_ENV* env);

// While alive, timing utilities made by the environment are the retimer's.
class TREN_WIV_RETIMER_MODE {
public:
  explicit TREN_WIV_RETIMER_MODE(TREN_ENV* env);
  ~TREN_WIV_RETIMER_MODE();
  TREN_WIV_RETIMER_MODE(const TREN_WIV_RETIMER_MODE&) = delete;
  TREN_WIV_RETIMER_MODE& operator=(const TREN_WIV_RETIMER_MODE&) = delete;

private:
  TREN_ENV* m_env;
  bool m_was;
};

// Registers `may_change` refuses (when given) keep their bit as it is.
using MURL_REGISTER_FILTER = std::function<bool(const NLX_ATOM_NODE*)>;

// The number of registers whose bit was cleared.
int murl_revert_tbff(TREN_ENV* env, const MURL_REGISTER_FILTER& may_change = {});
// The same over `registers` alone (a caller that knows every register with
// a bit among them): atoms that are no live registers are skipped.
int murl_revert_tbff_of(const std::vector<NLX_ATOM_NODE*>& registers);
// The number of registers whose bit was set; 0 when the design has no
// timing (nothing to go by). When no endpoint of the design fails setup, no
// path through a data input does either: nothing is chosen and the
// registers are not walked. The registers whose bit was set go to `chosen`
// when given.
int murl_optimize_tbff(TREN_ENV* env, const MURL_REGISTER_FILTER& may_change = {},
                       std::vector<NLX_ATOM_NODE*>* chosen = nullptr);
// Whether the register's retiming bit is set.
bool murl_has_tbff(const NLX_ATOM_NODE* node);

// The periphery flow's post-route operations on the row clocks of the
// partial-reconfiguration memory blocks (TMEM20): what is done before and
// after those clocks are routed on new row clocks. The device families of
// this suite have no such blocks, so there is nothing to prepare or to
// complete; each answers the number of blocks it handled.
struct MURL_POSTROUTE_OPS {
  static int pre_route_pr_tmem20_rowclocks();
  static int post_route_pr_tmem20_rowclocks();
};
