// The routing graph handed from one process to the next in a file: a graph
// read from its file answers every query as the built one does, and a file
// that does not fit (missing, damaged, cut short, of other programs or
// another device, outside the project folder) is never taken: the graph is
// built and one line says why.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "cfg/cfg.h"
#include "dev/rgv_graph_file.h"
#include "dev_test_util.h"

namespace fs = std::filesystem;

namespace {

// A fresh project folder whose graphs are handed over in its "zdb" folder.
struct PROJECT_FOLDER {
  fs::path root;
  fs::path folder;
  PROJECT_FOLDER()
  {
    std::string pattern = (fs::path(::testing::TempDir()) / "rgv_graph_file_XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    folder = root / "zdb";
    dev_set_route_graph_folder(folder.string(), root.string());
  }
  ~PROJECT_FOLDER()
  {
    dev_set_route_graph_folder({}, {});
    fs::remove_all(root);
  }
  fs::path file(const std::string& device) const { return folder / (device + ".rgv"); }
};

// The texts posted while it lives (the process's log cleared first).
struct POSTED {
  POSTED() { msg_clear_log(); }
  std::string text() const
  {
    std::string out;
    for (const MSG_LOG_RECORD& r : msg_log()) out += r.text + "\n";
    return out;
  }
};

std::shared_ptr<DEV_DEVICE> fresh_device(const std::string& part)
{
  auto built = DEV_DEVICE::build(part);
  if (!built) throw std::runtime_error(built.error);
  return *built;
}

const RGV_ROUTE_GRAPH& graph_of(const DEV_DEVICE& device, int die = 0)
{
  return *device.get_die(die)->get_rgv_die_info()->get_route_graph();
}

std::string bytes_of(const fs::path& path)
{
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& path, const std::string& bytes)
{
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Every query of the graph gives the same answer on both: counts, kinds,
// stored lists, each element with its delay, fan-in and fan-out (stored and
// derived), the estimates, the bytes held.
void expect_same_graph(const RGV_ROUTE_GRAPH& a, const RGV_ROUTE_GRAPH& b)
{
  ASSERT_EQ(a.size(), b.size());
  ASSERT_EQ(a.width(), b.width());
  ASSERT_EQ(a.height(), b.height());
  EXPECT_EQ(a.get_num_edges(), b.get_num_edges());
  EXPECT_EQ(a.get_redundant_edge_flag(), b.get_redundant_edge_flag());
  EXPECT_EQ(a.has_derived_fanout(), b.has_derived_fanout());
  EXPECT_EQ(a.kinds(), b.kinds());
  for (const uint16_t k : a.kinds()) EXPECT_EQ(a.count_of_kind(k), b.count_of_kind(k));
  EXPECT_TRUE(b.edge_area().whole);
  for (const bool fanout : {false, true}) {
    const RGV_TILE_LISTS& x = a.stored_lists(fanout);
    const RGV_TILE_LISTS& y = b.stored_lists(fanout);
    EXPECT_EQ(x.group_pattern, y.group_pattern);
    EXPECT_EQ(x.pattern_first, y.pattern_first);
    EXPECT_EQ(x.bound, y.bound);
    EXPECT_EQ(x.entries, y.entries);
  }
  // The same bytes, but for the spare room of the built graph's arrays.
  EXPECT_LE(b.memory_breakdown().total(), a.memory_breakdown().total());
  EXPECT_GT(b.memory_breakdown().total(), a.memory_breakdown().total() / 100 * 99);
  uint32_t differ = 0;
  for (uint32_t n = 0; n < a.size(); ++n) {
    const RGV_ROUTE_ELEMENT e = a.element(n), f = b.element(n);
    differ += e.get_element_enum() != f.get_element_enum() || e.get_x() != f.get_x() || e.get_y() != f.get_y() ||
              e.get_z() != f.get_z() || e.get_index() != f.get_index() || e.get_length() != f.get_length() ||
              e.get_direction() != f.get_direction() || e.get_flags() != f.get_flags() ||
              e.get_element_class() != f.get_element_class() || !(a.delay(n) == b.delay(n)) ||
              a.has_fanout(n) != b.has_fanout(n) || a.is_fanin_derived(n) != b.is_fanin_derived(n);
    const auto fo = a.fanout(n), go = b.fanout(n);
    const auto fi = a.fanin(n), gi = b.fanin(n);
    const auto fd = a.fanout_beyond_derived_dead_ends(n), gd = b.fanout_beyond_derived_dead_ends(n);
    differ += !std::equal(fo.begin(), fo.end(), go.begin(), go.end()) ||
              !std::equal(fi.begin(), fi.end(), gi.begin(), gi.end()) ||
              !std::equal(fd.begin(), fd.end(), gd.begin(), gd.end());
  }
  EXPECT_EQ(differ, 0u) << "elements whose answers differ";
  for (int x0 = 0; x0 < a.width(); x0 += 3)
    for (int y0 = 0; y0 < a.height(); y0 += 3) {
      EXPECT_EQ(a.lower_bound_delay_xy(x0, y0, a.width() - 1 - x0, y0 / 2),
                b.lower_bound_delay_xy(x0, y0, b.width() - 1 - x0, y0 / 2));
      EXPECT_EQ(a.estimate_delay_xy(x0, y0, a.width() - 1, a.height() - 1),
                b.estimate_delay_xy(x0, y0, b.width() - 1, b.height() - 1));
    }
}

}  // namespace

// The first process builds the graph and writes the file; the next one reads
// it, and its graph is the built one, query for query, on every die (the
// dies of a member share one file). A graph read from its file builds the
// edges of an area and of the whole die again as a built one does (its
// derived lists' rule is made from the layout).
TEST(devRgvGraphFile, ReadGraphAnswersAsTheBuiltOne)
{
  for (const std::string part : {"ZX1S", "ZX2M", "ZX2D"}) {
    SCOPED_TRACE(part);
    PROJECT_FOLDER project;
    const uint64_t reads = dev_route_graph_reads();
    const POSTED first_posted;
    // The first die builds the graph and writes the file; the other die of
    // a two-die member reads it.
    const auto built = fresh_device(part);
    for (int d = 0; d < built->get_num_dies(); ++d) graph_of(*built, d);
    EXPECT_EQ(dev_route_graph_reads(), reads + uint64_t(built->get_num_dies() - 1));
    EXPECT_FALSE(dev_route_graph_was_read(&graph_of(*built)));
    EXPECT_NE(first_posted.text().find("routing graph of " + part + ": built in"), std::string::npos)
        << first_posted.text();
    EXPECT_NE(first_posted.text().find("zdb/" + part + ".rgv: there is no such file yet); written to zdb/" + part +
                                       ".rgv for the next process"),
              std::string::npos)
        << first_posted.text();
    ASSERT_TRUE(fs::is_regular_file(project.file(part)));
    EXPECT_EQ(std::distance(fs::directory_iterator(project.folder), fs::directory_iterator()), 1)
        << "a temporary is left beside the file";

    const POSTED second_posted;
    const uint64_t reads_before = dev_route_graph_reads();
    const auto read = fresh_device(part);
    for (int d = 0; d < read->get_num_dies(); ++d) {
      SCOPED_TRACE(d);
      EXPECT_TRUE(dev_route_graph_was_read(&graph_of(*read, d)));
      expect_same_graph(graph_of(*built, 0), graph_of(*read, d));
    }
    EXPECT_EQ(dev_route_graph_reads(), reads_before + uint64_t(read->get_num_dies()));
    EXPECT_EQ(second_posted.text().find("routing graph of"), std::string::npos)
        << "a read is quiet: " << second_posted.text();
    EXPECT_EQ(built->get_routing_graph_id(), read->get_routing_graph_id());

    if (part == "ZX2M") {
      const RGV_GRAPH_AREA area = RGV_GRAPH_AREA::columns(4, 11);
      dev_set_route_graph_area(built->get_die(0), area);
      dev_set_route_graph_area(read->get_die(0), area);
      const RGV_ROUTE_GRAPH& a = graph_of(*built);
      const RGV_ROUTE_GRAPH& b = graph_of(*read);
      uint32_t differ = 0;
      for (uint32_t n = 0; n < a.size(); ++n) {
        const auto fo = a.area_fanout(n), go = b.area_fanout(n);
        const auto fi = a.area_fanin(n), gi = b.area_fanin(n);
        differ += !std::equal(fo.begin(), fo.end(), go.begin(), go.end()) ||
                  !std::equal(fi.begin(), fi.end(), gi.begin(), gi.end()) ||
                  a.fanout_complete(n) != b.fanout_complete(n) || a.fanin_complete(n) != b.fanin_complete(n);
      }
      EXPECT_EQ(differ, 0u) << "lists of the area that differ";
      dev_set_route_graph_area(built->get_die(0), RGV_GRAPH_AREA::whole_die());
      dev_set_route_graph_area(read->get_die(0), RGV_GRAPH_AREA::whole_die());
      expect_same_graph(a, b);
    }
  }
}

// A file that does not fit is never taken and never an error: the graph is
// built (the same graph), one line says why, and the file is written anew
// for the next process.
TEST(devRgvGraphFile, AFileThatDoesNotFitIsBuiltAgainSayingWhy)
{
  PROJECT_FOLDER project;
  const auto reference = fresh_device("ZX1S");
  graph_of(*reference);
  const fs::path file = project.file("ZX1S");
  const std::string good = bytes_of(file);
  ASSERT_GT(good.size(), 1000u);
  // Another device's file under this device's name.
  fresh_device("ZX2M")->get_die(0)->get_route_info();
  const std::string other_device = bytes_of(project.file("ZX2M"));
  ASSERT_FALSE(other_device.empty());

  auto flip = [](size_t at) { return [at](std::string& b) { b[at < b.size() ? at : b.size() / 2] ^= 0x20; }; };
  struct CASE {
    const char* name;
    std::function<void(std::string&)> change;  // of the good file's bytes
    const char* why;
  };
  const CASE cases[] = {
      {"a byte of the edge lists flipped", flip(good.size() / 2), "its contents are damaged (checksum)"},
      {"the last byte flipped", flip(good.size() - 1), "its contents are damaged (checksum)"},
      {"cut short", [](std::string& b) { b.resize(b.size() - 1000); }, "bytes long, its header says"},
      {"cut inside the header", [](std::string& b) { b.resize(50); }, "it is cut short (50 bytes"},
      {"empty", [](std::string& b) { b.clear(); }, "it is cut short (0 bytes"},
      {"longer", [](std::string& b) { b += "more"; }, "bytes long, its header says"},
      {"not a graph file", [](std::string& b) { b = std::string(2000, 'x'); }, "it is not a routing graph file"},
      // The header: magic (8 bytes), format and layout versions (4 each),
      // the layout's hash (8), 4 reserved, the build id's size (4), the
      // build id (32), the device's name (24), the payload's size and
      // checksum (8 each).
      {"the format version changed", flip(8), "it is of another format"},
      {"the layout hash changed", flip(16), "it was made from another layout of the die"},
      {"written by other programs", flip(32), "other programs (another build) wrote it"},
      {"the device's name changed", flip(65), "it holds the graph of Zx1S"},
      {"another device's file", [&](std::string& b) { b = other_device; }, "it holds the graph of ZX2M"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = good;
    c.change(bytes);
    write_bytes(file, bytes);
    const POSTED posted;
    const auto device = fresh_device("ZX1S");
    const RGV_ROUTE_GRAPH& g = graph_of(*device);
    EXPECT_FALSE(dev_route_graph_was_read(&g));
    EXPECT_NE(posted.text().find("routing graph of ZX1S: built in"), std::string::npos) << posted.text();
    EXPECT_NE(posted.text().find(c.why), std::string::npos) << posted.text();
    EXPECT_NE(posted.text().find("written to zdb/ZX1S.rgv for the next process"), std::string::npos) << posted.text();
    expect_same_graph(graph_of(*reference), g);
    EXPECT_EQ(bytes_of(file), good) << "the file is not written anew";
  }

  // A folder in the file's place: built, and not written.
  fs::remove(file);
  fs::create_directories(file / "x");
  {
    const POSTED posted;
    const auto device = fresh_device("ZX1S");
    EXPECT_FALSE(dev_route_graph_was_read(&graph_of(*device)));
    EXPECT_NE(posted.text().find("it is not a plain file); not written ("), std::string::npos) << posted.text();
    EXPECT_TRUE(fs::is_directory(file / "x"));
  }
  fs::remove_all(file);

  // What a writer killed before its rename left (a temporary named after a
  // process that is gone) is never read, and is cleaned up.
  const fs::path left = project.folder / "ZX1S.rgv.tmp.999999999.1";
  write_bytes(left, good);
  {
    const POSTED posted;
    const auto device = fresh_device("ZX1S");
    EXPECT_FALSE(dev_route_graph_was_read(&graph_of(*device)));
    EXPECT_NE(posted.text().find("there is no such file yet"), std::string::npos) << posted.text();
    EXPECT_FALSE(fs::exists(left));
    EXPECT_EQ(bytes_of(file), good);
  }
}

// The folder must lie inside the project folder, links resolved; ini
// `route_graph_file` off hands nothing over.
TEST(devRgvGraphFile, NothingOutsideTheProjectFolderAndNothingWhenSwitchedOff)
{
  PROJECT_FOLDER outside;
  PROJECT_FOLDER project;
  fs::create_symlink(outside.root, project.folder);
  {
    const POSTED posted;
    const auto device = fresh_device("ZX1S");
    EXPECT_FALSE(dev_route_graph_was_read(&graph_of(*device)));
    EXPECT_NE(posted.text().find("lies outside the project folder); not written"), std::string::npos) << posted.text();
    EXPECT_FALSE(fs::exists(outside.root / "ZX1S.rgv"));
  }
  fs::remove(project.folder);

  {
    const CFG_SCOPED_VALUE off("route_graph_file", "off");
    const POSTED posted;
    const auto device = fresh_device("ZX1S");
    EXPECT_FALSE(dev_route_graph_was_read(&graph_of(*device)));
    EXPECT_EQ(posted.text().find("routing graph of"), std::string::npos) << posted.text();
    EXPECT_FALSE(fs::exists(project.folder));
  }
}

// A die's delay estimates between tiles are its graph's: asked before there
// is a graph (the graph is built for them), or again and again while a
// graph is obtained on a thread of its own (a build hands them out as soon
// as it knows them, before its edges), every answer is the finished
// graph's, whose estimates are those of the rates it gives.
TEST(devRgvGraphFile, TheDelayEstimatesOfADieAreItsGraphsWhileItIsBuiltAndAfter)
{
  for (const std::string part : {"ZX1S", "ZX2M"}) {
    SCOPED_TRACE(part);
    const auto first = fresh_device(part);
    const DEV_DIE_INFO* die = first->get_die(0);
    ASSERT_FALSE(die->get_rgv_die_info()->is_route_graph_built());
    const RGV_DELAY_ESTIMATES asked = die->get_delay_estimates();
    ASSERT_TRUE(die->get_rgv_die_info()->is_route_graph_built());
    const RGV_ROUTE_GRAPH& graph = graph_of(*first);
    EXPECT_EQ(asked, graph.delay_estimates());
    EXPECT_GT(asked.typ_ps_per_tile_h, 1);
    EXPECT_GT(asked.typ_entry_exit_ps, 0);
    for (int x = 0; x < graph.width(); x += 2)
      for (int y = 0; y < graph.height(); y += 3) {
        EXPECT_EQ(asked.estimate_delay_xy(x, y, graph.width() - 1 - x, y / 2),
                  graph.estimate_delay_xy(x, y, graph.width() - 1 - x, y / 2));
        EXPECT_EQ(asked.lower_bound_delay_xy(x, y, 0, graph.height() - 1),
                  graph.lower_bound_delay_xy(x, y, 0, graph.height() - 1));
      }

    PROJECT_FOLDER project;
    const auto device = fresh_device(part);
    const DEV_DIE_INFO* building = device->get_die(0);
    std::vector<RGV_DELAY_ESTIMATES> answers;
    {
      DEV_ROUTE_GRAPH_AHEAD ahead(building);
      ASSERT_TRUE(ahead.started());
      // Asked once the build is under way (asked before, the first answer
      // would build the graph here).
      const RGV_DIE_INFO* rgv = building->get_rgv_die_info();
      while (!rgv->is_route_graph_being_built() && !rgv->is_route_graph_built()) std::this_thread::yield();
      do {
        answers.push_back(building->get_delay_estimates());
      } while (!building->get_rgv_die_info()->is_route_graph_built());
      ahead.wait();
    }
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(std::count(answers.begin(), answers.end(), asked), std::ptrdiff_t(answers.size()))
        << "answers other than the finished graph's estimates";
    EXPECT_EQ(graph_of(*device).delay_estimates(), asked);
  }
}
