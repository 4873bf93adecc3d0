// Checkpoints and the journal: ids, restore, clear, tombstones, one row per
// kind of edit, nested restores and the end of an engine.
#include <gtest/gtest.h>

#include <functional>

#include "arx/arx_interfaces.h"
#include "arx/arx_names.h"
#include "lur/lur_held_deletions.h"
#include "lur_small_design.h"
#include "nlx/nlx_driver_marks.h"
#include "nlx/nlx_listener.h"
#include "nlx/nlx_routing.h"
#include "place_db/place_db.h"

namespace {

// Fixture for the checkpoint tests. Their common path is to take a snapshot and a checkpoint id,
// edit the design through the engine or behind its back, restore the id and ask
// lur_first_difference for an empty answer. Edits made behind its back reach the journal too,
// because the engine hears of them through the change listener. Besides the nodes of the small
// design there is a box with one port, and the engine is a fresh one over the routed design.
class lurJournal : public LUR_SMALL_DESIGN {
protected:
  void SetUp() override
  {
    // The base class builds the design and a first engine, so it has to run before anything here.
    LUR_SMALL_DESIGN::SetUp();
    // A box with a port, made before the engine.
    eng.reset();
    // The first engine is gone while the box is made, so no journal holds its creation and no
    // restore in these tests can take it away.
    box = fx.add_box("sub");
    fx.add_box_port(box, "p", true);
    eng = std::make_unique<LUR>(LUR_STATE_ROUTED, true, fx.design(), "eco");
    // The option belongs to the engine, so the new one needs it set again. These tests install no
    // timing double, and with the analysis left on an implement would reach the timing step.
    eng->set_implement_sta_option(LUR_STA_OFF);
  }

  ARX_NAMESPACE& names() { return fx.design().names(); }
  NLX_RE_ROUTING& rt() { return fx.routing(); }

  NLX_ATOM_NODE* box = nullptr;
};

TEST_F(lurJournal, IdsGrowAndNameStatesOnlyAfterChanges)
{
  LUR_CHECKPOINT_ID first = eng->get_checkpoint_id();
  EXPECT_EQ(eng->get_checkpoint_id(), first) << "no change, same state, same id";
  ASSERT_TRUE(eng->set_lutmask(b, NLX_LUTMASK(4, 0x1234)));
  LUR_CHECKPOINT_ID second = eng->get_checkpoint_id();
  EXPECT_GT(second, first);
  ASSERT_TRUE(eng->restore_checkpoint(first).ok);
  // The state now has two ids that both lead to it, the old one and this fresh one. Numbers are
  // not given out twice, so an id held from an undone state cannot come to mean another state.
  LUR_CHECKPOINT_ID after = eng->get_checkpoint_id();
  EXPECT_GT(after, second) << "the restored state gets a fresh id; ids never go back";
  // The restore to first dropped the entries after it, and with them the state that second named.
  // The message differs from the one for an id that was never given out, so a caller can tell the
  // two mistakes apart.
  LUR_RESTORE_RESULT gone = eng->restore_checkpoint(second);
  EXPECT_FALSE(gone.ok) << "no redo";
  EXPECT_NE(gone.message.find("no longer in the history"), std::string::npos) << gone.message;
  LUR_RESTORE_RESULT never = eng->restore_checkpoint(after + 100);
  EXPECT_FALSE(never.ok);
  EXPECT_NE(never.message.find("never taken"), std::string::npos) << never.message;
  EXPECT_TRUE(eng->restore_checkpoint(first).ok) << "the restored id itself stays restorable";
}

TEST_F(lurJournal, RestoringTheCurrentIdChangesNothing)
{
  ASSERT_TRUE(eng->set_location(c, fx.die()->find_location("X3_Y2_N0")));
  LUR_CHECKPOINT_ID id = eng->get_checkpoint_id();
  const std::string before = lur_snapshot(*eng);
  // Restoring the state the engine is already in must write no entry and use up no id, which the
  // two checks at the end compare.
  const size_t journal = eng->journal_size();
  ASSERT_TRUE(eng->restore_checkpoint(id).ok);
  EXPECT_EQ(lur_first_difference(before, lur_snapshot(*eng)), "");
  EXPECT_EQ(eng->journal_size(), journal);
  EXPECT_EQ(eng->get_checkpoint_id(), id);
}

TEST_F(lurJournal, ClearDropsHistoryAndFreesWhatNoRestoreCanBringBack)
{
  LUR_CHECKPOINT_ID before = eng->get_checkpoint_id();
  // The deleted node is kept as a tombstone as long as a restore could ask for it. Clearing the
  // history frees the object, so c may not be used after that call; the test goes on with a.
  ASSERT_TRUE(eng->delete_atom(c));
  ASSERT_EQ(fx.netlist().deleted_nodes().size(), 1u) << "tombstoned until the history goes";
  eng->clear_checkpoint_data();
  EXPECT_TRUE(fx.netlist().deleted_nodes().empty());
  EXPECT_EQ(eng->journal_size(), 0u);
  LUR_RESTORE_RESULT r = eng->restore_checkpoint(before);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.message.find("cleared"), std::string::npos) << r.message;
  // The engine goes on journalling after a clear.
  LUR_CHECKPOINT_ID id = eng->get_checkpoint_id();
  // Ids go on growing across a clear, so an id from before it can still be recognised and refused
  // with its own message.
  EXPECT_GT(id, before);
  const std::string snap = lur_snapshot(*eng);
  ASSERT_TRUE(eng->set_lutmask(a, NLX_LUTMASK(4, 7)));
  ASSERT_TRUE(eng->restore_checkpoint(id).ok);
  EXPECT_EQ(lur_first_difference(snap, lur_snapshot(*eng)), "");
}

