/*
 * Turns a region word into a CLOCK_REGION assignment on a clock output. The word is first
 * rewritten as an "SX.. SY.. SX.. SY.." value, and a word that yields no value ends the call
 * before any netlist object is looked at. The target is then named, through the pad when the
 * output belongs to an IO buffer, and the assignment is created in the source component of the
 * netlist's root. Missing netlist objects on that way are internal errors, while an unusable word
 * just returns null.
 */
#include "plek_eco_clock_region.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "arx/arx_assignments.h"
#include "arx/arx_names.h"
#include "dev/dev_clock.h"
#include "dev/dev_device.h"
#include "nlx/cut_atom_io.h"
#include "nlx/nlx_netlist.h"
#include "plek_utils.h"

namespace {

bool equals_ignoring_case(const std::string& text, const char* word)
{
  const std::string_view w(word);
  return text.size() == w.size() && std::equal(text.begin(), text.end(), w.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

// "/"-separated tokens; runs of "/" count as one separator and a leading "/"
// gives an empty first token.
std::vector<std::string> split_slashes(const std::string& text)
{
  std::vector<std::string> out;
  size_t i = 0;
  for (;;) {
    const size_t slash = text.find('/', i);
    out.push_back(text.substr(i, slash == std::string::npos ? std::string::npos : slash - i));
    if (slash == std::string::npos) return out;
    // Jumping to the next character that is not "/" is what merges a run: "1//2/3/4" gives four
    // tokens like "1/2/3/4", while "/1/2/3/4" gives five and so names no region.
    i = text.find_first_not_of('/', slash);
    if (i == std::string::npos) {
      out.emplace_back();  // a trailing "/" ends with an empty token
      return out;
    }
  }
}

std::string sector_range(const std::string& x1, const std::string& y1, const std::string& x2, const std::string& y2)
{
  return safe_format("SX{} SY{} SX{} SY{}", x1, y1, x2, y2);
}

}  // namespace

ARX_ASSIGNMENT* redo_clock_of_oterm(NLX_ATOM_OTERM* oterm, const std::string& region)
{
  if (region.empty() || equals_ignoring_case(region, "auto")) return nullptr;
  std::string value;
  if (equals_ignoring_case(region, "chip")) {
    std::shared_ptr<const CLK::BLOCK_DB> db = CLK::obtain_block_db(HWM_UTILITY::get_current_device(), false);
    if (!db) PLEK_INTERNAL_ERROR("clkdb");
    PLEK_DEBUG("CLKDB nx={} ny={}", db->get_nx(), db->get_ny());
    // Sector numbers start at 0 and the last one used is two below the database's count: nx=10 and
    // ny=8 give "SX0 SY0 SX8 SY6".
    value = sector_range("0", "0", std::to_string(db->get_nx() - 2), std::to_string(db->get_ny() - 2));
  } else if (const std::vector<std::string> t = split_slashes(region); t.size() == 4 && std::none_of(t.begin(), t.end(), [](const std::string& x) { return x.empty(); })) {
    // The tokens are copied as text, with no check that they are numbers; clock_region_sectors
    // parses them later.
    value = sector_range(t[0], t[1], t[2], t[3]);
  }
  if (value.empty()) return nullptr;

  NLX_ATOM_NODE* node = oterm->get_my_node();
  if (node->is_io_ibuf() || node->is_io_obuf()) {
    NLX_ATOM_NODE* pad = CUT_ATOM_IO::get_pad_from_buffer(node, true);
    if (!pad) PLEK_INTERNAL_ERROR("node");
    oterm = pad->get_preferred_oterm();
    if (!oterm) PLEK_INTERNAL_ERROR("oterm");
    node = pad;
  }
  // The output's own instance name goes before the node's. When neither exists the node's path
  // still names the target, and has_target_instance is false.
  ARX_INSTANCE_NAME* iname = oterm->get_instance_name() ? oterm->get_instance_name() : node->get_instance_name();
  const std::string name = iname ? iname->get_short_hpath() : node->get_string_hpath();
  PLEK_DEBUG("Create CLOCK_REGION={} for oterm={}", value, name);
  NLX_ATOM_NETLIST* netlist = node->get_parent_netlist();
  ARX_NAMESPACE* ns = netlist ? netlist->get_namespace() : nullptr;
  if (!ns) PLEK_INTERNAL_ERROR("ns");
  ARX_INSTANCE_NAME* root = ns->get_root();
  if (!root) PLEK_INTERNAL_ERROR("root_iname");
  // The root's source component; the namespace's default one when the root
  // names none.
  ARX_SOURCE_COMPONENT* component = root->get_source_component();
  if (!component) component = ns->get_component();
  ARX_CREATE_ASGN_INFO info;
  info.kind = '%';
  info.type = ARX_ASGN_CLOCK_REGION;
  info.target = name;
  info.value = value;
  info.target_instance = iname;
  info.has_target_instance = iname != nullptr;
  info.component = component;
  // The section is created from the same info before the assignment that goes into it.
  if (!component || !component->create_section(info)) PLEK_INTERNAL_ERROR("section");
  ARX_ASSIGNMENT* created = component->create_assignment(info);
  if (!created) PLEK_INTERNAL_ERROR("created_asgn");
  created->set_flag(5);
  created->set_flag(14);
  created->create_option(iname);
  return created;
}
