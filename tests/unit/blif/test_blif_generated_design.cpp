// The generated LUT netlist of the benchmarks (and of write_lut_design) at
// small and large sizes: 64 distinct outputs, each a net of the design, and
// BLIF text that reads back with the same counts.
#include <gtest/gtest.h>

#include <set>

#include "bench_blif_gen.h"
#include "blif/blif.h"

TEST(generated_design, every_size_has_64_distinct_outputs_among_its_nets)
{
  for (int luts : {1, 50, 200, 300, 400, 500, 800}) {
    SCOPED_TRACE(luts);
    const BLIF_NETLIST b = generate_blif_design(luts, 1);
    ASSERT_EQ(b.outputs.size(), 64u);
    std::set<BLIF_NET_ID> seen;
    for (const BLIF_PORT& p : b.outputs) {
      ASSERT_LT(size_t(p.net), b.nets().size());
      seen.insert(p.net);
    }
    EXPECT_EQ(seen.size(), 64u);
    const BLIF_READ_RESULT back = blif_read_text(blif_text(b), "gen.blif");
    ASSERT_TRUE(back.ok()) << back.error_text();
    EXPECT_EQ(back.netlist.luts.size(), b.luts.size());
    EXPECT_EQ(back.netlist.latches.size(), b.latches.size());
    EXPECT_EQ(back.netlist.outputs.size(), 64u);
  }
}