TEST_F(lurJournal, UnrecordedRoutingWritesLeaveTheJournalAndDropTheCheckpointsBefore)
{
  NLX_ATOM_ITERM* c_in = input(c, NLX_IPORT::DATAA);
  ASSERT_FALSE(rt().raw_sink_records(c_in).empty()) << "the fixture routes c";
  ASSERT_TRUE(eng->set_lutmask(a, NLX_LUTMASK(4, 7)));
  const LUR_CHECKPOINT_ID before = eng->get_checkpoint_id();
  const size_t journal = eng->journal_size();
  {
    // Routing writes stay out of the journal for as long as this object lives, which is why the
    // block has its own braces. Other edits are recorded as usual, as the mask below shows.
    LUR::UNRECORDED_ROUTING unrecorded(*eng);
    NLX_RE_ROUTING_MODIFIER(rt(), "test").erase(c_in);
    EXPECT_TRUE(rt().raw_sink_records(c_in).empty());
    EXPECT_EQ(eng->journal_size(), journal) << "routing writes are not journalled";
    ASSERT_TRUE(eng->set_lutmask(a, NLX_LUTMASK(4, 9)));
    EXPECT_GT(eng->journal_size(), journal) << "other edits are";
  }
  // The journal could undo the mask but not the erased route, and undoing a part would give a
  // state that never existed. The restore is therefore refused as a whole, and the mask stays at
  // 9.
  const LUR_RESTORE_RESULT across = eng->restore_checkpoint(before);
  EXPECT_FALSE(across.ok) << "no restore across writes the journal does not hold";
  EXPECT_NE(across.message.find("written without a record"), std::string::npos) << across.message;
  EXPECT_EQ(a->get_lutmask(), NLX_LUTMASK(4, 9)) << "a refused restore changes nothing";
  // Afterwards the engine journals routing again.
  const LUR_CHECKPOINT_ID after = eng->get_checkpoint_id();
  const std::string snap = lur_snapshot(*eng);
  // Given an output term, erase takes the routing of its net. This write comes after the
  // unrecorded block and must be in the journal again.
  NLX_RE_ROUTING_MODIFIER(rt(), "test").erase(b->get_preferred_oterm());
  ASSERT_TRUE(eng->restore_checkpoint(after).ok);
  EXPECT_EQ(lur_first_difference(snap, lur_snapshot(*eng)), "");
}

TEST_F(lurJournal, TrimKeepsTheNewestHistoryWithinItsBound)
{
  // Forty words, each holding a sized undo action; every fifth adds a box
  // port (a journalled text) so that entries naming store items are kept in
  // step when the front goes.
  std::vector<LUR_CHECKPOINT_ID> ids;
  std::vector<std::string> snapshots;
  int undone = 0;
  for (int i = 0; i < 40; ++i) {
    ids.push_back(eng->get_checkpoint_id());
    snapshots.push_back(lur_snapshot(*eng));
    ASSERT_TRUE(eng->set_lutmask(a, NLX_LUTMASK(4, uint64_t(i + 1))));
    // The second argument is the size the action is charged with in the history. Forty of them
    // come to 400000 before the other entries are counted, the lower bound checked after the loop.
    eng->journal_undo_action([&undone]() { ++undone; }, 10000);
    if (i % 5 == 0) {
      // The port is added through the fixture and not through the engine, so its entry comes from
      // the change listener. It refers to a text held beside the journal, and such references must
      // still fit after the front has been cut off.
      ASSERT_NE(fx.add_box_port(box, "q" + std::to_string(i), false), nullptr);
    }
  }
  const size_t before = eng->history_bytes();
  ASSERT_GT(before, size_t(400000));
  EXPECT_EQ(eng->trim_history(before), 0u) << "within the bound nothing goes";
  // The return value counts the dropped checkpoints. Trimming goes below the bound, to three
  // quarters of it or less: 75000 of 100000, so at most seven of the words charged with 10000 can
  // stay.
  const size_t dropped = eng->trim_history(100000);
  EXPECT_GT(dropped, 0u);
  EXPECT_LE(eng->history_bytes(), size_t(75000));
  LUR_RESTORE_RESULT old = eng->restore_checkpoint(ids.front());
  EXPECT_FALSE(old.ok);
  EXPECT_NE(old.message.find("dropped from the undo history"), std::string::npos) << old.message;
  // The kept checkpoints restore exactly, their undo actions run once each.
  const size_t kept = ids.size() - dropped;
  ASSERT_GT(kept, 1u);
  ASSERT_LT(kept, ids.size());
  // This is checkpoint 38 of 0 to 39, so the words of 38 and 39 are undone and two actions run.
  ASSERT_TRUE(eng->restore_checkpoint(ids[ids.size() - 2]).ok);
  EXPECT_EQ(lur_first_difference(snapshots[ids.size() - 2], lur_snapshot(*eng)), "");
  EXPECT_EQ(undone, 2);
  // The checkpoints are dropped from the front, so this index equals dropped. With seven kept it
  // is 33, and the restore undoes words 37 down to 33, which brings the count from 2 to 7.
  const size_t oldest_kept = ids.size() - kept;
  ASSERT_TRUE(eng->restore_checkpoint(ids[oldest_kept]).ok);
  EXPECT_EQ(lur_first_difference(snapshots[oldest_kept], lur_snapshot(*eng)), "");
  EXPECT_EQ(undone, int(kept));
  EXPECT_FALSE(eng->restore_checkpoint(ids[oldest_kept - 1]).ok);
  // The newest checkpoint always stays, however small the bound.
  ASSERT_TRUE(eng->set_lutmask(a, NLX_LUTMASK(4, 99)));
  const LUR_CHECKPOINT_ID last = eng->get_checkpoint_id();
  const std::string snap = lur_snapshot(*eng);
  ASSERT_TRUE(eng->set_lutmask(a, NLX_LUTMASK(4, 100)));
  // A bound of one byte cannot be met. The newest checkpoint and the entries after it stay all the
  // same, so the last edit can still be taken back.
  eng->trim_history(1);
  ASSERT_TRUE(eng->restore_checkpoint(last).ok);
  EXPECT_EQ(lur_first_difference(snap, lur_snapshot(*eng)), "");
}

TEST_F(lurJournal, AHistoryOverManyChunksTrimsAndRestoresAcrossTheirBorders)
{
  // Enough edits that the journal holds several of its chunks; the trim
  // drops a front that ends inside one, and restores replay across borders.
  std::vector<LUR_CHECKPOINT_ID> ids;
  std::vector<std::string> snapshots;
  for (int i = 0; i < 30000; ++i) {
    // Ten checkpoints, one before each 3000 edits, so that the cut can fall between them and the
    // kept ones lie far apart.
    if (i % 3000 == 0) {
      ids.push_back(eng->get_checkpoint_id());
      snapshots.push_back(lur_snapshot(*eng));
    }
    // Neighbouring values differ, so each call is a real change and adds to the journal. 30000
    // edits exceed the three chunks of 8192, or 24576 entries, asked for below.
    ASSERT_TRUE(eng->set_lutmask(a, NLX_LUTMASK(4, uint64_t(i % 65535 + 1))));
  }
  ASSERT_GT(eng->journal_size(), size_t(3 * 8192));
  const size_t total = eng->journal_size();
  // Half of the current size as the bound drops some checkpoints but not all. The dropped count is
  // then also the index of the oldest one kept.
  const size_t dropped = eng->trim_history(eng->history_bytes() / 2);
  ASSERT_GT(dropped, 0u);
  ASSERT_LT(dropped, ids.size());
  EXPECT_LT(eng->journal_size(), total);
  EXPECT_FALSE(eng->restore_checkpoint(ids[dropped - 1]).ok) << "dropped with the front";
  // The newest checkpoint comes first and the oldest kept one after it, since a restore drops the
  // later ids. The second restore has to replay back across the chunk borders down to the cut.
  ASSERT_TRUE(eng->restore_checkpoint(ids.back()).ok);
  EXPECT_EQ(lur_first_difference(snapshots.back(), lur_snapshot(*eng)), "");
  ASSERT_TRUE(eng->restore_checkpoint(ids[dropped]).ok) << "the oldest kept checkpoint";
  EXPECT_EQ(lur_first_difference(snapshots[dropped], lur_snapshot(*eng)), "");
  // The engine journals on after the trimmed front.
  const LUR_CHECKPOINT_ID again = eng->get_checkpoint_id();
  const std::string snap = lur_snapshot(*eng);
  // 9000 entries are more than one chunk holds, so the entries added after the cut cross a border
  // as well.
  for (int i = 0; i < 9000; ++i) ASSERT_TRUE(eng->set_lutmask(a, NLX_LUTMASK(4, uint64_t(i % 65535 + 2))));
  ASSERT_TRUE(eng->restore_checkpoint(again).ok);
  EXPECT_EQ(lur_first_difference(snap, lur_snapshot(*eng)), "");
}

