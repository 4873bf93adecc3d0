// The engine: construction, options, steps, checkpoints and the modification
// record.
#include "lur/lur.h"
#include "lur/lur_failure.h"

#include <algorithm>
#include <fmt/format.h>

#include "dev/dev.h"
#include "lur_impl.h"
#include "msg/msg.h"
#include "nlx/nlx_device.h"

// A PLACE_DB source over the engine's design; its generation moves with
// every location change the engine hears of.
class LUR_PLACE_SOURCE : public PLACE_DB_SOURCE {
public:
  explicit LUR_PLACE_SOURCE(LUR::IMPL& m) : m_impl(m) {}
  uint64_t place_db_generation() const override { return m_impl.location_generation; }
  void place_db_for_each_atom(const std::function<void(NLX_ATOM_NODE*, uint32_t, DEV_GID)>& f) const override
  {
    for (NLX_ATOM_NETLIST* nl : m_impl.netlists())
      for (NLX_ATOM_NODE* n : nl->raw_nodes()) f(n, n->get_id(), n->get_location_index());
  }
  DEV_GID place_db_location_of(const NLX_ATOM_NODE* atom) const override { return atom->get_location_index(); }
  uint32_t place_db_id_of(const NLX_ATOM_NODE* atom) const override { return atom->get_id(); }
  // The write goes through the engine's own set_location instead of straight to the atom, so the
  // journal records it and a restore can undo it. The unnamed middle argument is ignored.
  bool place_db_set_location(NLX_ATOM_NODE* atom, uint16_t, DEV_GID location) override
  {
    return m_impl.owner.set_location(atom, location);
  }

private:
  LUR::IMPL& m_impl;
};

// A gid names either a routing element or a place block, so the routing test has to come before
// the block lookup. The answer 0 covers three cases that a caller cannot tell apart: no die, an
// unplaced gid, and a gid without a place block.
uint16_t lur_location_element(const DEV_DIE_INFO* die, uint32_t gid)
{
  if (!die || gid == NLX_LOCATION_UNPLACED) return 0;
  if (dev_gid_is_route(gid)) return die->get_route_info()->get_dev_element_from_gid(gid);
  const RGV_PLACE_BLOCK* b = die->get_place_info()->get_place_block(gid);
  return b ? b->get_element_enum() : 0;
}

// ------------------------------------------------------------ construction

LUR::IMPL::IMPL(LUR& o, LUR_STATE s, bool undo, NLX_DESIGN& d, std::string c, LUR::OPTIONS opts)
    : owner(o), state(s), undo_enabled(undo), design(d), client(std::move(c)), options(std::move(opts))
{
  device = design.device();
  // A design without a device leaves the die null. Code that uses it has to allow for that, as
  // lur_location_element does.
  die = device ? device->get_die_info() : nullptr;
  bool omit = false;
  // Only the exact values "on", "1" and "true" leave the entries out; another spelling such as
  // "ON" counts as off.
  for (const auto& [k, v] : options)
    if (k == "lab_volu_table_omit_half1_type3") omit = (v == "on" || v == "1" || v == "true");
  lab_sublocs = lur_make_lab_sublocation_table();
  lab_volu = lur_make_lab_volu_table(omit);
  placer = lur_default_placer();
  router = lur_default_router();
  legality = lur_default_legality();
  timing = lur_default_timing();
  volu_manager = lur_make_volu_manager(*this);
  // volu_legality gets a bare pointer while volu_manager keeps the ownership, so replacing the
  // manager means setting this pointer again.
  volu_legality.set_volu_manager(volu_manager.get());
  // The listeners are cached pointers obtained from the timing step. They must be fetched again
  // whenever the step changes, which set_timing does.
  step_nlx = timing->netlist_listener();
  step_rt = timing->routing_listener();
  first_new_id = NLX_ATOM_NODE::get_next_id();
  place_source = std::make_unique<LUR_PLACE_SOURCE>(*this);
  build_occupancy();
}

LUR::IMPL::~IMPL() = default;

