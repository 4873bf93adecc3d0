// Designs read side by side on several threads (NLX_ASIDE_READ): each reads
// as it would one after another on the process's thread, and the readers
// touch none of the process's shared state until their traits are applied.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "arx/arx_names.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_fixture.h"
#include "nlx/nlx_listener.h"
#include "nlx/owlt.h"

namespace {

// Compares designs read on several threads with the same designs read in turn, using their written
// images as the measure. images() produces the inputs, with traits set through the process's
// shared trait table. Threads then read them inside NLX_ASIDE_READ scopes and hand back the traits
// as pending objects. The main thread checks that listeners, counters and the table did not
// change, and only then applies the traits and compares images. Applying has to come before
// comparing, because the trait values are part of what is compared.
OWLT::TRAIT_TABLE& table() { return OWLT::GLOBAL_TRAIT_TABLE_ACCESSOR::get(); }

// Counts what it hears, from any thread.
struct COUNTING_LISTENERS : NLX_CHANGE_LISTENER, ARX_NAME_LISTENER, NLX_RE_ROUTING_LISTENER {
  std::atomic<int> heard{0};
  void on_node_attached(NLX_ATOM_NETLIST*, NLX_ATOM_NODE*, size_t, long) override { ++heard; }
  void on_connected(NLX_ATOM_ITERM*, NLX_ATOM_OTERM*, NLX_ATOM_ITERM*) override { ++heard; }
  void on_name_created(ARX_INSTANCE_NAME*) override { ++heard; }
  void on_record_appended(NLX_RE_ROUTING*, int32_t) override { ++heard; }
};

// Designs of different sizes whose atoms, terms and names carry traits.
std::vector<std::string> images()
{
  auto* weight = table().find_or_create_definition(OWLT::OBJECT_KIND::NODE, OWLT::TYPE_INT32,
                                                   PIV_TRAIT_NAME("aside_weight"), OWLT::VALUE(int32_t(0)));
  auto* net = table().find_or_create_definition(OWLT::OBJECT_KIND::OTERM, OWLT::TYPE_TEXT, PIV_TRAIT_NAME("aside_net"));
  std::vector<std::string> out;
  for (int k = 0; k < 6; ++k) {
    NLX_FIXTURE fx("ZX1S");
    EXPECT_TRUE(fx.ok()) << fx.error();
    NLX_ATOM_NODE* previous = nullptr;
    // The loop runs 40 times for k = 0 and 165 times for k = 5, adding two atoms a turn, so the
    // designs hold from 80 to 330 atoms.
    for (int i = 0; i < 40 + 25 * k; ++i) {
      NLX_ATOM_NODE* lut =
          fx.add_lut("d" + std::to_string(k) + "|b" + std::to_string(i % 7) + "|lut[" + std::to_string(i) + "]");
      NLX_ATOM_NODE* ff = fx.add_ff("d" + std::to_string(k) + "|q[" + std::to_string(i) + "]");
      fx.connect(lut, ff, NLX_IPORT::D);
      if (previous) fx.connect(previous, lut, NLX_IPORT::DATAA);
      previous = ff;
      // Since k stays below 10, a value names both its atom and its design: i = 13 in design 2
      // gives 132. A trait applied to the wrong design would therefore change the image.
      table().set_value(*weight, lut, OWLT::VALUE(int32_t(i * 10 + k)));
      if (i % 3 == 0) table().set_value(*net, ff->get_preferred_oterm(), OWLT::VALUE("n" + std::to_string(i)));
    }
    out.push_back(nlx_design_to_image(fx.design()));
  }
  return out;
}

TEST(NlxAsideRead, DesignsReadSideBySideAreThoseReadOneAfterAnother)
{
  const std::vector<std::string> written = images();
  // One after another on this thread.
  std::vector<std::string> serial;
  for (size_t i = 0; i < written.size(); ++i) {
    NLX_LOAD_RESULT r = nlx_design_from_image(written[i], "serial");
    ASSERT_TRUE(r) << r.error;
    // The baseline is the image written after a read, not the input image, so both sides of the
    // later comparison have gone through one read and one write.
    serial.push_back(nlx_design_to_image(*r.design));
  }

  COUNTING_LISTENERS listeners;
  NLX_CHANGE_LISTENER* change = nlx_change_listener();
  ARX_NAME_LISTENER* names = arx_name_listener();
  NLX_RE_ROUTING_LISTENER* routing = nlx_re_routing_listener();
  nlx_set_change_listener(&listeners);
  arx_set_name_listener(&listeners);
  nlx_set_re_routing_listener(&listeners);
  // These values are taken after the serial reads, which run outside any aside scope, so a later
  // difference can come only from the threaded part.
  const NLX_ATOM_ID next_id = NLX_ATOM_NODE::get_next_id();
  const uint64_t generation = nlx_placement_generation();
  const size_t values = table().value_count();

  // Side by side, three threads over the designs.
  std::vector<NLX_LOAD_RESULT> read(written.size());
  // Both vectors get their full size before the threads start. A thread writes only the slots of
  // the indexes it drew, so no lock is needed and nothing is reallocated under another thread.
  std::vector<NLX_PENDING_TRAITS> traits(written.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    // The atomic increment hands out an index once, and a thread that finishes a small design
    // simply draws the next one.
    for (size_t i = next++; i < written.size(); i = next++) {
      // The scope is opened anew for each design, and its traits are taken before it closes, which
      // keeps the traits of one design apart from those of the next.
      NLX_ASIDE_READ aside;
      EXPECT_TRUE(NLX_ASIDE_READ::active());
      read[i] = nlx_design_from_image(written[i], "aside");
      traits[i] = aside.take_traits();
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) threads.emplace_back(work);
  for (std::thread& t : threads) t.join();

  EXPECT_FALSE(NLX_ASIDE_READ::active()) << "the scope is the reading thread's alone";
  EXPECT_EQ(listeners.heard.load(), 0) << "the readers call no listener";
  EXPECT_EQ(NLX_ATOM_NODE::get_next_id(), next_id) << "the atom-id counter stays as it was";
  EXPECT_EQ(nlx_placement_generation(), generation);
  EXPECT_EQ(table().value_count(), values) << "the traits wait to be applied";

  // The earlier listeners go back before the first ASSERT below, which could leave the test while
  // the process still pointed at the local listeners object.
  nlx_set_change_listener(change);
  arx_set_name_listener(names);
  nlx_set_re_routing_listener(routing);

  for (size_t i = 0; i < read.size(); ++i) {
    ASSERT_TRUE(read[i]) << read[i].error;
    EXPECT_FALSE(traits[i].empty());
    // An empty string means that the traits were applied without an error.
    EXPECT_EQ(traits[i].apply(), "");
    EXPECT_TRUE(traits[i].empty()) << "applied once";
    // Names, ids, atoms, connections, placement, routing and trait values
    // are those of the same design read on this thread.
    EXPECT_EQ(nlx_design_to_image(*read[i].design), serial[i]) << "design " << i;
  }
  // The loop put the designs' trait values into the shared table, so destroying the designs must
  // bring the count back to the one taken before the threads ran.
  read.clear();
  EXPECT_EQ(table().value_count(), values) << "freed designs leave no values behind";
}

TEST(NlxAsideRead, ARefusedReadLeavesNoTraits)
{
  // The images are built before the scope opens, because images() sets its traits directly in the
  // shared table.
  const std::vector<std::string> written = images();
  NLX_ASIDE_READ aside;
  // Cut short: refused.
  NLX_LOAD_RESULT r = nlx_design_from_image(written[0].substr(0, written[0].size() - 16), "cut");
  ASSERT_FALSE(r);
  EXPECT_TRUE(aside.take_traits().empty());
  // The second read uses the same scope as the refused one, showing that a failure does not stop
  // the scope from collecting the traits of a later good read.
  NLX_LOAD_RESULT whole = nlx_design_from_image(written[1], "whole");
  ASSERT_TRUE(whole) << whole.error;
  EXPECT_FALSE(aside.take_traits().empty());
}

}  // namespace