TEST_F(lurJournal, DeletedNodeComesBackAsTheSameObject)
{
  const std::string before = lur_snapshot(*eng);
  LUR_CHECKPOINT_ID id = eng->get_checkpoint_id();
  // The term pointers are taken before the delete and compared after the restore, which tests that
  // the same objects return and not equal copies. Code that holds such pointers across a delete
  // and a restore depends on it.
  NLX_ATOM_ITERM* c_in = input(c, NLX_IPORT::DATAA);
  NLX_ATOM_OTERM* rb_q = rb->get_preferred_oterm();
  const uint32_t loc = rb->get_location_index();
  ASSERT_TRUE(eng->delete_atom(rb));
  EXPECT_FALSE(eng->is_alive(rb));
  EXPECT_FALSE(eng->is_alive(rb_q));
  // The id is read from the deleted node itself, which is possible because the tombstone keeps the
  // object alive while its id no longer finds it in the netlist.
  EXPECT_EQ(fx.netlist().get_atom_by_id(rb->get_id()), nullptr);
  EXPECT_EQ(c_in->get_source(), nullptr) << "its connections are cut";
  EXPECT_TRUE(rt().raw_sink_records(c_in).empty()) << "and their routing erased";
  EXPECT_EQ(eng->get_atom_at(loc), nullptr) << "its location is free";
  EXPECT_TRUE(rb->is_deleted()) << "the object stays valid";
  ASSERT_TRUE(eng->restore_checkpoint(id).ok);
  EXPECT_EQ(fx.netlist().get_atom_by_id(rb->get_id()), rb);
  EXPECT_EQ(rb->get_preferred_oterm(), rb_q);
  EXPECT_EQ(c_in->get_source(), rb_q);
  EXPECT_EQ(eng->get_atom_at(loc), rb);
  EXPECT_EQ(lur_first_difference(before, lur_snapshot(*eng)), "");
}

// The pending sinks are an ordered list: members taken out anywhere (front,
// middle, end, as deleting atoms does) leave the others in their order, and
// a restore puts every one back where it was.
TEST_F(lurJournal, PendingSinksKeepTheirOrderThroughRemovalsAndRestore)
{
  // The list is given in the order in which the inputs are rerouted, which is the order the engine
  // must keep. rb's D is the middle one of the five.
  const std::vector<NLX_ATOM_ITERM*> sinks{input(ra, NLX_IPORT::D), input(b, NLX_IPORT::DATAA), input(rb, NLX_IPORT::D),
                                           input(c, NLX_IPORT::DATAA), input(c, NLX_IPORT::DATAB)};
  for (NLX_ATOM_ITERM* t : sinks) ASSERT_TRUE(eng->reroute(t)) << eng->last_error();
  ASSERT_EQ(eng->get_pending_sinks(), sinks);
  const LUR_CHECKPOINT_ID marked = eng->get_checkpoint_id();
  // True if now holds members of sinks in their old order. k moves only forward: for sinks 0 and 4
  // it goes from 0 to 4 and the answer is true, while for 4 and then 0 it runs past the end and
  // the answer is false.
  auto subsequence = [&](const std::vector<NLX_ATOM_ITERM*>& now) {
    size_t k = 0;
    for (NLX_ATOM_ITERM* t : now) {
      while (k < sinks.size() && sinks[k] != t) ++k;
      if (k == sinks.size()) return false;
    }
    return true;
  };
  // b's input is the second of the list, ra's the first and c's are the last two, so the deletes
  // take members from inside, from the front and from the end.
  for (NLX_ATOM_NODE* gone : {b, ra, c}) {
    ASSERT_TRUE(eng->delete_atom(gone)) << eng->last_error();
    EXPECT_TRUE(subsequence(eng->get_pending_sinks()));
  }
  // Added after the removals, taken out by the restore.
  NLX_ATOM_NODE* fresh = new_atom(true, "X3_Y2_N0");
  // The new connection joins the end of the pending list. It was not there at the checkpoint, so
  // the restore must take it off again besides putting the deleted ones back.
  ASSERT_TRUE(drive(rb, fresh, NLX_IPORT::DATAA));
  ASSERT_TRUE(eng->restore_checkpoint(marked).ok);
  EXPECT_EQ(eng->get_pending_sinks(), sinks);
  // The middle one out and back in one more round.
  const LUR_CHECKPOINT_ID again = eng->get_checkpoint_id();
  ASSERT_TRUE(eng->delete_atom(rb));
  ASSERT_TRUE(eng->restore_checkpoint(again).ok);
  EXPECT_EQ(eng->get_pending_sinks(), sinks);
}

