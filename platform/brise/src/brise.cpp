// The debug-partition library (brise/brise.h): the tap file reader and the
// facade that pairs the taps with the analyzer's acquisition ports.
#include "brise/brise.h"

#include <fmt/format.h>
#include <algorithm>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "arx/arx_names.h"
#include "nlx/nlx_netlist.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"
#include "zhd/zhd_project.h"

namespace pt = boost::property_tree;

namespace {

// The part of the name before these pieces varies between analyzers, so a data port is found by
// substring and the clock port by suffix.
constexpr std::string_view k_data_port = "_acq_data_in[";
constexpr std::string_view k_clock_port = "_acq_clk";

// An absent attribute returns true and leaves *out alone, so the default from BRISE_TAP_FILE
// stands. On a bad value *out is untouched too, and *error names the file, the key and the allowed
// range.
bool read_int(const pt::ptree& node, const char* key, int low, int high, int* out, std::string* error,
              const std::string& file)
{
  const auto text = node.get_optional<std::string>(std::string("<xmlattr>.") + key);
  if (!text) return true;
  int v = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), v);
  // The whole text must be consumed, so "64k" fails although from_chars reads 64 from it; a number
  // too large for int fails through ec.
  if (ec != std::errc() || end != text->data() + text->size() || v < low || v > high) {
    *error = fmt::format("{}: {}=\"{}\" is not a whole number from {} to {}", file, key, *text, low, high);
    return false;
  }
  *out = v;
  return true;
}

// A missing node or instance name gives an empty string, which matches neither port pattern, so
// callers need no null checks of their own.
std::string unit_of(const NLX_ATOM_NODE* node)
{
  return node && node->get_instance_name() ? node->get_instance_name()->get_unit_name() : std::string();
}

// The index of an acquisition data port ("<p>_acq_data_in[<i>]"), -1 for any other node.
int data_port_index(const NLX_ATOM_NODE* port)
{
  const std::string unit = unit_of(port);
  const size_t at = unit.find(k_data_port);
  if (at == std::string::npos || unit.back() != ']') return -1;
  // The digits lie between the opening bracket and the final one. "<p>_acq_data_in[12]" gives 12,
  // while "[]" and "[1x]" give -1 because nothing, or not everything, up to the bracket is a
  // number.
  const char* first = unit.data() + at + k_data_port.size();
  const char* last = unit.data() + unit.size() - 1;
  int index = -1;
  const auto [end, ec] = std::from_chars(first, last, index);
  return ec == std::errc() && end == last ? index : -1;
}

// The names of the signal that drives an input port from outside: the box
// input's source and the buffers behind it (a clock passes an input buffer
// and a clock buffer on its way).
std::vector<std::string> outside_source_names(const NLX_ATOM_NODE* port)
{
  std::vector<std::string> names;
  const NLX_ATOM_OTERM* out = port->get_preferred_oterm();
  const NLX_ATOM_ITERM* box_in = out ? nlx_hier_get_equivalent_iterm(out) : nullptr;
  const NLX_ATOM_OTERM* src = box_in ? box_in->get_source(NLX_TRAVERSE_LOCAL) : nullptr;
  // Each round records the names of one driver and then steps to what feeds it. Four levels bound
  // the walk, so it ends even if the drivers form a loop.
  for (int level = 0; src && level < 4; ++level) {
    // A buffer the compile put in is named after its signal ("acq_clk~clkbuf").
    auto add = [&names](const ARX_INSTANCE_NAME* name) {
      if (!name) return;
      const std::string text = name->get_short_hpath();
      names.push_back(text);
      // Both forms are kept: "acq_clk~clkbuf" adds itself and "acq_clk", so a tap file may use
      // either. A name that starts with a tilde has nothing in front of it to add.
      if (const size_t tilde = text.find('~'); tilde != std::string::npos && tilde > 0)
        names.push_back(text.substr(0, tilde));
    };
    add(src->get_instance_name());
    const NLX_ATOM_NODE* node = src->get_my_node();
    add(node->get_instance_name());
    const NLX_ATOM_OTERM* next = nullptr;
    int sourced = 0;
    for (NLX_ATOM_ITERM* in : node->iterms())
      if (NLX_ATOM_OTERM* s = in->get_source(NLX_TRAVERSE_LOCAL)) {
        next = s;
        ++sourced;
      }
    // Only a node with exactly one driven input can be passing a signal on. With several, none of
    // them is the same signal as the output, so the walk stops there.
    src = sourced == 1 ? next : nullptr;
  }
  return names;
}

