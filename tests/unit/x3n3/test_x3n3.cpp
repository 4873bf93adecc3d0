// The port map: slot encoding and iteration, derivation from placement, the
// incremental update (also inside the edit engine's implement and restore)
// and the consistency check.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "dev/dev.h"
#include "gen/gen_threads.h"
#include "lur/lur.h"
#include "msg/msg.h"
#include "nlx/nlx_device.h"
#include "nlx/nlx_fixture.h"
#include "nlx/nlx_netlist.h"
#include "x3n3/x3n3.h"

namespace {

// Collects the entries that iteration yields for one map type. Both iterators must come from the
// same container: iterators of different slots never compare equal, and the loop would not end.
std::vector<uint64_t> walk(const X3N3_PORT_MAP_CONTAINER& c, int32_t type)
{
  std::vector<uint64_t> out;
  for (auto it = c.begin(type), end = c.end(type); !(it == end); it.advance()) out.push_back(*it);
  return out;
}

TEST(x3n3Slots, EncodingAndIterationByMapType)
{
  // The port number sits above three flag bits, so port 100 with type 0 is 100 * 8 + 2 = 802. The
  // flag is not the type number: types 0, 1 and 2 have the flags 2, 1 and 4.
  const uint64_t in1 = x3n3_make_entry(100, X3N3_PORT_MAP_TYPE_0);
  const uint64_t out1 = x3n3_make_entry(200, X3N3_PORT_MAP_TYPE_1);
  const uint64_t other = x3n3_make_entry(300, X3N3_PORT_MAP_TYPE_2);
  EXPECT_EQ(in1 & 7u, 2u);
  EXPECT_EQ(out1 & 7u, 1u);
  EXPECT_EQ(other & 7u, 4u);
  EXPECT_EQ(x3n3_entry_port_id(out1), 200);
  std::vector<uint64_t> many;
  // Even numbers become type 0 and odd ones type 1, which gives 100 entries of each. Port 0 still
  // makes a non-zero entry because of its flag.
  for (int k = 0; k < 200; ++k) many.push_back(x3n3_make_entry(uint64_t(k), k % 2 ? X3N3_PORT_MAP_TYPE_1 : X3N3_PORT_MAP_TYPE_0));
  std::vector<uint64_t> many_out;
  for (uint64_t e : many)
    if (e & 1u) many_out.push_back(e);

  // A slot is one 64-bit word: zero, a single entry, or the address of a small or large array. The
  // low three bits tell these apart, since an entry has a flag there and an address aligned to 8
  // has none.
  enum SHAPE { EMPTY, IN_PLACE, SMALL, LARGE };
  struct CASE {
    const char* what;
    std::vector<uint64_t> entries;
    bool force_large;
    SHAPE shape;
    std::vector<uint64_t> type1;  // what map type 1 yields
  } cases[] = {
      {"empty", {}, false, EMPTY, {}},
      {"one output in place", {out1}, false, IN_PLACE, {out1}},
      {"one input in place, filtered out", {in1}, false, IN_PLACE, {}},
      {"small array", {in1, out1, other, out1}, false, SMALL, {out1, out1}},
      {"large array on request", {in1, out1}, true, LARGE, {out1}},
      {"large array past 127 entries", many, false, LARGE, many_out},
  };
  for (const CASE& k : cases) {
    SCOPED_TRACE(k.what);
    X3N3_PORT_MAP_CONTAINER c;
    ASSERT_TRUE(c.assign(k.entries, k.force_large));
    EXPECT_EQ(c.entries(), k.entries);
    EXPECT_EQ(c.size(), k.entries.size());
    const uint64_t slot = c.slot_value();
    switch (k.shape) {
      case EMPTY: EXPECT_EQ(slot, 0u); break;
      case IN_PLACE: EXPECT_EQ(slot, k.entries[0]); break;
      case SMALL: {
        ASSERT_EQ(slot & 7u, 0u);
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(uintptr_t(slot));
        // The first byte is twice the count plus 1, so four entries give 9. The largest count that
        // fits is 127, as 127 * 2 + 1 = 255, and longer lists need the large form. The entries
        // start at the second word.
        EXPECT_EQ(bytes[0], uint8_t((k.entries.size() << 1) | 1u));
        EXPECT_EQ(reinterpret_cast<const uint64_t*>(bytes)[1], k.entries[0]);
        break;
      }
      case LARGE: {
        ASSERT_EQ(slot & 7u, 0u);
        const uint64_t* words = reinterpret_cast<const uint64_t*>(uintptr_t(slot));
        // The first word is the address of the entries, which is even, while the first byte of a
        // small array is odd. This bit therefore tells the two arrays apart.
        EXPECT_EQ(words[0] & 1u, 0u);
        // The second word is the address just past the last entry. For 200 entries the two lie
        // 1600 bytes apart.
        EXPECT_EQ((words[1] - words[0]) / 8, k.entries.size());
        EXPECT_EQ(*reinterpret_cast<const uint64_t*>(uintptr_t(words[0])), k.entries[0]);
        break;
      }
    }
    EXPECT_EQ(walk(c, X3N3_PORT_MAP_TYPE_1), k.type1);
    // The expected type 0 entries are worked out from the flag bit, so each case needs a list for
    // type 1 alone.
    std::vector<uint64_t> type0;
    for (uint64_t e : k.entries)
      if (e & 2u) type0.push_back(e);
    EXPECT_EQ(walk(c, X3N3_PORT_MAP_TYPE_0), type0);
  }
  // Iterators of different slots never compare equal, even both at the end.
  X3N3_PORT_MAP_CONTAINER a, b;
  EXPECT_FALSE(a.end(0) == b.end(0));
  EXPECT_TRUE(a.begin(0) == a.end(0));
  // Entries without a type flag are refused.
  EXPECT_FALSE(a.assign({uint64_t(100) << 3}));
}

// Sets up a LUT that drives the D input of a register, both placed at X2_Y1, so that each test can
// move or unplace them.
class x3n3PortMap : public ::testing::Test {
protected:
  void SetUp() override
  {
    MSG_INTERNAL_ERROR::set_test_mode(true);
    ASSERT_TRUE(fx.ok()) << fx.error();
    a = fx.add_lut("a", 2);
    r = fx.add_ff("r");
    fx.connect(a, r, NLX_IPORT::D);
    ASSERT_EQ(fx.place(a, "X2_Y1_N0"), "");
    ASSERT_EQ(fx.place(r, "X2_Y1_N1"), "");
  }
  // The shared bundle outlives a test that creates it, and another test expects none to exist.
  void TearDown() override { HEVX_BUNDLE_SINGLETON::destroy_instance(); }
  uint32_t gid(const std::string& name) { return fx.die()->find_location(name); }
  // Compares the whole map with the placement. Each message becomes a failure of its own, so a
  // check that returns true but still complains fails the test as well.
  bool consistent(HEVX_BUNDLE& bundle)
  {
    X3N3_CHECK_OP check(bundle);
    bool ok = check.work(&fx.design());
    for (const std::string& m : check.messages()) ADD_FAILURE() << "unexpected: " << m;
    return ok;
  }

