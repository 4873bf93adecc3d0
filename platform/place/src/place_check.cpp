// The placement checker.
#include "place/place_check.h"

#include <array>

#include <fmt/format.h>

#include "dev/dev_device.h"
#include "dev/rgv_place.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_device.h"
#include "place_internal.h"

using namespace place_detail;

std::vector<std::string> place_check(const NLX_DESIGN& design, const PLACE_CHECK_OPTIONS& options)
{
  std::vector<std::string> out;
  const DEV_DEVICE* dev = design.device();
  if (!dev) {
    out.push_back(fmt::format("the design has no device ({})",
                              design.device_error().empty() ? std::string("no part chosen") : design.device_error()));
    return out;
  }
  const DEV_DIE_INFO* die = dev->get_die_info();
  const RGV_PLACE_INFO* pi = die->get_place_info();
  auto where = [&](DEV_GID g) {
    std::string n = die->location_name(g);
    return n.empty() ? fmt::format("location {}", g) : n;
  };

  const std::vector<NLX_ATOM_NODE*> all = device_atoms(design);
  boost::unordered_flat_map<DEV_GID, const NLX_ATOM_NODE*> at;
  for (const NLX_ATOM_NODE* a : all) {
    if (!a->is_placed()) {
      if (options.require_all_placed) out.push_back(fmt::format("{} is not placed", atom_label(a)));
      continue;
    }
    const DEV_GID loc = a->get_location_index();
    const std::string e = nlx_check_location(dev, die, a, loc);
    if (!e.empty()) out.push_back(e);
    auto [it, fresh] = at.emplace(loc, a);
    if (!fresh) out.push_back(fmt::format("{} holds both {} and {}", where(loc), atom_label(it->second), atom_label(a)));
  }

  // Buffers sit on the pad position of the pad they are wired to.
  for (const IO_GROUP& g : io_groups(all)) {
    const NLX_ATOM_NODE* pad = g.atom[0];
    if (!pad || !pad->is_placed() || !dev_gid_is_place(pad->get_location_index())) continue;
    for (int k = 1; k < 3; ++k) {
      const NLX_ATOM_NODE* b = g.atom[size_t(k)];
      if (!b || !b->is_placed()) continue;
      const DEV_GID want = io_location(pi, pad->get_location_index(), k);
      if (b->get_location_index() != want)
        out.push_back(fmt::format("{} sits on {}, not on the pad position of its pad {} ({})", atom_label(b),
                                  where(b->get_location_index()), atom_label(pad), where(want)));
    }
  }

  // LAB rules (sites and doubles are reported above already).
  for (const LAB_PLACED& lab : lab_group_placed_atoms(die, all)) {
    const LAB_CHECK_RESULT res = lab_check(lab.atoms, options.rules);
    for (const LAB_VIOLATION& v : res.violations) {
      if (v.rule == LAB_RULE::SITE || v.rule == LAB_RULE::OCCUPIED) continue;
      out.push_back(fmt::format("{}: {}", where(lab.block), v.text));
    }
  }
  return out;
}