// Pairs taps with ports for the current project and remembers why it refused. The checks run from
// the cheapest and most general (an analyzer, a tap file, a readable file) to those that compare
// the file with the ports, and the first that fails decides the reason.
class FACADE final : public BRISE_FACADE_IF {
public:
  std::list<BRISE_CONNECTION> get_post_fit_connections(const std::list<NLX_ATOM_NODE*>& ports, bool enabled,
                                                       bool* ok) override
  {
    std::list<BRISE_CONNECTION> out;
    // Every refusal goes through here, so the reason, the flag and the empty list stay in step. A
    // null `ok` is accepted.
    auto refuse = [&](std::string why) {
      m_reason = std::move(why);
      if (ok) *ok = false;
      return std::list<BRISE_CONNECTION>{};
    };
    if (!enabled)
      return refuse("the design has no logic analyzer (no debug partition); adding one needs a full compile");
    const std::string path = BRISE_FACTORY::tap_file_path();
    if (path.empty())
      return refuse("the project names no tap file (set_global_assignment -name GLT_FILE <file>.glt)");
    BRISE_TAP_FILE file;
    std::string error;
    if (!brise_read_tap_file(path, &file, &error)) {
      // Messages name the file as the project does.
      const std::string shown = BRISE_FACTORY::tap_file_name();
      // The reader puts the full path at the front of its messages. With GLT_FILE set to
      // "dbg/a.glt", "/p/dbg/a.glt:3: ..." becomes "dbg/a.glt:3: ...".
      if (error.starts_with(path)) error = shown + error.substr(path.size());
      return refuse(error);
    }

    const BRISE_ANALYZER_PORTS analyzer = brise_analyzer_ports(ports);
    const std::map<int, NLX_ATOM_NODE*>& data_ports = analyzer.data;
    if (data_ports.empty())
      return refuse("the design's logic analyzer has no acquisition data inputs (ports \"..._acq_data_in[i]\"); "
                    "adding them needs a full compile");
    // Kept as a member before the decision, so that refusal_changes() can list all the changes
    // while the reason quotes only the first.
    m_changes = brise_post_fit_changes(file, analyzer);
    if (!m_changes.empty()) return refuse(m_changes.front().reason);
    auto port = data_ports.begin();
    // Taps take ports in ascending index order, whatever the order of the port list; if the
    // indices are 0 and 2, the second tap goes to 2. The iterator cannot run past the end, because
    // more taps than ports is one of the changes refused above.
    for (const BRISE_TAP& t : file.taps) out.push_back(BRISE_CONNECTION{(port++)->second, t.signal});
    // The acquisition inputs the file leaves free keep what they read.
    for (; port != data_ports.end(); ++port)
      out.push_back(BRISE_CONNECTION{port->second, file.analyzer + "|mbx_glintrace_inst|gnd"});
    return out;
  }

  void report_post_fit_connections(const std::list<std::pair<NLX_ATOM_NODE*, bool>>& results) override
  {
    m_reported = results.size();
  }
  std::string refusal_reason() const override { return m_reason; }
  std::vector<BRISE_CHANGE> refusal_changes() const override { return m_changes; }

private:
  std::string m_reason;
  std::vector<BRISE_CHANGE> m_changes;
  size_t m_reported = 0;
};

}  // namespace

