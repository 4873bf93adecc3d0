// A small synthetic split for the virtual-pin flow placer (tests and the
// benchmark): two partition boxes side by side on a device, crossings from
// the west partition (dcp_1) to the east one (dcp_2), each with a driver
// inside dcp_1 and sinks inside dcp_2 at early-placement positions, and a
// bank "p1p2" of vpin records along the border column.
//
// The vpin records are the fixture's own (VPIN_REC); the placer sees them
// through the record view. Committing a vpin records the pair (the real
// splice belongs to the vpin record) and answers the destination box.
#pragma once

#include <deque>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "dev/dev.h"
#include "nlx/nlx_fixture.h"
#include "nlx/nlx_netlist.h"
#include "plek_vpin_flow.h"

struct VPIN_REC {
  std::string name;
  std::string key;
  std::string direction;
  int gid = -1;
};

inline VPIN_REC* vpin_rec(const VPIN_INFO* v) { return reinterpret_cast<VPIN_REC*>(const_cast<VPIN_INFO*>(v)); }
inline VPIN_INFO* vpin_info(VPIN_REC* r) { return reinterpret_cast<VPIN_INFO*>(r); }

class VPIN_FLOW_SPLIT_FIXTURE {
public:
  explicit VPIN_FLOW_SPLIT_FIXTURE(const std::string& part = "ZX1S") : fx(part)
  {
    const RGV_PLACE_INFO* pi = fx.die()->get_place_info();
    width = pi->get_width();
    height = pi->get_height();
    border = width / 2 - 1;
    split.die = fx.die();
    split.boxes = {DEV_BOX(), DEV_BOX(0, 0, border, height - 1), DEV_BOX(border + 1, 0, width - 1, height - 1)};
    boxes = {nullptr, fx.add_box("dcp_1"), fx.add_box("dcp_2")};
    split.partition_id = [this](const NLX_ATOM_NODE* n) {
      for (int i = 1; i < int(boxes.size()); ++i)
        if (boxes[size_t(i)] == n) return i;
      return n && n->get_parent_netlist() == &fx.netlist() ? 0 : -1;
    };
    records.name = [](const VPIN_INFO* v) -> const std::string& { return vpin_rec(v)->name; };
    records.key = [](const VPIN_INFO* v) -> const std::string& { return vpin_rec(v)->key; };
    records.direction = [](const VPIN_INFO* v) -> const std::string& { return vpin_rec(v)->direction; };
    records.gid = [](const VPIN_INFO* v) { return vpin_rec(v)->gid; };
    records.connect = [this](VPIN_INFO* v, NLX_ATOM_ITERM* c, const VPIN_FLOW_RECORDS::OTERM_OF& oterm_of,
                             const VPIN_FLOW_RECORDS::ITERM_OF& iterm_of, bool) -> NLX_ATOM_NODE* {
      if (!oterm_of(c) || !iterm_of(c->get_source())) return nullptr;
      committed.emplace_back(c, vpin_rec(v));
      return c->get_my_node();
    };
    banks["p1p2"];
  }

  // A vpin of bank p1p2 at (x, y, slot n); its key names the border row.
  VPIN_REC* add_vpin(int x, int y, int n = 0, const std::string& direction = "E")
  {
    const RGV_PLACE_INFO* pi = fx.die()->get_place_info();
    auto [first, end] = pi->get_tile_id_range(x, y);
    VPIN_REC& r = vpins.emplace_back();
    r.name = fmt::format("vpin_dnc1{}_X{}_Y{}_N{}", direction, x, y, n);
    r.key = fmt::format("dnc1E2W/{}", y);
    r.direction = direction;
    r.gid = first < end ? int(first) : -1;
    banks["p1p2"].push_back(vpin_info(&r));
    return &r;
  }

  // A crossing from a driver at (dx, dy) in dcp_1 to sinks at `sinks` in dcp_2.
  NLX_ATOM_ITERM* add_crossing(int dx, int dy, const std::vector<std::pair<int, int>>& sinks)
  {
    const std::string name = fmt::format("c{}", crossings.size());
    NLX_ATOM_NODE* out_port = fx.add_box_port(boxes[1], name, false);
    NLX_ATOM_NODE* in_port = fx.add_box_port(boxes[2], name, true);
    NLX_ATOM_NODE* driver = fx.add_lut(name + "_drv", 4, 0x6996966996696996ull, boxes[1]->get_child_netlist());
    driver->set_eplace_location(float(dx), float(dy));
    nlx_connect(out_port->get_input_term(0), driver->get_output_term(0));
    for (size_t k = 0; k < sinks.size(); ++k) {
      NLX_ATOM_NODE* sink =
          fx.add_lut(fmt::format("{}_snk{}", name, k), 4, 0x6996966996696996ull, boxes[2]->get_child_netlist());
      sink->set_eplace_location(float(sinks[k].first), float(sinks[k].second));
      nlx_connect(sink->get_input_term(0), in_port->get_output_term(0));
    }
    NLX_ATOM_BLACKBOX src_box(boxes[1]);
    NLX_ATOM_BLACKBOX dst_box(boxes[2]);
    NLX_ATOM_OTERM* o = src_box.get_oterm(name);
    NLX_ATOM_ITERM* c = dst_box.get_iterm(name);
    nlx_connect(c, o);
    inner_oterm[c] = in_port->get_output_term(0);
    inner_iterm[o] = out_port->get_input_term(0);
    crossings.push_back(c);
    return c;
  }

  // `count` random crossings and `vpin_rows` x `slots` vpins along the border.
  void add_random(int count, int slots, unsigned seed, int max_sinks = 3)
  {
    std::mt19937 rng(seed);
    for (int y = 0; y < height; ++y)
      for (int n = 0; n < slots; ++n) add_vpin(border, y, n);
    std::uniform_int_distribution<int> west(0, border), east(border + 1, width - 1), row(0, height - 1),
        fan(1, max_sinks);
    for (int i = 0; i < count; ++i) {
      std::vector<std::pair<int, int>> sinks;
      for (int k = fan(rng); k > 0; --k) sinks.emplace_back(east(rng), row(rng));
      add_crossing(west(rng), row(rng), sinks);
    }
  }

  VPIN_FLOW_PLACER make_placer(int xlimit = 0, int ylimit = 0)
  {
    return VPIN_FLOW_PLACER([this](VPIN_INFO* v) { mark_used(v); }, [this](VPIN_INFO* v) { return !used.contains(v); },
                            split, crossings, banks, assigned, inner_oterm, inner_iterm, uses, xlimit, ylimit, records);
  }

  void mark_used(VPIN_INFO* v)
  {
    used.insert(v);
    ++uses[vpin_rec(v)->key];
  }

  NLX_FIXTURE fx;
  int width = 0;
  int height = 0;
  int border = 0;
  std::vector<NLX_ATOM_NODE*> boxes;
  VPIN_FLOW_SPLIT split;
  VPIN_FLOW_RECORDS records;
  std::deque<VPIN_REC> vpins;
  VPIN_BANK_MAP banks;
  std::vector<NLX_ATOM_ITERM*> crossings;
  VPIN_INNER_OTERM_MAP inner_oterm;
  VPIN_INNER_ITERM_MAP inner_iterm;
  VPIN_ASSIGNED_SOURCES assigned;
  VPIN_KEY_USE_COUNTS uses;
  boost::unordered_flat_set<const VPIN_INFO*> used;
  std::vector<std::pair<NLX_ATOM_ITERM*, VPIN_REC*>> committed;
};
