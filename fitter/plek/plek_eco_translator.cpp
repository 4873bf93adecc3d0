#include "plek_eco_translator.h"

#include <tcl.h>

#include <cctype>
#include <memory>
#include <optional>
#include <vector>

#include "arx/arx_names.h"
#include "arx/arx_net_alias.h"
#include "cfg/cfg.h"
#include "nlx/nlx_port_symbols.h"
#include "obik/obik.h"
#include "plek_eco_ports.h"
#include "plek_iterators.h"
#include "plek_messages.h"
#include "plek_symbols.h"
#include "plek_utils.h"
#include "ztl/ztl_regexp.h"

// ------------------------------------------------------------------ posting

namespace {

// The suppress-errors latch: read once per process, never cleared by a command.
struct SUPPRESS_ERRORS_LATCH {
  bool read = false;
  bool on = false;
};

SUPPRESS_ERRORS_LATCH& suppress_errors_latch()
{
  static SUPPRESS_ERRORS_LATCH latch;
  return latch;
}

// Cuts the text to its first PLEK_MAX_POST_TEXT bytes without splitting a
// UTF-8 sequence.
void cut_post_text(std::string& text)
{
  if (text.size() <= PLEK_MAX_POST_TEXT) return;
  size_t end = PLEK_MAX_POST_TEXT;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
}

Tcl_Obj* new_string_obj(std::string_view text) { return Tcl_NewStringObj(text.data(), int(text.size())); }

}  // namespace

void init_suppress_errors_flag()
{
  SUPPRESS_ERRORS_LATCH& latch = suppress_errors_latch();
  if (latch.read) return;
  latch.read = true;
  latch.on = cfg_is_on("rapid_eco_suppress_errors") || cfg_is_on("plek_eco_suppress_errors");
}

bool posting_suppresses_errors()
{
  init_suppress_errors_flag();
  return suppress_errors_latch().on;
}

void reset_suppress_errors_flag_for_testing() { suppress_errors_latch() = SUPPRESS_ERRORS_LATCH{}; }

void post_eco_message(MSG_POST* msg)
{
  std::unique_ptr<MSG_POST> owned(msg);
  if (!owned) return;
  init_suppress_errors_flag();
  if (suppress_errors_latch().on) owned->set_type(MSG_POST_TYPE_WARNING);
  owned->set_report(nullptr);
  owned->post();
}

void eval_post_message(std::string_view type, std::string text)
{
  cut_post_text(text);
  Tcl_Interp* interp = obik_get_interpreter();
  if (!interp) PLEK_INTERNAL_ERROR("tcl_interp");
  Tcl_Obj* words[4] = {new_string_obj("post_message"), new_string_obj("-type"), new_string_obj(type),
                       new_string_obj(text)};
  Tcl_Obj* command = Tcl_NewListObj(4, words);
  Tcl_IncrRefCount(command);
  // A pure list is evaluated word by word, without substitution.
  Tcl_EvalObjEx(interp, command, 0);
  Tcl_DecrRefCount(command);
}

void post_node_not_found(const std::string& id_text, const std::string& name_text)
{
  if (id_text.empty() && !name_text.empty()) {
    post_eco_message(msg_PLEK_ECO_NODE_NOT_FOUND(name_text));
    return;
  }
  post_eco_message(msg_PLEK_ECO_GENERIC_NODE_NOT_FOUND());
  PLEK_DEBUG("Node with ID {} not found", id_text);
}

// ------------------------------------------------------------ name translator

