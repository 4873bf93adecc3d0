// The edit word `reduce`: cuts the design down to the named nodes of the top
// netlist, every node of the lower-level netlists, and everything in the top
// netlist that feeds any of them.
#include <string>
#include <unordered_set>
#include <vector>

#include "nlx/nlx_iterators.h"
#include "nlx/nlx_netlist.h"
#include "plek_eco_lur.h"
#include "plek_eco_terms.h"
#include "plek_eco_translator.h"
#include "plek_place_node.h"
#include "plek_utils.h"
#include "zhd/zhd_env.h"

namespace {

std::vector<std::string> split_at_commas(const std::string& text)
{
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    out.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

// Removes through the edit engine, so the word is undone like every other
// and no node the engine's history refers to is freed; the removed nodes'
// names leave the name translator with them.
bool parse_reduce_design(PLEK_ECO_LUR& lur, Tcl_Interp*, const OBIK_ARGS& args)
{
  const std::string text = eco_word_arg(args, 1);
  if (text.empty()) {
    post_eco_error("Unsupported reduce mode: \"%s\"", text);
    return false;
  }
  const std::vector<std::string> keep = split_at_commas(text);
  TREN_ENV* env = TREN_ENV::get_env();
  NLX_ATOM_NETLIST* top = env ? env->get_atom_netlist() : nullptr;
  if (!top) PLEK_INTERNAL_ERROR("netlist");

  std::vector<NLX_ATOM_NODE*> work;
  for (NLX_ATOM_NODE* node : top->nodes(NLX_TRAVERSE_FLATTEN)) {
    if (node->get_parent_netlist() != top) {
      work.push_back(node);
      continue;
    }
    const std::string name = node_short_name(node);
    for (const std::string& entry : keep)
      if (entry == name) work.push_back(node);
  }
  std::unordered_set<const NLX_ATOM_NODE*> kept;
  while (!work.empty()) {
    NLX_ATOM_NODE* node = work.back();
    work.pop_back();
    if (!kept.insert(node).second) continue;
    for (NLX_ATOM_ITERM* in : node->iterms())
      if (NLX_ATOM_OTERM* source = in->get_source(NLX_TRAVERSE_FLATTEN))
        if (source->get_my_node()->get_parent_netlist() == top) work.push_back(source->get_my_node());
  }
  // The hierarchy nodes of the top netlist (partition blocks, boundary
  // ports) hold the lower-level netlists together and stay.
  std::vector<NLX_ATOM_NODE*> removed;
  size_t stays = 0;
  for (NLX_ATOM_NODE* node : top->nodes(NLX_TRAVERSE_LOCAL)) {
    if (!kept.count(node) && !node->is_hierarchical())
      removed.push_back(node);
    else
      ++stays;
  }
  for (NLX_ATOM_NODE* node : removed) {
    if (!lur.delete_atom(node)) {
      post_eco_error("ECO: reduce cannot remove %s: %s", node->get_string_hpath(), lur.engine().last_error());
      return false;
    }
  }
  PLEK_DEBUG("Removed {} nodes", removed.size());
  post_tcl_message("info", "ECO: reduce kept %d nodes of the top netlist and removed %d.",
                   int(stays), int(removed.size()));
  return true;
}

const PLEK_ECO_WORD k_reduce_words[] = {
    {"reduce", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_reduce_design},
};
PLEK_REGISTER_ECO_WORDS(k_reduce_words);

}  // namespace
