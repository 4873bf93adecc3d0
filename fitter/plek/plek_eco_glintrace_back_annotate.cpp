// The clock back annotation a tap revision is created with: where the fitted
// design put its clock logic, as location assignments (a Tcl script read
// back by the revision's creation). `zorvant_nlx <project> -c <revision>
// --back_annotate --clocks [--spines] --file <file>` writes it through the
// eco word glt_back_annotate_clocks.
#include <filesystem>
#include <fstream>
#include <set>

#include "arx/arx_names.h"
#include "dev/dev.h"
#include "nlx/nlx_netlist.h"
#include "obik/obik.h"
#include "plek_eco_glintrace_children.h"
#include "plek_eco_glintrace_flow.h"
#include "plek_eco_words.h"
#include "plek_folder_check.h"
#include "plek_utils.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"

namespace {

// Clock logic: the driver of every global input, and upstream of it the
// single-input periphery nodes (clock buffer, input buffer, pad) that feed it.
std::vector<const NLX_ATOM_NODE*> clock_logic(NLX_ATOM_NETLIST& top)
{
  std::vector<const NLX_ATOM_NODE*> out;
  std::set<const NLX_ATOM_NODE*> seen;
  for (NLX_ATOM_NODE* node : top.nodes(NLX_TRAVERSE_FLATTEN)) {
    for (NLX_ATOM_ITERM* t : node->iterms()) {
      if (!t->is_global()) continue;
      const NLX_ATOM_OTERM* source = t->get_source(NLX_TRAVERSE_FLATTEN);
      for (const NLX_ATOM_NODE* n = source ? source->get_my_node() : nullptr; n && seen.insert(n).second;) {
        out.push_back(n);
        const NLX_ATOM_OTERM* up = nullptr;
        int sourced = 0;
        for (NLX_ATOM_ITERM* in : n->iterms())
          if (const NLX_ATOM_OTERM* s = in->get_source(NLX_TRAVERSE_FLATTEN)) up = s, ++sourced;
        const NLX_ATOM_NODE* next = sourced == 1 ? up->get_my_node() : nullptr;
        const int kind = next ? int(next->get_basic_type()) : int(NLX_BASIC_NONE);
        n = kind == NLX_BASIC_IO || kind == NLX_BASIC_CLOCK ? next : nullptr;
      }
    }
  }
  return out;
}

}  // namespace

bool glt_write_clock_back_annotation(const std::string& file, std::string* why)
{
  if (!plek_name_stays_in_folder(file, glt_flow_folder())) {
    *why = safe_format("the file \"{}\" lies outside the project folder", file);
    return false;
  }
  TREN_ENV* env = TREN_ENV::get_env();
  NLX_ATOM_NETLIST* top = env ? env->get_atom_netlist() : nullptr;
  const DEV_DEVICE* device = HWM_UTILITY::get_current_device();
  const DEV_DIE_INFO* die = device ? device->get_die_info() : nullptr;
  if (!top || !die) {
    *why = "no design is loaded";
    return false;
  }
  std::string text;
  for (const NLX_ATOM_NODE* node : clock_logic(*top)) {
    const auto xyz = location_xyz(die, node->get_location_index());
    if (!xyz || !node->get_instance_name()) continue;
    const auto [x, y, z] = *xyz;
    text += glt_tcl_command({"set_location_assignment", safe_format("X{}_Y{}_N{}", x, y, z), "-to",
                             node->get_instance_name()->get_short_hpath()}) +
            "\n";
  }
  const std::filesystem::path path = std::filesystem::path(glt_flow_folder()) / file;
  std::ofstream out(path);
  out << text;
  out.close();
  if (out) return true;
  *why = safe_format("{} cannot be written", path.string());
  return false;
}

namespace {

PLEK_WORD_OUTCOME word_back_annotate(const PLEK_WORD_CALL& call)
{
  const std::string file = call.arg(1);
  if (file.empty()) return PLEK_WORD_OUTCOME::refused(safe_format("ECO: {}: give the file to write", call.word));
  std::string why;
  if (!glt_write_clock_back_annotation(file, &why))
    return PLEK_WORD_OUTCOME::refused(safe_format("ECO: {}: {}", call.word, why));
  return PLEK_WORD_OUTCOME::done();
}

const PLEK_ECO_WORD k_back_annotate_words[] = {
    {"glt_back_annotate_clocks", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::QUERY, PLEK_RESULT::ONE_ZERO, word_back_annotate},
};
PLEK_REGISTER_ECO_WORDS(k_back_annotate_words);

}  // namespace