namespace {

// The elements a tap file may hold under each element whose content is
// checked; the content of <trigger> and <presentation> (the trigger
// editor's own data) is not looked at.
const std::map<std::string, std::vector<std::string>>& known_children()
{
  // An element with an empty list may hold no elements, while one without an entry is not checked
  // at all, which is how <trigger> and <presentation> are left out. A new element must be added
  // both to its parent's list and, if its own content is to be checked, as a key.
  static const std::map<std::string, std::vector<std::string>> known = {
      {"glintrace_taps", {"instance"}},
      {"instance", {"signal_set", "trigger", "presentation"}},
      {"signal_set", {"clock", "config", "wires"}},
      {"wires", {"wire"}},
      {"clock", {}},
      {"config", {}},
      {"wire", {}},
  };
  return known;
}

// The first element of `text` (well-formed XML) that a tap file does not
// know where it stands: "<line>: unknown element <x> in <parent> (...)";
// empty when every element is known.
std::string unknown_element(const std::string& text)
{
  const auto& known = known_children();
  // Names of the elements open at the current position, outermost first, so the last one is the
  // parent of the next tag.
  std::vector<std::string> open;
  int line = 1;
  size_t i = 0;
  // Moves past the end marker and counts the line breaks skipped, so later line numbers stay
  // right. Without an end marker it goes to the end of the text, which ends the scan.
  auto skip_to = [&](const std::string& end) {
    const size_t at = text.find(end, i);
    const size_t stop = at == std::string::npos ? text.size() : at + end.size();
    line += int(std::count(text.begin() + long(i), text.begin() + long(stop), '\n'));
    i = stop;
  };
  while (i < text.size()) {
    if (text[i] == '\n') ++line;
    if (text[i] != '<') {
      ++i;
      continue;
    }
    // Comments and CDATA must be tested before the general "<!" case below, which stops at the
    // first '>' and would then read the rest of a comment such as "<!-- a > <b> -->" as tags.
    if (text.compare(i, 4, "<!--") == 0) {
      skip_to("-->");
      continue;
    }
    if (text.compare(i, 9, "<![CDATA[") == 0) {
      skip_to("]]>");
      continue;
    }
    if (text.compare(i, 2, "<?") == 0 || text.compare(i, 2, "<!") == 0) {
      skip_to(">");
      continue;
    }
    const bool closing = text.compare(i, 2, "</") == 0;
    size_t j = i + (closing ? 2 : 1);
    const size_t name_start = j;
    while (j < text.size() && !std::isspace(static_cast<unsigned char>(text[j])) && text[j] != '>' && text[j] != '/')
      ++j;
    const std::string name = text.substr(name_start, j - name_start);
    // Attributes may spread over several lines and the loop below advances `line` through them, so
    // the line where the tag starts is saved for the message.
    const int tag_line = line;
    // The end of the tag; '>' inside a quoted attribute value does not end it.
    char quote = 0;
    bool empty = false;
    for (; j < text.size(); ++j) {
      const char c = text[j];
      if (c == '\n') ++line;
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        empty = j > 0 && text[j - 1] == '/';
        break;
      }
    }
    i = j + 1;
    if (closing) {
      if (!open.empty()) open.pop_back();
      continue;
    }
    // The root element has no parent and is not judged here; brise_parse_tap_text has already
    // checked its name.
    if (!open.empty()) {
      const auto parent = known.find(open.back());
      // All ancestors are searched, not just the parent: deep inside <trigger> an element may
      // share a name with a checked one, such as <clock>, and its content must still be left
      // alone.
      const bool free_content = std::find(open.begin(), open.end(), "trigger") != open.end() ||
                                std::find(open.begin(), open.end(), "presentation") != open.end();
      if (!free_content && parent != known.end()) {
        const std::vector<std::string>& allowed = parent->second;
        if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) {
          std::string expected;
          for (const std::string& a : allowed) expected += (expected.empty() ? "<" : ", <") + a + ">";
          return fmt::format("{}: unknown element <{}> in <{}> ({})", tag_line, name, open.back(),
                             expected.empty() ? fmt::format("<{}> holds no elements", open.back())
                                              : "a tap file has " + expected + " there");
        }
      }
    }
    // A self-closing tag has no closing tag to pop it. If "<clock/>" were pushed, the <wires>
    // after it would be reported as an unknown element in <clock>.
    if (!empty) open.push_back(name);
  }
  return {};
}

}  // namespace

