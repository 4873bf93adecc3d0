// Property: the port map the edit engine keeps by updating only what it
// heard change equals a port map built afresh from the design, after random
// edits of every kind, implements (with the incremental update on and, at
// times, skipped), near and far restores and clears of the history.
#include <algorithm>
#include <functional>
#include <set>

#include "lur_random_edits.h"
#include "x3n3/x3n3.h"

namespace {

class lurPortMapProperty : public LUR_RANDOM_EDITS {
protected:
  void SetUp() override
  {
    LUR_RANDOM_EDITS::SetUp();
    if (HasFatalFailure()) return;
    bundle = HEVX_BUNDLE_SINGLETON::create_instance(std::make_unique<HEVX_BUNDLE>(&fx.design()));
  }
  void TearDown() override
  {
    LUR_RANDOM_EDITS::TearDown();
    HEVX_BUNDLE_SINGLETON::destroy_instance();
  }

  // "" when the kept map equals a fresh build; otherwise the first terms
  // that differ.
  std::string difference_from_fresh_build()
  {
    const X3N3_PORT_MAP_DB& kept = *bundle->get_port_map_db();
    X3N3_PORT_MAP_DB fresh(&fx.design());
    fresh.build();
    std::set<const NLX_ATOM_TERM*> terms;
    for (const NLX_ATOM_TERM* t : kept.mapped_terms()) terms.insert(t);
    for (const NLX_ATOM_TERM* t : fresh.mapped_terms()) terms.insert(t);
    std::string out;
    int shown = 0;
    std::vector<std::pair<const NLX_ATOM_TERM*, std::vector<uint64_t>>> now;
    for (const NLX_ATOM_TERM* t : terms) now.emplace_back(t, fresh.entries(t));
    if (now != last_map) ++map_changes;
    last_map = std::move(now);
    for (const NLX_ATOM_TERM* t : terms) {
      if (kept.entries(t) == fresh.entries(t)) continue;
      if (shown++ == 3) break;
      const bool alive = eng->is_alive(t);
      out += fmt::format("{}term {} of atom {} ({}): kept {} entries, fresh {}", out.empty() ? "" : "; ",
                         static_cast<const void*>(t), alive ? int64_t(t->get_my_node()->get_id()) : -1,
                         alive ? "live" : "not in the design", kept.entries(t).size(), fresh.entries(t).size());
    }
    return out;
  }

  // "" when the engine follows the map and the check of the change it lists
  // (what the commit checks) passes.
  std::string limited_check()
  {
    std::vector<const NLX_ATOM_NODE*> nodes;
    std::vector<const NLX_ATOM_TERM*> terms;
    if (!eng->port_map_changes(&nodes, &terms)) return "the engine does not follow the port map";
    X3N3_CHECK_OP check(*bundle);
    if (check.work_on(&fx.design(), nodes, terms)) return "";
    return check.messages().empty() ? std::string("the limited check failed") : check.messages().front();
  }

