// Shared pieces of the edit-engine tests: a full snapshot of the model, and
// small implement steps that let the driver run without the real engines.
#pragma once

#include <algorithm>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "lur/lur.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_device.h"
#include "nlx/nlx_fixture.h"
#include "nlx/nlx_routing.h"

// Everything a restore must bring back: the readable dump (names,
// netlists, placement, routing records), the identity of every node and
// term object, the raw routing arrays and maps, and the engine's own state.
inline std::string lur_snapshot(LUR& eng)
{
  NLX_DESIGN& d = eng.design();
  std::string s = nlx_dump_design(d);
  for (const auto& ns : d.namespaces()) s += fmt::format("id_bound {}\n", ns->id_bound());
  const NLX_RE_ROUTING& rt = d.routing();
  for (NLX_ATOM_NETLIST* nl : d.all_netlists())
    for (NLX_ATOM_NODE* n : nl->raw_nodes()) {
      s += fmt::format("obj {} {}", n->get_id(), static_cast<const void*>(n));
      for (NLX_ATOM_ITERM* t : n->input_slots()) {
        s += fmt::format(" i{}", static_cast<const void*>(t));
        if (t) {
          s += " [";
          for (int32_t r : rt.raw_sink_records(t)) s += fmt::format("{},", r);
          s += "]";
        }
      }
      for (NLX_ATOM_OTERM* t : n->output_slots()) {
        s += fmt::format(" o{}", static_cast<const void*>(t));
        if (t) s += fmt::format(" <{}>", rt.raw_source_record(t));
      }
      s += "\n";
    }
  const auto& h = rt.header();
  s += fmt::format("header {} {} {} {}\n", h.first_root, h.last_root, h.free_head, h.free_count);
  for (int32_t r = 0; r < rt.record_count(); ++r) {
    const auto& x = rt.records()[size_t(r)];
    s += fmt::format("{}:{},{},{},{},{} f{} s{} d{}\n", r, x.element, x.first_child, x.back_link, x.next_sibling,
                     x.parent, rt.get_port_flags(r), rt.is_split_record(r) ? 1 : 0, rt.get_dorlet_id(r));
  }
  for (size_t p = 0; p < rt.port_info().size(); ++p) {
    const auto& pi = rt.port_info()[p];
    s += fmt::format("port {} {} {} {} {} ns{}\n", p, pi.atom_id, pi.port_id, pi.literal_index, pi.twin_offset,
                     rt.port_namespaces()[p]);
  }
  s += fmt::format("consistency '{}'\n", rt.check_consistency());
  LUR_MODIFICATION_INFO info = eng.get_modified_atoms();
  auto ids = [](const std::vector<NLX_ATOM_NODE*>& v) {
    std::string out;
    for (auto* n : v) out += fmt::format("{},", n->get_id());
    return out;
  };
  s += "changed " + ids(info.changed) + "\ncreated " + ids(info.created) + "\nmoved " + ids(info.moved) + "\npending ";
  for (NLX_ATOM_ITERM* t : info.candidate_iterms_to_route) s += fmt::format("{},", static_cast<const void*>(t));
  s += "\ntainted ";
  for (NLX_ATOM_OTERM* t : eng.get_tainted_nets()) s += fmt::format("{},", static_cast<const void*>(t));
  s += "\n";
  return s;
}

// The occupancy the engine answers from matches the location words: every
// placed atom is among the atoms found at its location, and those are there.
inline std::string lur_occupancy_error(LUR& eng)
{
  for (NLX_ATOM_NETLIST* nl : eng.design().all_netlists())
    for (NLX_ATOM_NODE* n : nl->raw_nodes()) {
      if (!n->is_placed()) continue;
      NLX_ATOM_NODE* at = eng.get_atom_at(n->get_location_index());
      const std::vector<NLX_ATOM_NODE*> all = eng.get_atoms_at(n->get_location_index());
      if (!at || at->get_location_index() != n->get_location_index() ||
          std::find(all.begin(), all.end(), n) == all.end())
        return fmt::format("atom {} at {} is not found there", n->get_id(), n->get_location_index());
      for (const NLX_ATOM_NODE* other : all)
        if (other->get_location_index() != n->get_location_index())
          return fmt::format("atom {} is found at {} but stands at {}", other->get_id(), n->get_location_index(),
                             other->get_location_index());
    }
  return "";
}

// First difference of two snapshots ("" when equal).
inline std::string lur_first_difference(const std::string& a, const std::string& b)
{
  if (a == b) return "";
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  size_t start = a.rfind('\n', i == 0 ? 0 : i - 1);
  start = start == std::string::npos ? 0 : start + 1;
  auto line = [&](const std::string& s) { return s.substr(start, s.find('\n', start) - start); };
  return fmt::format("expected \"{}\"\n     got \"{}\"", line(a), line(b));
}

