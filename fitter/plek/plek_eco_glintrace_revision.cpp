// The tap revision words of eco and the entries of the tap revision flows.
#include "plek_eco_glintrace_revision.h"

#include <algorithm>
#include <cctype>

#include "gen/gen.h"
#include "obik/obik.h"
#include "plek_eco_glintrace_create.h"
#include "plek_eco_glintrace_flow.h"
#include "plek_eco_glintrace_import_flow.h"
#include "plek_eco_lur.h"
#include "plek_eco_translator.h"
#include "plek_tcl_args_auto.h"
#include "plek_utils.h"

namespace {

// Connects the tap revision words of eco to the flows behind them. A table row leads to a small
// adapter, which drops the PLEK_ECO_LUR argument and calls a public handler; the handler reads the
// arguments and starts a flow. The creation and import flows get a failure reason as a string from
// the layer below and post it, so their callers see only true or false. Argument order differs
// between words: creation and activation take the tap file first, import takes the database first.
bool ends_with_glt(const std::string& name)
{
  // For a shorter name size() - 4 would wrap around and substr would throw.
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  return tail == ".GLT";
}

}  // namespace

// An empty tap_file in the result is the sign of refusal. A database passed in is kept even then,
// so callers must test tap_file and not database. `why` may be null.
GLT_FILE_ARGS parse_glt_file_args(const std::string& tap_file, const std::string& database, std::string* why)
{
  GLT_FILE_ARGS out;
  if (ends_with_glt(tap_file)) {
    out.tap_file = tap_file;
  } else {
    PLEK_DEBUG("Error: GLT filename must end with: .glt");
    if (why)
      *why = tap_file.empty() ? std::string("no tap file given (a file name ending with .glt)")
                              : safe_format("the tap file \"{}\" does not end with .glt", tap_file);
  }
  out.database = database;
  // Only the last extension is cut, so "top.v1.GLT" gives the database "top.v1".
  if (out.database.empty() && !out.tap_file.empty()) out.database = out.tap_file.substr(0, out.tap_file.rfind('.'));
  PLEK_DEBUG("glt_file={}", out.tap_file);
  PLEK_DEBUG("zdb_file={}", out.database);
  return out;
}

namespace {

// The tap file and database of a word; empty tap file (and the reason
// posted) when the tap file is no .glt file.
GLT_FILE_ARGS word_file_args(const char* word, const OBIK_ARGS& args)
{
  std::string why;
  GLT_FILE_ARGS out =
      parse_glt_file_args(args.get_one_arg_pos_option(PLEK_ARG_arg1), args.get_one_arg_pos_option(PLEK_ARG_arg2), &why);
  // `word` serves only this message, so the user sees the command that was refused.
  if (out.tap_file.empty()) post_eco_error("ECO: %s: %s.", word, why);
  return out;
}

}  // namespace

bool handle_glt_create_revision(Tcl_Interp*, const OBIK_ARGS& args)
{
  const GLT_FILE_ARGS files = word_file_args("glt_create_revision", args);
  if (files.tap_file.empty()) return false;
  // The database name doubles as the revision name, hence the swapped order: "t.glt" alone creates
  // the revision "t".
  return glt_create_revision(files.database, files.tap_file);
}

bool handle_glt_export(Tcl_Interp*, const OBIK_ARGS& args)
{
  // Both arguments go on unchecked; glt_export posts the reason of a refusal.
  return glt_export(args.get_one_arg_pos_option(PLEK_ARG_arg1), args.get_one_arg_pos_option(PLEK_ARG_arg2));
}

// Reads its arguments directly because the database comes first here. The tap file is optional, so
// an empty one is passed on, and its ending is not checked.
bool handle_glt_import(Tcl_Interp*, const OBIK_ARGS& args)
{
  const std::string database = args.get_one_arg_pos_option(PLEK_ARG_arg1);
  const std::string tap_file = args.get_one_arg_pos_option(PLEK_ARG_arg2);
  if (database.empty()) {
    PLEK_DEBUG("Error: missing arg zdb filename!");
    post_eco_error("%s", "ECO: glt_import: no partition database file given (eco glt_import <file>.zdb ?<file>.glt?).");
    return false;
  }
  PLEK_DEBUG("glt_import: zdb={} glt={}", database, tap_file);
  return l_import_glt_partition(database, tap_file);
}

