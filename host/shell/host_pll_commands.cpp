/*
 * Changes a PLL's reference clock, counters, phase shifts or bandwidth in two stages. A handler
 * first resolves the names against the loaded netlist and checks the values, without touching the
 * design. It then evaluates eco words in the same interpreter to do the edit, and turns a refusal
 * into an error that quotes the newest error in the message log. To keep that text right, the
 * length of the log is noted before the first eco word. One Tcl entry point serves the four
 * commands and picks the handler from the record registered with each.
 */
#include "host_pll_commands.h"

#include "host_status_command.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "msg/msg.h"
#include "nlx/nlx_iterators.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_params.h"
#include "zhd/zhd_env.h"

namespace zorvant::host {

namespace {

using WORDS = HOST_WORDS;

// ------------------------------------------------------------ checks

ZHD_STATUS loaded_netlist(NLX_ATOM_NETLIST** out)
{
  TREN_ENV* env = TREN_ENV::get_env();
  *out = env ? env->get_atom_netlist() : nullptr;
  if (!*out) return ZHD_STATUS::fail("no design is loaded (load one with eco_load_design)");
  return ZHD_STATUS::ok();
}

// Walks the flattened netlist and compares full paths, so the cost grows with the design.
// Hierarchy instances are passed over, which means an instance name finds nothing here. Null when
// the name is empty or unknown.
NLX_ATOM_NODE* find_node(NLX_ATOM_NETLIST& netlist, std::string_view name)
{
  if (name.empty()) return nullptr;
  for (NLX_ATOM_NODE* node : netlist.nodes(NLX_TRAVERSE_FLATTEN))
    if (!node->is_hierarchical() && node->get_string_hpath() == name) return node;
  return nullptr;
}

// The PLL named `to`, which must belong to the IP instance `ip` (the PLL
// itself or an instance above it); no instance check when `ip` is null.
ZHD_STATUS find_pll(NLX_ATOM_NETLIST& netlist, const std::string& to, const std::string* ip, NLX_ATOM_NODE** pll)
{
  if (to.empty()) return ZHD_STATUS::fail("no PLL given (-to names the PLL)");
  NLX_ATOM_NODE* node = find_node(netlist, to);
  if (!node) return ZHD_STATUS::fail(fmt::format("no node named '{}' in the loaded design", to));
  if (!node->is_pll())
    return ZHD_STATUS::fail(fmt::format("'{}' is a {} node, not a PLL", to, nlx_atom_type_name(node->get_atom_type())));
  if (ip) {
    const std::string path = node->get_string_hpath();
    if (ip->empty()) return ZHD_STATUS::fail("no IP instance given (-ip names the PLL's IP instance)");
    // The bar keeps the match on whole path levels: with ip "top|u1" the PLL "top|u1|pll" passes,
    // while "top|u10|pll" does not.
    if (path != *ip && !path.starts_with(*ip + "|"))
      return ZHD_STATUS::fail(fmt::format("PLL '{}' is not part of IP instance '{}'", to, *ip));
  }
  *pll = node;
  return ZHD_STATUS::ok();
}

// The parameter of a counter word: m, n, c0..c8 (division), c0..c8 (phase).
ZHD_STATUS counter_parameter(const std::string& counter, bool phase, std::string* parameter)
{
  // The length test comes first, so both indexes are valid and "c10" is refused like "c9".
  const bool output = counter.size() == 2 && counter[0] == 'c' && counter[1] >= '0' && counter[1] <= '8';
  if (phase) {
    // Only output counters have a phase: "c3" becomes "c3_phase", while m and n are refused here.
    if (!output) return ZHD_STATUS::fail(fmt::format("-counter must be c0 to c8 for a phase shift, not '{}'", counter));
    *parameter = counter + "_phase";
    return ZHD_STATUS::ok();
  }
  if (!output && counter != "m" && counter != "n")
    return ZHD_STATUS::fail(fmt::format("-counter must be m, n or c0 to c8, not '{}'", counter));
  *parameter = counter;
  return ZHD_STATUS::ok();
}

// Reads a decimal number within low and high, both included, and writes `value` only on success.
ZHD_STATUS whole_number(const std::string& text, const char* what, int64_t low, int64_t high, int64_t* value)
{
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be used up: for "12x" the parse stops at the x, short of the end, and is
  // refused. A number too large for 64 bits comes back in `ec`, and "-5" parses but falls below
  // `low`.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v < low || v > high)
    return ZHD_STATUS::fail(fmt::format("{} '{}' is out of range: it must be a whole number from {} to {}", what, text,
                                        low, high));
  *value = v;
  return ZHD_STATUS::ok();
}

// Whether the output's signal comes from the PLL itself (through clock
// buffers, gates and other PLLs): it cannot be the PLL's reference clock.
bool comes_from(const NLX_ATOM_OTERM* driver, const NLX_ATOM_NODE* pll)
{
  // The walk goes upstream one node at a time. The limit of 32 nodes ends it even when clock nodes
  // form a loop.
  for (int depth = 0; driver && depth < 32; ++depth) {
    const NLX_ATOM_NODE* node = driver->get_my_node();
    if (node == pll) return true;
    // A PLL is followed through its reference clock, a clock buffer or clock gate through its
    // clock input. Any other node has no input to follow and ends the walk with false.
    const NLX_ATOM_ITERM* in = node->is_pll() ? node->get_input_term_by_type(NLX_IPORT::PLL_REFCLK)
                               : node->is_clkbuf() || node->get_atom_type() == NLX_ATOM_TYPE_CLK_GATE
                                   ? node->get_input_term_by_type(NLX_IPORT::CLKBUF_IN)
                                   : nullptr;
    driver = in ? in->get_source(NLX_TRAVERSE_FLATTEN) : nullptr;
  }
  return false;
}

// The driver text the eco words take for a reference clock name, and its
// output port when known: a node's main output, a pad's (or input port's)
// input buffer, or "node/PORT" as given.
ZHD_STATUS reference_clock(NLX_ATOM_NETLIST& netlist, const std::string& name, const NLX_ATOM_NODE* pll,
                           std::string* driver)
{
  if (name.empty()) return ZHD_STATUS::fail("no reference clock given (-refclk names the new reference clock)");
  NLX_ATOM_NODE* node = find_node(netlist, name);
  // An input port "clk" may have no node of its own name, so its buffer "clk~input" is tried next.
  if (!node) node = find_node(netlist, name + "~input");
  // A pad is swapped for the input buffer it feeds, since that buffer's output is the usable
  // signal. The loop keeps walking the first pad's outputs although `node` changes, because the
  // range is taken once. A pad that feeds no input buffer stays as it is.
  if (node && node->is_io_pad())
    for (const NLX_ATOM_OTERM* o : node->oterms())
      for (const NLX_ATOM_ITERM* sink : o->fanout(NLX_TRAVERSE_FLATTEN))
        if (sink->get_my_node()->is_io_ibuf()) node = sink->get_my_node();
  const NLX_ATOM_OTERM* out = node ? node->get_preferred_oterm() : nullptr;
  if (node) {
    if (!out) return ZHD_STATUS::fail(fmt::format("'{}' drives no signal that could be a reference clock", name));
    *driver = node->get_string_hpath();
  } else {
    // The last slash splits node from port: "a|b/PORT[1]" gives the owner "a|b" and the port
    // "PORT[1]". Without a slash, or with nothing before it, there is no owner and the name is
    // refused before `cut` is used again.
    const size_t cut = name.find_last_of('/');
    NLX_ATOM_NODE* owner = cut != std::string::npos && cut > 0 ? find_node(netlist, name.substr(0, cut)) : nullptr;
    if (!owner)
      return ZHD_STATUS::fail(fmt::format(
          "no signal named '{}' in the loaded design (name a node, a node's output as node/PORT, or an input pin)",
          name));
    // Tested on the node rather than the output, because `out` may stay null below and the
    // upstream walk is then skipped.
    if (owner == pll) return ZHD_STATUS::fail(fmt::format("PLL '{}' cannot be its own reference clock", name.substr(0, cut)));
    // "PORT" or "PORT[k]" as the dump names the node's outputs; other forms
    // are left to the eco word.
    const std::string port = name.substr(cut + 1);
    // A bare port name can match several indexes and the last match wins. That is enough here:
    // `out` only serves the upstream walk, which starts from the node they share.
    for (const NLX_ATOM_OTERM* o : owner->oterms()) {
      const std::string type = nlx_output_port_name(o->get_port_type());
      if (port == type || port == fmt::format("{}[{}]", type, o->get_literal_index())) out = o;
    }
    *driver = name;
  }
  if (out && comes_from(out, pll))
    return ZHD_STATUS::fail(fmt::format("'{}' is driven by PLL '{}' itself and cannot be its reference clock", name,
                                        pll->get_string_hpath()));
  return ZHD_STATUS::ok();
}

// ------------------------------------------------------------ eco words

// The newest error posted since the log held `mark` entries ("" when none).
std::string newest_error(size_t mark)
{
  const auto& log = msg_log();
  std::string text;
  // With a mark of 5 and 8 entries, entries 5 to 7 are looked at and the last error among them
  // wins. The minimum keeps the start within the log should it have become shorter than the mark.
  for (size_t i = std::min(mark, log.size()); i < log.size(); ++i)
    if (log[i].type == MSG_POST_TYPE_ERROR) text = log[i].text;
  return text;
}

// Evaluates one eco word as list words; true when it answered 1.
bool eco_word(Tcl_Interp* interp, const std::vector<std::string>& words, std::string* answer = nullptr)
{
  // Building a list keeps each name one word, so brackets or dollar signs in it are not
  // substituted. The reference held here keeps the list alive during the evaluation.
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  Tcl_IncrRefCount(list);
  Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj("eco", -1));
  for (const std::string& w : words) Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(w.data(), int(w.size())));
  const int code = Tcl_EvalObjEx(interp, list, 0);
  Tcl_DecrRefCount(list);
  // The text is copied before the reset clears it. The reset keeps the eco word's answer out of
  // the result of the PLL command that called it.
  const std::string result = Tcl_GetStringResult(interp);
  Tcl_ResetResult(interp);
  if (answer) *answer = result;
  return code == TCL_OK && result == "1";
}

