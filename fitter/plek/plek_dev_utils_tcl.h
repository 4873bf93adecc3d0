// Shared steps of the fitter_utilities handlers: argument processing, the
// project check and reading numeric options.
#pragma once

#include <tcl.h>

#include <optional>
#include <string>
#include <vector>

#include "obik/obik.h"

using PLEK_ARGS_PROCESSOR = int (*)(OBIK_ARGS*, bool*, int, Tcl_Obj* const[]);

// One call of a developer command.
struct DEV_CALL {
  Tcl_Interp* interp = nullptr;
  OBIK_ARGS args;
  bool help = false;
  int code = TCL_OK;
  // Runs the processor and, with `check_project`, the project check. False
  // when the handler must return `code` at once.
  bool begin(PLEK_ARGS_PROCESSOR processor, Tcl_Interp* in, int objc, Tcl_Obj* const objv[], bool check_project);
  // A refusal: the text as the Tcl error, TCL_ERROR.
  int fail(const std::string& text);
  // An integer (or unsigned) option: empty when absent; false, with the error
  // set, when its text is not such a number.
  bool read_int(int id, const char* name, std::optional<int>* out);
  bool read_uint(int id, const char* name, std::optional<unsigned>* out);
  // A decimal gid option (standard unsigned conversion); false with the
  // conversion's error text set when it does not convert.
  bool read_gid(int id, uint32_t* out);
  std::string text(int id) const { return args.get_one_arg_option(id); }
  bool flag(int id) const { return args.get_no_arg_option(id); }
  // Sets a list of words as the result.
  void set_list(const std::vector<std::string>& words);
};