// Removes the doomed nodes from the port map and the volu manager. Callers that free nodes must
// run it before the purge, while the pointers in the set still lead to live memory.
void LUR::IMPL::forget_nodes(const boost::unordered_flat_set<const NLX_ATOM_NODE*>& doomed)
{
  if (doomed.empty()) return;
  lur_port_map_forget(*this, doomed);
  lur_volu_manager_forget(*this, doomed);
}

LUR::LUR(LUR_STATE state, bool support_undo, NLX_DESIGN& design, std::string client, OPTIONS options)
    : m(std::make_unique<IMPL>(*this, state, support_undo, design, std::move(client), std::move(options)))
{
  // Registration waits until the IMPL is fully built, so the hub is never handed a
  // half-constructed engine.
  lur_hub_register(m.get());
}

LUR::~LUR()
{
  // The design stays as it is; what only the history could bring back goes.
  lur_hub_unregister(m.get());
  // The order matters: the lists drop their pointers to the doomed nodes first, then the netlists
  // purge the deleted nodes, and the orphans are freed last.
  m->forget_nodes(m->doomed_nodes());
  for (NLX_ATOM_NETLIST* nl : m->netlists()) nl->purge_deleted_nodes();
  m->free_orphans();
}

// Does the first half of the destructor's work: the engine leaves the hub and its lists forget the
// doomed nodes, but nothing is purged or freed. If the destructor still runs later, it repeats
// both steps and then frees.
void LUR::leave_to_exit()
{
  lur_hub_unregister(m.get());
  m->forget_nodes(m->doomed_nodes());
}

NLX_DESIGN& LUR::design() const { return m->design; }
const DEV_DEVICE* LUR::device() const { return m->device; }
const DEV_DIE_INFO* LUR::die() const { return m->die; }
LUR_STATE LUR::get_state() const { return m->state; }
const std::string& LUR::client_name() const { return m->client; }
const LUR::OPTIONS& LUR::options() const { return m->options; }
const std::string& LUR::last_error() const { return m->error; }

// This and the next function return references to the engine's own strings, not copies. A later
// check or search may change the text under the caller, so copy it if it has to be kept.
const std::string& lur_failed_rule(LUR& engine) { return engine.internals().failed_rule; }
const std::string& lur_last_site_refusal(LUR& engine) { return engine.internals().site_refusal; }

// ----------------------------------------------------------------- options

void LUR::enable_undo(bool on) { m->undo_enabled = on; }
bool LUR::is_undo_enabled() const { return m->undo_enabled; }
void LUR::set_implement_sta_option(LUR_IMPLEMENT_STA_MODE mode) { m->sta_mode = mode; }
LUR_IMPLEMENT_STA_MODE LUR::get_implement_sta_option() const { return m->sta_mode; }
void LUR::set_implement_skip_ix3n3(bool on) { m->skip_ix3n3 = on; }
bool LUR::get_implement_skip_ix3n3() const { return m->skip_ix3n3; }
void LUR::set_implement_skip_idat(bool on) { m->skip_idat = on; }
bool LUR::get_implement_skip_idat() const { return m->skip_idat; }

void LUR::force_skerry_instance(std::string name, OPTIONS settings)
{
  m->skerry_instance = std::move(name);
  m->skerry_settings = std::move(settings);
}
const std::string& LUR::get_skerry_instance() const { return m->skerry_instance; }
const LUR::OPTIONS& LUR::get_skerry_settings() const { return m->skerry_settings; }
void LUR::disable_leim_volu_pulse_width_reset() { m->leim_volu_reset = false; }
void LUR::enable_leim_volu_pulse_width_reset() { m->leim_volu_reset = true; }
bool LUR::is_leim_volu_pulse_width_reset_enabled() const { return m->leim_volu_reset; }
const LUR_LAB_SUBLOCATION_TABLE& LUR::get_lab_sublocation_info() const { return m->lab_sublocs; }
const LUR_LAB_VOLU_TABLE& LUR::get_lab_subloc_to_lab_volu_z() const { return m->lab_volu; }
LUR_IMPLEMENT_CALLBACKS& LUR::get_implement_callbacks() { return m->callbacks; }

