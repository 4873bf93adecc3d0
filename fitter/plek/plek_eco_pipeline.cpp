// Pipeline paths: the edit word `pipeline_paths <source output> <pattern>
// [cycles]` puts `cycles` new registers, one after the other, between the
// source and every sink whose node's hierarchical path matches the pattern
// (an ECMAScript regular expression, searched anywhere in the path). Each
// new register copies a register of the design (its type and its control
// inputs such as the clock): the sink's own node when it is a register,
// otherwise the first matched register sink, otherwise the source's node.
// The new registers are unplaced; legalisation places and routes them.
//
// Every refusal is decided before the first change and says why.
#include <algorithm>
#include <charconv>
#include <boost/regex.hpp>
#include <string>
#include <vector>

#include "lur/lur.h"
#include "nlx/nlx_netlist.h"
#include "plek_eco_lur.h"
#include "plek_eco_names.h"
#include "plek_eco_tcl.h"
#include "plek_eco_translator.h"
#include "plek_netlist_queries.h"
#include "plek_tcl_args_auto.h"
#include "plek_utils.h"

namespace {

bool refuse(const std::string& why)
{
  PLEK_DEBUG("{}", why);
  post_eco_error("ECO: pipeline_paths: %s.", why);
  return false;
}

// A new register copying `templ` between `sink` and its driver; its data
// input, or null (with the reason posted) when a control input of the
// template comes from another netlist.
NLX_ATOM_ITERM* insert_pipeline_register(LUR& engine, NLX_ATOM_NODE* templ, NLX_ATOM_ITERM* sink)
{
  NLX_ATOM_OTERM* driver = sink->get_source(NLX_TRAVERSE_LOCAL);
  PLEK_ASSERT(driver);  // matched sinks are driven
  NLX_ATOM_NODE* sink_node = sink->get_my_node();
  NLX_ATOM_NETLIST* netlist = sink_node->get_parent_netlist();
  NLX_ATOM_NETLIST* driver_netlist = driver->get_my_node()->get_parent_netlist();
  PLEK_ASSERT(netlist && driver_netlist);
  std::string name = driver->get_my_node()->get_string_hpath();
  ARX_INSTANCE_NAME* iname = make_unique_instance_name(name, "ECO_PIPE", driver_netlist->get_namespace(), false);
  if (!iname) PLEK_INTERNAL_ERROR("iname");
  PLEK_DEBUG("insert_reg: {} -> {}", sink_node->get_string_hpath(), name);
  NLX_ATOM_OTERM* templ_q = templ->get_output_term_by_type(NLX_OPORT::Q);
  NLX_ATOM_NODE* reg = engine.create_atom(uint16_t(templ->get_basic_type()), templ_q ? templ_q->get_port_type() : NLX_OPORT::Q,
                                          iname, netlist, NLX_PHYS_GENERIC);
  if (!reg) PLEK_INTERNAL_ERROR("new_reg");
  register_node_names(reg);
  for (NLX_ATOM_ITERM* p : templ->iterms()) {
    NLX_ATOM_ITERM* made = reg->create_input_term(DB_INPUT_PORT_TYPE(p->get_port_type()), 0);
    if (!made || p->is_used_as(NLX_IPORT::D)) continue;
    NLX_ATOM_ITERM* eq = get_modifiable_equivalent_iterm(p);
    NLX_ATOM_OTERM* control = eq ? eq->get_source(NLX_TRAVERSE_LOCAL) : nullptr;
    if (!control) continue;
    if (control->get_my_node()->get_parent_netlist() != netlist) {
      post_eco_error("ECO: pipeline_paths: the %s input of %s comes from another partition than %s; no stage can copy it.",
                     nlx_input_port_name(p->get_port_type()), templ->get_string_hpath(), sink_node->get_string_hpath());
      return nullptr;
    }
    // The stage runs as the template does: same clock, same kind of connection.
    engine.connect_to_driver(control, made, eq->is_inverted(), eq->get_global());
  }
  NLX_ATOM_ITERM* d = reg->get_input_term_by_type(NLX_IPORT::D);
  NLX_ATOM_OTERM* q = reg->get_output_term_by_type(NLX_OPORT::Q);
  if (!d || !q) PLEK_INTERNAL_ERROR("new_d && new_q");
  // The sink keeps its own inversion and kind of connection.
  LUR_CONNECTION c = engine.disconnect(sink, false);
  c.driver = q->get_logical_port();
  engine.connect(c);
  engine.connect_to_driver(driver, d, false, NLX_GLOBAL_NONE);
  return d;
}

bool by_port(const NLX_ATOM_ITERM* a, const NLX_ATOM_ITERM* b)
{
  const uint32_t na = a->get_my_node()->get_id(), nb = b->get_my_node()->get_id();
  if (na != nb) return na < nb;
  if (a->get_port_type() != b->get_port_type()) return a->get_port_type() < b->get_port_type();
  return a->get_literal_index() < b->get_literal_index();
}

bool parse_pipeline_paths(PLEK_ECO_LUR& lur, Tcl_Interp*, const OBIK_ARGS& args)
{
  const std::string a1 = args.get_one_arg_pos_option(PLEK_ARG_arg1), a2 = args.get_one_arg_pos_option(PLEK_ARG_arg2),
                    a3 = args.get_one_arg_pos_option(PLEK_ARG_arg3);
  PLEK_DEBUG("pipeline_paths: source = {}, target = {}, cycles = {}", a1, a2, a3);
  int cycles = 1;
  if (!a3.empty()) {
    const auto [p, ec] = std::from_chars(a3.data(), a3.data() + a3.size(), cycles);
    if (ec != std::errc() || p != a3.data() + a3.size()) {
      PLEK_DEBUG("Invalid # of cycles {}", a3);
      return refuse(safe_format("\"{}\" is not a number of cycles", a3));
    }
  }
  // An output port by its name, or a node's main output by the node's name.
  NLX_ATOM_OTERM* source = a1.empty() ? nullptr : find_oterm_by_name(a1);
  if (!source && !a1.empty())
    if (NLX_ATOM_NODE* node = find_node_by_name(a1)) source = node->get_preferred_oterm();
  if (!source) {
    PLEK_DEBUG("oterm not found - {}", a1);
    return refuse(safe_format("no output port or node is named \"{}\"", a1));
  }
  // The matcher keeps its backtracking on the heap and gives up on a pattern
  // too complex for the text, so no pattern or name can exhaust the stack.
  boost::regex pattern;
  try {
    pattern = boost::regex(a2, boost::regex::ECMAScript);
  } catch (const std::exception& e) {
    return refuse(safe_format("\"{}\" is not a regular expression ({})", a2, e.what()));
  }
  std::vector<NLX_ATOM_ITERM*> matched;
  NLX_ATOM_NODE* fallback = nullptr;
  for (NLX_ATOM_ITERM* t : source->fanout(NLX_TRAVERSE_FLATTEN)) {
    try {
      if (!boost::regex_search(t->get_my_node()->get_string_hpath(), pattern)) continue;
    } catch (const std::exception& e) {
      return refuse(safe_format("the pattern \"{}\" is too complex to match ({})", a2, e.what()));
    }
    matched.push_back(t);
    if (!fallback && t->get_my_node()->is_ff()) fallback = t->get_my_node();
  }
  if (!fallback) fallback = source->get_my_node();
  PLEK_DEBUG("dup reg = {}", fallback->get_string_hpath());
  if (!fallback->is_ff())
    return refuse(safe_format("no stage to copy: {} is no register and no matched sink of it is one",
                              fallback->get_string_hpath()));
  std::vector<NLX_ATOM_ITERM*> sinks;
  for (NLX_ATOM_ITERM* t : matched) {
    NLX_ATOM_ITERM* m = get_modifiable_equivalent_iterm(t);
    if (!m) return refuse(safe_format("{} cannot be changed (read-only partition)", t->get_my_node()->get_string_hpath()));
    if (!m->get_source(NLX_TRAVERSE_LOCAL))
      return refuse(safe_format("{} has no driver in its partition", m->get_my_node()->get_string_hpath()));
    sinks.push_back(m);
  }
  std::sort(sinks.begin(), sinks.end(), by_port);
  sinks.erase(std::unique(sinks.begin(), sinks.end()), sinks.end());
  PLEK_DEBUG("Found {} matched nodes", sinks.size());
  LUR& engine = lur.engine();
  for (int k = 0; k < cycles; ++k)
    for (NLX_ATOM_ITERM*& s : sinks) {
      NLX_ATOM_NODE* templ = s->get_my_node()->is_ff() ? s->get_my_node() : fallback;
      s = insert_pipeline_register(engine, templ, s);
      if (!s) return false;  // posted; the dispatcher undoes the stages made
    }
  return true;
}

const PLEK_ECO_WORD k_pipeline_words[] = {
    {"pipeline_paths", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_pipeline_paths},
};
PLEK_REGISTER_ECO_WORDS(k_pipeline_words);

}  // namespace
