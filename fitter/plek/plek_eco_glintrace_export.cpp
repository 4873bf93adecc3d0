/*
 * Exports a debug partition to a database file and writes beside it a text side file, named after
 * the database with ".extra" added, that can be parsed back into the same records. The side file
 * carries the tap file name, the acquisition clocks with their source and driver location, and the
 * partition assignments made on the parent's root. Records have no type tag: the parser tells them
 * apart by their number of comma-separated fields, so the writer refuses text that would change
 * that number. All of this is gathered and written before JTAG logic is moved into the partition
 * and the partition is exported.
 */
#include "plek_eco_glintrace_export.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unordered_set>

#include "arx/arx_assignments.h"
#include "arx/arx_names.h"
#include "brise/brise.h"
#include "cfg/cfg.h"
#include "nlx/nlx_netlist.h"
#include "obik/obik.h"
#include "place_db/place_db.h"
#include "plek_eco_glintrace_children.h"
#include "plek_eco_glintrace_flow.h"
#include "plek_eco_glintrace_jtag.h"
#include "plek_eco_glintrace_revision.h"
#include "plek_eco_stamp.h"
#include "plek_eco_translator.h"
#include "plek_utils.h"
#include "zhd/zhd_design.h"

namespace {

// Shared by the writer and the parser, so the location field's prefix cannot differ between them.
constexpr const char* k_gid = "GID:";

// Answers an empty string when the text can be stored, otherwise the complaint. A line end is
// refused even where commas are allowed, since it would split the record in two.
std::string field_problem(const std::string& what, const std::string& text, bool comma_allowed)
{
  if (text.find_first_of("\r\n") != std::string::npos)
    return safe_format("the {} \"{}\" holds a line end, which the side file cannot carry", what, text);
  if (!comma_allowed && text.find(',') != std::string::npos)
    return safe_format("the {} \"{}\" holds a comma, which separates the side file's fields", what, text);
  return {};
}

// Keeps empty fields and always answers at least one: "a,,b" gives three fields and an empty line
// gives one empty field, which the parser relies on to reject blank lines.
std::vector<std::string> split_fields(const std::string& line)
{
  std::vector<std::string> fields;
  size_t from = 0;
  for (size_t at = line.find(','); at != std::string::npos; at = line.find(',', from)) {
    fields.push_back(line.substr(from, at - from));
    from = at + 1;
  }
  fields.push_back(line.substr(from));
  return fields;
}

}  // namespace

// Pairs each acquisition clock section's name with the target of its "acq_clk" role assignment.
// Sections are reached through their assignments, so the same section turns up repeatedly.
std::vector<std::pair<std::string, std::string>> glt_acq_clock_pairs(const ARX_NAMESPACE& names)
{
  std::vector<std::pair<std::string, std::string>> pairs;
  std::unordered_set<const ARX_SECTION*> seen;
  for (const auto& component : names.get_source_components())
    for (const ARX_ASSIGNMENT* a : component->get_root_section()->all_assignments()) {
      const ARX_SECTION* section = a->get_section();
      // The kind is tested before the insertion, so the set holds only clock sections, and each of
      // them is scanned once, at its first assignment.
      if (!section || section->get_kind() != GLT_ACQ_CLOCK_SECTION_KIND || !seen.insert(section).second) continue;
      for (const ARX_ASSIGNMENT* b : section->assignments())
        if (b->get_type() == GLT_ACQ_CLOCK_ROLE_TYPE && b->get_value_str() == "acq_clk") {
          PLEK_DEBUG("Found acq_clock: sect={} target={}", section->get_name(), b->get_target_str());
          pairs.emplace_back(section->get_name(), b->get_target_str());
        }
    }
  return pairs;
}

// Only a ground substitute's name is replaced; another source passes unchanged. The section name
// may stand anywhere in the port name, the last matching pair wins, and without a match the ground
// name stays. For port "tap_a_acq_clk", source "GLT_GND_7" and the pair ("tap_a", "clk_x"), the
// answer is "clk_x".
std::string glt_side_clock_source(const std::string& port, const std::string& source,
                                  const std::vector<std::pair<std::string, std::string>>& pairs)
{
  if (source.rfind("GLT_GND_", 0) != 0) return source;
  std::string out = source;
  for (const auto& [section, target] : pairs)
    if (port.find(section) != std::string::npos) out = target;
  return out;
}

