// Developer dumps of the loaded design: the netlist dump family under a file
// stem, and the physical timing design as JSON.
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "arx/arx_names.h"
#include "dev/dev_device.h"
#include "legality/r7m.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "plek_eco_tcl.h"
#include "plek_utils.h"
#include "timing/sta.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"
#include "ztl/ztl_zstream.h"

namespace {

// Writes `text` into `path`; "" or why not.
std::string write_text(const std::string& path, const std::string& text)
{
  // Binary mode keeps the line ends as they are in the text on every platform, and truncation
  // drops what an earlier dump left under the same name.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return safe_format("cannot open {} for writing", path);
  out << text;
  // Buffered text may reach the disk only on close, so the stream state is tested after it; a test
  // before the close could miss a full disk.
  out.close();
  if (!out) return safe_format("cannot write {}", path);
  return {};
}

// The lines of `dump` from the line starting with `head` up to the next line
// that starts with one of `stops` (the section of one netlist or namespace).
std::string section_of(const std::string& dump, const std::string& head, const std::vector<std::string>& stops)
{
  std::string out;
  bool in = false;
  size_t start = 0;
  while (start < dump.size()) {
    size_t end = dump.find('\n', start);
    // A last line without a newline ends at the final character. For "a\nbc" the second round has
    // start 2 and end 3, takes "bc" and sets start to 4, which ends the loop.
    if (end == std::string::npos) end = dump.size() - 1;
    const std::string line = dump.substr(start, end - start + 1);
    start = end + 1;
    // The head line is not compared with the stops. It has to be so, because a head such as
    // "netlist 0 " itself begins with the stop "netlist " and would close its own section at once.
    if (!in) {
      in = line.rfind(head, 0) == 0;
    } else {
      bool stop = false;
      for (const std::string& s : stops) stop = stop || line.rfind(s, 0) == 0;
      if (stop) break;
    }
    if (in) out += line;
  }
  // Empty when no line starts with the head; a section with no stop after it runs to the end of
  // the dump.
  return out;
}

std::string location_constraints_text(const NLX_DESIGN& design)
{
  std::string out;
  const NLX_LOCATION_CONSTRAINTS& constraints = design.location_constraints();
  for (const NLX_PLACE_REGION& region : constraints.regions()) {
    out += safe_format("region \"{}\"", region.name);
    for (const NLX_TILE_BOX& b : region.boxes) out += safe_format(" X{} Y{} X{} Y{}", b.xmin, b.ymin, b.xmax, b.ymax);
    out += "\n";
  }
  for (const auto& [atom, c] : constraints.all()) {
    // The constraint is keyed by atom id and the lookup may give no node; the line is still
    // written then, with an empty path.
    const NLX_ATOM_NODE* node = design.netlist().get_atom_by_id(atom);
    out += safe_format("atom {} \"{}\" location \"{}\" region {} source \"{}\"\n", atom,
                       node ? node->get_string_hpath() : std::string(), c.location_text, c.region, c.source_text);
  }
  return out;
}

}  // namespace

// Returns "" on success or the reason for stopping. The first failure ends the dump, and files
// written before it stay on disk.
std::string debug_dump_netlist(const std::string& stem, bool with_partitions)
{
  TREN_ENV* env = TREN_ENV::get_env();
  if (!env) return "no design is loaded";
  if (stem.empty()) return "the file stem is empty";
  NLX_RE_ROUTING* routing = env->get_routing();
  if (!routing) PLEK_INTERNAL_ERROR("routing");
  // Kept as one string because the partition files below are cut out of this same text instead of
  // being dumped again.
  const std::string dump = nlx_dump_design(env->get_nlx_design());
  if (std::string why = write_text(stem + ".netlist", dump); !why.empty()) return why;
  if (std::string why = write_text(stem + ".rt", routing->debug_dump()); !why.empty()) return why;
  if (const R7M_INTERFACE* r7m = R7M_INTERFACE::get_instance())
    if (!r7m->debug_dump(env->get_atom_netlist(), stem + ".directives"))
      return safe_format("cannot write {}.directives", stem);
  if (env->get_design())
    if (std::string why = write_text(stem + ".locs", location_constraints_text(env->get_nlx_design())); !why.empty())
      return why;
  if (!with_partitions || !ZHD_ROOT::get().get_design()) return {};
  // Each partition's netlist, and the names of its namespace, as the design
  // dump writes them.
  const std::vector<NLX_ATOM_NETLIST*> netlists = env->get_nlx_design().all_netlists();
  const auto& namespaces = env->get_nlx_design().namespaces();
  for (const auto& partition : ZHD_ROOT::get().get_design()->partitions()) {
    const NLX_ATOM_NETLIST* netlist = partition->get_netlist();
    if (!netlist) continue;
    const std::string base = safe_format("{}.{}", stem, partition->get_id());
    for (size_t i = 0; i < netlists.size(); ++i) {
      if (netlists[i] != netlist) continue;
      // The space after the number matters: "netlist 1 " does not match the line of netlist 10.
      const std::string text = section_of(dump, safe_format("netlist {} ", i), {"netlist ", "block setting ", "routing records "});
      if (std::string why = write_text(base + ".atm", text); !why.empty()) return why;
    }
    for (size_t i = 0; i < namespaces.size(); ++i) {
      if (namespaces[i].get() != netlist->get_namespace()) continue;
      const std::string text = section_of(dump, safe_format("namespace {} ", i), {"namespace ", "netlist "});
      if (std::string why = write_text(base + ".arxx", text); !why.empty()) return why;
    }
  }
  return {};
}

