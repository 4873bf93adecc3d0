// Readable dump of a design, and content comparison built on it.
#include <fmt/format.h>

#include "arx/arx_assignments.h"
#include "arx/arx_interfaces.h"
#include "dev/dev.h"
#include "nlx/nlx_design.h"

namespace {

// The port type is looked up in the input or the output name table according to the term's
// direction. A literal index is appended in brackets, so a port named X with index 3 becomes X[3].
std::string term_label(const NLX_ATOM_TERM* t)
{
  std::string name = t->is_input() ? nlx_input_port_name(t->get_port_type()) : nlx_output_port_name(t->get_port_type());
  if (t->has_literal_index()) name += fmt::format("[{}]", t->get_literal_index());
  return name;
}

// The id comes first even when there is a path, so nodes without a path can still be told apart.
// It also makes a comparison of two dumps sensitive to atom numbering.
std::string node_label(const NLX_ATOM_NODE* n)
{
  std::string path = n->get_string_hpath();
  return path.empty() ? fmt::format("{}", n->get_id()) : fmt::format("{} \"{}\"", n->get_id(), path);
}

// Prints a section, then its assignments, then recurses into its subsections. Depth 0 indents by 4
// spaces and depth 1 by 6, which puts a subsection in the same column as its parent's assignments.
void dump_sections(std::string& out, const ARX_SECTION* s, int depth)
{
  std::string indent(size_t(4 + 2 * depth), ' ');
  out += fmt::format("{}section {} \"{}\"\n", indent, s->get_kind(), s->get_name());
  // Instance -1 stands for an assignment without a target instance. Options enter by count, not by
  // content.
  for (ARX_ASSIGNMENT* a : s->assignments())
    out += fmt::format("{}  {} {} = \"{}\" target \"{}\" source \"{}\" flags {:#x} instance {} options {}\n", indent,
                       a->get_kind(), a->get_name(), a->get_value_str(), a->get_target_str(), a->get_source_str(),
                       a->get_flags(), a->get_target_instance() ? int64_t(a->get_target_instance()->get_name_id()) : -1,
                       a->options().size());
  for (const auto& sub : s->sections()) dump_sections(out, sub.get(), depth + 1);
}

}  // namespace

