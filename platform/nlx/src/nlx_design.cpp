// The design container and its binary file form.
#include "nlx/nlx_design.h"
#include "nlx/nlx_design_records.h"
#include "nlx/nlx_image_routing.h"
#include "nlx/owlt.h"
#include "nlx_internal.h"

#include <fmt/format.h>

#include <future>
#include <optional>

#include "arx/arx_assignments.h"
#include "arx/arx_interfaces.h"
#include "cfg/cfg.h"
#include "dev/dev.h"
#include "nlx/nlx_device.h"
#include "ztl/ztl_serial.h"

// ------------------------------------------------------------- container

NLX_DESIGN::NLX_DESIGN(std::string part, int family) : m_part(std::move(part)), m_family(family)
{
  // The first namespace belongs to the top netlist, which keeps a plain pointer to it, so it has
  // to exist before the netlist. The routing comes last because it is attached to the netlist.
  m_namespaces.push_back(std::make_unique<ARX_NAMESPACE>("top"));
  m_netlist = std::make_unique<NLX_ATOM_NETLIST>(m_namespaces.front().get());
  m_routing = std::make_unique<NLX_RE_ROUTING>();
  m_routing->attach_atom_netlist(m_netlist.get());
}

NLX_DESIGN::~NLX_DESIGN()
{
  // The routing refers to the netlist and the netlist to its namespace, so they go in that order.
  // The namespaces are members and outlive this body.
  m_routing.reset();
  m_netlist.reset();
}

const DEV_DEVICE* NLX_DESIGN::device() const
{
  // One attempt is made per design. A failure is remembered too: later calls return null at once
  // and m_device_error keeps the reason of the first call.
  if (m_device_tried) return m_device.get();
  m_device_tried = true;
  if (m_part.empty()) {
    m_device_error = "the design names no device";
    return nullptr;
  }
  auto part = dev_find_part(m_part);
  if (!part) {
    m_device_error = fmt::format("unknown device '{}'", m_part);
    return nullptr;
  }
  // The process's current device when it is the same part (a caller may have
  // made one of its own current), else the part's shared device, built once
  // per process (for the area of ini device_area when that is set: the
  // cache answers the current device again when it is that one).
  if (auto cur = HWM_UTILITY::get_current_device_shared();
      cur && cur->get_basic_info().get_part_enum() == part->part_enum && cfg_get_value("device_area").empty()) {
    m_device = cur;
    return m_device.get();
  }
  auto obtained = HWM_UTILITY::obtain_device(m_part);
  if (!obtained) {
    m_device_error = fmt::format("device '{}' cannot be built: {}", m_part, obtained.error);
    return nullptr;
  }
  m_device = *obtained;
  return m_device.get();
}

ARX_NAMESPACE* NLX_DESIGN::create_namespace(const std::string& root_unit)
{
  m_namespaces.push_back(std::make_unique<ARX_NAMESPACE>(root_unit));
  return m_namespaces.back().get();
}

// Returns false when the namespace is not one of the design's, and also for the first one, which
// the loop skips because the top netlist uses it. Erasing shifts the later namespaces down by one,
// so an index taken before the call no longer fits.
bool NLX_DESIGN::remove_namespace(const ARX_NAMESPACE* ns)
{
  for (size_t i = 1; i < m_namespaces.size(); ++i)
    if (m_namespaces[i].get() == ns) {
      m_namespaces.erase(m_namespaces.begin() + std::ptrdiff_t(i));
      return true;
    }
  return false;
}

// Returns -1 for a row clock without an entry, which set_rowclock_delay relies on to tell whether
// a call changes anything.
int NLX_DESIGN::get_rowclock_delay(uint32_t rowclock) const
{
  const auto it = m_rowclock_delays.find(rowclock);
  return it == m_rowclock_delays.end() ? -1 : it->second;
}

void NLX_DESIGN::set_rowclock_delay(uint32_t rowclock, int value)
{
  // Every negative value means "no entry", so it is compared as -1. Setting -5 where nothing is
  // stored returns here, as does setting 7 over 7, and the version then stays as it was.
  if (get_rowclock_delay(rowclock) == std::max(value, -1)) return;
  if (value < 0)
    m_rowclock_delays.erase(rowclock);
  else
    m_rowclock_delays[rowclock] = value;
  // Reached only when the map has changed, so an equal version means equal delays.
  ++m_rowclock_delay_version;
}

namespace {
// Lists a netlist before the netlists inside its black boxes. The depth limit ends the recursion
// should the nesting be cyclic or absurdly deep: a netlist past the limit is still listed, but its
// children are not.
void collect_netlists(NLX_ATOM_NETLIST* nl, std::vector<NLX_ATOM_NETLIST*>& out, size_t depth)
{
  out.push_back(nl);
  if (depth > 256) return;
  for (NLX_ATOM_NODE* b : nl->blackboxes())
    if (NLX_ATOM_NETLIST* c = b->get_child_netlist()) collect_netlists(c, out, depth + 1);
}
}  // namespace

// The top netlist comes first. The image writer uses positions in this list as netlist numbers, so
// the order is part of what an image means.
std::vector<NLX_ATOM_NETLIST*> NLX_DESIGN::all_netlists() const
{
  std::vector<NLX_ATOM_NETLIST*> out;
  collect_netlists(m_netlist.get(), out, 0);
  return out;
}


// ----------------------------------------------------------------- writing

