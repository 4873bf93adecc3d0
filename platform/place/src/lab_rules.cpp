// The LAB rules (see lab_rules.h for the rules themselves).
#include "place/lab_rules.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "dev/dev_device.h"
#include "dev/rgv_place.h"
#include "msg/msg.h"
#include "nlx/nlx_netlist.h"
#include "place_internal.h"

using namespace place_detail;

namespace place_detail {
// Messages name an atom by its hierarchical path. An atom with an empty path is named by its id,
// so that id 42 reads "atom 42".
std::string atom_label(const NLX_ATOM_NODE* n)
{
  std::string s = n->get_string_hpath();
  return s.empty() ? fmt::format("atom {}", n->get_id()) : s;
}
}  // namespace place_detail

namespace {

// Used only for the wording of SITE violations. Its tests are those of lab_site_fits, so a z that
// matches none of the kinds there reads "no LAB position" here.
const char* position_kind(int z)
{
  if (DEV_LAB::is_lut_z(z)) return "a LUT position";
  if (DEV_LAB::is_register_z(z)) return "a register position";
  if (DEV_LAB::is_volu_z(z)) return "a LAB-VOLU position";
  return "no LAB position";
}

// Reduces a clock, enable or clear terminal to a value that can be compared. A driven terminal is
// known by its driver, a tied one by constant 1 (GND) or 2 (VCC), and both also carry the
// terminal's inversion.
LAB_USAGE::CONTROL_KEY control_key(const NLX_ATOM_ITERM* t)
{
  LAB_USAGE::CONTROL_KEY k;
  if (!t) return k;
  if (const NLX_ATOM_OTERM* d = driver_of(t)) {
    k.driver = d;
    k.present = true;
  } else if (t->is_vcc_or_gnd()) {
    k.constant = t->is_vcc() ? 2 : 1;
    k.present = true;
  } else {
    // Leaves before the inversion is read, so a terminal that is neither driven nor tied gives the
    // same key as a missing terminal, whatever its inversion flag says.
    return k;
  }
  k.inverted = t->is_inverted();
  return k;
}

std::string key_text(const LAB_USAGE::CONTROL_KEY& k)
{
  std::string s = k.driver ? atom_label(k.driver->get_my_node())
                           : k.constant == 2 ? std::string("VCC") : k.constant == 1 ? std::string("GND") : std::string("none");
  if (k.inverted) s += " (inverted)";
  return s;
}

// Sorts the finished texts rather than the keys, so that the message does not depend on the
// iteration order of the map.
template <class MAP>
std::string key_list(const MAP& m)
{
  std::vector<std::string> names;
  for (const auto& [k, n] : m) names.push_back(key_text(k));
  std::sort(names.begin(), names.end());
  return fmt::format("{}", fmt::join(names, ", "));
}

}  // namespace

const char* lab_rule_name(LAB_RULE rule)
{
  switch (rule) {
    case LAB_RULE::SITE: return "site";
    case LAB_RULE::OCCUPIED: return "occupied";
    case LAB_RULE::ALE_INPUTS: return "ale_inputs";
    case LAB_RULE::HALF_CONTROL: return "half_control";
    case LAB_RULE::LAB_INPUTS: return "lab_inputs";
    case LAB_RULE::CLOCKS: return "clocks";
    case LAB_RULE::CONTROL_SIGNALS: return "control_signals";
  }
  return "?";
}

// The negation-free test for membership in a LAB: any LUT kind or any flip-flop counts, and null
// gives false.
bool lab_is_lab_atom(const NLX_ATOM_NODE* atom) { return atom && (is_lut_kind(atom) || atom->is_ff()); }

// Compares the same three terminals that fill_entry stores as clock, enable and clear, so this
// answer for two loose registers has to stay in step with half_ok. A terminal missing on both
// sides counts as equal. A null atom gives false.
bool lab_registers_share_control(const NLX_ATOM_NODE* a, const NLX_ATOM_NODE* b)
{
  if (!a || !b) return false;
  for (uint16_t type : {NLX_IPORT::CLK, NLX_IPORT::SECONDARY_3, NLX_IPORT::SECONDARY_2})
    if (!(control_key(a->get_input_term_by_type(type)) == control_key(b->get_input_term_by_type(type)))) return false;
  return true;
}