// Collects the partition assignments that the parent's names place on the parent's root instance.
// A partition without a parent, or a parent without names, gives an empty list, but names without
// a root are an internal error.
std::vector<GLT_SIDE_ASSIGNMENT> glt_parent_assignments(const ZHD_PARTITION& partition)
{
  std::vector<GLT_SIDE_ASSIGNMENT> out;
  const ZHD_PARTITION* parent = partition.get_parent();
  const ARX_NAMESPACE* names = parent ? parent->get_arx() : nullptr;
  if (!names) return out;
  const ARX_INSTANCE_NAME* root = names->get_root();
  if (!root) PLEK_INTERNAL_ERROR("part_root_iname");
  for (const auto& component : names->get_source_components())
    for (const ARX_ASSIGNMENT* a : component->get_root_section()->all_assignments()) {
      if (a->get_type() != GLT_PARTITION_ASSIGNMENT_TYPE) continue;
      // The root may be named by the assignment's own target or by the target of one of its
      // options; either is enough.
      bool on_root = a->get_target_instance() == root;
      for (const auto& option : a->options()) on_root = on_root || option->cast_target_to_iname() == root;
      if (on_root)
        out.push_back({a->get_section() ? a->get_section()->get_name() : std::string(), a->get_name(),
                       a->get_value_str(), parent->get_name()});
    }
  return out;
}

bool glt_is_acq_clock_port_name(const std::string& port)
{
  static const std::string k_suffix = "_acq_clk";
  // The length test comes first because the subtraction would wrap around for a port name shorter
  // than the suffix.
  return port.size() >= k_suffix.size() && port.compare(port.size() - k_suffix.size(), k_suffix.size(), k_suffix) == 0;
}

// Builds the whole text locally and hands it over only on success, so a refused field leaves the
// caller's text as it was. The record order matters in one place: the tap file name has to be the
// first line, and it is left out entirely when empty.
bool glt_side_file_text(const GLT_SIDE_FILE& side, std::string* text, std::string* why)
{
  std::string out;
  auto check = [&](const std::string& what, const std::string& field, bool comma_allowed) {
    *why = field_problem(what, field, comma_allowed);
    return why->empty();
  };
  if (!side.tap_file.empty()) {
    if (!check("tap file", side.tap_file, false)) return false;
    out += side.tap_file + "\n";
  }
  for (const GLT_SIDE_CLOCK& c : side.clocks) {
    if (!check("port", c.port, false) || !check("clock source", c.source, false)) return false;
    // A clock line has exactly three fields, for example "tap_a_acq_clk,clk_x,GID:42".
    out += safe_format("{},{},{}{}\n", c.port, c.source, k_gid, c.location);
  }
  for (const GLT_SIDE_ASSIGNMENT& a : side.assignments) {
    // Only the value may hold commas, because the parser can recover it from the fixed fields on
    // both sides.
    if (!check("section", a.section, false) || !check("assignment", a.name, false) ||
        !check("assignment value", a.value, true) || !check("partition", a.partition, false))
      return false;
    out += safe_format("{},{},{},{}\n", a.section, a.name, a.value, a.partition);
  }
  *text = std::move(out);
  return true;
}

// Appends to the given record and stops at the first bad line, so after a failure the records read
// before that line are still in it. The complaint starts with the file name and the line number,
// counted from 1.
bool glt_parse_side_file(const std::string& text, const std::string& file_name, GLT_SIDE_FILE* out, std::string* why)
{
  std::istringstream in(text);
  std::string line;
  int number = 0;
  auto bad = [&](const std::string& problem) {
    *why = safe_format("{}:{}: {}", file_name, number, problem);
    return false;
  };
  while (std::getline(in, line)) {
    ++number;
    // Accepts files with CR LF line ends, as getline removes only the LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::vector<std::string> fields = split_fields(line);
    if (fields.size() == 1) {
      if (number != 1 || line.empty())
        return bad(
            safe_format("\"{}\" is no side file record (only the first line may "
                        "name the tap file)",
                        line));
      out->tap_file = line;
    } else if (fields.size() == 3) {
      const std::string& gid = fields[2];
      GLT_SIDE_CLOCK c{fields[0], fields[1], 0};
      const char* first = gid.data() + std::char_traits<char>::length(k_gid);
      const char* last = gid.data() + gid.size();
      // The number must reach the end of the field: "GID:42" is taken, while "GID:" and "GID:42x"
      // are refused.
      if (gid.rfind(k_gid, 0) != 0 || first == last || std::from_chars(first, last, c.location).ptr != last)
        return bad(safe_format("\"{}\" is no location (GID:<unsigned number>)", gid));
      if (c.port.empty()) return bad("a clock line without a port name");
      out->clocks.push_back(std::move(c));
    } else if (fields.size() >= 4) {
      // Everything between the second field and the last is the value, with its commas put back:
      // "s,n,a,b,p" gives the value "a,b" and the partition "p".
      std::string value = fields[2];
      for (size_t i = 3; i + 1 < fields.size(); ++i) value += "," + fields[i];
      out->assignments.push_back({fields[0], fields[1], value, fields.back()});
    } else {
      return bad(safe_format("\"{}\" has 2 fields (a clock line has 3, an assignment line at least 4)", line));
    }
  }
  return true;
}

