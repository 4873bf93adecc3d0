// Location names: "X{x}_Y{y}_N{n}", "X{x}_Y{y}", "X{x}_Y{y}_B{z}" and
// "{K}_X{x}_Y{y}_N{z}_I{index}", and the die's name reader.
#include <cctype>

#include <fmt/format.h>

#include "dev/dev_device.h"
#include "dev_internal.h"

namespace {

// A cursor over a name; letters match in either case.
struct SCAN {
  std::string_view s;
  size_t p = 0;
  bool done() const { return p == s.size(); }
  // Only the text's character is upper-cased, so `c` has to be a capital. On a mismatch the cursor
  // stays put, which lets a caller try another letter at the same place.
  bool letter(char c)
  {
    if (p < s.size() && std::toupper(static_cast<unsigned char>(s[p])) == c) {
      ++p;
      return true;
    }
    return false;
  }
  // Takes one to nine digits and no sign, so the largest value, 999999999, fits an int.
  bool number(int* out)
  {
    const size_t start = p;
    int64_t v = 0;
    while (p < s.size() && std::isdigit(static_cast<unsigned char>(s[p])) && p - start < 9) v = v * 10 + (s[p++] - '0');
    // A tenth digit fails the whole number instead of being left for the next step. `out` is then
    // unwritten, but the cursor has moved, so callers give up on this scan.
    if (p == start || (p < s.size() && std::isdigit(static_cast<unsigned char>(s[p])))) return false;
    *out = int(v);
    return true;
  }
};

}  // namespace

std::string dev_route_name(uint16_t kind, int x, int y, int z, int index)
{
  std::string k;
  const DEV_ELEMENT_INFO* info = dev_element_info(kind);
  // Wires are named by direction and length, so a horizontal wire of length 4 at (3, 5) with z 0
  // and index 7 becomes "R4_X3_Y5_N0_I7".
  if (info && info->cls == DEV_ELEMENT_CLASS_H_WIRE) k = fmt::format("R{}", info->length);
  else if (info && info->cls == DEV_ELEMENT_CLASS_V_WIRE) k = fmt::format("C{}", info->length);
  else k = std::string(dev_element_name(kind));
  return fmt::format("{}_X{}_Y{}_N{}_I{}", k, x, y, z, index);
}

bool dev_parse_route_name(std::string_view text, uint16_t* kind, int* x, int* y, int* z, int* index)
{
  // The coordinates follow the first "_X<digit>" whose rest parses.
  for (size_t p = 1; p + 2 < text.size(); ++p) {
    // The search starts at 1 so that the kind's text is never empty. A kind may itself contain
    // "_X<digit>": in "A_X1_X2_Y3_N0_I5" the try at 1 fails for want of "_Y", and the one at 4
    // leaves "A_X1" as the kind.
    if (text[p] != '_' || std::toupper(static_cast<unsigned char>(text[p + 1])) != 'X' ||
        !std::isdigit(static_cast<unsigned char>(text[p + 2])))
      continue;
    SCAN sc{text, p + 2};
    int vx = 0, vy = 0, vz = 0, vi = 0;
    if (!sc.number(&vx) || !sc.letter('_') || !sc.letter('Y') || !sc.number(&vy) || !sc.letter('_') ||
        !sc.letter('N') || !sc.number(&vz) || !sc.letter('_') || !sc.letter('I') || !sc.number(&vi) || !sc.done())
      continue;
    const uint16_t k = dev_element_from_name(text.substr(0, p));
    // No later split could match, since the rest was already consumed to its end as coordinates.
    // The outputs are still unwritten here.
    if (k == 0) return false;
    *kind = k;
    *x = vx;
    *y = vy;
    *z = vz;
    *index = vi;
    return true;
  }
  return false;
}

// Outputs are written only once the whole text has matched, and `n` or `block_z` only for its own
// form, so callers preset what they read.
int dev_parse_place_name(std::string_view text, int* x, int* y, int* n, int* block_z)
{
  SCAN sc{text};
  int vx = 0, vy = 0, v = 0;
  if (!sc.letter('X') || !sc.number(&vx) || !sc.letter('_') || !sc.letter('Y') || !sc.number(&vy)) return 0;
  // A bare tile name means block 0, so "X3_Y5" and "X3_Y5_B0" give the same result.
  if (sc.done()) {
    *x = vx;
    *y = vy;
    *block_z = 0;
    return DEV_LOCATION_KIND_BLOCK;
  }
  if (!sc.letter('_')) return 0;
  if (sc.letter('N')) {
    if (!sc.number(&v) || !sc.done()) return 0;
    *x = vx;
    *y = vy;
    *n = v;
    return DEV_LOCATION_KIND_SUBLOC;
  }
  if (sc.letter('B')) {
    if (!sc.number(&v) || !sc.done()) return 0;
    *x = vx;
    *y = vy;
    *block_z = v;
    return DEV_LOCATION_KIND_BLOCK;
  }
  return 0;
}

// ------------------------------------------------------------- DEV_DIE_INFO

