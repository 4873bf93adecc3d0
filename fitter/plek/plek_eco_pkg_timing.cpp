// Timing-report commands of the eco package: fitter_timing_summary and
// fitter_report_timing run the host's create_timing_summary / report_timing
// on the loaded (possibly edited) design, bring the timing up to date, flush
// the reports and file the new panel in the ECO timing report folder. The
// host command is built as a Tcl list, so every name arrives as one word.
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "obik/obik.h"
#include "plek_eco_lur.h"
#include "plek_eco_reports.h"
#include "plek_eco_pkg_helpers.h"
#include "plek_eco_tcl.h"
#include "plek_eco_translator.h"
#include "plek_messages.h"
#include "plek_tcl_args_auto.h"
#include "plek_utils.h"
#include "timing/sta.h"
#include "wep/wep.h"
#include "wep/wep_names.h"
#include "zhd/zhd_env.h"

namespace {

constexpr int k_report_sta = 4;

// The front end's command that runs a text in the back end, and the
// creator it names for commands started from report tables.

struct TIMING_TYPE {
  int switch_id;
  const char* option;     // the host command's word
  const char* word;       // type word of the panel filing
  const char* report;     // default panel of fitter_report_timing
  const char* summary;    // default panel of fitter_timing_summary
};

constexpr TIMING_TYPE k_types[] = {
    {PLEK_ARG_setup, "-setup", "setup", "Fitter - Setup", "Fitter Timing Summary - Setup"},
    {PLEK_ARG_hold, "-hold", "hold", "Fitter - Hold", "Fitter Timing Summary - Hold"},
    {PLEK_ARG_recovery, "-recovery", "recovery", "Fitter - Recovery", "Fitter Timing Summary - Recovery"},
    {PLEK_ARG_removal, "-removal", "removal", "Fitter - Removal", "Fitter Timing Summary - Removal"},
};

// The type switch given (the first of setup, hold, recovery, removal), setup
// when none is.
const TIMING_TYPE& chosen_type(const OBIK_ARGS& args)
{
  for (const TIMING_TYPE& t : k_types)
    if (args.get_no_arg_option(t.switch_id)) return t;
  return k_types[0];
}

std::string upper_first(std::string text)
{
  if (!text.empty()) text[0] = char(std::toupper(static_cast<unsigned char>(text[0])));
  return text;
}

bool design_loaded()
{
  if (check_design_loaded() == 0) return true;
  post_eco_message(msg_PLEK_ECO_REPORT_NO_DESIGN_LOADED());
  return false;
}


// Edited nodes still without a location make the report describe a design
// that is not legal yet: the user is told, the report is still made. Without
// an edit context nothing is edited, and none is made just to ask.
void inform_when_not_legalized()
{
  if (PLEK_ECO_LUR::exists() && !get_unplaced_modified_nodes(true).empty()) {
    std::unique_ptr<MSG_I> msg(msg_PLEK_ECO_REPORT_TIMING_NOT_LEGALIZED());
    if (msg) msg->post();
  }
}

// The timing report of the loaded design (null when it has none).
WEP_REPORT* timing_report()
{
  TREN_ENV* env = TREN_ENV::get_env();
  return env ? WEP_REPORT::get_report(env->get_revision(), WEP_REPORT_TYPE(k_report_sta, 0)) : nullptr;
}

// Removes an older panel of that name from the timing report.
void remove_older_panel(const std::string& name)
{
  WEP_REPORT* report = timing_report();
  if (!report) return;
  if (WEP_OBJECT* old = report->get_main_folder_r()->find_object_recursively(name))
    if (WEP_FOLDER_OBJECT* parent = old->get_parent()) parent->remove_object(old);
}

// The common run: drop the older panel, evaluate the host command (its code
// does not count: its own messages stand), bring the timing up to date,
// flush the reports and file the panel. The flush decides the code.
int run_timing_command(Tcl_Interp* interp, const std::vector<std::string>& words, const std::string& lookup_name,
                       const std::string& panel, const std::string& type_word)
{
  remove_older_panel(lookup_name);
  obik_tcl_eval_words(interp, words);
  sta_full_update_timing(true);
  const int code = obik_tcl_eval(interp, "allow_and_flush_report_disk_writes", false);
  add_timing_report_clock_commands(panel, type_word);
  return code;
}

}  // namespace

int plek_fitter_timing_summary(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  OBIK_ARGS args;
  bool help = false;
  const int code = process_fitter_timing_summary_arguments(&args, &help, objc, objv);
  if (code != TCL_OK || help) return code;
  if (!design_loaded()) return TCL_ERROR;
  const TIMING_TYPE& type = chosen_type(args);
  if (!check_timing_updates_enabled(true, "fitter_timing_summary", type.option)) return TCL_ERROR;
  inform_when_not_legalized();
  const std::string given = args.get_one_arg_option(PLEK_ARG_panel_name);
  const std::string panel = given.empty() ? std::string(type.summary) : given + " - " + upper_first(type.word);
  return run_timing_command(interp, {"create_timing_summary", type.option, "-panel_name", panel},
                            given.empty() ? std::string() : panel, panel, type.word);
}

int plek_fitter_report_timing(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  OBIK_ARGS args;
  bool help = false;
  const int code = process_fitter_report_timing_arguments(&args, &help, objc, objv);
  if (code != TCL_OK || help) return code;
  if (!design_loaded()) return TCL_ERROR;
  // Setup unless hold, recovery or removal is asked for.
  const TIMING_TYPE& type = chosen_type(args);
  if (!check_timing_updates_enabled(true, "fitter_report_timing", type.option)) return TCL_ERROR;
  inform_when_not_legalized();

  std::vector<std::string> words{"report_timing", type.option};
  const std::pair<const char*, int> texts[] = {{"-from", PLEK_ARG_from},
                                               {"-through", PLEK_ARG_through},
                                               {"-to", PLEK_ARG_to},
                                               {"-from_clock", PLEK_ARG_from_clock},
                                               {"-to_clock", PLEK_ARG_to_clock}};
  for (const auto& [option, id] : texts) {
    const std::string value = args.get_one_arg_option(id);
    if (value.empty()) continue;
    words.push_back(option);
    words.push_back(value);
  }
  bool npaths_given = false;
  const unsigned npaths = args.get_uint_arg_option(PLEK_ARG_npaths, &npaths_given);
  if (npaths_given) {
    words.push_back("-npaths");
    words.push_back(std::to_string(npaths));
  }
  const std::string given = args.get_one_arg_option(PLEK_ARG_panel_name);
  const std::string panel = given.empty() ? std::string(type.report) : given;
  words.push_back("-panel_name");
  words.push_back(panel);
  for (const auto& [option, id] : {std::pair{"-extra_info", int(PLEK_ARG_extra_info)},
                                   std::pair{"-detail", int(PLEK_ARG_detail)}}) {
    const std::string value = args.get_one_arg_option(id);
    if (value.empty()) continue;
    words.push_back(option);
    words.push_back(value);
  }
  if (args.get_no_arg_option(PLEK_ARG_show_routing))
    words.push_back("-show_routing");
  else if (args.get_no_arg_option(PLEK_ARG_show_routing_topology_only))
    words.push_back("-show_routing_topology_only");
  return run_timing_command(interp, words, given, panel, "");
}
