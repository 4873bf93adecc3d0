// The fitter environment and the design commands' operations.
#include "zhd/zhd_env.h"
#include "zhd/zpr.h"
#include "arx/arx_assignments.h"

#include <algorithm>
#include <exception>
#include <map>
#include <thread>

#include <boost/unordered/unordered_flat_map.hpp>

#include <fmt/format.h>

#include "dev/dev.h"
#include "fio/fio.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_device.h"
#include "nlx/nlx_listener.h"
#include "place_db/place_db.h"
#include "ztl/ztl_hashing.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_partitions.h"
#include "zhd/zhd_retime.h"
#include "zhd/zhd_snapshot_files.h"

namespace {

std::vector<ZHD_DESIGN_DROP_LISTENER>& drop_listeners()
{
  // Never destroyed, so the environment's own clean-up at exit can use it.
  static auto* listeners = new std::vector<ZHD_DESIGN_DROP_LISTENER>;
  return *listeners;
}

// An environment whose memory the process's end frees whole; it stays
// reachable from here.
void leave_at_exit(std::unique_ptr<TREN_ENV> env)
{
  [[maybe_unused]] static std::vector<TREN_ENV*>* left_at_exit = new std::vector<TREN_ENV*>;
  // Releasing the pointer means ~TREN_ENV never runs for this environment, so nothing it owns is
  // torn down.
  left_at_exit->push_back(env.release());
}

// The environment of the loaded design. A design still loaded at process exit
// is dropped like any other: the listeners let go of it first. Its memory
// is not given back piece by piece (nothing of it is written any more, and
// the process's end frees it whole: for a design of 75k atoms the teardown
// took about half a second); it stays reachable from here.
struct ENV_SLOT {
  std::unique_ptr<TREN_ENV> env;
  ~ENV_SLOT()
  {
    if (!env) return;
    // A copy, because a listener may remove itself from the list while it runs.
    const std::vector<ZHD_DESIGN_DROP_LISTENER> listeners = drop_listeners();
    for (ZHD_DESIGN_DROP_LISTENER listener : listeners) listener();
    // Moved out only after the listeners ran, so they can still look the environment up while they
    // let go of it.
    leave_at_exit(std::move(env));
  }
};

// Hands out the slot itself and not its content: build fills it, drop empties it and get_env reads
// it.
std::unique_ptr<TREN_ENV>& env_slot()
{
  static ENV_SLOT slot;
  return slot.env;
}

ZHD_STATUS fail(std::string text) { return ZHD_STATUS::fail(std::move(text)); }

// The common guard of the operations below. On failure *env is null and the message tells the user
// which command loads a design.
ZHD_STATUS require_env(TREN_ENV** env)
{
  *env = TREN_ENV::get_env();
  if (!*env) return fail("no design is loaded (create_fitter_netlist builds one)");
  return ZHD_STATUS::ok();
}

}  // namespace

// The placement view's source over the environment's design. Its generation
// is the netlist's placement generation, which every location write, node
// attach, detach, delete and id change moves (edits, the placer, checkpoint
// restores alike), so PLACE_DB rebuilds its index only after the placement
// changed.
struct TREN_ENV::PLACE_SOURCE : PLACE_DB_SOURCE {
  // The environment owns this source through m_place_source, so the plain pointer back to it stays
  // valid for the source's whole life.
  explicit PLACE_SOURCE(TREN_ENV* e) : env(e) {}