bool DEV_DIE_INFO::get_location(DEV_GID gid, DEV_LOCATION* out) const
{
  // Top-level blocks report -1 as their third coordinate; other blocks report their z.
  if (const RGV_PLACE_BLOCK* b = get_place_info()->get_place_block(gid)) {
    *out = DEV_LOCATION(b->get_x(), b->get_y(), b->is_top_level() ? -1 : b->get_z());
    return true;
  }
  if (const RGV_ROUTE_ELEMENT_PTR e = get_route_info()->get_route_element(gid)) {
    *out = DEV_LOCATION(e->get_x(), e->get_y(), e->get_z());
    return true;
  }
  return false;
}

DEV_LOCATION DEV_DIE_INFO::index_to_location(DEV_GID gid) const
{
  // The lookup's result is ignored: an unknown id yields the default-constructed location.
  DEV_LOCATION loc;
  get_location(gid, &loc);
  return loc;
}

std::string DEV_DIE_INFO::location_name(DEV_GID gid) const
{
  if (dev_gid_is_place(gid)) return get_place_info()->get_location_name(gid);
  if (dev_gid_is_route(gid)) return get_route_info()->get_name(gid);
  return {};
}

std::string DEV_DIE_INFO::get_alternative_name(DEV_GID gid) const
{
  const std::string name = location_name(gid);
  if (name.empty()) return {};
  uint16_t kind = 0;
  // The kind comes from the place block when there is one, otherwise from the routing side.
  if (const RGV_PLACE_BLOCK* b = get_place_info()->get_place_block(gid)) kind = b->get_element_enum();
  else kind = get_route_info()->get_dev_element_from_gid(gid);
  return fmt::format("{}:{}", dev_element_name(kind), name);
}

DEV_LOCATION_KIND DEV_DIE_INFO::parse_location_name(std::string_view text, DEV_LOCATION* loc, uint16_t* element,
                                                    int* index) const
{
  int x = -1, y = -1, n = -1, bz = 0;
  const int kind = dev_parse_place_name(text, &x, &y, &n, &bz);
  if (kind == DEV_LOCATION_KIND_SUBLOC) {
    // A well-formed name is not enough; the die must have the sub-location. The check also comes
    // before the block is dereferenced for its element.
    const DEV_GID id = get_place_info()->get_location_id(RGV_PLACE_ID_SUBLOC, x, y, n);
    if (id == DEV_ILLEGAL_GLOBAL_ID) return DEV_LOCATION_KIND_NONE;
    *loc = DEV_LOCATION(x, y, n);
    if (element) *element = get_place_info()->get_place_block(id)->get_element_enum();
    if (index) *index = 0;
    return DEV_LOCATION_KIND_SUBLOC;
  }
  if (kind == DEV_LOCATION_KIND_BLOCK) {
    const DEV_GID id = location_to_index(DEV_LOCATION(x, y), DEV_LOCATION_KIND_BLOCK, 0, bz);
    if (id == DEV_ILLEGAL_GLOBAL_ID) return DEV_LOCATION_KIND_NONE;
    *loc = DEV_LOCATION(x, y, -1);
    if (element) *element = get_place_info()->get_place_block(id)->get_element_enum();
    // `loc` holds -1 for every block, so the block's z travels in `index`. A caller that passes no
    // `index` cannot tell the blocks of one tile apart.
    if (index) *index = bz;
    return DEV_LOCATION_KIND_BLOCK;
  }
  uint16_t k = 0;
  int z = 0, i = 0;
  // Routing names are tried last, and must also name an element found on this die. The wire's z
  // goes into the location's third coordinate.
  if (dev_parse_route_name(text, &k, &x, &y, &z, &i) &&
      get_route_info()->find_gid(k, x, y, z, i) != DEV_ILLEGAL_GLOBAL_ID) {
    *loc = DEV_LOCATION(x, y, z);
    if (element) *element = k;
    if (index) *index = i;
    return DEV_LOCATION_KIND_ROUTING;
  }
  return DEV_LOCATION_KIND_NONE;
}

// Takes back what parse_location_name gives out. `element` matters only for routing, and `index`
// is the block's z or the routing index; sub-locations need neither.
DEV_GID DEV_DIE_INFO::location_to_index(const DEV_LOCATION& loc, DEV_LOCATION_KIND kind, uint16_t element, int index) const
{
  switch (kind) {
    case DEV_LOCATION_KIND_SUBLOC: return get_place_info()->get_location_id(RGV_PLACE_ID_SUBLOC, loc.x, loc.y, loc.n);
    case DEV_LOCATION_KIND_BLOCK:
      for (const RGV_PLACE_BLOCK* b : get_place_info()->get_place_blocks(loc.x, loc.y))
        if (b->get_z() == index) return b->get_id();
      return DEV_ILLEGAL_GLOBAL_ID;
    case DEV_LOCATION_KIND_ROUTING: return get_route_info()->find_gid(element, loc.x, loc.y, loc.n, index);
    default: return DEV_ILLEGAL_GLOBAL_ID;
  }
}

// "X3_Y5_B2" parses to location (3, 5, -1) with index 2, and the second step then finds the block
// with z 2 on that tile.
DEV_GID DEV_DIE_INFO::find_location(std::string_view text) const
{
  DEV_LOCATION loc;
  uint16_t element = 0;
  int index = 0;
  const DEV_LOCATION_KIND kind = parse_location_name(text, &loc, &element, &index);
  return kind == DEV_LOCATION_KIND_NONE ? DEV_ILLEGAL_GLOBAL_ID : location_to_index(loc, kind, element, index);
}
