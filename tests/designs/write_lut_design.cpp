// write_lut_design <luts> <seed> <file>: writes the generated LUT netlist of
// the benchmarks (bench_blif_gen.h) as BLIF, so that a test can compile a
// design larger than the committed ones without a large file in the tree.
#include <fmt/format.h>

#include <charconv>
#include <fstream>
#include <string>

#include "bench_blif_gen.h"

namespace {

bool read_number(const char* text, unsigned long* out)
{
  const std::string s(text);
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

int main(int argc, char** argv)
{
  unsigned long luts = 0, seed = 0;
  if (argc != 4 || !read_number(argv[1], &luts) || !read_number(argv[2], &seed) || luts < 1 || luts > 100000 ||
      seed > 0xFFFFFFFFul) {
    fmt::print(stderr, "usage: write_lut_design <luts 1..100000> <seed> <file>\n");
    return 2;
  }
  std::ofstream out(argv[3], std::ios::binary);
  out << blif_text(generate_blif_design(int(luts), uint32_t(seed)));
  out.close();
  if (!out) {
    fmt::print(stderr, "write_lut_design: cannot write {}\n", argv[3]);
    return 1;
  }
  return 0;
}