// Deleting atoms together is deleting them one after another: the same
// design, routing, pending sinks, tombstones and marks of inputs whose
// driver went (rb's, fed by b) after (a node given twice refused the second
// time), `before` run on every node given, in its order, and one restore
// brings everything back.
TEST_F(lurJournal, AtomsDeletedTogetherAreDeletedAsOneAfterAnother)
{
  for (NLX_ATOM_ITERM* t : {input(ra, NLX_IPORT::D), input(b, NLX_IPORT::DATAA), input(rb, NLX_IPORT::D),
                            input(c, NLX_IPORT::DATAA), input(c, NLX_IPORT::DATAB)})
    ASSERT_TRUE(eng->reroute(t)) << eng->last_error();
  // ra is given twice on purpose: the second time it is already deleted and must be refused, so
  // four nodes give three deletions.
  const std::vector<NLX_ATOM_NODE*> doomed{c, ra, b, ra};
  const std::string before = lur_snapshot(*eng);
  const LUR_CHECKPOINT_ID id = eng->get_checkpoint_id();
  auto tombstones = [&] {
    std::string s;
    for (const NLX_ATOM_NODE* n : fx.netlist().deleted_nodes()) s += std::to_string(n->get_id()) + " ";
    return s;
  };

  // Reads the marks on the inputs of a and rb, the two that are not deleted. An input whose driver
  // was deleted remembers the driver's name, and the marks are compared as text because the plain
  // snapshots are not relied on for them.
  auto marks = [&] {
    std::string s;
    for (NLX_ATOM_NODE* n : {a, rb})
      for (const NLX_ATOM_ITERM* t : n->iterms())
        if (nlx_is_driver_deleted(t)) s += n->get_string_hpath() + " <- " + nlx_deleted_driver_name(t) + "; ";
    return s;
  };

  size_t one_by_one = 0;
  // The single deletes come first and serve as the reference. Design, pending sinks, tombstones
  // and marks are noted, the checkpoint is restored, and the call for the whole list then has to
  // reach the same state.
  for (NLX_ATOM_NODE* n : doomed) one_by_one += eng->delete_atom(n) ? 1 : 0;
  const std::string after = lur_snapshot(*eng);
  const std::string marked = marks();
  ASSERT_NE(marked.find("rb <- b"), std::string::npos) << marked;
  const std::vector<NLX_ATOM_ITERM*> pending = eng->get_pending_sinks();
  const std::string deleted = tombstones();
  ASSERT_EQ(one_by_one, 3u);
  ASSERT_TRUE(eng->restore_checkpoint(id).ok);
  ASSERT_EQ(lur_first_difference(before, lur_snapshot(*eng)), "");

  std::vector<NLX_ATOM_NODE*> seen;
  // The callback also sees the repeated ra, so it runs once for each node given and not once for
  // each deletion: four calls against a result of 3. A callback must cope with a node that is
  // already gone.
  EXPECT_EQ(eng->delete_atoms(doomed, [&](NLX_ATOM_NODE* n) { seen.push_back(n); }), 3u);
  EXPECT_EQ(seen, doomed);
  EXPECT_NE(eng->last_error().find("not part of the design"), std::string::npos) << eng->last_error();
  EXPECT_EQ(lur_first_difference(after, lur_snapshot(*eng)), "");
  EXPECT_EQ(eng->get_pending_sinks(), pending);
  EXPECT_EQ(tombstones(), deleted);
  EXPECT_EQ(marks(), marked);
  for (NLX_ATOM_NODE* n : {c, ra, b}) EXPECT_TRUE(n->is_deleted());
  ASSERT_TRUE(eng->restore_checkpoint(id).ok);
  EXPECT_EQ(lur_first_difference(before, lur_snapshot(*eng)), "");
  EXPECT_EQ(tombstones(), "");
}

// Deletions held and released: each node cut out at its delete (gone at
// once for the engine, a second delete refused) and the nodes leaving the
// netlist's list together at the release leave the design, the list's
// order, the routing, the pending sinks, the tombstones and the marks of the
// inputs whose driver went (c's, fed by ra, which goes while c stays) as
// deleting one after another does; one restore brings everything back. A
// checkpoint taken while deletions are held releases the nodes held so far:
// restoring it undoes only the deletes after it.
TEST_F(lurJournal, DeletionsHeldAndReleasedAreDeletionsOneAfterAnother)
{
  for (NLX_ATOM_ITERM* t : {input(b, NLX_IPORT::DATAA), input(rb, NLX_IPORT::D), input(c, NLX_IPORT::DATAB)})
    ASSERT_TRUE(eng->reroute(t)) << eng->last_error();
  const std::string before = lur_snapshot(*eng);
  const LUR_CHECKPOINT_ID id = eng->get_checkpoint_id();
  // Puts the order of the netlist's list, the tombstones, the marks and the pending sinks in front
  // of the snapshot. Holding deletions changes when nodes leave the list, so a wrong order is the
  // likely mistake, and the text makes it visible.
  auto state = [&] {
    std::string s = "list:";
    for (const NLX_ATOM_NODE* n : fx.netlist().nodes(NLX_TRAVERSE_LOCAL)) s += " " + std::to_string(n->get_id());
    s += "\ntombstones:";
    for (const NLX_ATOM_NODE* n : fx.netlist().deleted_nodes()) s += " " + std::to_string(n->get_id());
    s += "\nmarks:";
    for (NLX_ATOM_NODE* n : {a, rb, c})
      for (const NLX_ATOM_ITERM* t : n->iterms())
        if (nlx_is_driver_deleted(t)) s += " " + n->get_string_hpath() + " <- " + nlx_deleted_driver_name(t) + ";";
    s += "\npending:";
    for (const NLX_ATOM_ITERM* t : eng->get_pending_sinks())
      s += " " + t->get_my_node()->get_string_hpath() + "." + std::to_string(t->get_port_type());
    return s + "\n" + lur_snapshot(*eng);
  };

  // The reference run: the state after the first delete and after both, each made without a hold.
  // The held deletes below must arrive at these two texts.
  ASSERT_TRUE(eng->delete_atom(b));
  const std::string after_b = state();
  ASSERT_TRUE(eng->delete_atom(ra));
  const std::string after = state();
  ASSERT_NE(after.find("c <- ra"), std::string::npos) << after;
  ASSERT_TRUE(eng->restore_checkpoint(id).ok);
  ASSERT_EQ(lur_first_difference(before, lur_snapshot(*eng)), "");

  // Holds nest. After two of them the first release only ends the inner one and returns 0, the
  // second lets both nodes go and returns 2, and a further one finds nothing held and returns 0.
  lur_hold_deletions(*eng);
  lur_hold_deletions(*eng);
  ASSERT_TRUE(eng->delete_atom(b));
  EXPECT_FALSE(eng->is_alive(b)) << "gone for the engine at once";
  // While a deletion is held the two questions differ: the engine no longer knows the node, but
  // the netlist has not yet marked it as deleted. Code that runs during a hold must ask is_alive.
  EXPECT_FALSE(b->is_deleted()) << "still in the list until the release";
  EXPECT_FALSE(eng->delete_atom(b)) << "a second delete is refused";
  EXPECT_NE(eng->last_error().find("not part of the design"), std::string::npos) << eng->last_error();
  ASSERT_TRUE(eng->delete_atom(ra));
  EXPECT_EQ(lur_release_deletions(*eng), 0u) << "the inner hold releases nothing";
  EXPECT_FALSE(ra->is_deleted());
  EXPECT_EQ(lur_release_deletions(*eng), 2u);
  EXPECT_EQ(state(), after);
  EXPECT_EQ(lur_release_deletions(*eng), 0u) << "nothing held";
  ASSERT_TRUE(eng->restore_checkpoint(id).ok);
  EXPECT_EQ(lur_first_difference(before, lur_snapshot(*eng)), "");
  EXPECT_TRUE(fx.netlist().deleted_nodes().empty());

  lur_hold_deletions(*eng);
  ASSERT_TRUE(eng->delete_atom(b));
  // A checkpoint has to name a complete state, so taking one lets the held nodes leave the netlist
  // first. The hold itself goes on, as the next delete and its release show.
  const LUR_CHECKPOINT_ID held = eng->get_checkpoint_id();
  EXPECT_TRUE(b->is_deleted()) << "released by the checkpoint";
  EXPECT_EQ(state(), after_b);
  ASSERT_TRUE(eng->delete_atom(ra));
  // b left with the checkpoint, so only ra is still held and counted here.
  EXPECT_EQ(lur_release_deletions(*eng), 1u);
  EXPECT_EQ(state(), after);
  // This takes back the delete of ra alone, which came after the checkpoint; b returns with the
  // older id below.
  ASSERT_TRUE(eng->restore_checkpoint(held).ok);
  EXPECT_EQ(state(), after_b);
  ASSERT_TRUE(eng->restore_checkpoint(id).ok);
  EXPECT_EQ(lur_first_difference(before, lur_snapshot(*eng)), "");
}

