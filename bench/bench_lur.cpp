// Edit-engine figures: the cost of one journalled connection change and its
// restore, with and without the implement that reroutes it, on a large
// generated design and on one ten times smaller on the same device. The
// goal is that the cost follows the change, not the design: the figures of
// the two designs should be nearly the same. Prints "name value unit".
//
//   bench_lur [large_atoms] [iterations] [full_route 0|1]
//
// The implement runs the router; legality is accepted by a step that checks
// nothing and timing is off, so the figures are the journal's and the
// router's.
#include <chrono>
#include <cstdio>
#include <fmt/format.h>
#include <random>

#include "lur/lur.h"
#include "nlx/nlx_device.h"
#include "nlx/nlx_fixture.h"
#include "skerry/skerry.h"

namespace {

double now_s()
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void figure(const std::string& name, double value, const char* unit)
{
  fmt::print("{} {:.3f} {}\n", name, value, unit);
  std::fflush(stdout);
}

class ACCEPT_ALL final : public LUR_LEGALITY {
public:
  const char* name() const override { return "accept-all"; }
  LUR_STEP_OUTCOME check_location(LUR&, uint32_t, int, bool) override { return LUR_STEP_OUTCOME::success(); }
  LUR_FIND_LOC_RESULT check_site(LUR&, NLX_ATOM_NODE*, uint32_t gid) override
  {
    LUR_FIND_LOC_RESULT r;
    r.gid = gid;
    r.status = LUR_FIND_LOC_SUCCESS;
    return r;
  }
  LUR_STEP_OUTCOME legalize(LUR&, const LUR_LEGALITY_REQUEST&) override { return LUR_STEP_OUTCOME::success(); }
};

// A LUT input and another driver it can take: the driver of a sibling input.
struct CHANGE {
  NLX_ATOM_ITERM* sink;
  NLX_ATOM_LOGICAL_PORT other_driver;
};

std::vector<CHANGE> pick_changes(NLX_FIXTURE& fx, size_t count, uint32_t seed)
{
  std::vector<CHANGE> out;
  const NLX_RE_ROUTING& rt = fx.routing();
  std::vector<NLX_ATOM_NODE*> luts;
  for (NLX_ATOM_NODE* n : fx.netlist().raw_nodes())
    if (n->is_lcell_comb()) luts.push_back(n);
  std::mt19937 rng(seed);
  for (size_t tries = 0; out.size() < count && tries < count * 50 && !luts.empty(); ++tries) {
    NLX_ATOM_NODE* n = luts[rng() % luts.size()];
    auto ins = n->iterms();
    if (ins.size() < 2) continue;
    NLX_ATOM_ITERM* s = ins[rng() % ins.size()];
    NLX_ATOM_ITERM* sib = ins[rng() % ins.size()];
    if (s == sib || !s->get_source() || !sib->get_source() || s->get_source() == sib->get_source()) continue;
    if (rt.raw_sink_records(s).empty()) continue;
    out.push_back({s, sib->get_source()->get_logical_port()});
  }
  return out;
}

struct FIGURES {
  double change_restore_us = 0;
  double change_implement_restore_us = 0;
  double implement_failures = 0;
  double full_route_s = -1;
};

FIGURES measure(NLX_FIXTURE& fx, const std::string& tag, size_t iterations)
{
  FIGURES f;
  double t0 = now_s();
  LUR eng(LUR_STATE_ROUTED, true, fx.design(), "eco");
  figure(fmt::format("lur_engine_build_{}", tag), (now_s() - t0) * 1e3, "ms");
  eng.set_implement_sta_option(LUR_STA_OFF);
  eng.set_legality(std::make_shared<ACCEPT_ALL>());
  std::vector<CHANGE> changes = pick_changes(fx, iterations, 7);
  if (changes.empty()) return f;

  auto change = [&](const CHANGE& c) {
    LUR_CONNECTION conn = eng.disconnect(c.sink, true);
    conn.driver = c.other_driver;
    return eng.connect(conn);
  };

  // One journalled connection change and its restore.
  const size_t journal = eng.journal_size();
  t0 = now_s();
  for (const CHANGE& c : changes) {
    LUR_CHECKPOINT_ID id = eng.get_checkpoint_id();
    change(c);
    eng.restore_checkpoint(id);
  }
  f.change_restore_us = (now_s() - t0) / double(changes.size()) * 1e6;
  if (eng.journal_size() != journal) fmt::print(stderr, "bench_lur: the journal did not return to its size\n");

  // The same with the implement that reroutes the changed connection.
  if (std::string(eng.router().name()) == "skerry") {
    {
      // The first implement sets the router's view of the routing up.
      LUR_CHECKPOINT_ID id = eng.get_checkpoint_id();
      change(changes.front());
      t0 = now_s();
      eng.implement(LUR_IMPLEMENT_ARGS{});
      figure(fmt::format("lur_router_setup_{}", tag), (now_s() - t0) * 1e3, "ms");
      eng.restore_checkpoint(id);
    }
    size_t failures = 0;
    double ok_time = 0, failed_time = 0;
    t0 = now_s();
    for (const CHANGE& c : changes) {
      const double t1 = now_s();
      LUR_CHECKPOINT_ID id = eng.get_checkpoint_id();
      change(c);
      LUR_RESULT r = eng.implement(LUR_IMPLEMENT_ARGS{});
      eng.restore_checkpoint(id);
      (r.ok() ? ok_time : failed_time) += now_s() - t1;
      if (!r.ok()) ++failures;
    }
    f.change_implement_restore_us = (now_s() - t0) / double(changes.size()) * 1e6;
    f.implement_failures = double(failures);
    if (failures < changes.size())
      figure(fmt::format("lur_change_implement_restore_routed_{}", tag), ok_time / double(changes.size() - failures) * 1e6, "us");
    if (failures > 0)
      figure(fmt::format("lur_change_implement_restore_unroutable_{}", tag), failed_time / double(failures) * 1e6, "us");
  }
  return f;
}

// Routes every connection of the design from scratch with the same router
// (a single pass).
double full_route_seconds(NLX_FIXTURE& fx)
{
  const DEV_DIE_INFO* die = fx.die();
  std::vector<SKERRY_NET> nets;
  for (NLX_ATOM_NODE* n : fx.netlist().raw_nodes())
    for (NLX_ATOM_OTERM* o : n->oterms()) {
      DEV_PIN_ELEMENTS src = nlx_term_pin_elements(die, o);
      if (src.empty() || !o->get_first_fanout()) continue;
      SKERRY_NET net;
      net.id = uint32_t(nets.size());
      net.source = src.nodes[0];
      for (NLX_ATOM_ITERM* s = o->get_first_fanout(); s; s = s->get_next_fanout()) {
        DEV_PIN_ELEMENTS pins = nlx_term_pin_elements(die, s);
        if (!pins.empty()) net.sinks.push_back(SKERRY_SINK{pins.nodes[0], 0.0f, {}, false, {}});
      }
      if (!net.sinks.empty()) nets.push_back(std::move(net));
    }
  // One routing pass over every net: a lower bound of a full route, whose
  // negotiation may take many passes.
  SKERRY_CONFIG config;
  config.max_iterations = 1;
  double t0 = now_s();
  SKERRY_RESULT r = skerry_route(*die->get_rgv_die_info()->get_route_graph(), nets, config);
  double t = now_s() - t0;
  if (!r.errors.empty()) fmt::print(stderr, "bench_lur: full route refused: {}\n", r.errors.front());
  return t;
}

}  // namespace

