/*
 * Checks the name tree, its path syntax and the data attached to names: assignments, links between
 * namespaces and interface descriptions. The fixture tests each start with a new namespace whose
 * root is "top", so ids and counts begin afresh, while the plain tests make their own. Names are
 * created under a parent or from a path, then found again by path or id. Several tests record
 * counts, bounds or stamps before an operation and compare them afterwards, so the order of
 * statements within a test is part of what it checks.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arx/arx_assignments.h"
#include "arx/arx_interfaces.h"
#include "arx/arx_names.h"

namespace {

TEST(ArxPath, ParseTable)
{
  // A segment is a component and a name, the component being empty when the text gives none:
  // "sub:a|q" yields {"sub", "a"} and {"", "q"}. A backslash makes a separator ordinary text, so
  // "x\:y:z" splits only at the second colon. One leading bar is accepted, but an empty segment, a
  // second colon in a segment or a lone backslash at the end refuses the whole path.
  struct CASE {
    const char* text;
    bool ok;
    std::vector<ARX_PATH_SEGMENT> segs;
  } cases[] = {
      {"a|b|q[3]", true, {{"", "a"}, {"", "b"}, {"", "q[3]"}}},
      {"|a", true, {{"", "a"}}},
      {"sub:a|q", true, {{"sub", "a"}, {"", "q"}}},
      {"a\\|b", true, {{"", "a|b"}}},
      {"q\\[3\\]", true, {{"", "q[3]"}}},
      {"x\\:y:z", true, {{"x:y", "z"}}},
      {"a b|c", true, {{"", "a b"}, {"", "c"}}},
      {"", false, {}},
      {"a||b", false, {}},
      {"a|", false, {}},
      {"a\\", false, {}},
      {"a:b:c", false, {}},
      {":b", false, {}},
  };
  for (const auto& c : cases) {
    auto got = arx_parse_hpath(c.text);
    EXPECT_EQ(got.has_value(), c.ok) << c.text;
    // The segments are compared only when a result exists and was expected; a mismatch between the
    // two has already been reported, and an empty optional must not be dereferenced.
    if (got && c.ok) {
      EXPECT_EQ(*got, c.segs) << c.text;
    }
  }
}

class ArxNames : public ::testing::Test {
protected:
  ARX_NAMESPACE ns{"top"};
};

TEST_F(ArxNames, PathsRoundTripThroughLookupInBothFormats)
{
  ARX_INSTANCE_NAME* a = ns.create_instance_name("a", "sub");
  ARX_INSTANCE_NAME* weird = ns.create_instance_name("w|x:y\\z", "", "", a);
  // The path reuses the existing "a" and creates "bus" on the way to "q[3]"; the lookup of "bus"
  // among the children of "a" below depends on that.
  ARX_INSTANCE_NAME* bit = ns.create_instance_name_from_path("a|bus|q[3]");
  ASSERT_NE(bit, nullptr);
  EXPECT_EQ(bit->get_short_hpath(), "a|bus|q[3]");
  // Format 2 adds the component where there is one, so only "a" gets a prefix here. The root's
  // name shows up only in the path to the root, and the depth of 3 counts a, bus and q[3] without
  // it.
  EXPECT_EQ(bit->get_short_hpath(2), "sub:a|bus|q[3]");
  EXPECT_EQ(bit->get_hpath_to_root(), "top|a|bus|q[3]");
  EXPECT_EQ(bit->get_hierarchy_depth(), 3);
  EXPECT_EQ(bit->get_hierarchy_path(a), "bus|q[3]");
  for (ARX_INSTANCE_NAME* n : {a, weird, bit}) {
    EXPECT_EQ(ns.get_instance_name(n->get_short_hpath(0)), n) << n->get_short_hpath(0);
    EXPECT_EQ(ns.get_instance_name(n->get_short_hpath(2)), n) << n->get_short_hpath(2);
    EXPECT_EQ(ns.get_instance_name(n->get_name_id()), n);
  }
  // The raw name w|x:y\z comes back with its bar, colon and backslash escaped, which keeps it a
  // single segment when the path is parsed again. Brackets are printed plain, yet a lookup also
  // takes them escaped, as the next check shows.
  EXPECT_EQ(weird->get_short_hpath(), "a|w\\|x\\:y\\\\z");
  EXPECT_EQ(ns.get_instance_name("a|bus|q\\[3\\]"), bit);
  EXPECT_EQ(ns.get_instance_name("A|bus|q[3]"), nullptr) << "names are case-sensitive";
  EXPECT_EQ(ns.get_instance_name("other:a|bus"), nullptr) << "a given component must match";
  EXPECT_EQ(ns.get_instance_name("a|bus|q[4]"), nullptr);
  EXPECT_EQ(ns.get_instance_name("a||q"), nullptr);
  EXPECT_EQ(a->find_in_descendants("bus|q[3]"), bit);
  EXPECT_EQ(a->find_in_children("bus"), bit->get_parent());
  EXPECT_EQ(ns.create_instance_name_from_path("a|bus|q[3]"), bit) << "creation finds existing names";
  EXPECT_EQ(ns.create_instance_name_from_path("a|"), nullptr);
}

TEST_F(ArxNames, SynthesizedNamesCarryTheirOrigin)
{
  ARX_INSTANCE_NAME* q = ns.create_instance_name_from_path("u|q");
  ARX_INSTANCE_NAME* s = ns.create_synthesized_name(q, "GLT_FF_0", false, true, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_NE(s->get_short_hpath().find("~GLT_FF"), std::string::npos);
  EXPECT_EQ(s->get_origin(), q);
  ARX_INSTANCE_NAME* s2 = ns.create_synthesized_name(s, "x");
  // The origins run from s2 to s to q, and the base name is the end of that chain, not its first
  // step.
  EXPECT_EQ(s2->get_base_name(), q);
  // A cycle of origins stops rather than looping.
  q->set_origin(s2);
  // With q now pointing to s2 the chain has no end. The test asks only for some name and leaves
  // open which one of the cycle it is.
  const ARX_INSTANCE_NAME* base = s2->get_base_name();
  EXPECT_NE(base, nullptr);
  // A name that is its own origin counts as its own base.
  q->set_origin(q);
  EXPECT_EQ(q->get_base_name(), q);
}

TEST_F(ArxNames, DestroyedNamesDisappearAndAreCollected)
{
  ARX_INSTANCE_NAME* a = ns.create_instance_name_from_path("a");
  ARX_INSTANCE_NAME* b = ns.create_instance_name_from_path("a|b");
  size_t live = ns.live_name_count();
  // The id is taken while the name is still live, because the lookup after the collection has to
  // go by number.
  uint32_t a_id = a->get_name_id();
  // The flag alone hides the name from lookups by path; the object and its place in the count go
  // only with the collection.
  b->set_flag(ARX_INAME_FLAG_DESTROYED);
  EXPECT_EQ(ns.get_instance_name("a|b"), nullptr);
  a->set_flag(ARX_INAME_FLAG_DESTROYED);
  EXPECT_EQ(ns.garbage_collect_names(), 2u);
  EXPECT_EQ(ns.live_name_count(), live - 2);
  EXPECT_EQ(ns.get_instance_name(a_id), nullptr);
  ARX_INSTANCE_NAME* again = ns.create_instance_name_from_path("a|b");
  // The root has id 0, so the collected pair held 1 and 2 and the recreated names must lie above
  // them. Collecting does not free ids for reuse, unlike restore_uncreate_name in a later test.
  EXPECT_GT(again->get_name_id(), 2u) << "ids are never reused";
}

TEST_F(ArxNames, RestoreRefusesClashes)
{
  ARX_INSTANCE_NAME* a = ns.create_instance_name("a");
  // Both figures are taken before the refused calls, so that any trace these leave would show up
  // in the comparisons.
  const size_t live = ns.live_name_count();
  const uint32_t bound = ns.id_bound();
  EXPECT_EQ(ns.restore_name(a->get_name_id(), ns.get_root(), "z", "", 0), nullptr) << "id in use";
  EXPECT_EQ(ns.restore_name(50, ns.get_root(), "a", "", 0), nullptr) << "name in use";
  EXPECT_EQ(ns.restore_name(0, ns.get_root(), "r", "", 0), nullptr) << "root id";
  // A refused name leaves nothing behind: its id, its unit and the count.
  EXPECT_EQ(ns.live_name_count(), live);
  EXPECT_EQ(ns.id_bound(), bound);
  EXPECT_EQ(ns.get_instance_name(50), nullptr);
  EXPECT_EQ(ns.find_child(ns.get_root(), "a"), a);
  EXPECT_EQ(ns.find_child(ns.get_root(), "z"), nullptr);
  EXPECT_EQ(ns.get_root()->children().size(), 1u);
  // Id 50 was refused above only because of the name clash. That it is accepted now shows the
  // refusal did not reserve it.
  ARX_INSTANCE_NAME* n = ns.restore_name(50, a, "k", "c", 4);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->get_short_hpath(2), "a|c:k");
  EXPECT_TRUE(n->check_schema_flag(4));
  // A restored id moves the bound past itself, so the next new name gets 51 although most ids
  // below 50 were not given out.
  EXPECT_EQ(ns.create_instance_name("next")->get_name_id(), 51u);
}

TEST_F(ArxNames, UncreateTakesBackOnlyTheNewestChildlessName)
{
  ARX_INSTANCE_NAME* a = ns.create_instance_name("a");
  ARX_INSTANCE_NAME* b = ns.create_instance_name("b", "", "", a);
  const size_t live = ns.live_name_count();
  const uint32_t bound = ns.id_bound();
  EXPECT_EQ(ns.restore_uncreate_name(a), nullptr) << "not the newest name";
  EXPECT_EQ(ns.restore_uncreate_name(ns.get_root()), nullptr) << "the root";
  // Ownership passes to the caller, so the raw pointer b stays usable below for as long as "taken"
  // holds the object.
  std::unique_ptr<ARX_INSTANCE_NAME> taken = ns.restore_uncreate_name(b);
  ASSERT_EQ(taken.get(), b);
  EXPECT_EQ(ns.get_instance_name("a|b"), nullptr);
  EXPECT_TRUE(a->children().empty());
  EXPECT_EQ(ns.id_bound(), bound - 1);
  EXPECT_EQ(ns.live_name_count(), live - 1);
  EXPECT_EQ(taken->get_unit_name_str(), "b") << "the object stays valid for its new owner";
  ARX_INSTANCE_NAME* again = ns.create_instance_name("b", "", "", a);
  EXPECT_EQ(again->get_name_id(), b->get_name_id()) << "the id is given out again";
  // The old object is still alive here, so the new one must have another address although both
  // carry the same id.
  EXPECT_NE(again, taken.get());
}

// Every write of a name moves the change stamp of its run of ids (and the
// namespace's), and no other run's: made, flagged, given an origin,
// collected (with the names whose origin it was), taken back.
TEST(ArxNameStamps, EveryWriteMovesTheStampOfItsRunAlone)
{
  constexpr uint32_t k = ARX_NAMESPACE::k_names_per_run;
  ARX_NAMESPACE ns;
  // The root comes first and has id 0, so an index into this list equals the name's id. The k + 10
  // names fill run 0 with ids 0 to k - 1 and put the other ten in run 1.
  std::vector<ARX_INSTANCE_NAME*> names{ns.get_root()};
  while (names.size() < k + 10) names.push_back(ns.create_instance_name("n" + std::to_string(names.size())));
  ASSERT_EQ(ns.run_count(), 2u);
  struct SEEN {
    uint64_t all, first, second;
  };
  auto seen = [&] { return SEEN{ns.change_stamp(), ns.run_stamp(0), ns.run_stamp(1)}; };
  // Both flags are compared for equality, so the check fails when a run that should have moved did
  // not and also when the other run moved without cause.
  auto moved = [&](const SEEN& before, bool first, bool second) {
    const SEEN now = seen();
    EXPECT_NE(now.all, before.all);
    EXPECT_EQ(now.first != before.first, first);
    EXPECT_EQ(now.second != before.second, second);
  };
  SEEN s = seen();
  names[5]->set_flag(ARX_INAME_FLAG_KEEP);
  moved(s, true, false);
  s = seen();
  names[5]->set_flag(ARX_INAME_FLAG_KEEP);
  EXPECT_EQ(ns.change_stamp(), s.all) << "the same flags again write nothing";
  // The write belongs to the name that receives the origin, in run 1; the run of the origin
  // itself, names[7], must stay still.
  names[k + 3]->set_origin(names[7]);
  moved(s, false, true);
  s = seen();
  ns.get_root()->set_flag(ARX_INAME_FLAG_TAPPABLE);
  moved(s, true, false);
  // Collected: the destroyed name's run, and the run of the name whose
  // origin it was.
  names[k + 5]->set_origin(names[11]);
  // Recorded after the origin was set, so that this preparing write is not mistaken for an effect
  // of the flag.
  s = seen();
  names[11]->set_flag(ARX_INAME_FLAG_DESTROYED);
  moved(s, true, false);
  s = seen();
  ASSERT_EQ(ns.garbage_collect_names(), 1u);
  // Clearing this origin is a write to a name in run 1, which is why the collection of a name in
  // run 0 has to move both stamps.
  EXPECT_EQ(names[k + 5]->get_origin(), nullptr);
  moved(s, true, true);
  s = seen();
  ns.create_instance_name("newest");
  moved(s, false, true);
  s = seen();
  ASSERT_NE(ns.restore_uncreate_name(ns.get_instance_name(ns.id_bound() - 1)), nullptr);
  moved(s, false, true);
  // Taking back the last names of a run takes the run away.
  while (ns.id_bound() > k) ASSERT_NE(ns.restore_uncreate_name(ns.get_instance_name(ns.id_bound() - 1)), nullptr);
  EXPECT_EQ(ns.run_count(), 1u);
  // A run that no longer exists answers 0.
  EXPECT_EQ(ns.run_stamp(1), 0u);
  // Another namespace's stamps are new ones.
  ARX_NAMESPACE other;
  other.create_instance_name("x");
  EXPECT_GT(other.run_stamp(0), ns.change_stamp());
}

TEST(ArxAssignments, FoundBySectionTypeAndTarget)
{
  ARX_NAMESPACE ns;
  ARX_SOURCE_COMPONENT* comp = ns.get_component("", "");
  EXPECT_EQ(ns.get_component("", ""), comp);
  ARX_CREATE_ASGN_INFO loc;
  loc.section_kind = 37;
  loc.type = ARX_ASGN_LOCATION;
  loc.target = "a|q";
  loc.value = "X1_Y2_N4";
  ARX_ASSIGNMENT* a1 = comp->create_assignment(loc);
  a1->set_flag(5);
  a1->set_flag(14);
  // The copy keeps section kind 37, so this assignment lands beside the location one. The file
  // assignment below uses kind 20, which gives two in section 37 and three under the root.
  ARX_CREATE_ASGN_INFO region = loc;
  region.type = ARX_ASGN_CLOCK_REGION;
  region.value = "SX0 SY0 SX1 SY1";
  region.target = "clk";
  comp->create_assignment(region);
  ARX_CREATE_ASGN_INFO glt;
  glt.section_kind = 20;
  glt.type = ARX_ASGN_GLT_FILE;
  glt.value = "a.glt";
  comp->create_assignment(glt);
  ARX_SECTION* root = comp->get_root_section();
  ARX_SECTION* s37 = root->find_section(37, "");
  ASSERT_NE(s37, nullptr);
  EXPECT_EQ(s37->assignments().size(), 2u);
  EXPECT_EQ(root->all_assignments().size(), 3u);
  auto found = root->find_assignments(ARX_ASGN_LOCATION, "a|q");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]->get_value_str(), "X1_Y2_N4");
  EXPECT_TRUE(found[0]->test_flag(5) && found[0]->test_flag(14));
  EXPECT_EQ(found[0]->get_name(), "LOCATION");
  EXPECT_TRUE(root->find_assignments(ARX_ASGN_LOCATION, "b").empty());
  EXPECT_TRUE(root->destroy_assignment(a1));
  // Without a target the search covers the type as a whole, and it comes back empty because the
  // only location assignment was just destroyed.
  EXPECT_TRUE(root->find_assignments(ARX_ASGN_LOCATION).empty());
  EXPECT_EQ(arx_assignment_code("CLOCK_REGION"), ARX_ASGN_CLOCK_REGION);
  // A code without a name of its own still gets a text that leads back to the same code, whereas
  // an unknown text gives -1.
  EXPECT_EQ(arx_assignment_code(arx_assignment_name(4242)), 4242);
  EXPECT_EQ(arx_assignment_code("NOPE"), -1);

  ARX_CREATE_ASGN_INFO num;
  num.type = 185;
  num.value = "5";
  ARX_OPTION* o = comp->create_assignment(num)->create_option(nullptr);
  EXPECT_EQ(o->get_int_value(), 5);
  num.value = "5x";
  // The whole value has to be a number: "5x" is not read as 5, and the caller's default of -1 is
  // returned.
  EXPECT_EQ(comp->create_assignment(num)->create_option(nullptr)->get_int_value(-1), -1);
}

TEST(ArxModelLinker, LinksBoxesToChildRoots)
{
  ARX_NAMESPACE top, child("part");
  ARX_INSTANCE_NAME* box = top.create_instance_name("u_part");
  ARX_MODEL_LINKER* l = top.get_model_linker();
  EXPECT_EQ(l->lookup(box), nullptr);
  l->link(box, child.get_root());
  EXPECT_EQ(l->lookup(box), child.get_root());
  // Unlinking needs the matching pair. The wrong root is refused and the link survives, or the
  // correct call after it could not succeed.
  EXPECT_FALSE(l->unlink(box, top.get_root()));
  EXPECT_TRUE(l->unlink(box, child.get_root()));
  EXPECT_EQ(l->lookup(box), nullptr);
}

// Interface descriptions: read, add, write back; every change is told to
// the name listener with the description it replaced, a write that changes
// nothing is not; an empty description removes the entry; a collected name
// takes its description with it.
TEST_F(ArxNames, InterfaceDescriptionsAreStoredPerNameAndEveryChangeIsHeard)
{
  struct HEARD : ARX_NAME_LISTENER {
    std::vector<std::pair<ARX_INSTANCE_NAME*, ARX_INTERFACE_DESCRIPTION>> changes;
    void on_interface_changed(ARX_INSTANCE_NAME* n, const ARX_INTERFACE_DESCRIPTION& old) override
    {
      changes.emplace_back(n, old);
    }
  } heard;
  arx_set_name_listener(&heard);
  ARX_INSTANCE_NAME* box = ns.create_instance_name("box");
  // The view works on its own copy: init loads the stored description, add_type changes the copy,
  // and apply writes it to the namespace.
  ARX_IF_JSON view(box);
  ASSERT_TRUE(view.init());
  EXPECT_EQ(view.get_role("p"), "") << "a name without a description";
  EXPECT_TRUE(view.add_type("v:l:t:1.0", {{"p", "acq_clk", "p"}, {"q", "acq_data", "q"}}, {{"w", "3"}}));
  EXPECT_FALSE(view.add_type("v:l:t:1.0", {{"p", "acq_clk", "p"}, {"q", "acq_data", "q"}}, {{"w", "3"}}))
      << "an equal type is there already";
  EXPECT_EQ(ns.get_interface_description(box), nullptr) << "nothing is stored before apply";
  ASSERT_TRUE(view.apply());
  ASSERT_EQ(heard.changes.size(), 1u);
  EXPECT_EQ(heard.changes[0].first, box);
  // The listener receives the old description, which is empty on the first write because the name
  // had none.
  EXPECT_TRUE(heard.changes[0].second.empty());
  ASSERT_TRUE(view.apply());
  EXPECT_EQ(heard.changes.size(), 1u) << "a write that changes nothing is not heard";

  // A second view has to load from the namespace, so it shows what was stored and not what the
  // first view still holds.
  ARX_IF_JSON again(box);
  ASSERT_TRUE(again.init());
  EXPECT_EQ(again.get_role("q"), "acq_data");
  EXPECT_EQ(again.get_role("x"), "");
  EXPECT_EQ(arx_interface_description_json(again.description()),
            R"([{"type":"v:l:t:1.0","ports":[["p","acq_clk","p"],["q","acq_data","q"]],"params":[["w","3"]]}])");
  EXPECT_EQ(ns.interface_description_ids(), std::vector<uint32_t>{box->get_name_id()});

  ARX_NAMESPACE other("other");
  EXPECT_FALSE(other.set_interface_description(box, again.description())) << "a name of another namespace";
  EXPECT_FALSE(ARX_IF_JSON(nullptr).init());

  // Writing an empty description is the way to remove one, and it is heard like any other change,
  // with the full description as the old value.
  ASSERT_TRUE(ns.set_interface_description(box, {}));
  EXPECT_EQ(ns.get_interface_description(box), nullptr);
  ASSERT_EQ(heard.changes.size(), 2u);
  EXPECT_EQ(heard.changes[1].second, again.description());

  // The view still holds its copy after the removal, so applying it stores the description again
  // and gives the collection below something to take away.
  ASSERT_TRUE(again.apply());
  box->set_flag(ARX_INAME_FLAG_DESTROYED);
  EXPECT_EQ(ns.garbage_collect_names(), 1u);
  EXPECT_TRUE(ns.interface_description_ids().empty()) << "the collected name's description goes with it";
  // The listener was set outside the namespace and "heard" is a local object, so it has to be
  // taken out before the function is left.
  arx_set_name_listener(nullptr);
}

}  // namespace