bool glt_export_partition(const std::string& partition_name, const std::string& database, std::string* why)
{
  // Checked before anything is looked up, written or moved.
  if (!glt_tap_file_inside_folder(database, why)) return false;
  ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  ZHD_PARTITION* partition = nullptr;
  if (design)
    for (const auto& p : design->partitions())
      if (!p->is_top() && p->is_mbx() && p->get_name() == partition_name) {
        partition = p.get();
        break;
      }
  if (!partition || !partition->get_netlist()) {
    *why = safe_format("the design has no debug (mbx) partition named \"{}\"", partition_name);
    return false;
  }
  Tcl_Interp* interp = obik_get_interpreter();
  // The drawing is made before the JTAG moves below; without an interpreter it is skipped and the
  // export goes on.
  if (cfg_is_on("glt_export_dump_svg", true) && interp)
    obik_tcl_eval(interp, "eco dump_svg glt_export.svg hide_crit_paths", false);
  GLT_SIDE_FILE side;
  side.tap_file = BRISE_FACTORY::tap_file_name();
  const ZHD_PARTITION* top = design->get_top_partition();
  // Without the top partition's names there are no pairs, and ground substitutes then keep their
  // names in the side file.
  const std::vector<std::pair<std::string, std::string>> pairs =
      top && top->get_arx() ? glt_acq_clock_pairs(*top->get_arx()) : std::vector<std::pair<std::string, std::string>>();
  NLX_ATOM_NODE* box_node = partition->get_netlist()->get_parent_blackbox();
  PLEK_ASSERT(box_node);
  NLX_ATOM_BLACKBOX box(box_node);
  for (NLX_ATOM_ITERM* t : box_node->iterms()) {
    NLX_ATOM_OTERM* source = t->get_source(NLX_TRAVERSE_FLATTEN);
    if (!source) continue;
    const std::string& port = box.get_name(t);
    PLEK_DEBUG("GLT bbox={} port={}",
               box_node->get_instance_name() ? box_node->get_instance_name()->get_short_hpath() : "", port);
    if (!glt_is_acq_clock_port_name(port)) continue;
    const NLX_ATOM_NODE* driver = source->get_my_node();
    // The output's own name is preferred over its atom's name. If neither has one, the source is
    // written as an empty field, which the parser accepts.
    const ARX_INSTANCE_NAME* name =
        source->get_instance_name() ? source->get_instance_name() : driver->get_instance_name();
    side.clocks.push_back({port, glt_side_clock_source(port, name ? name->get_short_hpath() : std::string(), pairs),
                           driver->get_location_index()});
  }
  side.assignments = glt_parent_assignments(*partition);
  std::string text;
  // The text is complete before the file is opened, so a field that cannot be stored leaves an
  // existing side file untouched.
  if (!glt_side_file_text(side, &text, why)) return false;
  const std::filesystem::path folder = glt_flow_folder();
  const std::filesystem::path extra = folder / (database + ".extra");
  {
    std::ofstream out(extra, std::ios::binary);
    out << text;
    // Closing before the test flushes the buffer, so a write that fails only at that point is
    // still reported.
    out.close();
    if (!out) {
      *why = safe_format("the side file {} cannot be written", extra.string());
      return false;
    }
  }
  // The partition takes its JTAG link's logic with it; only the pins stay
  // outside, unless the pins are new to the design the partition goes to.
  const GLT_JTAG_MOVES jtag = glt_move_jtag_logic_into_partition(box_node);
  glt_post_jtag_moves("glt_export", jtag);
  const int pins = cfg_is_on(GLT_EXPORT_JTAG_PINS, false) ? glt_move_jtag_pins_into_partition(box_node) : 0;
  if (pins > 0) PLEK_DEBUG("glt_export: {} pins of the JTAG link moved into the analyzer's partition", pins);
  // The placement database is updated before the export, and only when at least one move was
  // counted.
  if (jtag.inputs + jtag.outputs + pins > 0)
    if (PLACE_DB* place_db = PLACE_DB::get()) place_db->update(true);
  if (!export_partition(
          partition_name, (folder / database).string(), [](NLX_RE_ROUTING*, NLX_ATOM_NETLIST*) {}, why)) {
    *why = safe_format("partition {} was not exported to {}: {}", partition_name, database, *why);
    return false;
  }
  return true;
}

// Command form of the export: missing arguments get a usage message of their own, and other
// failures are posted with the reason the export gave.
bool glt_export(const std::string& partition, const std::string& database)
{
  std::string why;
  if (partition.empty() || database.empty()) {
    post_eco_error("%s",
                   "ECO: glt_export: give the debug partition and the database file (eco glt_export <partition> "
                   "<file>.zdb).");
    return false;
  }
  if (glt_export_partition(partition, database, &why)) return true;
  post_eco_error("ECO: glt_export: %s.", why);
  return false;
}