namespace {

// Written in place of a name id, namespace index or atom id when there is none.
constexpr uint32_t NONE32 = 0xFFFFFFFFu;

// Writes a section, its assignments and then its subsections, depth first. Each list is preceded
// by its count, as nothing else marks where it ends. Name ids carry no namespace here; they belong
// to the namespace whose source components are being written.
void write_section_tree(ZTL_SERIAL_WRITER& w, const ARX_SECTION* s)
{
  w.i32(s->get_kind());
  w.str(s->get_name());
  auto own = s->assignments();
  w.u64(own.size());
  for (ARX_ASSIGNMENT* a : own) {
    w.u8(uint8_t(a->get_kind()));
    w.i32(a->get_type());
    w.str(a->get_value_str());
    w.str(a->get_target_str());
    w.str(a->get_source_str());
    w.u32(a->get_flags());
    w.u32(a->get_target_instance() ? a->get_target_instance()->get_name_id() : NONE32);
    w.u64(a->options().size());
    // An option that does not target a name still takes its place as NONE32, so that the number of
    // entries matches the count just written.
    for (const auto& o : a->options())
      w.u32(o->cast_target_to_iname() ? o->cast_target_to_iname()->get_name_id() : NONE32);
  }
  w.u64(s->sections().size());
  for (const auto& sub : s->sections()) write_section_tree(w, sub.get());
}

// Marks a name held by another namespace than its atom's netlist (a block
// whose members kept the names they had in their parent's namespace): the
// namespace's index and the name's id follow.
constexpr uint32_t FOREIGN_NAME = 0xFFFFFFFEu;

// Writes the reference of an atom's or output's name.
void write_name(ZTL_SERIAL_WRITER& w, const ARX_INSTANCE_NAME* name, const ARX_NAMESPACE* own,
                const boost::unordered_flat_map<const ARX_NAMESPACE*, uint32_t>& ns_index)
{
  if (!name) {
    w.u32(NONE32);
    return;
  }
  // A name of the atom's own namespace, or of one that is not in the index, is written as its
  // plain id. Name 40 of namespace 3, seen from an atom of another namespace, becomes the three
  // words FOREIGN_NAME, 3, 40. REFERENCED_NAMES::mark_written makes the same choice and has to
  // change together with this.
  auto it =
      name->get_namespace() && name->get_namespace() != own ? ns_index.find(name->get_namespace()) : ns_index.end();
  if (it == ns_index.end()) {
    w.u32(name->get_name_id());
    return;
  }
  w.u32(FOREIGN_NAME);
  w.u32(it->second);
  w.u32(name->get_name_id());
}

// Writes one atom as a flat run of fields without tags, so the order and width of every field are
// the format. Connections and placement are not included; the sections CONN and PLAC hold them and
// refer to atoms by their order.
void write_node(ZTL_SERIAL_WRITER& w, const NLX_ATOM_NODE* n, const ARX_NAMESPACE* own,
                const boost::unordered_flat_map<const ARX_NAMESPACE*, uint32_t>& ns_index)
{
  w.u32(n->get_id());
  w.u16(n->get_atom_type());
  w.u16(n->get_basic_type());
  w.u16(n->get_wysiwyg_type());
  w.u16(n->get_mode());
  w.i32(n->get_device_family());
  w.u32(n->get_flags());
  w.u64(n->get_bits());
  w.boolean(n->is_skip_marked());
  w.boolean(n->is_from_encrypted_file());
  NLX_LUTMASK m = n->get_lutmask();
  w.u8(uint8_t(m.get_num_inputs()));
  w.u64(m.get_value());
  w.u16(n->get_literal_threshold(true));
  w.u16(n->get_literal_threshold(false));
  w.u32(n->get_dorlet_id());
  write_name(w, n->get_instance_name(), own, ns_index);
  w.u32(uint32_t(n->get_input_count()));
  for (NLX_ATOM_ITERM* t : n->input_slots()) {
    // An empty slot is written as a lone false. Dropping it would renumber the slots after it, and
    // the edges, box ports and trait values all refer to terms by slot number.
    w.boolean(t != nullptr);
    if (!t) continue;
    w.u16(t->get_port_type());
    w.u16(t->get_literal_index());
    w.u16(t->get_port_index());
    w.u8(t->get_flag_byte());
    w.u16(uint16_t(t->get_field(NLX_TERM_FIELD::USAGE)));
    w.u8(uint8_t(t->get_field(NLX_TERM_FIELD::CONSTANT)));
    w.boolean(t->is_excluded());
  }
  w.u32(uint32_t(n->get_output_count()));
  for (NLX_ATOM_OTERM* t : n->output_slots()) {
    w.boolean(t != nullptr);
    if (!t) continue;
    w.u16(t->get_port_type());
    w.u16(t->get_literal_index());
    w.u16(t->get_port_index());
    w.u8(t->get_flag_byte());
    w.u16(uint16_t(t->get_field(NLX_TERM_FIELD::USAGE)));
    write_name(w, t->get_instance_name(), own, ns_index);
  }
  w.u32(uint32_t(n->parameters().size()));
  for (const NLX_PARAM& p : n->parameters()) {
    w.u8(uint8_t(p.kind));
    w.u16(p.id);
    w.i64(p.number);
    w.u64(p.bits.size());
    w.pod_vector(p.bits.words());
    w.str(p.text);
  }
  if (n->is_box()) {
    // The box wrapper takes a node that is not const; here it serves for lookups alone.
    NLX_ATOM_BLACKBOX box(const_cast<NLX_ATOM_NODE*>(n));
    // A port whose terms were removed pairs nothing and is not written.
    uint32_t written = 0;
    // The count goes ahead of the entries, so the ports are walked twice. Both loops have to apply
    // the same test, or the count would not match what follows.
    for (size_t i = 0; i < box.port_count(); ++i) {
      const std::string& name = box.get_port_by_index(i);
      if (box.get_iterm(name) || box.get_oterm(name)) ++written;
    }
    w.u32(written);
    for (size_t i = 0; i < box.port_count(); ++i) {
      const std::string& name = box.get_port_by_index(i);
      NLX_ATOM_ITERM* it = box.get_iterm(name);
      NLX_ATOM_OTERM* ot = box.get_oterm(name);
      if (!it && !ot) continue;
      w.str(name);
      // Ports refer to the terms written above by slot, with -1 for the side a port does not have.
      w.i32(it ? int32_t(n->get_slot(it)) : -1);
      w.i32(ot ? int32_t(n->get_slot(ot)) : -1);
    }
  } else {
    // Other atoms write a port count of zero, which keeps one layout for all atoms.
    w.u32(0);
  }
}

}  // namespace