TEST_F(lurJournal, ReinsertedTombstoneIsJournalledLikeTheMoveToAlePattern)
{
  const std::string before = lur_snapshot(*eng);
  LUR_CHECKPOINT_ID id = eng->get_checkpoint_id();
  ASSERT_TRUE(eng->delete_atom(rb));
  // The word changes the deleted node directly and puts the same object back.
  const uint32_t ale = fx.die()->find_location("X5_Y3_N4");
  // These writes reach a node that is outside the netlist. They still have to be journalled,
  // because the node comes back with them and the restore must give it its old mode and location.
  rb->set_mode(1);
  rb->set_location(DEV_ELEMENT_LAB_REG, ale);
  ASSERT_TRUE(fx.netlist().undelete_node(rb));
  ASSERT_TRUE(eng->is_alive(rb));
  // The location was written while the node was deleted, so the engine has to take it into its
  // lookup when the node is put back.
  EXPECT_EQ(eng->get_atom_at(ale), rb);
  ASSERT_TRUE(eng->restore_checkpoint(id).ok);
  EXPECT_EQ(lur_first_difference(before, lur_snapshot(*eng)), "");
  // The restore undoes the return of the node, the two writes and the delete itself, so no
  // tombstone is left over.
  EXPECT_TRUE(fx.netlist().deleted_nodes().empty());
}

TEST_F(lurJournal, TermsMadeByConnectDisappearOnRestore)
{
  LUR_CHECKPOINT_ID id = eng->get_checkpoint_id();
  // The input must not exist beforehand, since the test is about a term that connect_to_driver
  // makes on the way.
  ASSERT_EQ(input(c, NLX_IPORT::DATAE), nullptr);
  NLX_ATOM_ITERM* made =
      eng->connect_to_driver(a->get_preferred_oterm()->get_logical_port(), {c->get_id(), NLX_IPORT::DATAE, 0}, true, 0);
  ASSERT_NE(made, nullptr) << eng->last_error();
  EXPECT_TRUE(made->is_inverted());
  EXPECT_EQ(eng->get_pending_sinks(), std::vector<NLX_ATOM_ITERM*>{made}) << "routed by the next implement";
  ASSERT_TRUE(eng->restore_checkpoint(id).ok);
  EXPECT_EQ(input(c, NLX_IPORT::DATAE), nullptr);
  // The pointer is used only to ask whether the term is still part of the design; the term itself
  // is not read after the restore.
  EXPECT_FALSE(eng->is_alive(made));
  EXPECT_TRUE(eng->get_pending_sinks().empty());
}