  uint64_t place_db_generation() const override { return nlx_placement_generation(); }
  void place_db_for_each_atom(const std::function<void(NLX_ATOM_NODE*, uint32_t, DEV_GID)>& f) const override
  {
    for (NLX_ATOM_NETLIST* nl : env->get_nlx_design().all_netlists())
      for (NLX_ATOM_NODE* n : nl->raw_nodes()) f(n, n->get_id(), n->get_location_index());
  }
  DEV_GID place_db_location_of(const NLX_ATOM_NODE* atom) const override { return atom->get_location_index(); }
  uint32_t place_db_id_of(const NLX_ATOM_NODE* atom) const override { return atom->get_id(); }
  bool place_db_set_location(NLX_ATOM_NODE* atom, uint16_t element, DEV_GID location) override
  {
    const DEV_DEVICE* device = env->get_dev_device();
    // False means that nothing was changed: there is no device, the atom is read-only, or the
    // location does not fit it. The checks come before the only write.
    if (!device || !atom->is_modifiable()) return false;
    if (!nlx_location_fits(device, device->get_die_info(), atom, location)) return false;
    atom->set_location(element, location);
    return true;
  }
  // From the netlist library's record of the moves, each atom's first entry
  // and its last, listed when in one of the design's netlists.
  bool place_db_moves_since(uint64_t generation, std::vector<PLACE_DB_MOVE>& out) const override
  {
    out.clear();
    // When the record cannot answer for that generation, the result is false and the output stays
    // empty rather than partial.
    if (!nlx_placement_changes_since(generation, changes)) return false;
    const std::vector<NLX_ATOM_NETLIST*> netlists = env->get_nlx_design().all_netlists();
    // An atom may have been in no netlist, or in one of another design, before or after a change;
    // either counts as not listed.
    auto listed = [&](const NLX_ATOM_NETLIST* nl) {
      return nl && std::find(netlists.begin(), netlists.end(), nl) != netlists.end();
    };
    // Maps each atom to its entry in the output, so several changes of one atom fold into a single
    // move.
    boost::unordered_flat_map<const NLX_ATOM_NODE*, size_t> at;
    for (const NLX_PLACEMENT_CHANGE& c : changes) {
      // The index is taken before the entry is appended, so a new atom gets exactly the position
      // that push_back fills below.
      auto [it, fresh] = at.try_emplace(c.node, out.size());
      if (fresh) {
        PLACE_DB_MOVE m;
        m.atom = const_cast<NLX_ATOM_NODE*>(c.node);
        // The earlier state comes from the atom's first change only. With changes 10 to 20 and
        // then 20 to 35, the one entry says it was at 10 and is now at 35.
        m.was_listed = listed(c.was_in);
        m.was_gid = c.was_location;
        m.was_id = c.was_id;
        out.push_back(m);
      }
      // Looked up by index after the push_back, since growth of the vector would invalidate an
      // earlier reference. Each later change overwrites these three fields, so the last one
      // stands.
      PLACE_DB_MOVE& m = out[it->second];
      m.listed = listed(c.now_in);
      m.gid = c.now_location;
      m.id = c.now_id;
    }
    return true;
  }

  TREN_ENV* env;
  // Shared by the calls of a const method to save allocations, so two threads must not ask the
  // same source for moves at once.
  mutable std::vector<NLX_PLACEMENT_CHANGE> changes;  // scratch
};

// ------------------------------------------------------------- TREN_DESIGN

uint32_t TREN_DESIGN::get_max_atom_id(bool) const
{
  // The largest id over all netlists. Empty ones are skipped, and a design without nodes gives 0;
  // the flag argument has no effect.
  uint32_t id = 0;
  for (NLX_ATOM_NETLIST* nl : m_env->get_nlx_design().all_netlists())
    if (!nl->raw_nodes().empty()) id = std::max<uint32_t>(id, nl->get_max_atom_id());
  return id;
}

NLX_ATOM_NODE* TREN_DESIGN::get_nlx_atom_node(uint32_t id) const
{
  // Ids are looked up netlist by netlist and the first hit wins, so the lookup relies on an id
  // being unique across the design.
  for (NLX_ATOM_NETLIST* nl : m_env->get_nlx_design().all_netlists())
    if (NLX_ATOM_NODE* n = nl->get_atom_by_id(id)) return n;
  return nullptr;
}

void TREN_DESIGN::set_post_fit_atom_bit_info() { m_env->record("set_post_fit_atom_bit_info"); }

const NLX_LOCATION_CONSTRAINT* TREN_DESIGN::get_atom_location_constraint(uint32_t id) const
{
  return m_env->m_design->location_constraints().get(id);
}

bool TREN_DESIGN::clear_atom_constraints(const NLX_ATOM_NODE* node)
{
  if (!node) return false;
  // True only when there was a constraint to clear, so a second call for the same atom returns
  // false.
  return m_env->m_design->location_constraints().clear(node->get_id()).has_value();
}

// ---------------------------------------------------------------- TREN_ENV

TREN_ENV* TREN_ENV::get_env() { return env_slot().get(); }

TREN_ENV::TREN_ENV() = default;

// The timing netlist and the port map go before the design they are built
// over.
TREN_ENV::~TREN_ENV()
{
  drop_timing();
  drop_port_map();
}

// The top netlist only; the netlists of partitions are reached through all_netlists of the design.
NLX_ATOM_NETLIST* TREN_ENV::get_atom_netlist() const { return &m_design->netlist(); }

NLX_RE_ROUTING* TREN_ENV::get_routing() const { return &m_design->routing(); }

