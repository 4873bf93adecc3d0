#include "plek_eco_names.h"

#include <vector>

#include "arx/arx_assignments.h"
#include "arx/arx_names.h"
#include "nlx/nlx_netlist.h"
#include "plek_utils.h"
#include "zhd/zhd_env.h"

namespace {

// Shared by every prefix and caller; never reset, so names stay unique for
// the life of the process (across reloads and checkpoint restores).
uint64_t g_name_counter = 0;

std::string next_numbered_name(const char* prefix)
{
  std::string text = safe_printf("%s_%04zu", prefix ? prefix : "eco_node", size_t(g_name_counter));
  ++g_name_counter;
  return text;
}

// The child of `parent` a leaf text names. The leaf is in path syntax (an
// escaped "a\:b" is the level a:b); a leaf that is no single plain level is
// looked up as it stands.
ARX_INSTANCE_NAME* find_leaf(const ARX_INSTANCE_NAME* parent, const std::string& leaf)
{
  const auto levels = arx_parse_hpath(leaf);
  if (levels && levels->size() == 1 && levels->front().component.empty())
    return parent->find_in_children(levels->front().unit, 1);
  return parent->find_in_children(leaf, 1);
}

}  // namespace

std::pair<std::string, std::string> split_new_name_hierarchy(std::string name)
{
  std::vector<std::string> tokens;
  size_t start = 0;
  for (;;) {
    size_t bar = name.find('|', start);
    if (bar == std::string::npos) {
      tokens.push_back(name.substr(start));
      break;
    }
    tokens.push_back(name.substr(start, bar - start));
    start = bar + 1;
  }
  PLEK_ASSERT(tokens.size() >= 1);
  std::string leaf = tokens.back();
  std::string parent;
  for (size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (i) parent += '|';
    parent += tokens[i];
  }
  return {parent, leaf};
}

bool is_creatable_instance_path(const std::string& name)
{
  return name.empty() || arx_parse_hpath(name).has_value();
}

std::string new_node_name_problem(const std::string& name)
{
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    // Tcl hands a NUL over as the two bytes C0 80.
    const bool tcl_nul = c == 0xC0 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) == 0x80;
    if (c < 0x20 || c == 0x7F || tcl_nul)
      return "a node name cannot hold a newline, a NUL or another control character";
  }
  if (name.empty() || name.front() == '|' || name.back() == '|' || name.find("||") != std::string::npos)
    return "every level of a node name between \"|\" separators needs at least one character";
  return {};
}

std::string written_name_to_path(const std::string& name)
{
  std::string path;
  size_t start = 0;
  for (;;) {
    const size_t bar = name.find('|', start);
    path += arx_escape_unit_name(std::string_view(name).substr(start, bar - start));
    if (bar == std::string::npos) break;
    path += '|';
    start = bar + 1;
  }
  return path;
}

uint64_t peek_unique_name_counter() { return g_name_counter; }

ARX_INSTANCE_NAME* make_unique_instance_name(std::string& name, const char* prefix, ARX_NAMESPACE* name_space,
                                             bool reuse)
{
  if (name.empty()) name = next_numbered_name(prefix);
  auto [parent_path, leaf] = split_new_name_hierarchy(name);

  if (!name_space) {
    TREN_ENV* env = TREN_ENV::get_env();
    NLX_ATOM_NETLIST* netlist = env ? env->get_atom_netlist() : nullptr;
    if (!netlist) PLEK_INTERNAL_ERROR("netlist");
    name_space = netlist->get_namespace();
    if (!name_space) PLEK_INTERNAL_ERROR("arx");
  }

  ARX_INSTANCE_NAME* root = name_space->get_root();
  const std::string root_short = root->get_short_hpath(0);

  ARX_INSTANCE_NAME* parent = root;
  // A parent path that spells the root's own path (a partition's namespace is
  // rooted at its block's path) names the root.
  const bool rooted_path = !parent_path.empty() && parent_path == root->get_hpath_to_root();
  if (!parent_path.empty() && !rooted_path) {
    // A parent path shorter than the root's own path names nothing.
    parent = parent_path.size() >= root_short.size()
                 ? name_space->get_instance_name(std::string_view(parent_path).substr(root_short.size()))
                 : nullptr;
  }

  bool renumbered = false;
  if (parent) {
    ARX_INSTANCE_NAME* existing = find_leaf(parent, leaf);
    if (existing && (reuse || prefix == nullptr)) return existing;
    while (existing) {
      leaf = next_numbered_name(prefix);
      renumbered = true;
      existing = find_leaf(parent, leaf);
    }
  } else {
    parent = root;
  }

  std::string path;
  const std::string parent_short = parent->get_short_hpath(0);
  if (renumbered || rooted_path) {
    path = leaf;
  } else if (name.size() > parent_short.size() && name.compare(0, parent_short.size(), parent_short) == 0 &&
             (parent_short.empty() || name[parent_short.size()] == '|')) {
    path = name.substr(parent_short.empty() ? 0 : parent_short.size() + 1);
  } else {
    path = name;
  }
  ARX_INSTANCE_NAME* created = name_space->create_instance_name_from_path(path, parent, 0);
  if (!created) PLEK_INTERNAL_ERROR("iname");
  return created;
}

ARX_ASSIGNMENT* create_fitter_assignment(ARX_SECTION& section, const ARX_CREATE_ASGN_INFO& request,
                                         ARX_INSTANCE_NAME* option_target)
{
  ARX_ASSIGNMENT* created = section.create_assignment(request);
  if (!created) PLEK_INTERNAL_ERROR("created_asgn");
  created->set_flag(5);
  created->set_flag(14);
  if (option_target) created->create_option(option_target);
  return created;
}
