/*
 * Checks the formatting helpers and the diagnostics built around them. A format string that does
 * not fit its arguments must yield a readable listing or a placeholder instead of an exception.
 * The debug macro must not evaluate its arguments while disabled, and a failed assertion must
 * throw in test mode but end the process otherwise.
 */
#include <gtest/gtest.h>

#include "plek_utils.h"

TEST(SafeFormat, FormatsOrListsArguments)
{
  EXPECT_EQ(safe_format("{} and {}", 1, "two"), "1 and two");
  EXPECT_EQ(safe_format("plain text"), "plain text");
  // More fields than arguments: the listing, not an exception.
  EXPECT_EQ(safe_format("{} {}", 7), "ERROR: args not compatible with format string\nformat: {} {}\narg[0]: 7\n");
  // A malformed field.
  EXPECT_EQ(safe_format("{:q}", 3), "ERROR: args not compatible with format string\nformat: {:q}\narg[0]: 3\n");
  // With an unreadable format string the listing still shows each argument, numbered from 0 on its
  // own line.
  EXPECT_EQ(safe_format("{", 1, 2.5),
            "ERROR: args not compatible with format string\nformat: {\narg[0]: 1\narg[1]: 2.5\n");
}

TEST(SafeFormat, PrintfStyle)
{
  EXPECT_EQ(safe_printf("%s=%d", "x", 4), "x=4");
  // Three conversions but one argument: the listing shows what was passed rather than a partly
  // filled text.
  EXPECT_EQ(safe_printf("%s %s %d", "only"),
            "ERROR: args not compatible with format string\nformat: %s %s %d\narg[0]: only\n");
  std::string out;
  EXPECT_EQ(safe_sprintf(out, "%s/%s", "a", "b"), "a/b");
  EXPECT_EQ(safe_sprintf(out, "%s/%s/%s", "a", "b"),
            "ERROR: args not compatible with format string\nformat: %s/%s/%s\narg[0]: a\narg[1]: b\n");
}

TEST(SafeFormat, TryFormatNeverThrows)
{
  // Starts with other text to show that a failed call overwrites the output instead of leaving it
  // alone.
  std::string out = "old";
  int v = 5;
  EXPECT_FALSE(try_vformat(out, "{} {} {}", fmt::make_format_args(v)));
  EXPECT_EQ(out, "(unprintable)");
  EXPECT_TRUE(try_vformat(out, "{}", fmt::make_format_args(v)));
  EXPECT_EQ(out, "5");
  EXPECT_FALSE(try_vsprintf(out, "%d %d", fmt::make_printf_args(v)));
  EXPECT_EQ(out, "(unprintable)");
}

TEST(DebugGate, NothingIsFormattedWhileOff)
{
  msg_set_printing(false);
  msg_clear_log();
  int calls = 0;
  // Counts its own evaluations, which reveals whether the macro touched its arguments.
  auto costly = [&] {
    ++calls;
    return std::string("value");
  };
  // Two gates must both be open: the global switch and a tag level of at least 2. Each is closed
  // in turn before the call that should log.
  msg_set_debug(false);
  msg_set_debug_tag_level("PLEK", 2);
  PLEK_DEBUG("line {}", costly());
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(msg_log().empty());

  msg_set_debug(true);
  msg_set_debug_tag_level("PLEK", 1);  // level 2 not enabled
  PLEK_DEBUG("line {}", costly());
  EXPECT_EQ(calls, 0);

  msg_set_debug_tag_level("PLEK", 2);
  PLEK_DEBUG("line {}", costly());
  EXPECT_EQ(calls, 1);
  ASSERT_EQ(msg_log().size(), 1u);
  EXPECT_EQ(msg_log()[0].channel, MSG_CHANNEL::DEBUG);
  EXPECT_EQ(msg_log()[0].text, "line value");
  msg_set_debug(false);
  msg_set_debug_tag_level("PLEK", 0);
}

TEST(InternalError, TestModeThrowsWithTheCondition)
{
  MSG_INTERNAL_ERROR::set_test_mode(true);
  // Clears the flag first, so that finding it set at the end proves this assertion set it.
  MSG_INTERNAL_ERROR::clear_happened();
  try {
    PLEK_ASSERT(1 + 1 == 3);
    FAIL() << "did not stop";
  } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
    // The exception carries the condition as written in the source, not its value.
    EXPECT_EQ(e.condition, "1 + 1 == 3");
    EXPECT_EQ(e.tag, "PLEK");
    EXPECT_EQ(e.file, "tests/unit/plek_frame/test_format.cpp");
  }
  EXPECT_TRUE(MSG_INTERNAL_ERROR::happened());
}

TEST(InternalErrorDeathTest, ProductionModeStopsTheProcess)
{
  // Test mode is switched off in the child process only, so the parent keeps throwing. The file
  // and line passed to report appear in the message, with the text on the next line.
  EXPECT_EXIT(
      {
        MSG_INTERNAL_ERROR::set_test_mode(false);
        MSG_INTERNAL_ERROR::report("lur", "PLEK", "fitter/plek/plek_eco_lur.cpp", 12);
      },
      ::testing::ExitedWithCode(3), "Internal Error: Sub-system: PLEK, File: fitter/plek/plek_eco_lur.cpp, Line: 12\nlur");
}
