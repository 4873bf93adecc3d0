// Names of created nodes: numbering from the process-wide counter, reuse of
// existing leaves, parents that exist or not.
#include <gtest/gtest.h>

#include "arx/arx_names.h"
#include "msg/msg.h"
#include "plek_eco_names.h"

namespace {

// Each test gets a new namespace with root "top" and the leaves x and y under top_a, while the
// number counter is shared by the whole process and keeps its value between tests. So the tests
// read it first with peek_unique_name_counter() and check only differences from that start; a
// fixed number would depend on which tests ran before.
class plekUniqueNames : public ::testing::Test {
protected:
  void SetUp() override
  {
    MSG_INTERNAL_ERROR::set_test_mode(true);
    msg_set_printing(false);
    // Only the leaves are created here, yet later tests look up "top_a" itself and expect it as a
    // parent.
    ns.create_instance_name_from_path("top_a|x");
    ns.create_instance_name_from_path("top_a|y");
  }
  // "<prefix>_NNNN" for the counter value `n`.
  static std::string numbered(const char* prefix, uint64_t n)
  {
    char buf[64];
    // %04llu pads to at least four digits and does not cut longer numbers: 7 gives "_0007" and
    // 12345 gives "_12345".
    std::snprintf(buf, sizeof buf, "%s_%04llu", prefix, static_cast<unsigned long long>(n));
    return buf;
  }
  ARX_NAMESPACE ns{"top"};
};

}  // namespace

TEST(plekSplitName, Table)
{
  struct CASE {
    const char* name;
    const char* parent;
    const char* leaf;
  };
  // The split is at the last separator, so "a||b" keeps the first one in its parent "a|". "|q" and
  // "q" give the same pair, which means a leading separator cannot be seen in the result.
  for (const CASE& c : {CASE{"", "", ""}, CASE{"q", "", "q"}, CASE{"a|b|q", "a|b", "q"}, CASE{"a||b", "a|", "b"},
                        CASE{"a|", "a", ""}, CASE{"|q", "", "q"}}) {
    auto [parent, leaf] = split_new_name_hierarchy(c.name);
    EXPECT_EQ(parent, c.parent) << c.name;
    EXPECT_EQ(leaf, c.leaf) << c.name;
  }
}

TEST_F(plekUniqueNames, EmptyNamesAreNumberedFromOneSharedCounter)
{
  const uint64_t start = peek_unique_name_counter();
  std::string a, b, c;
  ARX_INSTANCE_NAME* na = make_unique_instance_name(a, "eco_wirelut", &ns, false);
  ARX_INSTANCE_NAME* nb = make_unique_instance_name(b, "eco_inverter_lut", &ns, false);
  ARX_INSTANCE_NAME* nc = make_unique_instance_name(c, "eco_wirelut", &ns, false);
  // An empty name is filled in with the generated one, unlike a taken name, which the caller gets
  // back as it was. The number goes up across prefixes: the second eco_wirelut gets start + 2, not
  // start + 1.
  EXPECT_EQ(a, numbered("eco_wirelut", start));
  EXPECT_EQ(b, numbered("eco_inverter_lut", start + 1));
  EXPECT_EQ(c, numbered("eco_wirelut", start + 2));
  EXPECT_EQ(na->get_short_hpath(), a);
  EXPECT_EQ(nb->get_short_hpath(), b);
  EXPECT_EQ(nc->get_short_hpath(), c);
  EXPECT_EQ(peek_unique_name_counter(), start + 3);
}

TEST_F(plekUniqueNames, TakenLeafIsRenumberedUnderItsParent)
{
  // Make the next numbered leaf taken too, so two numbers are used up.
  const uint64_t start = peek_unique_name_counter();
  ns.create_instance_name_from_path("top_a|" + numbered("eco_duplicate", start));
  std::string name = "top_a|x";
  ARX_INSTANCE_NAME* made = make_unique_instance_name(name, "eco_duplicate", &ns, false);
  // The leaf x is replaced by prefix and number, not extended. Number start is tried and found
  // taken, so start + 1 is used and the counter ends at start + 2. Creating the blocking name
  // directly in the namespace used up no number.
  EXPECT_EQ(made->get_short_hpath(), "top_a|" + numbered("eco_duplicate", start + 1));
  EXPECT_EQ(made->get_parent(), ns.get_instance_name("top_a"));
  EXPECT_EQ(peek_unique_name_counter(), start + 2);
  EXPECT_EQ(name, "top_a|x");  // the caller's text keeps the requested name
}

TEST_F(plekUniqueNames, ReuseOrNoPrefixReturnsTheExistingName)
{
  const uint64_t start = peek_unique_name_counter();
  const uint32_t names_before = ns.id_bound();
  std::string a = "top_a|y", b = "top_a|y";
  EXPECT_EQ(make_unique_instance_name(a, "eco_x", &ns, true), ns.get_instance_name("top_a|y"));
  EXPECT_EQ(make_unique_instance_name(b, nullptr, &ns, false), ns.get_instance_name("top_a|y"));
  // An unchanged id bound shows that no extra name was created on the way to the existing one.
  EXPECT_EQ(ns.id_bound(), names_before);
  EXPECT_EQ(peek_unique_name_counter(), start);
}

