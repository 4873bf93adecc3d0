// Builder of small and synthetic designs for tests and benchmarks: a device,
// atoms with their usual terms, connections, placement by location name, and
// routes written along given paths of routing elements.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dev/dev.h"
#include "nlx/nlx_design.h"

class NLX_FIXTURE {
public:
  // Builds the device of `part` ("ZX1S", "ZX2M", "ZX3L", "ZX1S-C2"). When the
  // part is unknown, ok() is false and error() says why.
  explicit NLX_FIXTURE(const std::string& part = "ZX1S");
  ~NLX_FIXTURE();

  bool ok() const { return m_error.empty(); }
  const std::string& error() const { return m_error; }
  NLX_DESIGN& design() { return *m_design; }
  NLX_ATOM_NETLIST& netlist() { return m_design->netlist(); }
  NLX_RE_ROUTING& routing() { return m_design->routing(); }
  const DEV_DEVICE* device() const { return m_device; }
  const DEV_DIE_INFO* die() const { return m_die; }

  // An atom named by `path` (created in the namespace of `in`, the top
  // netlist by default) with its usual terms: a LUT DATAA.. (`inputs` of them)
  // and COMBOUT; a register D, CLK, ENA, CLR and Q; IO buffers and pads, PLLs
  // and clock buffers their input and output, a clock pulse block its direct
  // and delayed inputs and its pulse output. Null for an unknown type.
  NLX_ATOM_NODE* add_atom(uint16_t atom_type, const std::string& path, NLX_ATOM_NETLIST* in = nullptr, int inputs = 4);
  NLX_ATOM_NODE* add_lut(const std::string& path, int inputs = 4, uint64_t mask = 0x6996966996696996ull,
                         NLX_ATOM_NETLIST* in = nullptr);
  NLX_ATOM_NODE* add_ff(const std::string& path, NLX_ATOM_NETLIST* in = nullptr);
  // A box with an empty child netlist (and its own namespace).
  NLX_ATOM_NODE* add_box(const std::string& path, NLX_ATOM_NETLIST* in = nullptr);
  // A boundary port of a child netlist paired with a new box term of the same name.
  NLX_ATOM_NODE* add_box_port(NLX_ATOM_NODE* box, const std::string& name, bool input);

  // Connects output slot `out_slot` of `from` to `to`'s input of `type` and
  // literal (created when missing). Returns the sink term.
  NLX_ATOM_ITERM* connect(NLX_ATOM_NODE* from, NLX_ATOM_NODE* to, uint16_t type, uint16_t literal = 0,
                          size_t out_slot = 0);

  // Places an atom; "" or the reason it cannot go there. Names are the
  // device's ("X2_Y3_N1", or a routing element name for a register in mode 403).
  std::string place(NLX_ATOM_NODE* node, std::string_view location_name);
  std::string place(NLX_ATOM_NODE* node, uint32_t location);

  // Routes the connection into `sink` along `path` (routing gids, bit 31 set
  // or not, or element names): the source record of the driver, then the
  // elements, then the sink record. Records of the net's tree that already
  // follow the path are shared. The path must start at the driver's output
  // element and end at an element that drives the sink's pin (when the atoms
  // sit at place locations), and each step must be an edge of the graph.
  // "" or the reason it was refused (nothing is written then).
  std::string route(NLX_ATOM_ITERM* sink, const std::vector<uint32_t>& path);
  std::string route(NLX_ATOM_ITERM* sink, const std::vector<std::string>& names);
  // A shortest path (by hops, within the bounding box of the two ends grown
  // by `margin` tiles) from the net's existing tree or the driver's output
  // element to the sink's pin, over elements no other net of this fixture
  // uses. The first element is already part of the net when the net has a
  // tree. Empty when there is none.
  std::vector<uint32_t> find_path(const NLX_ATOM_ITERM* sink, int margin = 4);
  // A shortest free path between two routing elements (gids), both included.
  std::vector<uint32_t> find_element_path(uint32_t from_gid, uint32_t to_gid, int margin = 4);
  // find_path + route; "" or why not.
  std::string route_connection(NLX_ATOM_ITERM* sink, int margin = 4);

private:
  std::string route_nodes(NLX_ATOM_ITERM* sink, const std::vector<uint32_t>& nodes);
  std::vector<uint32_t> search(const std::vector<uint32_t>& starts, const std::vector<uint32_t>& targets, int32_t root,
                               int margin);
  void claim_tree(int32_t root);

  std::unique_ptr<NLX_DESIGN> m_design;
  const DEV_DEVICE* m_device = nullptr;
  const DEV_DIE_INFO* m_die = nullptr;
  std::string m_error;
  std::vector<int32_t> m_owner;    // routing node -> root record of the net using it (-1 free)
  std::vector<uint32_t> m_stamp;   // search marks
  std::vector<uint32_t> m_prev;
  uint32_t m_generation = 0;
};

struct NLX_GENERATE_OPTIONS {
  size_t atoms = 10000;
  uint32_t seed = 1;
  int lut_inputs = 4;
  // Use every n-th LAB half, so that LABs stay within their input limit.
  int half_stride = 2;
  // LUT inputs come from the registers of the last `source_window` pairs.
  int source_window = 48;
  // Search area of each route: the two ends' box grown by this many tiles.
  int route_margin = 4;
  bool place = true;
  bool route = true;
};

struct NLX_GENERATE_REPORT {
  size_t atoms = 0;
  size_t connections = 0;
  size_t routed = 0;
  size_t unrouted = 0;
  std::string error;
};

// Fills the fixture's device with a synthetic design: LUT/register pairs in
// LAB halves (LUT at z, its register at z + 1, fed by the LUT), LUT inputs
// driven by registers placed shortly before, names in a two-level hierarchy
// ("blk12|n1234"), every connection routed with find_path when asked.
// Deterministic for a seed.
NLX_GENERATE_REPORT nlx_generate_design(NLX_FIXTURE& fx, const NLX_GENERATE_OPTIONS& options);
