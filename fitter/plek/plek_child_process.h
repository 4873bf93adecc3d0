// Child processes of the library: one of the suite's programs (or any
// program) started from an argument vector, never through a shell, in a
// given folder, and waited for without a time limit. The child inherits the
// environment and the standard streams, and ends with this process (it is
// killed when this process dies, however it dies). Errors of the runner itself (the
// program is not found, cannot be started, the wait fails) come back as a
// text, never as an exception.
#pragma once

#include <string>
#include <vector>

// One child run: the words as asked (argv[0] the program's name), the file
// that was started, its exit code, or the runner's error.
struct PLEK_CHILD_RUN {
  std::vector<std::string> argv;
  std::string program_path;
  std::string folder;
  int exit_code = -1;
  // Not empty when the child could not be run or waited for.
  std::string error;

  bool ran() const { return error.empty(); }
  bool succeeded() const { return ran() && exit_code == 0; }
  // The command line as a Tcl list (each word quoted as a list element).
  std::string command_text() const;
  // "<command>: exit code N" or "<command>: <runner error>".
  std::string outcome_text() const;
};

// The command line of `argv` as a Tcl list.
std::string plek_command_text(const std::vector<std::string>& argv);

// The file a program name starts: a name holding "/" as it stands; else the
// program in the folder of ini `zorvant_program_dir` when that is set, else
// the one beside the running executable, else the first on PATH. "" and
// `why` set when none exists.
std::string plek_find_program(const std::string& name, std::string* why);

// Starts argv[0] (found by plek_find_program) with the other words as its
// arguments, in `folder` ("" for the current folder), and waits for its end.
PLEK_CHILD_RUN plek_run_child(const std::vector<std::string>& argv, const std::string& folder);