// Decides by kind alone and knows nothing of what the position already holds. Both add methods
// rely on the null test here to refuse an empty atom.
bool lab_site_fits(const NLX_ATOM_NODE* atom, int z)
{
  if (!atom) return false;
  if (DEV_LAB::is_lut_z(z)) return is_lut_kind(atom);
  if (DEV_LAB::is_register_z(z)) return is_lab_register(atom);
  if (DEV_LAB::is_volu_z(z)) return atom->is_volu_register();
  return false;
}

bool LAB_CHECK_RESULT::has(LAB_RULE rule) const
{
  return std::any_of(violations.begin(), violations.end(), [&](const LAB_VIOLATION& v) { return v.rule == rule; });
}

std::string LAB_CHECK_RESULT::describe() const
{
  std::string out;
  for (const LAB_VIOLATION& v : violations) {
    if (!out.empty()) out += '\n';
    out += v.text;
  }
  return out;
}

// Works in two stages. Atoms with a bad position, a wrong kind or a taken position are reported
// one by one and left out of the usage; the counted rules are then judged on the atoms that
// remain. A group can therefore show a SITE violation and still have its ALE or LAB counts
// checked.
LAB_CHECK_RESULT lab_check(std::span<const LAB_ATOM> atoms, const LAB_RULES& rules)
{
  LAB_CHECK_RESULT r;
  // Remembers who took each position first, so that an OCCUPIED message can name both atoms.
  std::array<const NLX_ATOM_NODE*, DEV_LAB::ALL_SUBLOCS> at{};
  // One usage per thread, emptied for each check: making one (its hundred
  // positions) cost more than the check of a six-slot group, which the ALE
  // engine and the edit engine's legaliser ask for by the ten thousand.
  thread_local LAB_USAGE usage;
  // The usage still holds the group of the previous call on this thread, and that call may have
  // had other limits, so both are replaced before anything is added.
  usage.clear(rules);
  for (const LAB_ATOM& a : atoms) {
    if (!a.atom) continue;
    if (a.z < 0 || a.z >= DEV_LAB::ALL_SUBLOCS) {
      r.violations.push_back({LAB_RULE::SITE, {a.z}, fmt::format("{}: z {} is not a position of a LAB", atom_label(a.atom), a.z)});
      continue;
    }
    if (!lab_site_fits(a.atom, a.z)) {
      r.violations.push_back({LAB_RULE::SITE, {a.z},
                              fmt::format("{}: a {} cannot sit on z {} ({})", atom_label(a.atom),
                                          nlx_atom_type_name(a.atom->get_atom_type()), a.z, position_kind(a.z))});
      continue;
    }
    // The first atom in the input keeps the position and later ones are reported against it, so
    // the order of the input decides which atom is counted.
    if (at[size_t(a.z)]) {
      r.violations.push_back({LAB_RULE::OCCUPIED, {a.z},
                              fmt::format("z {} holds both {} and {}", a.z, atom_label(at[size_t(a.z)]), atom_label(a.atom))});
      continue;
    }
    at[size_t(a.z)] = a.atom;
    // The result can be ignored: range, fit and occupancy, the three reasons for add to refuse,
    // have been tested above.
    usage.add(a.atom, a.z);
  }
  for (LAB_VIOLATION& v : usage.violations()) r.violations.push_back(std::move(v));
  return r;
}

// Groups atoms by the LAB block that contains their location. Null atoms, atoms without a legal
// place location and atoms outside a LAB are dropped silently. The map is keyed by block id, so
// the result comes out in ascending id order; without a die it is empty.
std::vector<LAB_PLACED> lab_group_placed_atoms(const DEV_DIE_INFO* die, std::span<NLX_ATOM_NODE* const> atoms)
{
  std::map<DEV_GID, LAB_PLACED> by_block;
  if (!die) return {};
  const RGV_PLACE_INFO* pi = die->get_place_info();
  for (NLX_ATOM_NODE* a : atoms) {
    if (!a) continue;
    DEV_GID loc = a->get_location_index();
    if (loc == DEV_ILLEGAL_GLOBAL_ID || !dev_gid_is_place(loc)) continue;
    const RGV_PLACE_BLOCK* b = pi->get_place_block(loc);
    if (!b || b->is_top_level()) continue;
    const RGV_PLACE_BLOCK* c = b->get_container();
    if (!c || c->get_element_enum() != DEV_ELEMENT_LAB) continue;
    // The block's z is turned into a position within its LAB by subtracting the container's first
    // sublocation. With a first sublocation of 2, a block at z 7 becomes position 5.
    int z = b->get_z() - c->get_first_sublocation_n();
    if (z < 0 || z >= DEV_LAB::ALL_SUBLOCS) continue;
    LAB_PLACED& p = by_block[c->get_id()];
    p.block = c->get_id();
    p.atoms.push_back({z, a});
  }
  std::vector<LAB_PLACED> out;
  out.reserve(by_block.size());
  for (auto& [id, p] : by_block) {
    // Stable, so two atoms on one position keep their input order, which matters to lab_check
    // because it keeps the first.
    std::stable_sort(p.atoms.begin(), p.atoms.end(), [](const LAB_ATOM& x, const LAB_ATOM& y) { return x.z < y.z; });
    out.push_back(std::move(p));
  }
  return out;
}

