// The bundle, the incremental update and the consistency check.
#include <algorithm>

#include <boost/unordered/unordered_flat_set.hpp>
#include <fmt/format.h>

#include "dev/dev.h"
#include "gen/gen_threads.h"
#include "msg/msg.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_netlist.h"
#include "x3n3/x3n3.h"
#include "x3n3/x3n3_units.h"

namespace {

// Holds the one bundle of the process. It is returned by reference so that creating and destroying
// the instance can replace the pointer in place.
std::unique_ptr<HEVX_BUNDLE>& bundle_slot()
{
  // Never destroyed: a design still loaded at process exit drops its bundle
  // here, possibly after the statics made later than its own are gone.
  static auto* slot = new std::unique_ptr<HEVX_BUNDLE>;
  return *slot;
}

std::string term_label(const NLX_ATOM_TERM* t)
{
  const NLX_ATOM_NODE* n = t->get_my_node();
  std::string path = n->get_string_hpath();
  // A node without a hierarchical path is named by its id, so a message still identifies the term.
  if (path.empty()) path = fmt::format("atom {}", n->get_id());
  return fmt::format("{}:{}", path,
                     t->is_input() ? nlx_input_port_name(t->get_port_type()) : nlx_output_port_name(t->get_port_type()));
}

// Formats entries as hexadecimal for messages: 16 and 255 give "0x10 0xff", and an empty list
// gives "none".
std::string entries_text(const std::vector<uint64_t>& e)
{
  std::vector<std::string> parts;
  for (uint64_t v : e) parts.push_back(fmt::format("{:#x}", v));
  return parts.empty() ? std::string("none") : fmt::format("{}", fmt::join(parts, " "));
}

}  // namespace

// ------------------------------------------------------------ bundle

HEVX_BUNDLE::HEVX_BUNDLE(NLX_DESIGN* chip, NLX_ATOM_NETLIST* netlist, X3N3_PORT_MAP_DB* port_map_db)
    : m_chip(chip), m_netlist(netlist), m_db(port_map_db)
{
  if (!m_netlist && m_chip) m_netlist = &m_chip->netlist();
  // Without a map from the caller, the bundle makes, builds and owns one. A map passed in is
  // neither built nor owned here, so it has to outlive the bundle. With neither map nor chip, m_db
  // stays null and get_port_map_db reports an internal error.
  if (!m_db && m_chip) {
    m_own_db = std::make_unique<X3N3_PORT_MAP_DB>(m_chip);
    m_built_from_placement = m_own_db->build();
    m_db = m_own_db.get();
  }
}

HEVX_BUNDLE::~HEVX_BUNDLE() = default;

void HEVX_BUNDLE::set_configuration(std::unique_ptr<HEVX_CHIP> configuration) { m_configuration = std::move(configuration); }

X3N3_PORT_MAP_DB* HEVX_BUNDLE::get_port_map_db() const
{
  if (!m_db) MSG_INTERNAL_ERROR::report("port_map_db != NULL", "hevx_bundle", __FILE__, __LINE__);
  return m_db;
}

NLX_DESIGN* HEVX_BUNDLE::get_chip() const
{
  if (!m_chip) MSG_INTERNAL_ERROR::report("chip", "hevx_bundle", __FILE__, __LINE__);
  return m_chip;
}

const DEV_DEVICE* HEVX_BUNDLE::get_device() const
{
  // Going through get_chip() reports a missing chip as such before the device is looked at.
  const DEV_DEVICE* d = get_chip()->device();
  if (!d) MSG_INTERNAL_ERROR::report("device", "hevx_bundle", __FILE__, __LINE__);
  return d;
}

HEVX_BUNDLE* HEVX_BUNDLE_SINGLETON::get_bundle() { return bundle_slot().get(); }

// Storing the new bundle destroys the previous one, so pointers obtained earlier from get_bundle
// must not be used afterwards.
HEVX_BUNDLE* HEVX_BUNDLE_SINGLETON::create_instance(std::unique_ptr<HEVX_BUNDLE> bundle)
{
  bundle_slot() = std::move(bundle);
  return bundle_slot().get();
}

void HEVX_BUNDLE_SINGLETON::destroy_instance() { bundle_slot().reset(); }

// ------------------------------------------------------------ update

bool x3n3_incremental_update(HEVX_BUNDLE& bundle, const std::vector<NLX_ATOM_NODE*>& nodes)
{
  // Every live term is derived again whatever the nodes: what the nodes'
  // update and the walk over the rest would leave, in one walk.
  (void)nodes;
  X3N3_PORT_MAP_DB* db = bundle.get_port_map_db();
  if (!db->chip()) return false;
  db->sync_whole();
  return true;
}