// Appends everything to one string in a fixed order: device, namespaces, netlists with their
// atoms, settings, delays, routing. nlx_compare_designs compares this text, so whatever is added
// here also becomes part of what makes two designs equal.
std::string nlx_dump_design(const NLX_DESIGN& d)
{
  std::string out;
  // Without a part name no device is looked up, and die stays null. Locations are then printed as
  // bare numbers and the routing dump gets empty wire names.
  const DEV_DEVICE* dev = d.part_name().empty() ? nullptr : d.device();
  const DEV_DIE_INFO* die = dev ? dev->get_die_info() : nullptr;
  // The number is kept beside the name, as in "NAME (17)", and stands alone when the die gives no
  // name. The all-ones value is the unplaced marker and must be tested before the die is asked.
  auto loc_name = [&](uint32_t loc) -> std::string {
    if (loc == 0xFFFFFFFFu) return "Unplaced";
    std::string name = die ? die->location_name(loc) : std::string();
    return name.empty() ? fmt::format("{}", loc) : fmt::format("{} ({})", name, loc);
  };
  out += fmt::format("device \"{}\" family {}\n", d.part_name(), d.family());

  for (size_t i = 0; i < d.namespaces().size(); ++i) {
    const ARX_NAMESPACE* ns = d.namespaces()[i].get();
    out += fmt::format("namespace {} root \"{}\" names {}\n", i, ns->get_root()->get_unit_name_str(), ns->live_name_count());
    // Ids start at 1 and id_bound is exclusive. Ids without a name are skipped, so gaps show up as
    // jumps in the numbering.
    for (uint32_t id = 1; id < ns->id_bound(); ++id) {
      const ARX_INSTANCE_NAME* n = ns->get_instance_name(id);
      if (!n) continue;
      out += fmt::format("  name {} \"{}\" flags {:#x}", id, n->get_short_hpath(2), n->get_flags());
      if (n->get_origin()) out += fmt::format(" origin {}", n->get_origin()->get_name_id());
      out += "\n";
    }
    for (const auto& c : ns->get_source_components()) {
      out += fmt::format("  component \"{}\" file \"{}\"\n", c->get_name(), c->get_file());
      dump_sections(out, c->get_root_section(), 0);
    }
    // Each listed id must lead to a name with a description, because the result is dereferenced
    // unchecked.
    for (uint32_t id : ns->interface_description_ids())
      out += fmt::format("  interface {} {}\n", id,
                         arx_interface_description_json(*ns->get_interface_description(ns->get_instance_name(id))));
  }

  auto netlists = d.all_netlists();
  for (size_t i = 0; i < netlists.size(); ++i) {
    const NLX_ATOM_NETLIST* nl = netlists[i];
    out += fmt::format("netlist {} namespace \"{}\" modifiable {} box {} atoms {}\n", i,
                       nl->get_namespace() ? nl->get_namespace()->get_root()->get_unit_name_str() : "",
                       nl->is_modifiable() ? 1 : 0,
                       nl->get_parent_blackbox() ? node_label(nl->get_parent_blackbox()) : "-", nl->atom_count());
    for (const auto& [k, v] : nl->get_created_from_map()) out += fmt::format("  created_from \"{}\" -> \"{}\"\n", k, v);
    for (const auto& r : nl->compiler_placed_regions())
      out += fmt::format("  region root {} {} type {}\n", r.root_instance_id, r.box.to_string(), r.type);
    if (nl->get_gnd_oterm()) out += fmt::format("  gnd {}\n", node_label(nl->get_gnd_oterm()->get_my_node()));
    for (const NLX_ATOM_NODE* n : nl->raw_nodes()) {
      NLX_LUTMASK m = n->get_lutmask();
      // Preset so that the place line has defined values to print even if the call leaves them
      // alone.
      float ex = -1, ey = -1;
      n->get_eplace_location(ex, ey);
      // The skip and encrypted words appear only when set. The lut value is padded to 18
      // characters, 0x plus 16 hex digits, so 8 prints as 0x0000000000000008.
      out += fmt::format("  atom {} {} basic {} wysiwyg {} mode {} family {} flags {:#x} bits {:#x}{}{} lut {}:{:#018x} "
                         "lit {}/{} dorlet {}\n",
                         node_label(n), nlx_atom_type_name(n->get_atom_type()), n->get_basic_type(), n->get_wysiwyg_type(),
                         n->get_mode(), n->get_device_family(), n->get_flags(), n->get_bits(),
                         n->is_skip_marked() ? " skip" : "", n->is_from_encrypted_file() ? " encrypted" : "",
                         m.get_num_inputs(), m.get_value(), n->get_literal_threshold(true), n->get_literal_threshold(false),
                         n->get_dorlet_id());
      out += fmt::format("    place {} element {} eplace {},{}\n", loc_name(n->get_location_index()),
                         n->get_location_element(), ex, ey);
      // Empty slots print nothing, but s is the real slot number, so a gap stays visible.
      for (size_t s = 0; s < n->get_input_count(); ++s) {
        const NLX_ATOM_ITERM* t = n->get_input_term(s);
        if (!t) continue;
        out += fmt::format("    in {} {} idx {} flags {:#04x} usage {} const {}{}", s, term_label(t), t->get_port_index(),
                           t->get_flag_byte(), t->get_any_usage_as(), t->get_field(NLX_TERM_FIELD::CONSTANT),
                           t->is_excluded() ? " excluded" : "");
        // An unconnected input ends without an arrow.
        if (const NLX_ATOM_OTERM* src = t->get_source())
          out += fmt::format(" <- {}.{}", node_label(src->get_my_node()), term_label(src));
        out += "\n";
      }
      for (size_t s = 0; s < n->get_output_count(); ++s) {
        const NLX_ATOM_OTERM* t = n->get_output_term(s);
        if (!t) continue;
        out += fmt::format("    out {} {} idx {} flags {:#04x} usage {}", s, term_label(t), t->get_port_index(),
                           t->get_flag_byte(), t->get_any_usage_as());
        if (t->get_instance_name()) out += fmt::format(" name \"{}\"", t->get_instance_name()->get_short_hpath());
        out += " ->";
        // Follows the fanout chain in its stored order, so the same sinks linked in another order
        // give a different dump.
        for (const NLX_ATOM_ITERM* f = t->get_first_fanout(); f; f = f->get_next_fanout())
          out += fmt::format(" {}.{}", f->get_my_node()->get_id(), term_label(f));
        out += "\n";
      }
      for (const NLX_PARAM& p : n->parameters())
        out += fmt::format("    param {}/{} = {} bits {} text \"{}\"\n", int(p.kind), p.id, p.number, p.bits.to_string(), p.text);
      if (n->is_box()) {
        // The wrapper takes a non-const node, hence the cast; here it is used for queries alone.
        NLX_ATOM_BLACKBOX box(const_cast<NLX_ATOM_NODE*>(n));
        for (size_t k = 0; k < box.port_count(); ++k) {
          const std::string& name = box.get_port_by_index(k);
          // A port whose terms were removed pairs nothing.
          if (!box.get_iterm(name) && !box.get_oterm(name)) continue;
          // A side without a term prints -1: a port with just an input term in slot 3 gives "in 3
          // out -1". The cast to a signed type keeps -1 from turning into a large number.
          out += fmt::format("    box port \"{}\" in {} out {}\n", name,
                             box.get_iterm(name) ? int64_t(n->get_slot(box.get_iterm(name))) : -1,
                             box.get_oterm(name) ? int64_t(n->get_slot(box.get_oterm(name))) : -1);
        }
      }
    }
  }

  for (const auto& [block, settings] : d.block_settings())
    for (const auto& [attribute, setting] : settings)
      out += fmt::format("block setting {} {} {} \"{}\"\n", block, attribute, setting.is_bits ? "bits" : "symbol",
                         setting.value);

  for (const auto& [rowclock, value] : d.rowclock_delays())
    out += fmt::format("row-clock delay {} {}\n", rowclock, value);

  const NLX_RE_ROUTING& rt = d.routing();
  out += fmt::format("routing records {} used {} roots {} ports {}\n", rt.record_count(), rt.used_record_count(),
                     rt.roots().size(), rt.port_info().size());
  const RGV_ROUTE_INFO* ri = die ? die->get_route_info() : nullptr;
  std::string dump = rt.debug_dump([&](uint32_t gid) { return ri ? ri->get_name(gid) : std::string(); });
  // Indents the routing dump line by line. For "a\nbc\n" the passes take 2 characters from 0, then
  // 3 from 2, each with its newline. This counts on the last line ending in a newline too.
  size_t start = 0;
  while (start < dump.size()) {
    size_t end = dump.find('\n', start);
    out += "  " + dump.substr(start, end - start + 1);
    start = end + 1;
  }
  return out;
}

