// The design root, the design's partitions and their state slots.
#include "zhd/zhd_design.h"

#include <algorithm>

#include <fmt/format.h>

#include "arx/arx_assignments.h"
#include "msg/msg.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_netlist.h"
#include "zhd/zdb_service.h"
#include "zhd/zhd_partition_db.h"
#include "zhd/zhd_snapshot_files.h"

// ------------------------------------------------------------------ states

ZHD_STATE::ZHD_STATE() = default;
// The design is reset by hand while the pause is alive. Members are destroyed after the body, when
// the local pause has already ended.
ZHD_STATE::~ZHD_STATE()
{
  ZHD_LISTENER_PAUSE pause;
  m_design.reset();
}

// The pause covers the assignment because that destroys the former design. The netlist is kept as
// a plain pointer beside the owned design, and the state does not free it.
void ZHD_STATE::adopt_design(std::unique_ptr<NLX_DESIGN> design, NLX_ATOM_NETLIST* netlist)
{
  ZHD_LISTENER_PAUSE pause;
  m_design = std::move(design);
  m_netlist = netlist;
}

ARX_NAMESPACE* ZHD_STATE::get_namespace() const { return m_netlist ? m_netlist->get_namespace() : nullptr; }

// Remembers one step back only: a second call overwrites the earlier previous path.
void ZHD_STATE::replace_path(const ZDB_PATH& path)
{
  m_previous = m_path;
  m_path = path;
}

// Keeps the flag and the netlist's modifiable setting opposite to each other. Call it again after
// adopting a design, since adoption does not pass the flag to the new netlist.
void ZHD_UTILS::set_read_only_status(ZHD_STATE* state, bool read_only)
{
  MSG_ASSERT(state != nullptr, "zhd");
  state->m_read_only = read_only;
  if (state->m_netlist) state->m_netlist->set_modifiable(!read_only);
}

// -------------------------------------------------------------- partitions

ZHD_PARTITION::ZHD_PARTITION(std::string name, std::string instance, int id, ZDB_VLNV location,
                             ZHD_PARTITION* parent)
    : m_name(std::move(name)), m_instance(std::move(instance)), m_id(id), m_location(std::move(location)),
      m_parent(parent)
{
  // The live state exists from the start and remove_state refuses to drop it, so get_netlist and
  // get_arx use it without a null check.
  m_states[DEFAULT] = std::make_unique<ZHD_STATE>();
}

// The current parent must not be null, which keeps a partition without a parent from being moved
// below another.
void ZHD_PARTITION::set_parent(ZHD_PARTITION* parent)
{
  MSG_ASSERT(m_parent != nullptr && parent != nullptr && parent != this, "zhd");
  m_parent = parent;
}

NLX_ATOM_NETLIST* ZHD_PARTITION::get_netlist() const { return m_states[DEFAULT]->get_netlist(); }

ARX_NAMESPACE* ZHD_PARTITION::get_arx() const { return m_states[DEFAULT]->get_namespace(); }

// Tests the range before indexing, so an unknown slot number is simply absent and get_state
// returns null for it.
bool ZHD_PARTITION::has_state(int slot) const { return slot >= 0 && slot < STATE_COUNT && m_states[size_t(slot)]; }

ZHD_STATE* ZHD_PARTITION::get_state(int slot) const { return has_state(slot) ? m_states[size_t(slot)].get() : nullptr; }

// Returns null when the slot is taken and leaves the state there alone; callers must free the slot
// first to get a fresh one.
ZHD_STATE* ZHD_PARTITION::create_state(int slot)
{
  MSG_ASSERT(slot >= 0 && slot < STATE_COUNT, "zhd");
  if (m_states[size_t(slot)]) return nullptr;
  m_states[size_t(slot)] = std::make_unique<ZHD_STATE>();
  return m_states[size_t(slot)].get();
}

void ZHD_PARTITION::remove_state(int slot)
{
  MSG_ASSERT(slot != DEFAULT, "zhd");
  MSG_ASSERT(slot > 0 && slot < STATE_COUNT, "zhd");
  m_states[size_t(slot)].reset();
}

// Hands over ownership and leaves the slot empty, ready for put_state. An empty slot yields null,
// which put_state would not accept back.
std::unique_ptr<ZHD_STATE> ZHD_PARTITION::take_state(int slot)
{
  MSG_ASSERT(slot > 0 && slot < STATE_COUNT, "zhd");
  return std::move(m_states[size_t(slot)]);
}