namespace {

// Writes the bare value without its type, so a reader has to take the type from the trait's
// definition, which is written earlier.
void write_trait_value(ZTL_SERIAL_WRITER& w, const OWLT::VALUE& v)
{
  switch (v.index()) {
    case OWLT::TYPE_FLAG: w.u8(std::get<OWLT::TYPE_FLAG>(v) ? 1 : 0); break;
    case OWLT::TYPE_INT32: w.i32(std::get<OWLT::TYPE_INT32>(v)); break;
    case OWLT::TYPE_INT64: w.i64(std::get<OWLT::TYPE_INT64>(v)); break;
    case OWLT::TYPE_REAL32: w.f32(std::get<OWLT::TYPE_REAL32>(v)); break;
    case OWLT::TYPE_REAL64: w.f64(std::get<OWLT::TYPE_REAL64>(v)); break;
    case OWLT::TYPE_TEXT: w.str(std::get<OWLT::TYPE_TEXT>(v)); break;
    default: {
      // Bytes go out as a string with the same content. An alternative added to the variant
      // without a case of its own would land here and make std::get throw.
      const auto& bytes = std::get<OWLT::TYPE_BYTES>(v);
      w.str(std::string(bytes.begin(), bytes.end()));
    }
  }
}

// The trait definitions of the process and the values of this design's
// objects; no section when there are neither.
void write_traits(ZTL_SERIAL_WRITER& w, const std::vector<std::vector<NLX_ATOM_NODE*>>& nodes)
{
  const OWLT::TRAIT_TABLE& table = OWLT::GLOBAL_TRAIT_TABLE_ACCESSOR::get();
  NLX_TRAIT_INDEX def_index;
  // The section depends on the definitions alone: with definitions but no values it is still
  // written, with a count of zero.
  if (table.definitions().empty()) return;
  w.begin_section("TRAT");
  // Has to run before the values are written, since it fills def_index, through which each value
  // names its definition.
  nlx_write_trait_definitions(w, table, &def_index);
  // The number of entries is known only after every atom has been walked but stands in front of
  // them, so the entries are collected in a writer of their own and copied in after the count.
  ZTL_SERIAL_WRITER entries = ZTL_SERIAL_WRITER::payload_only();
  uint64_t count = 0;
  for (size_t i = 0; i < nodes.size(); ++i)
    count += nlx_write_trait_values(entries, table, def_index, uint32_t(i), nodes[i].data(), nodes[i].size());
  w.u64(count);
  const std::string bytes = entries.payload();
  w.raw(bytes.data(), bytes.size());
  w.end_section();
}

// The interface descriptions of every namespace's names, in the namespaces'
// order (section "IFCS", present only when a name has one): per namespace
// the count of described names, then per name its id and its types, each
// with its ports (name, role, signal) and parameters (name, value).
void write_interface_descriptions(ZTL_SERIAL_WRITER& w, const NLX_DESIGN& d)
{
  bool any = false;
  // One described name in any namespace is enough for the section. Namespaces without one then
  // write a count of zero, because the entries are matched to namespaces by order.
  for (const auto& ns : d.namespaces()) any = any || !ns->interface_description_ids().empty();
  if (!any) return;
  w.begin_section("IFCS");
  for (const auto& ns : d.namespaces()) {
    const std::vector<uint32_t> ids = ns->interface_description_ids();
    w.u64(ids.size());
    for (uint32_t id : ids) {
      const ARX_INTERFACE_DESCRIPTION* description = ns->get_interface_description(ns->get_instance_name(id));
      w.u32(id);
      w.u64(description->types.size());
      for (const ARX_INTERFACE_TYPE& t : description->types) {
        w.str(t.type);
        w.u64(t.ports.size());
        for (const ARX_INTERFACE_PORT& p : t.ports) {
          w.str(p.name);
          w.str(p.role);
          w.str(p.signal);
        }
        w.u64(t.params.size());
        for (const auto& [name, value] : t.params) {
          w.str(name);
          w.str(value);
        }
      }
    }
  }
  w.end_section();
}

// Per namespace (in the design's order) the ids of the names an image refers
// to, with their parents and origins.
using NAME_MARKS = std::vector<std::vector<bool>>;

// Finds the names to write by marking from a work list. The mark methods set a bit per name and
// queue it; close then follows parents and origins until the queue is empty. A name is queued only
// when its bit is first set, so shared parents are followed once and a cycle of origins still
// ends.
class REFERENCED_NAMES {
public:
  REFERENCED_NAMES(const NLX_DESIGN& d, const boost::unordered_flat_map<const ARX_NAMESPACE*, uint32_t>& ns_index)
      : m_design(d), m_ns_index(ns_index), m_marks(d.namespaces().size())
  {
    // Sized by id_bound, so that a name's id is its index in the bits.
    for (size_t i = 0; i < m_marks.size(); ++i) m_marks[i].assign(d.namespaces()[i]->id_bound(), false);
  }

