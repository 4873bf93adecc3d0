// Snapshot names, database paths, the snapshot files and the snapshot
// database of a revision.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>

#include <fmt/format.h>

#include "cfg/cfg.h"
#include "fio/fio.h"
#include "fixture_designs.h"
#include "msg/msg.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_fixture.h"
#include "nlx/nlx_kept_image.h"
#include "nlx/nlx_routing.h"
#include "zhd/zdb_path_sys.h"
#include "zhd/zhd_assignments.h"
#include "zhd/zhd_enum_sys.h"
#include "zhd/zhd_env.h"
#include "zhd/zhd_project.h"
#include "zhd/zhd_snapshot_files.h"
#include "ztl/ztl_serial.h"

namespace {

namespace fs = std::filesystem;

// The condition of the internal error `f` raises ("" when none).
template <class F>
std::string internal_error_of(F&& f)
{
  MSG_INTERNAL_ERROR::set_test_mode(true);
  std::string condition;
  try {
    f();
  } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
    condition = e.condition + " @" + fs::path(e.file).filename().string();
  }
  MSG_INTERNAL_ERROR::set_test_mode(false);
  return condition;
}

// ------------------------------------------------------------------ ZDB_PATH

TEST(ZdbPath, TextFormOfTheSetters)
{
  ZDB_PATH p;
  EXPECT_EQ(p.to_string(), "//////");
  EXPECT_EQ(p.get_joined_length(), 6u);
  EXPECT_TRUE(p.is_empty());
  p.set_root({"a", "b", "c", "d"});
  EXPECT_EQ(p.to_string(), "a/b/c/d///");
  p.set_component_4("final");
  p.set_iteration(3);
  EXPECT_EQ(p.to_string(), "a/b/c/d/final/3/");
  p.set_component(6, "routing");
  EXPECT_EQ(p.to_string(), "a/b/c/d/final/3/routing");
  p.set_root({"v", "l", "n", "1.0"});
  EXPECT_EQ(p.to_string(), "v/l/n/1.0///") << "set_root clears components 4, 5 and 6";
  p.set_iteration(0);
  EXPECT_EQ(p.get_component(5), "0");
  EXPECT_EQ(p.get_location(), (ZDB_VLNV{"v", "l", "n", "1.0"}));
  EXPECT_EQ(zdb_root_vlnv().to_string(), "_null/_null/_zdb_root/1.0");
}

TEST(ZdbPath, NegativeIterationIsAnInternalError)
{
  ZDB_PATH p;
  EXPECT_EQ(internal_error_of([&] { p.set_iteration(-1); }), "iter >= 0 @zdb_path_sys.h");
  EXPECT_EQ(p.to_string(), "//////");
}

TEST(ZdbPath, JoinedLengthFollowsEverySetter)
{
  std::mt19937 rng(7);
  const std::string texts[] = {"", "a", "final", "scratch", "_zdb_root", "routing", "123456789"};
  ZDB_PATH p;
  for (int step = 0; step < 2000; ++step) {
    const std::string& t = texts[rng() % std::size(texts)];
    switch (rng() % 4) {
      case 0: p.set_root({t, texts[rng() % 7], t, "1.0"}); break;
      case 1: p.set_component_4(t); break;
      case 2: p.set_iteration(int(rng() % 100000)); break;
      default: p.set_component(int(rng() % 7), t); break;
    }
    ASSERT_EQ(p.get_joined_length(), p.to_string().size()) << "step " << step << ": " << p.to_string();
  }
}

TEST(ZdbPath, NumericComponents)
{
  const std::pair<const char*, bool> cases[] = {{"0", true},   {"7", true},      {"123", true}, {"007", false},
                                                {"", false},   {"01", false},    {"1a", false}, {"routing", false},
                                                {"eco", false}, {"-1", false}};
  for (const auto& [text, numeric] : cases) EXPECT_EQ(is_numeric_path_component(text), numeric) << '"' << text << '"';
}

// ------------------------------------------------------------- snapshot names

TEST(SnapshotNames, AllNamesRoundTripInOrder)
{
  const char* expected[] = {"none",    "source",      "elaborated", "partitioned", "wysiwyg", "synthesized",
                            "planned", "early_placed", "placed",     "routed",      "retimed", "fastforward",
                            "final",   "_all",        "legacy",     "live",        "invalid"};
  ASSERT_EQ(ZHD_SNAPSHOT::count, 17);
  for (int v = 0; v < ZHD_SNAPSHOT::count; ++v) {
    ZHD_SNAPSHOT s = *ZHD_SNAPSHOT::from_int(v);
    EXPECT_STREQ(s.to_string(), expected[v]);
    EXPECT_EQ(ZHD_SNAPSHOT::parse(expected[v]).value(), v);
  }
  EXPECT_EQ(int(ZHD_SNAPSHOT_BASE::final), 12);
  EXPECT_FALSE(ZHD_SNAPSHOT::from_int(17));
  EXPECT_FALSE(ZHD_SNAPSHOT::try_parse("Final"));
}

TEST(SnapshotNames, EmptyAndUnknownTextsAreInternalErrors)
{
  EXPECT_EQ(internal_error_of([] { ZHD_SNAPSHOT::parse(""); }), "!str.empty() @zhd_enum_sys.h");
  EXPECT_EQ(internal_error_of([] { ZHD_SNAPSHOT::parse("fin"); }),
            "Parse error: invalid enum string 'fin'. @zhd_enum_sys.h");
}

TEST(SnapshotNames, StagesAndRelabelNames)
{
  const std::pair<ZHD_SNAPSHOT_BASE::ENUM, const char*> stages[] = {
      {ZHD_SNAPSHOT_BASE::final, "finalize"}, {ZHD_SNAPSHOT_BASE::retimed, "retime"},
      {ZHD_SNAPSHOT_BASE::routed, "route"},   {ZHD_SNAPSHOT_BASE::placed, "place"},
      {ZHD_SNAPSHOT_BASE::planned, "plan"},   {ZHD_SNAPSHOT_BASE::synthesized, "plan"},
      {ZHD_SNAPSHOT_BASE::source, ""},        {ZHD_SNAPSHOT_BASE::live, ""}};
  for (const auto& [s, stage] : stages) EXPECT_STREQ(zhd_stage_of_snapshot(s), stage) << ZHD_SNAPSHOT(s).to_string();
  EXPECT_EQ(zhd_parse_relabel_snapshot("finalized"), ZHD_SNAPSHOT(ZHD_SNAPSHOT_BASE::final));
  EXPECT_EQ(zhd_parse_relabel_snapshot("placed"), ZHD_SNAPSHOT(ZHD_SNAPSHOT_BASE::placed));
  EXPECT_FALSE(zhd_parse_relabel_snapshot("early_placed"));
  EXPECT_FALSE(zhd_parse_relabel_snapshot(""));
}

// ------------------------------------------------------------- files on disk

class SnapshotFiles : public ::testing::Test {
protected:
  void SetUp() override
  {
    m_dir = fs::temp_directory_path() / ("zhd_snap_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
  }
  void TearDown() override { fs::remove_all(m_dir); }

  std::string path(const std::string& leaf) const { return (m_dir / leaf).string(); }
  std::string read(const std::string& file) const
  {
    std::string text;
    EXPECT_TRUE(fio_read_file(file, &text)) << file;
    return text;
  }
  void write(const std::string& file, const std::string& bytes) const
  {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  }
  // Every file under the test folder with its content.
  std::map<std::string, std::string> tree() const
  {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(m_dir))
      out[fs::relative(e.path(), m_dir).string()] = e.is_regular_file() ? read(e.path().string()) : "<folder>";
    return out;
  }
  void expect_no_temporaries() const
  {
    for (const auto& e : fs::recursive_directory_iterator(m_dir)) {
      std::string name = e.path().filename().string();
      EXPECT_FALSE(fio_is_temporary_name(name)) << e.path();
      EXPECT_NE(name.rfind("_tmp", 0), 0u) << e.path();
    }
  }
  // The small fixture design at routed or final.
  std::unique_ptr<NLX_FIXTURE> small(bool final_stage) const
  {
    auto fx = std::make_unique<NLX_FIXTURE>("ZX1S");
    EXPECT_EQ(fixture_build_small_design(*fx, final_stage), "");
    return fx;
  }
  ZHD_STATE_FILE_INFO info(ZHD_SNAPSHOT s, int iteration = 1) const
  {
    ZHD_STATE_FILE_INFO i;
    i.location = zdb_root_vlnv();
    i.snapshot = s;
    i.iteration = iteration;
    return i;
  }

