// Device families: the built-in family, description files, the registry of
// families and the part names.
#include "dev/dev_family.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace {

std::string upper(std::string_view s)
{
  // Member and family names are compared in this form, which makes lookups and duplicate checks
  // blind to case.
  std::string out(s);
  for (char& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string mirrored(const std::string& half)
{
  // The last letter of the half appears twice in the middle: "IUL" becomes "IULLUI".
  std::string r(half.rbegin(), half.rend());
  return half + r;
}

// Fields that are not set here, such as speed_grades, keep the defaults of the description
// structs. The registry takes this family without running dev_check_family; DEV_DEVICE::build runs
// it, so a mistake in these numbers shows when a device is built.
DEV_FAMILY_DESCRIPTION make_builtin()
{
  DEV_FAMILY_DESCRIPTION f;
  f.name = "ZX";
  f.family_enum = DEV_FAMILY_ZX;
  f.base_family = 29;

  DEV_MEMBER_DESCRIPTION s;
  s.name = "ZX1S";
  s.device_enum = 1;
  s.columns = "IULLRLLULLDI";
  s.rows = 8;
  s.sector_x = {6};
  s.sector_y = {4};
  s.global_clocks = 8;
  s.row_clocks = 4;
  s.lab_clocks = 3;
  s.plls = {{0, 1}, {11, 1}};
  s.clkctrl = {0, 4};
  f.members.push_back(s);

  DEV_MEMBER_DESCRIPTION m;
  m.name = "ZX2M";
  m.device_enum = 2;
  // The half has 21 letters, so the device is 42 columns wide. Its IO columns are x = 0 and x =
  // 41, where the PLLs are, and the sector boundary at 21 is the mirror line.
  m.columns = mirrored("IULLLRLLULLDLLULLRLLL");
  m.rows = 24;
  m.sector_x = {21};
  m.sector_y = {12};
  m.global_clocks = 12;
  m.row_clocks = 4;
  m.lab_clocks = 3;
  m.plls = {{0, 2}, {41, 2}, {0, 21}, {41, 21}};
  m.clkctrl = {0, 12};
  f.members.push_back(m);

  DEV_MEMBER_DESCRIPTION l;
  l.name = "ZX3L";
  l.device_enum = 3;
  {
    const std::string sector = "LLULLRLLULLLDLLULLRL";  // 20 columns, 17 of them LABs
    std::string cols = "I";
    // Gives 1 + 7 * 20 + 1 = 142 columns, x = 0..141. The repeats start at x = 1, 21, 41 and so on
    // up to 121, and sector_x lists those starts except the first. Changing the pattern's length
    // or the repeat count means changing sector_x and the PLL columns as well.
    for (int i = 0; i < 7; ++i) cols += sector;
    cols += "I";
    l.columns = cols;
  }
  l.rows = 60;
  l.sector_x = {21, 41, 61, 81, 101, 121};
  l.sector_y = {12, 24, 36, 48};
  l.global_clocks = 16;
  l.row_clocks = 6;
  l.lab_clocks = 3;
  l.plls = {{0, 2}, {141, 2}, {0, 57}, {141, 57}};
  l.clkctrl = {0, 30};
  f.members.push_back(l);

  // Copies the finished ZX1S, so it has to come after all of its fields are set. Only the name,
  // the enum and the number of dies differ.
  DEV_MEMBER_DESCRIPTION d = s;
  d.name = "ZX2D";
  d.device_enum = 4;
  d.dies = 2;
  f.members.push_back(d);
  return f;
}

// ------------------------------------------------------------ registry

struct REGISTRY {
  std::mutex mutex;
  // Families are held by pointer so that their addresses survive growth of the vector. DEV_PART
  // and the lists from dev_registered_families keep plain pointers to them.
  std::vector<std::unique_ptr<DEV_FAMILY_DESCRIPTION>> families;
};

REGISTRY& registry()
{
  static REGISTRY r;
  static std::once_flag once;
  // Adds the built-in family before any caller can see the registry, which is why the mutex is not
  // needed here. It is thus the first family in each search.
  std::call_once(once, [] { r.families.push_back(std::make_unique<DEV_FAMILY_DESCRIPTION>(dev_builtin_family())); });
  return r;
}

// Upper limits of a member's size. With the default wires the routing graph limits in check_member
// refuse a device well before both are reached.
constexpr int kMaxWidth = 4000;
constexpr int kMaxHeight = 2000;

}  // namespace

const DEV_MEMBER_DESCRIPTION* DEV_FAMILY_DESCRIPTION::find_member(std::string_view member_name) const
{
  const std::string u = upper(member_name);
  for (const auto& m : members)
    if (upper(m.name) == u) return &m;
  return nullptr;
}

const DEV_FAMILY_DESCRIPTION& dev_builtin_family()
{
  static const DEV_FAMILY_DESCRIPTION f = make_builtin();
  return f;
}

const std::vector<DEV_WIRE_SPEC>& dev_default_wires()
{
  // Used when a family lists no wires of its own. The order counts as well: READER::family sorts
  // the wires of a description file by their place in this list.
  static const std::vector<DEV_WIRE_SPEC> w = {
      {DEV_ELEMENT_H1, 8}, {DEV_ELEMENT_H2, 8}, {DEV_ELEMENT_H4, 16}, {DEV_ELEMENT_H6, 8},
      {DEV_ELEMENT_H12, 4}, {DEV_ELEMENT_V1, 8}, {DEV_ELEMENT_V4, 16}, {DEV_ELEMENT_V8, 8},
  };
  return w;
}

const std::vector<DEV_DELAY_SPEC>& dev_default_delays()
{
  // Max delays in ps; min = 0.8 x max. Clock lines of varying length add a
  // part per tile.
  auto d = [](uint16_t kind, int max_ps, int max_per_tile = 0) {
    // Integer arithmetic, rounded down: a maximum of 120 gives a minimum of 96, and 2 ps per tile
    // gives 1. Multiplying before dividing keeps small values from becoming 0.
    return DEV_DELAY_SPEC{kind, max_ps * 4 / 5, max_ps, max_per_tile * 4 / 5, max_per_tile};
  };
  static const std::vector<DEV_DELAY_SPEC> v = {
      d(DEV_ELEMENT_CELL_OUT, 20),     d(DEV_ELEMENT_LOCAL_LINE, 30),   d(DEV_ELEMENT_DIRECT_LINK, 40),
      d(DEV_ELEMENT_LAB_RE, 30),       d(DEV_ELEMENT_LAB_CTRL_RE, 40),  d(DEV_ELEMENT_LAB_CLK, 20),
      d(DEV_ELEMENT_BLOCK_RE, 40),     d(DEV_ELEMENT_BLOCK_CTRL_RE, 40),
      d(DEV_ELEMENT_CARRY_OUT, 10),    d(DEV_ELEMENT_CARRY_IN, 5),
      d(DEV_ELEMENT_H1, 60),           d(DEV_ELEMENT_H2, 80),           d(DEV_ELEMENT_H4, 120),
      d(DEV_ELEMENT_H6, 150),          d(DEV_ELEMENT_H12, 220),         d(DEV_ELEMENT_V1, 70),
      d(DEV_ELEMENT_V4, 120),          d(DEV_ELEMENT_V8, 190),
      d(DEV_ELEMENT_GCLK_IN, 40),      d(DEV_ELEMENT_GCLK, 100),        d(DEV_ELEMENT_CLK_SPINE, 0),
      d(DEV_ELEMENT_SCLKMUX_RE, 30),   d(DEV_ELEMENT_ROW_CLK, 40, 2),   d(DEV_ELEMENT_CLK_PULSE_INPUT, 20),
      d(DEV_ELEMENT_CLK_PULSE_OUTPUT, 20), d(DEV_ELEMENT_DIE_BRIDGE, 300),
  };
  return v;
}

// ------------------------------------------------------------------ checks

namespace {

// Returns the first problem found, or an empty text when the member is usable. The order matters:
// width and rows are bounded before the later checks index columns or multiply with them.
std::string check_member(const DEV_FAMILY_DESCRIPTION& f, const DEV_MEMBER_DESCRIPTION& m)
{
  const std::string who = fmt::format("device member '{}' of family '{}'", m.name, f.name);
  if (m.name.empty()) return fmt::format("a member of family '{}' has no name", f.name);
  // A '-' in particular has to be refused, because dev_find_part splits a part name at its first
  // dash.
  for (char c : m.name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
      return fmt::format("{}: the name may hold only letters, digits and '_'", who);
  // The upper bound also keeps part numbers well inside an int: 100000 * 16 + 9 is 1600009.
  if (m.device_enum <= 0 || m.device_enum > 100000) return fmt::format("{}: device_enum must be 1..100000, not {}", who, m.device_enum);
  const int w = m.width();
  if (w < 3 || w > kMaxWidth) return fmt::format("{}: {} columns; a device has 3..{} columns", who, w, kMaxWidth);
  for (size_t i = 0; i < m.columns.size(); ++i)
    if (std::string_view("ILURD.").find(m.columns[i]) == std::string_view::npos)
      return fmt::format("{}: column {} has the letter '{}'; use I, L, U, R, D or '.'", who, i, m.columns[i]);
  if (m.rows < 2 || m.rows > kMaxHeight) return fmt::format("{}: {} rows; a device has 2..{} rows", who, m.rows, kMaxHeight);
  auto check_bounds = [&](const std::vector<int>& b, int limit, const char* axis) -> std::string {
    // Starting from 0 forces the first boundary to be at least 1. With a limit of 12, {6} passes
    // while {0}, {6, 6} and {12} are refused. An empty list passes too.
    int prev = 0;
    for (int v : b) {
      if (v <= prev || v >= limit)
        return fmt::format("{}: sector boundary {}={} must ascend strictly inside 1..{}", who, axis, v, limit - 1);
      prev = v;
    }
    return {};
  };
  if (auto e = check_bounds(m.sector_x, w, "x"); !e.empty()) return e;
  if (auto e = check_bounds(m.sector_y, m.rows, "y"); !e.empty()) return e;
  if (m.dies < 1 || m.dies > 2) return fmt::format("{}: {} dies; a device has 1 or 2 dies", who, m.dies);
  if (m.global_clocks < 1 || m.global_clocks > 64) return fmt::format("{}: global_clocks must be 1..64, not {}", who, m.global_clocks);
  if (m.row_clocks < 1 || m.row_clocks > 32) return fmt::format("{}: row_clocks must be 1..32, not {}", who, m.row_clocks);
  if (m.lab_clocks < 1 || m.lab_clocks > 4) return fmt::format("{}: lab_clocks must be 1..4, not {}", who, m.lab_clocks);
  // The ranges are tested before columns is indexed, so any pair of numbers from a file can be
  // passed in.
  auto is_io = [&](int x, int y) { return x >= 0 && x < w && y >= 0 && y < m.rows && m.columns[size_t(x)] == 'I'; };
  std::set<std::pair<int, int>> pll_tiles;
  for (auto [x, y] : m.plls) {
    if (!is_io(x, y)) return fmt::format("{}: PLL at ({}, {}) is not on an IO tile", who, x, y);
    if (!pll_tiles.insert({x, y}).second) return fmt::format("{}: two PLLs at ({}, {})", who, x, y);
  }
  // Two negative coordinates mean that no position was given, and then some IO column must exist.
  // If just one of them is negative, the pair counts as given and fails the tile test.
  if (m.clkctrl.first >= 0 || m.clkctrl.second >= 0) {
    if (!is_io(m.clkctrl.first, m.clkctrl.second))
      return fmt::format("{}: the clock control block at ({}, {}) is not on an IO tile", who, m.clkctrl.first, m.clkctrl.second);
  } else if (m.columns.find('I') == std::string::npos) {
    return fmt::format("{}: no IO column for the clock control block", who);
  }
  if (m.speed_grades.empty()) return fmt::format("{}: no speed grades", who);
  // Size limits of the routing graph: node ids below 2^31 - 1 and edge
  // offsets in 32 bits, with room to spare.
  int wire_tracks = 0;
  // Relies on dev_check_family having limited each kind's tracks to 32 and refused repeated kinds
  // before it calls this function, so the sum stays small.
  for (const auto& wspec : f.wires.empty() ? dev_default_wires() : f.wires) wire_tracks += 2 * wspec.tracks;
  const int64_t wire_kinds = int64_t(f.wires.empty() ? dev_default_wires().size() : f.wires.size());
  // An estimate per tile, not a count. ZX1S with the default 76 tracks gives 310 + 152 + 32 + 4 =
  // 498, so 12 x 8 tiles make 47808 elements, and with eight wire kinds 24 edges each, or 1147392
  // edges.
  const int64_t per_tile = 310 + wire_tracks + 4 * m.global_clocks + m.row_clocks;
  // The 64-bit product is needed: 4000 x 2000 tiles at 498 elements are about 4 billion, too many
  // for an int.
  const int64_t elements = int64_t(w) * m.rows * per_tile;
  const int64_t edges = elements * (8 + 2 * wire_kinds);
  if (elements > 1000000000 || edges > 3000000000)
    return fmt::format("{}: {} x {} tiles make about {} routing elements and {} edges; that is too large", who, w, m.rows,
                       elements, edges);
  // Grades have to stay below 16, or dividing a part number by 16 would no longer give back the
  // device_enum.
  for (int s : m.speed_grades)
    if (s < 1 || s > 9) return fmt::format("{}: speed grade {} is not 1..9", who, s);
  return {};
}

}  // namespace

// The common gate for families: parsing, registering and building a device all go through it. An
// empty text means the family passed. Wires are checked before members because check_member adds
// up their tracks.
std::string dev_check_family(const DEV_FAMILY_DESCRIPTION& f)
{
  if (f.name.empty()) return "a device family has no name";
  if (f.family_enum <= 0) return fmt::format("device family '{}': family_enum must be positive", f.name);
  if (f.base_family <= 0) return fmt::format("device family '{}': base_family must be positive", f.name);
  std::set<uint16_t> seen;
  // An empty wire list is legal and stands for the default wires.
  for (const auto& wspec : f.wires) {
    if (!dev_element_is_wire(wspec.kind))
      return fmt::format("device family '{}': element {} is not a wire kind", f.name, wspec.kind);
    if (!seen.insert(wspec.kind).second)
      return fmt::format("device family '{}': wire kind {} is listed twice", f.name, dev_element_name(wspec.kind));
    // Also refuses the -1 that READER::family stores for a track count outside its own range.
    if (wspec.tracks < 1 || wspec.tracks > 32)
      return fmt::format("device family '{}': {} has {} tracks; use 1..32", f.name, dev_element_name(wspec.kind), wspec.tracks);
  }
  for (const auto& d : f.delays) {
    if (!dev_element_info(d.kind)) return fmt::format("device family '{}': delay of unknown element {}", f.name, d.kind);
    // A delay stored as -1 by READER::family fails here in either position: as a minimum it is
    // below 0, as a maximum it is below its minimum.
    if (d.min_ps < 0 || d.max_ps < d.min_ps || d.min_ps_per_tile < 0 || d.max_ps_per_tile < d.min_ps_per_tile ||
        d.max_ps > 1000000 || d.max_ps_per_tile > 100000)
      return fmt::format("device family '{}': delay of {} must satisfy 0 <= min <= max <= 1000000", f.name,
                         dev_element_name(d.kind));
  }
  if (f.members.empty()) return fmt::format("device family '{}' has no members", f.name);
  std::set<std::string> names;
  std::set<int> enums;
  for (const auto& m : f.members) {
    // The member is checked in full first, so that an unnamed one is reported as such and not as a
    // duplicate.
    if (auto e = check_member(f, m); !e.empty()) return e;
    // Compared in upper case, since find_member ignores case and could never reach the second of
    // two such names.
    if (!names.insert(upper(m.name)).second) return fmt::format("device family '{}': member '{}' is listed twice", f.name, m.name);
    if (!enums.insert(m.device_enum).second)
      return fmt::format("device family '{}': device_enum {} is used twice", f.name, m.device_enum);
  }
  return {};
}

// -------------------------------------------------------------- JSON files

namespace {

using nlohmann::json;

struct READER {
  // Each method returns false at the first problem and its caller passes that on at once. The text
  // is meaningful only after a false result.
  std::string error;

  bool fail(std::string msg)
  {
    // Keeps the first message, which is the closest to the cause. Returning false lets callers
    // write "return fail(...)".
    if (error.empty()) error = std::move(msg);
    return false;
  }
  bool get_int(const json& j, const char* key, int& out, const std::string& where, bool required)
  {
    auto it = j.find(key);
    // A missing optional key leaves out untouched, so the default of the description struct
    // stands. The other getters treat missing keys the same way.
    if (it == j.end()) return required ? fail(fmt::format("{}: '{}' is missing", where, key)) : true;
    // A number written as 5.0 is a floating-point value in JSON and is refused.
    if (!it->is_number_integer()) return fail(fmt::format("{}: '{}' must be an integer", where, key));
    const auto v = it->get<int64_t>();
    // The range is tested while the value is still 64 bits wide; narrowing first could turn a huge
    // number into a plausible one.
    if (v < -1000000000 || v > 1000000000) return fail(fmt::format("{}: '{}' is out of range", where, key));
    out = int(v);
    return true;
  }
  bool get_string(const json& j, const char* key, std::string& out, const std::string& where, bool required)
  {
    auto it = j.find(key);
    if (it == j.end()) return required ? fail(fmt::format("{}: '{}' is missing", where, key)) : true;
    if (!it->is_string()) return fail(fmt::format("{}: '{}' must be a text", where, key));
    out = it->get<std::string>();
    return true;
  }
  bool get_int_list(const json& j, const char* key, std::vector<int>& out, const std::string& where)
  {
    auto it = j.find(key);
    if (it == j.end()) return true;
    if (!it->is_array()) return fail(fmt::format("{}: '{}' must be a list of integers", where, key));
    // A list in the file replaces the default instead of adding to it. An empty "speed_grades"
    // list therefore ends up empty and is refused later by check_member.
    out.clear();
    for (const auto& e : *it) {
      if (!e.is_number_integer()) return fail(fmt::format("{}: '{}' must be a list of integers", where, key));
      const auto v = e.get<int64_t>();
      if (v < -1000000 || v > 1000000) return fail(fmt::format("{}: '{}' holds an out-of-range value", where, key));
      out.push_back(int(v));
    }
    return true;
  }
  bool get_pair(const json& e, std::pair<int, int>& out, const std::string& where, const char* key)
  {
    // The array test comes first because size and indexing only make sense for a list. Negative
    // numbers are let through, so a clock control position of [-1, -1] can be read.
    if (!e.is_array() || e.size() != 2 || !e[0].is_number_integer() || !e[1].is_number_integer())
      return fail(fmt::format("{}: '{}' entries must be [x, y]", where, key));
    const auto a = e[0].get<int64_t>(), b = e[1].get<int64_t>();
    if (a < -1000000 || a > 1000000 || b < -1000000 || b > 1000000)
      return fail(fmt::format("{}: '{}' holds an out-of-range value", where, key));
    out = {int(a), int(b)};
    return true;
  }

  bool member(const json& j, DEV_MEMBER_DESCRIPTION& m, size_t index)
  {
    std::string where = fmt::format("member {}", index);
    if (!j.is_object()) return fail(where + ": must be an object");
    // The name is read before the rest so that later messages can use it; until then a member is
    // known by its index in the list.
    if (!get_string(j, "name", m.name, where, true)) return false;
    where = fmt::format("member '{}'", m.name);
    static const std::set<std::string> known = {"name", "device_enum", "columns", "rows", "sector_x", "sector_y",
                                                "dies", "global_clocks", "row_clocks", "lab_clocks", "plls",
                                                "clkctrl", "speed_grades"};
    // Refusing unknown keys catches a misspelt optional key, which would otherwise be ignored and
    // leave the default in force. A new field has to be added to this set, to the reads below and
    // to dev_family_to_text.
    for (const auto& [k, v] : j.items())
      if (!known.count(k)) return fail(fmt::format("{}: unknown key '{}'", where, k));
    if (!get_int(j, "device_enum", m.device_enum, where, true)) return false;
    if (!get_string(j, "columns", m.columns, where, true)) return false;
    if (!get_int(j, "rows", m.rows, where, true)) return false;
    if (!get_int_list(j, "sector_x", m.sector_x, where)) return false;
    if (!get_int_list(j, "sector_y", m.sector_y, where)) return false;
    if (!get_int(j, "dies", m.dies, where, false)) return false;
    if (!get_int(j, "global_clocks", m.global_clocks, where, false)) return false;
    if (!get_int(j, "row_clocks", m.row_clocks, where, false)) return false;
    if (!get_int(j, "lab_clocks", m.lab_clocks, where, false)) return false;
    if (!get_int_list(j, "speed_grades", m.speed_grades, where)) return false;
    if (auto it = j.find("plls"); it != j.end()) {
      if (!it->is_array()) return fail(where + ": 'plls' must be a list of [x, y]");
      // As with the number lists, positions in the file take the place of any default ones.
      m.plls.clear();
      for (const auto& e : *it) {
        std::pair<int, int> p;
        if (!get_pair(e, p, where, "plls")) return false;
        m.plls.push_back(p);
      }
    }
    if (auto it = j.find("clkctrl"); it != j.end())
      if (!get_pair(*it, m.clkctrl, where, "clkctrl")) return false;
    return true;
  }

  // Checks the shape and types of the description; whether the values make sense is left to
  // dev_check_family. After a failure f may be partly filled and should be thrown away.
  bool family(const json& j, DEV_FAMILY_DESCRIPTION& f)
  {
    if (!j.is_object()) return fail("a device description must be a JSON object");
    static const std::set<std::string> known = {"family", "family_enum", "base_family", "wires", "delays", "members"};
    for (const auto& [k, v] : j.items())
      if (!known.count(k)) return fail(fmt::format("device description: unknown key '{}'", k));
    if (!get_string(j, "family", f.name, "device description", true)) return false;
    const std::string where = fmt::format("family '{}'", f.name);
    if (!get_int(j, "family_enum", f.family_enum, where, false)) return false;
    if (!get_int(j, "base_family", f.base_family, where, false)) return false;
    if (auto it = j.find("wires"); it != j.end()) {
      if (!it->is_object()) return fail(where + ": 'wires' must map wire names to track counts");
      for (const auto& [name, v] : it->items()) {
        // Names go through the tolerant lookup, so "R4" means H4. A file that holds both "H4" and
        // "R4" yields two entries of one kind, which dev_check_family refuses as listed twice.
        const uint16_t kind = dev_element_from_name(name);
        if (!dev_element_is_wire(kind)) return fail(fmt::format("{}: '{}' is not a wire kind", where, name));
        if (!v.is_number_integer()) return fail(fmt::format("{}: tracks of '{}' must be an integer", where, name));
        const auto t = v.get<int64_t>();
        // An absurd count becomes -1 instead of being narrowed to an int that might look valid.
        // dev_check_family then refuses it with its message about 1..32.
        f.wires.push_back({kind, t < 0 || t > 1000 ? -1 : int(t)});
      }
      // JSON objects do not keep order: wires follow the default order.
      std::stable_sort(f.wires.begin(), f.wires.end(), [](const DEV_WIRE_SPEC& a, const DEV_WIRE_SPEC& b) {
        auto rank = [](uint16_t k) {
          const auto& d = dev_default_wires();
          for (size_t i = 0; i < d.size(); ++i)
            if (d[i].kind == k) return int(i);
          // A wire kind outside the default list sorts behind the listed ones, by its number. Each
          // wire kind now in the element table is also in the default list, so this matters once a
          // new one is added.
          return 1000 + k;
        };
        return rank(a.kind) < rank(b.kind);
      });
    }
    if (auto it = j.find("delays"); it != j.end()) {
      if (!it->is_object()) return fail(where + ": 'delays' must map element names to [min, max] or [min, max, min_per_tile, max_per_tile]");
      for (const auto& [name, v] : it->items()) {
        const uint16_t kind = dev_element_from_name(name);
        if (!kind) return fail(fmt::format("{}: '{}' is not an element kind", where, name));
        if (!v.is_array() || (v.size() != 2 && v.size() != 4))
          return fail(fmt::format("{}: delay of '{}' must be [min, max] or [min, max, min_per_tile, max_per_tile]", where, name));
        // The short form leaves the per-tile values at 0: [96, 120] is stored as 96, 120, 0, 0.
        int vals[4] = {0, 0, 0, 0};
        for (size_t i = 0; i < v.size(); ++i) {
          if (!v[i].is_number_integer()) return fail(fmt::format("{}: delay of '{}' must hold integers", where, name));
          const auto x = v[i].get<int64_t>();
          // Like the track counts, values far out of range become -1 and are refused by
          // dev_check_family. A value such as 5000000 is kept and meets the limit of 1000000
          // there.
          vals[i] = x < -1 || x > 100000000 ? -1 : int(x);
        }
        f.delays.push_back({kind, vals[0], vals[1], vals[2], vals[3]});
      }
    }
    auto it = j.find("members");
    if (it == j.end() || !it->is_array()) return fail(where + ": 'members' must be a list");
    for (size_t i = 0; i < it->size(); ++i) {
      DEV_MEMBER_DESCRIPTION m;
      // The index is passed for messages about a member whose name cannot be read.
      if (!member((*it)[i], m, i)) return false;
      f.members.push_back(std::move(m));
    }
    return true;
  }
};

}  // namespace

DEV_RESULT<DEV_FAMILY_DESCRIPTION> dev_parse_family_text(std::string_view text)
{
  nlohmann::json j;
  try {
    // Only the parse needs the try block. READER tests the type of each value before converting it
    // and reports problems through its error text.
    j = nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    return DEV_RESULT<DEV_FAMILY_DESCRIPTION>::fail(fmt::format("device description is not valid JSON: {}", e.what()));
  }
  READER r;
  DEV_FAMILY_DESCRIPTION f;
  // Shape first, then meaning: dev_check_family gets a completely filled description, so a caller
  // of this function never receives a family that fails the checks.
  if (!r.family(j, f)) return DEV_RESULT<DEV_FAMILY_DESCRIPTION>::fail(r.error);
  if (auto e = dev_check_family(f); !e.empty()) return DEV_RESULT<DEV_FAMILY_DESCRIPTION>::fail(e);
  return DEV_RESULT<DEV_FAMILY_DESCRIPTION>::ok(std::move(f));
}

DEV_RESULT<DEV_FAMILY_DESCRIPTION> dev_read_family_file(const std::string& path)
{
  // Opened as binary so that the parser gets the bytes as stored, without newline translation.
  std::ifstream in(path, std::ios::binary);
  if (!in) return DEV_RESULT<DEV_FAMILY_DESCRIPTION>::fail(fmt::format("cannot read device description file '{}'", path));
  std::stringstream ss;
  ss << in.rdbuf();
  auto r = dev_parse_family_text(ss.str());
  // Puts the path in front of the parser's message, which does not know where the text came from.
  if (!r) r.error = fmt::format("{}: {}", path, r.error);
  return r;
}

std::string dev_family_to_text(const DEV_FAMILY_DESCRIPTION& f)
{
  // The ordered type keeps keys in the order they are set, so the text follows the order of this
  // function and not the alphabet.
  nlohmann::ordered_json j;
  j["family"] = f.name;
  j["family_enum"] = f.family_enum;
  j["base_family"] = f.base_family;
  // An empty list is left out, so the text keeps saying "use the defaults" when it is read back,
  // instead of fixing today's default values.
  if (!f.wires.empty()) {
    nlohmann::ordered_json w = nlohmann::ordered_json::object();
    // Wires become object keys, so a list in another order returns in the default order when the
    // text is read again.
    for (const auto& s : f.wires) w[std::string(dev_element_name(s.kind))] = s.tracks;
    j["wires"] = w;
  }
  if (!f.delays.empty()) {
    nlohmann::ordered_json d = nlohmann::ordered_json::object();
    for (const auto& s : f.delays)
      d[std::string(dev_element_name(s.kind))] = {s.min_ps, s.max_ps, s.min_ps_per_tile, s.max_ps_per_tile};
    j["delays"] = d;
  }
  nlohmann::ordered_json members = nlohmann::ordered_json::array();
  for (const auto& m : f.members) {
    // Writes the same keys that READER::member knows, optional ones included, so a reader does not
    // depend on its own defaults for them.
    nlohmann::ordered_json e;
    e["name"] = m.name;
    e["device_enum"] = m.device_enum;
    e["columns"] = m.columns;
    e["rows"] = m.rows;
    e["sector_x"] = m.sector_x;
    e["sector_y"] = m.sector_y;
    e["dies"] = m.dies;
    e["global_clocks"] = m.global_clocks;
    e["row_clocks"] = m.row_clocks;
    e["lab_clocks"] = m.lab_clocks;
    nlohmann::ordered_json plls = nlohmann::ordered_json::array();
    for (auto [x, y] : m.plls) plls.push_back({x, y});
    e["plls"] = plls;
    e["clkctrl"] = {m.clkctrl.first, m.clkctrl.second};
    e["speed_grades"] = m.speed_grades;
    members.push_back(e);
  }
  j["members"] = members;
  return j.dump(2);
}

// ---------------------------------------------------------------- registry

std::string dev_register_family(const DEV_FAMILY_DESCRIPTION& family)
{
  // The family is checked on its own before the lock is taken; the loops below then compare it
  // with the families already present. Any refusal leaves the registry unchanged.
  if (auto e = dev_check_family(family); !e.empty()) return e;
  REGISTRY& r = registry();
  std::lock_guard lock(r.mutex);
  for (const auto& f : r.families) {
    if (upper(f->name) == upper(family.name)) return fmt::format("device family '{}' is already known", family.name);
    // Member names and device numbers must be unique across all families, since dev_find_member
    // and dev_part_by_enum search every family and stop at the first hit.
    for (const auto& m : family.members) {
      for (const auto& o : f->members) {
        if (upper(o.name) == upper(m.name))
          return fmt::format("device member '{}' is already known (family '{}')", m.name, f->name);
        if (o.device_enum == m.device_enum)
          return fmt::format("device member '{}': device_enum {} is already used by '{}'", m.name, m.device_enum, o.name);
      }
    }
  }
  // Stores a copy, so the caller's description may go away. Nothing takes a family out again,
  // which is why pointers to registered families can be kept.
  r.families.push_back(std::make_unique<DEV_FAMILY_DESCRIPTION>(family));
  return {};
}

std::vector<const DEV_FAMILY_DESCRIPTION*> dev_registered_families()
{
  REGISTRY& r = registry();
  std::lock_guard lock(r.mutex);
  // A snapshot: families registered later are not in it. Callers walk it without the lock, which
  // works because a registered family keeps its address and is not edited.
  std::vector<const DEV_FAMILY_DESCRIPTION*> out;
  for (const auto& f : r.families) out.push_back(f.get());
  return out;
}

std::pair<const DEV_FAMILY_DESCRIPTION*, const DEV_MEMBER_DESCRIPTION*> dev_find_member(std::string_view name)
{
  for (const DEV_FAMILY_DESCRIPTION* f : dev_registered_families())
    if (const DEV_MEMBER_DESCRIPTION* m = f->find_member(name)) return {f, m};
  // Both pointers are null together, so testing the member is enough.
  return {nullptr, nullptr};
}

// ------------------------------------------------------------------- parts

namespace {
DEV_PART make_part(const DEV_FAMILY_DESCRIPTION* f, const DEV_MEMBER_DESCRIPTION* m, int speed)
{
  DEV_PART p;
  p.family = f;
  p.member = m;
  p.speed = speed;
  // Must stay the same formula as in DEV_DEVICE::build. ZX3L at speed 2 gives 3 * 16 + 2 = 50 and
  // the name "ZX3L-C2".
  p.part_enum = m->device_enum * 16 + speed;
  p.name = fmt::format("{}-C{}", m->name, speed);
  return p;
}
}  // namespace

std::optional<DEV_PART> dev_find_part(std::string_view text)
{
  const std::string u = upper(text);
  const size_t dash = u.find('-');
  // Without a dash the whole text is the member name, because substr cuts a length of npos to what
  // is there.
  const std::string member = u.substr(0, dash);
  auto [f, m] = dev_find_member(member);
  if (!m) return std::nullopt;
  // The first grade in the list is the default for a text without a suffix, so the order of
  // speed_grades matters. check_member refuses an empty list, which makes front() valid for a
  // checked family.
  int speed = m->speed_grades.front();
  if (dash != std::string::npos) {
    const std::string_view rest = std::string_view(u).substr(dash + 1);
    // The suffix needs the C and at least one more character: "ZX3L-" and "ZX3L-2" are refused,
    // although pvu_get_dev_speed_enum_by_string accepts a bare digit.
    if (rest.size() < 2 || rest[0] != 'C') return std::nullopt;
    int v = 0;
    auto [ptr, ec] = std::from_chars(rest.data() + 1, rest.data() + rest.size(), v);
    // The number must reach the end of the text, which refuses "C2X" and a second dash as in
    // "C2-1".
    if (ec != std::errc() || ptr != rest.data() + rest.size()) return std::nullopt;
    speed = v;
  }
  // Tested for a typed and a default speed alike. The name is then made afresh from the number, so
  // "zx3l-c02" comes out as "ZX3L-C2" if the member has grade 2.
  if (std::find(m->speed_grades.begin(), m->speed_grades.end(), speed) == m->speed_grades.end()) return std::nullopt;
  return make_part(f, m, speed);
}

std::optional<DEV_PART> dev_part_by_enum(int part_enum)
{
  if (part_enum <= 0) return std::nullopt;
  // Undoes the packing in make_part: 50 gives device 3 and speed 2. Numbers below 16 give device
  // 0, and remainders of 0 or 10..15 are not valid grades, so both end without a match.
  const int device_enum = part_enum / 16;
  const int speed = part_enum % 16;
  for (const DEV_FAMILY_DESCRIPTION* f : dev_registered_families())
    for (const auto& m : f->members)
      if (m.device_enum == device_enum &&
          std::find(m.speed_grades.begin(), m.speed_grades.end(), speed) != m.speed_grades.end())
        return make_part(f, &m, speed);
  return std::nullopt;
}
