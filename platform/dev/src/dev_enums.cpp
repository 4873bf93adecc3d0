// Element kinds and the other device enumerations with their names.
#include "dev/dev_enums.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

#include "dev/dev_family.h"

namespace {

// Builds the one table behind all element lookups. A new kind needs a row here or the lookups
// treat it as unknown.
std::vector<DEV_ELEMENT_INFO> make_infos()
{
  using C = DEV_ELEMENT_CLASS;
  // Each row holds the kind, name, class, wire length and global clock flag. Only the H and V wire
  // rows have a length other than 0. Names must be upper case, because dev_element_from_name
  // converts its input before comparing. A name need not equal the enumerator's:
  // DEV_ELEMENT_CLK_PULSE_BLOCK is called "CLK_PULSE".
  std::vector<DEV_ELEMENT_INFO> v = {
      {DEV_ELEMENT_X, "X", C::DEV_ELEMENT_CLASS_COORDINATE, 0, false},
      {DEV_ELEMENT_Y, "Y", C::DEV_ELEMENT_CLASS_COORDINATE, 0, false},
      {DEV_ELEMENT_SUBLOC, "SUBLOC", C::DEV_ELEMENT_CLASS_COORDINATE, 0, false},
      {DEV_ELEMENT_IO, "IO", C::DEV_ELEMENT_CLASS_PLACE_BLOCK, 0, false},
      {DEV_ELEMENT_LAB, "LAB", C::DEV_ELEMENT_CLASS_PLACE_BLOCK, 0, false},
      {DEV_ELEMENT_RAM_SMALL, "RAM_SMALL", C::DEV_ELEMENT_CLASS_PLACE_BLOCK, 0, false},
      {DEV_ELEMENT_RAM, "RAM", C::DEV_ELEMENT_CLASS_PLACE_BLOCK, 0, false},
      {DEV_ELEMENT_RAM_SLICE, "RAM_SLICE", C::DEV_ELEMENT_CLASS_SUBLOCATION, 0, false},
      {DEV_ELEMENT_H2, "H2", C::DEV_ELEMENT_CLASS_H_WIRE, 2, false},
      {DEV_ELEMENT_H4, "H4", C::DEV_ELEMENT_CLASS_H_WIRE, 4, false},
      {DEV_ELEMENT_H6, "H6", C::DEV_ELEMENT_CLASS_H_WIRE, 6, false},
      {DEV_ELEMENT_CELL_OUT, "CELL_OUT", C::DEV_ELEMENT_CLASS_PIN, 0, false},
      {DEV_ELEMENT_LOCAL_LINE, "LOCAL_LINE", C::DEV_ELEMENT_CLASS_LOCAL, 0, false},
      {DEV_ELEMENT_LAB_RE, "LAB_RE", C::DEV_ELEMENT_CLASS_PIN, 0, false},
      {DEV_ELEMENT_LAB_CTRL_RE, "LAB_CTRL_RE", C::DEV_ELEMENT_CLASS_PIN, 0, false},
      {DEV_ELEMENT_BLOCK_CTRL_RE, "BLOCK_CTRL_RE", C::DEV_ELEMENT_CLASS_PIN, 0, false},
      {DEV_ELEMENT_CARRY_OUT, "CARRY_OUT", C::DEV_ELEMENT_CLASS_PIN, 0, false},
      {DEV_ELEMENT_CARRY_IN, "CARRY_IN", C::DEV_ELEMENT_CLASS_PIN, 0, false},
      {DEV_ELEMENT_V4, "V4", C::DEV_ELEMENT_CLASS_V_WIRE, 4, false},
      {DEV_ELEMENT_V8, "V8", C::DEV_ELEMENT_CLASS_V_WIRE, 8, false},
      {DEV_ELEMENT_GCLK_IN, "GCLK_IN", C::DEV_ELEMENT_CLASS_CLOCK, 0, true},
      {DEV_ELEMENT_CLKPIN, "CLKPIN", C::DEV_ELEMENT_CLASS_CLOCK, 0, true},
      {DEV_ELEMENT_GCLK, "GCLK", C::DEV_ELEMENT_CLASS_CLOCK, 0, true},
      {DEV_ELEMENT_CLK_SPINE, "CLK_SPINE", C::DEV_ELEMENT_CLASS_CLOCK, 0, true},
      {DEV_ELEMENT_ROW_CLK, "ROW_CLK", C::DEV_ELEMENT_CLASS_CLOCK, 0, false},
      {DEV_ELEMENT_LAB_CLK, "LAB_CLK", C::DEV_ELEMENT_CLASS_CLOCK, 0, false},
      {DEV_ELEMENT_SECTOR_CLK, "SECTOR_CLK", C::DEV_ELEMENT_CLASS_CLOCK, 0, true},
      {DEV_ELEMENT_LAB_REG, "LAB_REG", C::DEV_ELEMENT_CLASS_SUBLOCATION, 0, false},
      {DEV_ELEMENT_LAB_LUT, "LAB_LUT", C::DEV_ELEMENT_CLASS_SUBLOCATION, 0, false},
      {DEV_ELEMENT_RLAB_LUT, "RLAB_LUT", C::DEV_ELEMENT_CLASS_SUBLOCATION, 0, false},
      {DEV_ELEMENT_PLL, "PLL", C::DEV_ELEMENT_CLASS_PLACE_BLOCK, 0, false},
      {DEV_ELEMENT_MAC_SLICE, "MAC_SLICE", C::DEV_ELEMENT_CLASS_SUBLOCATION, 0, false},
      {DEV_ELEMENT_MAC, "MAC", C::DEV_ELEMENT_CLASS_PLACE_BLOCK, 0, false},
      {DEV_ELEMENT_CLKCTRL, "CLKCTRL", C::DEV_ELEMENT_CLASS_PLACE_BLOCK, 0, false},
      {DEV_ELEMENT_CFG, "CFG", C::DEV_ELEMENT_CLASS_PLACE_BLOCK, 0, false},
      {DEV_ELEMENT_BLOCK_RE, "BLOCK_RE", C::DEV_ELEMENT_CLASS_PIN, 0, false},
      {DEV_ELEMENT_HSIO, "HSIO", C::DEV_ELEMENT_CLASS_PLACE_BLOCK, 0, false},
      {DEV_ELEMENT_IO_PAD, "IO_PAD", C::DEV_ELEMENT_CLASS_SUBLOCATION, 0, false},
      {DEV_ELEMENT_IO_IBUF, "IO_IBUF", C::DEV_ELEMENT_CLASS_SUBLOCATION, 0, false},
      {DEV_ELEMENT_IO_OBUF, "IO_OBUF", C::DEV_ELEMENT_CLASS_SUBLOCATION, 0, false},
      {DEV_ELEMENT_PLL_SITE, "PLL_SITE", C::DEV_ELEMENT_CLASS_SUBLOCATION, 0, false},
      {DEV_ELEMENT_CLKBUF, "CLKBUF", C::DEV_ELEMENT_CLASS_SUBLOCATION, 0, false},
      {DEV_ELEMENT_CFG_SITE, "CFG_SITE", C::DEV_ELEMENT_CLASS_SUBLOCATION, 0, false},
      {DEV_ELEMENT_DIE_BRIDGE, "DIE_BRIDGE", C::DEV_ELEMENT_CLASS_BRIDGE, 0, false},
      {DEV_ELEMENT_V1, "V1", C::DEV_ELEMENT_CLASS_V_WIRE, 1, false},
      {DEV_ELEMENT_H1, "H1", C::DEV_ELEMENT_CLASS_H_WIRE, 1, false},
      {DEV_ELEMENT_H12, "H12", C::DEV_ELEMENT_CLASS_H_WIRE, 12, false},
      {DEV_ELEMENT_DIRECT_LINK, "DIRECT_LINK", C::DEV_ELEMENT_CLASS_LOCAL, 0, false},
      {DEV_ELEMENT_SCLKMUX_RE, "SCLKMUX_RE", C::DEV_ELEMENT_CLASS_CLOCK, 0, true},
      {DEV_ELEMENT_CLK_PULSE_INPUT, "CLK_PULSE_INPUT", C::DEV_ELEMENT_CLASS_CLOCK, 0, false},
      {DEV_ELEMENT_CLK_PULSE_OUTPUT, "CLK_PULSE_OUTPUT", C::DEV_ELEMENT_CLASS_CLOCK, 0, false},
      {DEV_ELEMENT_CLK_PULSE_BLOCK, "CLK_PULSE", C::DEV_ELEMENT_CLASS_PLACE_BLOCK, 0, false},
      {DEV_ELEMENT_CLK_PULSE_SITE, "CLK_PULSE_SITE", C::DEV_ELEMENT_CLASS_SUBLOCATION, 0, false},
  };
  // The rows above are not required to be in numeric order. The binary search in dev_element_info
  // and the last-entry lookup in pvy_get_max_dev_element_enum both rely on this sort.
  std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.kind < b.kind; });
  return v;
}

