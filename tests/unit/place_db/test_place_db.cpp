// PLACE_DB over a stand-in atom source: the view follows the location words.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <random>

#include "dev/dev.h"
#include "place_db/place_db.h"

namespace {

// Atoms of the test: the view only ever holds their addresses.
struct FAKE_ATOM {
  uint32_t id = 0;
  uint16_t element = 0;
  DEV_GID location = DEV_ILLEGAL_GLOBAL_ID;
};

NLX_ATOM_NODE* node(FAKE_ATOM& a) { return reinterpret_cast<NLX_ATOM_NODE*>(&a); }
const FAKE_ATOM& atom(const NLX_ATOM_NODE* n) { return *reinterpret_cast<const FAKE_ATOM*>(n); }

class FAKE_SOURCE : public PLACE_DB_SOURCE {
public:
  std::deque<FAKE_ATOM> atoms;
  uint64_t generation = 1;
  int walks = 0;
  bool refuse = false;
  // Whether the source tells the atoms that moved (each move logged with
  // the generation it moved to).
  bool tells_moves = false;
  std::vector<std::pair<uint64_t, PLACE_DB_MOVE>> log;

  FAKE_ATOM& add(uint32_t id, DEV_GID loc = DEV_ILLEGAL_GLOBAL_ID)
  {
    atoms.push_back({id, 0, loc});
    ++generation;
    log.push_back({generation, PLACE_DB_MOVE{node(atoms.back()), false, 0, 0, true, loc, id}});
    return atoms.back();
  }
  // A direct write to a location word (as the netlist's set_location does).
  void move(FAKE_ATOM& a, DEV_GID loc) { change(a, loc, a.id); }
  void change(FAKE_ATOM& a, DEV_GID loc, uint32_t id)
  {
    log.push_back({generation + 1, PLACE_DB_MOVE{node(a), true, a.location, a.id, true, loc, id}});
    a.location = loc;
    a.id = id;
    ++generation;
  }

  uint64_t place_db_generation() const override { return generation; }
  void place_db_for_each_atom(const std::function<void(NLX_ATOM_NODE*, uint32_t, DEV_GID)>& f) const override
  {
    ++const_cast<FAKE_SOURCE*>(this)->walks;
    for (const FAKE_ATOM& a : atoms) f(node(const_cast<FAKE_ATOM&>(a)), a.id, a.location);
  }
  DEV_GID place_db_location_of(const NLX_ATOM_NODE* n) const override { return atom(n).location; }
  uint32_t place_db_id_of(const NLX_ATOM_NODE* n) const override { return atom(n).id; }
  bool place_db_set_location(NLX_ATOM_NODE* n, uint16_t element, DEV_GID loc) override
  {
    if (refuse) return false;
    FAKE_ATOM& a = *reinterpret_cast<FAKE_ATOM*>(n);
    a.element = element;
    change(a, loc, a.id);
    return true;
  }
  bool place_db_moves_since(uint64_t since, std::vector<PLACE_DB_MOVE>& out) const override
  {
    out.clear();
    if (!tells_moves) return false;
    std::map<NLX_ATOM_NODE*, size_t> at;
    for (const auto& [g, m] : log) {
      if (g <= since) continue;
      auto [it, fresh] = at.try_emplace(m.atom, out.size());
      if (fresh) {
        out.push_back(m);
        continue;
      }
      PLACE_DB_MOVE& first = out[it->second];
      first.listed = m.listed;
      first.gid = m.gid;
      first.id = m.id;
    }
    return true;
  }
};

class place_db : public ::testing::Test {
protected:
  static void SetUpTestSuite()
  {
    auto d = DEV_DEVICE::build("ZX1S");
    ASSERT_TRUE(d) << d.error;
    s_device = *d;
  }
  static void TearDownTestSuite() { s_device.reset(); }
  void SetUp() override { db = PLACE_DB::attach(&src, die()); }
  void TearDown() override { PLACE_DB::detach(); }