int TREN_ENV::get_base_family_code() const
{
  // Without a device the family stored with the design answers, here and in
  // get_internal_family_code, so both work on a design that has none.
  return m_device ? m_device->get_basic_info().get_base_family_enum() : m_design->family();
}

int TREN_ENV::get_internal_family_code() const
{
  return m_device ? m_device->get_basic_info().get_family_enum() : m_design->family();
}

// Appends to a log of calls with their arguments; it is const so that const methods can log too.
void TREN_ENV::record(std::string name, std::string args) const { m_calls.push_back({std::move(name), std::move(args)}); }

// The flag goes into the call log only. The work and the result are those of update_port_map, as
// in the prefit and postfit variants.
bool TREN_ENV::run_x3n3(bool flag)
{
  record("run_x3n3", flag ? "1" : "0");
  return update_port_map("run_x3n3");
}

bool TREN_ENV::run_x3n3_prefit()
{
  record("run_x3n3_prefit");
  return update_port_map("run_x3n3_prefit");
}

bool TREN_ENV::run_x3n3_postfit()
{
  record("run_x3n3_postfit");
  return update_port_map("run_x3n3_postfit");
}

void TREN_ENV::enable_x3n3_routing(bool on) { record("enable_x3n3_routing", on ? "1" : "0"); }

void TREN_ENV::set_full_update_flag(bool on)
{
  record("set_full_update_flag", on ? "1" : "0");
  m_full_update = on;
}

void TREN_ENV::indicate_that_atom_netlist_is_modified()
{
  record("indicate_that_atom_netlist_is_modified");
  // Stays set until zhd_commit_fitter_netlist has stored the design and calls
  // clear_atom_netlist_modified.
  m_modified = true;
}

bool TREN_ENV::write_out_kem_netlist(bool force)
{
  record("write_out_kem_netlist", force ? "1" : "0");
  return true;
}

// --------------------------------------------------------------- building

struct ZHD_ENV_BUILDER {
  // A planned partition before the design root holds it.
  struct PLANNED {
    ZHD_PARTITION_RECORD record;
    // Null for the root alone, which stands for the top netlist; every other entry has a box with
    // a child netlist.
    NLX_ATOM_NODE* box = nullptr;
  };

  // The design must have a device, and a DEVICE assignment, if there is one, must name the same
  // part. Without an assignment any device passes.
  static ZHD_STATUS device_of(const ZHD_PROJECT& project, const NLX_DESIGN& design, ZHD_SNAPSHOT snapshot)
  {
    const DEV_DEVICE* device = design.device();
    if (!device)
      return fail(fmt::format("snapshot '{}' of revision '{}': {}", snapshot.to_string(), project.current_revision(),
                              design.device_error()));
    auto assigned = project.assignments().get_global(ZHD_DEVICE);
    if (!assigned || assigned->empty()) return ZHD_STATUS::ok();
    auto part = dev_find_part(*assigned);
    if (!part)
      return fail(fmt::format("revision '{}' names DEVICE '{}', which is not a known part", project.current_revision(),
                              *assigned));
    // Compared by part number value and not by name, so the spelling in the assignment need not
    // equal the device's own.
    if (part->part_enum != device->get_basic_info().get_part_enum())
      return fail(fmt::format("snapshot '{}' was made for {}, but revision '{}' names DEVICE {}", snapshot.to_string(),
                              device->get_part_name(), project.current_revision(), *assigned));
    return ZHD_STATUS::ok();
  }