  fs::path m_dir;
};

TEST_F(SnapshotFiles, TenThousandAtomDesignRoundTripsThroughTheThreeFiles)
{
  NLX_FIXTURE fx("ZX2M");
  ASSERT_TRUE(fx.ok()) << fx.error();
  NLX_GENERATE_OPTIONS opt;
  opt.atoms = 10000;
  opt.lut_inputs = 3;
  ASSERT_EQ(nlx_generate_design(fx, opt).error, "");
  ASSERT_GT(fx.routing().record_count(), 0);
  ASSERT_TRUE(zhd_write_state_files(m_dir.string(), fx.design(), info(ZHD_SNAPSHOT_BASE::routed, 4)));
  for (const char* f : {ZHD_STATE_FILE, ZHD_NETLIST_FILE_NAME, ZHD_ROUTING_FILE_NAME}) EXPECT_TRUE(fs::exists(path(f)));
  // Both companions are serialised files in their own right; the routing
  // lives in the .rt file only.
  ZTL_SERIAL_READER netlist(read(path(ZHD_NETLIST_FILE_NAME)), ZHD_NETLIST_KIND, ZHD_SNAPSHOT_SCHEMA, "netlist");
  ZTL_SERIAL_READER routing(read(path(ZHD_ROUTING_FILE_NAME)), ZHD_ROUTING_KIND, ZHD_SNAPSHOT_SCHEMA, "rt");
  for (const char* tag : {"DEVC", "NAMS", "NETL", "PLAC", "CONN"}) {
    EXPECT_TRUE(netlist.has_section(tag)) << tag;
    EXPECT_FALSE(routing.has_section(tag)) << tag;
  }
  EXPECT_FALSE(netlist.has_section("ROUT"));
  EXPECT_GT(routing.section("ROUT").remaining(), size_t(fx.routing().record_count()) * 8);

  std::unique_ptr<NLX_DESIGN> loaded;
  ZHD_STATE_FILE_INFO got;
  ZHD_STATUS s = zhd_read_state_files(m_dir.string(), &loaded, &got);
  ASSERT_TRUE(s) << s.error;
  EXPECT_EQ(nlx_compare_designs(fx.design(), *loaded), "");
  EXPECT_EQ(got.snapshot, ZHD_SNAPSHOT_BASE::routed);
  EXPECT_EQ(got.iteration, 4);
  EXPECT_EQ(got.atoms, 10000u);
  EXPECT_EQ(got.routing_records, uint64_t(fx.routing().record_count()));
  expect_no_temporaries();
}

// A large companion is read in runs side by side on threads: each run lands
// in its own place, so the files check and the design loads as read in one
// piece (a run read to another place fails the files' checksums); a file
// cut short is refused either way.
TEST_F(SnapshotFiles, CompanionsReadInRunsOnThreadsLoadAsReadWhole)
{
  NLX_FIXTURE fx("ZX2M");
  ASSERT_TRUE(fx.ok()) << fx.error();
  NLX_GENERATE_OPTIONS opt;
  opt.atoms = 3000;
  opt.lut_inputs = 3;
  ASSERT_EQ(nlx_generate_design(fx, opt).error, "");
  ASSERT_TRUE(zhd_write_state_files(m_dir.string(), fx.design(), info(ZHD_SNAPSHOT_BASE::routed)));
  ASSERT_GT(fs::file_size(path(ZHD_NETLIST_FILE_NAME)), 40000u);
  struct CASE {
    const char* least;
    const char* run;
  };
  for (const CASE c : {CASE{"1", "4096"}, CASE{"1", "999"}, CASE{"1", "65537"}, CASE{"1000000000", "4096"}}) {
    SCOPED_TRACE(std::string("least ") + c.least + ", run " + c.run);
    CFG_SCOPED_VALUE least("zhd_read_threads_least_bytes", c.least);
    CFG_SCOPED_VALUE run("zhd_read_run_bytes", c.run);
    std::unique_ptr<NLX_DESIGN> loaded;
    ZHD_STATE_FILE_INFO got;
    ZHD_STATUS s = zhd_read_state_files(m_dir.string(), &loaded, &got);
    ASSERT_TRUE(s) << s.error;
    EXPECT_EQ(nlx_compare_designs(fx.design(), *loaded), "");
  }
  const std::string netlist = read(path(ZHD_NETLIST_FILE_NAME));
  write(path(ZHD_NETLIST_FILE_NAME), netlist.substr(0, netlist.size() - 5000));
  CFG_SCOPED_VALUE least("zhd_read_threads_least_bytes", "1");
  CFG_SCOPED_VALUE run("zhd_read_run_bytes", "4096");
  std::unique_ptr<NLX_DESIGN> loaded;
  ZHD_STATE_FILE_INFO got;
  const ZHD_STATUS s = zhd_read_state_files(m_dir.string(), &loaded, &got);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error.find("truncated"), std::string::npos) << s.error;
}

// A design with a partition block keeps each block's share of the routing
// in a section of its own, in the routing file beside the tables; the state
// reads back into the same routing, record for record.
TEST_F(SnapshotFiles, PartitionSharesOfTheRoutingGoToTheRoutingFile)
{
  auto fx = small(true);
  ASSERT_GT(fx->routing().used_record_count(), 0);
  ASSERT_TRUE(zhd_write_state_files(m_dir.string(), fx->design(), info(ZHD_SNAPSHOT_BASE::final)));
  ZTL_SERIAL_READER netlist(read(path(ZHD_NETLIST_FILE_NAME)), ZHD_NETLIST_KIND, ZHD_SNAPSHOT_SCHEMA, "netlist");
  ZTL_SERIAL_READER routing(read(path(ZHD_ROUTING_FILE_NAME)), ZHD_ROUTING_KIND, ZHD_SNAPSHOT_SCHEMA, "rt");
  const std::string share = nlx_routing_section_tag(1);
  EXPECT_EQ(routing.tags(), (std::vector<std::string>{NLX_ROUTING_GRAPH_SECTION, "RTAB", share}));
  for (const std::string& tag : netlist.tags()) EXPECT_FALSE(nlx_is_routing_section(tag)) << tag;

  std::unique_ptr<NLX_DESIGN> loaded;
  ZHD_STATE_FILE_INFO got;
  ZHD_STATUS s = zhd_read_state_files(m_dir.string(), &loaded, &got);
  ASSERT_TRUE(s) << s.error;
  EXPECT_EQ(nlx_compare_designs(fx->design(), *loaded), "");
  EXPECT_EQ(loaded->routing().records(), fx->routing().records());
  EXPECT_EQ(loaded->routing().header(), fx->routing().header());
  EXPECT_EQ(loaded->routing().port_info(), fx->routing().port_info());
  EXPECT_EQ(nlx_design_to_image(*loaded), nlx_design_to_image(fx->design()));
}