void ZHD_PARTITION::put_state(int slot, std::unique_ptr<ZHD_STATE> state)
{
  MSG_ASSERT(slot > 0 && slot < STATE_COUNT && !m_states[size_t(slot)] && state, "zhd");
  m_states[size_t(slot)] = std::move(state);
}

// "smart" means the scratch state if the partition has one, else the live one; without a partition
// it means scratch. Names not listed here also give the scratch slot, so no name is reported as an
// error.
int zhd_state_slot_of_name(std::string_view name, const ZHD_PARTITION* partition)
{
  if (name == "live" || name == "default") return ZHD_PARTITION::DEFAULT;
  if (name == "scratch2") return ZHD_PARTITION::SCRATCH2;
  if (name == "smart")
    return !partition || partition->has_state(ZHD_PARTITION::SCRATCH) ? ZHD_PARTITION::SCRATCH : ZHD_PARTITION::DEFAULT;
  return ZHD_PARTITION::SCRATCH;
}

// Gives one name per slot, so "default" comes back as "live".
const char* zhd_state_slot_name(int slot)
{
  switch (slot) {
    case ZHD_PARTITION::DEFAULT: return "live";
    case ZHD_PARTITION::SCRATCH2: return "scratch2";
    case ZHD_PARTITION::SCRATCH: return "scratch";
    default: return "";
  }
}

// ------------------------------------------------------------------ design

ZHD_DESIGN::ZHD_DESIGN(std::string revision, std::string database_folder, int base_family)
    : m_revision(std::move(revision)), m_database_folder(std::move(database_folder)), m_base_family(base_family),
      m_service(std::make_unique<ZDB_SERVICE>(m_database_folder)),
      m_options(std::make_unique<ARX_SECTION>(0, "", nullptr))
{
}

ZHD_DESIGN::~ZHD_DESIGN() = default;

// add_partition refuses duplicate names, so the first match is enough. The empty name finds the
// first partition added, which must carry it.
ZHD_PARTITION* ZHD_DESIGN::find_partition(std::string_view name) const
{
  for (const auto& p : m_partitions)
    if (p->get_name() == name) return p.get();
  return nullptr;
}

// add_partition does not check instance paths for duplicates, so the search runs to the end of the
// list and its order matters.
ZHD_PARTITION* ZHD_DESIGN::find_partition_of_instance(std::string_view instance) const
{
  ZHD_PARTITION* found = nullptr;
  for (const auto& p : m_partitions)
    if (p->get_instance_path() == instance) found = p.get();  // the last match wins
  return found;
}

// Direct children only, in list order; a null parent gives the partitions that have no parent.
std::vector<ZHD_PARTITION*> ZHD_DESIGN::children(const ZHD_PARTITION* parent) const
{
  std::vector<ZHD_PARTITION*> out;
  for (const auto& p : m_partitions)
    if (p->get_parent() == parent && p.get() != parent) out.push_back(p.get());
  return out;
}

ZHD_PARTITION* ZHD_DESIGN::add_partition(std::string name, std::string instance, ZDB_VLNV location,
                                         ZHD_PARTITION* parent)
{
  // Tested ahead of the assertions, so a name already in use returns null, and that includes the
  // empty name of the first partition.
  if (find_partition(name)) return nullptr;
  if (m_partitions.empty()) {
    MSG_ASSERT(name.empty() && parent == nullptr, "zhd");
  } else {
    MSG_ASSERT(!name.empty() && parent != nullptr, "zhd");
  }
  // One above the highest id present, not the count: with ids 0, 1 and 3 the next is 4, so no
  // partition in the list shares it.
  int id = 0;
  for (const auto& p : m_partitions) id = std::max(id, p->get_id() + 1);
  m_partitions.push_back(
      std::make_unique<ZHD_PARTITION>(std::move(name), std::move(instance), id, std::move(location), parent));
  return m_partitions.back().get();
}

// A partition with children stays, because they hold plain pointers to it as their parent. Success
// destroys the partition and ends the use of pointers to it.
bool ZHD_DESIGN::remove_partition(const ZHD_PARTITION* partition)
{
  if (!partition || partition->is_top() || !children(partition).empty()) return false;
  for (auto it = m_partitions.begin(); it != m_partitions.end(); ++it)
    if (it->get() == partition) {
      m_partitions.erase(it);
      return true;
    }
  return false;
}