  NLX_FIXTURE fx{"ZX1S"};
  NLX_ATOM_NODE *a = nullptr, *r = nullptr;
};

TEST_F(x3n3PortMap, EntriesFollowPlacement)
{
  HEVX_BUNDLE bundle(&fx.design());
  X3N3_PORT_MAP_DB& db = *bundle.get_port_map_db();
  EXPECT_TRUE(consistent(bundle));

  // The LUT's output names its port; the port leads to the pin's element.
  NLX_ATOM_OTERM* out = a->get_preferred_oterm();
  // The expected port is worked out from the location and the device pin, without using the map.
  const uint64_t port = dev_port_id(gid("X2_Y1_N0"), *nlx_term_device_pin(out));
  // The lookup returns the begin and end iterators for one map type. The lines below check that
  // there is exactly one entry.
  auto [it, end] = db.get(X3N3_LOGICAL_PORT_FACTORY::create(out), X3N3_PORT_MAP_TYPE_1);
  ASSERT_FALSE(it == end);
  EXPECT_EQ(*it, x3n3_make_entry(port, X3N3_PORT_MAP_TYPE_1));
  it.advance();
  EXPECT_TRUE(it == end);
  auto [it0, end0] = db.get(X3N3_LOGICAL_PORT_FACTORY::create(out), X3N3_PORT_MAP_TYPE_0);
  EXPECT_TRUE(it0 == end0) << "an output has no input entry";
  const DEV_GID element = cut_dev_obtain_rgv_hevx_util(fx.die(), fx.device()).get_top_level_rgv_port_gid(port);
  // The route bit is masked off before the comparison, because the port's element may carry it.
  EXPECT_EQ(element & ~DEV_GID_ROUTE_BIT, nlx_term_pin_elements(fx.die(), out).nodes[0]);

  // Moved behind the map's back: the check notices, the update repairs.
  ASSERT_EQ(fx.place(a, "X3_Y2_N0"), "");
  X3N3_CHECK_OP stale(bundle);
  EXPECT_FALSE(stale.work(&fx.design()));
  ASSERT_FALSE(stale.messages().empty());
  EXPECT_NE(stale.messages()[0].find("placement gives"), std::string::npos) << stale.messages()[0];
  // The update is given the moved atoms and derives their entries again from the current
  // placement.
  EXPECT_TRUE(x3n3_incremental_update(bundle, {a}));
  EXPECT_TRUE(consistent(bundle));

  // Unplaced atoms have no entries; entries naming no port are reported.
  ASSERT_EQ(fx.place(r, NLX_LOCATION_UNPLACED), "");
  EXPECT_TRUE(x3n3_incremental_update(bundle, {r}));
  EXPECT_FALSE(db.has_entry(r->get_preferred_oterm()));
  EXPECT_TRUE(consistent(bundle));
  // Port 2^40 still fits above the flag bits of a 64-bit entry but does not exist on this chip.
  // The type matches an output, so the port number alone is wrong.
  ASSERT_TRUE(db.set_entries(out, {x3n3_make_entry(uint64_t(1) << 40, X3N3_PORT_MAP_TYPE_1)}));
  X3N3_CHECK_OP wrong(bundle);
  EXPECT_FALSE(wrong.work(&fx.design()));

  // A check of another chip fails.
  NLX_FIXTURE other("ZX1S");
  X3N3_CHECK_OP elsewhere(bundle);
  EXPECT_FALSE(elsewhere.work(&other.design()));
}

TEST_F(x3n3PortMap, AMapJustBuiltIsCheckedForItsPortsAlone)
{
  HEVX_BUNDLE bundle(&fx.design());
  EXPECT_TRUE(bundle.built_from_placement());
  X3N3_PORT_MAP_DB& db = *bundle.get_port_map_db();
  // The same map is passed in here, so the bundle cannot vouch for where it came from, whatever
  // the map holds.
  HEVX_BUNDLE given(&fx.design(), nullptr, &db);
  EXPECT_FALSE(given.built_from_placement()) << "a map given was not built by the bundle";
  X3N3_CHECK_OP built(bundle);
  EXPECT_TRUE(built.work_on_built(&fx.design()));
  EXPECT_TRUE(built.messages().empty());

  // An entry naming no routing-graph port is found, on a term of either side.
  NLX_ATOM_OTERM* out = a->get_preferred_oterm();
  const NLX_ATOM_ITERM* d = nullptr;
  // Takes the first register input that has an entry, since not every input needs to have one.
  for (const NLX_ATOM_ITERM* t : r->iterms())
    if (!d && db.has_entry(t)) d = t;
  ASSERT_NE(d, nullptr);
  for (const NLX_ATOM_TERM* t : {static_cast<const NLX_ATOM_TERM*>(out), static_cast<const NLX_ATOM_TERM*>(d)}) {
    // This is a copy, so it can be put back after the entry in the map is overwritten.
    const std::vector<uint64_t> kept = db.entries(t);
    ASSERT_FALSE(kept.empty());
    ASSERT_TRUE(db.set_entries(
        t, {x3n3_make_entry(uint64_t(1) << 40, t->is_input() ? X3N3_PORT_MAP_TYPE_0 : X3N3_PORT_MAP_TYPE_1)}));
    X3N3_CHECK_OP wrong(bundle);
    EXPECT_FALSE(wrong.work_on_built(&fx.design()));
    ASSERT_FALSE(wrong.messages().empty());
    EXPECT_NE(wrong.messages()[0].find("names no routing-graph port"), std::string::npos) << wrong.messages()[0];
    ASSERT_TRUE(db.set_entries(t, kept));
    // The full check confirms that the map is right again before the next term is spoiled.
    EXPECT_TRUE(consistent(bundle));
  }

  // A check of another chip fails.
  NLX_FIXTURE other("ZX1S");
  X3N3_CHECK_OP elsewhere(bundle);
  EXPECT_FALSE(elsewhere.work_on_built(&other.design()));
}

// A placed design of a few thousand atoms: its map built and checked on
// several threads is the map built on one, and the check finds the same
// entries naming no port, said in the design's order.
TEST(x3n3PortMapOfALargerDesign, BuiltAndCheckedOnThreadsAsOnOne)
{
  MSG_INTERNAL_ERROR::set_test_mode(true);
  NLX_FIXTURE fx("ZX2M");
  ASSERT_TRUE(fx.ok()) << fx.error();
  NLX_GENERATE_OPTIONS opt;
  opt.atoms = 3000;
  opt.lut_inputs = 3;
  // The map is derived from placement, so the design does not need routes.
  opt.route = false;
  ASSERT_EQ(nlx_generate_design(fx, opt).error, "");
  struct BUILT {
    std::vector<std::vector<uint64_t>> entries;  // per live term
    std::vector<std::string> messages;
  };
  // A wrong entry on every 997th term with entries.
  auto build = [&](unsigned threads) {
    // Set before the bundle is created, so that both building and checking run under this limit.
    gen_set_worker_thread_limit(threads);
    HEVX_BUNDLE bundle(&fx.design());
    EXPECT_TRUE(bundle.built_from_placement());
    X3N3_PORT_MAP_DB& db = *bundle.get_port_map_db();
    BUILT out;
    size_t with = 0;
    for (const NLX_ATOM_TERM* t : db.live_terms()) {
      // The entries are copied before a wrong one is planted, so the result shows the map as it
      // was built.
      out.entries.push_back(db.entries(t));
      // The counter moves on only for terms that have entries, so the mapped terms 0, 997, 1994
      // and so on are spoiled. Five wrong entries take at least 3989 mapped terms.
      if (!db.has_entry(t) || with++ % 997 != 0) continue;
      EXPECT_TRUE(db.set_entries(
          t, {x3n3_make_entry(uint64_t(1) << 40, t->is_input() ? X3N3_PORT_MAP_TYPE_0 : X3N3_PORT_MAP_TYPE_1)}));
    }
    X3N3_CHECK_OP check(bundle);
    EXPECT_FALSE(check.work_on_built(&fx.design()));
    out.messages = check.messages();
    // The limit outlasts this call, so it is set back to 0 for whatever runs next.
    gen_set_worker_thread_limit(0);
    return out;
  };
  const BUILT one = build(1);
  ASSERT_GT(one.entries.size(), 8000u) << "enough terms for several jobs";
  ASSERT_GE(one.messages.size(), 5u);
  for (unsigned threads : {2u, 4u, 7u}) {
    const BUILT many = build(threads);
    EXPECT_EQ(many.entries, one.entries) << threads << " threads";
    // Vectors compare in order, so messages collected in the order the threads finish would fail
    // here.
    EXPECT_EQ(many.messages, one.messages) << threads << " threads";
  }
}

// The whole update, its terms derived on one thread or several, leaves the
// map a fresh build gives: wrong entries set right, entries of terms outside
// the chip dropped, an unplaced atom's entries gone; a term already right
// keeps its container.
TEST(x3n3PortMapOfALargerDesign, WholeUpdateLeavesWhatABuildGives)
{
  MSG_INTERNAL_ERROR::set_test_mode(true);
  NLX_FIXTURE fx("ZX2M");
  ASSERT_TRUE(fx.ok()) << fx.error();
  NLX_FIXTURE other("ZX2M");
  ASSERT_TRUE(other.ok()) << other.error();
  NLX_GENERATE_OPTIONS opt;
  opt.atoms = 3000;
  opt.lut_inputs = 3;
  opt.route = false;
  ASSERT_EQ(nlx_generate_design(fx, opt).error, "");
  opt.atoms = 20;
  ASSERT_EQ(nlx_generate_design(other, opt).error, "");
  const NLX_ATOM_TERM* outside = nullptr;
  // Any output term of the second design will do, as its atom is not part of the chip that the map
  // describes.
  for (const NLX_ATOM_NODE* n : other.design().netlist().raw_nodes())
    if (!outside && !n->oterms().empty()) outside = n->oterms().front();
  ASSERT_NE(outside, nullptr);
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    gen_set_worker_thread_limit(threads);
    HEVX_BUNDLE bundle(&fx.design());
    X3N3_PORT_MAP_DB& db = *bundle.get_port_map_db();
    std::vector<const NLX_ATOM_TERM*> mapped;
    for (const NLX_ATOM_TERM* t : db.live_terms())
      if (db.has_entry(t)) mapped.push_back(t);
    ASSERT_GT(mapped.size(), 8000u) << "enough terms for several jobs";
    for (size_t i = 0; i < mapped.size(); i += 997)
      ASSERT_TRUE(db.set_entries(
          mapped[i],
          {x3n3_make_entry(uint64_t(1) << 40, mapped[i]->is_input() ? X3N3_PORT_MAP_TYPE_0 : X3N3_PORT_MAP_TYPE_1)}));
    // The port number does not matter here. The entry has to go because its term belongs to
    // another design.
    ASSERT_TRUE(db.set_entries(outside, {x3n3_make_entry(7, X3N3_PORT_MAP_TYPE_1)}));
    // Index 1 is not one of the spoiled terms, so its entries can disappear only because its atom
    // is unplaced. Terms give const access to their atom, while placing needs a mutable one.
    NLX_ATOM_NODE* moved = const_cast<NLX_ATOM_NODE*>(mapped[1]->get_my_node());
    const uint32_t was = moved->get_location_index();
    ASSERT_EQ(fx.place(moved, NLX_LOCATION_UNPLACED), "");
    // The address is kept, not the content. Rewriting every term would give equal entries but
    // could replace the container.
    const X3N3_PORT_MAP_CONTAINER* right = db.get_container(mapped.back());

    EXPECT_TRUE(db.sync_whole());
    EXPECT_FALSE(db.has_entry(outside));
    EXPECT_FALSE(db.has_entry(mapped[1])) << "an unplaced atom has no entries";
    EXPECT_EQ(db.get_container(mapped.back()), right) << "a right term keeps its container";
    HEVX_BUNDLE fresh(&fx.design());
    const X3N3_PORT_MAP_DB& built = *fresh.get_port_map_db();
    // The loop below visits only the terms of the fresh map, so the sizes are compared to catch
    // entries left over in the updated one.
    EXPECT_EQ(db.size(), built.size());
    for (const NLX_ATOM_TERM* t : built.live_terms()) ASSERT_EQ(db.entries(t), built.entries(t));
    X3N3_CHECK_OP check(bundle);
    EXPECT_TRUE(check.work(&fx.design())) << (check.messages().empty() ? "" : check.messages().front());
    // The atom goes back to its place so that the next thread count starts from the same
    // placement.
    ASSERT_EQ(fx.place(moved, was), "");
  }
  gen_set_worker_thread_limit(0);
}

