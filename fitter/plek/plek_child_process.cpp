/*
 * Finds a program, starts it in a chosen folder and waits for it to end, putting the result or the
 * reason for failure in a PLEK_CHILD_RUN. plek_run_child resolves the name, checks the folder,
 * launches and waits, and returns at the first step that fails with `error` set and the exit code
 * still -1. The error_code forms of the library calls are used for the folder check, launch and
 * wait so that those failures become text.
 */
#include "plek_child_process.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <boost/process.hpp>
#include <boost/process/extend.hpp>
#include <filesystem>
#include <system_error>

#include "cfg/cfg.h"
#include "obik/obik.h"
#include "plek_utils.h"

namespace {

// The regular-file test is needed because X_OK on a folder means it may be searched, so a folder
// of the same name would otherwise pass.
bool is_executable_file(const std::filesystem::path& path)
{
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

// Follows the kernel's link to the running binary, which doesn't depend on argv[0] or the current
// folder. An empty path means the link couldn't be read, and the caller then skips this place.
std::filesystem::path running_executable_folder()
{
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe.parent_path();
}

}  // namespace

std::string plek_command_text(const std::vector<std::string>& argv)
{
  std::string text;
  for (const std::string& word : argv) text += (text.empty() ? "" : " ") + obik_quote_word(word);
  return text;
}

std::string PLEK_CHILD_RUN::command_text() const { return plek_command_text(argv); }

std::string PLEK_CHILD_RUN::outcome_text() const
{
  // A child that ran and returned nonzero is not a runner error, so it takes the second form, with
  // its exit code.
  if (!ran()) return safe_format("{}: {}", command_text(), error);
  return safe_format("{}: exit code {}", command_text(), exit_code);
}

std::string plek_find_program(const std::string& name, std::string* why)
{
  if (name.empty()) {
    if (why) *why = "no program given";
    return {};
  }
  if (name.find('/') != std::string::npos) {
    if (is_executable_file(name)) return name;
    if (why) *why = safe_format("program {} is not found", name);
    return {};
  }
  const std::string configured = cfg_get_value("zorvant_program_dir");
  // A configured folder is final: when the program is missing there, the search fails rather than
  // falling through to PATH and starting a different program of the same name.
  if (!configured.empty()) {
    const std::filesystem::path path = std::filesystem::path(configured) / name;
    if (is_executable_file(path)) return path.string();
    if (why) *why = safe_format("program {} is not found in {} (ini zorvant_program_dir)", name, configured);
    return {};
  }
  const std::filesystem::path beside = running_executable_folder();
  if (!beside.empty() && is_executable_file(beside / name)) return (beside / name).string();
  const boost::filesystem::path on_path = boost::process::search_path(name);
  if (!on_path.empty()) return on_path.string();
  if (why)
    *why = safe_format("program {} is not found (neither beside the running program in {} nor on PATH)", name,
                       beside.string());
  return {};
}

PLEK_CHILD_RUN plek_run_child(const std::vector<std::string>& argv, const std::string& folder)
{
  PLEK_CHILD_RUN run;
  run.argv = argv;
  run.folder = folder.empty() ? std::filesystem::current_path().string() : folder;
  // An empty argv is passed on as an empty name, which fails with "no program given". The return
  // below then keeps argv.begin() + 1 from being formed on an empty vector.
  run.program_path = plek_find_program(argv.empty() ? std::string() : argv[0], &run.error);
  if (run.program_path.empty()) return run;
  std::error_code ec;
  if (!std::filesystem::is_directory(run.folder, ec)) {
    run.error = safe_format("cannot start {}: the folder {} does not exist", run.program_path, run.folder);
    return run;
  }
  const std::vector<std::string> args(argv.begin() + 1, argv.end());
  // The child ends with this process: killed (even with SIGKILL), this
  // process takes its children with it instead of leaving them to work on
  // in the project. A parent that died before the child asked is seen as a
  // changed parent id.
  const pid_t parent = ::getpid();
  // Runs in the child between fork and exec. The request must come before the parent check: in the
  // other order a parent dying between the two calls would go unnoticed. _exit leaves without
  // running the exit handlers or flushing the stream buffers copied from the parent.
  auto end_with_parent = [parent](auto&) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
  };
  boost::process::child child(boost::process::exe = run.program_path, boost::process::args = args,
                              boost::process::start_dir = run.folder,
                              boost::process::extend::on_exec_setup = end_with_parent, ec);
  if (ec || !child.valid()) {
    run.error = safe_format("cannot start {}: {}", run.program_path, ec ? ec.message() : "no valid process handle");
    return run;
  }
  child.wait(ec);
  if (ec) {
    run.error = safe_format("waiting for {} failed: {}", run.program_path, ec.message());
    return run;
  }
  // Read only after a successful wait, as the status isn't known before.
  run.exit_code = child.exit_code();
  return run;
}
