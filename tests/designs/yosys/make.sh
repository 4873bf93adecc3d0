#!/bin/sh
# Writes the yosys-made fixtures from their Verilog (Debian's yosys 0.23):
# flip-flops reach the BLIF as .latch through dffunmap; everything else is
# yosys's own output, unchanged.
set -e
cd "$(dirname "$0")"
yosys -q -p "read_verilog yosys_counter.v; synth -top yosys_counter; dffunmap; abc -lut 6; write_blif ../yosys_counter.blif"
yosys -q -p "read_verilog yosys_undriven.v; synth -top yosys_undriven; dffunmap; abc -lut 6; write_blif -impltf ../yosys_undriven.blif"
