// Design commands of the shell. Each handler parses its words and calls the
// design database (zhd); errors come back as "ERROR: <command>: <problem>".
#include "host_design_commands.h"

#include "host_status_command.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "msg/msg.h"
#include "wep/wep.h"
#include "wep/wep_files.h"
#include "zhd/zhd_command_words.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"
#include "zhd/zhd_snapshot_files.h"

namespace zorvant::host {

namespace {

using WORDS = HOST_WORDS;
using RESULT = Tcl_Obj*;                 // set by a body that answers something
using BODY = ZHD_STATUS (*)(const WORDS& words, RESULT* result);

// The client data of one Tcl command: a table row joined with the recorder that
// create_design_commands was given. Each is allocated on its own and belongs to its Tcl command
// until delete_command frees it.
struct COMMAND {
  const char* name;
  BODY body;
  HOST_CALL_RECORDER record;
};

// Turns the parser's false-plus-text answer into a ZHD_STATUS, so that a body can return it
// unchanged like a failure from the database.
ZHD_STATUS parse(const WORDS& words, const ZHD_COMMAND_SYNTAX& syntax, ZHD_PARSED_WORDS* parsed)
{
  std::string error;
  if (!zhd_parse_command_words(words, syntax, parsed, &error)) return ZHD_STATUS::fail(error);
  return ZHD_STATUS::ok();
}

// A word passes only if it names a snapshot and that snapshot can be stored; both failures give
// the same message. *snapshot is written on success only.
ZHD_STATUS snapshot_word(const std::string& word, ZHD_SNAPSHOT* snapshot)
{
  auto s = ZHD_SNAPSHOT::try_parse(word);
  if (!s || !zhd_is_storable_snapshot(*s))
    return ZHD_STATUS::fail(fmt::format("unknown snapshot '{}' (synthesized, planned, placed, routed, retimed, final, ...)",
                                        word));
  *snapshot = *s;
  return ZHD_STATUS::ok();
}

// Passes the length explicitly, so text is not cut at an embedded zero byte. The new object has no
// references yet; whoever receives it must take one.
Tcl_Obj* text_obj(const std::string& text) { return Tcl_NewStringObj(text.data(), int(text.size())); }

// The single Tcl entry point of the whole table: the client data tells which body to run and under
// which name errors are reported.
int run_command(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  const auto* command = static_cast<const COMMAND*>(data);
  return run_status_command(interp, objc, objv, command->name, command->record, command->body);
}

// Tcl calls this when the command is deleted or replaced, or when its interpreter goes away, so
// nothing else may free the COMMAND.
void delete_command(ClientData data) { delete static_cast<COMMAND*>(data); }

// create_fitter_netlist -stage <plan|place|route|retime|finalize> -snapshot <S> [-eco] [-recompile]
// The library's text form may end in empty words ("-snapshot routed {} {}").
ZHD_STATUS create_fitter_netlist(const WORDS& words, RESULT*)
{
  // Only empty words at the end are dropped: {-snapshot routed {} {}} becomes {-snapshot routed},
  // while an empty word before a non-empty one stays and reaches the parser.
  WORDS trimmed = words;
  while (!trimmed.empty() && trimmed.back().empty()) trimmed.pop_back();
  ZHD_PARSED_WORDS p;
  if (ZHD_STATUS s = parse(trimmed,
                           {{{"-stage", true}, {"-snapshot", true}, {"-eco", false}, {"-recompile", false}},
                            {},
                            0,
                            {"-stage", "-snapshot"}},
                           &p);
      !s)
    return s;
  ZHD_BUILD_OPTIONS options;
  options.stage = p.value("-stage");
  // The snapshot is checked before anything is built, so a bad word leaves the loaded design
  // alone.
  if (ZHD_STATUS s = snapshot_word(p.value("-snapshot"), &options.snapshot); !s) return s;
  options.eco = p.has("-eco");
  options.recompile = p.has("-recompile");
  if (ZHD_STATUS s = zhd_create_fitter_netlist(options); !s) return s;
  // The fit report exists while a design is loaded.
  if (ZHD_STATUS s = wep_create_report_database("fit"); !s) {
    // Without its report the new netlist must not stay loaded, so it is dropped again and the
    // caller gets the report's error.
    zhd_delete_fitter_netlist();
    return s;
  }
  return ZHD_STATUS::ok();
}

// commit_fitter_netlist -zhd
ZHD_STATUS commit_fitter_netlist(const WORDS& words, RESULT*)
{
  ZHD_PARSED_WORDS p;
  // -zhd takes no value but is also in the list of required options, so the bare command is
  // refused.
  if (ZHD_STATUS s = parse(words, {{{"-zhd", false}}, {}, 0, {"-zhd"}}, &p); !s) return s;
  return zhd_commit_fitter_netlist();
}

ZHD_STATUS delete_fitter_netlist(const WORDS& words, RESULT*)
{
  ZHD_PARSED_WORDS p;
  // The empty syntax declares no options and no positional words. The words are checked first, so
  // a mistyped call does not drop the design.
  if (ZHD_STATUS s = parse(words, {}, &p); !s) return s;
  zhd_delete_fitter_netlist();
  return ZHD_STATUS::ok();
}

// write_per_stage_report -stage <plan|place|route|retime|finalize>: answers the file written.
ZHD_STATUS write_per_stage_report(const WORDS& words, RESULT* result)
{
  ZHD_PARSED_WORDS p;
  if (ZHD_STATUS s = parse(words, {{{"-stage", true}}, {}, 0, {"-stage"}}, &p); !s) return s;
  std::string path;
  if (ZHD_STATUS s = zhd_write_per_stage_report(p.value("-stage"), &path); !s) return s;
  *result = text_obj(path);
  return ZHD_STATUS::ok();
}

// import_design_snapshot -snapshot <S> <design file>
ZHD_STATUS import_design_snapshot(const WORDS& words, RESULT*)
{
  ZHD_PARSED_WORDS p;
  if (ZHD_STATUS s = parse(words, {{{"-snapshot", true}}, {"file"}, 1, {"-snapshot"}}, &p); !s) return s;
  ZHD_SNAPSHOT snapshot;
  if (ZHD_STATUS s = snapshot_word(p.value("-snapshot"), &snapshot); !s) return s;
  return zhd_import_design_snapshot(snapshot, p.positional(0));
}

// list_design_snapshots: the valid snapshots of the open revision, ascending.
ZHD_STATUS list_design_snapshots(const WORDS& words, RESULT* result)
{
  ZHD_PARSED_WORDS p;
  if (ZHD_STATUS s = parse(words, {}, &p); !s) return s;
  ZHD_PROJECT* project = nullptr;
  if (ZHD_STATUS s = zhd_require_open_project(&project); !s) return s;
  std::vector<ZHD_SNAPSHOT> snapshots;
  // Looks in the database folder of the project's current revision, so the answer changes when
  // another revision is made current.
  if (ZHD_STATUS s = zhd_available_snapshots(project->database_folder(project->current_revision()), &snapshots); !s)
    return s;
  // The list is created after the last step that can fail; an early return above therefore leaves
  // no Tcl object behind.
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  for (ZHD_SNAPSHOT s : snapshots) Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(s.to_string(), -1));
  *result = list;
  return ZHD_STATUS::ok();
}

// fitter_netlist_info: a dictionary of the loaded design's counts.
ZHD_STATUS fitter_netlist_info(const WORDS& words, RESULT* result)
{
  ZHD_PARSED_WORDS p;
  if (ZHD_STATUS s = parse(words, {}, &p); !s) return s;
  ZHD_DESIGN_SUMMARY sum;
  if (ZHD_STATUS s = zhd_design_summary(&sum); !s) return s;
  Tcl_Obj* dict = Tcl_NewDictObj();
  // The dictionary takes its own references to key and value, so freshly made objects can be
  // handed over without further cleanup. No interpreter is needed for messages, as dict is known
  // to be a valid dictionary.
  auto put = [&](const char* key, Tcl_Obj* value) { Tcl_DictObjPut(nullptr, dict, Tcl_NewStringObj(key, -1), value); };
  put("revision", text_obj(sum.revision));
  put("snapshot", Tcl_NewStringObj(sum.snapshot.to_string(), -1));
  put("atoms", Tcl_NewWideIntObj(Tcl_WideInt(sum.atoms)));
  put("placed", Tcl_NewWideIntObj(Tcl_WideInt(sum.placed)));
  put("routed_nets", Tcl_NewWideIntObj(Tcl_WideInt(sum.routed_nets)));
  put("routing_records", Tcl_NewWideIntObj(Tcl_WideInt(sum.routing_records)));
  // Partition names form a nested list, so a name containing spaces is still one element to the
  // script.
  Tcl_Obj* parts = Tcl_NewListObj(0, nullptr);
  for (const std::string& name : sum.partitions) Tcl_ListObjAppendElement(nullptr, parts, text_obj(name));
  put("partitions", parts);
  *result = dict;
  return ZHD_STATUS::ok();
}

// dump_fitter_netlist: the loaded design as readable text.
ZHD_STATUS dump_fitter_netlist(const WORDS& words, RESULT* result)
{
  ZHD_PARSED_WORDS p;
  if (ZHD_STATUS s = parse(words, {}, &p); !s) return s;
  std::string text;
  if (ZHD_STATUS s = zhd_dump_fitter_netlist(&text); !s) return s;
  *result = text_obj(text);
  return ZHD_STATUS::ok();
}

// A COMMAND without its recorder, which is known only at run time; this keeps the table constant.
struct COMMAND_ROW {
  const char* name;
  BODY body;
};

// A new command needs just a body and a row here. The names are string literals, so the pointers
// copied into each COMMAND stay valid.
constexpr COMMAND_ROW k_commands[] = {
    {"create_fitter_netlist", create_fitter_netlist},
    {"commit_fitter_netlist", commit_fitter_netlist},
    {"delete_fitter_netlist", delete_fitter_netlist},
    {"write_per_stage_report", write_per_stage_report},
    {"import_design_snapshot", import_design_snapshot},
    {"list_design_snapshots", list_design_snapshots},
    {"fitter_netlist_info", fitter_netlist_info},
    {"dump_fitter_netlist", dump_fitter_netlist},
};

}  // namespace

void create_design_commands(Tcl_Interp* interp, HOST_CALL_RECORDER record)
{
  // Every command gets its own COMMAND, so deleting or redefining one in a script does not touch
  // the data of the others.
  for (const COMMAND_ROW& row : k_commands)
    Tcl_CreateObjCommand(interp, row.name, run_command, new COMMAND{row.name, row.body, record}, delete_command);
}

}  // namespace zorvant::host
