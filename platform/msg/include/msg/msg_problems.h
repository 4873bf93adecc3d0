// The problems posted while a scope lives (see MSG_PROBLEM_SCOPE).
#pragma once

#include <cstddef>
#include <string>

#include "msg/msg.h"

// The problems posted while a scope lives: errors and warnings of the
// catalogue and free texts at the top level (not their nested messages, not
// debug lines), counted whether or not the log keeps them. A caller that
// must say why something failed asks it for the first one: the Tcl command
// layer gives a failed command whose result says nothing the reason its
// command posted. Scopes nest; each sees what was posted while it lived.
class MSG_PROBLEM_SCOPE {
public:
  MSG_PROBLEM_SCOPE();
  ~MSG_PROBLEM_SCOPE();
  MSG_PROBLEM_SCOPE(const MSG_PROBLEM_SCOPE&) = delete;
  MSG_PROBLEM_SCOPE& operator=(const MSG_PROBLEM_SCOPE&) = delete;

  size_t errors() const { return m_errors; }
  size_t warnings() const { return m_warnings; }
  const std::string& first_error() const { return m_first_error; }
  const std::string& first_warning() const { return m_first_warning; }
  // The first error, else the first warning (errors posted as warnings, as
  // a suppress switch may do), with the count of the others of its kind:
  // "<text> (and 3 more errors)". Empty when nothing was posted.
  std::string reason() const;

  // Called, as a listener of the log, for every record it receives.
  void note(const MSG_LOG_RECORD& record);

private:
  size_t m_listener;
  size_t m_errors = 0, m_warnings = 0;
  std::string m_first_error, m_first_warning;
};

