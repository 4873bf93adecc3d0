// Clock-pulse generators in routed clock nets (the edit word insert_clk_pulse).
#pragma once

class NLX_ATOM_ITERM;
class NLX_RE_ROUTING;
class RGV_ROUTE_INFO;

// The place-block gid of the clock-pulse block that the port's route can
// feed: walking from the port's sink record towards the root, the first
// routing element with a fan-out into a clock-pulse input gives its block.
// -1 when the port is unrouted or its route passes none.
int find_clk_pulse_input_gid(const NLX_ATOM_ITERM* port, const NLX_RE_ROUTING& routing, const RGV_ROUTE_INFO* route);