  // The partitions of the design: the stored ones in stored order, then
  // those of PARTITION assignments not stored yet. Each but the root is a
  // block (a black box with a netlist) of the design.
  // With `recompile`, a PARTITION assignment whose instance is no block yet
  // is left out: the recompile makes that partition from its new netlist.
  static ZHD_STATUS plan_partitions(const ZHD_PROJECT& project, const NLX_DESIGN& design, const ZHD_DATABASE_META& meta,
                                    std::vector<PLANNED>* planned, bool recompile)
  {
    // Keyed by hierarchy path, the form in which the records hold their instance. Boxes without a
    // netlist are left out, so they cannot become partitions.
    std::map<std::string, NLX_ATOM_NODE*> blocks;
    for (NLX_ATOM_NETLIST* nl : design.all_netlists())
      for (NLX_ATOM_NODE* box : nl->blackboxes())
        if (box->get_child_netlist()) blocks.emplace(box->get_string_hpath(), box);

    PLANNED root;
    // The default location holds only when no root record is stored; a stored one replaces the
    // whole record.
    root.record.location = zdb_root_vlnv();
    for (const ZHD_PARTITION_RECORD& r : meta.partitions)
      if (r.name.empty()) root.record = r;
    // Whatever was stored, the root has no instance and id 0, and it comes first. parent_of and
    // the linking in build depend on that position.
    root.record.instance.clear();
    root.record.id = 0;
    planned->push_back(root);

    auto add = [&](ZHD_PARTITION_RECORD rec, const char* where) -> ZHD_STATUS {
      auto it = blocks.find(rec.instance);
      if (it == blocks.end())
        return fail(fmt::format("{} partition '{}': '{}' is not a block of the design (a black box with a netlist){}",
                                where, rec.name, rec.instance,
                                std::string_view(where) == "assigned"
                                    ? "; the import (zorvant_syn) makes the partitions of PARTITION assignments"
                                    : ""));
      // Two partitions may not share a block. The root's null box never matches, since the map
      // holds only real boxes.
      for (const PLANNED& p : *planned)
        if (p.box == it->second)
          return fail(fmt::format("partitions '{}' and '{}' both name block '{}'", p.record.name, rec.name,
                                  rec.instance));
      planned->push_back({std::move(rec), it->second});
      return ZHD_STATUS::ok();
    };
    // Stored partitions go in first, so the name lookup in the next loop can recognize assignments
    // that are already stored.
    for (const ZHD_PARTITION_RECORD& r : meta.partitions)
      if (!r.name.empty())
        if (ZHD_STATUS s = add(r, "stored"); !s) return s;
    for (const ZHD_ASSIGNMENT& a : project.assignments().instance_assignments(ZHD_PARTITION_ASSIGNMENT)) {
      if (a.value.empty()) return fail(fmt::format("a PARTITION assignment to '{}' names no partition", a.to));
      if (a.to.empty()) return fail(fmt::format("PARTITION '{}' names no instance (-to)", a.value));
      std::string instance;
      if (!zhd_partition_instance_path(a.to, &instance))
        return fail(fmt::format("PARTITION '{}': '{}' is not a hierarchy path", a.value, a.to));
      auto same = std::find_if(planned->begin(), planned->end(), [&](const PLANNED& p) { return p.record.name == a.value; });
      // A name already planned is fine as long as it means the same instance, and is not added
      // again. One name on two instances is refused, since it would make the stored partition
      // ambiguous.
      if (same != planned->end()) {
        if (same->record.instance != instance)
          return fail(fmt::format("partition '{}' is assigned to '{}' but stored for '{}'", a.value, a.to,
                                  same->record.instance));
        continue;
      }
      if (recompile && !blocks.count(instance)) continue;
      ZHD_PARTITION_RECORD rec;
      rec.name = a.value;
      rec.instance = instance;
      rec.location = zdb_partition_vlnv(a.value);
      if (ZHD_STATUS s = add(std::move(rec), "assigned"); !s) return s;
    }
    // A partition the project makes partially reconfigurable is one, also
    // when the snapshot was stored before the assignment was made.
    for (PLANNED& p : *planned)
      if (!p.record.name.empty() && zpr_is_assigned_pr_instance(project.assignments(), p.record.instance))
        p.record.pr = true;
    return ZHD_STATUS::ok();
  }

  // The revision type of a partial-reconfiguration project as a design
  // option; a PR implementation revision keeps its static region (the top
  // netlist) read-only.
  static void apply_revision_type(const ZHD_PROJECT& project, NLX_DESIGN& design, ZHD_DESIGN& zdesign)
  {
    const std::optional<std::string> type = project.assignments().get_global(ZHD_REVISION_TYPE);
    // Stays empty both when there is no assignment and when its text is no known revision type; no
    // option is created then.
    const std::optional<int> value = type ? zpr_revision_type_value(*type) : std::nullopt;
    if (value) {
      ARX_CREATE_ASGN_INFO info;
      info.type = ZPR_REVISION_TYPE_OPTION;
      info.value = std::to_string(*value);
      zdesign.get_design_options()->create_assignment(info);
    }
    // An empty optional is unequal to any value, so a project without a revision type keeps a
    // modifiable top netlist.
    design.netlist().set_modifiable(value != ZPR_REVISION_TYPE_PR_IMPL);
  }

  // The wire LUTs of partial-reconfiguration partitions stay where they
  // are: each placed one gets an exact location constraint.
  static void fix_pr_wireluts(NLX_DESIGN& design)
  {
    for (NLX_ATOM_NETLIST* nl : design.all_netlists())
      for (NLX_ATOM_NODE* n : nl->raw_nodes())
        if (!n->is_deleted()) ZPR::WIRELUTS::fix_in_place(design, n);
  }