// Turns a refused eco word into a failure, with the newest error posted since `mark` as the
// reason, or a general text when none was posted.
ZHD_STATUS refused(const std::string& what, size_t mark)
{
  const std::string why = newest_error(mark);
  return ZHD_STATUS::fail(why.empty() ? fmt::format("{}: the edit was refused", what) : fmt::format("{}: {}", what, why));
}

// One parameter of the PLL through `eco set_atom_param`.
ZHD_STATUS set_pll_parameter(Tcl_Interp* interp, const NLX_ATOM_NODE* pll, const std::string& parameter,
                             const std::string& value)
{
  const size_t mark = msg_log().size();
  const std::string name = pll->get_string_hpath();
  if (!eco_word(interp, {"set_atom_param", name, parameter, value}))
    return refused(fmt::format("{} of PLL '{}' was not changed", parameter, name), mark);
  return ZHD_STATUS::ok();
}

// ------------------------------------------------------------ the commands

ZHD_STATUS adjust_refclk(Tcl_Interp* interp, const WORDS& words)
{
  if (words.size() != 2) return ZHD_STATUS::fail("expected 2 values: refclk, to");
  NLX_ATOM_NETLIST* netlist = nullptr;
  if (ZHD_STATUS s = loaded_netlist(&netlist); !s) return s;
  NLX_ATOM_NODE* pll = nullptr;
  if (ZHD_STATUS s = find_pll(*netlist, words[1], nullptr, &pll); !s) return s;
  std::string driver;
  if (ZHD_STATUS s = reference_clock(*netlist, words[0], pll, &driver); !s) return s;
  const std::string name = pll->get_string_hpath();
  // Taken before the three eco words, so an error from connect or legalize counts and older ones
  // do not.
  const size_t mark = msg_log().size();
  std::string depth;
  // The answer is a depth for the undo below, not a success flag, so the returned bool is ignored.
  eco_word(interp, {"checkpoint"}, &depth);
  if (!eco_word(interp, {"connect", driver, name + "/REFCLK"}))
    return refused(fmt::format("the reference clock of PLL '{}' was not changed", name), mark);
  // The new connection is routed at once; a connection that cannot be routed
  // is taken back.
  if (!eco_word(interp, {"legalize"})) {
    // The reason is read before the undo runs, since an error posted by the undo would otherwise
    // be the newest one.
    const ZHD_STATUS why = refused(fmt::format("the reference clock of PLL '{}' could not be routed from '{}'; the PLL "
                                               "keeps its reference clock",
                                               name, words[0]),
                                   mark);
    eco_word(interp, {"undo", depth});
    return why;
  }
  return ZHD_STATUS::ok();
}

