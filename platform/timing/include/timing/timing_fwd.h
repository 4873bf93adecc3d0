// Forward declarations of the timing library.
#pragma once

#include <cstdint>

// Lets headers name these types in pointers, references and function signatures without including
// their definitions; creating objects or touching members needs the full headers.
class KEM_MANAGER;
class KEM_NETLIST;
class KEM_NODE;
class KEM_EDGE;
class KEM_CORNER;
class KEM_CORNER_MANAGER;
class KEM_TIMING_MODEL;
class KEM_FANIN_EDGE_GROUP;
class WIV_ATOM_NETLIST_TAINT_MANAGER;
class WIV_CHANGE_TRACKER;
class WIV_CLOCK_UTIL;
class WIV_ACCESSORIES;
struct TIMING_CONSTRAINTS;
struct TIMING_DELAY_MODEL;
struct STA_PATH;
struct STA_GET_TIMING_PATHS_PARAMS;