// A state's routing holds element ids of the routing graph it was made on.
// The state names that graph; a load on another graph is refused, naming
// the snapshot, and changes no file. A state written before the graph was
// named loads when each of its records fits the graph (element exists,
// each step an edge) and is refused the same way when one does not.
TEST_F(SnapshotFiles, RoutingOfAnotherRoutingGraphIsRefused)
{
  struct CASE {
    const char* what;
    const char* part;
    bool routed;                         // the design has routing records
    std::optional<FIXTURE_ROUTING_REWRITE> how;
    uint64_t value;
    std::vector<std::string> refusal;    // empty: loads
  } cases[] = {
      {"as written", "ZX1S", true, std::nullopt, 0, {}},
      {"another graph",
       "ZX1S",
       true,
       FIXTURE_ROUTING_REWRITE::GRAPH_ID,
       0x1234,
       {"snapshot 'routed': '",
        "the routing was made for another routing graph of device ZX1S (it was made on routing "
        "graph (layout 1, 0000000000001234), the device's is (layout 1, ",
        "); the design must be compiled again"}},
      {"nothing routed: no graph named, none rewritten", "ZX1S", false, FIXTURE_ROUTING_REWRITE::GRAPH_ID, 0x1234, {}},
      {"no graph named, records fit", "ZX1S", true, FIXTURE_ROUTING_REWRITE::NO_GRAPH_ID, 0, {}},
      {"no graph named, records fit, two dies", "ZX2D", true, FIXTURE_ROUTING_REWRITE::NO_GRAPH_ID, 0, {}},
      {"no graph named, records shifted, two dies",
       "ZX2D",
       true,
       FIXTURE_ROUTING_REWRITE::SHIFT,
       1,
       {"the routing was made for another routing graph of device ZX2D (routing record "}},
      {"no graph named, records shifted",
       "ZX1S",
       true,
       FIXTURE_ROUTING_REWRITE::SHIFT,
       1,
       {"snapshot 'routed': '", "the routing was made for another routing graph of device ZX1S (routing record ",
        "which the device's routing graph does not connect); the design must be compiled again"}},
      {"no graph named, records past the graph",
       "ZX1S",
       true,
       FIXTURE_ROUTING_REWRITE::SHIFT,
       0x7F000000,
       {"the routing was made for another routing graph of device ZX1S (routing record ",
        "which the device does not have); the design must be compiled again"}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    NLX_FIXTURE fx(c.part);
    ASSERT_TRUE(fx.ok()) << fx.error();
    NLX_GENERATE_OPTIONS opt;
    opt.atoms = 200;
    opt.route = c.routed;
    ASSERT_EQ(nlx_generate_design(fx, opt).error, "");
    ASSERT_EQ(fx.routing().record_count() > 0, c.routed);
    const std::string folder = path(c.what);
    fs::create_directories(folder);
    ASSERT_TRUE(zhd_write_state_files(folder, fx.design(), info(ZHD_SNAPSHOT_BASE::routed)));
    ZTL_SERIAL_READER routing(read(folder + "/" + ZHD_ROUTING_FILE_NAME), ZHD_ROUTING_KIND, ZHD_SNAPSHOT_SCHEMA, "rt");
    // A design that names no routing element names no routing graph either.
    EXPECT_EQ(routing.tags(), c.routed ? (std::vector<std::string>{NLX_ROUTING_GRAPH_SECTION, "ROUT"})
                                       : (std::vector<std::string>{"ROUT"}));
    if (c.how && c.routed) {
      ASSERT_EQ(fixture_rewrite_state_routing(folder, *c.how, c.value), "");
    }
    const auto files = tree();
    const NLX_ATOM_ID next_id = NLX_ATOM_NODE::get_next_id();
    std::unique_ptr<NLX_DESIGN> loaded;
    ZHD_STATE_FILE_INFO got;
    const ZHD_STATUS s = zhd_read_state_files(folder, &loaded, &got);
    if (c.refusal.empty()) {
      ASSERT_TRUE(s) << s.error;
      EXPECT_EQ(nlx_compare_designs(fx.design(), *loaded), "");
      EXPECT_EQ(loaded->routing().records(), fx.routing().records());
    } else {
      EXPECT_FALSE(s);
      EXPECT_FALSE(loaded);
      EXPECT_EQ(NLX_ATOM_NODE::get_next_id(), next_id);
      size_t at = 0;
      for (const std::string& piece : c.refusal) {
        const size_t found = s.error.find(piece, at);
        EXPECT_NE(found, std::string::npos) << "'" << piece << "' in: " << s.error;
        if (found != std::string::npos) at = found + piece.size();
      }
    }
    EXPECT_EQ(tree(), files) << "a load never writes";
  }
}

// Every kind of damage to every file is refused with a message naming the
// file; nothing is made and the atom-id counter is as it was.
TEST_F(SnapshotFiles, DamagedTruncatedAndForeignFilesAreRefused)
{
  auto routed = small(false);
  auto final_fx = small(true);
  final_fx->add_lut("extra");  // so that both companions differ from the routed ones
  const std::string good = path("good"), other = path("other");
  fs::create_directories(good);
  fs::create_directories(other);
  ASSERT_TRUE(zhd_write_state_files(good, routed->design(), info(ZHD_SNAPSHOT_BASE::routed)));
  ASSERT_TRUE(zhd_write_state_files(other, final_fx->design(), info(ZHD_SNAPSHOT_BASE::final)));

  // A .zdb whose content is written with another schema or design schema.
  auto rewritten_zdb = [&](uint32_t schema, uint32_t design_schema) {
    ZTL_SERIAL_READER r(read(good + "/" + ZHD_STATE_FILE), ZHD_STATE_KIND, ZHD_SNAPSHOT_SCHEMA, "x");
    ZTL_SERIAL_CURSOR c = r.section("SNAP");
    std::string payload(c.remaining(), '\0');
    c.raw(payload.data(), payload.size());
    // The design schema follows the design kind text "zorvant-design".
    size_t at = payload.find(NLX_DESIGN_KIND) + std::string(NLX_DESIGN_KIND).size();
    std::memcpy(payload.data() + at, &design_schema, 4);
    ZTL_SERIAL_WRITER w(ZHD_STATE_KIND, schema);
    w.begin_section("SNAP");
    w.raw(payload.data(), payload.size());
    w.end_section();
    return w.finish();
  };

  struct CASE {
    const char* what;
    const char* file;
    std::function<void(const std::string& f)> damage;
    const char* expected;  // part of the message
  };
  const CASE cases[] = {
      {"zdb truncated", ZHD_STATE_FILE, [&](const std::string& f) { write(f, read(f).substr(0, read(f).size() / 2)); },
       ZHD_STATE_FILE},
      {"zdb byte flipped", ZHD_STATE_FILE,
       [&](const std::string& f) {
         std::string b = read(f);
         b[b.size() / 2] ^= 0x20;
         write(f, b);
       },
       ZHD_STATE_FILE},
      {"zdb empty", ZHD_STATE_FILE, [&](const std::string& f) { write(f, ""); }, ZHD_STATE_FILE},
      {"zdb missing", ZHD_STATE_FILE, [&](const std::string& f) { fs::remove(f); }, ZHD_STATE_FILE},
      {"zdb newer schema", ZHD_STATE_FILE,
       [&](const std::string& f) { write(f, rewritten_zdb(ZHD_STATE_RECORD_SCHEMA + 1, NLX_DESIGN_SCHEMA)); },
       "schema version"},
      {"design newer schema", ZHD_STATE_FILE,
       [&](const std::string& f) { write(f, rewritten_zdb(ZHD_SNAPSHOT_SCHEMA, NLX_DESIGN_SCHEMA + 1)); },
       "schema version"},
      {"netlist truncated", ZHD_NETLIST_FILE_NAME,
       [&](const std::string& f) { write(f, read(f).substr(0, read(f).size() - 9)); }, ZHD_NETLIST_FILE_NAME},
      {"netlist byte flipped", ZHD_NETLIST_FILE_NAME,
       [&](const std::string& f) {
         std::string b = read(f);
         b[b.size() / 3] ^= 0x01;
         write(f, b);
       },
       ZHD_NETLIST_FILE_NAME},
      {"netlist missing", ZHD_NETLIST_FILE_NAME, [&](const std::string& f) { fs::remove(f); }, ZHD_NETLIST_FILE_NAME},
      {"rt truncated", ZHD_ROUTING_FILE_NAME, [&](const std::string& f) { write(f, read(f).substr(0, 40)); },
       ZHD_ROUTING_FILE_NAME},
      {"rt of another snapshot", ZHD_ROUTING_FILE_NAME,
       [&](const std::string& f) {
         fs::copy_file(other + "/" + ZHD_ROUTING_FILE_NAME, f, fs::copy_options::overwrite_existing);
       },
       "another snapshot"},
      {"netlist of another snapshot", ZHD_NETLIST_FILE_NAME,
       [&](const std::string& f) {
         fs::copy_file(other + "/" + ZHD_NETLIST_FILE_NAME, f, fs::copy_options::overwrite_existing);
       },
       "another snapshot"},
  };
  for (const CASE& c : cases) {
    const std::string dir = path("case");
    fs::remove_all(dir);
    fs::copy(good, dir);
    c.damage(dir + "/" + c.file);
    std::unique_ptr<NLX_DESIGN> design;
    ZHD_STATE_FILE_INFO got, before;
    got.iteration = 99;
    before = got;
    NLX_ATOM_ID next = NLX_ATOM_NODE::get_next_id();
    ZHD_STATUS s = zhd_read_state_files(dir, &design, &got);
    EXPECT_FALSE(s) << c.what;
    EXPECT_NE(s.error.find(c.expected), std::string::npos) << c.what << ": " << s.error;
    EXPECT_EQ(design, nullptr) << c.what;
    EXPECT_EQ(got, before) << c.what;
    EXPECT_EQ(NLX_ATOM_NODE::get_next_id(), next) << c.what << ": atom ids were consumed";
  }
  std::unique_ptr<NLX_DESIGN> design;
  ZHD_STATE_FILE_INFO got;
  EXPECT_TRUE(zhd_read_state_files(good, &design, &got)) << "the intact copy still loads";
}

TEST_F(SnapshotFiles, AnUnsaveableDesignWritesNothing)
{
  auto fx = small(true);
  // A routed sink whose atom is gone: the routing names a port not in the design.
  NLX_ATOM_NODE* ff = fx->netlist().get_atom_by_id(6);
  ASSERT_NE(ff, nullptr);
  ASSERT_TRUE(ff->is_ff());
  fx->netlist().delete_node(ff);
  ZHD_STATUS s = zhd_write_state_files(m_dir.string(), fx->design(), info(ZHD_SNAPSHOT_BASE::final));
  EXPECT_FALSE(s);
  EXPECT_NE(s.error.find("cannot be saved"), std::string::npos) << s.error;
  EXPECT_TRUE(tree().empty());
  s = zhd_store_snapshot(path("db"), ZHD_SNAPSHOT_BASE::final, fx->design(), nullptr);
  EXPECT_FALSE(s);
  EXPECT_FALSE(fs::exists(path("db")));
}

// A store told that the design was found saveable and what was written since
// looks at what that names: an unsaveable write it names, or any write when
// it does not name every write, is found; an offer for another design, or
// one a store took already, leaves the store to check the whole design.
TEST_F(SnapshotFiles, AStoreToldWhatWasWrittenSinceTheDesignWasSaveableChecksThat)
{
  struct CASE {
    const char* what;
    bool name_records;  // the offer names the sink's records
    bool complete;      // and says it names every write
    bool other_design;  // the offer is for another design
    bool taken_before;  // a store took the offer before
    bool stored;        // the unsaveable design is stored
  } cases[] = {
      {"the offer names the write", true, true, false, false, false},
      {"the offer does not name every write", false, false, false, false, false},
      {"the offer is for another design", false, true, true, false, false},
      {"a store took the offer already", false, true, false, true, false},
      {"the offer names every write but not this one: taken at its word", false, true, false, false, true},
  };
  // The fixtures' atoms leave the process's atom ids as they found them.
  struct IDS {
    NLX_ATOM_ID next = NLX_ATOM_NODE::get_next_id();
    ~IDS()
    {
      NLX_ATOM_ALLOW_ID_MANIPULATION allow;
      NLX_ATOM_NODE::reset_next_id(next);
    }
  } ids;
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    auto fx = small(true);
    auto other = small(true);
    NLX_ATOM_NODE* ff = fx->netlist().get_atom_by_id(6);
    ASSERT_NE(ff, nullptr);
    NLX_IMAGE_CHANGES since;
    since.complete = c.complete;
    for (const NLX_ATOM_ITERM* t : ff->iterms())
      for (int32_t r : fx->routing().raw_sink_records(t))
        if (c.name_records) since.records.push_back(r);
    ASSERT_TRUE(!c.name_records || !since.records.empty());
    if (c.taken_before) {
      zhd_offer_saveable_since(fx->design(), since);
      ASSERT_TRUE(zhd_store_snapshot(path("before"), ZHD_SNAPSHOT_BASE::final, fx->design(), nullptr));
    }
    // A routed sink whose atom is gone: the routing names a port not in the design.
    fx->netlist().delete_node(ff);
    if (!c.taken_before) zhd_offer_saveable_since(c.other_design ? other->design() : fx->design(), since);
    const std::string db = path(fmt::format("db{}", &c - cases));
    ZHD_STATUS s = zhd_store_snapshot(db, ZHD_SNAPSHOT_BASE::final, fx->design(), nullptr);
    EXPECT_EQ(bool(s), c.stored) << s.error;
    if (!c.stored) {
      EXPECT_NE(s.error.find("cannot be saved"), std::string::npos) << s.error;
    }
    zhd_forget_saveable_offer();
  }
}

