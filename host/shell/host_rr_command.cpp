// The host's `rapid_recompile` package: the `rr` command of the recompile
// engine (platform/rapid_recompile). Every word answers an integer or text;
// a word the engine cannot carry out is a Tcl error that says why, and
// changes nothing.
#include <fmt/format.h>

#include <fstream>
#include <string>
#include <vector>

#include "host_shell_internal.h"
#include "rapid_recompile/rapid_recompile.h"

namespace zorvant::host {

namespace {

int answer(Tcl_Interp* interp, const std::string& text)
{
  Tcl_SetObjResult(interp, Tcl_NewStringObj(text.c_str(), int(text.size())));
  return TCL_OK;
}

// The explicit std::string matters: a bare `const char*` converts to bool more readily than to
// std::string, so without it this overload would call itself without end.
int answer(Tcl_Interp* interp, bool flag) { return answer(interp, std::string(flag ? "1" : "0")); }

// Returns TCL_ERROR so that a caller can write `return refuse(...)`. With the key "init_partition
// top" the message starts "ERROR: rr init_partition top: ".
int refuse(Tcl_Interp* interp, const std::string& key, const std::string& why)
{
  const std::string text = fmt::format("ERROR: rr {}: {}", key, why);
  Tcl_SetObjResult(interp, Tcl_NewStringObj(text.c_str(), int(text.size())));
  return TCL_ERROR;
}

// Replaces whatever the file held. On failure `why` gets the message and the answer is false; on
// success `why` is left as it was.
bool write_file(const std::string& path, const std::string& text, std::string* why)
{
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) return *why = "cannot write " + path, false;
  f << text;
  // Closing flushes the buffered text, so a write that fails only then, as on a full disk, is
  // still seen by the test below.
  f.close();
  if (!f) return *why = "cannot write " + path, false;
  return true;
}

// The last refusal of a check, for `rr get_info refusal`.
std::string& last_refusal()
{
  // One text for the whole process, shared by all interpreters.
  static std::string text;
  return text;
}

// "ERROR: rr: <why>" for a call without words.
int refuse_empty(Tcl_Interp* interp, const std::string& why)
{
  const std::string text = "ERROR: rr: " + why;
  Tcl_SetObjResult(interp, Tcl_NewStringObj(text.c_str(), int(text.size())));
  return TCL_ERROR;
}

// A check that fails is not a Tcl error: it answers 0 and keeps the reason for `rr get_info
// refusal`. Only an unknown check name is an error, and that leaves the stored reason alone.
int check_word(Tcl_Interp* interp, const std::string& key, const std::string& what)
{
  RR_ENGINE& e = RR_ENGINE::get();
  std::string why;
  bool ok = true;
  if (what == "netlist_diff")
    ok = e.check_netlist_diff(&why);
  else if (what == "placement_support")
    ok = e.check_placement_support(&why);
  else if (what == "cloud_diff")
    ok = e.current_diff() != nullptr || (why = "rr diff_netlist has not compared the partition", false);
  else
    return refuse(interp, key, "unknown check \"" + what + "\" (netlist_diff, cloud_diff, placement_support)");
  // A check that passes empties the text, so an earlier failure is not reported as the reason for
  // a later check.
  last_refusal() = ok ? std::string() : why;
  return answer(interp, ok);
}

// Reads w[1] without a test, so the caller must pass at least two words; rr_cmd does so by its
// arity check.
int info_word(Tcl_Interp* interp, const std::string& key, const std::vector<std::string>& w)
{
  RR_ENGINE& e = RR_ENGINE::get();
  const std::string& what = w[1];
  std::string why;
  if (what == "zsyn_skipped") return answer(interp, e.zsyn_skipped());
  if (what == "refusal") return answer(interp, last_refusal());
  if (what == "diff") {
    const RR_ATOM_DIFF* d = e.current_diff();
    // Without a current difference in the engine, the one held by the Tcl result object is
    // reported, if there is such an object. `d` only borrows it for this call.
    if (!d && RAPID_RECOMPILE_TCL_RESULT::get()) d = &RAPID_RECOMPILE_TCL_RESULT::get()->get_diff();
    if (!d) return refuse(interp, key, "no difference has been computed (rr diff_netlist)");
    Tcl_Obj* dict = Tcl_NewDictObj();
    // Adds one list of names under key `k`. The dictionary takes over the new list, so nothing has
    // to be released here.
    auto put = [&](const char* k, const std::vector<std::string>& names) {
      Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
      for (const std::string& n : names) Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(n.c_str(), -1));
      Tcl_DictObjPut(nullptr, dict, Tcl_NewStringObj(k, -1), list);
    };
    put("unchanged", d->unchanged);
    put("changed", d->changed);
    put("added", d->added);
    put("removed", d->removed);
    put("kept", d->kept);
    // A flat list of old and new names in turn: a renamed to b and c renamed to d give {a b c d}.
    Tcl_Obj* renamed = Tcl_NewListObj(0, nullptr);
    for (const auto& [was, now] : d->renamed) {
      Tcl_ListObjAppendElement(nullptr, renamed, Tcl_NewStringObj(was.data(), int(was.size())));
      Tcl_ListObjAppendElement(nullptr, renamed, Tcl_NewStringObj(now.data(), int(now.size())));
    }
    Tcl_DictObjPut(nullptr, dict, Tcl_NewStringObj("renamed", -1), renamed);
    Tcl_SetObjResult(interp, dict);
    return TCL_OK;
  }
  if (what == "diff_html" || what == "cloud_html" || what == "cloud_dot") {
    if (w.size() != 3) return refuse(interp, key, "needs a file name");
    // cloud_html writes the same page as diff_html, and cloud_dot writes a fixed graph without
    // nodes.
    const std::string text = what == "cloud_dot" ? "digraph cloud {\n}\n" : e.diff_html();
    if (!write_file(w[2], text, &why)) return refuse(interp, key, why);
    return answer(interp, true);
  }
  return refuse(interp, key, "unknown info \"" + what + "\" (zsyn_skipped, diff, refusal, diff_html, cloud_html, cloud_dot)");
}

