// LUT-level BLIF: the in-memory netlist, the reader, the structural checks
// and the statistics. The rules the reader follows are in docs/blif.md.
#pragma once

#include <array>
#include <boost/unordered/unordered_flat_map.hpp>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "blif/blif_truth_table.h"

using BLIF_NET_ID = uint32_t;
inline constexpr BLIF_NET_ID BLIF_NO_NET = UINT32_MAX;

enum class BLIF_DRIVER_KIND : uint8_t { NONE, PRIMARY_INPUT, LUT, LATCH, BLOCK };

// What drives a net: `index` counts into BLIF_NETLIST::inputs, luts, latches or blocks.
struct BLIF_DRIVER {
  BLIF_DRIVER_KIND kind = BLIF_DRIVER_KIND::NONE;
  uint32_t index = 0;
  bool operator==(const BLIF_DRIVER&) const = default;
};

struct BLIF_NET {
  std::string name;
  int line = 0;  // where the file first names the net (0 when built in code)
  BLIF_DRIVER driver;
};

// A primary input or output.
struct BLIF_PORT {
  BLIF_NET_ID net = BLIF_NO_NET;
  int line = 0;
};

// A `.names` block: its input nets in file order (input 0 first) and the
// function as a mask over them. Mask bits at 2^inputs.size() and above are 0.
struct BLIF_LUT {
  std::vector<BLIF_NET_ID> inputs;
  BLIF_NET_ID output = BLIF_NO_NET;
  uint64_t mask = 0;
  int line = 0;
  BLIF_TRUTH_TABLE function() const { return BLIF_TRUTH_TABLE(static_cast<int>(inputs.size()), mask); }
};

// UNSPECIFIED: the `.latch` line names no type (and so no control net).
enum class BLIF_LATCH_TYPE : uint8_t { UNSPECIFIED, RISING_EDGE, FALLING_EDGE, ACTIVE_HIGH, ACTIVE_LOW, ASYNCHRONOUS };
// The values of the file's init field: 0, 1, 2 (don't care), 3 (unknown, the default).
enum class BLIF_LATCH_INIT : uint8_t { ZERO = 0, ONE = 1, DONT_CARE = 2, UNKNOWN = 3 };

struct BLIF_LATCH {
  BLIF_NET_ID d = BLIF_NO_NET;
  BLIF_NET_ID q = BLIF_NO_NET;
  BLIF_NET_ID clock = BLIF_NO_NET;  // BLIF_NO_NET without a control net (or with NIL)
  BLIF_LATCH_TYPE type = BLIF_LATCH_TYPE::UNSPECIFIED;
  BLIF_LATCH_INIT init = BLIF_LATCH_INIT::UNKNOWN;
  int line = 0;
};

// The blocks a `.subckt` may name: a PLL, a RAM slice and a one-bit adder
// (a carry-chain cell: sumout = a ^ b ^ cin, cout = majority(a, b, cin)).
enum class BLIF_BLOCK_MODEL : uint8_t { PLL, RAM, ADDER };

// One `formal=actual` word of a `.subckt`.
struct BLIF_BLOCK_PIN {
  std::string formal;
  BLIF_NET_ID net = BLIF_NO_NET;
  bool output = false;
  int line = 0;
};
// One `.param name value` line after a `.subckt` (`.cname name` names the block).
struct BLIF_BLOCK_PARAM {
  std::string name;
  std::string value;
  int line = 0;
};

// A `.subckt` of a known model with its pins in file order and its
// parameters. Formals and parameter names are checked against the model
// (docs/blif.md), values only for their form.
struct BLIF_BLOCK {
  BLIF_BLOCK_MODEL model = BLIF_BLOCK_MODEL::PLL;
  std::string name;  // `.cname`; empty when not given
  std::vector<BLIF_BLOCK_PIN> pins;
  std::vector<BLIF_BLOCK_PARAM> params;
  int line = 0;
  // Null when the block does not have it.
  const BLIF_BLOCK_PIN* find_pin(std::string_view formal) const;
  const BLIF_BLOCK_PARAM* find_param(std::string_view name) const;
};

// One instance of a model of the file, kept when the reader flattens it
// into the top model: the instance's path (its `.cname`, or "<model>_<k>";
// an instance inside another reads "<outer>|<inner>", as the names of its
// nets do), its model, and the top-model net each formal port is connected
// to, in the order of the `.subckt` line.
struct BLIF_INSTANCE_PIN {
  std::string formal;
  BLIF_NET_ID net = BLIF_NO_NET;
  bool output = false;  // an output of the model (else an input)
  int line = 0;
};
struct BLIF_INSTANCE {
  std::string path;
  std::string model;
  std::vector<BLIF_INSTANCE_PIN> pins;
  int line = 0;  // of the `.subckt`
};

// "pll", "ram", "adder".
std::string_view blif_block_model_name(BLIF_BLOCK_MODEL model);

// "re", "fe", "ah", "al", "as"; "" for UNSPECIFIED.
std::string_view blif_latch_type_name(BLIF_LATCH_TYPE type);

class BLIF_NETLIST {
public:
  std::string file_name;  // as messages show it
  std::string model;
  std::vector<BLIF_PORT> inputs;
  std::vector<BLIF_PORT> outputs;
  std::vector<BLIF_LUT> luts;
  std::vector<BLIF_LATCH> latches;
  std::vector<BLIF_BLOCK> blocks;
  // The instances of the file's own models, in the order they are flattened
  // (an instance before the instances inside it).
  std::vector<BLIF_INSTANCE> instances;

