// Location constraints of a design's atoms and its placement regions.
//
// A constraint ties one atom to a box of tiles (its locked box), or to one
// exact location, and may make it a member of a placement region (a named
// list of boxes). Where an atom may go is the common part of its locked box
// and its region's boxes; an atom without a constraint may go anywhere.
// The compile flow fills the table from the revision's assignments when a
// design is built; the placer, the edit engine and the edit words obey it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// A box of tiles, both corners inclusive; valid when max >= min.
struct NLX_TILE_BOX {
  int xmin = 1, ymin = 1, xmax = 0, ymax = 0;
  bool is_valid() const { return xmax >= xmin && ymax >= ymin; }
  bool contains(int x, int y) const { return x >= xmin && x <= xmax && y >= ymin && y <= ymax; }
  bool operator==(const NLX_TILE_BOX&) const = default;
};

struct NLX_LOCATION_CONSTRAINT {
  NLX_TILE_BOX locked;          // invalid: no locked box
  uint32_t exact = UINT32_MAX;  // an exact location, when one is given (within `locked`)
  int region = -1;              // region id, -1 none
  std::string location_text;    // as the assignment gave it ("X3_Y4_N0", "X1 Y1 X4 Y4")
  std::string source_text;      // the assignment it came from
  bool has_locked() const { return locked.is_valid(); }
  bool operator==(const NLX_LOCATION_CONSTRAINT&) const = default;
};

struct NLX_PLACE_REGION {
  std::string name;
  std::vector<NLX_TILE_BOX> boxes;
};

class NLX_LOCATION_CONSTRAINTS {
public:
  // The constraint of an atom id; null when none.
  const NLX_LOCATION_CONSTRAINT* get(uint32_t atom) const;
  void set(uint32_t atom, NLX_LOCATION_CONSTRAINT c) { m_atoms[atom] = std::move(c); }
  // Removes the atom's constraint; the old one, when there was one.
  std::optional<NLX_LOCATION_CONSTRAINT> clear(uint32_t atom);
  const std::map<uint32_t, NLX_LOCATION_CONSTRAINT>& all() const { return m_atoms; }

  int add_region(NLX_PLACE_REGION region);
  // Null for an unknown id.
  const NLX_PLACE_REGION* region(int id) const;
  const std::vector<NLX_PLACE_REGION>& regions() const { return m_regions; }

  // The boxes where the atom may go: empty when it is not constrained; a
  // single invalid box when its locked box and region do not meet.
  std::vector<NLX_TILE_BOX> allowed_boxes(uint32_t atom) const;
  // Whether the atom may sit on tile (x, y) (always for an unconstrained atom).
  bool allows(uint32_t atom, int x, int y) const;
  // The text of where the atom may go, for messages: "X1 Y1 X4 Y4" per box
  // joined by "; ", the exact location text for an exact constraint.
  std::string allowed_text(uint32_t atom) const;

  bool empty() const { return m_atoms.empty() && m_regions.empty(); }
  void clear_all()
  {
    m_atoms.clear();
    m_regions.clear();
  }

private:
  std::map<uint32_t, NLX_LOCATION_CONSTRAINT> m_atoms;
  std::vector<NLX_PLACE_REGION> m_regions;
};