// The order is substitution words first, then the log, then the scripted answers, and the engine
// last. A scripted answer therefore keeps the engine from running that word.
int rr_cmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  std::vector<std::string> w;
  for (int i = 1; i < objc; ++i) w.emplace_back(Tcl_GetString(objv[i]));
  if (w.empty()) return refuse_empty(interp, "needs a word (pre_check, init, init_partition, diff_netlist, check, ...)");
  // The words joined by single spaces. This text is the log entry, the key looked up in the script
  // and the label in error messages.
  std::string key;
  for (const std::string& s : w) key += (key.empty() ? "" : " ") + s;
  RR_ENGINE& e = RR_ENGINE::get();
  const std::string& word = w[0];

  // Handled before the logging below, so the two substitute words neither appear in the log nor
  // can be scripted themselves.
  if (word == "substitute_script") {
    if (w.size() != 2) return refuse(interp, key, "needs a dictionary of command and answer");
    // objv[2] is the same argument as w[1], since `w` leaves out the command name.
    Tcl_Obj* list = objv[2];
    int n = 0;
    Tcl_Obj** items = nullptr;
    // Tested before anything is cleared, so a malformed or odd-sized list leaves the previous
    // script and log in place.
    if (Tcl_ListObjGetElements(interp, list, &n, &items) != TCL_OK || n % 2)
      return refuse(interp, "substitute_script", "the answers must be a list of command and answer pairs");
    // An empty list is valid and just clears the script, which sends every word to the engine
    // again.
    e.script().clear();
    // When a command occurs twice, the later answer wins.
    for (int i = 0; i < n; i += 2) e.script()[Tcl_GetString(items[i])] = Tcl_GetString(items[i + 1]);
    e.log().clear();
    return answer(interp, std::string());
  }
  if (word == "substitute_log") {
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    for (const std::string& s : e.log()) Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(s.c_str(), -1));
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
  }
  // Logged before the lookup and the arity tests, so scripted, refused and unknown words are
  // recorded too.
  e.log().push_back(key);
  // The whole key must match: an answer for "check cloud_diff" does not touch "check
  // netlist_diff". The answer "error" raises a Tcl error; other text is returned as it stands.
  if (auto it = e.script().find(key); it != e.script().end()) {
    if (it->second == "error") return refuse(interp, key, "the engine failed (scripted)");
    return answer(interp, it->second);
  }

  auto done = [&](bool ok) { return ok ? answer(interp, std::string()) : refuse(interp, key, e.error()); };
  // The count includes the word itself, so `init_partition NAME` is 2. A known word with a wrong
  // count matches no branch and ends at the refusal at the bottom.
  auto arity = [&](size_t n) { return w.size() == n; };
  if (word == "pre_check" && arity(1)) {
    // Failure and "nothing changed" stay apart: the first is a Tcl error, the second answers 0.
    bool changed = false;
    if (!e.pre_check(&changed)) return refuse(interp, key, e.error());
    return answer(interp, changed);
  }
  if (word == "init" && arity(1)) return done(e.init());
  if (word == "init_partition" && arity(2)) return done(e.init_partition(w[1]));
  if (word == "diff_netlist" && arity(1)) return done(e.diff_netlist());
  if (word == "check" && arity(2)) return check_word(interp, key, w[1]);
  if (word == "get_info" && (arity(2) || arity(3))) return info_word(interp, key, w);
  // These words still demand a started run, so a caller that skips `rr init` gets an error rather
  // than an empty success.
  if ((word == "insert_fibs" || word == "diff_clouds" || word == "replace_clouds_and_sweep" ||
       word == "remove_fibs" || word == "extract_placement_hints") &&
      arity(1)) {
    // The engine compares whole atoms: these phases have nothing of their own to do.
    if (!e.run_started()) return refuse(interp, key, "rr init has not started a run");
    return answer(interp, std::string());
  }
  if (word == "commit_partition" && arity(1)) return done(e.commit_partition());
  if (word == "commit" && arity(1)) return done(e.commit());
  if (word == "finalize" && arity(1)) return answer(interp, e.finalize());
  if (word == "debug_dump" && arity(2)) {
    std::string why;
    // Other characters become '_', path separators included, so the file lands in the working
    // directory: "top|cpu:1" gives rr_top_cpu_1.txt.
    std::string stem = w[1];
    for (char& c : stem)
      if (!isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') c = '_';
    if (!write_file("rr_" + stem + ".txt", e.diff_text(), &why)) return refuse(interp, key, why);
    return answer(interp, std::string());
  }
  static const char* const k_words =
      "pre_check, init, init_partition NAME, diff_netlist, check WHAT, get_info WHAT ?FILE?, insert_fibs, "
      "diff_clouds, replace_clouds_and_sweep, remove_fibs, extract_placement_hints, commit_partition, commit, "
      "finalize, debug_dump STEM, substitute_script ANSWERS, substitute_log";
  return refuse(interp, key, fmt::format("unknown word or wrong number of words (rr takes {})", k_words));
}

}  // namespace

// Loading again is harmless: the command is replaced and the same version is provided once more.
// The reset leaves an empty result for the caller.
int load_rapid_recompile_package(Tcl_Interp* interp)
{
  Tcl_CreateObjCommand(interp, "rr", rr_cmd, nullptr, nullptr);
  Tcl_PkgProvide(interp, "rapid_recompile", "1.0");
  Tcl_ResetResult(interp);
  return TCL_OK;
}

}  // namespace zorvant::host