  // The name `id` as a reader looks it up in the namespace `index`.
  void mark(uint32_t index, uint32_t id)
  {
    // Ids outside the namespace, NONE32 among them, are dropped here, so callers need not check
    // what they pass.
    if (index >= m_marks.size() || id >= m_marks[index].size() || m_marks[index][id]) return;
    m_marks[index][id] = true;
    m_pending.emplace_back(index, id);
  }
  // A name written as write_name writes it for an atom of a netlist whose
  // namespace is `own`.
  void mark_written(const ARX_INSTANCE_NAME* name, const ARX_NAMESPACE* own)
  {
    if (!name) return;
    auto it = name->get_namespace() && name->get_namespace() != own ? m_ns_index.find(name->get_namespace())
                                                                    : m_ns_index.end();
    // write_name writes a plain id in this case, which a reader looks up in the netlist's own
    // namespace, so the mark belongs there too.
    if (it == m_ns_index.end()) it = own ? m_ns_index.find(own) : m_ns_index.end();
    if (it != m_ns_index.end()) mark(it->second, name->get_name_id());
  }
  void mark_sections(uint32_t index, const ARX_SECTION* s)
  {
    for (const ARX_ASSIGNMENT* a : s->assignments()) {
      if (a->get_target_instance()) mark(index, a->get_target_instance()->get_name_id());
      for (const auto& o : a->options())
        if (o->cast_target_to_iname()) mark(index, o->cast_target_to_iname()->get_name_id());
    }
    for (const auto& sub : s->sections()) mark_sections(index, sub.get());
  }
  // Adds the parents and the origins of every name marked.
  NAME_MARKS close()
  {
    while (!m_pending.empty()) {
      const auto [index, id] = m_pending.back();
      m_pending.pop_back();
      const ARX_NAMESPACE& ns = *m_design.namespaces()[index];
      const ARX_INSTANCE_NAME* n = ns.get_instance_name(id);
      if (!n) continue;
      // Each name is written with its parent's id, so an unmarked parent would leave that id
      // pointing at a name the image lacks.
      if (n->get_parent()) mark(index, n->get_parent()->get_name_id());
      const ARX_INSTANCE_NAME* o = n->get_origin();
      // An origin in another namespace is written as NONE32 by nlx_write_names, so it need not be
      // kept.
      if (o && o->get_namespace() == &ns) mark(index, o->get_name_id());
    }
    // Gives the marks away, so close can be called once per object.
    return std::move(m_marks);
  }

private:
  const NLX_DESIGN& m_design;
  const boost::unordered_flat_map<const ARX_NAMESPACE*, uint32_t>& m_ns_index;
  NAME_MARKS m_marks;
  // Names already marked whose parent and origin have not been followed yet, as pairs of namespace
  // index and name id.
  std::vector<std::pair<uint32_t, uint32_t>> m_pending;
};

// The names an image of the nodes `nodes` of the design's netlists refers to.
NAME_MARKS referenced_names(const NLX_DESIGN& d, const std::vector<NLX_ATOM_NETLIST*>& netlists,
                            const std::vector<std::vector<NLX_ATOM_NODE*>>& nodes,
                            const boost::unordered_flat_map<const ARX_NAMESPACE*, uint32_t>& ns_index)
{
  REFERENCED_NAMES names(d, ns_index);
  for (size_t i = 0; i < netlists.size(); ++i) {
    const ARX_NAMESPACE* own = netlists[i]->get_namespace();
    for (const NLX_ATOM_NODE* n : nodes[i]) {
      names.mark_written(n->get_instance_name(), own);
      for (const NLX_ATOM_OTERM* t : n->output_slots())
        if (t) names.mark_written(t->get_instance_name(), own);
    }
    // The netlist's tail writes these root ids without a namespace, so they count as names of the
    // netlist's own.
    if (auto it = own ? ns_index.find(own) : ns_index.end(); it != ns_index.end())
      for (const auto& r : netlists[i]->compiler_placed_regions()) names.mark(it->second, r.root_instance_id);
  }
  // Assignments and interface descriptions are written whole, whichever atoms the scope keeps, so
  // the names they use are marked for every namespace.
  for (uint32_t k = 0; k < d.namespaces().size(); ++k) {
    const ARX_NAMESPACE& ns = *d.namespaces()[k];
    for (const auto& c : ns.get_source_components()) names.mark_sections(k, c->get_root_section());
    for (uint32_t id : ns.interface_description_ids()) names.mark(k, id);
  }
  return names.close();
}

// The names of every namespace (section "NAMS"); of each only the ids
// `only` marks when it is given.
void write_names(ZTL_SERIAL_WRITER& w, const NLX_DESIGN& d, const NAME_MARKS* only)
{
  w.begin_section("NAMS");
  w.u32(uint32_t(d.namespaces().size()));
  for (size_t i = 0; i < d.namespaces().size(); ++i) {
    const ARX_NAMESPACE& ns = *d.namespaces()[i];
    const std::vector<bool>* marks = only ? &(*only)[i] : nullptr;
    // The first call has no writer and only counts. The second has to get the same range and
    // marks, or the count in the head would not match the names after it.
    nlx_write_namespace_head(w, ns, nlx_write_names(nullptr, ns, 0, ns.id_bound(), marks));
    nlx_write_names(&w, ns, 0, ns.id_bound(), marks);
  }
  w.end_section();
}

// The source components of every namespace with their assignments
// (section "ASGN").
void write_assignments(ZTL_SERIAL_WRITER& w, const NLX_DESIGN& d)
{
  // No namespace index is written: the entries follow the order of the design's namespaces, the
  // same as in NAMS.
  w.begin_section("ASGN");
  for (const auto& ns : d.namespaces()) {
    w.u64(ns->get_source_components().size());
    for (const auto& c : ns->get_source_components()) {
      w.str(c->get_name());
      w.str(c->get_file());
      write_section_tree(w, c->get_root_section());
    }
  }
  w.end_section();
}

}  // namespace

