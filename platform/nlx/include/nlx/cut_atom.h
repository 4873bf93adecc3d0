// Atom tests that the fitter's steps share: which atoms belong to the
// periphery of the device, and which registers are marked to sit in the
// routing fabric (volu registers).
#pragma once

class NLX_ATOM_NODE;

class CUT_ATOM_UTIL {
public:
  // An atom the device can only hold in its periphery: I/O pads and buffers,
  // PLLs, clock buffers and clock gates, the JTAG block, network-on-chip
  // bridges, and a register placed in an I/O block. False for null, core
  // atoms (LUTs, registers, RAM, MAC, logic modules) and hierarchy nodes.
  static bool must_be_in_periphery(const NLX_ATOM_NODE* node);
  // A register whose mode marks it for the routing fabric (a pipeline
  // register of a routed connection), placed or not. False for null.
  static bool is_volu_marked_reg(const NLX_ATOM_NODE* node);
};
