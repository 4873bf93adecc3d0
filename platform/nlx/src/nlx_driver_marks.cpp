// Inputs whose driver was deleted (nlx_driver_marks.h).
#include "nlx/nlx_driver_marks.h"

#include <fmt/format.h>

#include "nlx/nlx_netlist.h"
#include "nlx/owlt.h"

namespace {

// The top bit of the input's flag byte.
constexpr uint8_t k_driver_deleted = 0x80;

const OWLT::DETAIL::DEFINITION* deleted_driver_trait()
{
  return OWLT::GLOBAL_TRAIT_TABLE_ACCESSOR::get().find_or_create_definition(
      OWLT::OBJECT_KIND::ITERM, OWLT::TYPE_TEXT, PIV_TRAIT_NAME("deleted_driver", "netlist"));
}

}  // namespace

bool nlx_is_driver_deleted(const NLX_ATOM_ITERM* iterm) { return (iterm->get_flag_byte() & k_driver_deleted) != 0; }

// Rewrites one bit and keeps the other seven: 0x05 becomes 0x85 when set and 0x05 again when
// cleared.
void nlx_set_driver_deleted(NLX_ATOM_ITERM* iterm, bool on)
{
  const uint8_t flags = iterm->get_flag_byte();
  iterm->set_flag_byte(uint8_t(on ? (flags | k_driver_deleted) : (flags & ~k_driver_deleted)));
}

void nlx_mark_driver_deleted(NLX_ATOM_ITERM* iterm, const NLX_ATOM_OTERM* driver)
{
  // The flag is set first, so the mark stands even when no driver or definition is there to give a
  // name.
  nlx_set_driver_deleted(iterm, true);
  const OWLT::DETAIL::DEFINITION* def = deleted_driver_trait();
  if (!def || !driver) return;
  OWLT::GLOBAL_TRAIT_TABLE_ACCESSOR::get().set_value(
      *def, iterm,
      fmt::format("{} port {}", driver->get_string_hpath(), nlx_output_port_name(driver->get_port_type())));
}

// Climbs through block boundaries to the first input without a source and tests the mark there,
// not on `iterm`. A source with no equivalent input is a real driver.
bool nlx_lost_its_driver(const NLX_ATOM_ITERM* iterm)
{
  const NLX_ATOM_ITERM* t = iterm;
  while (const NLX_ATOM_OTERM* source = t->get_source(NLX_TRAVERSE_LOCAL)) {
    t = nlx_hier_get_equivalent_iterm(source);
    if (!t) return false;
  }
  return nlx_is_driver_deleted(t) && !t->is_vcc_or_gnd();
}

std::string nlx_deleted_driver_name(const NLX_ATOM_ITERM* iterm)
{
  const OWLT::DETAIL::DEFINITION* def = deleted_driver_trait();
  // Clearing the flag leaves the stored text in place, so the flag decides whether the name still
  // counts.
  if (!def || !nlx_is_driver_deleted(iterm)) return {};
  const std::string* name = OWLT::GLOBAL_TRAIT_TABLE_ACCESSOR::get().get_value_impl<OWLT::TYPE_TEXT>(*def, iterm);
  return name ? *name : std::string();
}