// One row per kind of change: apply, check that something changed, restore,
// compare the whole model with its state before.
TEST_F(lurJournal, EveryKindOfEditIsUndoneByRestore)
{
  // A new kind of edit needs only a row here. The name shows up in the trace of a failure and the
  // lambda makes the change; the loop at the end takes the checkpoint and does the comparing.
  struct ROW {
    const char* what;
    std::function<void()> edit;
  };
  // A plain pointer next to the shared one. The engine keeps the router alive after test_steps
  // returns, so the last row can still read its call counter.
  TEST_ROUTER* router_raw = nullptr;
  auto test_steps = [&] {
    auto router = std::make_shared<TEST_ROUTER>(fx);
    router_raw = router.get();
    eng->set_router(router);
    eng->set_placer(std::make_shared<TEST_PLACER>());
    eng->set_legality(std::make_shared<TEST_LEGALITY>());
  };
  ROW rows[] = {
      {"create_atom",
       [&] {
         ASSERT_NE(eng->create_atom(NLX_BASIC_COMB, NLX_OPORT::COMBOUT, names().create_instance_name("n1"), nullptr, 0),
                   nullptr);
       }},
      {"create_atom beside a reference (pipeline register)",
       [&] {
         ASSERT_NE(eng->create_atom(NLX_BASIC_REGISTER, NLX_OPORT::Q, b, "pipe", NLX_PHYS_VOLU), nullptr)
             << eng->last_error();
       }},
      {"insert_atom of a factory node",
       [&] {
         NLX_ATOM_NODE* n = NLX_ATOM_FACTORY::create_node(29, NLX_ATOM_TYPE_FF);
         // The node gets its output before the engine knows of it, so the insertion brings in a
         // finished node, and the restore must remove node and term together.
         n->create_output_term(NLX_OPORT::Q);
         ASSERT_TRUE(eng->insert_atom(n, true));
       }},
      {"duplicate_atom", [&] { ASSERT_NE(eng->duplicate_atom(rb, nullptr, 1), nullptr) << eng->last_error(); }},
      {"delete_atom", [&] { ASSERT_TRUE(eng->delete_atom(ra)); }},
      {"connect, making the sink term",
       [&] {
         ASSERT_TRUE(
             eng->connect({{b->get_id(), NLX_OPORT::COMBOUT, 0}, {c->get_id(), NLX_IPORT::DATAF, 0}, false, 2}));
       }},
      {"connect_to_constant, making the port",
       [&] {
         ASSERT_NE(eng->connect_to_constant({rb->get_id(), NLX_IPORT::SECONDARY_2, 3}, true), nullptr);
       }},
      {"connect_to_constant on a routed input",
       [&] { ASSERT_NE(eng->connect_to_constant(input(c, NLX_IPORT::DATAB)->get_logical_port(), false), nullptr); }},
      {"disconnect with routing",
       [&] { EXPECT_TRUE(eng->disconnect(input(c, NLX_IPORT::DATAA), true).driver.is_valid()); }},
      {"disconnect keeping routing",
       [&] { EXPECT_TRUE(eng->disconnect(input(b, NLX_IPORT::DATAA), false).driver.is_valid()); }},
      {"disconnect an output", [&] { EXPECT_EQ(eng->disconnect(ra->get_preferred_oterm(), true).size(), 2u); }},
      {"set_location", [&] { ASSERT_TRUE(eng->set_location(c, gid("X3_Y3_N3"))) << eng->last_error(); }},
      {"unplace", [&] { ASSERT_TRUE(eng->set_location(b, NLX_LOCATION_UNPLACED)); }},
      {"parameter 72",
       [&] { ASSERT_TRUE(eng->set_atom_parameter(rb, LUR_ENUM_PARAM{NLX_ENUM_PARAM_PHYS_IMPL}, 403)); }},
      {"other parameters",
       [&] {
         // One row writes a parameter of each kind: flag bits, bool, unsigned, signed, name id and
         // enum. The values are stored by kind, so a kind that the undo left out would show in the
         // snapshot.
         ZTL_BOOL_VECTOR bits;
         bits.resize(5);
         bits.set(3, true);
         ASSERT_TRUE(eng->set_atom_parameter(a, LUR_FLAG_PARAM{9}, bits));
         ASSERT_TRUE(eng->set_atom_parameter(a, LUR_BOOL_PARAM{NLX_BOOL_PARAM_REGISTER_BYPASS}, true));
         ASSERT_TRUE(eng->set_atom_parameter(a, LUR_UINT_PARAM{4}, 77u));
         ASSERT_TRUE(eng->set_atom_parameter(a, LUR_INT_PARAM{NLX_INT_PARAM_SLEW_RATE}, -3));
         ASSERT_TRUE(eng->set_atom_parameter(a, LUR_ARXID_PARAM{2}, c->get_instance_name_id()));
         ASSERT_TRUE(eng->set_atom_parameter(a, LUR_ENUM_PARAM{NLX_ENUM_PARAM_PULSE_WIDTH}, 2));
       }},
      {"own name written again marks the node",
       [&] { ASSERT_TRUE(eng->set_atom_parameter(c, LUR_ARXID_PARAM{0}, c->get_instance_name_id())); }},
      {"mask", [&] { ASSERT_TRUE(eng->set_lutmask(a, NLX_LUTMASK(2, 0x8))); }},
      {"powers up", [&] { ASSERT_TRUE(eng->set_powers_up(rb, true)); }},
      {"eplace", [&] { ASSERT_TRUE(eng->set_eplace_location(rb, 2.5f, 7.0f)); }},
      {"reroute mark", [&] { ASSERT_TRUE(eng->reroute(input(c, NLX_IPORT::DATAB))); }},
      {"taint", [&] { ASSERT_TRUE(eng->taint_oterm(ra->get_preferred_oterm())); }},
      {"row clocks",
       [&] {
         // The row clock gets its delay before an input is moved onto it. The move returns the
         // inputs it changed, here rb's clock alone.
         ASSERT_TRUE(eng->assign_rowclock_to_delay(2, 3));
         EXPECT_EQ(eng->move_iterm_to_rowclock(input(rb, NLX_IPORT::CLK), 2).size(), 1u);
       }},
      {"move routing between outputs",
       [&] { ASSERT_TRUE(eng->move_port_map_and_routing(ra->get_preferred_oterm(), c->get_preferred_oterm())); }},
      {"move routing between inputs",
       [&] { ASSERT_TRUE(eng->move_port_map_and_routing(input(c, NLX_IPORT::DATAB), input(c, NLX_IPORT::DATAC))); }},
      {"modifier edits on the live routing",
       [&] {
         // The edits build on each other: wire 5 goes below a's source, gets a sink, and then wire
         // 9 is put between the source and it. The undo therefore has to run backwards, as the
         // early entries refer to a tree without the later records.
         NLX_RE_ROUTING_MODIFIER mod(rt(), "eco_replicate_routing");
         int32_t root = rt().find_source_record(a->get_preferred_oterm());
         int32_t w = mod.append_child(root, 5);
         mod.insert_sink(w, input(c, NLX_IPORT::DATAC));
         mod.erase(input(c, NLX_IPORT::DATAA));
         mod.set_dorlet_id(w, 4);
         mod.insert_wire_as_parent(w, 9);
         mod.split_at_all_routing_registers();
       }},
      {"direct netlist writes",
       [&] {
         // These writes go to the netlist, the atoms and the names without any call to the engine.
         // The journal learns of them through the change listener, and a field that sends no event
         // would remain changed after the restore.
         c->set_instance_name(names().create_instance_name_from_path("renamed|c2"));
         nlx_connect(input(c, NLX_IPORT::DATAA), a->get_preferred_oterm());
         b->set_bit(NLX_ATOM_BITS_DONT_TOUCH);
         // The flag marks b and the next call removes the marked nodes, so a deletion made by the
         // netlist itself is covered too.
         b->set_flags(NLX_NODE_FLAG_REMOVE);
         fx.netlist().remove_flagged_nodes();
         names().get_instance_name("b")->set_flag(ARX_INAME_FLAG_KEEP);
         a->get_instance_name()->set_origin(rb->get_instance_name());
       }},
      {"a new box port", [&] { ASSERT_NE(fx.add_box_port(box, "q", false), nullptr); }},
      {"interface descriptions",
       [&] {
         // A description added, one changed, one on a name made in the edit.
         ARX_IF_JSON root(names().get_root());
         ASSERT_TRUE(root.init());
         root.add_type("v:l:first:1.0", {{"p", "role", "p"}}, {{"k", "v"}});
         ASSERT_TRUE(root.apply());
         // root has been applied once already, so this second round changes an existing
         // description where the first one added it.
         root.add_type("v:l:second:1.0", {}, {});
         ASSERT_TRUE(root.apply());
         ARX_IF_JSON fresh(names().create_instance_name("described"));
         fresh.init();
         fresh.add_type("v:l:first:1.0", {{"q", "", ""}}, {});
         ASSERT_TRUE(fresh.apply());
       }},
      {"implement (placement and routing)",
       [&] {
         // The doubles are installed in this row because it is the one that runs implement. c is
         // unplaced and gets a new connection, so both the placer's and the router's writes end up
         // in the journal.
         test_steps();
         ASSERT_TRUE(eng->set_location(c, NLX_LOCATION_UNPLACED));
         eng->connect({{b->get_id(), NLX_OPORT::COMBOUT, 0}, {c->get_id(), NLX_IPORT::DATAD, 0}, false, 0});
         LUR_IMPLEMENT_ARGS args;
         args.do_placement = true;
         LUR_RESULT r = eng->implement(args);
         ASSERT_EQ(r.status, LUR_IMPLEMENT_SUCCESS) << r.message;
         EXPECT_TRUE(c->is_placed());
         EXPECT_TRUE(eng->get_pending_sinks().empty());
         EXPECT_GT(router_raw->calls, 0);
       }},
  };
  for (const ROW& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string before = lur_snapshot(*eng);
    LUR_CHECKPOINT_ID id = eng->get_checkpoint_id();
    // A failed ASSERT inside a row only leaves that lambda. The loop goes on to the restore, so
    // the rows after it still begin with the original design.
    row.edit();
    // Without this check an edit that quietly did nothing would pass, since there would be nothing
    // to undo.
    EXPECT_NE(lur_snapshot(*eng), before) << "the edit changed nothing";
    ASSERT_TRUE(eng->restore_checkpoint(id).ok);
    EXPECT_EQ(lur_first_difference(before, lur_snapshot(*eng)), "");
    // The lookup from locations to atoms is kept by the engine beside the design, so it is checked
    // on its own after each restore.
    EXPECT_EQ(lur_occupancy_error(*eng), "");
  }
}