  // The partition whose block holds `box` most closely; the root when none.
  static size_t parent_of(const std::vector<PLANNED>& planned, const NLX_ATOM_NODE* box)
  {
    // Starts at the box around the netlist that holds this one, so a partition is never its own
    // parent, and climbs until a planned box is met. Blocks in between that are no partitions are
    // passed over.
    for (NLX_ATOM_NODE* up = box->get_parent_netlist()->get_parent_blackbox(); up;
         up = up->get_parent_netlist()->get_parent_blackbox())
      for (size_t i = 1; i < planned.size(); ++i)
        if (planned[i].box == up) return i;
    return 0;
  }

  static ZHD_STATUS build(const ZHD_BUILD_OPTIONS& options)
  {
    ZHD_PROJECT* project = nullptr;
    if (ZHD_STATUS s = zhd_require_open_project(&project); !s) return s;
    // One design at a time: the environment, ZHD_ROOT and PLACE_DB each serve a single loaded
    // design.
    if (TREN_ENV* env = TREN_ENV::get_env())
      return fail(fmt::format("a design is already loaded (revision '{}', snapshot '{}'); delete_fitter_netlist "
                              "drops it",
                              env->get_revision(), ZHD_ROOT::get().get_current_snapshot_name()));
    if (!zhd_is_stage_word(options.stage))
      return fail(fmt::format("unknown stage '{}' (plan, place, route, retime or finalize)", options.stage));
    const std::string revision = project->current_revision();
    const std::string db = project->database_folder(revision);

    ZHD_LOADED_SNAPSHOT loaded;
    if (ZHD_STATUS s = zhd_load_snapshot(db, options.snapshot, &loaded); !s) return s;
    // Device and partitions are checked on the loaded data before any shared state changes, so a
    // refusal leaves the process without a half-built design.
    if (ZHD_STATUS s = device_of(*project, *loaded.design, options.snapshot); !s) return s;
    std::vector<PLANNED> planned;
    if (ZHD_STATUS s = plan_partitions(*project, *loaded.design, loaded.meta, &planned, options.recompile); !s)
      return s;

    // Nothing can fail from here on.
    auto env = std::unique_ptr<TREN_ENV>(new TREN_ENV());
    env->m_design = std::move(loaded.design);
    env->m_device = env->m_design->device();
    env->m_revision = revision;
    env->m_database_folder = db;
    env->m_loaded = options.snapshot;
    env->m_eco = options.eco;
    env->m_recompile = options.recompile;
    env->m_constraint_problems = zhd_apply_location_constraints(project->assignments(), *env->m_design);
    fix_pr_wireluts(*env->m_design);
    // The upper 32 bits are the iteration and the lower 32 a checksum of "revision/snapshot", so
    // storing a snapshot again under a new iteration changes the cookie though the names stay
    // equal.
    env->m_tren_design.m_cookie =
        (uint64_t(loaded.info.iteration) << 32) | ZTL::crc32(revision + "/" + options.snapshot.to_string());
    env->record("create_fitter_netlist", fmt::format("{} {}{}{}", options.stage, options.snapshot.to_string(),
                                                     options.eco ? " -eco" : "", options.recompile ? " -recompile" : ""));

    auto design = std::make_unique<ZHD_DESIGN>(revision, db, env->get_base_family_code());
    apply_revision_type(*project, *env->m_design, *design);
    std::vector<ZHD_PARTITION*> made;
    for (const PLANNED& p : planned) {
      // For now every partition hangs below the root, and the root has no parent. The true parent
      // may come later in the order, so it is set once all of them exist.
      ZHD_PARTITION* parent = made.empty() ? nullptr : made.front();
      ZHD_PARTITION* part = design->add_partition(p.record.name, p.record.instance, p.record.location, parent);
      MSG_ASSERT(part != nullptr, "zhd");
      part->set_rework(p.record.rework);
      part->set_mbx(p.record.debug);
      part->set_pr_partition(p.record.pr);
      ZHD_STATE* state = part->get_state(ZHD_PARTITION::DEFAULT);
      // The state only points to a netlist that the environment's design owns, which is why drop
      // resets ZHD_ROOT before it frees the environment.
      state->set_netlist(p.box ? p.box->get_child_netlist() : &env->m_design->netlist());
      state->set_imported(p.record.imported);
      state->set_database_state(true);
      ZDB_PATH path = loaded.path;
      // All partitions share the path of the loaded snapshot and differ only in the location part.
      path.set_location(p.record.location);
      state->set_path(path);
      made.push_back(part);
    }
    // Here made and planned run in step, so an index from parent_of is valid in both.
    for (size_t i = 1; i < planned.size(); ++i) made[i]->set_parent(made[parent_of(planned, planned[i].box)]);

    if (env->m_device) {
      env->m_tren_device = std::make_unique<TREN_DEVICE>(env->m_device);
      HWM_UTILITY::set_current_device(env->m_design->device_shared());
      // The source keeps the raw pointer; moving the owning pointer into the slot below does not
      // move the object, so it stays valid.
      env->m_place_source = std::make_unique<TREN_ENV::PLACE_SOURCE>(env.get());
      PLACE_DB::attach(env->m_place_source.get(), env->m_device->get_die_info());
    }
    ZHD_ROOT::get().set_design(std::move(design), options.snapshot);
    // The last step: until here get_env returns null, so nobody can find an environment that is
    // not complete.
    env_slot() = std::move(env);
    return ZHD_STATUS::ok();
  }