// ------------------------------------------------------------------ LAB_USAGE

size_t LAB_USAGE::KEY_HASH::operator()(const CONTROL_KEY& k) const
{
  // Inversion and constant enter the hash beside the driver. For one driver hash h, the plain key
  // gives h * 31 + 2 and the inverted one h * 31 + 3.
  size_t h = std::hash<const void*>{}(k.driver);
  return h * 31u + size_t(k.constant) * 7u + (k.inverted ? 1u : 0u) + (k.present ? 2u : 0u);
}

// The caches start at the true values of an empty LAB: no inputs in any ALE slot and all halves in
// order. A value of -1 marks a slot that has to be counted again.
LAB_USAGE::LAB_USAGE(const LAB_RULES& rules) : m_rules(rules), m_entries(DEV_LAB::ALL_SUBLOCS)
{
  m_group_inputs.fill(0);
  m_group_halves_ok.fill(1);
}

void LAB_USAGE::clear()
{
  // A position without an atom holds an empty entry (add, remove and clear
  // leave it so): only the held ones are emptied, up to the last of them.
  int held = m_atoms;
  for (auto e = m_entries.begin(); held > 0 && e != m_entries.end(); ++e)
    if (e->atom) {
      *e = ENTRY{};
      --held;
    }
  m_atoms = m_luts = m_registers = 0;
  m_members.clear();
  m_data_uses.clear();
  m_outside_inputs = 0;
  m_clocks.clear();
  m_control.clear();
  m_group_inputs.fill(0);
  m_group_halves_ok.fill(1);
}

// The caches hold signal counts and register matches, not verdicts against the limits, so new
// limits need no further invalidation.
void LAB_USAGE::clear(const LAB_RULES& rules)
{
  clear();
  m_rules = rules;
}

const NLX_ATOM_NODE* LAB_USAGE::atom_at(int z) const
{
  return z >= 0 && z < DEV_LAB::ALL_SUBLOCS ? m_entries[size_t(z)].atom : nullptr;
}

// Walks the positions upwards, so the result is in ascending z whatever the order in which the
// atoms were added.
std::vector<LAB_ATOM> LAB_USAGE::atoms() const
{
  std::vector<LAB_ATOM> out;
  for (int z = 0; z < DEV_LAB::ALL_SUBLOCS; ++z)
    if (m_entries[size_t(z)].atom) out.push_back({z, m_entries[size_t(z)].atom});
  return out;
}

