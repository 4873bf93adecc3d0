// Geometry and naming routines of the tap revision and the tap import.
#include "plek_eco_glintrace_geometry.h"

#include <algorithm>
#include <regex>

#include "arx/arx_assignments.h"
#include "arx/arx_names.h"
#include "nlx/nlx_netlist.h"
#include "plek_eco_lur.h"
#include "plek_utils.h"
#include "ztl/ztl_hashing.h"

// Supplies box arithmetic, name handling and small netlist edits. A box includes its bounds:
// add_point turns an empty one into the single point and otherwise widens it, and subtract_boxes
// passes what each cutter leaves on to the next by way of subtract_box. disconnect_all_fanouts
// cuts its sinks one at a time through disconnect_and_record_source, and both fill the caller's
// GLT_DISCONNECT_RECORD, which can gather sources over several calls.
void GLT_BOX::add_point(int32_t x, int32_t y)
{
  if (empty()) {
    *this = {x, y, x, y};
    return;
  }
  xmin = std::min(xmin, x);
  ymin = std::min(ymin, y);
  xmax = std::max(xmax, x);
  ymax = std::max(ymax, y);
}

// ------------------------------------------------------------ boxes

void subtract_box(const GLT_BOX& box, const GLT_BOX& cutter, std::vector<GLT_BOX>& out)
{
  const GLT_BOX overlap{std::max(box.xmin, cutter.xmin), std::max(box.ymin, cutter.ymin),
                        std::min(box.xmax, cutter.xmax), std::min(box.ymax, cutter.ymax)};
  if (overlap.empty()) {
    out.push_back(box);
    return;
  }
  // Left and right span the box's height, below and above only the overlap's
  // width, so the pieces never overlap.
  const GLT_BOX pieces[] = {
      {box.xmin, box.ymin, overlap.xmin - 1, box.ymax},
      {overlap.xmax + 1, box.ymin, box.xmax, box.ymax},
      {overlap.xmin, box.ymin, overlap.xmax, overlap.ymin - 1},
      {overlap.xmin, overlap.ymax + 1, overlap.xmax, box.ymax},
  };
  // Cutting {3,3,5,5} out of {0,0,9,9} gives {0,0,2,9}, {6,0,9,9}, {3,0,5,2} and {3,6,5,9}: 30 +
  // 40 + 9 + 12 = 91 cells, the 100 of the box less the 9 cut. Where the cutter reaches an edge of
  // the box, the piece on that side comes out inverted, with its maximum below its minimum, and is
  // dropped.
  for (const GLT_BOX& piece : pieces)
    if (!piece.empty()) out.push_back(piece);
}

// Appends to `out` and never clears it, so results of several calls can be collected.
void subtract_boxes(const std::vector<GLT_BOX>& boxes, const std::vector<GLT_BOX>& cutters, std::vector<GLT_BOX>& out)
{
  if (boxes.empty()) return;
  if (cutters.empty()) {
    out.insert(out.end(), boxes.begin(), boxes.end());
    return;
  }
  std::vector<GLT_BOX> work = boxes;
  // The last cutter is left out here because it writes straight into `out` below. One cut turns a
  // box into at most four pieces, which is where the factor 4 comes from.
  for (size_t c = 0; c + 1 < cutters.size(); ++c) {
    std::vector<GLT_BOX> next;
    next.reserve(4 * std::max(work.size(), cutters.size() - c));
    for (const GLT_BOX& box : work) subtract_box(box, cutters[c], next);
    work = std::move(next);
  }
  for (const GLT_BOX& box : work) subtract_box(box, cutters.back(), out);
}

GLT_BOX parse_sector_region(const std::string& text)
{
  static const std::regex pattern(R"(SX([\d]+) SY([\d]+) SX([\d]+) SY([\d]+))");
  std::smatch m;
  // This is a search, so other text may surround the region: "SX1 SY2 SX3 SY4" gives {1, 2, 3, 4}.
  // Text without a region gives a default box.
  if (!std::regex_search(text, m, pattern) || m.size() != 5) return {};
  return {std::stoi(m[1].str()), std::stoi(m[2].str()), std::stoi(m[3].str()), std::stoi(m[4].str())};
}

std::string md5_hex(std::string_view text) { return ZTL_MD5::hex_digest(text); }

// ------------------------------------------------------------ names and nodes

std::string global_inputs_signature(const NLX_ATOM_NODE& node)
{
  // The text follows the order of the node's inputs. An input without a source adds nothing, and a
  // source without a name adds "-/". An input that is global and also sits on a port whose name
  // contains "ENA" adds its source twice: id 42 gives "42/42/".
  std::string out;
  for (const NLX_ATOM_ITERM* in : node.iterms()) {
    const NLX_ATOM_OTERM* source = in->get_source(NLX_TRAVERSE_FLATTEN);
    const ARX_INSTANCE_NAME* name = source ? source->get_instance_name() : nullptr;
    const std::string id = name ? std::to_string(name->get_id()) + "/" : std::string("-/");
    if (source && in->is_global()) out += id;
    if (source && nlx_input_port_name(DB_INPUT_PORT_TYPE(in->get_port_type())).find("ENA") != std::string::npos)
      out += id;
  }
  return out;
}

std::string strip_fitter_inserted_suffix(const std::unordered_map<std::string, std::string>& renames,
                                         const std::string& name)
{
  // A listed rename is final; the cuts below are not applied to it.
  if (auto it = renames.find(name); it != renames.end()) return it->second;
  std::string out = name;
  for (std::string_view cut : {std::string_view("~FITTER_INSERTED"), std::string_view("FITTER_INSERTED"),
                               std::string_view("~input")}) {
    if (out.size() < cut.size()) continue;
    // The marker with "~" is tried first so that the tilde goes too: "tap~FITTER_INSERTED_3"
    // becomes "tap". The cuts add up, so "a~input~FITTER_INSERTED" ends as "a". A marker at
    // position 0 stays, since cutting there would leave an empty name.
    const size_t at = out.find(cut);
    if (at != std::string::npos && at != 0) out.resize(at);
  }
  return out;
}