  // `free_memory` off: the design is gone for every listener and lookup,
  // but its memory stays with the process, which ends right after.
  static void drop(bool free_memory = true)
  {
    TREN_ENV* env = TREN_ENV::get_env();
    // Dropping when nothing is loaded is harmless and calls no listener.
    if (!env) return;
    // A listener may not rebuild the design; copy so one may remove itself.
    const std::vector<ZHD_DESIGN_DROP_LISTENER> listeners = drop_listeners();
    // The listeners run while environment, root and placement view are all still in place, as they
    // may need them to let go.
    for (ZHD_DESIGN_DROP_LISTENER listener : listeners) listener();
    // PLACE_DB holds a pointer to the source inside the environment, so it must be detached before
    // that memory goes.
    if (env->m_place_source) PLACE_DB::detach();
    zhd_forget_kept_image();
    // The partitions' states point into the design's netlists, so they go first.
    ZHD_ROOT::get().reset();
    if (free_memory)
      env_slot().reset();
    else
      leave_at_exit(std::move(env_slot()));
  }
};

// --------------------------------------------------------------- operations

void zhd_add_design_drop_listener(ZHD_DESIGN_DROP_LISTENER listener)
{
  auto& list = drop_listeners();
  // A null listener or one already listed is ignored, so callers may register again without being
  // called twice.
  if (listener && std::find(list.begin(), list.end(), listener) == list.end()) list.push_back(listener);
}

void zhd_remove_design_drop_listener(ZHD_DESIGN_DROP_LISTENER listener)
{
  auto& list = drop_listeners();
  // Removing a listener that is not in the list changes nothing.
  list.erase(std::remove(list.begin(), list.end(), listener), list.end());
}

namespace {

// The check of the loaded design running beside its caller
// (zhd_start_design_check), and its answer once joined.
struct DESIGN_CHECK {
  // Joinable from the start of a check until zhd_join_design_check collects it, which makes it the
  // sign that an answer is still due.
  std::thread thread;
  // Written by the check's thread and read only after the join, so no lock is needed; the same
  // holds for thrown.
  std::string answer;
  std::exception_ptr thrown;
  // Called on the thread that joins, not on the one that ran the check.
  std::function<void(const std::string&)> report;
};

DESIGN_CHECK& design_check()
{
  // Never destroyed: a design dropped at exit joins its check from here.
  static auto* check = new DESIGN_CHECK;
  return *check;
}

void join_check_on_drop()
{
  // A drop must not be stopped by an exception, since the remaining listeners and the clean-up
  // come after this one.
  try {
    zhd_join_design_check();
  } catch (...) {
    // The design goes in any case; what the check threw is of no use now.
  }
  // Otherwise a later join would return the verdict on a design that is no longer loaded.
  design_check().answer.clear();
}

}  // namespace

void zhd_start_design_check(std::function<std::string()> check, std::function<void(const std::string&)> report)
{
  // An earlier check has to be collected first, because assigning to a thread that is still
  // joinable ends the process. Its report is delivered here; if it threw, the exception leaves
  // from here and the new check does not start.
  zhd_join_design_check();
  DESIGN_CHECK& c = design_check();
  // All fields are set before the thread starts, since from then on the thread may write to them.
  c.answer.clear();
  c.thrown = nullptr;
  c.report = std::move(report);
  // The check reads the loaded design, so a drop has to wait for it. Registering anew for each
  // check is fine, as duplicates are ignored.
  zhd_add_design_drop_listener(join_check_on_drop);
  c.thread = std::thread([&c, check = std::move(check)] {
    // An exception that left the thread's function would end the process; it is stored and thrown
    // again in the joining thread.
    try {
      c.answer = check();
    } catch (...) {
      c.thrown = std::current_exception();
    }
  });
}