// Collects what the counting needs from the atom's terminals, without looking at a position or at
// the LAB's other atoms. Signals are kept once per terminal, duplicates included, so that count_in
// and count_out see the same number of uses.
void LAB_USAGE::fill_entry(ENTRY& e, const NLX_ATOM_NODE* atom)
{
  e = ENTRY{};
  e.atom = atom;
  // Outputs are recorded for every kind, before the early return below, because a signal driven
  // from inside the LAB must stop counting as an outside input even when its driver takes no other
  // resources.
  for (NLX_ATOM_OTERM* o : atom->oterms()) e.outputs.push_back(o);
  if (atom->is_volu_register()) return;  // pipeline registers take no LAB resources here
  if (atom->is_ff()) {
    e.is_register = true;
    for (NLX_ATOM_ITERM* t : atom->iterms()) {
      switch (t->get_port_type()) {
        case NLX_IPORT::D:
          if (const NLX_ATOM_OTERM* d = driver_of(t)) e.data.push_back(d);
          break;
        case NLX_IPORT::CLK:
          e.clock = control_key(t);
          // A clock is global when either its terminal says so or its driver belongs to the clock
          // network. Global clocks count against the clock limit but not against the control
          // signals.
          e.clock_global = t->is_global() || (e.clock.driver && is_clock_network_driver(e.clock.driver->get_my_node()));
          break;
        case NLX_IPORT::SECONDARY_3: e.enable = control_key(t); break;
        case NLX_IPORT::SECONDARY_2: e.clear = control_key(t); break;
        default: break;
      }
    }
    return;
  }
  for (NLX_ATOM_ITERM* t : atom->iterms()) {
    const uint16_t type = t->get_port_type();
    if (type == NLX_IPORT::ARITH || type == NLX_IPORT::BOX_OR_PAD_IN) continue;
    // This clock goes to the clock count and skips the data list, so it does not use up an ALE
    // input.
    if (type == NLX_IPORT::LUTRAM_CLK) {
      e.clock = control_key(t);
      e.clock_global = t->is_global() || (e.clock.driver && is_clock_network_driver(e.clock.driver->get_my_node()));
      continue;
    }
    if (const NLX_ATOM_OTERM* d = driver_of(t)) e.data.push_back(d);
  }
}

// Keeps m_outside_inputs equal to the number of distinct signals in m_data_uses whose driver is
// not a member. If a LUT here reads s from a register elsewhere, the count is 1; adding that
// register takes it back to 0, and its own D input may then raise it again.
void LAB_USAGE::count_in(const ENTRY& e)
{
  // Must come before the data loop, or an atom that reads its own output would count that signal
  // as coming from outside.
  m_members.insert(e.atom);
  // Must also come before the data loop: a signal first used by the atom itself was never counted
  // as outside, and taking it off here would make the total too small.
  for (const NLX_ATOM_OTERM* o : e.outputs)
    if (m_data_uses.contains(o)) --m_outside_inputs;  // was counted as coming from outside
  for (const NLX_ATOM_OTERM* s : e.data)
    if (m_data_uses[s]++ == 0 && !m_members.contains(s->get_my_node())) ++m_outside_inputs;
  // Only driven keys are counted, so terminals tied to VCC or GND use neither a clock nor a
  // control signal. A non-global clock that also serves as an enable with the same key takes one
  // control entry with two uses.
  if (e.clock.driver) {
    ++m_clocks[e.clock];
    if (!e.clock_global) ++m_control[e.clock];
  }
  if (e.enable.driver) ++m_control[e.enable];
  if (e.clear.driver) ++m_control[e.clear];
}

// Undoes count_in in the reverse order. The data uses go while the atom is still a member, so its
// own feedback is not subtracted; after the atom has left, its outputs still read here become
// outside inputs.
void LAB_USAGE::count_out(const ENTRY& e)
{
  for (const NLX_ATOM_OTERM* s : e.data) {
    auto it = m_data_uses.find(s);
    if (it == m_data_uses.end()) continue;
    if (--it->second == 0) {
      m_data_uses.erase(it);
      if (!m_members.contains(s->get_my_node())) --m_outside_inputs;
    }
  }
  m_members.erase(e.atom);
  for (const NLX_ATOM_OTERM* o : e.outputs)
    if (m_data_uses.contains(o)) ++m_outside_inputs;  // its sinks here now see it from outside
  // Entries are erased at zero because the limits are compared with the size of the map.
  auto dec = [](auto& map, const CONTROL_KEY& k) {
    auto it = map.find(k);
    if (it != map.end() && --it->second == 0) map.erase(it);
  };
  if (e.clock.driver) {
    dec(m_clocks, e.clock);
    if (!e.clock_global) dec(m_control, e.clock);
  }
  if (e.enable.driver) dec(m_control, e.enable);
  if (e.clear.driver) dec(m_control, e.clear);
}

// Refuses only a bad, taken or unsuitable position, and then changes nothing. It does not test the
// counted rules, so the LAB may be illegal after a true result; try_add is the variant that
// checks.
bool LAB_USAGE::add(const NLX_ATOM_NODE* atom, int z)
{
  if (z < 0 || z >= DEV_LAB::ALL_SUBLOCS || m_entries[size_t(z)].atom || !lab_site_fits(atom, z)) return false;
  ENTRY& e = m_entries[size_t(z)];
  fill_entry(e, atom);
  return place_entry(e, z);
}

