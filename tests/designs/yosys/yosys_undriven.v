// A module with wires nothing drives; written with write_blif -impltf, yosys
// leaves its constants $true, $false and $undef undriven too.
module yosys_undriven(input clk, input a, input b, output y, output z, output [1:0] w, output q);
  wire ghost;
  wire [1:0] ghost_bus;
  reg r;
  always @(posedge clk) r <= a ^ b;
  assign y = r & b;
  assign z = ghost_bus[1] | (a & b);
  assign w = ghost_bus;
  assign q = ghost;
endmodule