bool x3n3_update_for_chip(const NLX_DESIGN* chip, const std::vector<NLX_ATOM_NODE*>& nodes)
{
  HEVX_BUNDLE* b = HEVX_BUNDLE_SINGLETON::get_bundle();
  // True here means there was nothing to update: no bundle, no chip, or a port map that belongs to
  // another chip.
  if (!b || !chip || b->get_port_map_db()->chip() != chip) return true;
  return x3n3_incremental_update(*b, nodes);
}

// Unlike x3n3_incremental_update, this derives only the nodes and terms it is given. The caller
// must name everything that changed; an entry left out keeps its old value, and
// X3N3_CHECK_OP::work would report the mismatch.
bool x3n3_update_changed(HEVX_BUNDLE& bundle, const std::vector<const NLX_ATOM_NODE*>& nodes,
                         const std::vector<const NLX_ATOM_TERM*>& terms)
{
  X3N3_PORT_MAP_DB* db = bundle.get_port_map_db();
  if (!db->chip()) return false;
  for (const NLX_ATOM_NODE* n : nodes) db->update_node(n);
  for (const NLX_ATOM_TERM* t : terms) db->update_term(t);
  return true;
}

X3N3_PORT_MAP_DB* x3n3_port_map_of(const NLX_DESIGN* chip)
{
  HEVX_BUNDLE* b = HEVX_BUNDLE_SINGLETON::get_bundle();
  if (!b || !chip) return nullptr;
  X3N3_PORT_MAP_DB* db = b->get_port_map_db();
  // A map serving another chip is withheld, so a caller cannot read entries of the wrong design.
  return db->chip() == chip ? db : nullptr;
}

void x3n3_rebuild_for_chip(const NLX_DESIGN* chip)
{
  HEVX_BUNDLE* b = HEVX_BUNDLE_SINGLETON::get_bundle();
  if (b && chip && b->get_port_map_db()->chip() == chip) b->get_port_map_db()->build();
}

// ------------------------------------------------------------ check

void X3N3_CHECK_OP::add(std::string text)
{
  // Only the first 20 messages are kept. The checks return their own flag, so failures past the
  // limit still make the result false.
  if (m_messages.size() < 20) m_messages.push_back(std::move(text));
}

bool X3N3_CHECK_OP::check_term(const CUT_DEV_RGV_HEVX_UTIL& hevx, const X3N3_PORT_MAP_DB& db, const NLX_ATOM_TERM* t)
{
  bool ok = true;
  // Compares what placement gives now with what the map holds. The vectors are compared element by
  // element, so a different order counts as a mismatch too.
  std::vector<uint64_t> want = db.derived_entries(t);
  std::vector<uint64_t> have = db.entries(t);
  if (want != have) {
    ok = false;
    add(fmt::format("{}: port map {} but placement gives {}", term_label(t), entries_text(have), entries_text(want)));
  }
  // The stored entries are tested even after a mismatch, so one term can produce both kinds of
  // message.
  for (uint64_t e : have)
    if (hevx.get_top_level_rgv_port_gid(uint64_t(x3n3_entry_port_id(e))) == DEV_ILLEGAL_GLOBAL_ID) {
      ok = false;
      add(fmt::format("{}: entry {:#x} names no routing-graph port", term_label(t), e));
    }
  return ok;
}

// Each check calls this first: it clears the messages of the previous run, and it refuses a null
// chip, which hevx_of relies on when it dereferences the pointer.
X3N3_PORT_MAP_DB* X3N3_CHECK_OP::db_of(const NLX_DESIGN* chip)
{
  m_messages.clear();
  X3N3_PORT_MAP_DB* db = m_bundle.get_port_map_db();
  if (chip && db->chip() == chip) return db;
  add("the bundle's port map belongs to another chip");
  return nullptr;
}

namespace {

CUT_DEV_RGV_HEVX_UTIL hevx_of(const NLX_DESIGN* chip)
{
  const DEV_DEVICE* dev = chip->device();
  const DEV_DIE_INFO* die = dev ? dev->get_die_info() : nullptr;
  return cut_dev_obtain_rgv_hevx_util(die, dev);
}

}  // namespace

bool X3N3_CHECK_OP::work(const NLX_DESIGN* chip)
{
  X3N3_PORT_MAP_DB* db = db_of(chip);
  if (!db) return false;
  const CUT_DEV_RGV_HEVX_UTIL hevx = hevx_of(chip);
  bool ok = true;
  std::vector<const NLX_ATOM_TERM*> live = db->live_terms();
  boost::unordered_flat_set<const NLX_ATOM_TERM*> live_set(live.begin(), live.end());
  // check_term stands on the left of && so that it runs for each term even after a failure;
  // swapped, the first failure would end the reporting.
  for (const NLX_ATOM_TERM* t : live) ok = check_term(hevx, *db, t) && ok;
  size_t stale = 0;
  // The loop above sees live terms only, so entries left behind by removed terms need this walk
  // from the map's side. The terms are compared by address and not dereferenced.
  for (const NLX_ATOM_TERM* t : db->mapped_terms())
    if (!live_set.contains(t)) ++stale;
  if (stale) {
    ok = false;
    add(fmt::format("{} port-map entr{} belong to terms outside the design", stale, stale == 1 ? "y" : "ies"));
  }
  return ok;
}

