// The block-configuration model: block definitions, instances of top-level
// place blocks, values kept in the chip's block settings.
#include "x3n3/hevx.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "dev/dev_device.h"
#include "dev/dev_enums.h"
#include "dev/rgv_place.h"
#include "nlx/nlx_design.h"

namespace {

// The first entry of `values` doubles as the default: get_symbol falls back on it and set_symbol
// stores nothing for it, so reordering a list changes what blocks without a stored value read.
HEVX_ATTRIBUTE symbol(std::string name, std::string intent, std::vector<std::string> values, bool modifiable = true)
{
  HEVX_ATTRIBUTE a;
  a.name = std::move(name);
  a.intent = std::move(intent);
  a.kind = HEVX_VALUE_KIND::SYMBOL;
  a.modifiable = modifiable;
  a.values = std::move(values);
  return a;
}

// The default is `width` zeros, the same length accepts() demands, so a width of 3 gives "000".
HEVX_ATTRIBUTE bits(std::string name, std::string intent, size_t width)
{
  HEVX_ATTRIBUTE a;
  a.name = std::move(name);
  a.intent = std::move(intent);
  a.kind = HEVX_VALUE_KIND::BITVEC;
  a.width = width;
  a.default_bits = std::string(width, '0');
  return a;
}

// An attribute the block kind knows of but this block does not have.
HEVX_ATTRIBUTE absent(std::string name)
{
  HEVX_ATTRIBUTE a;
  a.name = std::move(name);
  // An invalid attribute is still found by get_attribute, but accepts() refuses any value for it
  // and get_settings leaves it out. Its kind, OTHER, makes get_symbol and get_bitvec return empty
  // results.
  a.valid = false;
  a.modifiable = false;
  a.kind = HEVX_VALUE_KIND::OTHER;
  return a;
}

// One definition per configurable block kind. Attribute names are also the keys under which values
// are stored in the chip's block settings, so renaming one orphans the values already stored.
struct DEFINITIONS {
  HEVX_BLOCK_DEFINITION lab{"lab",
                            {symbol("lab_power_mode", "power", {"HIGH_SPEED", "LOW_POWER"}),
                             bits("lab_clock_invert", "clock polarity", 3),
                             symbol("lab_type", "kind", {"LAB", "RLAB"}, false), absent("lab_carry_bypass"),
                             [] {
                               HEVX_ATTRIBUTE a = symbol("lab_sense_delay", "sense delay", {"NORMAL", "LONG"});
                               a.settable = false;  // fixed by the fit's timing closure
                               return a;
                             }()}};
  HEVX_BLOCK_DEFINITION io{"io",
                           {symbol("io_standard", "standard", {"LVCMOS18", "LVCMOS12"}, false),
                            symbol("weak_pull_up", "pull-up", {"OFF", "ON"}), bits("io_delay_bits", "delay chain", 10),
                            symbol("bus_hold", "bus hold", {"OFF", "ON"})}};
  HEVX_BLOCK_DEFINITION ram{"ram", {symbol("ram_power_mode", "power", {"HIGH_SPEED", "LOW_POWER"}),
                                    symbol("ram_read_during_write", "read during write", {"DONT_CARE", "OLD_DATA"})}};
  HEVX_BLOCK_DEFINITION mac{"mac", {symbol("mac_power_mode", "power", {"HIGH_SPEED", "LOW_POWER"})}};
  HEVX_BLOCK_DEFINITION pll{"pll", {symbol("pll_bandwidth", "bandwidth", {"AUTO", "LOW", "MEDIUM", "HIGH"})}};
};

const DEFINITIONS& definitions()
{
  // Built on the first call and kept until process exit, so pointers handed out by
  // hevx_block_definition stay good while instances hold them.
  static const DEFINITIONS d;
  return d;
}

const RGV_PLACE_INFO* place_info(const DEV_DEVICE* device)
{
  return device && device->get_die_info() ? device->get_die_info()->get_place_info() : nullptr;
}

}  // namespace

// A symbol must equal a listed value exactly, case included; a bit string must have exactly
// `width` characters, each 0 or 1. For the three-bit lab_clock_invert, "010" passes while "10" and
// "012" fail.
bool HEVX_ATTRIBUTE::accepts(std::string_view value) const
{
  if (!valid) return false;
  if (kind == HEVX_VALUE_KIND::SYMBOL) return std::find(values.begin(), values.end(), value) != values.end();
  if (kind == HEVX_VALUE_KIND::BITVEC)
    return value.size() == width && value.find_first_not_of("01") == std::string_view::npos;
  return false;
}