TEST_F(x3n3PortMap, BundleWithoutChipOrMapIsAnInternalError)
{
  HEVX_BUNDLE empty(nullptr);
  // Each accessor is wrapped in a function so that both can be checked by one loop.
  for (auto call : {std::function<void()>([&] { empty.get_port_map_db(); }), std::function<void()>([&] { empty.get_chip(); })}) {
    EXPECT_THROW(call(), MSG_INTERNAL_ERROR_EXCEPTION);
  }
  EXPECT_EQ(HEVX_BUNDLE_SINGLETON::get_bundle(), nullptr);
  EXPECT_TRUE(x3n3_update_for_chip(&fx.design(), {a})) << "no bundle: nothing to do";
}

TEST_F(x3n3PortMap, EditEngineKeepsTheMapInStep)
{
  // The engine is not handed the bundle. It reaches it through this shared instance, which
  // therefore has to exist before the first implement.
  HEVX_BUNDLE* bundle = HEVX_BUNDLE_SINGLETON::create_instance(std::make_unique<HEVX_BUNDLE>(&fx.design()));
  LUR eng(LUR_STATE_ROUTED, true, fx.design(), "eco");
  eng.set_implement_sta_option(LUR_STA_OFF);
  const LUR_CHECKPOINT_ID start = eng.get_checkpoint_id();
  // In the second case the update is skipped, so the map must no longer match the placement. This
  // also shows that the match in the first case comes from the update.
  struct CASE {
    const char* what;
    uint32_t a_at;
    bool skip_update;
    bool consistent_after;
  } cases[] = {
      {"moved and implemented", gid("X3_Y2_N0"), false, true},
      {"moved with the incremental update skipped", gid("X5_Y2_N0"), true, false},
      {"unplaced", NLX_LOCATION_UNPLACED, false, true},
  };
  for (const CASE& k : cases) {
    SCOPED_TRACE(k.what);
    // Taken before the move, so that restoring it puts the LUT back where this round began.
    LUR_CHECKPOINT_ID id = eng.get_checkpoint_id();
    // Set in each round, so the skip of the second case does not carry over into the third.
    eng.set_implement_skip_ix3n3(k.skip_update);
    ASSERT_TRUE(eng.set_location(a, k.a_at)) << eng.last_error();
    LUR_RESULT res = eng.implement(LUR_IMPLEMENT_ARGS{});
    ASSERT_TRUE(res.ok()) << res.message;
    X3N3_CHECK_OP check(*bundle);
    EXPECT_EQ(check.work(&fx.design()), k.consistent_after);
    // A restore derives the map again.
    ASSERT_TRUE(eng.restore_checkpoint(id).ok);
    // This has to hold after the skipped update too, where the map was stale before the restore.
    EXPECT_TRUE(consistent(*bundle));
  }
  // The first checkpoint must still be usable after the later ones were taken and restored.
  ASSERT_TRUE(eng.restore_checkpoint(start).ok);
  EXPECT_TRUE(consistent(*bundle));
}

}  // namespace