// Passing null to one of these four setters puts the default step back, so a caller can undo a
// replacement without keeping the old step.
void LUR::set_placer(std::shared_ptr<LUR_PLACER> s) { m->placer = s ? std::move(s) : lur_default_placer(); }
void LUR::set_router(std::shared_ptr<LUR_ROUTER> s) { m->router = s ? std::move(s) : lur_default_router(); }
void LUR::set_legality(std::shared_ptr<LUR_LEGALITY> s) { m->legality = s ? std::move(s) : lur_default_legality(); }
void LUR::set_timing(std::shared_ptr<LUR_TIMING> s)
{
  m->timing = s ? std::move(s) : lur_default_timing();
  // Assigning the new step may have destroyed the old one, and with it the listeners these two
  // fields point to, so both are refreshed right away.
  m->step_nlx = m->timing->netlist_listener();
  m->step_rt = m->timing->routing_listener();
}
LUR_PLACER& LUR::placer() const { return *m->placer; }
LUR_ROUTER& LUR::router() const { return *m->router; }
void LUR::release_router_search_state() { m->router->release_search_state(); }
LUR_LEGALITY& LUR::legality() const { return *m->legality; }
LUR_TIMING& LUR::timing() const { return *m->timing; }

// ------------------------------------------------------------- checkpoints

LUR_CHECKPOINT_ID LUR::get_checkpoint_id()
{
  // Releasing held deletions can add to the journal, so it has to come before the journal's size
  // is read. Otherwise the mark would sit ahead of changes that belong to the state it names.
  m->take_held_deletions();
  // Nothing was recorded since the newest mark, so its id still names this state. With a last mark
  // of (7, 120) and 120 journal entries the answer is 7 again, and no new id is used up.
  if (!m->marks.empty() && m->marks.back().second == m->journal.size()) return m->marks.back().first;
  LUR_CHECKPOINT_ID id = m->next_id++;
  // Ids and journal positions both rise along the marks, apart from equal positions after a
  // restore. The binary searches in restore_checkpoint depend on this order.
  m->marks.emplace_back(id, m->journal.size());
  return id;
}

// Finds the mark of the id, undoes the journal back to its position, drops the marks of later
// states and gives the restored state a new id. A refused restore undoes nothing, but held
// deletions have been released by then.
LUR_RESTORE_RESULT LUR::restore_checkpoint(LUR_CHECKPOINT_ID id)
{
  m->take_held_deletions();
  LUR_RESTORE_RESULT r;
  auto it = std::lower_bound(m->marks.begin(), m->marks.end(), id,
                             [](const auto& mark, LUR_CHECKPOINT_ID x) { return mark.first < x; });
  // The search gives the first mark whose id is not below the wanted one, so a dropped id can land
  // on its successor. The id therefore has to be compared as well.
  if (it == m->marks.end() || it->first != id) {
    // The ranges overlap, so the order of the tests picks the reason. With cleared_below 5,
    // trimmed_below 9, sealed_below 12 and next_id 15, id 10 was dropped by unrecorded routing, 7
    // by the size bound and 3 by clearing; 13 was lost to an earlier restore, and 15 was never
    // taken.
    if (id < m->sealed_below && id >= m->cleared_below && id >= m->trimmed_below)
      r.message = fmt::format("checkpoint {} was dropped when routing was written without a record after it", id);
    else if (id < m->trimmed_below && id >= m->cleared_below)
      r.message = fmt::format("checkpoint {} was dropped from the undo history, which keeps only the newest changes "
                              "within its size bound",
                              id);
    else if (id < m->cleared_below)
      r.message = fmt::format("checkpoint {} was dropped when the checkpoint data was cleared", id);
    else if (id >= m->next_id)
      r.message = fmt::format("checkpoint {} was never taken (the newest is {})", id, m->next_id - 1);
    else
      r.message = fmt::format("checkpoint {} is no longer in the history (an earlier checkpoint was restored)", id);
    m->error = r.message;
    return r;
  }
  const size_t pos = it->second;
  r.ok = true;
  // The design is already in this state, so nothing is undone and no fresh id is made.
  if (pos == m->journal.size()) return r;
  m->undo_to(pos);
  // Later states are gone (no redo); the restored state gets a fresh id.
  m->marks.erase(std::upper_bound(m->marks.begin(), m->marks.end(), pos,
                                  [](size_t p, const auto& mark) { return p < mark.second; }),
                 m->marks.end());
  // With marks (5, 40), (6, 55), (7, 70) and next_id 8, restoring 5 drops 6 and 7 and adds (8,
  // 40). Mark 5 stays valid, because only marks with a position above 40 are erased.
  m->marks.emplace_back(m->next_id++, pos);
  // The port map follows what the replay changed back.
  lur_port_map_update(*m, {});
  return r;
}