  HEVX_BUNDLE* bundle = nullptr;
  // The map at the last comparison, and how often it differed from the one
  // before.
  std::vector<std::pair<const NLX_ATOM_TERM*, std::vector<uint64_t>>> last_map;
  int map_changes = 0;
};

TEST_P(lurPortMapProperty, KeptIncrementallyItEqualsAFreshBuild)
{
  std::vector<LUR_CHECKPOINT_ID> ids{eng->get_checkpoint_id()};
  int compared = 0, restores = 0, skipped = 0, failed = 0, clears = 0;
#define CHECK_AFTER(what)                                                                    \
  do {                                                                                       \
    ASSERT_EQ(difference_from_fresh_build(), "") << "step " << step << ", after " << (what); \
    ASSERT_EQ(limited_check(), "") << "step " << step << ", after " << (what);               \
    ++compared;                                                                              \
  } while (0)
  for (int step = 0; step < 2500; ++step) {
    const int roll = int(pick(100));
    if (roll < 8) {
      ids.push_back(eng->get_checkpoint_id());
      if (ids.size() > 24) ids.erase(ids.begin() + 1 + pick(ids.size() - 2));
    } else if (roll < 16) {
      const size_t i = chance(60) ? ids.size() - 1 : pick(ids.size());
      const size_t journal = eng->journal_size();
      ASSERT_TRUE(eng->restore_checkpoint(ids[i]).ok) << "step " << step;
      ids.resize(i + 1);
      ++restores;
      // Restoring the current state changes nothing, the map included (it
      // lags behind the edits since the last update).
      if (eng->journal_size() == journal) continue;
      CHECK_AFTER("a restore");
    } else if (roll < 26) {
      // Implement with the update on; now and then skipped, which leaves the
      // map behind until the next update or restore.
      const bool skip = chance(15);
      eng->set_implement_skip_ix3n3(skip);
      LUR_IMPLEMENT_ARGS args;
      args.do_placement = chance(50);
      const bool ok = eng->implement(args).ok();
      eng->set_implement_skip_ix3n3(false);
      // A failed implement stops before the update, like a skipped one.
      if (skip || !ok) {
        ++(skip ? skipped : failed);
        continue;
      }
      CHECK_AFTER("an implement");
    } else if (roll == 27) {
      // The box goes with the nodes inside it (a restore brings them back).
      for (NLX_ATOM_NODE* n : fx.netlist().raw_nodes())
        if (n->is_box()) {
          eng->delete_atom(n);
          break;
        }
    } else if (roll == 26 && step % 5 == 0) {
      eng->clear_checkpoint_data();
      ids.assign(1, eng->get_checkpoint_id());
      ++clears;
      // The freed objects left the map with the history.
      if (eng->implement(LUR_IMPLEMENT_ARGS{}).ok()) CHECK_AFTER("a clear and an implement");
    } else {
      edit_once(step);
    }
  }
  ASSERT_TRUE(eng->restore_checkpoint(ids.front()).ok);
  const int step = 2500;
  CHECK_AFTER("the last restore");
#undef CHECK_AFTER
  EXPECT_GT(restores, 100);
  EXPECT_GT(skipped, 10);
  EXPECT_GT(compared, 150);
  EXPECT_GT(map_changes, 50) << "the map changed between comparisons";
  RecordProperty("comparisons", compared);
  RecordProperty("map_changes", map_changes);
  RecordProperty("failed_implements", failed);
  RecordProperty("clears", clears);
}

INSTANTIATE_TEST_SUITE_P(lurSeeds, lurPortMapProperty, ::testing::Values(1u, 2u, 3u));

}  // namespace

namespace {

bool lists(const std::vector<const NLX_ATOM_NODE*>& nodes, const NLX_ATOM_NODE* n)
{
  return std::find(nodes.begin(), nodes.end(), n) != nodes.end();
}

}  // namespace

// What the engine lists for the commit: nothing before an update brought the
// map in step, then every node an update derived again, without the nodes
// only the history holds (a deleted one: the end of the engine frees it).
TEST_P(lurPortMapProperty, TheChangeListedForTheCommitFollowsTheUpdates)
{
  std::vector<const NLX_ATOM_NODE*> nodes;
  std::vector<const NLX_ATOM_TERM*> terms;
  EXPECT_FALSE(eng->port_map_changes(&nodes, &terms)) << "no update has run over the map";
  std::vector<NLX_ATOM_NODE*> placed;
  for (NLX_ATOM_NODE* n : fx.netlist().raw_nodes())
    if (n->is_lcell_comb() && n->is_placed()) placed.push_back(n);
  ASSERT_GE(placed.size(), 2u);
  NLX_ATOM_NODE* first = placed[0];
  NLX_ATOM_NODE* second = placed[1];

  // The first update walks the whole design: nothing to list.
  LUR_CHECKPOINT_ID id = eng->get_checkpoint_id();
  ASSERT_TRUE(eng->set_location(first, uint32_t(-1)));
  ASSERT_TRUE(eng->restore_checkpoint(id).ok);
  ASSERT_TRUE(eng->port_map_changes(&nodes, &terms));
  EXPECT_TRUE(nodes.empty() && terms.empty());

  id = eng->get_checkpoint_id();
  ASSERT_TRUE(eng->set_location(first, uint32_t(-1)));
  ASSERT_TRUE(eng->restore_checkpoint(id).ok);
  ASSERT_TRUE(eng->delete_atom(second));
  ASSERT_TRUE(eng->implement(LUR_IMPLEMENT_ARGS{}).ok()) << eng->last_error();
  ASSERT_TRUE(eng->port_map_changes(&nodes, &terms));
  EXPECT_TRUE(lists(nodes, first));
  EXPECT_FALSE(lists(nodes, second)) << "a deleted node goes with the history: it is not listed";
  EXPECT_TRUE(HEVX_BUNDLE_SINGLETON::get_bundle()->get_port_map_db()->entries(second->get_input_term(0)).empty());
  EXPECT_EQ(limited_check(), "");

  eng->clear_checkpoint_data();
  ASSERT_TRUE(eng->port_map_changes(&nodes, &terms));
  EXPECT_TRUE(lists(nodes, first));
  EXPECT_EQ(difference_from_fresh_build(), "");
}

