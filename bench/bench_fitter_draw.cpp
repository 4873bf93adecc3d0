// The floorplan pictures of the largest member (ZX3L): the full-device SVG
// with every tile recoloured (a heat map's worst case) and a thousand lines,
// and the drawing file of that device, written and read back.
#include <cstdio>
#include <filesystem>

#include "bench_common.h"
#include "dev/dev.h"
#include "nlx/nlx_fixture.h"
#include "plek_fitter_draw_tcl.h"
#include "plek_svg.h"

// Times two jobs on one set of device cells, taking the median of five runs for each. The scene
// and occupancy are built once before the clock starts, so the first figure covers only layout and
// SVG writing. The same cells then go into a file record that is saved and loaded under one name.
// A fixture or file failure ends the run with status 1.
int main()
{
  NLX_FIXTURE fx("ZX3L");
  if (!fx.ok()) {
    std::fprintf(stderr, "bench_fitter_draw: %s\n", fx.error().c_str());
    return 1;
  }
  DRAW_STATE state;
  state.device = collect_device_cells(*fx.die()->get_place_info(), *fx.die());
  const int16_t w = state.device.width, h = state.device.height;
  SVG_SCENE scene;
  // The remainder 0 to 9 over 9 spans heat 0 to 1 in ten steps, and adjacent tiles always differ:
  // x=1, y=5 gives 12 % 10 = 2, so about 0.22.
  for (int16_t x = 0; x < w; ++x)
    for (int16_t y = 0; y < h; ++y) scene.cell_colors.insert({{x, y}, heat_map_colour(float((x * 7 + y) % 10) / 9)});
  // The remainders keep both ends of each line within the w by h grid.
  for (int i = 0; i < 1000; ++i)
    scene.lines.push_back({SVG_SEGMENT{float(i % w), float(i % h), float((i * 3) % w), float((i * 5) % h), 0xFFFF0000u, 2}});
  SVG_OCCUPANCY occupied(size_t(w), std::vector<bool>(size_t(h), true));

  std::vector<double> times;
  size_t bytes = 0;
  for (int run = 0; run < 5; ++run) {
    const double start = bench_now_s();
    bytes = write_svg(layout_svg_canvas(state, scene, &occupied)).size();
    times.push_back(bench_now_s() - start);
  }
  bench_figure("fitter_draw.svg_full_device_zx3l", bench_median(times) * 1000, "ms");
  bench_figure("fitter_draw.svg_full_device_zx3l_size", double(bytes) / 1024, "KiB");

  DRAW_FILE_RECORD record{state.device, {}, {}};
  const std::string file = (std::filesystem::temp_directory_path() / "bench_fitter_draw").string();
  // Drops the SVG times, which would otherwise skew the second median.
  times.clear();
  for (int run = 0; run < 5; ++run) {
    const double start = bench_now_s();
    // An empty string from the save means success; the load is tried only then.
    if (!tie_save_gz(file, record).empty() || !tie_load_gz(file)) {
      std::fprintf(stderr, "bench_fitter_draw: the drawing file did not round-trip\n");
      return 1;
    }
    times.push_back(bench_now_s() - start);
  }
  bench_figure("fitter_draw.draw_file_roundtrip_zx3l", bench_median(times) * 1000, "ms");
  bench_figure("fitter_draw.draw_file_size_zx3l", double(std::filesystem::file_size(gz_file_name(file))) / 1024, "KiB");
  std::filesystem::remove(gz_file_name(file));
  return 0;
}