bool LAB_USAGE::place_entry(const ENTRY& filled, int z)
{
  ENTRY& e = m_entries[size_t(z)];
  // add(atom, z) fills the slot in place and passes that same entry, whereas the facts variant
  // passes one from elsewhere that has to be copied in.
  if (&e != &filled) e = filled;
  count_in(e);
  ++m_atoms;
  if (is_lut_kind(e.atom))
    ++m_luts;
  else ++m_registers;
  // Only core positions belong to an ALE slot, and only the slot that changed has its two cached
  // answers dropped.
  if (DEV_LAB::is_core_z(z)) {
    m_group_inputs[size_t(DEV_LAB::ale_slot(z))] = -1;
    m_group_halves_ok[size_t(DEV_LAB::ale_slot(z))] = -1;
  }
  return true;
}

// The facts depend on the atom alone, so one set serves for trying many positions and LABs without
// walking the terminals again. They must be made anew when the atom's connections change.
LAB_USAGE::ATOM_FACTS LAB_USAGE::facts_of(const NLX_ATOM_NODE* atom)
{
  ATOM_FACTS f;
  fill_entry(f.m_entry, atom);
  return f;
}

bool LAB_USAGE::add(const ATOM_FACTS& facts, int z)
{
  const NLX_ATOM_NODE* atom = facts.m_entry.atom;
  if (z < 0 || z >= DEV_LAB::ALL_SUBLOCS || m_entries[size_t(z)].atom || !lab_site_fits(atom, z)) return false;
  return place_entry(facts.m_entry, z);
}

// Tests the whole LAB after adding, so it also fails when the LAB was illegal already for another
// reason. On false the atom is taken out again.
bool LAB_USAGE::try_add(const ATOM_FACTS& facts, int z)
{
  if (!add(facts, z)) return false;
  if (legal()) return true;
  remove(z);
  return false;
}

// All or nothing, with the rules tested only once the whole group is in. An intermediate state may
// break a limit that a later atom repairs, for instance by bringing in the driver of a signal
// counted as outside. facts[i] must describe atoms[i], as the position comes from one and the
// contents from the other.
bool LAB_USAGE::try_add(std::span<const LAB_ATOM> atoms, std::span<const ATOM_FACTS* const> facts)
{
  MSG_ASSERT(facts.size() == atoms.size(), "lab_facts");
  size_t done = 0;
  for (; done < atoms.size(); ++done)
    if (!add(*facts[done], atoms[done].z)) break;
  if (done == atoms.size() && legal()) return true;
  // Only the atoms that went in are removed. If the third of four is refused, done is 2 and the
  // loop removes index 1, then 0.
  for (size_t i = done; i-- > 0;) remove(atoms[i].z);
  return false;
}

void LAB_USAGE::remove(int z)
{
  if (z < 0 || z >= DEV_LAB::ALL_SUBLOCS || !m_entries[size_t(z)].atom) return;
  ENTRY& e = m_entries[size_t(z)];
  // The counts and the kind test below read the entry, so it may be emptied only after them.
  count_out(e);
  --m_atoms;
  if (is_lut_kind(e.atom)) --m_luts;
  else --m_registers;
  e = ENTRY{};
  if (DEV_LAB::is_core_z(z)) {
    m_group_inputs[size_t(DEV_LAB::ale_slot(z))] = -1;
    m_group_halves_ok[size_t(DEV_LAB::ale_slot(z))] = -1;
  }
}

bool LAB_USAGE::try_add(const NLX_ATOM_NODE* atom, int z)
{
  if (!add(atom, z)) return false;
  if (legal()) return true;
  remove(z);
  return false;
}

// The same all-or-nothing attempt as with prepared facts, reading each atom's terminals as it is
// added.
bool LAB_USAGE::try_add(std::span<const LAB_ATOM> atoms)
{
  size_t done = 0;
  for (; done < atoms.size(); ++done)
    if (!add(atoms[done].atom, atoms[done].z)) break;
  if (done == atoms.size() && legal()) return true;
  for (size_t i = done; i-- > 0;) remove(atoms[i].z);
  return false;
}