// Accepts everything (or answers with a chosen status).
class TEST_LEGALITY : public LUR_LEGALITY {
public:
  const char* name() const override { return "test"; }
  LUR_STEP_OUTCOME check_location(LUR&, uint32_t, int, bool) override
  {
    ++checks;
    return verdict == LUR_IMPLEMENT_SUCCESS ? LUR_STEP_OUTCOME::success()
                                            : LUR_STEP_OUTCOME::failure(verdict, "test verdict");
  }
  LUR_FIND_LOC_RESULT check_site(LUR&, NLX_ATOM_NODE*, uint32_t gid) override
  {
    LUR_FIND_LOC_RESULT r;
    r.status = site_verdict;
    if (site_verdict == LUR_FIND_LOC_SUCCESS) r.gid = gid;
    return r;
  }
  LUR_STEP_OUTCOME legalize(LUR&, const LUR_LEGALITY_REQUEST& req) override
  {
    last = req;
    ++legalized;
    return verdict == LUR_IMPLEMENT_SUCCESS ? LUR_STEP_OUTCOME::success()
                                            : LUR_STEP_OUTCOME::failure(verdict, "test verdict");
  }
  uint8_t verdict = LUR_IMPLEMENT_SUCCESS;
  LUR_FIND_LOC_STATUS site_verdict = LUR_FIND_LOC_SUCCESS;
  LUR_LEGALITY_REQUEST last;
  int checks = 0;
  int legalized = 0;
};

// Places each node at the first free site of the tiles, scanning from (0, 0).
class TEST_PLACER : public LUR_PLACER {
public:
  const char* name() const override { return "test"; }
  LUR_STEP_OUTCOME place(LUR& eng, const std::vector<NLX_ATOM_NODE*>& nodes, const LUR_IMPLEMENT_ARGS&) override
  {
    const RGV_PLACE_INFO* pi = eng.die()->get_place_info();
    for (NLX_ATOM_NODE* n : nodes) {
      bool done = false;
      for (int x = 0; x < pi->get_width() && !done; ++x)
        for (int y = 0; y < pi->get_height() && !done; ++y) {
          LUR_FIND_LOC_RESULT r = eng.find_location_at_xy(n, {uint32_t(x), uint32_t(y)});
          if (r.success()) done = eng.set_location(n, r.gid);
        }
      if (!done) return LUR_STEP_OUTCOME::failure(LUR_IMPLEMENT_INCOMPLETE_PLACEMENT, "no site left");
    }
    return LUR_STEP_OUTCOME::success();
  }
};

// Routes each sink with the fixture's path search (writes through the
// routing writers, so the journal sees it). Where the search finds no path,
// it writes a direct record (source, the sink's pin element, sink): the
// journal tests need records, not good paths. With `fail_all` every sink
// fails with no-route.
class TEST_ROUTER : public LUR_ROUTER {
public:
  explicit TEST_ROUTER(NLX_FIXTURE& fx) : m_fx(fx) {}
  const char* name() const override { return "test"; }
  LUR_ROUTE_OUTCOME route(LUR&, const LUR_ROUTE_REQUEST& req) override
  {
    LUR_ROUTE_OUTCOME out;
    out.delays = std::make_unique<LUR_IR_RESULT>();
    ++calls;
    for (NLX_ATOM_ITERM* t : req.sinks) {
      if (fail_all) {
        out.failed.push_back(t);
        continue;
      }
      if (!m_fx.route_connection(t, 12).empty()) {
        ++fallbacks;
        NLX_RE_ROUTING_MODIFIER mod(m_fx.routing(), "test_route");
        int32_t root = mod.insert_source(t->get_source());
        DEV_PIN_ELEMENTS pins = nlx_term_pin_elements(m_fx.die(), t);
        int32_t w = mod.append_child(root, pins.empty() ? 0u : pins.nodes[0]);
        mod.insert_sink(w, t);
      }
      out.routed.push_back(t);
    }
    if (!out.failed.empty())
      out.outcome = LUR_STEP_OUTCOME::failure(LUR_IMPLEMENT_NO_ROUTE, fmt::format("{} unrouted", out.failed.size()));
    return out;
  }
  int calls = 0;
  int fallbacks = 0;
  bool fail_all = false;

private:
  NLX_FIXTURE& m_fx;
};

class TEST_TIMING : public LUR_TIMING {
public:
  const char* name() const override { return "test"; }
  LUR_STEP_OUTCOME update(LUR&, const LUR_TIMING_REQUEST& req) override
  {
    ++updates;
    last = req;
    return LUR_STEP_OUTCOME::success();
  }
  int updates = 0;
  LUR_TIMING_REQUEST last;
};