std::string zhd_join_design_check()
{
  DESIGN_CHECK& c = design_check();
  // Only the first join after a start waits, reports or throws; later calls just return the stored
  // answer.
  if (c.thread.joinable()) {
    c.thread.join();
    if (c.thrown) {
      // The state is cleared before the throw, so the next join returns the text set here instead
      // of throwing again.
      std::exception_ptr thrown = c.thrown;
      c.thrown = nullptr;
      c.report = nullptr;
      c.answer = "the check of the design ended in an error";
      std::rethrow_exception(thrown);
    }
    // Taken out of the shared state before the call, so a report that joins once more finds
    // nothing left to do. A moved-from function has no defined content, hence the reset that
    // follows.
    if (std::function<void(const std::string&)> report = std::move(c.report)) {
      c.report = nullptr;
      report(c.answer);
    }
  }
  // Empty when no check was ever started or the design it belonged to was dropped.
  return c.answer;
}

namespace {

// What writes killed between creating and renaming their temporary files
// left of the revision's files: design.meta, saved reports, report texts
// ("<rev>.fit.eco.rpt.tmp.<pid>.<n>"). Files of writers that still run stay.
void remove_stale_temporaries(const TREN_ENV& env)
{
  const FIO_PATH db(env.get_database_folder());
  // The database folder and its reports folder belong to one revision, so no name filter is given
  // for them.
  fio_remove_stale_temporaries(db);
  fio_remove_stale_temporaries(FIO_PATH(db, "reports"));
  // The output directory is the project's and can hold files of several revisions, so the revision
  // name is passed along. With its dot, "top." does not match a file of "top2".
  if (ZHD_PROJECT* project = zhd_get_open_project())
    fio_remove_stale_temporaries(FIO_PATH(project->output_directory()), env.get_revision() + ".");
}

}  // namespace

ZHD_STATUS zhd_create_fitter_netlist(const ZHD_BUILD_OPTIONS& options)
{
  // Done before the build and so even when the build then fails.
  zhd_forget_kept_image();
  ZHD_STATUS s = ZHD_ENV_BUILDER::build(options);
  // Only after a success is there certain to be an environment to take the folders from.
  if (s) remove_stale_temporaries(*TREN_ENV::get_env());
  return s;
}

void zhd_delete_fitter_netlist() { ZHD_ENV_BUILDER::drop(); }

// For a process about to end: listeners and detaching run as in a normal drop, only the freeing is
// left out.
void zhd_leave_fitter_netlist_to_exit() { ZHD_ENV_BUILDER::drop(false); }

ZHD_STATUS zhd_commit_fitter_netlist()
{
  TREN_ENV* env = nullptr;
  if (ZHD_STATUS s = require_env(&env); !s) return s;
  ZHD_ROOT& root = ZHD_ROOT::get();
  ZHD_DESIGN* design = root.get_design();
  MSG_ASSERT(design != nullptr, "zhd");
  // The design is stored under the snapshot name that ZHD_ROOT holds now, which need not be the
  // one it was loaded from.
  ZHD_SNAPSHOT snapshot = root.get_current_snapshot();
  // The records are rebuilt from the live partitions, so flags changed since the load are stored
  // too. They carry the same fields that build reads back.
  std::vector<ZHD_PARTITION_RECORD> records;
  for (const auto& p : design->partitions()) {
    ZHD_PARTITION_RECORD r;
    r.name = p->get_name();
    r.instance = p->get_instance_path();
    r.id = p->get_id();
    r.location = p->get_vlnv();
    // The root has no parent and stores an empty name for it.
    r.parent = p->get_parent() ? p->get_parent()->get_name() : "";
    r.imported = p->get_state(ZHD_PARTITION::DEFAULT)->is_imported();
    r.rework = p->is_rework();
    r.debug = p->is_mbx();
    r.pr = p->is_pr_partition();
    records.push_back(std::move(r));
  }
  ZDB_PATH path;
  // A failed store returns before the paths and the modified mark are touched, so the design still
  // counts as unsaved.
  if (ZHD_STATUS s = zhd_store_snapshot(env->get_database_folder(), snapshot, env->get_nlx_design(), &records, &path);
      !s)
    return s;
  for (const auto& p : design->partitions()) {
    ZDB_PATH state_path = path;
    state_path.set_location(p->get_vlnv());
    ZHD_STATE* state = p->get_state(ZHD_PARTITION::DEFAULT);
    // Each state must point to what was just stored; a path that is already right is left alone.
    if (state->get_path() != state_path) state->replace_path(state_path);
  }
  env->clear_atom_netlist_modified();
  remove_stale_temporaries(*env);
  return ZHD_STATUS::ok();
}