bool glt_activate(Tcl_Interp*, const OBIK_ARGS& args)
{
  GEN_PROFILER profile(PLEK_TAG, "glt_activate");
  // Not const, because the activation flow takes the database name by non-const reference.
  GLT_FILE_ARGS files = word_file_args("glt_activate", args);
  if (files.tap_file.empty()) return false;
  return run_glt_activation_flow(files.tap_file, files.database);
}

// ------------------------------------------------------------ flows

bool glt_create_revision(const std::string& revision, const std::string& tap_file)
{
  std::string why;
  // The names are checked first, so a bad name stops the call before any revision file is written.
  // Whichever step fails leaves its reason in `why`.
  if (!glt_check_tap_file_names(tap_file, revision, &why) ||
      !glt_create_revision_files_and_run(revision, tap_file, &why)) {
    PLEK_DEBUG("Error: glt_create_revision: {}", why);
    post_eco_error("ECO: glt_create_revision: %s.", why);
    return false;
  }
  return true;
}

bool l_import_glt_partition(const std::string& database, const std::string& tap_file)
{
  std::string why;
  GLT_IMPORT_REPORT report;
  if (!glt_import_tap_partition(database, tap_file, &report, &why)) {
    PLEK_DEBUG("Error: glt_import: {}", why);
    post_eco_error("ECO: glt_import: %s.", why);
    return false;
  }
  PLEK_DEBUG("glt_import: side connections={} restored routes={} bad clocks={} reallocated={}", report.side_connections,
             report.restored_routes, report.bad_clocks, report.rerouted_clocks);
  // Collided clocks do not fail the import. With bad_clocks 3 and rerouted_clocks 2, one clock was
  // not allocated again, and this message is where the user learns of it.
  post_tcl_message(
      "info", "%s",
      safe_format("ECO: glt_import: {} saved global routes of the partition restored; {} clocks whose saved "
                  "routes collided with the design's routing, {} of them allocated again.",
                  report.restored_routes, report.bad_clocks, report.rerouted_clocks));
  if (!report.new_jtag_pins.empty()) {
    std::string pins;
    for (const std::string& pin : report.new_jtag_pins) pins += (pins.empty() ? "" : ", ") + pin;
    // The finished text is passed as a "%s" argument, so a percent sign in a pin name is not read
    // as a conversion.
    post_tcl_message("info", "%s",
                     safe_format("ECO: glt_import: the analyzer's JTAG pins are new pins of the design: {}.", pins));
  }
  return true;
}

// ------------------------------------------------------------ words

namespace {

// The adapters exist to give the handlers the signature the word table expects.
bool word_create_revision(PLEK_ECO_LUR&, Tcl_Interp* interp, const OBIK_ARGS& args)
{
  return handle_glt_create_revision(interp, args);
}
bool word_export(PLEK_ECO_LUR&, Tcl_Interp* interp, const OBIK_ARGS& args) { return handle_glt_export(interp, args); }
bool word_import(PLEK_ECO_LUR&, Tcl_Interp* interp, const OBIK_ARGS& args) { return handle_glt_import(interp, args); }
bool word_activate(PLEK_ECO_LUR&, Tcl_Interp* interp, const OBIK_ARGS& args) { return glt_activate(interp, args); }

// The undo column follows what a word does to the loaded design: creating a revision writes and
// runs a script and counts as a query, while import and activation bring a partition into the
// design and cannot be undone. A new word needs a row here and an adapter.
const PLEK_ECO_WORD k_glt_revision_words[] = {
    {"glt_create_revision", "create_revision_glt", PLEK_NEEDS::DESIGN, PLEK_UNDO::QUERY, PLEK_RESULT::ONE_ZERO_OK,
     word_create_revision},
    {"glt_export", "export_glt_partition", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT_NO_LEGALIZE,
     PLEK_RESULT::ONE_ZERO_OK, word_export},
    {"glt_import", "import_glt_partition", PLEK_NEEDS::DESIGN, PLEK_UNDO::NOT_UNDOABLE, PLEK_RESULT::ONE_ZERO_OK,
     word_import},
    {"glt_activate", "activate_glt", PLEK_NEEDS::DESIGN, PLEK_UNDO::NOT_UNDOABLE, PLEK_RESULT::ONE_ZERO_OK,
     word_activate},
};
PLEK_REGISTER_ECO_WORDS(k_glt_revision_words);

}  // namespace