// Routing records from which a routing split by block is written on a
// thread of its own (ini nlx_image_routing_aside_records; a smaller routing
// costs less than the thread).
constexpr int k_routing_aside_records = 16384;

std::string nlx_design_to_image(const NLX_DESIGN& d) { return nlx_design_to_image(d, NLX_IMAGE_SCOPE{}); }

std::string nlx_design_to_image(const NLX_DESIGN& d, const NLX_IMAGE_SCOPE& scope)
{
  return nlx_design_to_image(d, scope, nullptr);
}

// Builds the image section by section, leaving out those the scope does not want. Atoms are
// referred to by position in the filtered lists `nodes`, so NETL, PLAC and CONN of one image agree
// only because they all walk the same lists. The routing comes last, since it may still be in the
// making on another thread.
std::string nlx_design_to_image(const NLX_DESIGN& d, const NLX_IMAGE_SCOPE& scope,
                                const std::function<const NLX_RE_ROUTING*()>& routing_made)
{
  ZTL_SERIAL_WRITER w(NLX_DESIGN_KIND, nlx_design_image_schema(d));
  // Without a section filter every section is wanted.
  auto want = [&](std::string_view tag) { return !scope.sections || scope.sections(tag); };
  auto finish = [&] { return scope.crc ? w.finish(scope.crc) : w.finish(); };
  if (want("DEVC")) {
    w.begin_section("DEVC");
    w.str(d.part_name());
    w.i32(d.family());
    w.end_section();
  }

  boost::unordered_flat_map<const ARX_NAMESPACE*, uint32_t> ns_index;
  // The size is taken before the insertion, so the namespaces are numbered 0, 1, 2 in the design's
  // order, which is also the order NAMS is written in.
  for (const auto& ns : d.namespaces()) ns_index.emplace(ns.get(), uint32_t(ns_index.size()));
  auto netlists = d.all_netlists();
  boost::unordered_flat_map<const NLX_ATOM_NETLIST*, int32_t> nl_index;
  for (size_t i = 0; i < netlists.size(); ++i) nl_index.emplace(netlists[i], int32_t(i));
  // The nodes written of each netlist, in the netlist's order (none listed
  // when no section written walks them: an image of the small sections alone
  // costs no copy of a large design's atom list).
  std::vector<std::vector<NLX_ATOM_NODE*>> nodes(netlists.size());
  const bool walks_atoms = want("NAMS") || want("NETL") || want("PLAC") || want("CONN") || want("TRAT");
  for (size_t i = 0; i < netlists.size() && walks_atoms; ++i) {
    const std::vector<NLX_ATOM_NODE*>& all = netlists[i]->raw_nodes();
    if (!scope.keep) {
      nodes[i] = all;
      continue;
    }
    for (NLX_ATOM_NODE* n : all)
      if (scope.keep(n)) nodes[i].push_back(n);
  }
  // A large routing split by block is written on a thread of its own while
  // the other sections are: it reads the routing and the netlists' nodes and
  // terms, as they do; its sections go in where they are written otherwise.
  // A routing still being made is waited for where it is first read, on the
  // routing's thread when it is split by block.
  const NLX_RE_ROUTING* given = routing_made ? nullptr : scope.routing ? scope.routing : &d.routing();
  // routing_made may be called twice, first on the thread started below and later on this one, so
  // it has to give the same routing again. The calls do not overlap, as the thread's result is
  // fetched first.
  auto routing = [&]() { return given ? given : routing_made(); };
  const bool split_routing = nlx_routing_split_by_block(d) && want("RTAB");
  // Declared after what the thread uses by reference. If a section below throws, this future is
  // destroyed first, and its destructor waits for the thread, so the netlists are still there
  // while it runs.
  std::future<ZTL_SERIAL_WRITER> routing_aside;
  // A routing not made yet has no record count to compare, so it gets the thread whatever its
  // size.
  if (split_routing && (!given || given->record_count() >=
                                      cfg_get_int_value("nlx_image_routing_aside_records", k_routing_aside_records)))
    routing_aside = std::async(std::launch::async, [&routing, &netlists] {
      // Collects complete sections apart from the image, to be appended to it later.
      ZTL_SERIAL_WRITER part = ZTL_SERIAL_WRITER::sections_only();
      // When no routing was made the part stays empty; the null result is met again below, where
      // the image is finished without routing.
      if (const NLX_RE_ROUTING* made = routing()) nlx_write_split_routing(part, *made, netlists);
      return part;
    });
  if (want("NAMS")) {
    if (scope.only_referenced_names) {
      // Uses the filtered node lists, so an image of a few atoms carries the names of those atoms,
      // not of the whole netlist.
      const NAME_MARKS referenced = referenced_names(d, netlists, nodes, ns_index);
      write_names(w, d, &referenced);
    } else {
      write_names(w, d, nullptr);
    }
  }
  if (want("ASGN")) write_assignments(w, d);
  if (want("IFCS")) write_interface_descriptions(w, d);

  if (want("NETL")) {
    w.begin_section("NETL");
    w.u32(uint32_t(netlists.size()));
    for (size_t i = 0; i < netlists.size(); ++i) {
      NLX_ATOM_NETLIST* nl = netlists[i];
      auto it = nl->get_namespace() ? ns_index.find(nl->get_namespace()) : ns_index.end();
      w.u32(it == ns_index.end() ? NONE32 : it->second);
      w.boolean(nl->is_modifiable());
      NLX_ATOM_NODE* box = nl->get_parent_blackbox();
      // The top netlist has no parent box and writes -1 and NONE32. For the others at() throws if
      // the parent's netlist is not listed, rather than writing a wrong index.
      w.i32(box ? nl_index.at(box->get_parent_netlist()) : -1);
      w.u32(box ? box->get_id() : NONE32);
      w.u64(nodes[i].size());
      for (NLX_ATOM_NODE* n : nodes[i]) write_node(w, n, nl->get_namespace(), ns_index);
      nlx_write_netlist_tail(w, *nl);
    }
    w.end_section();
  }

  if (want("PLAC")) {
    w.begin_section("PLAC");
    // The records hold no atom ids: the n-th placement belongs to the n-th atom written in NETL,
    // counted through all netlists.
    for (const std::vector<NLX_ATOM_NODE*>& list : nodes)
      for (NLX_ATOM_NODE* n : list) nlx_write_placement(w, n);
    w.end_section();
  }

  if (want("CONN")) {
    w.begin_section("CONN");
    for (size_t i = 0; i < netlists.size(); ++i) {
      NLX_ATOM_NETLIST* nl = netlists[i];
      NLX_NODE_POSITIONS pos;
      pos.reserve(nodes[i].size());
      // Positions count the atoms written, not their ids: with atoms 12 and 30 kept, they are 0
      // and 1.
      for (NLX_ATOM_NODE* n : nodes[i]) pos.emplace(n, uint32_t(pos.size()));
      std::vector<uint32_t> edges;
      for (NLX_ATOM_NODE* n : nodes[i]) nlx_collect_edges(n, pos, &edges);
      w.pod_vector(edges);
      nlx_write_ground(w, *nl, pos);
    }
    w.end_section();
  }

  // An optional section: a design without block settings writes nothing here, not an empty list.
  if (!d.block_settings().empty() && want("BCFG")) {
    w.begin_section("BCFG");
    w.u64(d.block_settings().size());
    for (const auto& [block, settings] : d.block_settings()) {
      w.u32(block);
      w.u64(settings.size());
      for (const auto& [attribute, setting] : settings) {
        w.str(attribute);
        w.u8(setting.is_bits ? 1 : 0);
        w.str(setting.value);
      }
    }
    w.end_section();
  }

  if (!d.rowclock_delays().empty() && want("RCKD")) {
    w.begin_section("RCKD");
    w.u64(d.rowclock_delays().size());
    for (const auto& [rowclock, value] : d.rowclock_delays()) {
      w.u32(rowclock);
      w.u8(uint8_t(value));
    }
    w.end_section();
  }

  if (want("TRAT")) write_traits(w, nodes);

  // The routing's sections (waiting for the routing made aside, whose
  // failure is thrown here), then the routing.
  std::optional<ZTL_SERIAL_WRITER> written_aside;
  if (routing_aside.valid()) written_aside.emplace(routing_aside.get());
  const NLX_RE_ROUTING* made = routing();
  // Without a routing the image ends here, with neither the graph's identity nor any routing
  // section.
  if (!made) return finish();
  const NLX_RE_ROUTING& rt = *made;

  // What the routing's element ids mean: the identity of the device's
  // routing graph (checked at load). A design that names no routing element
  // (a netlist just imported) fits any graph and names none, so that writing
  // it does not build the graph.
  if (want(NLX_ROUTING_GRAPH_SECTION))
    if (const DEV_DEVICE* device = d.part_name().empty() ? nullptr : d.device();
        device && nlx_names_routing_elements(rt, netlists)) {
      w.begin_section(NLX_ROUTING_GRAPH_SECTION);
      w.u32(device->get_routing_graph_id().layout_version);
      w.u64(device->get_routing_graph_id().hash);
      w.end_section();
    }

  if (nlx_routing_split_by_block(d)) {
    // Sections made aside are appended at the point where the other branch writes them, so the
    // image has the same order of sections with or without the thread.
    if (written_aside)
      w.append_sections(std::move(*written_aside));
    else if (split_routing)
      nlx_write_split_routing(w, rt, netlists);
    return finish();
  }
  if (!want("ROUT")) return finish();
  w.begin_section("ROUT");
  // An estimate of the section's size that spares repeated growing of the buffer. It does not
  // affect what is written.
  w.reserve(rt.records().size() * sizeof(NLX_RE_ROUTING_RECORD) + rt.port_info().size() * (sizeof(NLX_RE_ROUTING_PORT_INFO) + 1) +
            rt.flag_bytes().size() + rt.split_bits().words().size() * 4 + 256);
  w.pod_vector(rt.records());
  nlx_write_routing_tables(w, rt);
  w.end_section();
  return finish();
}