// A counter rather than a flag, so these guards can nest.
LUR::UNRECORDED_ROUTING::UNRECORDED_ROUTING(LUR& engine) : m_engine(engine) { ++m_engine.m->routing_unrecorded; }

LUR::UNRECORDED_ROUTING::~UNRECORDED_ROUTING()
{
  IMPL& m = *m_engine.m;
  --m.routing_unrecorded;
  // Undoing across routing that was never recorded would give a wrong state, so all marks go,
  // including those taken while the guard was alive. This happens at the end of every guard, an
  // inner one too.
  m.marks.clear();
  // Every id handed out so far is now below the bound, which lets restore_checkpoint name
  // unrecorded routing as the reason.
  m.sealed_below = m.next_id;
}

void LUR::clear_checkpoint_data()
{
  // Nothing can bring tombstoned or restored-away objects back after this.
  // The engine's lists forget the nodes about to be freed (and their terms)
  // first, so that no later query reads a freed object.
  const boost::unordered_flat_set<const NLX_ATOM_NODE*> doomed = m->doomed_nodes();
  m->forget_nodes(doomed);
  if (!doomed.empty())
    for (int which = 0; which < LUR_SET_COUNT; ++which) {
      // The sets hold untyped pointers, and the set's number alone decides the cast: pending holds
      // inputs, tainted holds outputs, the rest hold nodes. A new set of terms needs its own case
      // here, or its entries would be read as nodes.
      m->sets[which].erase_if([&](void* p) {
        const NLX_ATOM_NODE* owner = which == LUR_SET_PENDING   ? static_cast<NLX_ATOM_ITERM*>(p)->get_my_node()
                                     : which == LUR_SET_TAINTED ? static_cast<NLX_ATOM_OTERM*>(p)->get_my_node()
                                                                : static_cast<NLX_ATOM_NODE*>(p);
        return doomed.contains(owner);
      });
    }
  if (!doomed.empty())
    boost::unordered::erase_if(m->iterm_rowclock, [&](const auto& e) { return doomed.contains(e.first->get_my_node()); });
  // Freeing has to wait until here, because the erasures above still read the owning node from
  // each term.
  for (NLX_ATOM_NETLIST* nl : m->netlists()) nl->purge_deleted_nodes();
  m->free_orphans();
  m->clear_history();
}

size_t LUR::journal_size() const { return m->journal.size(); }

size_t LUR::history_bytes() const
{
  // One set of counts is handed from entry to entry through the whole sum; each new sum starts
  // with a fresh one.
  LUR::IMPL::STORE_COUNTS used;
  size_t bytes = 0;
  for (size_t k = 0; k < m->journal.size(); ++k) bytes += m->entry_bytes(m->journal[k], used);
  return bytes;
}

