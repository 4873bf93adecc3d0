// A chain of small DSP-like channels (an LFSR, an accumulator, a saturating
// compare and a 4-tap delay line each), flattened by yosys, which keeps the
// channels' wires under their hierarchical names: many one-input buffers.
module channel #(parameter SEED = 16'hACE1) (
    input clk, input rst, input en, input [15:0] in, output [15:0] out, output hit);
  reg [15:0] lfsr;
  reg [19:0] acc;
  reg [15:0] tap0, tap1, tap2, tap3;
  wire [15:0] mixed = in ^ lfsr;
  wire [19:0] sum = acc + {4'b0, mixed} - {4'b0, tap3};
  wire over = sum[19] | (sum[18:16] != 3'b0);
  wire [15:0] clipped = over ? 16'hFFFF : sum[15:0];
  always @(posedge clk) begin
    if (rst) begin
      lfsr <= SEED; acc <= 0; tap0 <= 0; tap1 <= 0; tap2 <= 0; tap3 <= 0;
    end else if (en) begin
      lfsr <= {lfsr[14:0], lfsr[15] ^ lfsr[13] ^ lfsr[12] ^ lfsr[10]};
      acc <= sum;
      tap0 <= mixed; tap1 <= tap0; tap2 <= tap1; tap3 <= tap2;
    end
  end
  assign out = clipped ^ {tap1[7:0], tap2[15:8]};
  assign hit = (clipped[15:8] == lfsr[7:0]);
endmodule

module yosys_mesh #(parameter N = 8) (
    input clk, input rst, input en, input [15:0] din, output [15:0] dout, output [N-1:0] hits);
  wire [15:0] link [0:N];
  assign link[0] = din;
  genvar i;
  generate
    for (i = 0; i < N; i = i + 1) begin : ch
      channel #(.SEED(16'hACE1 + i * 16'h1F3)) u (
          .clk(clk), .rst(rst), .en(en), .in(link[i]), .out(link[i + 1]), .hit(hits[i]));
    end
  endgenerate
  assign dout = link[N];
endmodule