TEST_F(lurJournal, NestedRestoresInsideOneWord)
{
  const std::string start = lur_snapshot(*eng);
  LUR_CHECKPOINT_ID word = eng->get_checkpoint_id();
  ASSERT_TRUE(eng->set_lutmask(a, NLX_LUTMASK(4, 1)));
  const std::string mid = lur_snapshot(*eng);
  // The second checkpoint lies inside the word. Restoring it must leave the first id and the
  // entries between the two intact, because the outer restore below needs them to undo the mask.
  LUR_CHECKPOINT_ID trial = eng->get_checkpoint_id();
  ASSERT_TRUE(eng->set_location(c, NLX_LOCATION_UNPLACED));
  ASSERT_TRUE(eng->restore_checkpoint(trial).ok);  // the handler takes its trial back
  EXPECT_EQ(lur_first_difference(mid, lur_snapshot(*eng)), "");
  ASSERT_TRUE(eng->delete_atom(b));
  ASSERT_TRUE(eng->restore_checkpoint(word).ok);  // the dispatcher undoes the word
  EXPECT_EQ(lur_first_difference(start, lur_snapshot(*eng)), "");
}

TEST_F(lurJournal, RefusedCallsChangeNothing)
{
  const size_t before = eng->journal_size();
  const uint32_t lut_site = fx.die()->find_location("X3_Y1_N3");
  EXPECT_FALSE(eng->set_location(c, a->get_location_index())) << "occupied";
  EXPECT_NE(eng->last_error().find("occupied"), std::string::npos) << eng->last_error();
  EXPECT_FALSE(eng->set_location(ra, lut_site)) << "a register on a LUT position";
  EXPECT_FALSE(eng->connect({{9999999, NLX_OPORT::Q, 0}, {c->get_id(), NLX_IPORT::DATAA, 0}, false, 0}));
  EXPECT_NE(eng->last_error().find("no driver"), std::string::npos) << eng->last_error();
  EXPECT_FALSE(eng->connect({{a->get_id(), NLX_OPORT::COMBOUT, 0}, {9999999, NLX_IPORT::DATAA, 0}, false, 0}));
  ASSERT_TRUE(eng->delete_atom(b));
  // The size is noted after the delete because the delete itself is journalled. The three refused
  // calls on the tombstone that follow must add nothing to it.
  const size_t after_delete = eng->journal_size();
  EXPECT_FALSE(eng->delete_atom(b)) << "already deleted";
  EXPECT_FALSE(eng->set_lutmask(b, NLX_LUTMASK(1, 1)));
  EXPECT_FALSE(eng->reroute(input(b, NLX_IPORT::DATAA)));
  EXPECT_EQ(eng->journal_size(), after_delete);
  EXPECT_GT(after_delete, before);
}

TEST_F(lurJournal, DestroyedEngineLeavesTheDesignAsItIs)
{
  NLX_CHANGE_LISTENER* outer = nlx_change_listener();
  ASSERT_TRUE(eng->set_location(c, NLX_LOCATION_UNPLACED));
  ASSERT_TRUE(eng->set_lutmask(a, NLX_LUTMASK(3, 0x55)));
  // The plain design dump is used instead of lur_snapshot, which needs an engine; the comparison
  // is made after the engine has gone.
  const std::string dump = nlx_dump_design(fx.design());
  eng.reset();
  // Ending an engine is not a restore: the edits stay in the design and only the history goes.
  EXPECT_EQ(lur_first_difference(dump, nlx_dump_design(fx.design())), "");
  EXPECT_EQ(nlx_change_listener(), nullptr) << "the hub leaves the listener slot as it found it";
  (void)outer;
}

TEST_F(lurJournal, EngineOfADesignIsTheLatestLiveOne)
{
  EXPECT_EQ(LUR::engine_of(fx.design()), eng.get());
  NLX_FIXTURE other{"ZX1S"};
  ASSERT_TRUE(other.ok()) << other.error();
  EXPECT_EQ(LUR::engine_of(other.design()), nullptr) << "no engine over that design";
  {
    // A second engine over the same design takes over as the answer of engine_of. The one over the
    // other design must not affect it, as each design is looked up by itself.
    LUR later(LUR_STATE_ROUTED, true, fx.design(), "eco_fitter");
    LUR elsewhere(LUR_STATE_ROUTED, true, other.design(), "eco");
    EXPECT_EQ(LUR::engine_of(fx.design()), &later);
    EXPECT_EQ(LUR::engine_of(other.design()), &elsewhere);
    // A change through either engine lands in the journals of both.
    const LUR_CHECKPOINT_ID id = eng->get_checkpoint_id();
    const std::string dump = nlx_dump_design(fx.design());
    // The mask is set through the later engine and undone through the earlier one. Both listen to
    // the same design, so an engine's journal also holds changes it did not make.
    ASSERT_TRUE(later.set_lutmask(a, NLX_LUTMASK(3, 0x55)));
    ASSERT_NE(nlx_dump_design(fx.design()), dump);
    EXPECT_TRUE(eng->restore_checkpoint(id).ok);
    EXPECT_EQ(lur_first_difference(dump, nlx_dump_design(fx.design())), "");
  }
  EXPECT_EQ(LUR::engine_of(fx.design()), eng.get()) << "the earlier engine again once the later one is gone";
  eng.reset();
  EXPECT_EQ(LUR::engine_of(fx.design()), nullptr);
}

// A listener that installs itself in the netlist slot, passes events on to
// the one it found, and puts that one back when it goes (the timing's change
// tracker does the same).
class CHAINED_COUNTER : public NLX_CHANGE_LISTENER {
public:
  // The slot holds one listener, so the one found there is remembered and served from here. It is
  // kept as a plain pointer and must stay valid for as long as this object passes events on.
  CHAINED_COUNTER() : m_prev(nlx_change_listener()) { nlx_set_change_listener(this); }
  ~CHAINED_COUNTER() override
  {
    // The old listener is put back only if this object is still the one in the slot. If another
    // one was installed later, writing here would cut that one off.
    if (nlx_change_listener() == this) nlx_set_change_listener(m_prev);
  }
  void on_node_field(NLX_ATOM_NODE* n, NLX_NODE_FIELD f, uint64_t o, uint64_t v) override
  {
    ++fields;
    if (m_prev) m_prev->on_node_field(n, f, o, v);
  }
  int fields = 0;

private:
  NLX_CHANGE_LISTENER* m_prev;
};