// Drops the oldest history once it outgrows the bound and returns how many marks precede the one
// kept. It does nothing during a replay or with fewer than two marks, and the newest mark is kept
// even if the history after it exceeds the bound.
size_t LUR::trim_history(size_t max_bytes)
{
  if (m->replaying || m->marks.size() < 2) return 0;
  // Bytes from the start of the journal to each mark.
  LUR::IMPL::STORE_COUNTS used;
  std::vector<size_t> before(m->marks.size());
  size_t bytes = 0, k = 0;
  for (size_t i = 0; i < m->marks.size(); ++i) {
    // The index k carries on from mark to mark, so each journal entry is measured once although
    // every mark gets its own running total.
    for (; k < m->marks[i].second; ++k) bytes += m->entry_bytes(m->journal[k], used);
    before[i] = bytes;
  }
  for (; k < m->journal.size(); ++k) bytes += m->entry_bytes(m->journal[k], used);
  if (bytes <= max_bytes) return 0;
  // The oldest mark whose later history fits three quarters of the bound;
  // the newest mark when none does.
  const size_t target = max_bytes / 4 * 3;
  size_t keep = m->marks.size() - 1;
  for (size_t i = 0; i + 1 < m->marks.size(); ++i)
    if (bytes - before[i] <= target) {
      // With 0, 300, 500 and 900 bytes before the marks, 1000 in total and a bound of 800, the
      // target is 600. The third mark is the first to fit, with 500 bytes after it, so two marks
      // are dropped.
      keep = i;
      break;
    }
  // The kept mark sits at the very start of the journal, so there is no entry before it to drop.
  if (m->marks[keep].second == 0) return 0;
  const size_t dropped = keep;
  m->drop_history_before(m->marks[keep].second);
  return dropped;
}

bool LUR::is_alive(const NLX_ATOM_NODE* node) const { return m->in_design(node); }

// A term counts as alive when it is not deleted, its node is in the design and that node still has
// a slot for it. Null gives false, but a pointer to a freed term must not be passed, since the
// term itself is read.
bool LUR::is_alive(const NLX_ATOM_TERM* term) const
{
  if (!term || term->is_deleted()) return false;
  NLX_ATOM_NODE* n = term->get_my_node();
  return m->in_design(n) && n->get_slot(term) != NLX_ATOM_NODE::npos;
}

// --------------------------------------------------------------- queries

LUR_MODIFICATION_INFO LUR::get_modified_atoms() const
{
  LUR_MODIFICATION_INFO info;
  // The sets may still list nodes that have left the design, which a restore could bring back.
  // They are filtered out of the answer here and stay in the sets.
  auto live = [&](LUR_SET which, std::vector<NLX_ATOM_NODE*>& out) {
    for (void* p : m->sets[which].items()) {
      auto* n = static_cast<NLX_ATOM_NODE*>(p);
      if (m->in_design(n)) out.push_back(n);
    }
  };
  live(LUR_SET_CHANGED, info.changed);
  live(LUR_SET_CREATED, info.created);
  live(LUR_SET_MOVED, info.moved);
  info.candidate_iterms_to_route = get_pending_sinks();
  return info;
}

std::vector<NLX_ATOM_ITERM*> LUR::get_pending_sinks() const
{
  std::vector<NLX_ATOM_ITERM*> out;
  for (void* p : m->sets[LUR_SET_PENDING].items()) {
    auto* t = static_cast<NLX_ATOM_ITERM*>(p);
    if (is_alive(t)) out.push_back(t);
  }
  return out;
}

std::vector<NLX_ATOM_OTERM*> LUR::get_tainted_nets() const
{
  std::vector<NLX_ATOM_OTERM*> out;
  for (void* p : m->sets[LUR_SET_TAINTED].items()) {
    auto* t = static_cast<NLX_ATOM_OTERM*>(p);
    if (is_alive(t)) out.push_back(t);
  }
  return out;
}

bool LUR::is_timing_dont_touch(const NLX_ATOM_NODE* node) const
{
  return node && node->test_bit(NLX_ATOM_BITS_DONT_TOUCH);
}

LUR_VOLU_LEGALITY& LUR::get_volu_legality() { return m->volu_legality; }
LUR_CLOCK_SKEW_LEGALITY LUR::get_clock_skew_legality() { return LUR_CLOCK_SKEW_LEGALITY(m->volu_legality.get_volu_manager()); }

