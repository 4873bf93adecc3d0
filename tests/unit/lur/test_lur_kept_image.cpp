// Property: random edits of every kind and restores, heard by a change
// scope, and writes of names and traits (which the namespaces' change
// stamps and the trait table tell). The design image kept in pieces
// (nlx_kept_image.h), brought in step with what the scope heard, is byte for
// byte the image written whole (or says why it cannot be brought in step,
// and is made anew); and the routing structure and saveability checks of
// what the scope heard find what the whole checks find.
#include "cfg/cfg.h"
#include "gen/gen_threads.h"
#include "lur/lur_change_scope.h"
#include "lur_random_edits.h"
#include "nlx/nlx_design_records.h"
#include "nlx/nlx_iterators.h"
#include "nlx/nlx_kept_image.h"

namespace {

class lurImagePieces : public LUR_RANDOM_EDITS {
protected:
  void SetUp() override
  {
    with_box = false;
    LUR_RANDOM_EDITS::SetUp();
  }
  // The routing check over what `heard` names.
  std::string routing_check_of(const LUR_CHANGE_SCOPE& heard)
  {
    std::vector<const NLX_ATOM_TERM*> terms;
    for (NLX_ATOM_ID id : heard.atoms())
      if (NLX_ATOM_NODE* n = nlx_find_atom_below(&fx.netlist(), id); n && !n->is_deleted()) {
        for (const NLX_ATOM_ITERM* t : n->iterms()) terms.push_back(t);
        for (const NLX_ATOM_OTERM* t : n->oterms()) terms.push_back(t);
      }
    return fx.routing().check_consistency_of({heard.records().begin(), heard.records().end()}, terms,
                                             heard.root_chain_written());
  }
  void pieces_brought_in_step_are_the_whole_image();
};

TEST_P(lurImagePieces, PiecesBroughtInStepAreTheWholeImage) { pieces_brought_in_step_are_the_whole_image(); }

// The same on a design whose sections hold many pieces of atoms and records,
// so that a few of them change under sums kept over the rest.
class lurImagePiecesOfALargerDesign : public lurImagePieces {
protected:
  void SetUp() override
  {
    atoms = 1000;
    lurImagePieces::SetUp();
  }
};

TEST_P(lurImagePiecesOfALargerDesign, PiecesBroughtInStepAreTheWholeImage)
{
  ASSERT_GT(fx.routing().record_count(), 2 * 2048) << "the routing fills several pieces";
  pieces_brought_in_step_are_the_whole_image();
}

// The same with every run of pieces serialised on threads of their own
// (four, whatever the machine has), the image made anew and brought in step.
class lurImagePiecesOnThreads : public lurImagePiecesOfALargerDesign {
protected:
  void SetUp() override
  {
    gen_set_worker_thread_limit(4);
    lurImagePiecesOfALargerDesign::SetUp();
  }
  void TearDown() override
  {
    lurImagePiecesOfALargerDesign::TearDown();
    gen_set_worker_thread_limit(0);
  }
  CFG_SCOPED_VALUE m_every_piece{"nlx_image_threads_least_pieces", "1"};
};

TEST_P(lurImagePiecesOnThreads, PiecesBroughtInStepAreTheWholeImage) { pieces_brought_in_step_are_the_whole_image(); }

void lurImagePieces::pieces_brought_in_step_are_the_whole_image()
{
  auto image = std::make_unique<NLX_DESIGN_IMAGE>(fx.design());
  ASSERT_EQ(image->compare_with_whole(), "");
  LUR_CHANGE_SCOPE heard(fx.design());
  std::vector<LUR_CHECKPOINT_ID> saved{eng->get_checkpoint_id()};
  int in_step = 0, anew = 0, restores = 0;
  bool saveable = nlx_check_saveable(fx.design()).empty();
  for (int step = 0; step < 700; ++step) {
    const int roll = int(pick(100));
    if (roll < 10) {
      saved.push_back(eng->get_checkpoint_id());
    } else if (roll < 25) {
      edit_names_or_traits(step);
    } else if (roll < 33) {
      const size_t i = pick(saved.size());
      ASSERT_TRUE(eng->restore_checkpoint(saved[i]).ok) << "step " << step;
      saved.resize(i + 1);
      ++restores;
    } else {
      edit_once(step);
    }
    ASSERT_EQ(routing_check_of(heard), fx.routing().check_consistency()) << "step " << step;
    if (step % 2 == 0) continue;
    NLX_IMAGE_CHANGES changes;
    changes.atoms.assign(heard.atoms().begin(), heard.atoms().end());
    changes.records.assign(heard.records().begin(), heard.records().end());
    changes.ports.assign(heard.ports().begin(), heard.ports().end());
    // The saveability check of what was heard says what the whole one says.
    if (heard.unscoped().empty() && saveable) {
      ASSERT_EQ(nlx_check_saveable_of(fx.design(), changes.records, changes.atoms).empty(),
                nlx_check_saveable(fx.design()).empty())
          << "step " << step;
    }
    saveable = nlx_check_saveable(fx.design()).empty();
    if (image->update(changes).empty()) {
      ASSERT_EQ(image->compare_with_whole(), "") << "step " << step;
      ++in_step;
    } else {
      image = std::make_unique<NLX_DESIGN_IMAGE>(fx.design());
      ++anew;
    }
    heard.restart();
  }
  EXPECT_GT(in_step, 100);
  EXPECT_GT(anew, 10);
  EXPECT_GT(restores, 20);
}

// What no listener hears makes the image be made anew: other atoms, a
// routing rewritten unheard.
TEST_P(lurImagePieces, ChangesNoListenerHearsAreNoticed)
{
  NLX_DESIGN_IMAGE image(fx.design());
  fx.add_lut("unheard|lut", 2);
  EXPECT_EQ(image.update({}), "atoms were added, removed or reordered");
  NLX_DESIGN_IMAGE again(fx.design());
  fx.routing().compress();
  EXPECT_EQ(again.update({}), "the routing was rewritten unheard");
}

INSTANTIATE_TEST_SUITE_P(lurSeeds, lurImagePieces, ::testing::Values(1u, 2u));
INSTANTIATE_TEST_SUITE_P(lurSeeds, lurImagePiecesOfALargerDesign, ::testing::Values(1u));
INSTANTIATE_TEST_SUITE_P(lurSeeds, lurImagePiecesOnThreads, ::testing::Values(1u, 3u));

}  // namespace

