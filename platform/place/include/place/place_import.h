// Import of a LUT-level BLIF netlist into a design's atom netlist.
//
// What becomes of the BLIF objects (docs/placer.md has the full rules):
// - `.names` with inputs: a LUT (LCELL_COMB) named after its output net,
//   inputs DATAA.. in BLIF order, the BLIF mask as its table (replicated over
//   the unused variables, so they are don't-cares).
// - `.names` without inputs (constants): no atom; every sink of the net is
//   tied to VCC or GND instead.
// - One-input buffers (`.names a b` / `1 1`): swept, as synthesis tools write
//   one for every kept net alias. The sinks of `b` read the driver of `a`; a
//   primary output `b` keeps its own output buffer (or virtual pin) named
//   after `b`. The name `b` stays an alias of the net: the driving output
//   takes it as its own name, or, when the output has one already, `b`
//   becomes an instance name flagged ARX_INAME_FLAG_NET_ALIAS whose origin
//   is that name, so ECO words, assignments and the recompile find the net
//   by either name. A buffer that drives a register's clock is kept (the
//   clock keeps its name, its clock buffer and its CLOCK_PERIOD target).
//   Inverters are no buffers and stay.
// - Undriven nets (used but never driven, as synthesis tools leave them):
//   tied to ground, one warning per net (twenty named, then a count). The
//   names yosys gives its constants when it leaves them undriven are tied to
//   their value: `$true` to VCC, `$false` and `$undef` to ground.
// - `.latch`: a register (FF) named after its output net, D from the data net,
//   CLK from the control net (inverted for a falling edge), the init value in
//   the power-up parameter. Level-sensitive latches are refused.
// - Clocks: every distinct latch control net is a clock. While the device has
//   clock buffers left, the register clock inputs of a clock are fed through a
//   clock buffer (CLKBUF "<net>~clkbuf") and are global (the buffer's output
//   is marked auto-global); other sinks of the net keep the net's driver.
// - Primary inputs: a pad (IOPAD "<port>~pad") feeding an input buffer (IBUF
//   "<port>~input") that drives the net. Primary outputs: an output buffer
//   (OBUF "<port>~output") fed by the net, driving a pad ("<port>~pad").
//   When the IOs are virtual pins instead, each port is a LUT with node bit
//   41 (NLX_ATOM_BITS_VPIN) named "<port>~vpin": an input pin has no inputs
//   and drives the net, an output pin passes its one input (DATAA) on.
// - Model instances of the file (flattened by the reader): their atoms are
//   named "<instance>|<net>"; the result lists every formal port of each
//   instance with the outputs that carry its net (`instance_ports`).
// - Names are BLIF net names taken as they are as one level below the root
//   ("a[3]", "x/y", "a|b" all survive; in paths '|', ':' and '\' are escaped
//   by the name library). A name already taken gets "~2", "~3", ... appended.
#pragma once

#include <string>
#include <vector>

#include "blif/blif.h"
#include "nlx/nlx_instance_ports.h"

class NLX_DESIGN;
class NLX_ATOM_NODE;

// Where primary inputs and outputs go.
enum class PLACE_IO_MODE : uint8_t {
  AUTO,     // pads when every port fits on the device's pads, else virtual pins
  PADS,     // pads; refused when they do not fit
  VIRTUAL,  // virtual pins (LUTs in the core)
};
// "auto", "pads", "virtual".
const char* place_io_mode_name(PLACE_IO_MODE mode);

// Enum parameter of a register: its power-up (BLIF init) value.
inline constexpr uint16_t PLACE_ENUM_PARAM_POWER_UP = 120;
enum PLACE_POWER_UP : int { PLACE_POWER_UP_LOW = 0, PLACE_POWER_UP_HIGH = 1, PLACE_POWER_UP_DONT_CARE = 2, PLACE_POWER_UP_UNKNOWN = 3 };