// Absent attributes are returned too, so a caller to whom that matters must also test `valid`. The
// pointer leads into the definition's own list.
const HEVX_ATTRIBUTE* HEVX_BLOCK_DEFINITION::get_attribute(std::string_view name) const
{
  for (const HEVX_ATTRIBUTE& a : m_attributes)
    if (a.name == name) return &a;
  return nullptr;
}

bool HEVX_BLOCK_DEFINITION::is_valid_attribute(std::string_view name) const
{
  const HEVX_ATTRIBUTE* a = get_attribute(name);
  return a && a->valid;
}

bool HEVX_BLOCK_DEFINITION::is_modifiable(std::string_view name) const
{
  const HEVX_ATTRIBUTE* a = get_attribute(name);
  return a && a->valid && a->modifiable;
}

bool HEVX_BLOCK_DEFINITION::is_symbol_valued(std::string_view name) const
{
  const HEVX_ATTRIBUTE* a = get_attribute(name);
  return a && a->kind == HEVX_VALUE_KIND::SYMBOL;
}

bool HEVX_BLOCK_DEFINITION::is_bitvec_valued(std::string_view name) const
{
  const HEVX_ATTRIBUTE* a = get_attribute(name);
  return a && a->kind == HEVX_VALUE_KIND::BITVEC;
}

bool HEVX_BLOCK_DEFINITION::accepts(std::string_view name, std::string_view value) const
{
  const HEVX_ATTRIBUTE* a = get_attribute(name);
  return a && a->accepts(value);
}

std::string HEVX_BLOCK_DEFINITION::get_intent_name(std::string_view name) const
{
  const HEVX_ATTRIBUTE* a = get_attribute(name);
  return a ? a->intent : std::string();
}

// This switch decides which block kinds count as configured: a null here makes hevx_instance_index
// reject the block. A new kind needs both a member in DEFINITIONS and a case here.
const HEVX_BLOCK_DEFINITION* hevx_block_definition(uint16_t element)
{
  const DEFINITIONS& d = definitions();
  switch (element) {
    case DEV_ELEMENT_LAB: return &d.lab;
    case DEV_ELEMENT_IO: return &d.io;
    case DEV_ELEMENT_RAM: return &d.ram;
    case DEV_ELEMENT_MAC: return &d.mac;
    case DEV_ELEMENT_PLL: return &d.pll;
    default: return nullptr;
  }
}

// Returns the id unchanged when it names a top-level block with a definition, and -1 otherwise. A
// sub-location gives -1, not the id of the block that contains it.
int64_t hevx_instance_index(const DEV_DEVICE* device, int64_t unfolded_instance)
{
  const RGV_PLACE_INFO* info = place_info(device);
  if (!info || unfolded_instance < 0) return -1;
  const RGV_PLACE_BLOCK* block = info->get_place_block(DEV_GID(unfolded_instance));
  if (!block || !block->is_top_level() || !hevx_block_definition(block->get_element_enum())) return -1;
  return unfolded_instance;
}

std::optional<HEVX_INSTANCE> hevx_get_instance(NLX_DESIGN* chip, int64_t id)
{
  if (!chip) return std::nullopt;
  const DEV_DEVICE* device = chip->device();
  // The separate sign test matters: for id -1 the index is also -1, so the comparison alone would
  // let it through. Past this line the place info, the block and its definition are known to
  // exist, which is why they are used untested below.
  if (hevx_instance_index(device, id) != id || id < 0) return std::nullopt;
  const RGV_PLACE_BLOCK* block = place_info(device)->get_place_block(DEV_GID(id));
  return HEVX_INSTANCE(chip, device, id, hevx_block_definition(block->get_element_enum()));
}

std::string HEVX_INSTANCE::get_name() const
{
  const RGV_PLACE_BLOCK* block = place_info(m_device)->get_place_block(DEV_GID(m_id));
  // A LAB placed at x 3, y 5, z 0 is called "lab_X3_Y5_N0".
  return fmt::format("{}_X{}_Y{}_N{}", m_definition->get_name(), block->get_x(), block->get_y(), block->get_z());
}

std::string HEVX_INSTANCE::get_parent_name() const
{
  return m_device ? m_device->get_part_name() + "_config" : std::string("config");
}

std::string HEVX_INSTANCE::get_path_str(std::string_view separator) const
{
  return get_parent_name() + std::string(separator) + get_name();
}