// ------------------------------------------------------------- the database

TEST_F(SnapshotFiles, StoringMakesCurrentAndInvalidatesLaterSnapshots)
{
  const std::string db = path("zdb/top");
  auto routed = small(false);
  auto final_fx = small(true);
  ASSERT_TRUE(zhd_store_snapshot(db, ZHD_SNAPSHOT_BASE::routed, routed->design(), nullptr));
  ASSERT_TRUE(zhd_store_snapshot(db, ZHD_SNAPSHOT_BASE::final, final_fx->design(), nullptr));
  std::vector<ZHD_SNAPSHOT> available;
  ASSERT_TRUE(zhd_available_snapshots(db, &available));
  EXPECT_EQ(available, (std::vector<ZHD_SNAPSHOT>{ZHD_SNAPSHOT_BASE::routed, ZHD_SNAPSHOT_BASE::final}));

  // A second store at final is a new iteration past any folder an
  // interrupted write left; the older iteration and such leftovers go.
  const std::string final_folder = zhd_snapshot_folder(db, zdb_root_vlnv(), ZHD_SNAPSHOT_BASE::final);
  fs::create_directories(final_folder + "/4");
  fs::create_directories(final_folder + "/_tmpdead01");
  ZDB_PATH p;
  ASSERT_TRUE(zhd_store_snapshot(db, ZHD_SNAPSHOT_BASE::final, final_fx->design(), nullptr, &p));
  EXPECT_EQ(p.to_string(), "_null/_null/_zdb_root/1.0/final/5/");
  EXPECT_TRUE(fs::exists(final_folder + "/5/partition.zdb"));
  for (const char* gone : {"1", "4", "_tmpdead01"}) EXPECT_FALSE(fs::exists(final_folder + "/" + gone)) << gone;

  // A commit at placed: routed and final are neither listed nor loadable.
  ASSERT_TRUE(zhd_store_snapshot(db, ZHD_SNAPSHOT_BASE::placed, routed->design(), nullptr));
  ASSERT_TRUE(zhd_available_snapshots(db, &available));
  EXPECT_EQ(available, (std::vector<ZHD_SNAPSHOT>{ZHD_SNAPSHOT_BASE::placed}));
  for (ZHD_SNAPSHOT gone : {ZHD_SNAPSHOT(ZHD_SNAPSHOT_BASE::routed), ZHD_SNAPSHOT(ZHD_SNAPSHOT_BASE::final)}) {
    ZHD_LOADED_SNAPSHOT loaded;
    ZHD_STATUS s = zhd_load_snapshot(db, gone, &loaded);
    EXPECT_FALSE(s);
    EXPECT_NE(s.error.find("available: placed"), std::string::npos) << s.error;
    EXPECT_FALSE(fs::exists(zhd_snapshot_folder(db, zdb_root_vlnv(), gone)));
  }
  ZHD_LOADED_SNAPSHOT loaded;
  ASSERT_TRUE(zhd_load_snapshot(db, ZHD_SNAPSHOT_BASE::placed, &loaded));
  EXPECT_EQ(nlx_compare_designs(routed->design(), *loaded.design), "");
  EXPECT_EQ(loaded.meta.current, ZHD_SNAPSHOT_BASE::placed);
  EXPECT_EQ(loaded.path.to_string(), "_null/_null/_zdb_root/1.0/placed/1/");
  expect_no_temporaries();

  ASSERT_TRUE(zhd_invalidate_snapshots(db, {ZHD_SNAPSHOT_BASE::placed, ZHD_SNAPSHOT_BASE::final}));
  ASSERT_TRUE(zhd_available_snapshots(db, &available));
  EXPECT_TRUE(available.empty());
}

