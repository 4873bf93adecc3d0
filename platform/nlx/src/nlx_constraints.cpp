/*
 * Keeps location constraints by atom id next to a list of regions, and answers where an atom may
 * be placed. A constraint names its region by index in that list, and allowed_boxes intersects the
 * region's boxes with the constraint's locked box; allows and allowed_text both work from its
 * result. An empty list from allowed_boxes means the atom has no constraint, while a constraint
 * that leaves no place yields one default box instead, so the two cases stay distinct.
 */
#include "nlx/nlx_constraints.h"

#include <algorithm>

#include <fmt/format.h>

const NLX_LOCATION_CONSTRAINT* NLX_LOCATION_CONSTRAINTS::get(uint32_t atom) const
{
  auto it = m_atoms.find(atom);
  return it == m_atoms.end() ? nullptr : &it->second;
}

std::optional<NLX_LOCATION_CONSTRAINT> NLX_LOCATION_CONSTRAINTS::clear(uint32_t atom)
{
  auto it = m_atoms.find(atom);
  if (it == m_atoms.end()) return std::nullopt;
  // Moved out first, because erase destroys the map's entry.
  NLX_LOCATION_CONSTRAINT old = std::move(it->second);
  m_atoms.erase(it);
  return old;
}

int NLX_LOCATION_CONSTRAINTS::add_region(NLX_PLACE_REGION region)
{
  m_regions.push_back(std::move(region));
  return int(m_regions.size()) - 1;
}

const NLX_PLACE_REGION* NLX_LOCATION_CONSTRAINTS::region(int id) const
{
  return id >= 0 && size_t(id) < m_regions.size() ? &m_regions[size_t(id)] : nullptr;
}

std::vector<NLX_TILE_BOX> NLX_LOCATION_CONSTRAINTS::allowed_boxes(uint32_t atom) const
{
  const NLX_LOCATION_CONSTRAINT* c = get(atom);
  if (!c) return {};
  std::vector<NLX_TILE_BOX> boxes;
  if (const NLX_PLACE_REGION* r = region(c->region)) boxes = r->boxes;
  if (c->has_locked()) {
    if (boxes.empty()) return {c->locked};
    std::vector<NLX_TILE_BOX> common;
    // A region box X0 Y0 X10 Y10 and a locked box X8 Y8 X12 Y12 leave X8 Y8 X10 Y10; boxes that do
    // not meet drop out.
    for (const NLX_TILE_BOX& b : boxes) {
      NLX_TILE_BOX i{std::max(b.xmin, c->locked.xmin), std::max(b.ymin, c->locked.ymin),
                     std::min(b.xmax, c->locked.xmax), std::min(b.ymax, c->locked.ymax)};
      if (i.is_valid()) common.push_back(i);
    }
    boxes = common;
  }
  if (boxes.empty()) return {NLX_TILE_BOX{}};
  return boxes;
}

bool NLX_LOCATION_CONSTRAINTS::allows(uint32_t atom, int x, int y) const
{
  if (m_atoms.empty()) return true;
  const std::vector<NLX_TILE_BOX> boxes = allowed_boxes(atom);
  if (boxes.empty()) return true;
  return std::any_of(boxes.begin(), boxes.end(), [&](const NLX_TILE_BOX& b) { return b.contains(x, y); });
}

std::string NLX_LOCATION_CONSTRAINTS::allowed_text(uint32_t atom) const
{
  const NLX_LOCATION_CONSTRAINT* c = get(atom);
  if (!c) return "";
  // An exact constraint is shown in its own wording rather than as boxes.
  if (c->exact != UINT32_MAX && !c->location_text.empty()) return c->location_text;
  std::string text;
  for (const NLX_TILE_BOX& b : allowed_boxes(atom)) {
    if (!text.empty()) text += "; ";
    text += b.is_valid() ? fmt::format("X{} Y{} X{} Y{}", b.xmin, b.ymin, b.xmax, b.ymax) : std::string("nowhere");
  }
  return text;
}
