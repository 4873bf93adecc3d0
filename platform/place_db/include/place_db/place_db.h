// PLACE_DB: which atoms sit where.
//
// A view derived from the atoms' location words, never a second source of
// truth. The netlist attaches a PLACE_DB_SOURCE that lists its atoms with
// their location words and bumps a generation number on every location
// change (edit engine, direct set_location, placer, checkpoint restore) and
// on every change of the atoms it lists; the view brings its index in step
// lazily when the generation moved: from the atoms that moved when the
// source can tell them (place_db_moves_since), by building it anew
// otherwise, so a walk that queries every atom costs at most one build plus
// a binary search per query. Writes (place_atom, unplace_atom) go back
// through the source, which journals them.
//
// Atoms are NLX_ATOM_NODE pointers; this library never looks inside them.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "dev/dev_location.h"

class NLX_ATOM_NODE;
class DEV_DIE_INFO;

// One atom whose entry may have changed: its entry then (when it was listed)
// and now (when it is listed). The atom may be freed when it is no longer
// listed: compared, never read.
struct PLACE_DB_MOVE {
  NLX_ATOM_NODE* atom = nullptr;
  bool was_listed = false;
  DEV_GID was_gid = 0;
  uint32_t was_id = 0;
  bool listed = false;
  DEV_GID gid = 0;
  uint32_t id = 0;
};

class PLACE_DB_SOURCE {
public:
  virtual ~PLACE_DB_SOURCE() = default;
  // Changes whenever any atom's location word, its id, or the set of atoms
  // listed may have changed.
  virtual uint64_t place_db_generation() const = 0;
  // Calls f(atom, atom id, location word) for every live atom (any order).
  virtual void place_db_for_each_atom(const std::function<void(NLX_ATOM_NODE*, uint32_t, DEV_GID)>& f) const = 0;
  // Location word and id of one atom.
  virtual DEV_GID place_db_location_of(const NLX_ATOM_NODE* atom) const = 0;
  virtual uint32_t place_db_id_of(const NLX_ATOM_NODE* atom) const = 0;
  // Writes an atom's location word (element kind of the location, location);
  // (0, -1) unplaces. Returns false when the atom refuses the location.
  virtual bool place_db_set_location(NLX_ATOM_NODE* atom, uint16_t element, DEV_GID location) = 0;
  // The atoms whose entry may have changed since `generation` (one move per
  // atom, from its entry at that generation to its entry now); false when the
  // source cannot tell them (the view then builds its index anew).
  virtual bool place_db_moves_since(uint64_t /*generation*/, std::vector<PLACE_DB_MOVE>& /*out*/) const
  {
    return false;
  }
};

// Selector of get_atoms_at.
enum PLACE_DB_SELECTOR : int {
  PLACE_DB_PLACE_LOCATIONS = 0,   // atoms at the tile's place locations
  PLACE_DB_ROUTING_ELEMENTS = 1,  // atoms placed on routing elements of the tile
  PLACE_DB_BOTH = 2,
};

class PLACE_DB {
public:
  // The process's placement database; null until a source and a die are attached.
  static PLACE_DB* get();
  // Attaches the design's atoms and the die their locations refer to
  // (replacing any earlier attachment); detach drops both.
  static PLACE_DB* attach(PLACE_DB_SOURCE* source, const DEV_DIE_INFO* die);
  static void detach();

  PLACE_DB(PLACE_DB_SOURCE* source, const DEV_DIE_INFO* die);
  PLACE_DB(const PLACE_DB&) = delete;
  PLACE_DB& operator=(const PLACE_DB&) = delete;

  const DEV_DIE_INFO* get_die_info() const { return m_die; }
  void set_die_info(const DEV_DIE_INFO* die);

  // The atom exactly at a location (place or routing gid), or null. With
  // several atoms on one location the lowest atom id wins.
  NLX_ATOM_NODE* get_atom(DEV_GID gid);
  // Every atom at a location, ascending atom id.
  std::vector<NLX_ATOM_NODE*> get_atoms(DEV_GID gid);
  // Atoms at tile (x, y), ascending location id, then atom id.
  std::vector<NLX_ATOM_NODE*> get_atoms_at(int x, int y, int selector = PLACE_DB_PLACE_LOCATIONS);
  void get_atoms_at(std::pair<int, int> xy, std::vector<NLX_ATOM_NODE*>& out, int selector = PLACE_DB_PLACE_LOCATIONS);
  // Atoms of the six-slot group (ALE slot) holding the location; for a
  // location outside a LAB's LUT and register positions, the atoms at it.
  std::vector<NLX_ATOM_NODE*> get_ale_atoms_of(DEV_GID gid);
  std::vector<NLX_ATOM_NODE*> get_ale_atoms_of(const NLX_ATOM_NODE* atom);
  // (x, y) of a location's tile; all ones when the location names nothing.
  std::pair<uint32_t, uint32_t> get_xy_from_gid(DEV_GID gid) const;
  // (x, y) of an atom's location; all ones when unplaced.
  std::pair<uint32_t, uint32_t> get_base_xy_from_atom(const NLX_ATOM_NODE* atom) const;
  // Atoms of the block (configuration instance) holding a location.
  void get_atoms_in_evx(DEV_GID gid, std::vector<NLX_ATOM_NODE*>& out);
  DEV_GID get_atom_gid(const NLX_ATOM_NODE* atom) const;

  // Writes through the source. place_atom refuses a gid that names nothing.
  bool place_atom(NLX_ATOM_NODE* atom, DEV_GID gid);
  bool unplace_atom(NLX_ATOM_NODE* atom);
  // Drops the index (device-context change); the next query rebuilds it.
  void reset();
  // Rebuilds now when the source moved on (or always with force).
  void update(bool force = true);
  // Number of placed atoms in the index (after bringing it up to date).
  size_t size();
  // How many times the index was built whole: once, then once per placement
  // change that a query met and the source could not tell atom by atom,
  // however many queries there were.
  uint64_t build_count() const { return m_builds; }
  // How many times the index was brought in step from the atoms that moved.
  uint64_t step_count() const { return m_steps; }

private:
  struct ENTRY {
    DEV_GID gid;
    uint32_t atom_id;
    NLX_ATOM_NODE* atom;  // null: taken out since the last build
    bool operator<(const ENTRY& o) const { return gid != o.gid ? gid < o.gid : atom_id < o.atom_id; }
  };
  void refresh();
  void build();
  // Takes out / puts in one atom's entry, false when the entries kept
  // aside outgrow what a query should merge (then the caller builds).
  bool take_out(const ENTRY& e);
  void put_in(const ENTRY& e);
  // The atoms at locations [first, end), ascending location then atom id,
  // appended to `out`.
  void collect(DEV_GID first, DEV_GID end, std::vector<NLX_ATOM_NODE*>& out);

  PLACE_DB_SOURCE* m_source;
  const DEV_DIE_INFO* m_die;
  // The index: the entries of the last build, sorted by (gid, atom id), with
  // those taken out since marked; and the entries put in since, sorted the
  // same way, kept aside until they are many enough to build again.
  std::vector<ENTRY> m_entries;
  std::vector<ENTRY> m_added;
  size_t m_taken_out = 0;
  std::vector<PLACE_DB_MOVE> m_moves;  // scratch
  uint64_t m_generation = 0;
  uint64_t m_builds = 0;
  uint64_t m_steps = 0;
  bool m_valid = false;
};