TEST_F(SnapshotFiles, AFailedCommitPointLeavesTheDatabaseAsItWas)
{
  const std::string db = path("zdb/top");
  auto routed = small(false);
  auto final_fx = small(true);
  ASSERT_TRUE(zhd_store_snapshot(db, ZHD_SNAPSHOT_BASE::routed, routed->design(), nullptr));
  auto before = tree();
  // design.meta cannot be replaced (a folder stands in the way of the rename).
  const std::string meta = db + "/" + ZHD_META_FILE;
  std::string text = read(meta);
  fs::remove(meta);
  fs::create_directories(meta + "/blocker");
  before.erase(fs::relative(meta, m_dir).string());
  auto expected = before;
  expected[fs::relative(meta, m_dir).string()] = "<folder>";
  expected[fs::relative(meta + "/blocker", m_dir).string()] = "<folder>";
  ZHD_STATUS s = zhd_store_snapshot(db, ZHD_SNAPSHOT_BASE::final, final_fx->design(), nullptr);
  EXPECT_FALSE(s);
  EXPECT_EQ(tree(), expected) << "no new iteration and no temporary file stays";
  expect_no_temporaries();
}

TEST_F(SnapshotFiles, DamagedDesignMetaIsRefusedAndNothingIsWritten)
{
  const std::string db = path("zdb/top");
  auto routed = small(false);
  ASSERT_TRUE(zhd_store_snapshot(db, ZHD_SNAPSHOT_BASE::routed, routed->design(), nullptr));
  const std::string meta = db + "/" + ZHD_META_FILE;
  const std::string good = read(meta);
  const std::pair<const char*, std::string> cases[] = {
      {"truncated", good.substr(0, good.size() / 2)},
      {"not json", "version 1\n"},
      {"newer", std::string(good).replace(good.find("\"version\": 1"), 12, "\"version\": 2")},
      {"unknown snapshot", std::string(good).replace(good.find("\"routed\""), 8, "\"rooted\"")},
      {"other format", std::string(good).replace(good.find("zorvant design database"), 7, "another")},
  };
  for (const auto& [what, text] : cases) {
    write(meta, text);
    auto before = tree();
    ZHD_DATABASE_META m;
    ZHD_STATUS s = zhd_read_database_meta(db, &m);
    EXPECT_FALSE(s) << what;
    EXPECT_NE(s.error.find(ZHD_META_FILE), std::string::npos) << what << ": " << s.error;
    EXPECT_FALSE(zhd_store_snapshot(db, ZHD_SNAPSHOT_BASE::final, routed->design(), nullptr)) << what;
    ZHD_LOADED_SNAPSHOT loaded;
    EXPECT_FALSE(zhd_load_snapshot(db, ZHD_SNAPSHOT_BASE::routed, &loaded)) << what;
    EXPECT_EQ(tree(), before) << what;
  }
}

TEST_F(SnapshotFiles, PartitionLocationsThatLeadOutOfTheDatabaseAreRefused)
{
  const std::string db = path("zdb/top");
  auto routed = small(false);
  ASSERT_TRUE(zhd_store_snapshot(db, ZHD_SNAPSHOT_BASE::routed, routed->design(), nullptr));
  const std::string meta = db + "/" + ZHD_META_FILE;
  const std::string good = read(meta);
  ASSERT_NE(good.find("\"partitions\": []"), std::string::npos) << good;
  // A partition list whose location leads elsewhere: the file is damaged,
  // and nothing is written or removed because of it.
  for (const char* name : {"..", ".", "../../../outside", "a/b", "a\\b", ""}) {
    const std::string entry = fmt::format(
        "\"partitions\": [{{\"name\": \"p\", \"instance\": \"u\", \"id\": 1, \"location\": [\"_null\", "
        "\"_null\", \"{}\", \"1.0\"], \"parent\": \"\", \"imported\": false, \"rework\": false, \"debug\": false}}]",
        name);
    write(meta, std::string(good).replace(good.find("\"partitions\": []"), 16, entry));
    auto before = tree();
    ZHD_DATABASE_META m;
    ZHD_STATUS s = zhd_read_database_meta(db, &m);
    EXPECT_FALSE(s) << name;
    EXPECT_NE(s.error.find("cannot name a folder"), std::string::npos) << name << ": " << s.error;
    EXPECT_FALSE(zhd_store_snapshot(db, ZHD_SNAPSHOT_BASE::final, routed->design(), nullptr)) << name;
    EXPECT_EQ(tree(), before) << name;
  }
  // Nor does a store take such a list.
  write(meta, good);
  ZHD_PARTITION_RECORD bad;
  bad.name = "p";
  bad.instance = "u";
  bad.location = zdb_partition_vlnv("../../x");
  const std::vector<ZHD_PARTITION_RECORD> records{bad};
  auto before = tree();
  ZHD_STATUS s = zhd_store_snapshot(db, ZHD_SNAPSHOT_BASE::final, routed->design(), &records);
  EXPECT_FALSE(s);
  EXPECT_NE(s.error.find("partition 'p' cannot be stored"), std::string::npos) << s.error;
  EXPECT_EQ(tree(), before);
}

// ------------------------------------------------------- snapshots as changes

// A generated design whose snapshots are stored as changes against a whole
// one (whatever its size), and the edits an ECO session makes to it.
class DeltaSnapshots : public SnapshotFiles {
protected:
  void SetUp() override
  {
    SnapshotFiles::SetUp();
    m_any_size.emplace("zhd_snapshot_delta_min_bytes", "0");
    m_db = path("zdb/top");
    m_final = zhd_snapshot_folder(m_db, zdb_root_vlnv(), ZHD_SNAPSHOT_BASE::final);
    m_fx = std::make_unique<NLX_FIXTURE>("ZX2M");
    ASSERT_TRUE(m_fx->ok()) << m_fx->error();
    NLX_GENERATE_OPTIONS opt;
    opt.atoms = 600;
    opt.lut_inputs = 3;
    ASSERT_EQ(nlx_generate_design(*m_fx, opt).error, "");
  }