// Traits the import leaves on the atoms: the line of the `.names` or `.latch`
// that made a LUT or register (node trait, 32-bit; -1 for atoms made
// otherwise), and the net an input port is attached to (input-port text).
inline constexpr const char* PLACE_TRAIT_BLIF_LINE = "blif_line";
inline constexpr const char* PLACE_TRAIT_BLIF_NET = "blif_net";

struct PLACE_IMPORT_OPTIONS {
  PLACE_IO_MODE io_mode = PLACE_IO_MODE::AUTO;
  bool clock_buffers = true;  // feed clocks through clock buffers (global)
  bool sweep_buffers = true;  // sweep one-input buffers (off: each stays a LUT)
  // Defaults overridden by the ini settings place_import_io (auto, pads,
  // virtual), place_import_clock_buffers and place_import_sweep_buffers
  // (on/off); bad values are listed in `problems` and keep the default.
  static PLACE_IMPORT_OPTIONS from_settings(std::vector<std::string>* problems = nullptr);
};

// The device's PLLs drive this many clocks (c0 ..); a RAM slice is one bit
// wide with up to this many address bits.
inline constexpr int PLACE_PLL_OUTPUTS = 4;
inline constexpr int PLACE_RAM_ADDRESS_BITS = 16;

struct PLACE_IMPORT_STATS {
  int luts = 0;            // LUTs from .names (virtual pins not counted)
  int registers = 0;
  int inputs = 0;          // primary inputs
  int outputs = 0;         // primary outputs
  int pads = 0;            // pads made
  int virtual_pins = 0;
  int clocks = 0;          // distinct latch control nets
  int clock_buffers = 0;
  int plls = 0;
  int rams = 0;            // RAM slices
  int chain_cells = 0;     // carry-chain cells: one per adder, plus carry-in and carry-out cells
  int constants = 0;       // constant nets (constant .names and undriven nets)
  int swept_buffers = 0;   // one-input buffers swept into the nets they drive
  int kept_buffers = 0;    // buffers kept because they drive a register clock
  int aliases = 0;         // swept buffers' names kept as names of their nets
  int undriven = 0;        // undriven nets tied to a constant
  int constant_ties = 0;   // inputs tied to a constant
  int atoms = 0;           // atoms made in all
};

struct PLACE_IMPORT_RESULT {
  std::vector<std::string> errors;    // "<file>:<line>: <problem>" or "<file>: <problem>"
  std::vector<std::string> warnings;  // the design was made; something deserves a look
  PLACE_IMPORT_STATS stats;
  PLACE_IO_MODE io_mode = PLACE_IO_MODE::PADS;  // the mode used
  std::vector<std::string> clocks;              // clock net names, in order of first use
  // The formal ports of every flattened model instance (BLIF_NETLIST::instances),
  // instance by instance in the netlist's order, each with the outputs that
  // carry its net in the design.
  std::vector<NLX_INSTANCE_PORT> instance_ports;
  bool ok() const { return errors.empty(); }
  std::string error_text() const;  // one line per error
};

// Undriven nets named one by one in the warnings; the rest are counted.
inline constexpr size_t PLACE_UNDRIVEN_NAMED = 20;

// Imports into `design`, whose top netlist must be empty and whose device
// must be known. On any error nothing is added to the design. The netlist is
// checked first (blif_check); every problem it has is an error, except
// undriven nets, which are tied to ground with a warning.
PLACE_IMPORT_RESULT place_import_blif(const BLIF_NETLIST& blif, NLX_DESIGN& design,
                                      const PLACE_IMPORT_OPTIONS& options = {});
// Reads (and checks) a file, then imports it; errors name the file as given.
PLACE_IMPORT_RESULT place_import_blif_file(const std::string& path, NLX_DESIGN& design,
                                           const PLACE_IMPORT_OPTIONS& options = {});

// Whether an atom is a virtual pin made by the import (a LUT with node bit 41).
bool place_is_virtual_pin(const NLX_ATOM_NODE* node);