// Both arguments are checked before anything is written, so a refused call leaves the setting as
// it was. The largest delay setting is itself allowed.
bool LUR::assign_rowclock_to_delay(int rowclock, int skew)
{
  if (rowclock < 0) return m->fail(fmt::format("row clock {} does not exist", rowclock));
  if (skew < 0 || skew > NLX_ROWCLOCK_DELAY_MAX)
    return m->fail(fmt::format("row-clock delay setting {} is outside 0..{}", skew, NLX_ROWCLOCK_DELAY_MAX));
  m->set_rowclock_delay(rowclock, skew);
  return true;
}

int lur_route_sink_on_rowclock(LUR& engine, NLX_ATOM_ITERM* t, int rowclock);  // lur_rowclock.cpp

// An empty answer goes with a refusal. Otherwise the answer lists every live input recorded on the
// row clock, not just the one moved by this call.
std::vector<NLX_ATOM_ITERM*> LUR::move_iterm_to_rowclock(NLX_ATOM_ITERM* iterm, int rowclock)
{
  std::vector<NLX_ATOM_ITERM*> out;
  if (!is_alive(iterm)) {
    m->fail("the input is not part of the design");
    return out;
  }
  if (rowclock < 0) {
    m->fail(fmt::format("row clock {} does not exist", rowclock));
    return out;
  }
  // Over the clock network the move is made in the routing at once;
  // otherwise the wish is recorded and the input routed again.
  const int moved = lur_route_sink_on_rowclock(*this, iterm, rowclock);
  // A negative result means the move failed, so no wish is recorded and the input is not marked
  // for routing.
  if (moved < 0) return out;
  m->set_iterm_rowclock(iterm, rowclock);
  if (moved == 0) m->mark_pending(iterm);
  for (const auto& [t, rc] : m->iterm_rowclock)
    if (rc == rowclock && is_alive(t)) out.push_back(const_cast<NLX_ATOM_ITERM*>(t));
  // The order in which the map is walked is not one to rely on; sorting by logical port makes the
  // answer repeatable.
  std::sort(out.begin(), out.end(), [](const NLX_ATOM_ITERM* a, const NLX_ATOM_ITERM* b) {
    return NLX_ATOM_LOGICAL_PORT(a) < NLX_ATOM_LOGICAL_PORT(b);
  });
  return out;
}

int LUR::get_rowclock_delay(int rowclock) const
{
  // The sign is tested before the cast, which would turn -1 into 4294967295.
  return rowclock < 0 ? -1 : m->design.get_rowclock_delay(uint32_t(rowclock));
}

// Reads the recorded assignment, not the routing itself; -1 means none is recorded for the input.
int LUR::get_iterm_rowclock(const NLX_ATOM_ITERM* iterm) const
{
  auto it = m->iterm_rowclock.find(iterm);
  return it == m->iterm_rowclock.end() ? -1 : it->second;
}

PLACE_DB_SOURCE* LUR::get_place_db_source() { return m->place_source.get(); }

// Where several atoms share a location the one with the lowest id is returned, so the answer does
// not depend on the order of the visit. An empty location gives null.
NLX_ATOM_NODE* LUR::get_atom_at(uint32_t gid) const
{
  NLX_ATOM_NODE* best = nullptr;
  m->occupancy.for_each_at(gid, [&](NLX_ATOM_NODE* n) {
    if (!best || n->get_id() < best->get_id()) best = n;
  });
  return best;
}

std::vector<NLX_ATOM_NODE*> LUR::get_atoms_at(uint32_t gid) const
{
  std::vector<NLX_ATOM_NODE*> out;
  m->occupancy.for_each_at(gid, [&](NLX_ATOM_NODE* n) { out.push_back(n); });
  // Sorted by id, so the first entry is the atom that get_atom_at returns for the same location.
  std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->get_id() < b->get_id(); });
  return out;
}