std::string dump_design_snapshot_json(const std::string& name)
{
  TREN_ENV* env = TREN_ENV::get_env();
  if (!env) return "no design is loaded";
  const std::string file = name.empty() ? std::string("design_snapshot.json") : name;
  const bool compress = file.size() >= 3 && file.compare(file.size() - 3, 3, ".gz") == 0;

  const DEV_DEVICE* device = env->get_dev_device();
  // Without a device the die stays null, and location_name is called with that null die.
  const DEV_DIE_INFO* die = device ? device->get_die_info() : nullptr;
  KEM_NETLIST* kem = nullptr;
  if (TREN_WIV_UTILITY* wiv = env->get_wiv_utility()) {
    kem = wiv->get_kem_netlist();
    // The quick analysis runs before the atom loop, which reads setup slacks from kem.
    wiv->perform_quick_timing_analysis();
  }
  nlohmann::ordered_json doc;
  doc["revision"] = env->get_revision();
  doc["device"] = env->get_nlx_design().part_name();
  doc["snapshot"] = ZHD_ROOT::get().get_current_snapshot_name();
  // Lets a reader of the JSON tell an input whose slack is left out as invalid from a run that had
  // no timing netlist.
  doc["timing"] = kem != nullptr;
  nlohmann::ordered_json atoms = nlohmann::ordered_json::array();
  for (const NLX_ATOM_NODE* node : env->get_atom_netlist()->cnodes(NLX_TRAVERSE_FLATTEN)) {
    nlohmann::ordered_json atom;
    atom["name"] = node->get_string_hpath();
    atom["type"] = nlx_atom_type_name(node->get_atom_type());
    const uint32_t location = node->get_location_index();
    atom["location"] = location_name(location, die);
    nlohmann::ordered_json inputs = nlohmann::ordered_json::array();
    for (const NLX_ATOM_ITERM* iterm : node->iterms()) {
      const NLX_ATOM_OTERM* source = iterm->get_source(NLX_TRAVERSE_FLATTEN);
      // Undriven inputs are left out, so an entry's index in the array is not its terminal index;
      // the port name identifies it.
      if (!source) continue;
      nlohmann::ordered_json input;
      input["port"] = get_iterm_display_name(iterm);
      input["source"] = source->get_my_node()->get_string_hpath();
      if (kem) {
        const int32_t slack = sta_get_term_setup_slack(*kem, iterm);
        if (sta_is_valid_slack(slack)) input["setup_slack_ps"] = slack;
      }
      inputs.push_back(std::move(input));
    }
    atom["inputs"] = std::move(inputs);
    atoms.push_back(std::move(atom));
  }
  doc["atoms"] = std::move(atoms);

  ZTL_ZOFSTREAM out;
  if (!out.open(file, ZTL_ZSTREAM_WRITE, compress, nullptr, 16, compress ? -1 : 0, compress))
    return safe_format("cannot open {} for writing: {}", file, out.error());
  out << doc.dump(1) << "\n";
  // Closing can still fail while the last data is written, so success is reported only after it.
  if (!out.close()) return safe_format("cannot write {}: {}", file, out.error());
  return {};
}