// Gives an empty string for an unknown or non-symbol attribute, otherwise the stored value or,
// without one, the default.
std::string HEVX_INSTANCE::get_symbol(std::string_view attribute) const
{
  const HEVX_ATTRIBUTE* a = m_definition->get_attribute(attribute);
  if (!a || a->kind != HEVX_VALUE_KIND::SYMBOL || a->values.empty()) return {};
  // Only values that differ from the default are stored, so a missing block or attribute is the
  // normal case and means the default.
  const auto block = m_chip->block_settings().find(uint32_t(m_id));
  if (block != m_chip->block_settings().end()) {
    const auto it = block->second.find(a->name);
    if (it != block->second.end() && !it->second.is_bits) return it->second.value;
  }
  return a->values.front();
}

ZTL_BOOL_VECTOR HEVX_INSTANCE::get_bitvec(std::string_view attribute) const
{
  const HEVX_ATTRIBUTE* a = m_definition->get_attribute(attribute);
  if (!a || a->kind != HEVX_VALUE_KIND::BITVEC) return {};
  std::string text = a->default_bits;
  const auto block = m_chip->block_settings().find(uint32_t(m_id));
  if (block != m_chip->block_settings().end()) {
    const auto it = block->second.find(a->name);
    if (it != block->second.end() && it->second.is_bits) text = it->second.value;
  }
  // Stored text with characters other than 0 and 1 reads as zeros of the declared width.
  return hevx_bits_from_text(text).value_or(ZTL_BOOL_VECTOR(a->width));
}

namespace {
// Keeps the settings map minimal: setting a default erases the entry, and a block left without
// entries is erased as well. Setting lab_power_mode to LOW_POWER and then back to HIGH_SPEED
// leaves the map as if it had never been touched.
void store(NLX_DESIGN* chip, uint32_t block, const std::string& attribute, NLX_BLOCK_SETTING setting, bool is_default)
{
  NLX_BLOCK_SETTINGS& all = chip->block_settings();
  if (is_default) {
    // Looked up with find, since operator[] would create an empty entry for a block that is merely
    // being reset.
    auto it = all.find(block);
    if (it == all.end()) return;
    it->second.erase(attribute);
    if (it->second.empty()) all.erase(it);
    return;
  }
  all[block][attribute] = std::move(setting);
}
}  // namespace

bool HEVX_INSTANCE::set_symbol(std::string_view attribute, const std::string& value)
{
  const HEVX_ATTRIBUTE* a = m_definition->get_attribute(attribute);
  if (!a || a->kind != HEVX_VALUE_KIND::SYMBOL || !a->accepts(value)) return false;
  // accepts() found the value in the list, so the list is not empty and front() is valid.
  store(m_chip, uint32_t(m_id), a->name, {false, value}, value == a->values.front());
  return true;
}

bool HEVX_INSTANCE::set_bitvec(std::string_view attribute, const ZTL_BOOL_VECTOR& value)
{
  const HEVX_ATTRIBUTE* a = m_definition->get_attribute(attribute);
  const std::string text = hevx_bits_to_text(value);
  // The width is checked through the text length, so a vector of another width is refused rather
  // than padded or cut.
  if (!a || a->kind != HEVX_VALUE_KIND::BITVEC || !a->accepts(text)) return false;
  store(m_chip, uint32_t(m_id), a->name, {true, text}, text == a->default_bits);
  return true;
}

std::string hevx_bits_to_text(const ZTL_BOOL_VECTOR& bits)
{
  std::string text;
  text.reserve(bits.size());
  // The highest bit comes first, so bit 0 is the last character: three bits with 0 and 1 set give
  // "011". Testing before the decrement lets an empty vector end the loop without the unsigned
  // index wrapping.
  for (size_t i = bits.size(); i-- > 0;) text += bits.test(i) ? '1' : '0';
  return text;
}

std::optional<ZTL_BOOL_VECTOR> hevx_bits_from_text(std::string_view text)
{
  // Empty text passes this test and yields an empty vector, not nullopt.
  if (text.find_first_not_of("01") != std::string_view::npos) return std::nullopt;
  ZTL_BOOL_VECTOR bits(text.size());
  // Mirrors hevx_bits_to_text: in "100" the first character is reached at i = 2 and sets bit 2.
  for (size_t i = 0; i < text.size(); ++i)
    if (text[text.size() - 1 - i] == '1') bits.set(i);
  return bits;
}

std::string hevx_bits_to_hex(const ZTL_BOOL_VECTOR& bits)
{
  // Rounds up to whole digits: 10 bits take (10 + 3) / 4 = 3 digits. The bits 10100101 give
  // "0xA5", and an empty vector gives just "0x".
  const size_t digits = (bits.size() + 3) / 4;
  std::string text = "0x";
  for (size_t k = digits; k-- > 0;) {
    unsigned value = 0;
    for (size_t b = 0; b < 4; ++b)
      if (bits.test(4 * k + b)) value |= 1u << b;
    text += "0123456789ABCDEF"[value];
  }
  return text;
}