// Returns an empty string when both dumps match, otherwise the first differing line from each
// side. Differences that the dump does not print go unnoticed.
std::string nlx_compare_designs(const NLX_DESIGN& a, const NLX_DESIGN& b)
{
  std::string da = nlx_dump_design(a), db = nlx_dump_design(b);
  if (da == db) return "";
  size_t pos = 0, line = 1;
  // Stops at the first differing character, or at the end of the shorter text when one is a prefix
  // of the other. The text before pos is identical, so one line number serves both.
  while (pos < da.size() && pos < db.size() && da[pos] == db[pos]) {
    if (da[pos] == '\n') ++line;
    ++pos;
  }
  // The backward search starts at p - 1, so a p that sits on a newline still yields the line it
  // ends. For "ab\ncd" and p = 4 the newline at 2 is found and "cd" returned. A p equal to the
  // size is allowed and gives an empty string after a final newline.
  auto line_at = [](const std::string& s, size_t p) {
    size_t begin = s.rfind('\n', p == 0 ? 0 : p - 1);
    begin = (begin == std::string::npos) ? 0 : begin + 1;
    size_t e = s.find('\n', p);
    return s.substr(begin, e == std::string::npos ? std::string::npos : e - begin);
  };
  return fmt::format("line {}: \"{}\" vs \"{}\"", line, line_at(da, pos), line_at(db, pos));
}
