// Status texts, LAB sub-location tables and the per-hop delay record.
#include "lur/lur_types.h"
#include "lur/lur_failure.h"

#include "dev/dev_location.h"

const char* lur_status_text(int index)
{
  // The position is the index, so entries cannot be reordered or inserted freely. The texts are
  // not unique (2 equals 21, and 13 and 23 differ only in case), so a text does not identify its
  // index.
  static const char* const texts[24] = {
      "rowclock overuse or Ravel-register clock overuse or outside of clock region",
      "illegal location",
      "ALP legality failure",
      "LAB legality failure (likely due to control signal legality)",
      "the Incremental Router does not support this type of route",
      "no-route",
      "non-global Ravel-register clock not supported",
      "global source was not routed on the clock network",
      "failure to place Ravel-register on existing routing",
      "incremental timing don't touch on an affected node",
      "incremental timing don't touch on affected routing",
      "only connection changes are supported for periphery nodes",
      "incomplete placement",
      "success!",
      "node having dedicated wiring",
      "conflict with location or Pinfold constraint",
      "clock legality failure",
      "unsupported node type",
      "non-LAB location for a LAB node",
      "mixing nodes in a LAB from different partitions",
      "no empty location found",
      "ALP legality failure",
      "illegal operation",
      "Success!",
  };
  // An index outside 0 to 23 gives an empty text rather than null. The bound repeats the array
  // size, and both must change together.
  return index >= 0 && index < 24 ? texts[index] : "";
}

// Without a rule the plain status text is returned. With the rule "too many clocks", status 3
// becomes "LAB legality failure (too many clocks)".
std::string lur_implement_failure_text(int status, const std::string& rule)
{
  if (rule.empty()) return lur_implement_status_text(status);
  // Status 3's text guesses at control signals; the rule replaces the guess.
  const std::string base = status == LUR_IMPLEMENT_LAB_LEGALITY ? "LAB legality failure" : lur_implement_status_text(status);
  return base + " (" + rule + ")";
}

LUR_LAB_SUBLOCATION_TABLE lur_make_lab_sublocation_table()
{
  // Sub-locations that are not registers are skipped and keep whatever the freshly constructed
  // table holds for them.
  LUR_LAB_SUBLOCATION_TABLE t;
  for (int z = 0; z < DEV_LAB::SUBLOCS; ++z)
    if (DEV_LAB::is_register_z(z))
      t[z] = LAB::LAB_SUBLOCATION_INFO{LAB::ALE_HALF(DEV_LAB::half(z)), DEV_LAB::ale_slot(z)};
  return t;
}

// Maps slot, half and type back to a sub-location. Each slot gives four keys, from halves 0 and 1
// with types 2 and 3, or three when the flag drops half 1 with type 3.
LUR_LAB_VOLU_TABLE lur_make_lab_volu_table(bool omit_half1_type3)
{
  LUR_LAB_VOLU_TABLE t;
  for (int slot = 0; slot < DEV_LAB::ALE_SLOTS; ++slot)
    for (int h = 0; h < 2; ++h)
      for (int type = 2; type <= 3; ++type) {
        if (omit_half1_type3 && h == 1 && type == 3) continue;
        t[LAB::LAB_VOLU_KEY{slot, LAB::ALE_HALF(h), LAB::LAB_LOCATION_TYPE(type)}] = DEV_LAB::volu_z(slot, h, type);
      }
  return t;
}

// Returns a copy. An unknown pair gives an empty list, which looks the same as a pair recorded
// without hops.
std::vector<std::pair<int32_t, int32_t>> LUR_IR_RESULT::get_delay_estimate(const NLX_ATOM_OTERM* driver,
                                                                           const NLX_ATOM_ITERM* sink) const
{
  auto it = m_hops.find({driver, sink});
  return it == m_hops.end() ? std::vector<std::pair<int32_t, int32_t>>{} : it->second;
}

// A second call for the same pair replaces the earlier hops; it does not append to them.
void LUR_IR_RESULT::add(const NLX_ATOM_OTERM* driver, const NLX_ATOM_ITERM* sink,
                        std::vector<std::pair<int32_t, int32_t>> hops)
{
  m_hops[{driver, sink}] = std::move(hops);
}