// Serves both division and phase, which differ in the counters allowed, the parameter's name and
// the range. The eco word runs only after every check has passed.
ZHD_STATUS modify_counter(Tcl_Interp* interp, const WORDS& words, bool phase)
{
  if (words.size() != 4) return ZHD_STATUS::fail("expected 4 values: counter, to, ip, value");
  NLX_ATOM_NETLIST* netlist = nullptr;
  if (ZHD_STATUS s = loaded_netlist(&netlist); !s) return s;
  NLX_ATOM_NODE* pll = nullptr;
  if (ZHD_STATUS s = find_pll(*netlist, words[1], &words[2], &pll); !s) return s;
  std::string parameter;
  if (ZHD_STATUS s = counter_parameter(words[0], phase, &parameter); !s) return s;
  int64_t value = 0;
  // A phase shift may be 0, while a division value starts at 1.
  if (ZHD_STATUS s = phase ? whole_number(words[3], "phase shift (ps)", 0, NLX_PLL_PHASE_MAX_PS, &value)
                           : whole_number(words[3], "division value", 1, NLX_PLL_COUNTER_MAX, &value);
      !s)
    return s;
  // The parsed number is written back, not the user's text, so "007" is passed on as "7".
  return set_pll_parameter(interp, pll, parameter, std::to_string(value));
}