bool brise_parse_tap_text(const std::string& text, const std::string& file_name, BRISE_TAP_FILE* out,
                          std::string* error)
{
  // The XML library parses first because unknown_element scans the raw text and counts on it being
  // well-formed; the tree itself carries no line numbers for its message.
  pt::ptree tree;
  try {
    std::istringstream in(text);
    pt::read_xml(in, tree, pt::xml_parser::trim_whitespace);
  } catch (const pt::xml_parser_error& e) {
    *error = fmt::format("{}:{}: not a tap file: {}", file_name, e.line(), e.message());
    return false;
  }
  const auto root = tree.get_child_optional("glintrace_taps");
  if (!root) {
    *error = fmt::format("{}: not a tap file (its root element is not <glintrace_taps>)", file_name);
    return false;
  }
  // An element the reader does not know (a misspelt <wyre>) would be read
  // as if it were absent: the file is refused, naming it and its line.
  if (const std::string unknown = unknown_element(text); !unknown.empty()) {
    *error = fmt::format("{}:{}", file_name, unknown);
    return false;
  }
  const auto instance = root->get_child_optional("instance");
  if (!instance) {
    *error = fmt::format("{}: the tap file names no analyzer (<instance name=...>)", file_name);
    return false;
  }
  // Filled locally and moved to *out only at the end, so a failed parse leaves the caller's
  // structure as it was.
  BRISE_TAP_FILE f;
  f.analyzer = instance->get<std::string>("<xmlattr>.name", "");
  const auto set = instance->get_child_optional("signal_set");
  if (!set) {
    *error = fmt::format("{}: the tap file has no <signal_set>", file_name);
    return false;
  }
  const auto clock = set->get_child_optional("clock");
  if (!clock || clock->get<std::string>("<xmlattr>.name", "").empty()) {
    *error = fmt::format("{}: the tap file names no acquisition clock (<clock name=...>)", file_name);
    return false;
  }
  // This form of get throws when the attribute is missing, which the check above rules out.
  f.clock = clock->get<std::string>("<xmlattr>.name");
  f.clock_polarity = clock->get<std::string>("<xmlattr>.polarity", "posedge");
  if (const auto cfg = set->get_child_optional("config")) {
    // The first bad value ends the chain, so *error describes that one. Node counts may be 0 to
    // 1048576, but the sample depth must be at least 1.
    if (!read_int(*cfg, "reserved_data_nodes", 0, 1 << 20, &f.reserved_data_nodes, error, file_name) ||
        !read_int(*cfg, "reserved_trigger_nodes", 0, 1 << 20, &f.reserved_trigger_nodes, error, file_name) ||
        !read_int(*cfg, "reserved_storage_qualifier_nodes", 0, 1 << 20, &f.reserved_storage_qualifier_nodes, error,
                  file_name) ||
        !read_int(*cfg, "sample_depth", 1, 1 << 24, &f.sample_depth, error, file_name))
      return false;
  }
  if (const auto wires = set->get_child_optional("wires"))
    for (const auto& [tag, w] : *wires) {
      // The property tree also lists attributes and XML comments as children, under names of their
      // own, and these are not taps.
      if (tag != "wire") continue;
      BRISE_TAP t;
      t.signal = w.get<std::string>("<xmlattr>.name", "");
      t.tap_mode = w.get<std::string>("<xmlattr>.tap_mode", "probeonly");
      if (t.signal.empty()) {
        *error = fmt::format("{}: a <wire> names no signal", file_name);
        return false;
      }
      f.taps.push_back(std::move(t));
    }
  if (const auto trigger = instance->get_child_optional("trigger"))
    f.trigger = trigger->get<std::string>("events.level.expression", "");
  *out = std::move(f);
  return true;
}

bool brise_read_tap_file(const std::string& path, BRISE_TAP_FILE* out, std::string* error)
{
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = fmt::format("{}: cannot read the tap file", path);
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  // Passing the path as the file name makes the messages begin with it, which
  // get_post_fit_connections relies on when it swaps in the project's spelling.
  return brise_parse_tap_text(text.str(), path, out, error);
}

BRISE_ANALYZER_PORTS brise_analyzer_ports(const std::list<NLX_ATOM_NODE*>& ports)
{
  BRISE_ANALYZER_PORTS out;
  for (NLX_ATOM_NODE* p : ports) {
    if (!p || !p->is_input()) continue;
    // If two ports carry the same index, emplace keeps the first; the first matching clock port is
    // kept likewise. The map sorts by index, which fixes the order in which taps are handed out.
    if (const int i = data_port_index(p); i >= 0)
      out.data.emplace(i, p);
    else if (unit_of(p).ends_with(k_clock_port) && !out.clock)
      out.clock = p;
  }
  return out;
}

