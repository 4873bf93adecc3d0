// A process that leaves the teardown of its memory to a helper ends as it
// would have (its exit handlers, its exit status), and the helper, which
// shares its memory, holds none of its descriptors and blocks the signals
// it can, ends once the process has ended.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gen/gen_process_end.h"

namespace {

std::string read_text(const std::string& path)
{
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The value of `key` in /proc/<pid>/status ("" when there is none).
std::string status_value(pid_t pid, const std::string& key)
{
  std::istringstream lines(read_text("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(key + ":", 0) == 0) {
      const size_t start = line.find_first_not_of(" \t", key.size() + 1);
      return start == std::string::npos ? std::string() : line.substr(start);
    }
  return {};
}

std::vector<std::string> descriptors_of(pid_t pid)
{
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
    out.push_back(entry.path().filename().string());
  return out;
}

bool blocks(const std::string& mask, int signal)
{
  const unsigned long long bits = std::stoull(mask, nullptr, 16);
  return (bits >> (signal - 1)) & 1u;
}

}  // namespace

TEST(GenProcessEnd, NothingIsLeftAsideUnlessAsked)
{
  EXPECT_FALSE(gen_teardown_aside_requested());
  EXPECT_EQ(gen_leave_teardown_aside(), 0);
}

TEST(GenProcessEnd, AHelperTakesTheTeardownAndEndsAfterTheProcess)
{
#if !defined(__linux__) || !(defined(__x86_64__) || defined(__aarch64__)) || defined(__SANITIZE_ADDRESS__) || \
    defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "no helper here";
#endif
  if (const char* preload = std::getenv("LD_PRELOAD");
      preload && std::string(preload).find("vgpreload") != std::string::npos)
    GTEST_SKIP() << "no helper under valgrind";
  // The helper, orphaned when the process ends, comes to this test.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int report[2], go[2], out[2];
  ASSERT_EQ(::pipe(report), 0);
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(out), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report[0]);
    ::close(go[1]);
    ::close(out[0]);
    // Memory the process wrote: the helper holds it until it ends.
    auto* memory = new std::vector<char>(size_t(32) << 20, 'x');
    gen_request_teardown_aside();
    const pid_t helper = gen_leave_teardown_aside();
    if (::write(report[1], &helper, sizeof helper) != ssize_t(sizeof helper)) ::_exit(2);
    char byte;
    if (::read(go[0], &byte, 1) != 1) ::_exit(3);
    // Flushed by the exit, after the helper was started.
    std::FILE* said = ::fdopen(out[1], "w");
    std::fputs("said at the exit", said);
    std::exit(memory->back() == 'x' ? 7 : 4);
  }
  ::close(report[1]);
  ::close(go[0]);
  ::close(out[1]);
  pid_t helper = 0;
  ASSERT_EQ(::read(report[0], &helper, sizeof helper), ssize_t(sizeof helper));
  ASSERT_GT(helper, 0) << "no helper was started";

  // The process's memory (one map, the same as the process's), one pipe end
  // of its own, every signal it can block blocked.
  EXPECT_EQ(status_value(helper, "PPid"), std::to_string(child));
  EXPECT_EQ(read_text("/proc/" + std::to_string(helper) + "/maps"),
            read_text("/proc/" + std::to_string(child) + "/maps"));
  const std::vector<std::string> fds = descriptors_of(helper);
  ASSERT_EQ(fds.size(), 1u);
  EXPECT_EQ(
      std::filesystem::read_symlink("/proc/" + std::to_string(helper) + "/fd/" + fds[0]).string().rfind("pipe:", 0),
      0u);
  const std::string blocked = status_value(helper, "SigBlk");
  for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGPIPE, SIGCHLD})
    EXPECT_TRUE(blocks(blocked, signal)) << "signal " << signal << " reaches the helper (" << blocked << ")";

  // The process ends with its own status, its exit handlers run.
  const char byte = 1;
  ASSERT_EQ(::write(go[1], &byte, 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  std::string said;
  char buffer[64];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) said.append(buffer, size_t(n));
  EXPECT_EQ(said, "said at the exit");

  // The helper ends by itself once the process has ended.
  ASSERT_EQ(::waitpid(helper, &status, 0), helper);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ::close(report[0]);
  ::close(go[1]);
  ::close(out[0]);
}