// Like remove_partition, but the caller becomes the owner and learns the index. *position is
// written only on success. Giving both to put_partition restores the order that
// find_partition_of_instance depends on.
std::unique_ptr<ZHD_PARTITION> ZHD_DESIGN::take_partition(const ZHD_PARTITION* partition, size_t* position)
{
  if (!partition || partition->is_top() || !children(partition).empty()) return nullptr;
  for (size_t i = 0; i < m_partitions.size(); ++i)
    if (m_partitions[i].get() == partition) {
      std::unique_ptr<ZHD_PARTITION> out = std::move(m_partitions[i]);
      m_partitions.erase(m_partitions.begin() + std::ptrdiff_t(i));
      *position = i;
      return out;
    }
  return nullptr;
}

void ZHD_DESIGN::put_partition(std::unique_ptr<ZHD_PARTITION> partition, size_t position)
{
  MSG_ASSERT(partition && !find_partition(partition->get_name()), "zhd");
  // The list may have shrunk since the partition was taken; a position past the end then means the
  // end.
  position = std::min(position, m_partitions.size());
  m_partitions.insert(m_partitions.begin() + std::ptrdiff_t(position), std::move(partition));
}

// ------------------------------------------------------------------- root

ZHD_ROOT& ZHD_ROOT::get()
{
  static ZHD_ROOT root;
  return root;
}

void ZHD_ROOT::set_design(std::unique_ptr<ZHD_DESIGN> design, ZHD_SNAPSHOT snapshot)
{
  m_design = std::move(design);
  m_snapshot = snapshot;
}

void ZHD_ROOT::reset()
{
  m_design.reset();
  m_snapshot = ZHD_SNAPSHOT();
}

// ---------------------------------------------------------- database utils

namespace {

// The database of the loaded design, else of the open revision; "" when neither.
std::string database_folder()
{
  if (ZHD_DESIGN* d = ZHD_ROOT::get().get_design()) return d->get_database_folder();
  if (ZHD_PROJECT* p = zhd_get_open_project()) return p->database_folder(p->current_revision());
  return {};
}

}  // namespace

ZHD_SNAPSHOT ZHD_DATABASE_UTILS::get_current_snapshot() { return ZHD_ROOT::get().get_current_snapshot(); }

// Changes the loaded design first and the database second, so if storing fails the change in
// memory remains. Without a loaded design only the stored value is touched.
ZHD_STATUS ZHD_DATABASE_UTILS::set_current_snapshot(ZHD_SNAPSHOT snapshot, bool rewrite_paths, bool persist)
{
  ZHD_ROOT& root = ZHD_ROOT::get();
  if (ZHD_DESIGN* design = root.get_design()) {
    root.set_current_snapshot(snapshot);
    // The root state's path always follows the current snapshot.
    for (const auto& p : design->partitions()) {
      if (!rewrite_paths && !p->is_top()) continue;
      ZHD_STATE* state = p->get_state(ZHD_PARTITION::DEFAULT);
      ZDB_PATH path = state->get_path();
      // A path that already names the snapshot is skipped; replacing it would overwrite the
      // remembered previous path with the same one.
      if (path.get_component(4) == snapshot.to_string()) continue;
      path.set_component_4(snapshot.to_string());
      state->replace_path(path);
    }
  }
  if (!persist) return ZHD_STATUS::ok();
  std::string db = database_folder();
  if (db.empty()) return ZHD_STATUS::fail("no design is loaded and no project is open");
  return zhd_set_stored_current_snapshot(db, snapshot);
}

// Looks at the open project's current revision, not at the loaded design. A failed read gives an
// empty list, with partial results dropped.
std::vector<ZHD_SNAPSHOT> ZHD_DATABASE_UTILS::get_available_snapshots(bool)
{
  std::vector<ZHD_SNAPSHOT> out;
  ZHD_PROJECT* p = zhd_get_open_project();
  if (!p || !zhd_available_snapshots(p->database_folder(p->current_revision()), &out)) out.clear();
  return out;
}

// Accepts a path with an empty location name or the root's location; others fail before the
// database is touched.
ZHD_STATUS ZHD_DATABASE_UTILS::invalidate_stale_snapshots(const ZDB_PATH& path, ZHD_SNAPSHOT snapshot)
{
  if (!path.get_location().name.empty() && path.get_location() != zdb_root_vlnv())
    return ZHD_STATUS::fail(fmt::format("'{}' is not the root partition's location", path.get_location().to_string()));
  std::string db = database_folder();
  if (db.empty()) return ZHD_STATUS::fail("no design is loaded and no project is open");
  return zhd_invalidate_snapshots(db, {snapshot});
}