// Adds the atom for a moment, lists the violations and removes it again, which is why the method
// is not const. The answer is the first violation of the whole LAB and may concern atoms that were
// there before.
std::optional<LAB_VIOLATION> LAB_USAGE::why_not(const NLX_ATOM_NODE* atom, int z)
{
  if (z < 0 || z >= DEV_LAB::ALL_SUBLOCS)
    return LAB_VIOLATION{LAB_RULE::SITE, {z}, fmt::format("z {} is not a position of a LAB", z)};
  if (!lab_site_fits(atom, z))
    return LAB_VIOLATION{LAB_RULE::SITE, {z},
                         fmt::format("{}: a {} cannot sit on z {} ({})", atom_label(atom),
                                     nlx_atom_type_name(atom->get_atom_type()), z, position_kind(z))};
  if (m_entries[size_t(z)].atom)
    return LAB_VIOLATION{LAB_RULE::OCCUPIED, {z},
                         fmt::format("z {} holds {} already", z, atom_label(m_entries[size_t(z)].atom))};
  add(atom, z);
  std::vector<LAB_VIOLATION> v = violations();
  remove(z);
  if (v.empty()) return std::nullopt;
  return std::move(v.front());
}

// Counts the distinct data signals of one ALE. If one LUT reads a, b, c and the other b, c, d,
// that is 4; a register fed by the LUT of its own half adds nothing, while one fed by e makes it
// 5. A register fed by the other half's LUT does count.
int LAB_USAGE::group_inputs(int slot) const
{
  // The reference writes through to the cache, so even this const method changes the object.
  int8_t& cached = m_group_inputs[size_t(slot)];
  if (cached >= 0) return cached;
  boost::container::small_vector<const NLX_ATOM_OTERM*, 16> seen;
  auto note = [&](const NLX_ATOM_OTERM* s) {
    if (std::find(seen.begin(), seen.end(), s) == seen.end()) seen.push_back(s);
  };
  for (int h = 0; h < 2; ++h) {
    const ENTRY& lut = m_entries[size_t(DEV_LAB::lut_z(slot, h))];
    for (const NLX_ATOM_OTERM* s : lut.data) note(s);
    for (int k = 0; k < 2; ++k) {
      const ENTRY& reg = m_entries[size_t(DEV_LAB::register_z(slot, h, k))];
      if (!reg.atom || reg.data.empty()) continue;
      const NLX_ATOM_OTERM* d = reg.data.front();
      if (lut.atom && d->get_my_node() == lut.atom) continue;  // paired with its half's LUT
      note(d);
    }
  }
  // The cap keeps the count within int8_t; 128 would wrap to a negative value, which the cache
  // reads as not counted yet.
  cached = int8_t(std::min<size_t>(seen.size(), 127));
  return cached;
}

int LAB_USAGE::ale_inputs(int slot) const
{
  return slot >= 0 && slot < DEV_LAB::ALE_SLOTS ? group_inputs(slot) : 0;
}

// A half with fewer than two registers has nothing to compare and passes.
bool LAB_USAGE::half_ok(int slot, int h) const
{
  const ENTRY& a = m_entries[size_t(DEV_LAB::register_z(slot, h, 0))];
  const ENTRY& b = m_entries[size_t(DEV_LAB::register_z(slot, h, 1))];
  if (!a.atom || !b.atom) return true;
  return a.clock == b.clock && a.enable == b.enable && a.clear == b.clear;
}

// Runs the three LAB-wide comparisons first, as they need no recount, then the slots up to the
// first failure. Slots after that one keep their stale marks until someone asks for them. Its
// conditions must match those of violations().
bool LAB_USAGE::counted_rules_hold() const
{
  if (m_outside_inputs > m_rules.max_lab_inputs) return false;
  if (int(m_clocks.size()) > m_rules.max_clocks) return false;
  if (int(m_control.size()) > m_rules.max_control_signals) return false;
  for (int s = 0; s < DEV_LAB::ALE_SLOTS; ++s) {
    if (group_inputs(s) > m_rules.max_ale_inputs) return false;
    int8_t& ok = m_group_halves_ok[size_t(s)];
    if (ok < 0) ok = (half_ok(s, 0) && half_ok(s, 1)) ? 1 : 0;
    if (!ok) return false;
  }
  return true;
}

bool LAB_USAGE::legal() const { return counted_rules_hold(); }

