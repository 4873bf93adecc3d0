// The router's settings: ini keys, ranges, bad values.
#include <gtest/gtest.h>

#include "cfg/cfg.h"
#include "skerry/skerry_config.h"

#include <fmt/format.h>

namespace {

TEST(skerryConfig, SettingsOverrideDefaults)
{
  const SKERRY_CONFIG defaults;
  {
    // The three overrides last only until the enclosing brace, where their destructors drop them;
    // the second from_settings call below relies on that.
    CFG_SCOPED_VALUE a("skerry_max_iterations", "7");
    // The blanks around the number are deliberate: the value must still parse as 1.75.
    CFG_SCOPED_VALUE b("skerry_astar_factor", " 1.75 ");
    CFG_SCOPED_VALUE c("skerry_rip_up_kept_nets", "on");
    std::vector<std::string> problems;
    const SKERRY_CONFIG cfg = SKERRY_CONFIG::from_settings(&problems);
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(cfg.max_iterations, 7);
    EXPECT_DOUBLE_EQ(cfg.astar_factor, 1.75);
    EXPECT_TRUE(cfg.rip_up_kept_nets);
    EXPECT_EQ(cfg.history_factor, defaults.history_factor);
  }
  // Unset again: defaults.
  const SKERRY_CONFIG cfg = SKERRY_CONFIG::from_settings();
  EXPECT_EQ(cfg.max_iterations, defaults.max_iterations);
  EXPECT_FALSE(cfg.rip_up_kept_nets);
}

TEST(skerryConfig, BadValuesKeepTheDefault)
{
  const SKERRY_CONFIG defaults;
  struct CASE {
    const char* key;
    const char* value;
  };
  // Three ways to fail on one integer key: text, a number out of range (0, where 7 is accepted
  // above) and a fraction. "nan" needs its own case because comparisons with NaN are false, so a
  // plain range test can let it through.
  for (const CASE c : {CASE{"skerry_max_iterations", "many"}, CASE{"skerry_max_iterations", "0"},
                       CASE{"skerry_max_iterations", "2.5"}, CASE{"skerry_base_cost", "0"},
                       CASE{"skerry_max_criticality", "1.5"}, CASE{"skerry_history_factor", "-1"},
                       CASE{"skerry_delay_cost", "nan"}}) {
    SCOPED_TRACE(fmt::format("{} = {}", c.key, c.value));
    CFG_SCOPED_VALUE v(c.key, c.value);
    std::vector<std::string> problems;
    const SKERRY_CONFIG cfg = SKERRY_CONFIG::from_settings(&problems);
    // Exactly one problem: a bad value is reported once and brings no complaint about other keys.
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find(c.key), std::string::npos);
    // Comparing as text lets one line cover integer and floating-point fields alike.
    EXPECT_EQ(skerry_config_value_text(cfg, c.key), skerry_config_value_text(defaults, c.key));
    std::string error;
    SKERRY_CONFIG direct;
    EXPECT_FALSE(direct.set(c.key, c.value, &error));
    EXPECT_NE(error.find(c.key), std::string::npos);
  }
}

TEST(skerryConfig, KeysCoverTheFieldsAndCheckRanges)
{
  const auto& keys = skerry_config_keys();
  // Adding or removing a key means updating this count.
  EXPECT_EQ(keys.size(), 28u);
  SKERRY_CONFIG cfg;
  for (const SKERRY_CONFIG_KEY& k : keys) {
    EXPECT_EQ(k.key.rfind("skerry_", 0), 0u);
    EXPECT_EQ(skerry_config_value_text(cfg, k.key), k.default_text);
    // Setting each key to its default text round-trips.
    std::string error;
    EXPECT_TRUE(cfg.set(k.key, k.default_text, &error)) << error;
  }
  EXPECT_TRUE(cfg.check().empty());
  EXPECT_FALSE(cfg.set("skerry_no_such_key", "1"));
  ASSERT_TRUE(cfg.set("skerry_stall_iterations", "3"));
  EXPECT_EQ(cfg.stall_iterations, 3);
  // Writing the fields directly bypasses set(), so check() is what has to find these two values.
  cfg.present_factor_growth = 0.5;
  cfg.max_heap_ops = -1;
  const auto problems = cfg.check();
  // The indexes below also pin the order of the reports: growth factor first, then heap
  // operations.
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_NE(problems[0].find("skerry_present_factor_growth"), std::string::npos);
  EXPECT_NE(problems[1].find("skerry_max_heap_ops"), std::string::npos);
}

}  // namespace