TEST_F(plekUniqueNames, NewLeavesAndMissingParents)
{
  std::string under_parent = "top_a|fresh";
  ARX_INSTANCE_NAME* a = make_unique_instance_name(under_parent, "p", &ns, false);
  // A free leaf is kept as it is; the prefix "p" and the counter are not used.
  EXPECT_EQ(a->get_short_hpath(), "top_a|fresh");
  EXPECT_EQ(a->get_parent(), ns.get_instance_name("top_a"));

  // A parent path that names nothing is created as it stands under the root.
  std::string orphan = "nowhere|deep|leaf";
  ARX_INSTANCE_NAME* b = make_unique_instance_name(orphan, "p", &ns, false);
  EXPECT_EQ(b->get_short_hpath(), "nowhere|deep|leaf");

  // One level: directly under the root; the root's own path as parent is the root.
  std::string one = "solo";
  EXPECT_EQ(make_unique_instance_name(one, "p", &ns, false)->get_parent(), ns.get_root());
  // The root's own name is dropped from the path, so "top|under_root" becomes the one-level name
  // "under_root".
  std::string rooted = "top|under_root";
  ARX_INSTANCE_NAME* c = make_unique_instance_name(rooted, "p", &ns, false);
  EXPECT_EQ(c->get_parent(), ns.get_root());
  EXPECT_EQ(c->get_short_hpath(), "under_root");
}

TEST_F(plekUniqueNames, PathsTheHierarchyCannotHold)
{
  for (const char* bad : {"a||b", "a|", "x\\"}) EXPECT_FALSE(is_creatable_instance_path(bad)) << bad;
  // The empty path counts as creatable because an empty name is later numbered.
  for (const char* good : {"", "a", "a|b", "q[3]", "u_core|x"}) EXPECT_TRUE(is_creatable_instance_path(good)) << good;
  std::string bad = "a||b";
  EXPECT_THROW(make_unique_instance_name(bad, "p", &ns, false), MSG_INTERNAL_ERROR_EXCEPTION);
}

TEST_F(plekUniqueNames, WrittenNamesAreCreatedWhole)
{
  // Colons and backslashes are part of a written level; "|" separates levels.
  struct CASE {
    const char* written;
    const char* path;
  };
  // The path form puts a backslash before each colon and backslash and leaves "|" alone, so
  // foo:DATAA becomes foo\:DATAA.
  for (const CASE& c : {CASE{"foo:DATAA", "foo\\:DATAA"}, CASE{"r\\[3\\]", "r\\\\[3\\\\]"},
                        CASE{"top_a|x:y", "top_a|x\\:y"}, CASE{"q", "q"}}) {
    EXPECT_EQ(written_name_to_path(c.written), c.path) << c.written;
    std::string path = written_name_to_path(c.written);
    ARX_INSTANCE_NAME* made = make_unique_instance_name(path, nullptr, &ns, false);
    ASSERT_NE(made, nullptr) << c.written;
    const std::string written = c.written;
    // The unit name is the last level with the escapes removed again: "top_a|x:y" gives "x:y".
    EXPECT_EQ(made->get_unit_name(), written.substr(written.rfind('|') == std::string::npos ? 0 : written.rfind('|') + 1));
  }
  // An existing written leaf is found through its escaped form: taken again
  // with a prefix, it is renumbered rather than shared.
  std::string again = written_name_to_path("foo:DATAA");
  ARX_INSTANCE_NAME* renamed = make_unique_instance_name(again, "eco_rename", &ns, false);
  EXPECT_NE(renamed->get_unit_name(), "foo:DATAA");
  // The literal is split before "b" because a \x escape takes every hex digit that follows, and b
  // is one. The bytes C0 80 are not valid UTF-8. The empty name is refused here although
  // is_creatable_instance_path accepts it.
  for (const char* bad : {"a\nb", "a\tb", "a\xC0\x80" "b", "a||b", "|a", "a|", ""})
    EXPECT_NE(new_node_name_problem(bad), "") << bad;
  for (const char* good : {"foo:DATAA", "cpu.regs\\[3\\]", "a|b", "$abc$1$auto:lut", "9abc"})
    EXPECT_EQ(new_node_name_problem(good), "") << good;
}

TEST_F(plekUniqueNames, WithoutEnvironmentTheDefaultNamespaceIsAnInternalError)
{
  // A null namespace asks for the default one, and this test sets none up.
  std::string name = "x";
  EXPECT_THROW(make_unique_instance_name(name, "p", nullptr, false), MSG_INTERNAL_ERROR_EXCEPTION);
}