namespace {

// Terms derived or looked at by one job of a whole build or check.
constexpr size_t k_terms_per_job = 1024;

}  // namespace

// A lighter check for a map just built from placement: it only tests that entries name existing
// ports. It neither derives the entries again nor looks for stale terms, as work() does.
bool X3N3_CHECK_OP::work_on_built(const NLX_DESIGN* chip)
{
  X3N3_PORT_MAP_DB* db = db_of(chip);
  if (!db) return false;
  const CUT_DEV_RGV_HEVX_UTIL hevx = hevx_of(chip);
  // In the design's order, as work() looks: a node's terms one after
  // another, which the routing graph's look-up of a place's pins favours;
  // runs of terms looked at side by side (reads of the map, the design and
  // the routing graph), what they find said in the terms' order.
  const std::vector<const NLX_ATOM_TERM*> terms = db->live_terms();
  // Rounds up, so 2500 terms make 3 runs, the last covering terms 2048 to 2499; no terms make no
  // runs.
  const size_t runs = (terms.size() + k_terms_per_job - 1) / k_terms_per_job;
  // Sized before the jobs start, and each job appends only to its own element, so no lock is
  // needed.
  std::vector<std::vector<std::string>> found(runs);
  // The result is dropped; the route info is requested once here, before the jobs read the routing
  // graph side by side.
  if (const DEV_DEVICE* dev = chip->device())
    if (const DEV_DIE_INFO* die = dev->get_die_info()) die->get_route_info();
  // With fewer than 4 runs, that is up to 3072 terms, a single worker is asked for.
  gen_run_jobs(
      runs,
      [&](size_t r) {
        for (size_t i = r * k_terms_per_job; i < std::min(terms.size(), (r + 1) * k_terms_per_job); ++i) {
          const X3N3_PORT_MAP_CONTAINER* c = db->get_container(terms[i]);
          // A term without a container is passed over here and does not count as an error.
          if (!c) continue;
          for (uint64_t e : c->entries())
            if (hevx.get_top_level_rgv_port_gid(uint64_t(x3n3_entry_port_id(e))) == DEV_ILLEGAL_GLOBAL_ID)
              found[r].push_back(fmt::format("{}: entry {:#x} names no routing-graph port", term_label(terms[i]), e));
        }
      },
      runs >= 4 ? gen_worker_thread_count() : 1);
  bool ok = true;
  // Merged in run order once the jobs are done, so the messages kept under the limit do not depend
  // on thread timing.
  for (std::vector<std::string>& texts : found)
    for (std::string& text : texts) {
      ok = false;
      add(std::move(text));
    }
  return ok;
}

// Checks just the terms of the given nodes and the given terms, skipping null pointers. Stale
// entries are not looked for, and a term reached through both lists is checked and reported twice.
bool X3N3_CHECK_OP::work_on(const NLX_DESIGN* chip, const std::vector<const NLX_ATOM_NODE*>& nodes,
                            const std::vector<const NLX_ATOM_TERM*>& terms)
{
  X3N3_PORT_MAP_DB* db = db_of(chip);
  if (!db) return false;
  const CUT_DEV_RGV_HEVX_UTIL hevx = hevx_of(chip);
  bool ok = true;
  for (const NLX_ATOM_NODE* n : nodes) {
    if (!n) continue;
    for (const NLX_ATOM_ITERM* t : n->iterms()) ok = check_term(hevx, *db, t) && ok;
    for (const NLX_ATOM_OTERM* t : n->oterms()) ok = check_term(hevx, *db, t) && ok;
  }
  for (const NLX_ATOM_TERM* t : terms)
    if (t) ok = check_term(hevx, *db, t) && ok;
  return ok;
}

// ------------------------------------------------------------ timing util

std::unique_ptr<X3N3_TIMING_UTIL> X3N3_TIMING_UTIL::create_util(HEVX_BUNDLE* bundle)
{
  return std::unique_ptr<X3N3_TIMING_UTIL>(new X3N3_TIMING_UTIL(bundle));
}

int X3N3_TIMING_UTIL::count_entries(const NLX_ATOM_TERM* term) const
{
  // Zero stands both for a missing bundle or term and for a term that has no entries.
  if (!m_bundle || !term) return 0;
  return int(m_bundle->get_port_map_db()->entries(term).size());
}

std::string X3N3_TIMING_UTIL::get_lut_mode(const NLX_ATOM_NODE* node) const { return x3n3_lut_mode(node); }