TEST_F(lurJournal, ListenersInstalledAroundEnginesKeepWorking)
{
  // The fixture's engine goes first, so that the counter is installed in an empty slot and really
  // comes before the next engine.
  eng.reset();
  {
    CHAINED_COUNTER before;  // installed before the engine: the hub passes events on
    eng = std::make_unique<LUR>(LUR_STATE_ROUTED, true, fx.design());
    ASSERT_TRUE(eng->set_lutmask(a, NLX_LUTMASK(4, 9)));
    EXPECT_GT(before.fields, 0);
    // The engine has to end inside the block, since it passes events to a counter that lives on
    // the stack. Its end puts the counter back into the slot.
    eng.reset();
    EXPECT_EQ(nlx_change_listener(), &before);
  }
  {
    eng = std::make_unique<LUR>(LUR_STATE_ROUTED, true, fx.design());
    auto after = std::make_unique<CHAINED_COUNTER>();  // installed after: it passes events to the hub
    // Here the engine ends while the counter is on top and still points at the hub. The hub must
    // therefore outlive the engines it serves, or the counter would pass events to a dead object
    // and put it back into the slot.
    eng.reset();
    after.reset();  // puts the (now idle) hub back into the slot
  }
  // The slot now holds a hub that has no engine. The new engine must be able to start from that
  // state, and the restore below fails if its journal hears no events.
  eng = std::make_unique<LUR>(LUR_STATE_ROUTED, true, fx.design());
  const std::string snap = lur_snapshot(*eng);
  LUR_CHECKPOINT_ID id = eng->get_checkpoint_id();
  ASSERT_TRUE(eng->set_lutmask(a, NLX_LUTMASK(4, 3)));
  ASSERT_TRUE(eng->restore_checkpoint(id).ok);
  EXPECT_EQ(lur_first_difference(snap, lur_snapshot(*eng)), "");
}

TEST_F(lurJournal, PlaceDbFollowsRestores)
{
  // The view is made once and never refreshed in this test. It answers from the engine's source,
  // so it has to follow both the move and the restore by itself.
  PLACE_DB db(eng->get_place_db_source(), fx.die());
  const uint32_t where = c->get_location_index();
  EXPECT_EQ(db.get_atom(where), c);
  LUR_CHECKPOINT_ID id = eng->get_checkpoint_id();
  const uint32_t other = fx.die()->find_location("X3_Y4_N0");
  ASSERT_TRUE(eng->set_location(c, other));
  EXPECT_EQ(db.get_atom(where), nullptr);
  EXPECT_EQ(db.get_atom(other), c);
  ASSERT_TRUE(eng->restore_checkpoint(id).ok);
  EXPECT_EQ(db.get_atom(where), c);
  EXPECT_EQ(db.get_atom(other), nullptr);
}

TEST_F(lurJournal, ModificationRecordFollowsTheJournal)
{
  LUR_CHECKPOINT_ID id = eng->get_checkpoint_id();
  NLX_ATOM_NODE* n = eng->create_atom(NLX_BASIC_REGISTER, NLX_OPORT::Q, names().create_instance_name("fresh"), nullptr, 0);
  ASSERT_TRUE(eng->set_location(c, fx.die()->find_location("X3_Y5_N0")));
  ASSERT_TRUE(eng->set_lutmask(a, NLX_LUTMASK(4, 3)));
  // The record is read from the journal. n is both created and changed; it is not moved, because
  // it never got a location.
  LUR_MODIFICATION_INFO info = eng->get_modified_atoms();
  EXPECT_EQ(info.created, std::vector<NLX_ATOM_NODE*>{n});
  EXPECT_EQ(info.moved, std::vector<NLX_ATOM_NODE*>{c});
  EXPECT_EQ(info.changed, (std::vector<NLX_ATOM_NODE*>{n, c, a})) << "in order of first change";
  EXPECT_EQ(info.candidate_iterms_to_route.size(), 2u) << "c's two connections";
  // With the entries gone the lists are empty as well, which shows that the record is not a
  // separate tally that only grows.
  ASSERT_TRUE(eng->restore_checkpoint(id).ok);
  info = eng->get_modified_atoms();
  EXPECT_TRUE(info.changed.empty());
  EXPECT_TRUE(info.created.empty());
  EXPECT_TRUE(info.candidate_iterms_to_route.empty());
}

}  // namespace

// Atoms stacked on one location (the engine's words refuse it; writes to the
// atoms themselves may leave them so): each is found there until it leaves,
// whichever leaves first, and a restore finds them where they were.
TEST_F(lurJournal, AtomsStackedOnOneLocationAreFoundThereUntilTheyLeave)
{
  const uint32_t at = gid("X2_Y1_N1");  // ra's
  LUR_CHECKPOINT_ID id = eng->get_checkpoint_id();
  NLX_ATOM_NODE* rc = new_atom(false);
  ASSERT_NE(rc, nullptr);
  // Writing to the atom itself skips the check for an occupied site that the engine's own
  // set_location makes, so this is how atoms come to be stacked.
  rb->set_location(DEV_ELEMENT_LAB_REG, at);
  rc->set_location(DEV_ELEMENT_LAB_REG, at);
  using LIST = std::vector<NLX_ATOM_NODE*>;
  // The atoms are listed in the order in which they came, and get_atom_at gives the first of them.
  EXPECT_EQ(eng->get_atoms_at(at), (LIST{ra, rb, rc}));
  EXPECT_EQ(eng->get_atom_at(at), ra);
  // The first to come leaves, then one of those that came after it.
  ASSERT_TRUE(eng->set_location(ra, gid("X3_Y1_N1"))) << eng->last_error();
  // When the first one leaves, the next in line must take its place as the answer. A lookup that
  // kept a single atom for each location would now report the site as free.
  EXPECT_EQ(eng->get_atoms_at(at), (LIST{rb, rc}));
  EXPECT_EQ(eng->get_atom_at(at), rb);
  ASSERT_TRUE(eng->set_location(rc, gid("X3_Y2_N1"))) << eng->last_error();
  EXPECT_EQ(eng->get_atoms_at(at), (LIST{rb}));
  EXPECT_EQ(lur_occupancy_error(*eng), "");
  // The restore sends rb and ra back to where they were and removes rc, which was made after the
  // checkpoint, so ra stands alone on the site again.
  ASSERT_TRUE(eng->restore_checkpoint(id).ok);
  EXPECT_EQ(eng->get_atoms_at(at), (LIST{ra}));
  EXPECT_EQ(lur_occupancy_error(*eng), "");
}