namespace {

struct TRANSLATOR_STATE {
  std::unique_ptr<NAME_LOOKUP> lookup;
  NLX_ATOM_NETLIST* netlist = nullptr;
  // Set by a restore: the lookup may hold names of nodes that are gone and
  // miss nodes that came back. Answers are checked against the netlist, and
  // the first one the lookup cannot give rebuilds it.
  bool stale = false;
};

TRANSLATOR_STATE& translator()
{
  static TRANSLATOR_STATE state;
  return state;
}

NAME_LOOKUP& lookup_or_die()
{
  if (!translator().lookup) PLEK_INTERNAL_ERROR("l_name_lookup");
  return *translator().lookup;
}

std::string upper(std::string_view text)
{
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The label of a port: the black box's port name for a box term, else the
// port-type name.
std::string port_label(const NLX_ATOM_TERM* term)
{
  NLX_ATOM_NODE* node = term->get_my_node();
  if (node->is_box()) {
    NLX_ATOM_BLACKBOX box(node);
    return box.get_name(term);
  }
  return term->is_input() ? nlx_input_port_name(term->get_port_type()) : nlx_output_port_name(term->get_port_type());
}

}  // namespace

void NAME_LOOKUP::build(NLX_ATOM_NETLIST* netlist)
{
  if (!netlist) PLEK_INTERNAL_ERROR("netlist");
  for (NLX_ATOM_NODE* node : netlist->nodes(NLX_TRAVERSE_FLATTEN)) register_node_names(node);
  translator().netlist = netlist;
  PLEK_DEBUG("Design has {} nodes and {} oterms with names", m_nodes_by_iname.size(), m_oterms_by_iname.size());
  for (NLX_ATOM_NODE* node : netlist->nodes(NLX_TRAVERSE_NESTING)) {
    const ARX_INSTANCE_NAME* name = node->get_instance_name();
    if (node->is_port()) {
      auto held = m_nodes_by_iname.find(name);
      if (held != m_nodes_by_iname.end()) {
        if (held->second != node->get_id())
          PLEK_DEBUG("Name shared between node {} and port {} ({})", held->second, node->get_id(),
                     name ? name->get_short_hpath() : std::string());
      } else {
        register_node_names(node);
      }
    } else if (node->is_box()) {
      if (m_nodes_by_iname.contains(name))
        PLEK_INTERNAL_ERROR("!l_name_lookup->m_nodes_by_iname.exists( node->get_instance_name() )");
      m_nodes_by_iname.insert({name, node->get_id()});
    }
  }
}

void build_name_lookup(NLX_ATOM_NETLIST* netlist)
{
  translator().lookup = std::make_unique<NAME_LOOKUP>();
  translator().lookup->build(netlist);
  translator().stale = false;
}

void clear_name_lookup()
{
  translator().lookup.reset();
  translator().netlist = nullptr;
  translator().stale = false;
}

void mark_name_lookup_stale() { translator().stale = true; }

bool has_name_lookup() { return translator().lookup != nullptr; }

const NAME_LOOKUP& get_name_lookup() { return lookup_or_die(); }

NLX_ATOM_LOGICAL_PORT oterm_lookup_port(const NLX_ATOM_OTERM* oterm)
{
  const NLX_ATOM_LOGICAL_PORT port = oterm->get_logical_port();
  return {port.atom_id, nlx_output_port_symbol(DB_OUTPUT_PORT_TYPE(port.port_id)).id(), port.literal_index};
}

void register_node_names(NLX_ATOM_NODE* node)
{
  NAME_LOOKUP& lookup = lookup_or_die();
  if (node->is_box()) return;
  // Unnamed nodes and ports cannot be found by name.
  for (NLX_ATOM_OTERM* oterm : node->output_slots())
    if (oterm && oterm->get_instance_name())
      lookup.m_oterms_by_iname.insert({oterm->get_instance_name(), oterm_lookup_port(oterm)});
  if (node->get_instance_name()) lookup.m_nodes_by_iname.insert({node->get_instance_name(), node->get_id()});
}

void unregister_node_names(NLX_ATOM_NODE* node)
{
  NAME_LOOKUP& lookup = lookup_or_die();
  if (node->is_box()) return;
  for (NLX_ATOM_OTERM* oterm : node->output_slots())
    if (oterm && oterm->get_instance_name()) lookup.m_oterms_by_iname.erase(oterm->get_instance_name());
  if (node->get_instance_name()) lookup.m_nodes_by_iname.erase(node->get_instance_name());
}

namespace {

ARX_INSTANCE_NAME* translator_root()
{
  NLX_ATOM_NETLIST* netlist = translator().netlist;
  if (netlist == nullptr) PLEK_INTERNAL_ERROR("l_netlist != nullptr");
  ARX_NAMESPACE* name_space = netlist->get_namespace();
  if (!name_space) PLEK_INTERNAL_ERROR("name_space");
  ARX_INSTANCE_NAME* root_iname = name_space->get_root();
  if (!root_iname) PLEK_INTERNAL_ERROR("root_iname");
  return root_iname;
}

ARX_INSTANCE_NAME* live_child(const ARX_INSTANCE_NAME* parent, std::string_view unit)
{
  ARX_INSTANCE_NAME* child = parent->find_in_children(unit, 1);
  return child && !child->is_destroyed() ? child : nullptr;
}

// The text taken as written: the whole text as one name below the root, or
// its levels split at '|' with every other character (':', backslashes, brackets)
// part of the level's name, as netlists from synthesis tools spell them.
ARX_INSTANCE_NAME* find_written_name(const ARX_INSTANCE_NAME* root, std::string_view text)
{
  if (text.empty()) return nullptr;
  if (ARX_INSTANCE_NAME* whole = live_child(root, text)) return whole;
  if (text.front() == '|') text.remove_prefix(1);
  if (text.find('|') == std::string_view::npos) return nullptr;
  const ARX_INSTANCE_NAME* level = root;
  while (level) {
    const size_t bar = text.find('|');
    const std::string_view unit = text.substr(0, bar);
    if (unit.empty()) return nullptr;
    ARX_INSTANCE_NAME* next = live_child(level, unit);
    if (bar == std::string_view::npos) return next;
    level = next;
    text.remove_prefix(bar + 1);
  }
  return nullptr;
}

// A decimal atom id: blanks, an optional sign and digits, nothing else but
// trailing blanks (a minus wraps modulo 2^32). Letters after the digits make
// the text a name, never an id: a mistyped name must not pick another node.
std::optional<uint32_t> read_atom_id(const std::string& text)
{
  size_t end = text.size();
  while (end > 0 && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  size_t i = 0;
  while (i < end && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (i < end && (text[i] == '+' || text[i] == '-')) ++i;
  if (i == end) return std::nullopt;
  for (size_t k = i; k < end; ++k)
    if (!std::isdigit(static_cast<unsigned char>(text[k]))) return std::nullopt;
  return read_unsigned(text.substr(0, end));
}

}  // namespace

namespace {

// A block's namespace with the two paths that may be written before its names.
struct PLEK_BLOCK_NAMES {
  const ARX_INSTANCE_NAME* root = nullptr;
  std::string partition;  // the namespace root's unit name
  std::string box_path;   // the box's path from the top ("ua", "ua|inner")
};

// The blocks below the netlist, parents before children.
std::vector<PLEK_BLOCK_NAMES> block_name_roots(const NLX_ATOM_NETLIST* top)
{
  std::vector<PLEK_BLOCK_NAMES> out;
  std::vector<std::pair<const NLX_ATOM_NETLIST*, std::string>> todo{{top, std::string()}};
  for (size_t i = 0; i < todo.size(); ++i) {
    for (const auto& child : todo[i].first->owned_children()) {
      const NLX_ATOM_NODE* box = child->get_parent_blackbox();
      const ARX_NAMESPACE* ns = child->get_namespace();
      const ARX_INSTANCE_NAME* root = ns ? ns->get_root() : nullptr;
      if (!root || !box || !box->get_instance_name()) continue;
      std::string path = box->get_instance_name()->get_short_hpath();
      if (!todo[i].second.empty()) path = todo[i].second + "|" + path;
      out.push_back({root, root->get_unit_name(), path});
      todo.emplace_back(child.get(), path);
    }
  }
  return out;
}

// The live atom of an id anywhere in the design (the top netlist first).
NLX_ATOM_NODE* design_atom(NLX_ATOM_ID id)
{
  const NLX_ATOM_NETLIST* netlist = translator().netlist;
  return netlist ? PLEK::find_atom_in_netlist_tree(*netlist, id) : nullptr;
}

}  // namespace

namespace {

// A name below one root: as written, else (unless `written_only`) in the
// path syntax.
ARX_INSTANCE_NAME* find_below(const ARX_INSTANCE_NAME* root, std::string_view text, bool written_only)
{
  if (ARX_INSTANCE_NAME* written = find_written_name(root, text)) return written;
  return written_only ? nullptr : root->find_in_descendants(text, false, 1);
}

// The text after "<prefix>|" ("" when the text does not start so).
std::string_view after_prefix(std::string_view text, std::string_view prefix)
{
  if (!text.empty() && text.front() == '|') text.remove_prefix(1);
  if (prefix.empty() || text.size() <= prefix.size() + 1 || text.substr(0, prefix.size()) != prefix ||
      text[prefix.size()] != '|')
    return {};
  return text.substr(prefix.size() + 1);
}

bool refresh_if_stale();

// Whether the lookup holds a node or an output under the name (a stale
// lookup is built again before it says no).
bool names_something(const ARX_INSTANCE_NAME* iname)
{
  auto held = [iname] {
    const NAME_LOOKUP& lookup = lookup_or_die();
    return lookup.m_nodes_by_iname.contains(iname) || lookup.m_oterms_by_iname.contains(iname);
  };
  return held() || (refresh_if_stale() && held());
}

// A name of the design: the top netlist's namespace first, so that every
// top-level name of a node or output resolves exactly as before; then the
// blocks' namespaces (a top-level name that names nothing, such as the name
// an atom had before it moved into a block, gives way to a block's name).
// Inside a block a name is found by its path in the block's namespace (as
// the reports print it: "ua|q[0]"), or by its full path, the block's path
// written before it: the partition (the namespace's root, "pa|ua|q[0]") or
// the box's own path in its parent ("ua|ua|q[0]"). A bare path that more
// than one block holds names nothing: only its full path says which.
ARX_INSTANCE_NAME* find_design_name(std::string_view text, bool written_only)
{
  ARX_INSTANCE_NAME* top = find_below(translator_root(), text, written_only);
  if (translator().netlist->owned_children().empty() || (top && names_something(top))) return top;
  ARX_INSTANCE_NAME* bare = nullptr;
  bool bare_twice = false;
  for (const PLEK_BLOCK_NAMES& block : block_name_roots(translator().netlist)) {
    for (const std::string* prefix : {&block.partition, &block.box_path}) {
      const std::string_view rest = after_prefix(text, *prefix);
      if (rest.empty()) continue;
      if (ARX_INSTANCE_NAME* full = find_below(block.root, rest, written_only)) return full;
    }
    if (ARX_INSTANCE_NAME* inner = find_below(block.root, text, written_only)) {
      bare_twice = bare_twice || (bare && bare != inner);
      bare = inner;
    }
  }
  if (bare && !bare_twice) return bare;
  return top;
}

}  // namespace

ARX_INSTANCE_NAME* find_instance_name(const std::string& name) { return find_design_name(name, false); }

ARX_INSTANCE_NAME* find_written_instance_name(const std::string& name) { return find_design_name(name, true); }

namespace {

// A stale lookup is built again from the netlist; true when that happened.
bool refresh_if_stale()
{
  TRANSLATOR_STATE& state = translator();
  if (!state.stale || !state.netlist) return false;
  NLX_ATOM_NETLIST* netlist = state.netlist;
  build_name_lookup(netlist);
  state.netlist = netlist;
  return true;
}

// The node the lookup holds for a name, only while it still has that name in
// the netlist.
NLX_ATOM_NODE* held_node(const ARX_INSTANCE_NAME* iname)
{
  const NAME_LOOKUP& lookup = lookup_or_die();
  auto it = lookup.m_nodes_by_iname.find(iname);
  if (it == lookup.m_nodes_by_iname.end()) return nullptr;
  NLX_ATOM_NODE* node = design_atom(it->second);
  return node && node->get_instance_name() == iname ? node : nullptr;
}

NLX_ATOM_OTERM* held_oterm(const ARX_INSTANCE_NAME* iname);

// The output a net alias (a name the netlist import kept for a swept buffer)
// stands for: the named output its origin chain leads to; null for any
// other name.
NLX_ATOM_OTERM* alias_oterm(const ARX_INSTANCE_NAME* iname)
{
  for (int step = 0; step < 64 && arx_is_net_alias(iname); ++step) {
    iname = iname->get_origin();
    if (!iname) return nullptr;
    NLX_ATOM_OTERM* oterm = held_oterm(iname);
    if (!oterm && refresh_if_stale()) oterm = held_oterm(iname);
    if (oterm) return oterm;
  }
  return nullptr;
}

NLX_ATOM_NODE* node_of_iname(const ARX_INSTANCE_NAME* iname)
{
  NLX_ATOM_NODE* node = held_node(iname);
  if (!node && refresh_if_stale()) node = held_node(iname);
  // A net alias names the node that drives the net.
  if (!node)
    if (NLX_ATOM_OTERM* oterm = alias_oterm(iname)) node = oterm->get_my_node();
  return node;
}

NLX_ATOM_NODE* node_of_name_or_id(ARX_INSTANCE_NAME* iname, const std::string& name)
{
  if (!iname) {
    std::optional<uint32_t> id = read_atom_id(name);
    if (!id) return nullptr;
    return design_atom(*id);
  }
  return node_of_iname(iname);
}

}  // namespace

NLX_ATOM_NODE* find_node_by_name(const std::string& name)
{
  return node_of_name_or_id(find_instance_name(name), name);
}

void post_node_text_not_found(const std::string& text)
{
  if (!text.empty() && !read_atom_id(text)) {
    post_node_not_found("", text);
    return;
  }
  post_node_not_found(text, "");
}

NLX_ATOM_NODE* find_node_by_written_name(const std::string& name)
{
  return node_of_name_or_id(find_written_instance_name(name), name);
}

namespace {

// An output named by its node and port ("node/Q[0]", "node:combout"): the
// form get_oterm_name writes for outputs without a name of their own.
NLX_ATOM_OTERM* find_oterm_by_node_and_port(const std::string& name)
{
  const size_t cut = name.find_last_of("/:");
  if (cut == std::string::npos || cut == 0 || cut + 1 >= name.size()) return nullptr;
  NLX_ATOM_NODE* node = find_node_by_name(name.substr(0, cut));
  if (!node) return nullptr;
  const std::optional<PLEK_OUTPUT_PORT_REF> ref = parse_node_output_port_type(node, name.substr(cut + 1));
  return ref ? node->get_output_term_by_type(DB_OUTPUT_PORT_TYPE(ref->type), ref->literal_index) : nullptr;
}

// The output the lookup holds for a name, only while it still has that name.
NLX_ATOM_OTERM* held_oterm(const ARX_INSTANCE_NAME* iname)
{
  const NAME_LOOKUP& lookup = lookup_or_die();
  auto it = lookup.m_oterms_by_iname.find(iname);
  if (it == lookup.m_oterms_by_iname.end()) return nullptr;
  NLX_ATOM_NODE* node = design_atom(it->second.atom_id);
  if (!node) return nullptr;
  // The stored port type is a symbol of the output port types.
  const NLX_OUTPUT_PORT_SYMBOL type = plek_typed_symbol<ZSYM_NS_OUTPUT_PORT>(ZSYM::from_id(it->second.port_id));
  const std::optional<DB_OUTPUT_PORT_TYPE> port_type = nlx_output_port_type(type);
  if (!port_type) return nullptr;
  NLX_ATOM_OTERM* oterm = node->get_output_term_by_type(*port_type, it->second.literal_index);
  return oterm && oterm->get_instance_name() == iname ? oterm : nullptr;
}

NLX_ATOM_OTERM* find_named_oterm(const std::string& name)
{
  ARX_INSTANCE_NAME* iname = find_instance_name(name);
  if (!iname) {
    size_t slash = name.find('/');
    if (slash == std::string::npos) return nullptr;
    iname = find_instance_name(name.substr(0, slash));
    if (!iname) return nullptr;
  }
  NLX_ATOM_OTERM* oterm = held_oterm(iname);
  // A node held under the name was registered with its outputs' names, so a
  // miss then is a real one (outputs of most nodes carry no name of their own).
  if (!oterm && !held_node(iname) && refresh_if_stale()) oterm = held_oterm(iname);
  if (!oterm) oterm = alias_oterm(iname);
  return oterm;
}

}  // namespace

NLX_ATOM_OTERM* find_oterm_by_name(const std::string& name)
{
  if (NLX_ATOM_OTERM* o = find_named_oterm(name)) return o;
  return find_oterm_by_node_and_port(name);
}

NLX_ATOM_ITERM* get_iterm_by_name(const std::string& text, bool verbose)
{
  static const std::string pattern = "^(.+)[:/]([a-zA-Z0-9_]+[\\[0-9\\]]*)$";
  ZTL_REGEXP regex(pattern);
  std::string node_text = text, port_text;
  // A text that names a node whole is that node, even when it holds ':' or '/'.
  if (!find_node_by_name(text) && regex.match(text) > 0) {
    if (regex.groups() != 2U) PLEK_INTERNAL_ERROR("regex.groups() == 2U");
    node_text = regex.group(1);
    port_text = regex.group(2);
  }
  if (verbose) PLEK_DEBUG("get_iterm_by_name( {}, {} )", node_text, port_text);
  return find_iterm(node_text, port_text, true);
}

NLX_ATOM_ITERM* find_iterm(const std::string& node_text, const std::string& port_text, bool verbose)
{
  NLX_ATOM_NODE* node = find_node_by_name(node_text);
  if (!node) {
    if (verbose) PLEK_DEBUG("Failed to find node: {}", node_text);
    return nullptr;
  }
  NLX_ATOM_ITERM* found = nullptr;
  if (!port_text.empty()) {
    std::string base = port_text;
    long index = 0;
    ZTL_REGEXP indexed("([_a-zA-Z0-9]*)\\[(\\d+)\\]");
    if (indexed.match(port_text) > 0 && indexed.groups() == 2) {
      base = indexed.group(1);
      try {
        index = std::stoi(indexed.group(2));
      } catch (const std::exception&) {
        index = -1;  // an index beyond 32 bits names no port
      }
    }
    std::string wanted = upper(base);
    if (index >= 0)
      for (NLX_ATOM_ITERM* iterm : node->iterms())
        if (upper(nlx_input_port_name(iterm->get_port_type())) == wanted && iterm->get_literal_index() == index) {
          found = iterm;
          break;
        }
  } else if (node->is_ff() && node->has_input_of_type(NLX_IPORT::D)) {
    found = node->get_input_term_by_type(NLX_IPORT::D, 0);
  } else {
    std::vector<NLX_ATOM_ITERM*> inputs = node->iterms();
    if (inputs.size() == 1) found = inputs.front();
  }
  if (!found && verbose) PLEK_DEBUG("Cannot find port \"{}\" in node {}", port_text, node_text);
  return found;
}

std::string get_iterm_name(const NLX_ATOM_ITERM* iterm)
{
  if (!iterm) return "nullptr";
  const ARX_INSTANCE_NAME* name = iterm->get_my_node()->get_instance_name();
  return safe_printf("%s/%s[%d]", name ? name->get_short_hpath(0) : std::string(), port_label(iterm),
                     int(iterm->get_literal_index()));
}

std::string get_oterm_name(const NLX_ATOM_OTERM* oterm)
{
  if (!oterm) return "nullptr";
  // An output without a name of its own (netlists read from BLIF) is named
  // by its node, so that the name finds the port again.
  const ARX_INSTANCE_NAME* name = oterm->get_instance_name();
  if (!name) name = oterm->get_my_node()->get_instance_name();
  return safe_printf("%s/%s[%d]", name ? name->get_short_hpath(0) : std::string(), port_label(oterm),
                     int(oterm->get_literal_index()));
}

bool port_label_matches(const PORT_LABEL_TEST& test, const NLX_ATOM_ITERM* iterm)
{
  std::string label = test.box ? test.box->get_name(iterm) : nlx_input_port_name(iterm->get_port_type());
  return label == test.label && iterm->get_literal_index() == test.index;
}