// Names the driving atoms, not the signals, so two outputs of one atom appear once and the list
// can be shorter than the count in the message. With 13 names it shows 10 and adds "and 3 more".
std::string LAB_USAGE::signal_list(const std::vector<const NLX_ATOM_OTERM*>& signals) const
{
  std::vector<std::string> names;
  for (const NLX_ATOM_OTERM* s : signals) names.push_back(atom_label(s->get_my_node()));
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  constexpr size_t SHOWN = 10;
  std::string more;
  if (names.size() > SHOWN) {
    more = fmt::format(" and {} more", names.size() - SHOWN);
    names.resize(SHOWN);
  }
  return fmt::format("{}{}", fmt::join(names, ", "), more);
}

// The slow counterpart of legal(), with texts: it goes on after a failure and lists the ALE and
// half problems slot by slot, then inputs, clocks and control signals. why_not depends on this
// order for its choice.
std::vector<LAB_VIOLATION> LAB_USAGE::violations() const
{
  std::vector<LAB_VIOLATION> out;
  for (int s = 0; s < DEV_LAB::ALE_SLOTS; ++s) {
    const int n = group_inputs(s);
    if (n > m_rules.max_ale_inputs) {
      std::vector<const NLX_ATOM_OTERM*> sig;
      std::vector<int> zs;
      for (int z = s * DEV_LAB::SLOT_SIZE; z < (s + 1) * DEV_LAB::SLOT_SIZE; ++z) {
        const ENTRY& e = m_entries[size_t(z)];
        if (!e.atom) continue;
        zs.push_back(z);
        if (!e.is_register) {
          sig.insert(sig.end(), e.data.begin(), e.data.end());
        } else if (!e.data.empty()) {
          const ENTRY& lut = m_entries[size_t(DEV_LAB::lut_z(s, DEV_LAB::half(z)))];
          // Repeats the pairing exception of group_inputs, so that the names listed belong to the
          // signals counted.
          if (!lut.atom || e.data.front()->get_my_node() != lut.atom) sig.push_back(e.data.front());
        }
      }
      out.push_back({LAB_RULE::ALE_INPUTS, zs,
                     fmt::format("ALE {} (z {}-{}): {} distinct input signals (at most {}): {}", s, s * DEV_LAB::SLOT_SIZE,
                                 s * DEV_LAB::SLOT_SIZE + DEV_LAB::SLOT_SIZE - 1, n, m_rules.max_ale_inputs, signal_list(sig))});
    }
    for (int h = 0; h < 2; ++h) {
      if (half_ok(s, h)) continue;
      const int z0 = DEV_LAB::register_z(s, h, 0), z1 = DEV_LAB::register_z(s, h, 1);
      const ENTRY& a = m_entries[size_t(z0)];
      const ENTRY& b = m_entries[size_t(z1)];
      std::vector<std::string> what;
      if (!(a.clock == b.clock)) what.push_back(fmt::format("clock {} / {}", key_text(a.clock), key_text(b.clock)));
      if (!(a.enable == b.enable)) what.push_back(fmt::format("enable {} / {}", key_text(a.enable), key_text(b.enable)));
      if (!(a.clear == b.clear)) what.push_back(fmt::format("clear {} / {}", key_text(a.clear), key_text(b.clear)));
      out.push_back({LAB_RULE::HALF_CONTROL, {z0, z1},
                     fmt::format("half z {}-{}: registers {} and {} differ in {}", z0 - 1, z1, atom_label(a.atom),
                                 atom_label(b.atom), fmt::join(what, ", "))});
    }
  }
  if (m_outside_inputs > m_rules.max_lab_inputs) {
    std::vector<const NLX_ATOM_OTERM*> sig;
    for (const auto& [s, n] : m_data_uses)
      if (!m_members.contains(s->get_my_node())) sig.push_back(s);
    // The LAB-wide rules give no positions, since the total and not a particular atom breaks them.
    out.push_back({LAB_RULE::LAB_INPUTS, {},
                   fmt::format("{} distinct input signals enter the LAB (at most {}): {}", m_outside_inputs,
                               m_rules.max_lab_inputs, signal_list(sig))});
  }
  if (int(m_clocks.size()) > m_rules.max_clocks)
    out.push_back({LAB_RULE::CLOCKS, {},
                   fmt::format("{} clocks (at most {}): {}", m_clocks.size(), m_rules.max_clocks, key_list(m_clocks))});
  if (int(m_control.size()) > m_rules.max_control_signals)
    out.push_back({LAB_RULE::CONTROL_SIGNALS, {},
                   fmt::format("{} control signals (at most {}): {}", m_control.size(), m_rules.max_control_signals,
                               key_list(m_control))});
  return out;
}
