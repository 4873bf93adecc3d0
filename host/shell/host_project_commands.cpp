// Project, assignment and report-database commands of the shell. Each
// handler parses its words and calls the project library (zhd) or the report
// database (wep); errors come back as "ERROR: <command>: <problem>".
#include "host_project_commands.h"

#include "host_status_command.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "cfg/cfg.h"
#include "msg/msg.h"
#include "wep/wep.h"
#include "wep/wep_files.h"
#include "zhd/zhd_command_words.h"
#include "zhd/zhd_current_revision.h"
#include "zhd/zhd_project.h"

namespace zorvant::host {

namespace {

using WORDS = HOST_WORDS;
using BODY = ZHD_STATUS (*)(const WORDS& words, std::string* result);

// The client data of one registered command, owned by Tcl and freed by delete_command. As `body`
// is a plain function pointer, a handler gets nothing but its words and a string for the answer.
struct COMMAND {
  const char* name;
  BODY body;
  HOST_CALL_RECORDER record;
};

// Parses the words against a syntax; the failure names the problem.
ZHD_STATUS parse(const WORDS& words, const ZHD_COMMAND_SYNTAX& syntax, ZHD_PARSED_WORDS* parsed)
{
  std::string error;
  if (!zhd_parse_command_words(words, syntax, parsed, &error)) return ZHD_STATUS::fail(error);
  return ZHD_STATUS::ok();
}

// The empty syntax declares no options and no positional words. Commands without arguments call
// this before doing their work, so a stray word is reported instead of ignored.
ZHD_STATUS no_arguments(const WORDS& words)
{
  ZHD_PARSED_WORDS parsed;
  return parse(words, {}, &parsed);
}

// The Tcl entry point shared by every command in the table; the client data tells which handler to
// run.
int run_command(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  const auto* command = static_cast<const COMMAND*>(data);
  return run_status_command(interp, objc, objv, command->name, command->record,
                            [command](const WORDS& words, Tcl_Obj** result) {
                              // Handlers write a std::string and need not know Tcl objects. The
                              // object is made even when the handler fails, so the status, not the
                              // text, tells whether the command worked. A handler that leaves
                              // `text` alone answers an empty string.
                              std::string text;
                              ZHD_STATUS status = command->body(words, &text);
                              *result = Tcl_NewStringObj(text.data(), int(text.size()));
                              return status;
                            });
}

void delete_command(ClientData data) { delete static_cast<COMMAND*>(data); }

// ------------------------------------------------------------------ project

// project_new <name> [-revision <rev>] [-overwrite]
ZHD_STATUS project_new(const WORDS& words, std::string*)
{
  ZHD_PARSED_WORDS p;
  // The syntax lists the options, each with whether a value follows it, then the positional words,
  // their required number and the options that must be given. Here -revision is read with value()
  // and -overwrite, a bare flag, with has().
  if (ZHD_STATUS s = parse(words, {{{"-revision", true}, {"-overwrite", false}}, {"name"}, 1, {}}, &p); !s) return s;
  return zhd_project_new(p.positional(0), p.value("-revision"), p.has("-overwrite"));
}

// project_open <name | name.zpf | pattern> [-revision <rev>]
ZHD_STATUS project_open(const WORDS& words, std::string*)
{
  ZHD_PARSED_WORDS p;
  if (ZHD_STATUS s = parse(words, {{{"-revision", true}}, {"project"}, 1, {}}, &p); !s) return s;
  return zhd_project_open(p.positional(0), p.value("-revision"));
}

// project_close [-dont_export_assignments]: exports modified assignments
// (or drops them) and forgets the project's reports.
ZHD_STATUS project_close(const WORDS& words, std::string*)
{
  ZHD_PARSED_WORDS p;
  if (ZHD_STATUS s = parse(words, {{{"-dont_export_assignments", false}}, {}, 0, {}}, &p); !s) return s;
  // The flag is negated: without -dont_export_assignments the library is told to export. When the
  // close fails, this returns early and the reports are kept.
  if (ZHD_STATUS s = zhd_project_close(!p.has("-dont_export_assignments")); !s) return s;
  WEP_REPORT::remove_all_reports();
  return ZHD_STATUS::ok();
}

ZHD_STATUS is_project_open(const WORDS& words, std::string* result)
{
  if (ZHD_STATUS s = no_arguments(words); !s) return s;
  // Assigns one character, giving "1" or "0", which Tcl can use directly as a condition.
  result->assign(1, zhd_is_project_open() ? '1' : '0');
  return ZHD_STATUS::ok();
}

// --------------------------------------------------------------- assignments

template <const char* NAME>
ZHD_STATUS assignment_command(const WORDS& words, std::string*)
{
  // The library takes the command's name as the first word, so {"-name", "X", "Y"} becomes
  // {"set_global_assignment", "-name", "X", "Y"}. The words are not parsed here; the library's
  // status is returned as it is.
  WORDS all{NAME};
  all.insert(all.end(), words.begin(), words.end());
  return zhd_run_assignment_command(all);
}

// Named arrays are needed because a string literal cannot be a template argument for a const char*
// parameter. Each array gives its own instance of assignment_command, which fits the plain
// function pointer in the table.
constexpr char k_set_global[] = "set_global_assignment";
constexpr char k_set_instance[] = "set_instance_assignment";
constexpr char k_set_location[] = "set_location_assignment";

// get_global_assignment -name <N>
ZHD_STATUS get_global_assignment(const WORDS& words, std::string* result)
{
  ZHD_PARSED_WORDS p;
  // No positional word is declared and -name is listed as required, so leaving it out fails in the
  // parse, before the library is called.
  if (ZHD_STATUS s = parse(words, {{{"-name", true}}, {}, 0, {"-name"}}, &p); !s) return s;
  return zhd_get_global_assignment(p.value("-name"), result);
}

// remove_all_global_assignments -name <N or pattern>
ZHD_STATUS remove_all_global_assignments(const WORDS& words, std::string*)
{
  ZHD_PARSED_WORDS p;
  if (ZHD_STATUS s = parse(words, {{{"-name", true}}, {}, 0, {"-name"}}, &p); !s) return s;
  return zhd_remove_all_global_assignments(p.value("-name"));
}

ZHD_STATUS export_assignments(const WORDS& words, std::string*)
{
  if (ZHD_STATUS s = no_arguments(words); !s) return s;
  return zhd_export_assignments();
}

// create_revision <rev> [-based_on <rev>] [-set_current]
ZHD_STATUS create_revision(const WORDS& words, std::string*)
{
  ZHD_PARSED_WORDS p;
  if (ZHD_STATUS s = parse(words, {{{"-based_on", true}, {"-set_current", false}}, {"revision"}, 1, {}}, &p); !s)
    return s;
  return zhd_create_revision(p.positional(0), p.value("-based_on"), p.has("-set_current"));
}

// delete_revision [-remove_results] <rev>
ZHD_STATUS delete_revision(const WORDS& words, std::string*)
{
  ZHD_PARSED_WORDS p;
  if (ZHD_STATUS s = parse(words, {{{"-remove_results", false}}, {"revision"}, 1, {}}, &p); !s) return s;
  return zhd_delete_revision(p.positional(0), p.has("-remove_results"));
}

// set_current_revision <rev>: the revision the project file opens by default
ZHD_STATUS set_current_revision(const WORDS& words, std::string*)
{
  ZHD_PARSED_WORDS p;
  if (ZHD_STATUS s = parse(words, {{}, {"revision"}, 1, {}}, &p); !s) return s;
  return zhd_set_current_revision(p.positional(0));
}

// ------------------------------------------------------------------ reports

ZHD_STATUS write_fitter_report(const WORDS& words, std::string*)
{
  if (ZHD_STATUS s = no_arguments(words); !s) return s;
  return wep_write_fitter_report();
}

// create_report_database -type <fit|flow|sta|snap>
ZHD_STATUS create_report_database(const WORDS& words, std::string*)
{
  ZHD_PARSED_WORDS p;
  if (ZHD_STATUS s = parse(words, {{{"-type", true}}, {}, 0, {"-type"}}, &p); !s) return s;
  // The type word is passed on unchecked; the library's status decides whether it is accepted.
  return wep_create_report_database(p.value("-type"));
}

ZHD_STATUS save_report_database(const WORDS& words, std::string*)
{
  if (ZHD_STATUS s = no_arguments(words); !s) return s;
  return wep_save_report_database();
}

// ----------------------------------------------------------------- settings

// get_ini_value <key>: the settings store's text for a key ("" when unset).
ZHD_STATUS get_ini_value(const WORDS& words, std::string* result)
{
  ZHD_PARSED_WORDS p;
  if (ZHD_STATUS s = parse(words, {{}, {"key"}, 1, {}}, &p); !s) return s;
  *result = cfg_get_value(p.positional(0));
  // An unset key still succeeds, so a caller cannot tell it from a key set to an empty text.
  return ZHD_STATUS::ok();
}

struct COMMAND_ROW {
  const char* name;
  BODY body;
};

// The one place where a name is tied to its handler; a new command needs a row here to be
// registered. Two names share save_report_database, so allow_and_flush_report_disk_writes also
// saves the database and takes no arguments.
constexpr COMMAND_ROW k_commands[] = {
    {"project_new", project_new},
    {"project_open", project_open},
    {"project_close", project_close},
    {"is_project_open", is_project_open},
    {"set_global_assignment", assignment_command<k_set_global>},
    {"get_global_assignment", get_global_assignment},
    {"set_instance_assignment", assignment_command<k_set_instance>},
    {"set_location_assignment", assignment_command<k_set_location>},
    {"remove_all_global_assignments", remove_all_global_assignments},
    {"export_assignments", export_assignments},
    {"create_revision", create_revision},
    {"delete_revision", delete_revision},
    {"set_current_revision", set_current_revision},
    {"write_fitter_report", write_fitter_report},
    {"create_report_database", create_report_database},
    {"save_report_database", save_report_database},
    {"allow_and_flush_report_disk_writes", save_report_database},
    {"get_ini_value", get_ini_value},
};

}  // namespace

void create_project_commands(Tcl_Interp* interp, HOST_CALL_RECORDER record)
{
  // Each command owns a heap copy of its row plus the recorder. The name pointers may be shared
  // because the table and its literals live as long as the program. Creating a command again under
  // the same name makes Tcl delete the earlier one, which frees its record through delete_command.
  for (const COMMAND_ROW& row : k_commands)
    Tcl_CreateObjCommand(interp, row.name, run_command, new COMMAND{row.name, row.body, record}, delete_command);
}

}  // namespace zorvant::host
