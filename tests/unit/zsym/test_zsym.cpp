// Symbols: interning, namespaces and their numbers, names, ids, concurrent
// first use, and the typed-symbol check.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "msg/msg.h"
#include "zsym/zsym.h"

namespace {

TEST(Zsym, InterningNamesAndNamespaces)
{
  // A numbered namespace can be reached by its number or by its name, and both ways must end at
  // one symbol. If they did not, symbols made through one route could not be found through the
  // other.
  const ZSYM elements = ZSYM::get_namespace_symbol(ZSYM_NS_DEV_ELEMENT);
  ASSERT_FALSE(elements.is_null());
  EXPECT_TRUE(elements.is_namespace());
  EXPECT_EQ(elements.get_namespace_number(), ZSYM_NS_DEV_ELEMENT);
  EXPECT_EQ(ZSYM::use_namespace(zsym_get_debug_string(ZSYM_NS_DEV_ELEMENT)), elements)
      << "a numbered namespace made by name is the same symbol";
  EXPECT_TRUE(ZSYM::get_namespace_symbol(2).is_null()) << "2 names no namespace";
  EXPECT_EQ(zsym_get_debug_string(2), nullptr);

  const ZSYM mux = ZSYM::use(ZSYM_NS_DEV_ELEMENT, "SCLKMUX_RE");
  EXPECT_EQ(ZSYM::use(elements, "SCLKMUX_RE"), mux);
  EXPECT_EQ(mux.get_namespace(), elements);
  EXPECT_FALSE(mux.is_namespace());
  // A plain symbol answers -1 here, and so does MY_TABLE below, which is a namespace without a
  // number. To tell the two apart, ask is_namespace.
  EXPECT_EQ(mux.get_namespace_number(), -1);
  EXPECT_STREQ(mux.cname(), "SCLKMUX_RE");
  EXPECT_EQ(mux.get_full_name(), std::string(zsym_get_debug_string(ZSYM_NS_DEV_ELEMENT)) + "::SCLKMUX_RE");

  // The same text in two namespaces is two symbols; case matters.
  const ZSYM as_port = ZSYM::use(ZSYM_NS_OUTPUT_PORT, "SCLKMUX_RE");
  EXPECT_NE(as_port, mux);
  EXPECT_NE(ZSYM::use(ZSYM_NS_DEV_ELEMENT, "sclkmux_re"), mux);
  // A namespace made by a name outside the numbered ones has no number.
  const ZSYM own = ZSYM::use_namespace("MY_TABLE");
  EXPECT_EQ(own.get_namespace_number(), -1);
  EXPECT_EQ(ZSYM::use(own, "x").get_full_name(), "MY_TABLE::x");

  // find makes nothing.
  EXPECT_TRUE(ZSYM::find(ZSYM_NS_DEV_ELEMENT, "NEVER_MADE_ELEMENT").is_null());
  // The same lookup runs twice because a find that quietly made the symbol would still pass the
  // first time and fail only here.
  EXPECT_TRUE(ZSYM::find(ZSYM_NS_DEV_ELEMENT, "NEVER_MADE_ELEMENT").is_null());
  EXPECT_EQ(ZSYM::find(ZSYM_NS_DEV_ELEMENT, "SCLKMUX_RE"), mux);
  // find answers null for a symbol that is no namespace, while use reports an internal error for
  // the same argument, as the next test shows.
  EXPECT_TRUE(ZSYM::find(mux, "x").is_null()) << "a symbol that is no namespace holds nothing";

  // Ids are dense and lead back to the symbol.
  EXPECT_EQ(ZSYM::from_id(mux.id()), mux);
  // Id 0 belongs to the null symbol, so it leads back to null. An id beyond those handed out also
  // gives null instead of failing.
  EXPECT_TRUE(ZSYM::from_id(0).is_null());
  EXPECT_TRUE(ZSYM::from_id(4000000000u).is_null());

  // The null symbol.
  const ZSYM null;
  EXPECT_EQ(null.id(), 0u);
  EXPECT_STREQ(null.cname(), "");
  EXPECT_EQ(null.get_full_name(), "(null)");
  EXPECT_TRUE(null.get_namespace().is_null());
}

TEST(Zsym, MisuseIsAnInternalError)
{
  // The EXPECT_THROW checks need internal errors to arrive as exceptions, so this comes before the
  // first misuse.
  MSG_INTERNAL_ERROR::set_test_mode(true);
  const ZSYM mux = ZSYM::use(ZSYM_NS_DEV_ELEMENT, "LAB");
  EXPECT_THROW(ZSYM::use(mux, "x"), MSG_INTERNAL_ERROR_EXCEPTION) << "a symbol used as a namespace";
  EXPECT_THROW(ZSYM::use(ZSYM(), "x"), MSG_INTERNAL_ERROR_EXCEPTION);
  EXPECT_THROW(ZSYM::use(2, "x"), MSG_INTERNAL_ERROR_EXCEPTION) << "a number that names no namespace";
}

TEST(Zsym, ConcurrentFirstUseGivesOneSymbol)
{
  constexpr int threads = 8, names = 500;
  // The outer vector gets its full size before any thread starts, and each thread appends only to
  // its own inner vector, so the recording needs no lock.
  std::vector<std::vector<ZSYM>> seen(threads);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([t, &seen] {
      // As 7 and 500 share no factor, every thread asks for all 500 names once, each in a shifted
      // order. Thread 0 asks for 0, 7, 14 and thread 7 for 7, 14, 21, so threads meet on names
      // that are still new.
      for (int k = 0; k < names; ++k)
        seen[size_t(t)].push_back(ZSYM::use(ZSYM_NS_METADATA, "concurrent_" + std::to_string((k * 7 + t) % names)));
    });
  // Every thread must be joined before seen is read, as the threads write to it until they end.
  for (std::thread& th : pool) th.join();
  for (int t = 0; t < threads; ++t)
    for (int k = 0; k < names; ++k) {
      const ZSYM s = seen[size_t(t)][size_t(k)];
      // find makes nothing, so equality with its answer shows that all eight threads got the one
      // symbol held in the table.
      EXPECT_EQ(s, ZSYM::find(ZSYM_NS_METADATA, "concurrent_" + std::to_string((k * 7 + t) % names)));
      EXPECT_EQ(ZSYM::from_id(s.id()), s);
    }
}

TEST(ZsymTyped, NullAndOwnNamespacePassOthersAreReported)
{
  MSG_INTERNAL_ERROR::set_test_mode(true);
  using ELEMENT = ZSYM_TYPED<ZSYM_NS_DEV_ELEMENT>;
  EXPECT_TRUE(ELEMENT::from(ZSYM(), "PLEK").is_null()) << "a null symbol gives a null typed symbol";
  const ZSYM lab = ZSYM::use(ZSYM_NS_DEV_ELEMENT, "LAB");
  EXPECT_EQ(ELEMENT::from(lab, "PLEK").symbol(), lab);

  const ZSYM port = ZSYM::use(ZSYM_NS_OUTPUT_PORT, "combout");
  // EXPECT_THROW would check only the type. Catching by hand lets the test also compare the
  // condition text, the tag handed to from, and the file that the report names.
  try {
    ELEMENT::from(port, "PLEK");
    FAIL() << "a symbol of another namespace must be reported";
  } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
    EXPECT_EQ(e.condition, "Symbol DB_OUTPUT_PORT_TYPE::combout does not belong to namespace DEV_ELEMENT");
    EXPECT_EQ(e.tag, "PLEK");
    EXPECT_NE(e.file.find("zsym.h"), std::string::npos) << e.file;
  }
  // A namespace symbol is not a symbol of namespace 12 either.
  EXPECT_THROW(ELEMENT::from(ELEMENT::expected_namespace(), "PLEK"), MSG_INTERNAL_ERROR_EXCEPTION);
}

}  // namespace