  const std::vector<BLIF_NET>& nets() const { return m_nets; }
  const BLIF_NET& net(BLIF_NET_ID id) const;  // an unknown id is an internal error
  const std::string& net_name(BLIF_NET_ID id) const { return net(id).name; }
  // BLIF_NO_NET when there is no such net.
  BLIF_NET_ID find_net(std::string_view name) const;
  // The net of that name, created (with `line`) when new.
  BLIF_NET_ID add_net(std::string_view name, int line = 0);
  // Makes room for `count` nets.
  void reserve_nets(size_t count);

  // Sets every net's driver from the ports, LUTs, latches and block outputs;
  // where a net has several (blif_check reports them), primary inputs win
  // over LUTs, LUTs over latches and latches over blocks, earlier over later.
  void resolve_drivers();

private:
  struct NAME_HASH {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::vector<BLIF_NET> m_nets;
  boost::unordered_flat_map<std::string, BLIF_NET_ID, NAME_HASH, std::equal_to<>> m_index;
};

// Appends the LUTs and latches of `from` to `into`, each net id passed
// through `net` (a callable BLIF_NET_ID -> BLIF_NET_ID; BLIF_NO_NET is
// passed too); with `keep_lines` false the copies carry line 0.
template <class NET_MAP>
void blif_append_luts_and_latches(BLIF_NETLIST& into, const BLIF_NETLIST& from, NET_MAP&& net, bool keep_lines)
{
  for (const BLIF_LUT& l : from.luts) {
    BLIF_LUT copy = l;
    for (BLIF_NET_ID& in : copy.inputs) in = net(in);
    copy.output = net(l.output);
    if (!keep_lines) copy.line = 0;
    into.luts.push_back(std::move(copy));
  }
  for (const BLIF_LATCH& r : from.latches) {
    BLIF_LATCH copy = r;
    copy.d = net(r.d);
    copy.q = net(r.q);
    copy.clock = net(r.clock);
    if (!keep_lines) copy.line = 0;
    into.latches.push_back(copy);
  }
}

// One problem of a file: "<file>:<line>: <problem>" (no line part when line is 0).
struct BLIF_DIAGNOSTIC {
  std::string file;
  int line = 0;
  std::string problem;
  std::string text() const;
};

// One line per diagnostic; past `max_lines`, one last line says how many more there are.
std::string blif_format_diagnostics(const std::vector<BLIF_DIAGNOSTIC>& diagnostics, size_t max_lines = 20);

struct BLIF_READ_OPTIONS {
  // Run blif_check after a successful parse (and fail on what it finds).
  bool check = true;
};

struct BLIF_READ_RESULT {
  BLIF_NETLIST netlist;  // complete only when ok()
  // A syntax error stops the reader, so there is then exactly one; the
  // checks report every problem they find, ordered by line.
  std::vector<BLIF_DIAGNOSTIC> errors;
  bool ok() const { return errors.empty(); }
  std::string error_text(size_t max_lines = 20) const { return blif_format_diagnostics(errors, max_lines); }
};

// Reads a file; messages name it as `path` is given.
BLIF_READ_RESULT blif_read_file(const std::string& path, const BLIF_READ_OPTIONS& options = {});
// Reads BLIF text; messages name it `file_name`.
BLIF_READ_RESULT blif_read_text(std::string_view text, std::string_view file_name,
                                const BLIF_READ_OPTIONS& options = {});

struct BLIF_CHECK_OPTIONS {
  // Report every used but undriven net. Importers that tie such nets to a
  // constant (and list them with blif_undriven_nets) switch this off.
  bool undriven_nets_are_errors = true;
};

// The structural checks: every net has at most one driver; every net that is
// used (LUT input, latch data or control, primary output) has one; primary
// outputs are listed once; no loop of LUTs and adders without a latch in it
// (one loop is reported, with its nets in signal order). Drivers are worked out from
// the ports, LUTs and latches, not taken from the nets.
std::vector<BLIF_DIAGNOSTIC> blif_check(const BLIF_NETLIST& netlist, const BLIF_CHECK_OPTIONS& options = {});

// A net that is used (LUT input, latch data or control, block input, primary
// output) but that nothing drives, with the line where the file first names it.
struct BLIF_UNDRIVEN_NET {
  BLIF_NET_ID net = BLIF_NO_NET;
  int line = 0;
};
// Every undriven net once, ordered by line.
std::vector<BLIF_UNDRIVEN_NET> blif_undriven_nets(const BLIF_NETLIST& netlist);

struct BLIF_STATS {
  std::array<int, BLIF_TRUTH_TABLE::MAX_INPUTS + 1> luts_by_inputs{};  // index: input count
  int luts = 0;
  int latches = 0;
  int clocks = 0;  // distinct latch control nets
  int blocks = 0;  // PLLs, RAM slices and adders
  int nets = 0;
  int inputs = 0;
  int outputs = 0;
  // Sinks of a net: LUT input pins, latch data and control pins, block input pins, primary outputs.
  int max_fanout = 0;
  BLIF_NET_ID max_fanout_net = BLIF_NO_NET;  // the first net with max_fanout sinks
  // LUTs on the longest path between primary inputs, latches and constants
  // on one side and primary outputs and latches on the other. LUTs without
  // inputs (constants) do not count; LUTs on or behind a combinational loop
  // are left out.
  int logic_depth = 0;
};

BLIF_STATS blif_stats(const BLIF_NETLIST& netlist);
// One line: "1173 LUTs (6:870 5:120 ...), 0 latches, 0 clocks, 1187 nets, 14 inputs, 8 outputs,
// max fan-out 40 (net n12), depth 9".
std::string blif_format_stats(const BLIF_NETLIST& netlist, const BLIF_STATS& stats);
