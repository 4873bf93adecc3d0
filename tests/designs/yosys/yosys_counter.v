// An 8-bit loadable counter whose state, enable and outputs yosys keeps under
// several names (each alias becomes a one-input buffer .names).
module yosys_counter(input clk, input rst, input en, input ld, input [3:0] load,
                     output [7:0] q, output [7:0] q_copy, output wrap, output odd_n);
  reg [7:0] count;
  (* keep *) wire en_kept = en;
  (* keep *) wire [7:0] state = count;
  wire [7:0] next = ld ? {4'b0, load} : count + 8'd1;
  always @(posedge clk)
    if (rst) count <= 8'd0;
    else if (en_kept) count <= next;
  assign q = state;
  assign q_copy = count;
  assign wrap = &count & en;
  assign odd_n = ~count[0];
endmodule