namespace {

// A scope hears the writes to its own design alone: those to a design next
// to it (a snapshot loaded aside) and to an atom in no netlist yet leave it
// empty and scoped; the same writes to its design, inside its blocks too,
// enter it.
TEST(lurChangeScope, HearsTheWritesOfItsOwnDesignAlone)
{
  MSG_INTERNAL_ERROR::set_test_mode(true);
  NLX_FIXTURE own, aside;
  ASSERT_TRUE(own.ok()) << own.error();
  ASSERT_TRUE(aside.ok()) << aside.error();
  NLX_ATOM_NODE* a = own.add_lut("a", 2);
  NLX_ATOM_NODE* box = own.add_box("sub");
  NLX_ATOM_NODE* inner = own.add_lut("inner", 2, 0x6, box->get_child_netlist());
  NLX_ATOM_NODE* b = aside.add_lut("b", 2);
  NLX_ATOM_NODE* c = aside.add_lut("c", 2);
  const DEV_GID site = own.die()->find_location("X3_Y4_N0");
  ASSERT_NE(site, DEV_ILLEGAL_GLOBAL_ID);

  LUR_CHANGE_SCOPE scope(own.design());
  // The design aside: a location, a connection, a new atom, a term and an
  // atom leaving it.
  b->set_location(DEV_ELEMENT_LAB_LUT, site);
  nlx_connect(c->get_input_term_by_type(NLX_IPORT::DATAA), b->get_preferred_oterm());
  aside.add_lut("d", 2);
  nlx_disconnect(c->get_input_term_by_type(NLX_IPORT::DATAA));
  c->delete_input_term(c->get_input_term_by_type(NLX_IPORT::DATAB));
  EXPECT_TRUE(aside.netlist().remove_node(b));
  // An atom in no netlist.
  NLX_ATOM_NODE* loose = NLX_ATOM_FACTORY::create_node(a->get_device_family(), NLX_ATOM_TYPE_LCELL_COMB);
  loose->set_location(DEV_ELEMENT_LAB_LUT, site);
  EXPECT_TRUE(scope.atoms().empty());
  EXPECT_EQ(scope.writes(), 0u);
  EXPECT_EQ(scope.unscoped(), "");

  // The same kind of writes to its own design.
  a->set_location(DEV_ELEMENT_LAB_LUT, site);
  inner->set_location(DEV_ELEMENT_LAB_LUT, site);
  EXPECT_TRUE(own.netlist().add_node(loose));
  EXPECT_EQ(scope.atoms(), (boost::unordered_flat_set<NLX_ATOM_ID>{a->get_id(), inner->get_id(), loose->get_id()}));
  EXPECT_EQ(scope.unscoped(), "");
  EXPECT_TRUE(own.netlist().remove_node(a));
  EXPECT_NE(scope.unscoped(), "");
  NLX_ATOM_FACTORY::destroy_node(b);
}

}  // namespace