// The facade pairs taps with ports only when this list is empty. The order of the checks matters:
// the reason of the first entry becomes the refusal message.
std::vector<BRISE_CHANGE> brise_post_fit_changes(const BRISE_TAP_FILE& file, const BRISE_ANALYZER_PORTS& ports)
{
  std::vector<BRISE_CHANGE> out;
  const std::string& analyzer = file.analyzer;
  const std::string full = "needs a full compile";
  if (file.taps.size() > ports.data.size())
    out.push_back({analyzer, "acquisition data inputs", std::to_string(ports.data.size()),
                   std::to_string(file.taps.size()), full,
                   fmt::format("the tap file asks for {} taps, but the logic analyzer was compiled with {} "
                               "acquisition data inputs; more taps need a full compile",
                               file.taps.size(), ports.data.size())});
  // The default of 64 counts as well: a file with 65 taps and no reserved_data_nodes is reported
  // here even when the analyzer has 128 data inputs.
  if (static_cast<size_t>(file.reserved_data_nodes) < file.taps.size())
    out.push_back({analyzer, "reserved_data_nodes", std::to_string(file.taps.size()),
                   std::to_string(file.reserved_data_nodes), "too few for the taps",
                   fmt::format("the tap file reserves {} data nodes (reserved_data_nodes) for {} taps",
                               file.reserved_data_nodes, file.taps.size())});
  if (file.clock_polarity != "posedge")
    out.push_back({analyzer, "clock polarity", "posedge", file.clock_polarity, full,
                   fmt::format("the tap file samples on the {} of the acquisition clock; the analyzer was compiled "
                               "for posedge, and changing it needs a full compile",
                               file.clock_polarity)});
  // The comparison needs a clock port and at least one name found behind it; otherwise no clock
  // change is reported. Any of the names may match, and the message quotes the one nearest the
  // port.
  if (ports.clock && !file.clock.empty()) {
    const std::vector<std::string> names = outside_source_names(ports.clock);
    if (!names.empty() && std::find(names.begin(), names.end(), file.clock) == names.end())
      out.push_back({analyzer, "acquisition clock", names.front(), file.clock, full,
                     fmt::format("the tap file's acquisition clock '{}' is not the clock the analyzer was compiled "
                                 "with ('{}'); changing it needs a full compile",
                                 file.clock, names.front())});
  }
  // One entry per offending tap, with the signal rather than the analyzer in the instance column.
  for (const BRISE_TAP& t : file.taps)
    if (t.tap_mode != "probeonly" && t.tap_mode != "classic")
      out.push_back({t.signal, "tap_mode", "probeonly", t.tap_mode, full,
                     fmt::format("tap '{}' asks for tap_mode \"{}\"; a post-fit tap is probeonly or classic", t.signal,
                                 t.tap_mode)});
  return out;
}

BRISE_FACTORY::BRISE_FACTORY() = default;
BRISE_FACTORY::~BRISE_FACTORY() = default;

BRISE_FACADE_IF* BRISE_FACTORY::create_facade(ARX_NAMESPACE*, CMP_FACADE*)
{
  // Each call makes a new facade. The vector holds pointers, so facades returned earlier stay
  // valid as it grows, until the factory is destroyed.
  m_facades.push_back(std::make_unique<FACADE>());
  return m_facades.back().get();
}

std::string BRISE_FACTORY::tap_file_name()
{
  const ZHD_PROJECT* project = zhd_get_open_project();
  if (!project) return "";
  return project->assignments().get_global("GLT_FILE").value_or("");
}

std::string BRISE_FACTORY::tap_file_path()
{
  const ZHD_PROJECT* project = zhd_get_open_project();
  if (!project) return "";
  const auto value = project->assignments().get_global("GLT_FILE");
  if (!value || value->empty()) return "";
  std::filesystem::path file = *value;
  if (file.is_relative()) file = std::filesystem::path(project->get_directory()) / file;
  // Normalising works on the text alone and does not touch the disk: "../dbg/a.glt" in project
  // folder "/p/rev" gives "/p/dbg/a.glt" whether or not the file exists. A missing file shows up
  // only when brise_read_tap_file opens it.
  return file.lexically_normal().string();
}

bool BRISE_FACTORY::glintrace_or_multitap_enabled(CMP_FACADE*)
{
  // The answer comes from the design currently loaded, not from the argument; with none loaded it
  // is false. One partition marked as mbx is enough.
  const ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  if (!design) return false;
  for (const auto& p : design->partitions())
    if (p->is_mbx()) return true;
  return false;
}

bool BRISE_FACTORY::is_brise_needed(CMP_FACADE* cmp)
{
  return glintrace_or_multitap_enabled(cmp) && !tap_file_path().empty();
}