int main(int argc, char** argv)
{
  const size_t large = argc > 1 ? size_t(std::stoul(argv[1])) : 100000;
  const size_t iterations = argc > 2 ? size_t(std::stoul(argv[2])) : 500;
  const bool full_route = argc > 3 ? std::string(argv[3]) != "0" : true;
  const char* part = "ZX3L";
  FIGURES fig[2];
  double full[2] = {-1, -1};
  const size_t sizes[2] = {large, large / 10};
  const char* tags[2] = {"large", "small"};
  std::shared_ptr<DEV_DEVICE> device;
  for (int k = 0; k < 2; ++k) {
    NLX_FIXTURE fx(part);
    if (!fx.ok()) {
      fmt::print(stderr, "bench_lur: {}\n", fx.error());
      return 1;
    }
    if (!device) {
      device = fx.design().device_shared();
      HWM_UTILITY::set_current_device(device);  // the second design shares it
    }
    NLX_GENERATE_OPTIONS opt;
    opt.atoms = sizes[k];
    opt.lut_inputs = 3;
    double t0 = now_s();
    NLX_GENERATE_REPORT rep = nlx_generate_design(fx, opt);
    if (!rep.error.empty()) {
      fmt::print(stderr, "bench_lur: {}\n", rep.error);
      return 1;
    }
    figure(fmt::format("lur_design_atoms_{}", tags[k]), double(rep.atoms), "count");
    figure(fmt::format("lur_design_build_{}", tags[k]), now_s() - t0, "s");
    fig[k] = measure(fx, tags[k], iterations);
    figure(fmt::format("lur_change_restore_{}", tags[k]), fig[k].change_restore_us, "us");
    if (fig[k].change_implement_restore_us > 0) {
      figure(fmt::format("lur_change_implement_restore_{}", tags[k]), fig[k].change_implement_restore_us, "us");
      figure(fmt::format("lur_implement_failures_{}", tags[k]), fig[k].implement_failures, "count");
    }
    if (full_route) {
      full[k] = full_route_seconds(fx);
      figure(fmt::format("lur_full_route_one_pass_{}", tags[k]), full[k], "s");
    }
  }
  figure("lur_change_restore_ratio_large_to_small", fig[0].change_restore_us / fig[1].change_restore_us, "x");
  if (fig[1].change_implement_restore_us > 0) {
    figure("lur_change_implement_restore_ratio_large_to_small",
           fig[0].change_implement_restore_us / fig[1].change_implement_restore_us, "x");
    for (int k = 0; k < 2; ++k)
      if (full[k] > 0)
        figure(fmt::format("lur_full_route_over_one_change_{}", tags[k]), full[k] / (fig[k].change_implement_restore_us * 1e-6),
               "x");
  }
  return 0;
}