ZHD_STATUS zhd_import_design_snapshot(ZHD_SNAPSHOT snapshot, const std::string& design_file)
{
  ZHD_PROJECT* project = nullptr;
  if (ZHD_STATUS s = zhd_require_open_project(&project); !s) return s;
  if (!zhd_is_storable_snapshot(snapshot))
    return fail(fmt::format("snapshot '{}' cannot be stored (source to final can)", snapshot.to_string()));
  const std::string revision = project->current_revision();
  // Only a loaded design of the same revision is in the way, as its database folder would change
  // underneath it.
  if (TREN_ENV* env = TREN_ENV::get_env(); env && env->get_revision() == revision)
    return fail(fmt::format("a design of revision '{}' is loaded; delete_fitter_netlist drops it", revision));
  NLX_LOAD_RESULT loaded = nlx_load_design(design_file);
  if (!loaded) return fail(loaded.error);
  // The file's design goes straight to the database without an environment, and no partition
  // records are given with it.
  return zhd_store_snapshot(project->database_folder(revision), snapshot, *loaded.design, nullptr);
}

ZHD_STATUS zhd_dump_fitter_netlist(std::string* text)
{
  TREN_ENV* env = nullptr;
  if (ZHD_STATUS s = require_env(&env); !s) return s;
  *text = nlx_dump_design(env->get_nlx_design());
  return ZHD_STATUS::ok();
}

ZHD_STATUS zhd_design_summary(ZHD_DESIGN_SUMMARY* summary)
{
  TREN_ENV* env = nullptr;
  if (ZHD_STATUS s = require_env(&env); !s) return s;
  // Filled in a local and moved out at the end, so the caller's summary is unchanged when no
  // design is loaded.
  ZHD_DESIGN_SUMMARY out;
  out.revision = env->get_revision();
  out.snapshot = ZHD_ROOT::get().get_current_snapshot();
  for (NLX_ATOM_NETLIST* nl : env->get_nlx_design().all_netlists())
    for (NLX_ATOM_NODE* n : nl->raw_nodes()) {
      // Counts every raw node of every netlist, boxes included, and not just placeable atoms.
      ++out.atoms;
      if (n->is_placed()) ++out.placed;
    }
  out.routed_nets = env->get_routing()->roots().size();
  out.routing_records = uint64_t(env->get_routing()->used_record_count());
  for (const auto& p : ZHD_ROOT::get().get_design()->partitions()) out.partitions.push_back(p->get_name());
  *summary = std::move(out);
  return ZHD_STATUS::ok();
}

ZHD_STATUS zhd_write_per_stage_report(const std::string& stage, std::string* path)
{
  // The stage word becomes part of the file name, so it is checked before anything is gathered or
  // written.
  if (!zhd_is_stage_word(stage))
    return fail(fmt::format("unknown stage '{}' (plan, place, route, retime or finalize)", stage));
  ZHD_PROJECT* project = nullptr;
  if (ZHD_STATUS s = zhd_require_open_project(&project); !s) return s;
  ZHD_DESIGN_SUMMARY sum;
  if (ZHD_STATUS s = zhd_design_summary(&sum); !s) return s;
  std::string text = fmt::format("Per-stage report: {}\nRevision: {}\nSnapshot: {}\nAtoms: {}\nPlaced atoms: {}\n"
                                 "Routed nets: {}\nRouting records: {}\nPartitions: {}\n",
                                 stage, sum.revision, sum.snapshot.to_string(), sum.atoms, sum.placed, sum.routed_nets,
                                 sum.routing_records, sum.partitions.size());
  // For revision "top" and stage "place" this gives "top.place.rpt" in the project's output
  // directory.
  std::string file = FIO_PATH(FIO_PATH(project->output_directory()), fmt::format("{}.{}.rpt", sum.revision, stage)).str();
  std::string error;
  // Written atomically, so a reader finds either the old report or the complete new one.
  if (!fio_write_file_atomically(file, text, &error)) return fail(error);
  // The path is optional and set only once the report exists.
  if (path) *path = file;
  return ZHD_STATUS::ok();
}