  static const DEV_DIE_INFO* die() { return s_device->get_die(0); }
  static DEV_GID sub(int x, int y, int n) { return die()->get_place_info()->get_location_id(RGV_PLACE_ID_SUBLOC, x, y, n); }
  static DEV_GID wire(int x, int y, int t) { return die()->get_route_info()->find_gid(DEV_ELEMENT_H4, x, y, 0, t); }
  static std::vector<uint32_t> ids(const std::vector<NLX_ATOM_NODE*>& v)
  {
    std::vector<uint32_t> out;
    for (auto* n : v) out.push_back(atom(n).id);
    return out;
  }

  static inline std::shared_ptr<DEV_DEVICE> s_device;
  FAKE_SOURCE src;
  PLACE_DB* db = nullptr;
};

TEST_F(place_db, ExistsOnlyWhileAttached)
{
  EXPECT_EQ(PLACE_DB::get(), db);
  PLACE_DB::detach();
  EXPECT_EQ(PLACE_DB::get(), nullptr);
  db = PLACE_DB::attach(&src, die());
  EXPECT_EQ(PLACE_DB::get(), db);
}

TEST_F(place_db, FollowsDirectWritesOfLocationWords)
{
  FAKE_ATOM& a = src.add(7, sub(2, 3, 4));
  FAKE_ATOM& b = src.add(3);
  EXPECT_EQ(db->get_atom(sub(2, 3, 4)), node(a));
  EXPECT_EQ(db->get_atom(sub(2, 3, 5)), nullptr);
  EXPECT_EQ(db->size(), 1u);

  src.move(a, sub(2, 3, 7));  // move
  src.move(b, sub(2, 3, 4));  // place another atom where a was
  EXPECT_EQ(db->get_atom(sub(2, 3, 4)), node(b));
  EXPECT_EQ(db->get_atom(sub(2, 3, 7)), node(a));
  src.move(a, DEV_ILLEGAL_GLOBAL_ID);  // unplace
  EXPECT_EQ(db->get_atom(sub(2, 3, 7)), nullptr);
  EXPECT_EQ(db->get_atom(DEV_ILLEGAL_GLOBAL_ID), nullptr);
  EXPECT_EQ(db->size(), 1u);
  // A restore brings back the old words; the view follows again.
  src.move(a, sub(2, 3, 4));
  src.move(b, DEV_ILLEGAL_GLOBAL_ID);
  EXPECT_EQ(db->get_atom(sub(2, 3, 4)), node(a));
}

TEST_F(place_db, RebuildsOnlyWhenTheGenerationMoves)
{
  src.add(1, sub(2, 3, 0));
  db->get_atom(sub(2, 3, 0));
  db->get_atoms_at(2, 3);
  db->get_atom(sub(2, 3, 1));
  EXPECT_EQ(src.walks, 1);
  src.generation++;
  db->get_atom(sub(2, 3, 0));
  EXPECT_EQ(src.walks, 2);
  db->update(true);
  EXPECT_EQ(src.walks, 3);
  db->update(false);
  EXPECT_EQ(src.walks, 3);
  db->reset();
  db->get_atom(sub(2, 3, 0));
  EXPECT_EQ(src.walks, 4);
}

// With a source that tells which atoms moved, the index is brought in step
// from them, and answers every query as an index built anew does: after
// moves, unplacing, placing, new atoms, id changes and atoms sharing a
// location, many at a time and one at a time.
TEST_F(place_db, BroughtInStepFromTheMovesItAnswersAsAFreshBuild)
{
  src.tells_moves = true;
  std::mt19937 rng(7);
  auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
  // Tiles (2..4, 3..4): a few LABs' slots and wires, so locations are shared.
  auto location = [&]() -> DEV_GID {
    if (pick(10) == 0) return DEV_ILLEGAL_GLOBAL_ID;
    if (pick(8) == 0) return wire(2 + int(pick(3)), 3 + int(pick(2)), int(pick(2)));
    return sub(2 + int(pick(3)), 3 + int(pick(2)), int(pick(24)));
  };
  for (uint32_t id = 1; id <= 60; ++id) src.add(id, location());
  EXPECT_EQ(db->size(), size_t(std::count_if(src.atoms.begin(), src.atoms.end(),
                                             [](const FAKE_ATOM& a) { return a.location != DEV_ILLEGAL_GLOBAL_ID; })));
  uint32_t next_id = 1000;
  for (int round = 0; round < 200; ++round) {
    const int moves = round % 7 == 0 ? 12 : 1 + int(pick(3));
    for (int i = 0; i < moves; ++i) {
      FAKE_ATOM& a = src.atoms[pick(uint32_t(src.atoms.size()))];
      const uint32_t roll = pick(10);
      if (roll == 0)
        src.add(next_id++, location());
      else if (roll == 1)
        src.change(a, a.location, next_id++);  // an id changed
      else if (roll == 2)
        src.move(a, a.location);  // a word written with what it held
      else
        src.move(a, location());
    }
    PLACE_DB fresh(&src, die());
    for (int x = 2; x <= 4; ++x)
      for (int y = 3; y <= 4; ++y)
        ASSERT_EQ(ids(db->get_atoms_at(x, y, PLACE_DB_BOTH)), ids(fresh.get_atoms_at(x, y, PLACE_DB_BOTH)))
            << "round " << round << " tile " << x << "," << y;
    for (FAKE_ATOM& a : src.atoms) {
      ASSERT_EQ(db->get_atom(a.location), fresh.get_atom(a.location)) << "round " << round;
      ASSERT_EQ(ids(db->get_ale_atoms_of(node(a))), ids(fresh.get_ale_atoms_of(node(a)))) << "round " << round;
    }
    ASSERT_EQ(db->size(), fresh.size()) << "round " << round;
  }
  // Built again only when the entries kept aside grew many next to the index.
  EXPECT_LT(db->build_count(), 20u);
  EXPECT_GT(db->step_count(), 150u);
  // A source that cannot tell the moves has the index built anew.
  const uint64_t builds = db->build_count();
  src.tells_moves = false;
  src.move(src.atoms.front(), sub(2, 3, 0));
  EXPECT_NE(db->get_atom(sub(2, 3, 0)), nullptr);
  EXPECT_EQ(db->build_count(), builds + 1);
}

TEST_F(place_db, AtomsAtATileBySelector)
{
  src.add(5, sub(2, 3, 10));
  src.add(9, sub(2, 3, 1));
  src.add(2, sub(2, 3, 10));  // two atoms on one location: ascending atom id
  src.add(4, wire(2, 3, 0));  // a pipeline register on a wire whose tile is (2, 3)
  src.add(8, sub(2, 4, 1));   // the next tile
  src.add(6, wire(2, 4, 0));
  EXPECT_EQ(ids(db->get_atoms_at(2, 3, PLACE_DB_PLACE_LOCATIONS)), (std::vector<uint32_t>{9, 2, 5}));
  EXPECT_EQ(ids(db->get_atoms_at(2, 3, PLACE_DB_ROUTING_ELEMENTS)), (std::vector<uint32_t>{4}));
  EXPECT_EQ(ids(db->get_atoms_at(2, 3, PLACE_DB_BOTH)), (std::vector<uint32_t>{9, 2, 5, 4}));
  std::vector<NLX_ATOM_NODE*> out{nullptr};
  db->get_atoms_at({2, 4}, out, PLACE_DB_BOTH);
  EXPECT_EQ(ids(out), (std::vector<uint32_t>{8, 6}));
  EXPECT_TRUE(db->get_atoms_at(99, 3).empty());
  // Exact lookups include wire gids.
  EXPECT_EQ(atom(db->get_atom(wire(2, 3, 0))).id, 4u);
  EXPECT_EQ(ids(db->get_atoms(sub(2, 3, 10))), (std::vector<uint32_t>{2, 5}));
  EXPECT_EQ(atom(db->get_atom(sub(2, 3, 10))).id, 2u);
}

TEST_F(place_db, AleAtomsAreTheSixSlotGroup)
{
  FAKE_ATOM& lut = src.add(1, sub(2, 3, 6));
  src.add(2, sub(2, 3, 8));
  src.add(3, sub(2, 3, 11));
  src.add(4, sub(2, 3, 12));                         // next group
  src.add(5, sub(2, 3, DEV_LAB::volu_z(1, 0, 2)));   // a LAB-VOLU position of group 1: not a slot position
  src.add(6, sub(3, 3, 7));                          // another LAB
  EXPECT_EQ(ids(db->get_ale_atoms_of(sub(2, 3, 9))), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(ids(db->get_ale_atoms_of(node(lut))), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(ids(db->get_ale_atoms_of(sub(2, 3, 59))), (std::vector<uint32_t>{}));
  EXPECT_EQ(ids(db->get_ale_atoms_of(sub(2, 3, DEV_LAB::volu_z(1, 0, 2)))), (std::vector<uint32_t>{5}));
  EXPECT_TRUE(db->get_ale_atoms_of(DEV_ILLEGAL_GLOBAL_ID).empty());
  // The atoms of the block (configuration instance) holding a location.
  std::vector<NLX_ATOM_NODE*> evx;
  db->get_atoms_in_evx(sub(2, 3, 40), evx);
  EXPECT_EQ(ids(evx), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
}

TEST_F(place_db, CoordinatesOfLocationsAndAtoms)
{
  FAKE_ATOM& a = src.add(1, sub(4, 5, 3));
  FAKE_ATOM& w = src.add(2, wire(6, 2, 2));
  FAKE_ATOM& u = src.add(3);
  const std::pair<uint32_t, uint32_t> none{0xFFFFFFFFu, 0xFFFFFFFFu};
  EXPECT_EQ(db->get_xy_from_gid(sub(4, 5, 3)), std::make_pair(4u, 5u));
  EXPECT_EQ(db->get_xy_from_gid(DEV_ILLEGAL_GLOBAL_ID), none);
  EXPECT_EQ(db->get_xy_from_gid(0x7FFFFFFFu), none);
  EXPECT_EQ(db->get_base_xy_from_atom(node(a)), std::make_pair(4u, 5u));
  EXPECT_EQ(db->get_base_xy_from_atom(node(w)), std::make_pair(6u, 2u));
  EXPECT_EQ(db->get_base_xy_from_atom(node(u)), none);
  EXPECT_EQ(db->get_atom_gid(node(a)), sub(4, 5, 3));
}

TEST_F(place_db, PlaceAndUnplaceWriteThroughTheSource)
{
  FAKE_ATOM& a = src.add(1);
  EXPECT_TRUE(db->place_atom(node(a), sub(2, 3, 1)));
  EXPECT_EQ(a.location, sub(2, 3, 1));
  EXPECT_EQ(a.element, DEV_ELEMENT_LAB_REG);
  EXPECT_EQ(db->get_atom(sub(2, 3, 1)), node(a));
  EXPECT_TRUE(db->place_atom(node(a), wire(3, 3, 2)));
  EXPECT_EQ(a.element, DEV_ELEMENT_H4);
  EXPECT_EQ(db->get_atom(wire(3, 3, 2)), node(a));
  EXPECT_TRUE(db->unplace_atom(node(a)));
  EXPECT_EQ(a.location, DEV_ILLEGAL_GLOBAL_ID);
  EXPECT_EQ(db->size(), 0u);
  // Locations that name nothing are refused without touching the atom.
  EXPECT_FALSE(db->place_atom(node(a), DEV_ILLEGAL_GLOBAL_ID));
  EXPECT_FALSE(db->place_atom(node(a), die()->get_place_info()->get_num_place_ids()));
  EXPECT_FALSE(db->place_atom(nullptr, sub(2, 3, 1)));
  EXPECT_EQ(a.location, DEV_ILLEGAL_GLOBAL_ID);
  // A refusal of the source is passed on.
  src.refuse = true;
  EXPECT_FALSE(db->place_atom(node(a), sub(2, 3, 1)));
  EXPECT_EQ(db->size(), 0u);
}

}  // namespace