// ------------------------------------------------------------ settings

HEVX_SETTINGS HEVX_INSTANCE::get_settings() const
{
  HEVX_SETTINGS out;
  for (const HEVX_ATTRIBUTE& a : m_definition->attributes()) {
    if (!a.valid) continue;
    if (a.kind == HEVX_VALUE_KIND::SYMBOL) out["attr." + a.name] = get_symbol(a.name);
    else if (a.kind == HEVX_VALUE_KIND::BITVEC) out["attr." + a.name] = hevx_bits_to_text(get_bitvec(a.name));
  }
  // Derived settings are copied last, so they would win over a stored attribute with the same key;
  // the "attr." prefix keeps the two groups apart.
  if (m_derived)
    for (const auto& [name, value] : *m_derived) out[name] = value;
  return out;
}

// Several values under one name are joined with ";" in sorted order, so the result does not depend
// on the order in which they were added. That lets two builds that visit the design differently
// compare equal. Duplicates are kept: "in2", "in1", "in1" become "in1;in1;in2". A value must not
// itself contain ";", because the split below would take it for several.
void hevx_add_setting(HEVX_SETTINGS& settings, const std::string& name, const std::string& value)
{
  auto [it, added] = settings.emplace(name, value);
  if (added) return;
  std::vector<std::string> values;
  for (size_t from = 0;;) {
    const size_t cut = it->second.find(';', from);
    values.push_back(it->second.substr(from, cut == std::string::npos ? std::string::npos : cut - from));
    if (cut == std::string::npos) break;
    from = cut + 1;
  }
  values.push_back(value);
  std::sort(values.begin(), values.end());
  it->second = fmt::format("{}", fmt::join(values, ";"));
}

// ------------------------------------------------------------ chip

std::unique_ptr<HEVX_CHIP> HEVX_CHIP::create_dense(NLX_DESIGN* design)
{
  // A dense chip keeps no id list: has_top_level_instance asks the device each time, and the walk
  // here only counts the blocks.
  std::unique_ptr<HEVX_CHIP> chip(new HEVX_CHIP(design, true));
  const RGV_PLACE_INFO* info = design ? place_info(design->device()) : nullptr;
  if (info)
    for (uint32_t g = 0; g < info->get_num_place_ids(); ++g)
      if (hevx_instance_index(design->device(), g) == int64_t(g)) ++chip->m_dense_count;
  return chip;
}

std::unique_ptr<HEVX_CHIP> HEVX_CHIP::create_sparse(NLX_DESIGN* design, const std::vector<int64_t>& ids)
{
  std::unique_ptr<HEVX_CHIP> chip(new HEVX_CHIP(design, false));
  const DEV_DEVICE* device = design ? design->device() : nullptr;
  // Ids that name no configurable block are dropped silently, so the chip may hold fewer blocks
  // than were asked for.
  for (int64_t id : ids)
    if (id >= 0 && hevx_instance_index(device, id) == id) chip->m_ids.push_back(id);
  // The ids must be sorted and unique for the binary search in has_top_level_instance; {7, 3, 7}
  // becomes {3, 7}.
  std::sort(chip->m_ids.begin(), chip->m_ids.end());
  chip->m_ids.erase(std::unique(chip->m_ids.begin(), chip->m_ids.end()), chip->m_ids.end());
  return chip;
}

bool HEVX_CHIP::has_top_level_instance(int64_t id) const
{
  if (id < 0) return false;
  if (m_dense) return m_design && hevx_instance_index(m_design->device(), id) == id;
  return std::binary_search(m_ids.begin(), m_ids.end(), id);
}

std::optional<HEVX_INSTANCE> HEVX_CHIP::get_top_level_instance(int64_t id) const
{
  if (!has_top_level_instance(id)) return std::nullopt;
  const std::optional<HEVX_INSTANCE> plain = hevx_get_instance(m_design, id);
  if (!plain) return std::nullopt;
  // The instance gets a pointer into m_derived, or null when nothing was derived for the block.
  // Fetch the instance again after clear_derived_settings, which destroys the settings it points
  // to.
  const auto it = m_derived.find(id);
  return HEVX_INSTANCE(m_design, m_design->device(), id, &plain->get_definition(),
                       it == m_derived.end() ? nullptr : &it->second);
}

HEVX_SETTINGS* HEVX_CHIP::derived_settings(int64_t id)
{
  // The first request for a held block creates its empty settings; a block outside the chip gives
  // null and leaves the map alone.
  return has_top_level_instance(id) ? &m_derived[id] : nullptr;
}

void HEVX_CHIP::clear_derived_settings(int64_t id) { m_derived.erase(id); }
