// Partition designs taken out of a design, and partition database files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "arx/arx_assignments.h"
#include "arx/arx_names.h"
#include "cfg/cfg.h"
#include "fixture_designs.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "nlx/owlt.h"
#include "zhd/zhd_partition_db.h"

namespace {

namespace fs = std::filesystem;

class PartitionDb : public ::testing::Test {
protected:
  void SetUp() override
  {
    m_dir = fs::temp_directory_path() / ("zhd_pdb_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
    ASSERT_EQ(fixture_build_small_design(m_fx, true), "");
  }
  void TearDown() override { fs::remove_all(m_dir); }

  ZHD_PARTITION_DB_INFO info() const
  {
    ZHD_PARTITION_DB_INFO i;
    i.partition = FIXTURE_PARTITION;
    i.instance = FIXTURE_PARTITION_INSTANCE;
    i.location = zdb_partition_vlnv(FIXTURE_PARTITION);
    i.revision = FIXTURE_PROJECT;
    i.snapshot = ZHD_SNAPSHOT_BASE::final;
    return i;
  }
  std::string file(const char* name) const { return (m_dir / name).string(); }
  static std::string read(const std::string& path)
  {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static void write(const std::string& path, const std::string& bytes)
  {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }

  NLX_FIXTURE m_fx;
  fs::path m_dir;
};

TEST_F(PartitionDb, ExtractKeepsTheBlockItsPlacementAndItsShareOfTheRouting)
{
  const std::string before = nlx_dump_design(m_fx.design());
  const NLX_ATOM_ID next = NLX_ATOM_NODE::get_next_id();
  ZHD_PARTITION_DB db;
  ZHD_STATUS s = zhd_extract_partition(m_fx.design(), info(), &db);
  ASSERT_TRUE(s) << s.error;
  EXPECT_EQ(nlx_dump_design(m_fx.design()), before) << "the source design is not changed";
  EXPECT_EQ(NLX_ATOM_NODE::get_next_id(), next) << "no atom ids are used up";

  NLX_ATOM_NETLIST* live = zhd_find_block_netlist(m_fx.design(), FIXTURE_PARTITION_INSTANCE);
  ASSERT_NE(live, nullptr);
  ASSERT_NE(db.netlist, nullptr);
  EXPECT_EQ(db.info.ports, zhd_partition_interface(*live));
  EXPECT_FALSE(db.info.ports.inputs.empty());
  EXPECT_FALSE(db.info.ports.outputs.empty());
  // Every atom of the block, with its location; nothing of the rest but the box.
  size_t atoms = 0;
  for (NLX_ATOM_NODE* n : live->raw_nodes()) {
    ++atoms;
    NLX_ATOM_NODE* copy = db.netlist->get_atom_by_id(n->get_id());
    ASSERT_NE(copy, nullptr) << n->get_string_hpath();
    EXPECT_EQ(copy->get_string_hpath(), n->get_string_hpath());
    EXPECT_EQ(copy->get_location_index(), n->get_location_index());
  }
  EXPECT_EQ(db.info.atoms, atoms);
  size_t top = 0;
  for (NLX_ATOM_NODE* n : db.design->netlist().raw_nodes()) {
    ++top;
    EXPECT_TRUE(n->is_box()) << n->get_string_hpath();
  }
  EXPECT_EQ(top, 1u);
  // The routing that reaches into the block is kept, and only that: the
  // routes between the other atoms are gone.
  EXPECT_GT(m_fx.routing().used_record_count(), 0);
  EXPECT_EQ(db.info.routing_records, zhd_count_partition_routing(db.design->routing(), *db.netlist));
  // The routes through the block's ports are split at the ports: the
  // partition keeps less of them than the whole trees hold.
  EXPECT_GT(db.info.routing_records, 0u);
  EXPECT_LT(db.info.routing_records, zhd_count_partition_routing(m_fx.routing(), *live));
  EXPECT_EQ(uint64_t(db.design->routing().used_record_count()), db.info.routing_records);
}

TEST_F(PartitionDb, FileRoundTripGivesTheSamePartitionDesign)
{
  ZHD_PARTITION_DB db;
  ASSERT_TRUE(zhd_extract_partition(m_fx.design(), info(), &db));
  ZHD_STATUS s = zhd_write_partition_db(file("core.zdb"), db);
  ASSERT_TRUE(s) << s.error;
  const NLX_ATOM_ID next = NLX_ATOM_NODE::get_next_id();
  ZHD_PARTITION_DB back;
  s = zhd_read_partition_db(file("core.zdb"), &back);
  ASSERT_TRUE(s) << s.error;
  EXPECT_EQ(NLX_ATOM_NODE::get_next_id(), next);
  EXPECT_EQ(back.info, db.info);
  EXPECT_EQ(nlx_compare_designs(*back.design, *db.design), "");
  // The file's image in memory reads the same.
  ZHD_PARTITION_DB from_image;
  s = zhd_read_partition_db_image(read(file("core.zdb")), "core image", &from_image);
  ASSERT_TRUE(s) << s.error;
  EXPECT_EQ(NLX_ATOM_NODE::get_next_id(), next);
  EXPECT_EQ(from_image.info, db.info);
  EXPECT_EQ(nlx_compare_designs(*from_image.design, *db.design), "");
  // Writing what was read gives the same bytes.
  ASSERT_TRUE(zhd_write_partition_db(file("again.zdb"), back));
  EXPECT_EQ(read(file("again.zdb")), read(file("core.zdb")));
  for (const fs::directory_entry& e : fs::directory_iterator(m_dir))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

// A block's partition design is written from the design itself (only the
// block's nodes and the boxes, the routing split on a copy of the routing
// alone); the whole design copied, split and emptied must give the same
// file, traits of nodes and terms on both sides of the boundary included.
TEST_F(PartitionDb, ExtractFromTheBlockAloneWritesWhatTheWholeCopyWrites)
{
  OWLT::TRAIT_TABLE& traits = OWLT::GLOBAL_TRAIT_TABLE_ACCESSOR::get();
  auto* node_def =
      traits.find_or_create_definition(OWLT::OBJECT_KIND::NODE, OWLT::TYPE_INT32, PIV_TRAIT_NAME("t_extract_mark"));
  auto* term_def =
      traits.find_or_create_definition(OWLT::OBJECT_KIND::ITERM, OWLT::TYPE_TEXT, PIV_TRAIT_NAME("t_extract_note"));
  ASSERT_NE(node_def, nullptr);
  ASSERT_NE(term_def, nullptr);
  NLX_ATOM_NETLIST* live = zhd_find_block_netlist(m_fx.design(), FIXTURE_PARTITION_INSTANCE);
  ASSERT_NE(live, nullptr);
  int32_t mark = 0;
  for (NLX_ATOM_NETLIST* nl : m_fx.design().all_netlists())
    for (NLX_ATOM_NODE* n : nl->raw_nodes()) {
      ASSERT_TRUE(traits.set_value(*node_def, n, OWLT::VALUE(++mark)));
      for (size_t i = 0; i < n->get_input_count(); ++i) {
        NLX_ATOM_ITERM* t = n->get_input_term(i);
        if (!t) continue;
        ASSERT_TRUE(traits.set_value(*term_def, t, OWLT::VALUE(n->get_string_hpath() + "." + std::to_string(i))));
      }
    }
  size_t outside = 0;
  for (NLX_ATOM_NODE* n : m_fx.design().netlist().raw_nodes()) outside += n->is_box() ? 0 : 1;
  ASSERT_GT(outside, 0u) << "the fixture has atoms outside the block";

  ZHD_PARTITION_DB from_block;
  ZHD_STATUS s = zhd_extract_partition(m_fx.design(), info(), &from_block);
  ASSERT_TRUE(s) << s.error;
  ZHD_PARTITION_DB from_copy;
  {
    CFG_SCOPED_VALUE whole("zhd_extract_partition_copy_whole_design", "on");
    s = zhd_extract_partition(m_fx.design(), info(), &from_copy);
    ASSERT_TRUE(s) << s.error;
  }
  EXPECT_EQ(from_block.info, from_copy.info);
  EXPECT_EQ(nlx_compare_designs(*from_block.design, *from_copy.design), "");
  ASSERT_TRUE(zhd_write_partition_db(file("block.zdb"), from_block));
  ASSERT_TRUE(zhd_write_partition_db(file("copy.zdb"), from_copy));
  EXPECT_EQ(read(file("block.zdb")), read(file("copy.zdb")));
  size_t marked = 0;
  for (NLX_ATOM_NODE* n : from_block.netlist->raw_nodes())
    if (traits.get_value_impl<OWLT::TYPE_INT32>(*node_def, n)) ++marked;
  EXPECT_EQ(marked, live->raw_nodes().size()) << "the block's nodes keep their traits";
}

// An export writes the partition's image straight from the design, its
// routing fixed up on the scratch copy: the file must be that of the
// partition design extracted, fixed up and written (the way before, which
// read the image back into a design for the fixup), also when the fixup
// drops a route and adds one; the design is not changed.
TEST_F(PartitionDb, ImageWithAFixupWritesWhatTheFixedUpPartitionDesignWrites)
{
  // Drops the route of the block's first routed output and gives the next
  // one a second sink on its first input record's parent.
  const ZHD_ROUTING_FIXUP fixup = [](NLX_RE_ROUTING* rt, NLX_ATOM_NETLIST* block) {
    NLX_RE_ROUTING_MODIFIER modifier(*rt, "test_fixup");
    bool dropped = false;
    for (NLX_ATOM_NODE* n : block->raw_nodes())
      for (NLX_ATOM_OTERM* o : n->oterms()) {
        const int32_t root = rt->find_source_record(o);
        if (root == -1) continue;
        if (!dropped) {
          modifier.erase(o);
          dropped = true;
          continue;
        }
        for (NLX_ATOM_ITERM* sink : o->fanout(NLX_TRAVERSE_LOCAL))
          if (rt->find_sink_records(sink).empty()) {
            modifier.insert_sink(root, sink);
            return;
          }
      }
  };
  const std::string before = nlx_dump_design(m_fx.design());
  const NLX_ATOM_ID next = NLX_ATOM_NODE::get_next_id();
  ZHD_PARTITION_DB plain;
  ASSERT_TRUE(zhd_extract_partition(m_fx.design(), info(), &plain));
  ZHD_PARTITION_DB fixed;
  ASSERT_TRUE(zhd_extract_partition(m_fx.design(), info(), &fixed));
  {
    ZHD_ROUTING_LISTENER_PAUSE quiet;
    fixup(&fixed.design->routing(), fixed.netlist);
  }
  zhd_describe_partition(*fixed.design, *fixed.netlist, &fixed.info);
  ASSERT_NE(fixed.info.routing_records, plain.info.routing_records) << "the fixup changes the routing";
  ASSERT_TRUE(zhd_write_partition_db(file("fixed.zdb"), fixed));
  for (const bool whole : {false, true}) {
    CFG_SCOPED_VALUE copy("zhd_extract_partition_copy_whole_design", whole ? "on" : "off");
    ZHD_PARTITION_IMAGE image;
    ZHD_STATUS s = zhd_extract_partition_image(m_fx.design(), info(), fixup, &image);
    ASSERT_TRUE(s) << s.error;
    EXPECT_EQ(image.info, fixed.info) << whole;
    EXPECT_EQ(image.part, m_fx.design().part_name());
    ASSERT_TRUE(zhd_write_partition_db(file("image.zdb"), image));
    EXPECT_EQ(read(file("image.zdb")), read(file("fixed.zdb"))) << whole;
  }
  EXPECT_EQ(nlx_dump_design(m_fx.design()), before) << "the source design is not changed";
  EXPECT_EQ(NLX_ATOM_NODE::get_next_id(), next);

  // A fixup that routes a port of a node the partition leaves out is refused.
  NLX_ATOM_OTERM* outside = nullptr;
  for (NLX_ATOM_NODE* n : m_fx.design().netlist().raw_nodes())
    if (!n->is_box() && !outside && n->get_output_count() > 0) outside = n->get_output_term(0);
  ASSERT_NE(outside, nullptr);
  ZHD_PARTITION_IMAGE refused;
  ZHD_STATUS s = zhd_extract_partition_image(
      m_fx.design(), info(), [&](NLX_RE_ROUTING* rt, NLX_ATOM_NETLIST*) { rt->insert_source(outside); }, &refused);
  EXPECT_FALSE(s);
  EXPECT_NE(s.error.find("cannot be saved"), std::string::npos) << s.error;
  EXPECT_TRUE(refused.image.empty());
  EXPECT_EQ(nlx_dump_design(m_fx.design()), before);
}

// The live names of each namespace of a design by their paths, with their ids.
std::vector<std::map<std::string, uint32_t>> names_of(const NLX_DESIGN& d)
{
  std::vector<std::map<std::string, uint32_t>> out;
  for (const auto& ns : d.namespaces()) {
    std::map<std::string, uint32_t>& names = out.emplace_back();
    for (const ARX_INSTANCE_NAME* n : ns->local_unordered_names())
      if (!n->is_root()) names.emplace(n->get_short_hpath(), n->get_name_id());
  }
  return out;
}

// A block's partition design holds the names of its own atoms and their
// outputs, with their parents and origins, and the names the design's
// assignments refer to; not those of the atoms outside the block, nor names
// nothing refers to. The names keep their ids. The file holds the same, and
// the setting zhd_partition_db_every_name keeps every name.
TEST_F(PartitionDb, APartitionDesignHoldsItsOwnNamesAndNotTheOthers)
{
  NLX_DESIGN& d = m_fx.design();
  NLX_ATOM_NETLIST* live = zhd_find_block_netlist(d, FIXTURE_PARTITION_INSTANCE);
  ASSERT_NE(live, nullptr);
  ARX_NAMESPACE* inner = live->get_namespace();
  ARX_NAMESPACE* top = d.netlist().get_namespace();
  ASSERT_NE(inner, top) << "the block names its atoms in a namespace of its own";
  // The block's LUT output named below a level of hierarchy after a name no
  // atom has ("gen|seed~out", origin "gen|seed"); names nothing refers to;
  // an assignment to a name of the top.
  NLX_ATOM_NODE* lut = nullptr;
  for (NLX_ATOM_NODE* n : live->raw_nodes())
    if (!n->is_port()) lut = n;
  ASSERT_NE(lut, nullptr);
  ARX_INSTANCE_NAME* seed = inner->create_instance_name_from_path("gen|seed");
  lut->get_output_term(0)->set_instance_name(inner->create_synthesized_name(seed, "out"));
  inner->create_instance_name_from_path("gen|unused");
  top->create_instance_name_from_path("spare|net");
  ARX_CREATE_ASGN_INFO assignment;
  assignment.type = 1;
  assignment.target = "stage_b|q[0]";
  assignment.value = "on";
  assignment.target_instance = top->get_instance_name("stage_b|q[0]");
  assignment.has_target_instance = true;
  ASSERT_NE(assignment.target_instance, nullptr);
  top->get_component()->get_root_section()->create_assignment(assignment);
  const std::vector<std::map<std::string, uint32_t>> source = names_of(d);

  ZHD_PARTITION_DB db;
  ZHD_STATUS s = zhd_extract_partition(d, info(), &db);
  ASSERT_TRUE(s) << s.error;
  const std::vector<std::map<std::string, uint32_t>> kept = names_of(*db.design);
  ASSERT_EQ(kept.size(), source.size());
  const size_t t = 0;
  size_t b = 0;
  while (b < d.namespaces().size() && d.namespaces()[b].get() != inner) ++b;
  ASSERT_LT(b, d.namespaces().size());
  auto paths = [](const std::map<std::string, uint32_t>& names) {
    std::set<std::string> out;
    for (const auto& [path, id] : names) out.insert(path);
    return out;
  };
  EXPECT_EQ(paths(kept[b]), (std::set<std::string>{"gen", "gen|seed", "gen|seed~out", "i", "inv", "o"}));
  EXPECT_EQ(paths(kept[t]), (std::set<std::string>{FIXTURE_PARTITION_INSTANCE, "stage_b", "stage_b|q[0]"}));
  for (size_t k = 0; k < kept.size(); ++k)
    for (const auto& [path, id] : kept[k]) EXPECT_EQ(source[k].at(path), id) << path;
  for (size_t k = 0; k < kept.size(); ++k) {
    if (k != b && k != t) {
      EXPECT_TRUE(kept[k].empty()) << k;
    }
  }
  EXPECT_EQ(lut->get_output_term(0)->get_instance_name()->get_short_hpath(), "gen|seed~out");
  const NLX_ATOM_NODE* copied = db.netlist->get_atom_by_id(lut->get_id());
  ASSERT_NE(copied, nullptr);
  const ARX_INSTANCE_NAME* out = copied->get_output_term(0)->get_instance_name();
  ASSERT_NE(out, nullptr);
  ASSERT_NE(out->get_origin(), nullptr);
  EXPECT_EQ(out->get_origin()->get_short_hpath(), "gen|seed");

  // The file, and the partition design as a whole copy emptied, hold the same.
  ASSERT_TRUE(zhd_write_partition_db(file("core.zdb"), db));
  ZHD_PARTITION_DB back;
  ASSERT_TRUE(zhd_read_partition_db(file("core.zdb"), &back));
  EXPECT_EQ(names_of(*back.design), kept);
  {
    CFG_SCOPED_VALUE whole("zhd_extract_partition_copy_whole_design", "on");
    ZHD_PARTITION_DB copy;
    ASSERT_TRUE(zhd_extract_partition(d, info(), &copy));
    EXPECT_EQ(names_of(*copy.design), kept);
  }
  CFG_SCOPED_VALUE every("zhd_partition_db_every_name", "on");
  ZHD_PARTITION_DB all;
  ASSERT_TRUE(zhd_extract_partition(d, info(), &all));
  EXPECT_EQ(names_of(*all.design), source);
  ASSERT_TRUE(zhd_write_partition_db(file("all.zdb"), all));
  EXPECT_GT(read(file("all.zdb")).size(), read(file("core.zdb")).size());
  // What differs is the names nothing in the partition refers to.
  ZHD_PARTITION_DB all_back;
  ASSERT_TRUE(zhd_read_partition_db(file("all.zdb"), &all_back));
  EXPECT_EQ(all_back.info, back.info);
  auto without_name_tables = [](const NLX_DESIGN& design) {
    std::istringstream in(nlx_dump_design(design));
    std::string out;
    for (std::string line; std::getline(in, line);)
      if (!line.starts_with("namespace ") && !line.starts_with("  name ")) out += line + "\n";
    return out;
  };
  EXPECT_EQ(without_name_tables(*all_back.design), without_name_tables(*back.design));
}

TEST_F(PartitionDb, DamagedAndForeignFilesAreRefusedAndChangeNothing)
{
  ZHD_PARTITION_DB db;
  ASSERT_TRUE(zhd_extract_partition(m_fx.design(), info(), &db));
  ASSERT_TRUE(zhd_write_partition_db(file("core.zdb"), db));
  const std::string good = read(file("core.zdb"));
  std::string flipped = good;
  flipped[flipped.size() / 2] = char(flipped[flipped.size() / 2] ^ 0x5a);
  std::string error;
  ASSERT_TRUE(nlx_save_design(m_fx.design(), file("design.nlxd"), false, &error)) << error;
  struct CASE {
    const char* name;
    std::string bytes;
  };
  const CASE cases[] = {
      {"flipped.zdb", flipped},
      {"cut.zdb", good.substr(0, good.size() - 20)},
      {"empty.zdb", ""},
      {"text.zdb", "not a partition database\n"},
      {"design.zdb", read(file("design.nlxd"))},
  };
  for (const CASE& c : cases) {
    write(file(c.name), c.bytes);
    // From the file, and from its image in memory.
    for (bool image : {false, true}) {
      ZHD_PARTITION_DB out;
      out.info.partition = "untouched";
      const NLX_ATOM_ID next = NLX_ATOM_NODE::get_next_id();
      ZHD_STATUS s =
          image ? zhd_read_partition_db_image(c.bytes, c.name, &out) : zhd_read_partition_db(file(c.name), &out);
      EXPECT_FALSE(s) << c.name << image;
      EXPECT_NE(s.error.find(c.name), std::string::npos) << c.name << ": " << s.error;
      EXPECT_EQ(out.info.partition, "untouched") << c.name;
      EXPECT_EQ(out.design, nullptr) << c.name;
      EXPECT_EQ(NLX_ATOM_NODE::get_next_id(), next) << c.name;
    }
  }
  ZHD_PARTITION_DB out;
  ZHD_STATUS s = zhd_read_partition_db(file("missing.zdb"), &out);
  EXPECT_FALSE(s);
  EXPECT_NE(s.error.find("missing.zdb"), std::string::npos) << s.error;
}

TEST_F(PartitionDb, UnknownBlockIsRefused)
{
  ZHD_PARTITION_DB_INFO i = info();
  i.instance = "u_nothing";
  ZHD_PARTITION_DB db;
  ZHD_STATUS s = zhd_extract_partition(m_fx.design(), i, &db);
  EXPECT_FALSE(s);
  EXPECT_NE(s.error.find("u_nothing"), std::string::npos) << s.error;
  EXPECT_EQ(db.design, nullptr);
}

}  // namespace
