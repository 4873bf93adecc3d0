/*
 * Covers what surrounds the commands: registration at library load, the handler that ends the
 * process on termination, and the parser for free-form subcommand words. The termination tests
 * enable handling and install the handlers inside a child process, so neither change reaches the
 * tests that follow. The parser tests tell an empty but successful result from a failure, and
 * check when a failure is logged.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "gen/main_globals.h"
#include "msg/msg.h"
#include "plek_color.h"
#include "plek_library_entry.h"
#include "plek_program_options.h"
#include "plek_utils.h"

namespace po = boost::program_options;

TEST(LibraryLoad, MemoryTagAndMessageIdsAreRegistered)
{
  // The test makes no set-up call; the tag and the message id must already be there through
  // loading alone.
  auto tags = mem_registered_tags();
  EXPECT_NE(std::find(tags.begin(), tags.end(), "PLEK"), tags.end());
  EXPECT_TRUE(msg_is_registered(20874));
  // Linked at start-up with the handling disabled, the library keeps the runtime's handler.
  EXPECT_FALSE(main_eh_enabled());
  EXPECT_EQ(std::get_terminate(), previous_terminate_handler());
}

TEST(LibraryLoad, ColourConstants)
{
  EXPECT_EQ(PLEK::COLOR::GLOBAL_SIGNAL_REGION, 0xff009b00u);
  EXPECT_EQ(PLEK::COLOR::SECTORS, 0xff006400u);
  EXPECT_EQ(PLEK::COLOR::GRADIENT_RED_TO_ORANGE.second, 0xffffa500u);
}

TEST(FatalExitDeathTest, TerminationRequest)
{
  // The handler prints its message and exits with code 2. The pattern is anchored at both ends, so
  // extra error output also fails the test.
  EXPECT_EXIT(
      {
        main_set_eh_enabled(true);
        install_thread_fatal_handlers();
        std::terminate();
      },
      ::testing::ExitedWithCode(2), "^Fatal error: Program termination requested. The Zorvant software will now exit.\n$");
}

TEST(FatalExitDeathTest, RecursiveTermination)
{
  EXPECT_EXIT(
      {
        main_set_eh_enabled(true);
        install_thread_fatal_handlers();
        main_terminate_called(true);
        std::terminate();
      },
      ::testing::ExitedWithCode(2), "^\n\\*\\*\\* Internal Error: Recursive termination requested.\n$");
}

TEST(FatalExitDeathTest, HostHandlerRunsInstead)
{
  EXPECT_EXIT(
      {
        main_set_eh_enabled(true);
        install_thread_fatal_handlers();
        main_terminator_callback.store([] { ::_exit(7); });
        std::terminate();
      },
      ::testing::ExitedWithCode(7), "");
}

TEST(FatalExitDeathTest, UncaughtExceptionInAnotherThread)
{
  // An exception that nothing catches, in any thread, ends the process the same way.
  EXPECT_EXIT(
      {
        main_set_eh_enabled(true);
        install_thread_fatal_handlers();
        std::thread([] { throw 42; }).join();
      },
      ::testing::ExitedWithCode(2), "Program termination requested");
}

TEST(SubcommandOptions, ParsesFreeFormWords)
{
  po::options_description options;
  options.add_options()("partition", po::value<std::string>())("state", po::value<std::vector<std::string>>());
  po::positional_options_description positional;
  // The first loose word becomes the partition; -1 lets state take all the others.
  positional.add("partition", 1).add("state", -1);

  for (auto tokens : std::vector<std::vector<std::string>>{{"-partition", "p1"}, {"--partition", "p1"}, {"--part", "p1"}}) {
    auto vm = parse_program_options("state", options, positional, tokens, true);
    ASSERT_TRUE(vm);
    EXPECT_EQ((*vm)["partition"].as<std::string>(), "p1");
  }
  // The unknown --foo is skipped without taking s2 as its value, so state receives s1 and s2.
  auto vm = parse_program_options("state", options, positional, {"p2", "s1", "--foo", "s2"}, true);
  ASSERT_TRUE(vm);
  EXPECT_EQ((*vm)["partition"].as<std::string>(), "p2");
  EXPECT_EQ((*vm)["state"].as<std::vector<std::string>>(), (std::vector<std::string>{"s1", "s2"}));
  // No words at all is a success with an empty map, since neither option is required.
  vm = parse_program_options("state", options, positional, {}, true);
  ASSERT_TRUE(vm);
  EXPECT_TRUE(vm->empty());
}

TEST(SubcommandOptions, FailureIsEmptyAndReportedOnlyWhenAsked)
{
  po::options_description options;
  // Being required makes even an empty word list fail, which the second call below relies on.
  options.add_options()("count", po::value<int>()->required());
  po::positional_options_description none;
  msg_set_printing(false);
  msg_set_debug(true);
  msg_set_debug_tag_level("PLEK", 2);
  msg_clear_log();
  // "many" is no integer. Debug output is enabled above, so the empty log shows that the false
  // argument is what silences the report.
  EXPECT_FALSE(parse_program_options("dnc", options, none, {"--count", "many"}, false));
  EXPECT_TRUE(msg_log().empty());
  EXPECT_FALSE(parse_program_options("dnc", options, none, {}, true));
  ASSERT_EQ(msg_log().size(), 2u);
  EXPECT_EQ(msg_log()[0].text, "Unable to parse arguments for dnc");
  EXPECT_FALSE(parse_program_options("dnc", options, none, {"extra"}, true));
  // The debug switches are shared by the whole process and are put back for later tests.
  msg_set_debug(false);
  msg_set_debug_tag_level("PLEK", 0);
}
