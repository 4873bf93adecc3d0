/*
 * Builds a small placed netlist, stores it as two snapshots of a project, and rewrites the routing
 * of a snapshot already stored. The project writer runs the design builder once per stage, each
 * time on a fresh fixture, and hands the design to the snapshot store. In the builder the order is
 * fixed: atoms, placement, connections, renumbering, then routing. The rewriter works on the
 * stored files alone and copies them section by section into one new image. Problems are returned
 * as text, and an empty string means success.
 */
#include "fixture_designs.h"

#include <fmt/format.h>

#include <cstring>
#include <utility>
#include <vector>

#include "fio/fio.h"
#include "zhd/zhd_project.h"
#include "zhd/zhd_snapshot_files.h"
#include "ztl/ztl_serial.h"

namespace {

// Atom ids from 1 in list order, top netlist first, so that the files do not
// depend on what the process built before.
void renumber(NLX_DESIGN& design)
{
  NLX_ATOM_ID next = 1;
  for (NLX_ATOM_NETLIST* nl : design.all_netlists()) {
    nl->reindex_ids(next);
    // The running start keeps the id ranges of the netlists apart: a netlist with 11 raw nodes
    // numbered from 1 leaves 12 as the first id of the next one.
    next += NLX_ATOM_ID(nl->raw_nodes().size());
  }
}

}  // namespace

std::string fixture_build_small_design(NLX_FIXTURE& fx, bool final_stage)
{
  if (!fx.ok()) return fx.error();
  using namespace NLX_IPORT;
  NLX_ATOM_NODE* pad_in = fx.add_atom(NLX_ATOM_TYPE_IOPAD, "din");
  NLX_ATOM_NODE* ibuf_in = fx.add_atom(NLX_ATOM_TYPE_IBUF, "din~ibuf");
  NLX_ATOM_NODE* pad_clk = fx.add_atom(NLX_ATOM_TYPE_IOPAD, "clk");
  NLX_ATOM_NODE* ibuf_clk = fx.add_atom(NLX_ATOM_TYPE_IBUF, "clk~ibuf");
  NLX_ATOM_NODE* lut_a = fx.add_lut("stage_a|lut", 2, 0x6);
  NLX_ATOM_NODE* ff_a = fx.add_ff("stage_a|q");
  NLX_ATOM_NODE* box = fx.add_box(FIXTURE_PARTITION_INSTANCE);
  NLX_ATOM_NODE* port_in = fx.add_box_port(box, "i", true);
  NLX_ATOM_NODE* port_out = fx.add_box_port(box, "o", false);
  NLX_ATOM_NODE* inner = fx.add_lut("inv", 1, 0x1, box->get_child_netlist());
  NLX_ATOM_NODE* lut_b = fx.add_lut("stage_b|lut", 2, 0x8);
  NLX_ATOM_NODE* ff_b = fx.add_ff("stage_b|q[0]");
  NLX_ATOM_NODE* obuf_out = fx.add_atom(NLX_ATOM_TYPE_OBUF, "dout~obuf");
  NLX_ATOM_NODE* pad_out = fx.add_atom(NLX_ATOM_TYPE_IOPAD, "dout");

  // The block and its two ports have no entry here; within the block it is the LUT that gets a
  // location.
  const std::pair<NLX_ATOM_NODE*, const char*> places[] = {
      {pad_in, "X0_Y3_N0"},   {ibuf_in, "X0_Y3_N1"},  {pad_clk, "X0_Y4_N0"}, {ibuf_clk, "X0_Y4_N1"},
      {lut_a, "X2_Y3_N0"},    {ff_a, "X2_Y3_N1"},     {inner, "X3_Y3_N0"},   {lut_b, "X2_Y4_N0"},
      {ff_b, "X2_Y4_N1"},     {obuf_out, "X11_Y3_N2"}, {pad_out, "X11_Y3_N0"},
  };
  for (const auto& [node, where] : places)
    if (std::string e = fx.place(node, where); !e.empty())
      return fmt::format("placing {} at {}: {}", node->get_string_hpath(), where, e);

  fx.connect(pad_in, ibuf_in, IBUF_PAD);
  // The sink terminals kept in variables are the ones handed to the router further down.
  // Connections to the pads, to the input buffers' pad ports and into the block's ports are made
  // but not kept.
  NLX_ATOM_ITERM* a_in = fx.connect(ibuf_in, lut_a, DATAA);
  NLX_ATOM_ITERM* a_d = fx.connect(lut_a, ff_a, D);
  NLX_ATOM_ITERM* a_clk = fx.connect(ibuf_clk, ff_a, NLX_IPORT::CLK);
  fx.connect(pad_clk, ibuf_clk, IBUF_PAD);
  fx.connect(ff_a, box, D);  // box input 0 = "i"
  NLX_ATOM_ITERM* inner_in = fx.connect(port_in, inner, DATAA);
  fx.connect(inner, port_out, D);
  NLX_ATOM_ITERM* b_in = fx.connect(box, lut_b, DATAA);
  NLX_ATOM_ITERM* b_fb = fx.connect(ff_a, lut_b, DATAB);
  NLX_ATOM_ITERM* b_d = fx.connect(lut_b, ff_b, D);
  NLX_ATOM_ITERM* b_clk = fx.connect(ibuf_clk, ff_b, NLX_IPORT::CLK);
  NLX_ATOM_ITERM* out = fx.connect(ff_b, obuf_out, OBUF_DATA);
  fx.connect(obuf_out, pad_out, PAD_FROM_OBUF);
  // Before routing: the routing's port table keeps atom ids.
  renumber(fx.design());

  // This connection has to route at both stages, so its error ends the build. The eight sinks
  // below are tried at the final stage only and their results are not looked at, so one that finds
  // no path does not fail the build.
  if (std::string e = fx.route_connection(a_d); !e.empty()) return "routing stage_a|q.D: " + e;
  if (final_stage)
    for (NLX_ATOM_ITERM* sink : {b_d, b_fb, a_in, a_clk, b_clk, out, inner_in, b_in})
      fx.route_connection(sink);  // where a path exists
  return "";
}

