// Listings of the nodes the embedded logic analyzer could tap in the fan-out
// of one clock: the registers the clock drives (through clock buffers and
// gates) and the input ports those registers feed. A fixed-seed shuffle picks
// the sample, so the same netlist always gives the same file.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "arx/arx_names.h"
#include "nlx/nlx_netlist.h"
#include "obik/obik.h"
#include "plek_eco_pkg_helpers.h"
#include "plek_eco_tcl.h"
#include "plek_eco_translator.h"
#include "plek_messages.h"
#include "plek_tcl_args_auto.h"
#include "plek_utils.h"
#include "zhd/zhd_env.h"

namespace {

std::string oterm_short_path(const NLX_ATOM_OTERM* oterm)
{
  const ARX_INSTANCE_NAME* name = oterm->get_instance_name();
  if (!name) name = oterm->get_my_node()->get_instance_name();
  return name ? name->get_short_hpath(0) : std::string();
}

NLX_ATOM_NETLIST* design_netlist()
{
  TREN_ENV* env = TREN_ENV::get_env();
  return env ? env->get_atom_netlist() : nullptr;
}

// The last output port in netlist order whose short path is the text.
const NLX_ATOM_OTERM* find_clock_oterm(const std::string& text)
{
  const NLX_ATOM_OTERM* found = nullptr;
  if (NLX_ATOM_NETLIST* netlist = design_netlist())
    for (NLX_ATOM_NODE* node : netlist->nodes(NLX_TRAVERSE_FLATTEN))
      for (NLX_ATOM_OTERM* o : node->oterms())
        if (oterm_short_path(o) == text) found = o;
  return found;
}

bool is_clock_passing(const NLX_ATOM_NODE* node)
{
  const uint16_t t = node->get_atom_type();
  return t == NLX_ATOM_TYPE_CLKBUF || t == NLX_ATOM_TYPE_CLK_GATE || t == NLX_ATOM_TYPE_SECTOR_CLK_GATE ||
         t == NLX_ATOM_TYPE_CLK_PULSE;
}

// The registers whose clock input the clock reaches, in walk order, each once.
std::vector<const NLX_ATOM_NODE*> clocked_registers(const NLX_ATOM_OTERM* clock, size_t* considered)
{
  std::vector<const NLX_ATOM_NODE*> registers;
  std::vector<const NLX_ATOM_OTERM*> pending{clock};
  std::vector<const NLX_ATOM_NODE*> seen;
  auto first_visit = [&seen](const NLX_ATOM_NODE* n) {
    for (const NLX_ATOM_NODE* s : seen)
      if (s == n) return false;
    seen.push_back(n);
    return true;
  };
  while (!pending.empty()) {
    const NLX_ATOM_OTERM* o = pending.back();
    pending.pop_back();
    for (NLX_ATOM_ITERM* s = o->get_first_fanout(NLX_TRAVERSE_FLATTEN); s; s = s->get_next_fanout(NLX_TRAVERSE_FLATTEN)) {
      ++*considered;
      const NLX_ATOM_NODE* node = s->get_my_node();
      if (is_clock_passing(node)) {
        if (first_visit(node))
          for (const NLX_ATOM_OTERM* out : node->oterms()) pending.push_back(out);
      } else if (node->is_ff() && s->get_port_type() == NLX_IPORT::CLK && first_visit(node)) {
        registers.push_back(node);
      }
    }
  }
  return registers;
}

template <typename T>
void shuffle(std::vector<T>& items)
{
  std::mt19937 random;  // default seed 5489: the same sample every run
  for (size_t i = 1; i < items.size(); ++i) {
    std::uniform_int_distribution<size_t> pick(0, i);
    std::swap(items[i], items[pick(random)]);
  }
}

// Writes the first `count` lines; false (with the reason posted) when the
// file cannot be written.
bool write_lines(const std::string& path, const std::vector<std::string>& lines, size_t count)
{
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wt"), &std::fclose);
  if (!file) {
    post_eco_error("ECO: Cannot write the file \"%s\".", path);
    return false;
  }
  for (size_t i = 0; i < lines.size() && i < count; ++i) std::fputs(lines[i].c_str(), file.get());
  return true;
}

bool collect_tappable(bool registers, size_t count, const std::string& clock_text, const std::string& path)
{
  if (count == 0) return true;
  const NLX_ATOM_OTERM* clock = find_clock_oterm(clock_text);
  if (!clock) {
    PLEK_DEBUG("Failed to find clk_oterm: {}", clock_text);
    return true;
  }
  size_t considered = 0, terms = 0, non_tappable = 0;
  const std::vector<const NLX_ATOM_NODE*> regs = clocked_registers(clock, &considered);
  std::vector<std::string> lines;
  for (const NLX_ATOM_NODE* reg : regs) {
    for (const NLX_ATOM_OTERM* q : reg->oterms()) {
      if (registers) {
        ++terms;
        lines.push_back(oterm_short_path(q) + "\n");
        continue;
      }
      for (NLX_ATOM_ITERM* s = q->get_first_fanout(NLX_TRAVERSE_FLATTEN); s; s = s->get_next_fanout(NLX_TRAVERSE_FLATTEN)) {
        ++terms;
        const NLX_ATOM_NODE* node = s->get_my_node();
        // Ports of I/O atoms and clock inputs are dedicated connections.
        if (node->is_io() || s->get_port_type() == NLX_IPORT::CLK || is_clock_passing(node)) {
          ++non_tappable;
          continue;
        }
        std::string line = safe_printf("%s, %s", node->get_string_hpath(), nlx_input_port_name(s->get_port_type()));
        if (s->get_literal_index() != 0) line += safe_format("[{}]", s->get_literal_index());
        lines.push_back(line + "\n");
      }
    }
  }
  if (registers)
    PLEK_DEBUG("Found {} tappable FFs after considering {} fanout (oterms={}, non-tappable={})", lines.size(),
               considered, terms, non_tappable);
  else
    PLEK_DEBUG("Found {} tappable iterms after considering {} fanout (iterms={}, non-tappable={})", lines.size(),
               considered, terms, non_tappable);
  shuffle(lines);
  return write_lines(path, lines, count);
}

int print_tappable(bool registers, Tcl_Interp* interp, const OBIK_ARGS& args)
{
  if (!require_design_netlist()) return TCL_ERROR;
  const std::string count_text = args.get_one_arg_option(PLEK_ARG_count);
  const std::string clock = args.get_one_arg_option(PLEK_ARG_clock);
  const std::string file = args.get_one_arg_option(PLEK_ARG_file);
  if (registers)
    debug_print_tappable_registers(count_text, clock, file);
  else
    debug_print_tappable_iterms(count_text, clock, file);
  // A leading decimal number; a text without one, or out of range, is refused.
  errno = 0;
  char* end = nullptr;
  const long count = std::strtol(count_text.c_str(), &end, 10);
  if (end == count_text.c_str() || errno == ERANGE || count < INT32_MIN || count > INT32_MAX) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(safe_format("-count \"{}\" is not an integer", count_text).c_str(), -1));
    return TCL_ERROR;
  }
  // A negative count is taken as unsigned: every candidate.
  const size_t limit = count < 0 ? SIZE_MAX : size_t(count);
  return collect_tappable(registers, limit, clock, file) ? TCL_OK : TCL_ERROR;
}

}  // namespace

int plek_print_tappable_registers(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  OBIK_ARGS args;
  bool help = false;
  const int code = process_print_tappable_registers_arguments(&args, &help, objc, objv);
  if (code != TCL_OK || help) return code;
  return print_tappable(true, interp, args);
}

int plek_print_tappable_iterms(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  OBIK_ARGS args;
  bool help = false;
  const int code = process_print_tappable_iterms_arguments(&args, &help, objc, objv);
  if (code != TCL_OK || help) return code;
  return print_tappable(false, interp, args);
}
