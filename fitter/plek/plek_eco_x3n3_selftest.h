// The translation-unit self-tests (developer words of `eco`): each splits the
// loaded design into translation units (x3n3/x3n3_units.h) and checks the
// split. An inconsistency is an internal error (the process stops); a test
// that completes reports nothing but its debug lines.
#pragma once

#include <cstdint>
#include <unordered_set>
#include <vector>

class NLX_RE_ROUTING;
class RGV_ROUTE_INFO;
class X3N3_DIRECTOR;
class X3N3_TRANSLATION_UNIT;

// Units cover every atom and routing record once; each unit worked alone
// gives the block settings of the dense build.
void test_x3n3_work_translation_units();
// Units found from the chip routing alone; working a unit changes its block.
void test_x3n3_work_translation_units_no_netlist();
// Units found on a routing made of the device's clock-multiplexer chains;
// each split holds one existing block that working changes.
void test_x3n3_work_translation_units_new_routing();

// Fills an empty routing with one route per chain of the device's
// "SCLKMUX_RE" elements linked by clock-mux edges (top-level graph 1): a
// virtual source, the chain's elements in order, a virtual sink. Chains of
// one element add nothing.
void build_new_routing(NLX_RE_ROUTING* routing, const RGV_ROUTE_INFO* route);

// Adds the unit of a routing record once (see the tests).
struct X3N3_SELFTEST_SETS {
  std::unordered_set<int32_t> atoms;
  std::unordered_set<int32_t> blc_re_ids;
  std::unordered_set<int32_t> instance_ids;
};
void collect_unit_of_routing_record(X3N3_SELFTEST_SETS& sets, const X3N3_DIRECTOR& director,
                                    std::vector<X3N3_TRANSLATION_UNIT>& units, int32_t record);