  // The nth LUT of the design.
  NLX_ATOM_NODE* lut(size_t nth) const
  {
    for (NLX_ATOM_NODE* n : m_fx->netlist().raw_nodes())
      if (n->is_lcell_comb() && nth-- == 0) return n;
    return nullptr;
  }
  // A routed input of the nth LUT.
  NLX_ATOM_ITERM* routed_input(size_t nth) const
  {
    for (NLX_ATOM_ITERM* in : lut(nth)->iterms())
      if (!m_fx->routing().raw_sink_records(in).empty()) return in;
    return nullptr;
  }
  // Stores the design at final; the iteration's folder.
  std::string store(const NLX_DESIGN& design)
  {
    ZDB_PATH p;
    EXPECT_TRUE(zhd_store_snapshot(m_db, ZHD_SNAPSHOT_BASE::final, design, nullptr, &p));
    return zhd_state_folder(m_db, p);
  }
  // Stored as changes: the .zdb file and the two delta files alone (the
  // whole companions written beside the deltas, and their temporaries, gone).
  bool is_delta(const std::string& folder) const
  {
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++files;
    return fs::exists(folder + "/" + ZHD_NETLIST_FILE_NAME + ZHD_DELTA_SUFFIX) &&
           fs::exists(folder + "/" + ZHD_ROUTING_FILE_NAME + ZHD_DELTA_SUFFIX) &&
           fs::exists(folder + "/" + ZHD_STATE_FILE) && files == 3;
  }
  std::vector<std::string> iterations() const
  {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(m_final)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // The loaded snapshot is the design that was stored: equal by content,
  // and its image byte for byte the one a whole write of it stores.
  void expect_loads_as(const NLX_DESIGN& design, const std::string& what)
  {
    ZHD_LOADED_SNAPSHOT loaded;
    ZHD_STATUS s = zhd_load_snapshot(m_db, ZHD_SNAPSHOT_BASE::final, &loaded);
    ASSERT_TRUE(s) << what << ": " << s.error;
    EXPECT_EQ(nlx_compare_designs(design, *loaded.design), "") << what;
    EXPECT_TRUE(nlx_design_to_image(design) == nlx_design_to_image(*loaded.design)) << what;
  }

  // The generated design stored whole at final in a project, which is then
  // opened and the snapshot loaded as the fitter's design (closed again by
  // a LOADED_PROJECT's end).
  void load_project()
  {
    const std::string folder = path("p/top");
    {
      ZHD_STATUS status;
      std::unique_ptr<ZHD_PROJECT> project = ZHD_PROJECT::create(folder, "top", true, &status);
      ASSERT_TRUE(project) << status.error;
      project->assignments().set_global(ZHD_DEVICE, "ZX2M");
      project->mark_assignments_modified();
      ASSERT_TRUE(project->export_assignments());
      m_db = project->database_folder("top");
    }
    m_final = zhd_snapshot_folder(m_db, zdb_root_vlnv(), ZHD_SNAPSHOT_BASE::final);
    ASSERT_TRUE(zhd_store_snapshot(m_db, ZHD_SNAPSHOT_BASE::final, m_fx->design(), nullptr));
    ASSERT_TRUE(zhd_project_open(folder, ""));
    ZHD_BUILD_OPTIONS build;
    build.snapshot = ZHD_SNAPSHOT_BASE::final;
    build.stage = "finalize";
    ZHD_STATUS s = zhd_create_fitter_netlist(build);
    ASSERT_TRUE(s) << s.error;
  }
  struct LOADED_PROJECT {
    ~LOADED_PROJECT()
    {
      zhd_delete_fitter_netlist();
      if (zhd_is_project_open()) static_cast<void>(zhd_project_close(false));
    }
  };
  // The nth LUT of the loaded design.
  static NLX_ATOM_NODE* loaded_lut(size_t nth)
  {
    for (NLX_ATOM_NODE* n : TREN_ENV::get_env()->get_nlx_design().netlist().raw_nodes())
      if (n->is_lcell_comb() && nth-- == 0) return n;
    return nullptr;
  }

  std::optional<CFG_SCOPED_VALUE> m_any_size;
  std::string m_db, m_final;
  std::unique_ptr<NLX_FIXTURE> m_fx;
};

TEST_F(DeltaSnapshots, CommitsInARowAndAnUndoLoadAsWholeWritesDo)
{
  const std::string first = store(m_fx->design());
  EXPECT_FALSE(is_delta(first)) << "the first iteration is whole";
  const std::string original = nlx_design_to_image(m_fx->design());

  struct EDIT {
    const char* what;
    std::function<void()> apply;
  };
  const EDIT edits[] = {
      {"a LUT mask", [&] { lut(10)->set_lutmask(NLX_LUTMASK(3, 0x96)); }},
      {"two LUTs swap places",
       [&] {
         NLX_ATOM_NODE* a = lut(20);
         NLX_ATOM_NODE* b = lut(250);
         const uint32_t la = a->get_location_index(), lb = b->get_location_index();
         const auto ea = a->get_location_element(), eb = b->get_location_element();
         a->set_location(eb, lb);
         b->set_location(ea, la);
       }},
      {"a routed connection ripped up",
       [&] {
         NLX_ATOM_ITERM* in = routed_input(200);
         ASSERT_NE(in, nullptr);
         NLX_RE_ROUTING_MODIFIER rip(m_fx->routing(), "rip");
         rip.erase(in);
       }},
      {"a new LUT fed by an old one",
       [&] {
         NLX_ATOM_NODE* made = m_fx->add_lut("eco|made", 2);
         m_fx->connect(lut(30), made, NLX_IPORT::DATAA);
       }},
  };
  for (const EDIT& e : edits) {
    e.apply();
    const std::string folder = store(m_fx->design());
    EXPECT_TRUE(is_delta(folder)) << e.what;
    expect_loads_as(m_fx->design(), e.what);
    EXPECT_EQ(iterations(), (std::vector<std::string>{"1", fs::path(folder).filename().string()}))
        << e.what << ": the whole base and the new iteration stay, the iterations between go";
  }

  // The undo: the design as it was first stored, stored again.
  NLX_LOAD_RESULT undone = nlx_design_from_image(original, "original");
  ASSERT_TRUE(undone) << undone.error;
  const std::string folder = store(*undone.design);
  EXPECT_TRUE(is_delta(folder));
  EXPECT_LT(fs::file_size(folder + "/" + ZHD_ROUTING_FILE_NAME + ZHD_DELTA_SUFFIX), 4096u)
      << "the undone design is its base: the delta copies all of it";
  expect_loads_as(*undone.design, "undo");

  // Another design altogether is stored whole, and the old base goes.
  NLX_FIXTURE other("ZX2M");
  NLX_GENERATE_OPTIONS opt;
  opt.atoms = 600;
  opt.lut_inputs = 3;
  opt.seed = 9;
  ASSERT_EQ(nlx_generate_design(other, opt).error, "");
  const std::string whole = store(other.design());
  EXPECT_FALSE(is_delta(whole));
  EXPECT_EQ(iterations(), std::vector<std::string>{fs::path(whole).filename().string()});
  expect_loads_as(other.design(), "another design");
  expect_no_temporaries();
}

TEST_F(DeltaSnapshots, WrittenWholeWhenSwitchedOffOrTheBaseIsNotWhatItWas)
{
  const std::string first = store(m_fx->design());
  lut(5)->set_lutmask(NLX_LUTMASK(3, 0x17));
  std::optional<CFG_SCOPED_VALUE> whole(std::in_place, "zhd_snapshot_deltas", "off");
  const std::string second = store(m_fx->design());
  whole.reset();
  EXPECT_FALSE(is_delta(second));
  EXPECT_EQ(iterations(), std::vector<std::string>{fs::path(second).filename().string()});

  // A base whose routing file no longer has its size is not stored against.
  const std::string rt = second + "/" + ZHD_ROUTING_FILE_NAME;
  std::string bytes = read(rt);
  write(rt, bytes + "x");
  lut(6)->set_lutmask(NLX_LUTMASK(3, 0x71));
  const std::string third = store(m_fx->design());
  EXPECT_FALSE(is_delta(third));
  expect_loads_as(m_fx->design(), "written whole");
}

TEST_F(DeltaSnapshots, AMissingOrChangedBaseIsRefusedWithTheReason)
{
  store(m_fx->design());
  lut(10)->set_lutmask(NLX_LUTMASK(3, 0x55));
  const std::string delta = store(m_fx->design());
  ASSERT_TRUE(is_delta(delta));
  const std::string base = m_final + "/1";
  const std::string saved = path("saved");
  fs::copy(m_db, saved, fs::copy_options::recursive);

  auto flip = [&](const std::string& f) {
    std::string b = read(f);
    b[b.size() / 2] ^= 0x10;
    write(f, b);
  };
  struct CASE {
    const char* what;
    std::function<void()> damage;
    const char* expected;  // part of the message
  };
  const CASE cases[] = {
      {"base folder removed", [&] { fs::remove_all(base); }, "is missing"},
      {"base state removed", [&] { fs::remove(base + "/" + ZHD_STATE_FILE); }, "is missing"},
      {"base state replaced", [&] { flip(base + "/" + ZHD_STATE_FILE); }, "changed or replaced"},
      {"base routing removed", [&] { fs::remove(base + "/" + ZHD_ROUTING_FILE_NAME); }, "which is missing"},
      {"base routing changed", [&] { flip(base + "/" + ZHD_ROUTING_FILE_NAME); }, "changed or replaced"},
      {"base netlist changed", [&] { flip(base + "/" + ZHD_NETLIST_FILE_NAME); }, "changed or replaced"},
      {"base replaced by a whole write of another design",
       [&] {
         fs::remove_all(base);
         fs::create_directories(base);
         ZHD_STATE_FILE_INFO i = info(ZHD_SNAPSHOT_BASE::final, 1);
         NLX_FIXTURE other("ZX2M");
         other.add_lut("x");
         ASSERT_TRUE(zhd_write_state_files(base, other.design(), i));
       },
       "changed or replaced"},
      {"delta damaged", [&] { flip(delta + "/" + ZHD_ROUTING_FILE_NAME + ZHD_DELTA_SUFFIX); }, "damaged"},
      {"delta removed", [&] { fs::remove(delta + "/" + ZHD_NETLIST_FILE_NAME + ZHD_DELTA_SUFFIX); }, "cannot read"},
  };
  for (const CASE& c : cases) {
    fs::remove_all(m_db);
    fs::copy(saved, m_db, fs::copy_options::recursive);
    c.damage();
    const NLX_ATOM_ID next = NLX_ATOM_NODE::get_next_id();
    ZHD_LOADED_SNAPSHOT loaded;
    ZHD_STATUS s = zhd_load_snapshot(m_db, ZHD_SNAPSHOT_BASE::final, &loaded);
    EXPECT_FALSE(s) << c.what;
    EXPECT_NE(s.error.find(c.expected), std::string::npos) << c.what << ": " << s.error;
    EXPECT_EQ(loaded.design, nullptr) << c.what;
    EXPECT_EQ(NLX_ATOM_NODE::get_next_id(), next) << c.what << ": atom ids were consumed";
    // The next commit stores against no base that is not what the valid
    // iteration names: it loads.
    store(m_fx->design());
    expect_loads_as(m_fx->design(), c.what);
  }
}

// A design stored whole, loaded as the fitter's design and committed: the
// commits store it from the image kept in pieces, which are cut otherwise
// than the whole write it was loaded from. The first commit after the load
// stores its change alone all the same, against the loaded snapshot, as do
// the later ones; each loads back as the design committed.
TEST_F(DeltaSnapshots, CommitsAfterALoadStoreTheirChangesAgainstTheLoadedSnapshot)
{
  const LOADED_PROJECT loaded;
  ASSERT_NO_FATAL_FAILURE(load_project());
  NLX_DESIGN& design = TREN_ENV::get_env()->get_nlx_design();
  auto lut = [&](size_t nth) { return loaded_lut(nth); };
  int iteration = 1;
  ZHD_STATUS s;
  for (size_t nth : {40, 250, 41}) {
    ASSERT_NE(lut(nth), nullptr);
    lut(nth)->set_lutmask(NLX_LUTMASK(3, uint64_t(0x11 + nth)));
    s = zhd_commit_fitter_netlist();
    ASSERT_TRUE(s) << s.error;
    const std::string stored = m_final + "/" + std::to_string(++iteration);
    EXPECT_TRUE(is_delta(stored)) << "commit " << iteration - 1;
    EXPECT_LT(fs::file_size(stored + "/" + ZHD_NETLIST_FILE_NAME + ZHD_DELTA_SUFFIX),
              fs::file_size(m_final + "/1/" + ZHD_NETLIST_FILE_NAME) / 4)
        << "commit " << iteration - 1;
    expect_loads_as(design, fmt::format("commit {}", iteration - 1));
    EXPECT_EQ(iterations(), (std::vector<std::string>{"1", std::to_string(iteration)}));
  }
}

// The loaded design's image made whole on a thread of its own while the
// design is only read (a commit's port-map update), then kept as a generation: the
// next store brings it in step with the writes offered for it; a write
// offered for no generation makes the store make the image again. Each
// commit loads back as the design committed.
TEST_F(DeltaSnapshots, AnImageMadeAsideIsBroughtInStepWithTheWritesOfferedForIt)
{
  const LOADED_PROJECT loaded;
  ASSERT_NO_FATAL_FAILURE(load_project());
  NLX_DESIGN& design = TREN_ENV::get_env()->get_nlx_design();
  EXPECT_EQ(zhd_join_kept_image_aside(), 0u) << "nothing begun";
  struct CASE {
    const char* what;
    int lut;  // -1: nothing written after the image was begun
    bool offered;
  };
  const CASE cases[] = {
      {"nothing written", -1, true},
      {"a LUT mask written and offered", 60, true},
      {"a LUT mask written, not offered", 61, false},
      {"two LUT masks written and offered", 62, true},
  };
  for (const CASE& c : cases) {
    zhd_forget_kept_image();
    ASSERT_TRUE(zhd_start_kept_image_aside(design)) << c.what;
    EXPECT_FALSE(zhd_start_kept_image_aside(design)) << c.what << ": one at a time";
    const uint64_t generation = zhd_join_kept_image_aside();
    ASSERT_NE(generation, 0u) << c.what;
    EXPECT_EQ(zhd_kept_image_generation(design), generation) << c.what;
    EXPECT_FALSE(zhd_start_kept_image_aside(design)) << c.what << ": an image is kept";
    NLX_IMAGE_CHANGES changes;
    changes.complete = true;
    for (int k = 0; c.lut >= 0 && k < (c.lut == 62 ? 2 : 1); ++k) {
      NLX_ATOM_NODE* n = loaded_lut(size_t(c.lut + 100 * k));
      ASSERT_NE(n, nullptr) << c.what;
      n->set_lutmask(NLX_LUTMASK(3, uint64_t(0x21 + c.lut + k)));
      changes.atoms.push_back(n->get_id());
    }
    if (c.offered) zhd_offer_image_changes(design, generation, changes);
    const ZHD_STATUS s = zhd_commit_fitter_netlist();
    ASSERT_TRUE(s) << c.what << ": " << s.error;
    expect_loads_as(design, c.what);
  }
}

// A child process that stores snapshots as changes is killed at some point
// of its writes, or runs out of file size: the database holds one of the
// designs it stored, whole and loadable, and the next commit goes through.
TEST_F(DeltaSnapshots, AKilledOrFullDiskCommitLeavesTheLastSnapshotLoadable)
{
  store(m_fx->design());
  const std::string a = nlx_design_to_image(m_fx->design());
  lut(10)->set_lutmask(NLX_LUTMASK(3, 0x55));
  store(m_fx->design());
  const std::string b = nlx_design_to_image(m_fx->design());
  NLX_LOAD_RESULT design_a = nlx_design_from_image(a, "a");
  ASSERT_TRUE(design_a);

  // The stored design must be a or b (never anything else).
  auto stored_is_a_or_b = [&](const std::string& what) {
    ZHD_LOADED_SNAPSHOT loaded;
    ZHD_STATUS s = zhd_load_snapshot(m_db, ZHD_SNAPSHOT_BASE::final, &loaded);
    ASSERT_TRUE(s) << what << ": " << s.error;
    const std::string image = nlx_design_to_image(*loaded.design);
    EXPECT_TRUE(image == a || image == b) << what;
  };
  // Forks a child that stores a and b in turn until it is stopped; true
  // when it exited by itself.
  auto child = [&](const std::function<void()>& before, int count) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      before();
      for (int i = 0; i < count; ++i)
        if (!zhd_store_snapshot(m_db, ZHD_SNAPSHOT_BASE::final, i % 2 ? m_fx->design() : *design_a.design, nullptr))
          ::_exit(1);
      ::_exit(0);
    }
    return pid;
  };

  for (int delay_ms : {2, 7, 15, 30, 60}) {
    const pid_t pid = child([] {}, 1000);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "killed after " << delay_ms << " ms";
    stored_is_a_or_b(fmt::format("killed after {} ms", delay_ms));
  }

  for (rlim_t limit : {rlim_t(1024), rlim_t(16384), rlim_t(200000)}) {
    const pid_t pid = child(
        [limit] {
          std::signal(SIGXFSZ, SIG_IGN);
          rlimit small{limit, limit};
          ::setrlimit(RLIMIT_FSIZE, &small);
        },
        2);
    ASSERT_GT(pid, 0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << "file size limit " << limit;
    stored_is_a_or_b(fmt::format("file size limit {}", limit));
  }

  // The next commit removes what the killed ones left and stores as changes.
  lut(11)->set_lutmask(NLX_LUTMASK(3, 0x66));
  const std::string folder = store(m_fx->design());
  expect_loads_as(m_fx->design(), "after the interrupted commits");
  for (const auto& e : fs::directory_iterator(m_final))
    EXPECT_NE(e.path().filename().string().rfind("_tmp", 0), 0u) << e.path();
  EXPECT_LE(iterations().size(), 2u);
}