std::pair<int32_t, int32_t> node_xy_or_unplaced(const DEV_DIE_INFO* die, uint32_t location)
{
  if (location == NLX_LOCATION_UNPLACED || !die) return {-1, -1};
  const std::optional<std::pair<int, int>> xy = location_xy(die, location);
  return xy ? std::pair<int32_t, int32_t>(xy->first, xy->second) : std::pair<int32_t, int32_t>(-1, -1);
}

NLX_ATOM_NODE* create_tap_boundary_port(const std::string& name, bool input, NLX_ATOM_NETLIST& netlist)
{
  // The device family comes from the box around the netlist, else from its first node, else it is
  // 0 for an empty netlist.
  const NLX_ATOM_NODE* box = netlist.get_parent_blackbox();
  const int family = box ? box->get_device_family()
                         : (netlist.raw_nodes().empty() ? 0 : netlist.raw_nodes().front()->get_device_family());
  // The factory gives the port its input (type 20) and output (type 3) and
  // the input or output bit.
  NLX_ATOM_NODE* port = NLX_ATOM_FACTORY::create_boundary_port(family, input);
  if (!port) PLEK_INTERNAL_ERROR("bp_node");
  NLX_ATOM_ITERM* in = port->get_input_term_by_type(20, 0);
  NLX_ATOM_OTERM* out = port->get_output_term_by_type(3, 0);
  if (!in) PLEK_INTERNAL_ERROR("bp_iterm != nullptr");
  if (!out) PLEK_INTERNAL_ERROR("bp_oterm != nullptr");
  ARX_NAMESPACE* names = netlist.get_namespace();
  if (!names) PLEK_INTERNAL_ERROR("bp_iname");
  const ARX_SOURCE_COMPONENT* component = names->get_component("", "");
  ARX_INSTANCE_NAME* iname =
      names->create_normal_instance_name(name, component ? component->get_name() : "", false, names->get_root());
  if (!iname) PLEK_INTERNAL_ERROR("bp_iname");
  netlist.add_node(port, false);
  port->set_instance_name(iname);
  out->set_instance_name(iname);
  PLEK_DEBUG("create_bp: bp={}", iname->get_short_hpath());
  return port;
}

NLX_ATOM_OTERM* volu_reg_global_clock_source(const NLX_ATOM_NODE& node)
{
  if (!node.is_volu_register()) return nullptr;
  for (const NLX_ATOM_ITERM* in : node.iterms())
    if (in->is_global())
      if (NLX_ATOM_OTERM* source = in->get_source(NLX_TRAVERSE_FLATTEN)) return source;
  return nullptr;
}

// ------------------------------------------------------------ disconnections

void disconnect_and_record_source(GLT_DISCONNECT_RECORD& record, NLX_ATOM_ITERM* iterm)
{
  // The source must be read before the disconnect, which takes it away from the input. `seen`
  // keeps duplicates out, while `sources` keeps the order of first meeting.
  if (NLX_ATOM_OTERM* source = iterm->get_source(NLX_TRAVERSE_FLATTEN))
    if (record.seen.insert(source).second) record.sources.push_back(source);
  PLEK_ECO_LUR* lur = PLEK_ECO_LUR::get_instance();
  if (!lur) PLEK_INTERNAL_ERROR("lur");
  lur->disconnect(iterm, true);
}

void disconnect_all_fanouts(GLT_DISCONNECT_RECORD& record, NLX_ATOM_OTERM* oterm)
{
  // The sinks are copied first because each disconnect changes the fanout that would otherwise be
  // iterated.
  std::vector<NLX_ATOM_ITERM*> sinks;
  for (NLX_ATOM_ITERM* sink : oterm->fanout(NLX_TRAVERSE_LOCAL)) sinks.push_back(sink);
  for (NLX_ATOM_ITERM* sink : sinks) disconnect_and_record_source(record, sink);
}

// ------------------------------------------------------------ traits and order

std::optional<std::string_view> trait_value_or_default(uint64_t object, const OWLT::DETAIL::DEFINITION& trait)
{
  // The object's own value wins over the trait's default. The returned view points into the
  // table's string, so it must not be used after that value is changed or reset.
  const OWLT::TRAIT_TABLE& table = OWLT::GLOBAL_TRAIT_TABLE_ACCESSOR::get();
  if (const std::string* own = table.get_value_impl<OWLT::TYPE_TEXT>(trait, reinterpret_cast<const void*>(object)))
    return std::string_view(*own);
  if (const std::string* fallback = table.default_value_impl<OWLT::TYPE_TEXT>(trait)) return std::string_view(*fallback);
  return std::nullopt;
}

void reset_oterm_trait(NLX_ATOM_OTERM* oterm, const OWLT::DETAIL::DEFINITION& trait)
{
  // Traits of the fitter's own category may be reset even on an output that is not modifiable; for
  // others the check comes before the table is touched.
  if (trait.name().category != GLT_FITTER_TRAIT_CATEGORY) oterm->check_is_modifiable_or_die();
  OWLT::GLOBAL_TRAIT_TABLE_ACCESSOR::get().reset_value(trait, oterm);
}

// Inputs with the same logical port count as equivalent, so a sort that is not stable may leave
// them in any order.
bool iterm_logical_port_less(const NLX_ATOM_ITERM* a, const NLX_ATOM_ITERM* b)
{
  return a->get_logical_port() < b->get_logical_port();
}