ZHD_STATUS modify_bandwidth(Tcl_Interp* interp, const WORDS& words)
{
  if (words.size() != 3) return ZHD_STATUS::fail("expected 3 values: to, ip, bandwidth");
  NLX_ATOM_NETLIST* netlist = nullptr;
  if (ZHD_STATUS s = loaded_netlist(&netlist); !s) return s;
  NLX_ATOM_NODE* pll = nullptr;
  if (ZHD_STATUS s = find_pll(*netlist, words[0], &words[1], &pll); !s) return s;
  std::string word = words[2];
  // "High" is accepted as "high". The cast to unsigned char is needed because tolower is undefined
  // for negative char values.
  std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  if (word != "high" && word != "medium" && word != "low")
    return ZHD_STATUS::fail(fmt::format("the bandwidth must be high, medium or low, not '{}'", words[2]));
  return set_pll_parameter(interp, pll, "bandwidth_type", word);
}

enum class PLL_EDIT { REFCLK, DIVISION, PHASE, BANDWIDTH };

// The client data of one Tcl command. Tcl holds the pointer from creation until delete_command
// frees it.
struct COMMAND {
  const char* name;
  PLL_EDIT edit;
  HOST_CALL_RECORDER record;
};

int run_command(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  const auto* command = static_cast<const COMMAND*>(data);
  return run_status_command(interp, objc, objv, command->name, command->record,
                            [&](const WORDS& words, Tcl_Obj**) -> ZHD_STATUS {
                              switch (command->edit) {
                                case PLL_EDIT::REFCLK: return adjust_refclk(interp, words);
                                case PLL_EDIT::DIVISION: return modify_counter(interp, words, false);
                                case PLL_EDIT::PHASE: return modify_counter(interp, words, true);
                                case PLL_EDIT::BANDWIDTH: return modify_bandwidth(interp, words);
                              }
                              // Reached only when `edit` holds none of the four values; it gives
                              // the lambda a return on that path.
                              return ZHD_STATUS::fail("unknown PLL edit");
                            });
}

void delete_command(ClientData data) { delete static_cast<COMMAND*>(data); }

}  // namespace

void create_pll_commands(Tcl_Interp* interp, HOST_CALL_RECORDER record)
{
  const std::pair<const char*, PLL_EDIT> rows[] = {
      {"_internal_eco_adjust_pll_internal_", PLL_EDIT::REFCLK},
      {"_internal_eco_modify_pll_division_internal_", PLL_EDIT::DIVISION},
      {"_internal_eco_modify_pll_phase_internal_", PLL_EDIT::PHASE},
      {"_internal_eco_modify_pll_bandwidth_internal_", PLL_EDIT::BANDWIDTH},
  };
  // Each command gets its own heap record, since `rows` is gone after this call. The name pointers
  // stay valid because they point to string literals.
  for (const auto& [name, edit] : rows)
    Tcl_CreateObjCommand(interp, name, run_command, new COMMAND{name, edit, record}, delete_command);
}

}  // namespace zorvant::host