std::string fixture_write_project(const std::string& dir, bool design_files)
{
  ZHD_STATUS status;
  auto project = ZHD_PROJECT::create(FIO_PATH(FIO_PATH(dir), FIXTURE_PROJECT).str(), FIXTURE_PROJECT, true, &status);
  if (!project) return status.error;
  ZHD_ASSIGNMENT_STORE& a = project->assignments();
  a.set_global(ZHD_DEVICE, "ZX1S");
  a.set_instance(ZHD_CLOCK_PERIOD, "1000", "clk");
  a.set_instance(ZHD_PARTITION_ASSIGNMENT, FIXTURE_PARTITION, FIXTURE_PARTITION_INSTANCE);
  // The values above went straight into the store, so the project is told of the change before it
  // exports.
  project->mark_assignments_modified();
  if (ZHD_STATUS s = project->export_assignments(); !s) return s.error;
  const std::string db = project->database_folder(FIXTURE_PROJECT);
  // A new fixture per stage keeps the routing of one snapshot out of the other. Both stages create
  // and number their atoms in the same order, so an atom has the same id in both snapshots.
  for (bool final_stage : {false, true}) {
    NLX_FIXTURE fx("ZX1S");
    if (std::string e = fixture_build_small_design(fx, final_stage); !e.empty()) return e;
    ZHD_SNAPSHOT snapshot = final_stage ? ZHD_SNAPSHOT_BASE::final : ZHD_SNAPSHOT_BASE::routed;
    if (ZHD_STATUS s = zhd_store_snapshot(db, snapshot, fx.design(), nullptr); !s) return s.error;
    if (design_files) {
      std::string file = FIO_PATH(FIO_PATH(dir), fmt::format("{}_{}.nlxd", FIXTURE_PROJECT, snapshot.to_string())).str();
      std::string error;
      if (!nlx_save_design(fx.design(), file, false, &error)) return error;
    }
  }
  return "";
}