// Writes what belongs to the netlist as a whole and follows its atoms in NETL: the created-from
// pairs and the compiler's regions, each list after its count.
void nlx_write_netlist_tail(ZTL_SERIAL_WRITER& w, const NLX_ATOM_NETLIST& nl)
{
  w.u64(nl.get_created_from_map().size());
  for (const auto& [k, v] : nl.get_created_from_map()) {
    w.str(k);
    w.str(v);
  }
  w.u64(nl.compiler_placed_regions().size());
  for (const auto& r : nl.compiler_placed_regions()) {
    w.u32(r.root_instance_id);
    w.i32(r.box.lx());
    w.i32(r.box.ly());
    w.i32(r.box.hx());
    w.i32(r.box.hy());
    w.i32(r.type);
  }
}

void nlx_write_placement(ZTL_SERIAL_WRITER& w, const NLX_ATOM_NODE* n)
{
  w.u32(n->get_location_index());
  w.u16(n->get_location_element());
  // Preset so that -1 is written for both if the call leaves them untouched.
  float x = -1, y = -1;
  n->get_eplace_location(x, y);
  w.f32(x);
  w.f32(y);
}

// Appends four numbers per connection: the driver's position, its output slot, the sink's position
// and its input slot. The atom at position 2 driving input slot 3 of the atom at position 5 from
// its output slot 0 adds 2, 0, 5, 3. The atom itself has to be in `pos`, or at() throws on its
// first listed sink.
void nlx_collect_edges(const NLX_ATOM_NODE* n, const NLX_NODE_POSITIONS& pos, std::vector<uint32_t>* edges)
{
  for (size_t s = 0; s < n->get_output_count(); ++s) {
    NLX_ATOM_OTERM* o = n->get_output_term(s);
    if (!o) continue;
    for (NLX_ATOM_ITERM* t = o->get_first_fanout(); t; t = t->get_next_fanout()) {
      auto sink = pos.find(t->get_my_node());
      // This also drops connections to atoms that the scope left out.
      if (sink == pos.end()) continue;  // a sink outside this netlist's lists
      edges->insert(edges->end(), {pos.at(n), uint32_t(s), sink->second, uint32_t(sink->first->get_slot(t))});
    }
  }
}

