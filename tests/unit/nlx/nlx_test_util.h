// Small builders and checks shared by the netlist tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arx/arx_names.h"
#include "nlx/nlx_netlist.h"

// Builds small netlists for tests and checks that their fan-out lists hold together. The make_
// functions create an atom, name it through the netlist's own namespace and add it to the netlist,
// so the netlist needs a namespace first. The short accessors then pick the terms to connect, and
// connectivity_error() can be run after edits to find the first broken link.
inline NLX_ATOM_NODE* make_atom(NLX_ATOM_NETLIST& nl, uint16_t type, const std::string& name)
{
  NLX_ATOM_NODE* n = NLX_ATOM_FACTORY::create_node(29, type);
  n->set_instance_name(nl.get_namespace()->create_instance_name_from_path(name));
  nl.add_node(n);
  return n;
}

inline NLX_ATOM_NODE* make_lut(NLX_ATOM_NETLIST& nl, const std::string& name, int inputs = 1)
{
  NLX_ATOM_NODE* n = make_atom(nl, NLX_ATOM_TYPE_LCELL_COMB, name);
  // Port types are counted up from DATAA, so inputs = 3 creates DATAA, DATAA + 1 and DATAA + 2.
  for (int i = 0; i < inputs; ++i) n->create_input_term(uint16_t(NLX_IPORT::DATAA + i));
  n->create_output_term(NLX_OPORT::COMBOUT);
  return n;
}

inline NLX_ATOM_NODE* make_port(NLX_ATOM_NETLIST& nl, const std::string& name, bool input)
{
  NLX_ATOM_NODE* n = NLX_ATOM_FACTORY::create_boundary_port(29, input);
  n->set_instance_name(nl.get_namespace()->create_instance_name_from_path(name));
  nl.add_node(n);
  return n;
}

// The atom needs at least one input term, so a LUT made with inputs = 0 cannot be passed here.
inline NLX_ATOM_ITERM* in0(NLX_ATOM_NODE* n) { return n->iterms().at(0); }
inline NLX_ATOM_OTERM* out0(NLX_ATOM_NODE* n) { return n->get_preferred_oterm(); }

inline std::string unit(const NLX_ATOM_NODE* n) { return n->get_instance_name()->get_unit_name_str(); }

// Source link <=> membership in the fan-out list, for every term of the netlist.
inline std::string connectivity_error(const NLX_ATOM_NETLIST& nl)
{
  for (NLX_ATOM_NODE* n : nl.raw_nodes()) {
    for (NLX_ATOM_ITERM* i : n->iterms()) {
      NLX_ATOM_OTERM* s = i->get_source();
      if (!s) {
        if (i->get_next_fanout() || i->get_prev_fanout()) return unit(n) + ": unconnected term still linked";
        continue;
      }
      int seen = 0;
      // The full list is walked without stopping at the first match, so a term linked twice is
      // caught as well as one that is absent.
      for (NLX_ATOM_ITERM* t = s->get_first_fanout(); t; t = t->get_next_fanout())
        if (t == i) ++seen;
      if (seen != 1) return unit(n) + ": term not exactly once in its source's list";
    }
    for (NLX_ATOM_OTERM* o : n->oterms()) {
      size_t count = 0;
      NLX_ATOM_ITERM* prev = nullptr;
      for (NLX_ATOM_ITERM* t = o->get_first_fanout(); t; t = t->get_next_fanout()) {
        if (t->get_source() != o) return unit(n) + ": list holds a term of another source";
        if (t->get_prev_fanout() != prev) return unit(n) + ": broken back link";
        prev = t;
        ++count;
      }
      // After the walk prev is the last term seen, or null for an empty list, so an output without
      // sinks must have a count of 0 and a null tail.
      if (count != o->get_raw_fanout_count() || o->get_last_fanout() != prev) return unit(n) + ": count or tail wrong";
    }
  }
  return "";
}