// A box touched again (a field written) has the nodes inside it noted for
// the port map even when they entered it unheard (the process's listener
// out of its slot): a box, noted while still empty, that came in whole with
// a LUT put inside it unheard, and a LUT. The updates derive them: they are
// listed for the commit and the kept map equals a fresh build.
TEST_P(lurPortMapProperty, ABoxTouchedAgainNotesTheNodesThatEnteredItUnheard)
{
  NLX_ATOM_NODE* box = nullptr;
  for (NLX_ATOM_NODE* n : fx.netlist().raw_nodes())
    if (n->is_box()) box = n;
  ASSERT_NE(box, nullptr);
  ASSERT_TRUE(eng->implement(LUR_IMPLEMENT_ARGS{}).ok()) << eng->last_error();
  std::vector<const NLX_ATOM_NODE*> nodes;
  std::vector<const NLX_ATOM_TERM*> terms;
  ASSERT_TRUE(eng->port_map_changes(&nodes, &terms)) << "the update brought the engine in step with the map";
  NLX_CHANGE_LISTENER* const heard = nlx_change_listener();
  const auto unheard = [&](const std::function<void()>& edit) {
    nlx_set_change_listener(nullptr);
    edit();
    nlx_set_change_listener(heard);
  };
  NLX_ATOM_NODE* nested = fx.add_box("nested");
  NLX_ATOM_NODE* nested_lut = nullptr;
  unheard([&] { nested_lut = fx.add_lut("nested_lut", 2, 0x6, nested->get_child_netlist()); });
  box->set_eplace_location(1.0f, 1.0f);
  unheard([&] {
    ASSERT_TRUE(nested->get_parent_netlist()->remove_node(nested));
    ASSERT_TRUE(box->get_child_netlist()->add_node(nested));
  });
  box->set_eplace_location(2.0f, 2.0f);
  ASSERT_TRUE(eng->implement(LUR_IMPLEMENT_ARGS{}).ok()) << eng->last_error();
  ASSERT_TRUE(eng->port_map_changes(&nodes, &terms));
  EXPECT_TRUE(lists(nodes, nested_lut)) << "the LUT inside the box that entered the box unheard";

  box->set_eplace_location(3.0f, 3.0f);
  NLX_ATOM_NODE* late = nullptr;
  unheard([&] {
    late = fx.add_lut("late", 2, 0x8, box->get_child_netlist());
    nlx_connect(late->get_input_term_by_type(NLX_IPORT::DATAA), nested_lut->get_preferred_oterm());
  });
  box->set_eplace_location(4.0f, 4.0f);
  ASSERT_TRUE(eng->implement(LUR_IMPLEMENT_ARGS{}).ok()) << eng->last_error();
  ASSERT_TRUE(eng->port_map_changes(&nodes, &terms));
  EXPECT_TRUE(lists(nodes, late)) << "the LUT that entered the box unheard";
  EXPECT_EQ(difference_from_fresh_build(), "");
}