const std::vector<DEV_ELEMENT_INFO>& infos()
{
  // Built once on first use, also when threads race for it, and constant afterwards, so pointers
  // and name views into it can be kept.
  static const std::vector<DEV_ELEMENT_INFO> v = make_infos();
  return v;
}

std::string upper(std::string_view s)
{
  std::string out(s);
  // The cast matters: std::toupper is undefined for negative values, which a plain char above 127
  // can be.
  for (char& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

const std::vector<DEV_ELEMENT_INFO>& dev_element_infos() { return infos(); }

const DEV_ELEMENT_INFO* dev_element_info(uint16_t kind)
{
  const auto& v = infos();
  auto it = std::lower_bound(v.begin(), v.end(), kind, [](const DEV_ELEMENT_INFO& a, uint16_t k) { return a.kind < k; });
  // The search stops at the first kind that is not smaller, so a number in a gap lands on its next
  // larger neighbour. The equality test turns that into null.
  return it != v.end() && it->kind == kind ? &*it : nullptr;
}

std::string_view dev_element_name(uint16_t kind)
{
  const DEV_ELEMENT_INFO* info = dev_element_info(kind);
  // An unknown kind gives an empty view, not a placeholder text.
  return info ? std::string_view(info->name) : std::string_view();
}

uint16_t dev_element_from_name(std::string_view name)
{
  std::string u = upper(name);
  // Accepts R and C plus digits as other names for H and V wires, so "r4" finds H4 and "C8" finds
  // V8. Requiring digits only after the letter leaves names such as RAM and CARRY_OUT untouched. A
  // length with no entry, such as "C5", becomes "V5" and finds nothing.
  if (u.size() >= 2 && (u[0] == 'R' || u[0] == 'C') && std::all_of(u.begin() + 1, u.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; })) {
    u[0] = u[0] == 'R' ? 'H' : 'V';
  }
  for (const auto& info : infos())
    if (u == info.name) return info.kind;
  // 0 stands for no match; READER::family tests for it when it reads delays.
  return 0;
}

bool dev_element_is_horizontal_wire(uint16_t kind)
{
  const DEV_ELEMENT_INFO* i = dev_element_info(kind);
  // Unknown kinds are simply not wires, so the result of a failed name lookup can be passed in
  // without a test of its own.
  return i && i->cls == DEV_ELEMENT_CLASS_H_WIRE;
}
bool dev_element_is_vertical_wire(uint16_t kind)
{
  const DEV_ELEMENT_INFO* i = dev_element_info(kind);
  return i && i->cls == DEV_ELEMENT_CLASS_V_WIRE;
}
bool dev_element_is_wire(uint16_t kind) { return dev_element_is_horizontal_wire(kind) || dev_element_is_vertical_wire(kind); }
bool dev_element_is_global_clock(uint16_t kind)
{
  const DEV_ELEMENT_INFO* i = dev_element_info(kind);
  // The flag is narrower than the clock class: ROW_CLK and LAB_CLK belong to that class but are
  // not global clocks.
  return i && i->global_clock;
}

uint16_t pvy_get_generic_dev_element_enum() { return DEV_ELEMENT_GENERIC; }
std::vector<uint16_t> pvy_get_dev_element_enums()
{
  std::vector<uint16_t> out;
  // The kinds come out in ascending order, as the table is sorted.
  for (const auto& i : infos()) out.push_back(i.kind);
  return out;
}
// The last entry is the largest kind because of the sort in make_infos.
uint16_t pvy_get_max_dev_element_enum() { return infos().back().kind; }
std::string_view pvy_dev_element_enum_to_string(uint16_t kind) { return dev_element_name(kind); }
uint16_t pvy_dev_element_string_to_enum(std::string_view name) { return dev_element_from_name(name); }

uint16_t pvy_element_symbol_to_enum(std::string_view symbol)
{
  // Compares exactly, with no change of case and no R or C names: "h4" and "R4" both give 0 here,
  // although pvy_dev_element_string_to_enum finds H4 for either.
  for (const auto& info : infos())
    if (symbol == info.name) return info.kind;
  return 0;
}

// ---------------------------------------------------------------- directions

std::string_view dev_direction_name(int direction)
{
  switch (direction) {
    case DEV_DIRECTION_LEFT: return "LEFT";
    case DEV_DIRECTION_RIGHT: return "RIGHT";
    case DEV_DIRECTION_UP: return "UP";
    case DEV_DIRECTION_DOWN: return "DOWN";
    // Numbers outside the enumeration also read as NODIR.
    default: return "NODIR";
  }
}

bool pvu_exists_dev_direction_enum_by_string(std::string_view text)
{
  // The comparison is with 0 or more because 0 is itself a possible direction; -1 alone means no
  // match.
  return pvu_get_dev_direction_enum_by_string(text) >= 0;
}

int pvu_get_dev_direction_enum_by_string(std::string_view text)
{
  const std::string u = upper(text);
  // Goes through dev_direction_name so that the texts are kept in one place. Five values are tried
  // and only four directions have a name of their own, so "NODIR" is matched too and counts as
  // existing.
  for (int d = 0; d <= 4; ++d)
    if (u == dev_direction_name(d)) return d;
  return -1;
}

// ------------------------------------------------------------------- parts

int pvu_get_dev_part_enum_by_string(std::string_view part)
{
  auto p = dev_find_part(part);
  // A part text without a speed suffix is accepted and stands for the member's first listed grade,
  // so "ZX2M" gives the enum of that grade.
  return p ? p->part_enum : -1;
}

bool pvu_is_valid_dev_part_enum(int part) { return dev_part_by_enum(part).has_value(); }

std::string pvu_get_user_string(int part)
{
  auto p = dev_part_by_enum(part);
  // Gives the full name with its speed suffix, which dev_find_part reads back to the same part. An
  // unknown number gives an empty text.
  return p ? p->name : std::string();
}

std::string pvu_get_debug_string(int part)
{
  auto p = dev_part_by_enum(part);
  return p ? p->name + " (part " + std::to_string(part) + ")" : std::string();
}

int pvu_get_dev_speed_enum_by_string(std::string_view speed)
{
  std::string u = upper(speed);
  // A view into u, so u has to outlive it.
  std::string_view digits = u;
  // One leading C is optional: "C2", "c2" and "2" all give 2, while "CC2" is refused below.
  if (!digits.empty() && digits[0] == 'C') digits.remove_prefix(1);
  if (digits.empty()) return -1;
  int v = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // std::from_chars stops quietly at the first character that is not a digit, so the end pointer
  // is compared to refuse "2x". The range is the same 1..9 that check_member demands of speed
  // grades.
  if (ec != std::errc() || ptr != digits.data() + digits.size() || v < 1 || v > 9) return -1;
  return v;
}

int pvu_get_dev_family_enum_by_string(std::string_view family)
{
  const std::string u = upper(family);
  for (const DEV_FAMILY_DESCRIPTION* f : dev_registered_families())
    if (upper(f->name) == u) return f->family_enum;
  // Unlike the part and speed lookups this one reports failure as 0; an accepted family has a
  // positive family_enum.
  return 0;
}

// ------------------------------------------------------- current strengths

namespace {
// The position in this array is the enum value, so entries must not be reordered or inserted in
// the middle. The texts must be upper case to match in the lookup below.
constexpr std::array<std::string_view, 5> kStrengths = {"4MA", "8MA", "12MA", "16MA", "MAXIMUM CURRENT"};
}

std::string_view dev_current_strength_name(int strength)
{
  // The range is tested before the cast, so a negative strength gives an empty view instead of a
  // huge index.
  return strength >= 0 && strength < int(kStrengths.size()) ? kStrengths[size_t(strength)] : std::string_view();
}

bool pvu_exists_dev_current_strength_enum_by_string(std::string_view text)
{
  return pvu_get_dev_current_strength_enum_by_string(text) >= 0;
}

int pvu_get_dev_current_strength_enum_by_string(std::string_view text)
{
  const std::string u = upper(text);
  for (size_t i = 0; i < kStrengths.size(); ++i)
    if (u == kStrengths[i]) return int(i);
  return -1;
}