TEST(ZdbPath, NamesThatCannotBeFolders)
{
  for (const char* bad : {"", ".", "..", "a/b", "/a", "a\\b", "a\nb", "\x7f", "x\ty"})
    EXPECT_NE(zdb_folder_name_problem(bad), "") << bad;
  for (const char* good : {"a", "...", "1.0", "_zdb_root", "a b", "a|b", "{x}", ".a", "a..b"})
    EXPECT_EQ(zdb_folder_name_problem(good), "") << good;
  EXPECT_EQ(zdb_location_problem(zdb_root_vlnv()), "");
  EXPECT_NE(zdb_location_problem(zdb_partition_vlnv("..")), "");
  ZDB_PATH p;
  p.set_root(zdb_partition_vlnv("blk"));
  p.set_component_4("final");
  p.set_iteration(2);
  EXPECT_EQ(zdb_path_problem(p), "");
  p.set_component(6, "..");
  EXPECT_NE(zdb_path_problem(p), "");
  p.set_component(6, "");
  p.set_component(2, "../x");
  EXPECT_NE(zdb_path_problem(p), "");
}

// A store that changes the partition list keeps the earlier snapshots'
// lists: each snapshot loads with the partitions it was stored with.
TEST_F(SnapshotFiles, EarlierSnapshotsKeepThePartitionsTheyWereStoredWith)
{
  const std::string db = path("zdb/top");
  auto routed = small(false);
  auto final_fx = small(true);
  ZHD_PARTITION_RECORD root;
  root.location = zdb_root_vlnv();
  ZHD_PARTITION_RECORD blk;
  blk.name = "blk";
  blk.instance = "blk";
  blk.id = 1;
  blk.location = zdb_partition_vlnv("blk");
  const std::vector<ZHD_PARTITION_RECORD> before{root}, after{root, blk};
  ASSERT_TRUE(zhd_store_snapshot(db, ZHD_SNAPSHOT_BASE::placed, routed->design(), &before));
  ASSERT_TRUE(zhd_store_snapshot(db, ZHD_SNAPSHOT_BASE::routed, routed->design(), &before));
  const std::string unchanged = read(db + "/" + ZHD_META_FILE);
  EXPECT_EQ(unchanged.find("\"partitions\""), unchanged.rfind("\"partitions\""))
      << "a snapshot with the database's partitions has no list of its own:\n" << unchanged;
  ASSERT_TRUE(zhd_store_snapshot(db, ZHD_SNAPSHOT_BASE::final, final_fx->design(), &after));
  ZHD_DATABASE_META meta;
  ASSERT_TRUE(zhd_read_database_meta(db, &meta));
  EXPECT_EQ(meta.partitions, after);
  for (ZHD_SNAPSHOT s : {ZHD_SNAPSHOT(ZHD_SNAPSHOT_BASE::placed), ZHD_SNAPSHOT(ZHD_SNAPSHOT_BASE::routed)}) {
    EXPECT_EQ(meta.partitions_of(s), before) << s.to_string();
    ZHD_LOADED_SNAPSHOT loaded;
    ASSERT_TRUE(zhd_load_snapshot(db, s, &loaded)) << s.to_string();
    EXPECT_EQ(loaded.meta.partitions, before) << s.to_string();
  }
  ZHD_LOADED_SNAPSHOT loaded;
  ASSERT_TRUE(zhd_load_snapshot(db, ZHD_SNAPSHOT_BASE::final, &loaded));
  EXPECT_EQ(loaded.meta.partitions, after);

  // Stored again at routed with its own list: that list is the database's
  // again, final goes, placed keeps its list only where it differs.
  ASSERT_TRUE(zhd_store_snapshot(db, ZHD_SNAPSHOT_BASE::routed, routed->design(), &before));
  ASSERT_TRUE(zhd_read_database_meta(db, &meta));
  EXPECT_EQ(meta.partitions, before);
  ASSERT_EQ(meta.snapshots.size(), 2u);
  EXPECT_FALSE(meta.snapshots[0].partitions.has_value());
  EXPECT_FALSE(meta.snapshots[1].partitions.has_value());
  EXPECT_EQ(read(db + "/" + ZHD_META_FILE).size(), unchanged.size());
}

TEST_F(SnapshotFiles, FixtureProjectIsTheSameInEveryRun)
{
  ASSERT_EQ(fixture_write_project(path("one"), true), "");
  // Atoms made in between must not change the next project's files.
  NLX_FIXTURE scratch("ZX1S");
  scratch.add_lut("x");
  ASSERT_EQ(fixture_write_project(path("two"), true), "");
  auto all = tree();
  size_t compared = 0;
  for (const auto& [name, content] : all) {
    if (name.rfind("one/", 0) != 0) continue;
    std::string twin = "two/" + name.substr(4);
    ASSERT_TRUE(all.count(twin)) << twin;
    EXPECT_TRUE(all.at(twin) == content) << name << " differs between the runs";
    ++compared;
  }
  EXPECT_EQ(compared * 2 + 2, all.size()) << "the two runs wrote the same files";
  std::vector<ZHD_SNAPSHOT> available;
  ASSERT_TRUE(zhd_available_snapshots(path("one/zdb/fixture"), &available));
  EXPECT_EQ(available, (std::vector<ZHD_SNAPSHOT>{ZHD_SNAPSHOT_BASE::routed, ZHD_SNAPSHOT_BASE::final}));
}

}  // namespace