// Writes the ground driver as a position and an output slot. Both are NONE32 when there is no
// ground or its atom is not among those written, so the section keeps its two words either way.
void nlx_write_ground(ZTL_SERIAL_WRITER& w, const NLX_ATOM_NETLIST& nl, const NLX_NODE_POSITIONS& pos)
{
  NLX_ATOM_OTERM* gnd = nl.get_gnd_oterm();
  auto g = gnd ? pos.find(gnd->get_my_node()) : pos.end();
  w.u32(g == pos.end() ? NONE32 : g->second);
  w.u32(g == pos.end() ? NONE32 : uint32_t(gnd->get_my_node()->get_slot(gnd)));
}

// Makes the file's own write_node available to callers elsewhere, so that an atom has the same
// form wherever it is written.
void nlx_write_node(ZTL_SERIAL_WRITER& w, const NLX_ATOM_NODE* n, const ARX_NAMESPACE* own,
                    const boost::unordered_flat_map<const ARX_NAMESPACE*, uint32_t>& ns_index)
{
  write_node(w, n, own, ns_index);
}

// The caller supplies the number of names that follow, which nlx_write_names returns when called
// without a writer.
void nlx_write_namespace_head(ZTL_SERIAL_WRITER& w, const ARX_NAMESPACE& ns, uint64_t names)
{
  w.str(ns.get_root()->get_unit_name_str());
  w.str(ns.get_root()->get_component_name());
  w.u32(ns.get_root()->get_flags());
  w.u64(names);
}

// Handles the ids from `first` up to but not including `end`, and returns how many names qualify.
// A null writer gives the count alone, by the same tests as the writing.
uint32_t nlx_write_names(ZTL_SERIAL_WRITER* w, const ARX_NAMESPACE& ns, uint32_t first, uint32_t end,
                         const std::vector<bool>* only)
{
  uint32_t count = 0;
  // Id 0 is passed over even when `first` is 0: a range of 0 to 5 covers ids 1 to 4. The root's
  // strings and flags are in the namespace's head.
  for (uint32_t id = std::max(first, 1u); id < end && id < ns.id_bound(); ++id) {
    // Ids beyond the end of the marks count as unmarked, as for names added after the marks were
    // made.
    if (only && (id >= only->size() || !(*only)[id])) continue;
    const ARX_INSTANCE_NAME* n = ns.get_instance_name(id);
    if (!n) continue;
    ++count;
    if (!w) continue;
    w->u32(n->get_name_id());
    // The parent is used unchecked, so every name reached here must have one.
    w->u32(n->get_parent()->get_name_id());
    w->str(n->get_unit_name_str());
    w->str(n->get_component_name());
    w->u32(n->get_flags());
    const ARX_INSTANCE_NAME* o = n->get_origin();
    w->u32(o && o->get_namespace() == &ns ? o->get_name_id() : NONE32);
  }
  return count;
}

// Numbers the definitions in the order written and leaves that numbering in def_index, replacing
// what it held. Values written afterwards refer to a definition by this number, so both have to
// come from the same table.
void nlx_write_trait_definitions(ZTL_SERIAL_WRITER& w, const OWLT::TRAIT_TABLE& table, NLX_TRAIT_INDEX* def_index)
{
  const auto definitions = table.definitions();
  def_index->clear();
  w.u64(definitions.size());
  for (const OWLT::DETAIL::DEFINITION* def : definitions) {
    def_index->emplace(def, uint32_t(def_index->size()));
    w.u8(uint8_t(def->kind()));
    w.i32(def->type());
    w.str(def->name().name);
    w.str(def->name().category);
    // The flag tells a reader whether a default value follows.
    w.boolean(def->default_value().has_value());
    if (def->default_value()) write_trait_value(w, *def->default_value());
  }
}