std::string fixture_rewrite_state_routing(const std::string& folder, FIXTURE_ROUTING_REWRITE how, uint64_t value)
{
  ZHD_STATE_FILE_INFO info;
  // The info read here is passed on unchanged to the write at the end. That call is the only one
  // that writes, so the error returns before it leave the stored files as they were.
  if (ZHD_STATUS s = zhd_read_state_info(folder, &info); !s) return s.error;
  try {
    std::vector<ZTL_SERIAL_READER> parts;
    // The order counts: parts[0] becomes the netlist and parts[1] the routing, which the section
    // checks below index directly, and the new image receives the sections in this order.
    for (const auto& [file, kind] : {std::pair{ZHD_NETLIST_FILE_NAME, ZHD_NETLIST_KIND}, {ZHD_ROUTING_FILE_NAME, ZHD_ROUTING_KIND}}) {
      const std::string path = folder + "/" + file;
      std::string bytes;
      if (!fio_read_file(path, &bytes)) return fmt::format("cannot read '{}'", path);
      parts.emplace_back(std::move(bytes), kind, ZHD_SNAPSHOT_SCHEMA, path);
    }
    const bool split = parts[1].has_section("RTAB");
    if (how == FIXTURE_ROUTING_REWRITE::GRAPH_ID && !parts[1].has_section(NLX_ROUTING_GRAPH_SECTION))
      return "the state names no routing graph";
    if (how == FIXTURE_ROUTING_REWRITE::SHIFT && split) return "the state's routing is split by partition blocks";
    ZTL_SERIAL_WRITER w(NLX_DESIGN_KIND, split ? 2 : 1);
    for (const ZTL_SERIAL_READER& part : parts)
      for (const std::string& tag : part.tags()) {
        auto c = part.section(tag);
        std::string payload(c.remaining(), '\0');
        c.raw(payload.data(), payload.size());
        if (tag == NLX_ROUTING_GRAPH_SECTION) {
          // Only GRAPH_ID keeps this section. The other two modes leave before a section is begun,
          // so the image does not contain it at all.
          if (how != FIXTURE_ROUTING_REWRITE::GRAPH_ID) continue;
          if (payload.size() != 12) return "the routing-graph identity is not 12 bytes";
          // Bytes 0 to 3 stay as stored; bytes 4 to 11 take the value in the machine's byte order.
          std::memcpy(payload.data() + 4, &value, 8);
        }
        if (tag == "ROUT" && how == FIXTURE_ROUTING_REWRITE::SHIFT) {
          // A record count, then the records (element word first).
          uint64_t count = 0;
          std::memcpy(&count, payload.data(), 8);
          for (uint64_t r = 0; r < count; ++r) {
            // The count fills the first 8 bytes, so record 0 starts at byte 8 and record r lies r
            // record sizes further on. Copying the word out and back makes no demand on the
            // alignment of the payload.
            char* at = payload.data() + 8 + r * sizeof(NLX_RE_ROUTING_RECORD);
            int32_t element = 0;
            std::memcpy(&element, at, 4);
            if (!NLX_RE_ROUTING::is_routing_element_value(element)) continue;
            // The top bit is taken off for the sum and set again after it, so the word stays
            // marked: 0x80000005 shifted by 3 becomes 0x80000008. Unsigned arithmetic avoids
            // signed overflow, and only the low 32 bits of the value take part.
            element = int32_t(((uint32_t(element) & 0x7FFFFFFFu) + uint32_t(value)) | 0x80000000u);
            std::memcpy(at, &element, 4);
          }
        }
        w.begin_section(tag);
        w.raw(payload.data(), payload.size());
        w.end_section();
      }
    if (ZHD_STATUS s = zhd_write_state_image(folder, w.finish(), info); !s) return s.error;
  } catch (const ZTL_SERIAL_ERROR& e) {
    return e.what();
  }
  return "";
}