// Writes one entry per value: netlist, atom id, kind of object, slot, definition and the value.
// The result counts values, while `objects` receives each object that has values once: an atom
// with two values and an input with one give three entries but two objects.
uint64_t nlx_write_trait_values(ZTL_SERIAL_WRITER& w, const OWLT::TRAIT_TABLE& table, const NLX_TRAIT_INDEX& def_index,
                                uint32_t netlist, const NLX_ATOM_NODE* const* nodes, size_t count,
                                std::vector<const void*>* objects)
{
  uint64_t entries = 0;
  auto write = [&](const void* object, uint32_t atom, uint8_t kind, uint32_t slot) {
    const auto values = table.values_of(object);
    if (values.empty()) return;
    if (objects) objects->push_back(object);
    for (const auto& [def, value] : values) {
      w.u32(netlist);
      w.u32(atom);
      w.u8(kind);
      w.u32(slot);
      // at() throws for a definition missing from the index, as when the definitions were not
      // written first.
      w.u32(def_index.at(def));
      write_trait_value(w, *value);
      ++entries;
    }
  };
  for (size_t k = 0; k < count; ++k) {
    const NLX_ATOM_NODE* n = nodes[k];
    // The kind is 0 for the atom itself, 1 for an input term and 2 for an output term; the slot
    // means something for the last two only.
    write(n, n->get_id(), 0, 0);
    for (size_t s = 0; s < n->get_input_count(); ++s)
      if (const NLX_ATOM_ITERM* t = n->get_input_term(s)) write(t, n->get_id(), 1, uint32_t(s));
    for (size_t s = 0; s < n->get_output_count(); ++s)
      if (const NLX_ATOM_OTERM* t = n->get_output_term(s)) write(t, n->get_id(), 2, uint32_t(s));
  }
  return entries;
}

// Schema 2 has the routing split by block, schema 1 has it whole in ROUT, so a reader can tell
// from the schema which sections to look for.
uint32_t nlx_design_image_schema(const NLX_DESIGN& design) { return nlx_routing_split_by_block(design) ? 2 : 1; }

// Goes through every routing record and returns the first problem found, or an empty string when
// the design can be saved.
std::string nlx_check_saveable(const NLX_DESIGN& d)
{
  for (int32_t r = 0; r < d.routing().record_count(); ++r) {
    std::string problem = nlx_check_saveable_record(d, r);
    if (!problem.empty()) return problem;
  }
  return "";
}

std::string nlx_check_saveable_record(const NLX_DESIGN& d, int32_t r)
{
  const NLX_RE_ROUTING& rt = d.routing();
  // Records that do not name a port have no term that could be missing from the netlists.
  if (!rt.is_port_record(r)) return "";
  const NLX_ATOM_TERM* t = rt.get_port_term(rt.raw_element(r));
  const NLX_ATOM_NODE* n = t ? t->get_my_node() : nullptr;
  bool in_design = false;
  // Climbs from the term's netlist through the parent boxes until it meets the design's top
  // netlist. A deleted box ends the climb, so a term inside a removed block counts as outside the
  // design even if it is not itself marked deleted.
  for (const NLX_ATOM_NETLIST* nl = n ? n->get_parent_netlist() : nullptr; nl && !in_design;) {
    in_design = nl == &d.netlist();
    const NLX_ATOM_NODE* box = nl->get_parent_blackbox();
    nl = box && !box->is_deleted() ? box->get_parent_netlist() : nullptr;
  }
  if (!t || t->is_deleted() || !n || n->is_deleted() || !in_design)
    return fmt::format("routing record {} names a port that is not in the design's netlists", r);
  return "";
}

// Checks just the given records and those of the given atoms' terms, which costs less than
// nlx_check_saveable when little has changed. It says nothing about other records.
std::string nlx_check_saveable_of(const NLX_DESIGN& d, const std::vector<int32_t>& records,
                                  const std::vector<NLX_ATOM_ID>& atoms)
{
  const NLX_RE_ROUTING& rt = d.routing();
  // Numbers outside the routing count as no problem, so lists may hold records that no longer
  // exist, and a term without a record may yield a negative number.
  auto check = [&](int32_t r) { return r >= 0 && r < rt.record_count() ? nlx_check_saveable_record(d, r) : ""; };
  for (int32_t r : records)
    if (std::string problem = check(r); !problem.empty()) return problem;
  for (NLX_ATOM_ID id : atoms) {
    const NLX_ATOM_NODE* n = nlx_find_atom_below(&d.netlist(), id);
    // An atom that is gone has no terms to look up. Records that still name its ports are found
    // only if they are in `records`.
    if (!n || n->is_deleted()) continue;
    for (const NLX_ATOM_ITERM* t : n->iterms())
      for (int32_t r : rt.raw_sink_records(t))
        if (std::string problem = check(r); !problem.empty()) return problem;
    for (const NLX_ATOM_OTERM* t : n->oterms())
      if (std::string problem = check(rt.raw_source_record(t)); !problem.empty()) return problem;
  }
  return "";
}

// Returns false with the reason in `error`, which may be null for a design that fails the check.
// The check comes before the image is built, so a design that cannot be saved leaves an existing
// file at the path untouched.
bool nlx_save_design(const NLX_DESIGN& design, const std::string& path, bool compress, std::string* error)
{
  std::string problem = nlx_check_saveable(design);
  if (!problem.empty()) {
    if (error) *error = fmt::format("cannot save '{}': {}", path, problem);
    return false;
  }
  return ztl_write_file_atomically(path, nlx_design_to_image(design), compress, error);
}
