// Reading a design file: every reference is checked before it is used.
#include <algorithm>
#include <cstdint>
#include <future>

#include <fmt/format.h>

#include "arx/arx_assignments.h"
#include "arx/arx_interfaces.h"
#include "arx/arx_names.h"
#include "cfg/cfg.h"
#include "dev/dev.h"
#include "dev/kora.h"
#include "dev/rgv_place.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_device.h"
#include "nlx/owlt.h"
#include "nlx_internal.h"
#include "ztl/ztl_serial.h"
#include "ztl/ztl_zstream.h"

namespace {

// Rebuilds a design from a sectioned binary image and refuses the image at the first thing that
// does not fit. The public functions at the end open a reader over a file, a string or an existing
// reader, and run one LOADER on it. The loader reads the sections in order of dependence: names,
// then netlists, then what points into them by index or slot. A refusal is thrown from wherever it
// is found and becomes the error text of the result. In id fields the value below means that
// nothing is named.
constexpr uint32_t NONE32 = 0xFFFFFFFFu;
// An atom's or output's name held by another namespace than its netlist's.
constexpr uint32_t FOREIGN_NAME = 0xFFFFFFFEu;

// The routing does not fit the device's routing graph (a load refuses it as
// such, not as a damaged file).
class NLX_OTHER_GRAPH_ERROR : public ZTL_SERIAL_ERROR {
public:
  // The base class is initialised before the member, so the text for what() is formatted while
  // `reason` still holds its string; only then is it moved. what() carries the source in front,
  // reason() the bare text.
  NLX_OTHER_GRAPH_ERROR(const std::string& source, std::string reason)
      : ZTL_SERIAL_ERROR(fmt::format("'{}': {}", source, reason)), m_reason(std::move(reason))
  {
  }
  const std::string& reason() const { return m_reason; }

private:
  std::string m_reason;
};

// Owns a freshly made atom until its netlist has accepted it. While an atom is being filled a
// refusal can be thrown at many places, and the destructor then destroys the half-built atom.
struct NODE_GUARD {
  NLX_ATOM_NODE* node = nullptr;
  ~NODE_GUARD()
  {
    if (node) NLX_ATOM_FACTORY::destroy_node(node);
  }
  // Gives up ownership: with the pointer cleared, the destructor does nothing.
  NLX_ATOM_NODE* release()
  {
    NLX_ATOM_NODE* n = node;
    node = nullptr;
    return n;
  }
};

// One load of one image. The object serves for a single run(), which moves the design out of it.
// Namespaces and netlists are kept in file order, because later sections name them by index or
// simply follow that order.
class LOADER {
public:
  explicit LOADER(const ZTL_SERIAL_READER& r) : m_r(r) {}

  // The order of the calls is a chain of needs. Assignments and interface descriptions look up
  // names, atoms take names, and placement, connections and traits need finished atoms. Routing
  // comes last, since its ports are resolved against the netlists. The device must be there from
  // placement on, as the checks use it.
  std::unique_ptr<NLX_DESIGN> run()
  {
    auto dc = m_r.section("DEVC");
    std::string part = dc.str();
    int family = dc.i32();
    dc.expect_end();
    m_design = std::make_unique<NLX_DESIGN>(part, family);
    // The device (built once per process: about a second for the largest
    // member) is obtained on a thread of its own while the names, the
    // assignments and the netlists, which do not need it, are read; with the
    // routing graph (built on first use) when the image names one, that is
    // when the design names routing elements. Nothing else reads the
    // design's device meanwhile.
    std::future<const DEV_DEVICE*> device;
    // A design with an empty part name gets no device, and the checks that need one are left out.
    // If a read below throws, the destructor of the future waits for the thread to end. That
    // happens before the design is destroyed, so the raw pointer in the lambda stays good.
    if (!part.empty())
      device = std::async(std::launch::async,
                          [design = m_design.get(), routed = m_r.has_section(NLX_ROUTING_GRAPH_SECTION)] {
                            const DEV_DEVICE* d = design->device();
                            if (d && routed) d->get_routing_graph_id();
                            return d;
                          });
    read_names();
    read_assignments();
    read_interface_descriptions();
    read_netlists();
    // Joins the thread. An exception thrown on it comes out here, and a null device refuses the
    // load with the design's own device error.
    if (device.valid()) {
      m_device = device.get();
      if (!m_device) dc.fail(m_design->device_error());
      m_die = m_device->get_die_info();
    }
    read_placement();
    read_connections();
    read_block_settings();
    read_rowclock_delays();
    read_traits();
    read_routing();
    // Read whole: what it holds for the trait table goes to the scope.
    if (NLX_ASIDE_READ::active()) NLX_PENDING_TRAITS_ACCESS::hand_over(std::move(m_traits));
    // The explicit move is needed because a member is not moved by a plain return. The loader
    // holds no design after this.
    return std::move(m_design);
  }

private:
  // `known` namespaces (all, unless given) are the ones read so far.
  ARX_INSTANCE_NAME* name_in(ZTL_SERIAL_CURSOR& c, ARX_NAMESPACE* ns, uint32_t id, const char* what,
                             size_t known = SIZE_MAX)
  {
    // No name is a legal answer and gives null, so callers must accept null. An id that is given
    // but not found is refused below.
    if (id == NONE32) return nullptr;
    // This branch takes two more words from the cursor, so the call must come exactly where those
    // words lie. For example, the id 0xFFFFFFFE followed by 1 and 7 means name 7 of namespace 1.
    if (id == FOREIGN_NAME) {
      // A name another namespace holds: its index and the id follow.
      const uint32_t index = c.u32();
      const auto& spaces = NLX_DESIGN_ACCESS::namespaces(*m_design);
      // The default limit, SIZE_MAX, is cut down to the namespaces the design has now. A caller
      // that has made more namespaces than it has read passes a smaller limit, so that a reference
      // to a later one is still refused.
      known = std::min(known, spaces.size());
      if (index >= known) c.fail(fmt::format("{} names namespace {} of {}", what, index, known));
      ns = spaces[index].get();
      id = c.u32();
    }
    // Without a namespace an ordinary id cannot be resolved and is refused, while a foreign name
    // has set `ns` above and still works.
    ARX_INSTANCE_NAME* n = ns ? ns->get_instance_name(id) : nullptr;
    if (!n) c.fail(fmt::format("{} names instance-name id {} that the namespace does not have", what, id));
    return n;
  }

  // Namespace `i` of the design, made from its head at `c` (the first is the
  // design's own).
  ARX_NAMESPACE* make_namespace(uint32_t i, ZTL_SERIAL_CURSOR& c)
  {
    std::string root_unit = c.str();
    std::string root_comp = c.str();
    uint32_t root_flags = c.u32();
    if (root_unit.empty()) c.fail("a namespace root without a name");
    auto& spaces = NLX_DESIGN_ACCESS::namespaces(*m_design);
    ARX_NAMESPACE* ns;
    // The design already has a slot for its first namespace. Its content is replaced here, so the
    // top netlist must be pointed at the new object at once; its old pointer would lead to the one
    // just destroyed.
    if (i == 0) {
      spaces.front() = std::make_unique<ARX_NAMESPACE>(root_unit, root_comp);
      ns = spaces.front().get();
      m_design->netlist().set_namespace(ns);
    } else {
      ns = m_design->create_namespace(root_unit);
    }
    ns->get_root()->set_flags(root_flags);
    return ns;
  }

  // The names of a namespace from `c` (after its head), as they are read;
  // the names with an origin, and the origin each names.
  static std::vector<std::pair<ARX_INSTANCE_NAME*, uint32_t>> restore_names(ZTL_SERIAL_CURSOR& c, ARX_NAMESPACE* ns)
  {
    uint64_t n = c.count(24);
    std::vector<std::pair<ARX_INSTANCE_NAME*, uint32_t>> origins;
    for (uint64_t k = 0; k < n; ++k) {
      uint32_t id = c.u32();
      uint32_t parent = c.u32();
      std::string unit = c.str();
      std::string comp = c.str();
      uint32_t flags = c.u32();
      uint32_t origin = c.u32();
      // A parent must have been restored before its children, or be there from the start as the
      // root is. One pass therefore builds the tree, and a name cannot become its own ancestor.
      ARX_INSTANCE_NAME* p = ns->get_instance_name(parent);
      if (!p) c.fail(fmt::format("name {} ('{}') comes before its parent {}", id, unit, parent));
      if (unit.empty()) c.fail(fmt::format("name {} is empty", id));
      ARX_INSTANCE_NAME* made = ns->restore_name(id, p, std::move(unit), std::move(comp), flags);
      if (!made) c.fail(fmt::format("name {} clashes with another name (same id, or same name under one parent)", id));
      // Origins are only noted here, because an origin may name something that comes later in the
      // same namespace. A foreign origin also has its index and id stored after the last name,
      // where the cursor stands when this method returns.
      if (origin != NONE32) origins.emplace_back(made, origin);
    }
    return origins;
  }

  // Where each namespace of the section starts and its names start (`heads`
  // and `bodies`), and the section's end (`end`): false when the section
  // does not read that far (the reading in turn then says why) or holds a
  // namespace without a name.
  static bool find_namespaces(const ZTL_SERIAL_CURSOR& c, uint32_t count, std::vector<ZTL_SERIAL_CURSOR>* heads,
                              std::vector<ZTL_SERIAL_CURSOR>* bodies, std::vector<uint64_t>* sizes,
                              ZTL_SERIAL_CURSOR* end)
  {
    // A dry run on a copy of the cursor: it creates no names and views strings in place. It must
    // step over the same fields in the same order as make_namespace and restore_names, or the
    // positions it finds are wrong.
    try {
      ZTL_SERIAL_CURSOR s = c;
      for (uint32_t i = 0; i < count; ++i) {
        heads->push_back(s);
        if (s.str_view().empty()) return false;
        (void)s.str_view();
        (void)s.u32();
        bodies->push_back(s);
        const uint64_t n = s.count(24);
        sizes->push_back(n);
        // Each foreign origin has two words after the names. They must be stepped over to reach
        // the next head: with 3 names of which 1 has a foreign origin, 2 words are skipped.
        uint64_t foreign = 0;
        for (uint64_t k = 0; k < n; ++k) {
          (void)s.u32();
          (void)s.u32();
          (void)s.str_view();
          (void)s.str_view();
          (void)s.u32();
          if (s.u32() == FOREIGN_NAME) ++foreign;
        }
        for (uint64_t k = 0; k < foreign; ++k) {
          (void)s.u32();
          (void)s.u32();
        }
      }
      *end = s;
      return true;
    } catch (const ZTL_SERIAL_ERROR&) {
      // The error is dropped on purpose: the caller falls back to reading in turn, which meets the
      // same damage and reports it. The lists may be partly filled by then, so they are of use
      // only after true.
      return false;
    }
  }

  // The namespaces read side by side, each large one on a thread of its own,
  // into the design as read_names reads them in turn, with the same first
  // refusal; false (nothing read) when they are too few names for threads,
  // a name listener hears what is made, or the section does not read whole.
  bool read_names_side_by_side(const ZTL_SERIAL_CURSOR& c, uint32_t count)
  {
    // Names from which a namespace is read on a thread of its own (ini
    // nlx_load_names_on_thread).
    const uint64_t k_names_on_thread = uint64_t(std::max(1, cfg_get_int_value("nlx_load_names_on_thread", 8192)));
    // The cursor is taken as const and only copies of it advance. After a false return, read_names
    // can therefore go on from just behind the count.
    if (count < 2 || arx_name_listener()) return false;
    std::vector<ZTL_SERIAL_CURSOR> heads, bodies;
    std::vector<uint64_t> sizes;
    ZTL_SERIAL_CURSOR end = c;
    if (!find_namespaces(c, count, &heads, &bodies, &sizes, &end)) return false;
    size_t large = 0;
    // Namespace 0 is not counted, since it is read on the calling thread whatever its size. At a
    // threshold of 8192, sizes of 20000, 300 and 9000 give one large namespace, the last, and so
    // one thread.
    for (uint32_t i = 1; i < count; ++i) large += sizes[i] >= k_names_on_thread ? 1 : 0;
    if (large == 0) return false;
    // Every namespace is made here, on the calling thread, before a thread starts. The design's
    // list of namespaces then no longer changes, and each thread fills only the namespace it was
    // given.
    std::vector<ARX_NAMESPACE*> made;
    for (uint32_t i = 0; i < count; ++i) {
      ZTL_SERIAL_CURSOR head = heads[i];
      made.push_back(make_namespace(i, head));
    }
    using ORIGINS = std::vector<std::pair<ARX_INSTANCE_NAME*, uint32_t>>;
    // What a thread hands back: the origins still to be resolved, and the cursor behind the names,
    // from which the words of foreign origins are read.
    struct NAMES_READ {
      ORIGINS origins;
      ZTL_SERIAL_CURSOR after;  // the namespace's origins, where they name another one
    };
    // A refusal on a thread is kept in its future until the loop below asks for it. The refusal of
    // the lowest namespace is thus the one reported, whichever thread failed first. On the way
    // out, the destructors of the futures wait for the threads still running.
    std::vector<std::future<NAMES_READ>> aside(count);
    for (uint32_t i = 1; i < count; ++i)
      if (sizes[i] >= k_names_on_thread)
        aside[i] = std::async(std::launch::async, [cursor = bodies[i], ns = made[i]]() mutable {
          const ARX_NAME_LISTENER_MUTE mute;
          ORIGINS origins = restore_names(cursor, ns);
          return NAMES_READ{std::move(origins), cursor};
        });
    // In turn: a namespace's names (read here or on its thread), then its
    // origins, which may name the namespaces read before it.
    for (uint32_t i = 0; i < count; ++i) {
      // Starts at this namespace's names. The cursor is replaced by the thread's own, or moved on
      // by restore_names, so in both cases it ends at the foreign origins.
      NAMES_READ read{{}, bodies[i]};
      if (aside[i].valid())
        read = aside[i].get();
      else
        read.origins = restore_names(read.after, made[i]);
      // The limit i + 1 gives the answer of reading in turn. All namespaces exist already, but an
      // origin in namespace 1 may name only namespaces 0 and 1.
      for (auto [name, origin] : read.origins)
        name->set_origin(name_in(read.after, made[i], origin, "an origin", i + 1));
      m_spaces.push_back(made[i]);
    }
    // Checked last, so that damage within a namespace is reported before surplus data at the end,
    // as when reading in turn.
    end.expect_end();
    return true;
  }

  void read_names()
  {
    auto c = m_r.section("NAMS");
    uint32_t count = c.u32();
    // A namespace takes more than one byte, so a count above the bytes that remain cannot be true
    // and is refused before anything is made from it.
    if (count == 0 || count > c.remaining()) c.fail(fmt::format("bad namespace count {}", count));
    if (read_names_side_by_side(c, count)) return;
    for (uint32_t i = 0; i < count; ++i) {
      ARX_NAMESPACE* ns = make_namespace(i, c);
      // The range expression is evaluated once, before the first pass. All names are therefore
      // restored and `c` stands behind them when name_in begins to take the words of foreign
      // origins from it.
      for (auto [name, origin] : restore_names(c, ns)) name->set_origin(name_in(c, ns, origin, "an origin"));
      m_spaces.push_back(ns);
    }
    c.expect_end();
  }

  // Fills `s` from the cursor: first its own assignments with their options, then its subsections
  // by recursion. The names in them are resolved in `ns`, the namespace of the component that owns
  // the tree.
  void read_section_tree(ZTL_SERIAL_CURSOR& c, ARX_SECTION* s, ARX_NAMESPACE* ns, int depth)
  {
    // Bounds the recursion, whose depth comes from the file. The root is at depth 0, so a section
    // at depth 64 is still read and one at 65 is refused.
    if (depth > 64) c.fail("sections nested too deeply");
    uint64_t n = c.count(30);
    for (uint64_t i = 0; i < n; ++i) {
      ARX_CREATE_ASGN_INFO info;
      info.kind = char(c.u8());
      info.type = c.i32();
      info.value = c.str();
      info.target = c.str();
      info.source = c.str();
      uint32_t flags = c.u32();
      info.target_instance = name_in(c, ns, c.u32(), "an assignment");
      // Derived from the lookup and not stored: an id of NONE32 gives null, and so an assignment
      // without a target instance.
      info.has_target_instance = info.target_instance != nullptr;
      ARX_ASSIGNMENT* a = s->create_assignment(info);
      a->set_flags(flags);
      uint64_t opts = c.count(4);
      for (uint64_t k = 0; k < opts; ++k) a->create_option(name_in(c, ns, c.u32(), "an option"));
    }
    uint64_t subs = c.count(20);
    for (uint64_t i = 0; i < subs; ++i) {
      int kind = c.i32();
      std::string name = c.str();
      // Kind and name together identify a section under its parent. Two sections of one name but
      // different kinds are accepted.
      if (s->find_section(kind, name)) c.fail(fmt::format("section ({}, '{}') appears twice", kind, name));
      read_section_tree(c, s->create_section(kind, name), ns, depth + 1);
    }
  }

  // The section holds one list of components per namespace, in the order of the names section and
  // without an index. An extra or missing namespace in `m_spaces` would shift every list after it.
  void read_assignments()
  {
    auto c = m_r.section("ASGN");
    for (ARX_NAMESPACE* ns : m_spaces) {
      uint64_t n = c.count(8);
      for (uint64_t i = 0; i < n; ++i) {
        std::string name = c.str();
        std::string file = c.str();
        ARX_SOURCE_COMPONENT* comp = ns->get_component(name, file);
        ARX_SECTION* root = comp->get_root_section();
        int kind = c.i32();
        std::string sname = c.str();
        // A component brings its root section with it, so the stored root is compared with it and
        // not created. What lies below is then read into the existing root.
        if (kind != root->get_kind() || sname != root->get_name()) c.fail("a component's root section is not the root");
        read_section_tree(c, root, ns, 0);
      }
    }
    c.expect_end();
  }

  // Section "IFCS" (nlx_design.cpp); a design saved before it existed has
  // no descriptions.
  void read_interface_descriptions()
  {
    if (!m_r.has_section("IFCS")) return;
    auto c = m_r.section("IFCS");
    for (ARX_NAMESPACE* ns : m_spaces) {
      const uint64_t n = c.count(12);
      for (uint64_t i = 0; i < n; ++i) {
        const uint32_t id = c.u32();
        ARX_INSTANCE_NAME* name = ns->get_instance_name(id);
        if (!name)
          c.fail(
              fmt::format("an interface description names instance-name id {} that the namespace does not have", id));
        // Looked up before anything is stored, so a second entry for one name is refused and does
        // not touch the first.
        if (ns->get_interface_description(name))
          c.fail(fmt::format("instance-name id {} has two interface descriptions", id));
        ARX_INTERFACE_DESCRIPTION description;
        const uint64_t types = c.count(24);
        for (uint64_t k = 0; k < types; ++k) {
          // The reference stays good while the ports and parameters are added, because
          // `description.types` itself grows only at the start of the next pass.
          ARX_INTERFACE_TYPE& t = description.types.emplace_back();
          t.type = c.str();
          const uint64_t ports = c.count(24);
          for (uint64_t p = 0; p < ports; ++p) {
            ARX_INTERFACE_PORT& port = t.ports.emplace_back();
            port.name = c.str();
            port.role = c.str();
            port.signal = c.str();
          }
          const uint64_t params = c.count(16);
          for (uint64_t p = 0; p < params; ++p) {
            // The key needs a statement of its own. As two arguments of one call, the order of the
            // two reads would be unspecified, and key and value could change places.
            std::string key = c.str();
            t.params.emplace_back(std::move(key), c.str());
          }
        }
        // A name without a description is simply not listed, so an entry that holds nothing is
        // refused.
        if (description.empty()) c.fail(fmt::format("instance-name id {} has an empty interface description", id));
        ns->set_interface_description(name, description);
      }
    }
    c.expect_end();
  }

  // Rebuilds the inputs and then the outputs of an atom, slot by slot. The first slots are fixed
  // by the atom's type and may be empty; those after them are unordered and must be filled.
  // Connections, box ports and traits later find terms by slot number, so each term must land in
  // the slot it was saved from.
  void read_terms(ZTL_SERIAL_CURSOR& c, NLX_ATOM_NODE* n, ARX_NAMESPACE* ns)
  {
    const NLX_ATOM_DEFINITION* def = n->get_definition();
    uint32_t nin = c.u32();
    // Fewer slots than the type's ordered ones cannot be right, as an empty ordered slot is still
    // written, with its presence flag false.
    if (nin < def->ordered_inputs.size() || nin > c.remaining())
      c.fail(fmt::format("atom {} has {} input slots; its type has {} ordered ones", n->get_id(), nin, def->ordered_inputs.size()));
    for (uint32_t s = 0; s < nin; ++s) {
      bool present = c.boolean();
      if (!present) {
        if (s >= def->ordered_inputs.size()) c.fail(fmt::format("atom {}: empty unordered input slot {}", n->get_id(), s));
        continue;
      }
      uint16_t type = c.u16();
      uint16_t lit = c.u16();
      uint16_t port_index = c.u16();
      uint8_t flags = c.u8();
      uint16_t usage = c.u16();
      uint8_t constant = c.u8();
      bool excluded = c.boolean();
      // The type of an ordered slot is set by the definition, so the stored type serves as a check
      // only. An unordered slot takes its type from the file.
      if (s < def->ordered_inputs.size() && def->ordered_inputs[s] != type)
        c.fail(fmt::format("atom {}: input slot {} holds type {} instead of {}", n->get_id(), s, type, def->ordered_inputs[s]));
      if (constant > 2) c.fail(fmt::format("atom {}: bad constant tie {}", n->get_id(), constant));
      NLX_ATOM_ITERM* t = s < def->ordered_inputs.size() ? n->create_input_term(type, lit) : n->insert_unordered_fanin_term(type, lit);
      // Confirms the slot after the fact. With 2 ordered inputs and 4 slots in the file, slots 0
      // and 1 are created at their places and the next two are inserted, which must come out as
      // slots 2 and 3.
      if (n->get_slot(t) != s) c.fail(fmt::format("atom {}: input slot {} cannot be rebuilt", n->get_id(), s));
      t->set_field(NLX_TERM_FIELD::PORT_INDEX, port_index);
      t->set_field(NLX_TERM_FIELD::FLAG_BYTE, flags);
      t->set_field(NLX_TERM_FIELD::USAGE, usage);
      t->set_field(NLX_TERM_FIELD::CONSTANT, constant);
      t->set_field(NLX_TERM_FIELD::EXCLUDED, excluded);
    }
    // Outputs follow the same rules as inputs. They carry an instance name in place of the
    // constant tie and the excluded mark.
    uint32_t nout = c.u32();
    if (nout < def->ordered_outputs.size() || nout > c.remaining())
      c.fail(fmt::format("atom {} has {} output slots; its type has {} ordered ones", n->get_id(), nout, def->ordered_outputs.size()));
    for (uint32_t s = 0; s < nout; ++s) {
      bool present = c.boolean();
      if (!present) {
        if (s >= def->ordered_outputs.size()) c.fail(fmt::format("atom {}: empty unordered output slot {}", n->get_id(), s));
        continue;
      }
      uint16_t type = c.u16();
      uint16_t lit = c.u16();
      uint16_t port_index = c.u16();
      uint8_t flags = c.u8();
      uint16_t usage = c.u16();
      uint32_t name = c.u32();
      if (s < def->ordered_outputs.size() && def->ordered_outputs[s] != type)
        c.fail(fmt::format("atom {}: output slot {} holds type {} instead of {}", n->get_id(), s, type, def->ordered_outputs[s]));
      NLX_ATOM_OTERM* t = s < def->ordered_outputs.size() ? n->create_output_term(type, lit) : n->insert_unordered_fanout_term(type, lit);
      if (n->get_slot(t) != s) c.fail(fmt::format("atom {}: output slot {} cannot be rebuilt", n->get_id(), s));
      t->set_field(NLX_TERM_FIELD::PORT_INDEX, port_index);
      t->set_field(NLX_TERM_FIELD::FLAG_BYTE, flags);
      t->set_field(NLX_TERM_FIELD::USAGE, usage);
      // The name comes after the other fields because a foreign one takes two further words from
      // the cursor. NONE32 leaves the output with a null name.
      t->set_instance_name(name_in(c, ns, name, "an output term"));
    }
  }

  // Reads one atom and gives it to `nl`. The reads follow the file's field order, so moving one
  // past another misreads the rest. Connections are not read here: an atom may be driven by one
  // that comes later.
  void read_node(ZTL_SERIAL_CURSOR& c, NLX_ATOM_NETLIST* nl, ARX_NAMESPACE* ns)
  {
    uint32_t id = c.u32();
    uint16_t type = c.u16();
    uint16_t basic = c.u16();
    uint16_t wys = c.u16();
    uint16_t mode = c.u16();
    int32_t family = c.i32();
    // NONE32 stands for no reference elsewhere in the format, so an atom may not have it as its
    // id.
    if (id == NONE32) c.fail("an atom without an id");
    NODE_GUARD g{NLX_ATOM_FACTORY::create_node_with_id(family, type, id)};
    if (!g.node) c.fail(fmt::format("atom {} has unknown atom type {}", id, type));
    NLX_ATOM_NODE* n = g.node;
    n->set_field(NLX_NODE_FIELD::BASIC_TYPE, basic);
    n->set_field(NLX_NODE_FIELD::WYSIWYG_TYPE, wys);
    n->set_mode(mode);
    n->set_field(NLX_NODE_FIELD::FLAGS, c.u32());
    n->set_field(NLX_NODE_FIELD::BITS, c.u64());
    n->set_skip_mark(c.boolean());
    n->set_from_encrypted_file(c.boolean());
    uint8_t lut_inputs = c.u8();
    uint64_t table = c.u64();
    // A table of 64 bits has one bit for each input combination, and 2 to the power of 6 is 64, so
    // six inputs are the most it can describe.
    if (lut_inputs > 6) c.fail(fmt::format("atom {}: LUT mask with {} inputs", id, lut_inputs));
    n->set_lutmask(NLX_LUTMASK(lut_inputs, table));
    uint16_t lit_in = c.u16();
    uint16_t lit_out = c.u16();
    n->set_literal_threshold(true, lit_in);
    n->set_literal_threshold(false, lit_out);
    n->set_dorlet_id(c.u32());
    n->set_instance_name(name_in(c, ns, c.u32(), "an atom"));
    // Terms must exist before the box ports further down, which point at them by slot.
    read_terms(c, n, ns);
    uint32_t np = c.u32();
    if (np > c.remaining()) c.fail(fmt::format("atom {}: bad parameter count", id));
    for (uint32_t i = 0; i < np; ++i) {
      NLX_PARAM p;
      uint8_t kind = c.u8();
      if (kind < 1 || kind > 7) c.fail(fmt::format("atom {}: bad parameter kind {}", id, kind));
      p.kind = NLX_PARAM_KIND(kind);
      p.id = c.u16();
      p.number = c.i64();
      uint64_t nbits = c.u64();
      auto words = c.pod_vector<uint32_t>();
      if ((nbits + 31) / 32 != words.size()) c.fail(fmt::format("atom {}: flag vector size mismatch", id));
      p.bits.assign_words(std::move(words), size_t(nbits));
      p.text = c.str();
      // A parameter is identified by kind and id together, so one id may appear under two kinds.
      // The lookup comes before the set, so that a repeated parameter is refused and not taken as
      // a new value.
      if (n->find_parameter(p.kind, p.id)) c.fail(fmt::format("atom {}: parameter {} twice", id, p.id));
      n->set_parameter(p);
    }
    uint32_t nports = c.u32();
    if (nports && !n->is_box()) c.fail(fmt::format("atom {} is not a box but has box ports", id));
    if (nports > c.remaining()) c.fail(fmt::format("atom {}: bad box port count", id));
    for (uint32_t i = 0; i < nports; ++i) {
      std::string pname = c.str();
      int32_t is = c.i32(), os = c.i32();
      // A negative slot means that the port lacks this side. The pair 3 and -1, for example, is a
      // port with input slot 3 and no output. A port with neither side, or with a slot the atom
      // does not have, is refused below.
      NLX_ATOM_ITERM* it = is < 0 ? nullptr : n->get_input_term(size_t(is));
      NLX_ATOM_OTERM* ot = os < 0 ? nullptr : n->get_output_term(size_t(os));
      if ((is >= 0 && !it) || (os >= 0 && !ot) || (!it && !ot))
        c.fail(fmt::format("box {}: port '{}' names slots it does not have", id, pname));
      NLX_ATOM_BLACKBOX box(n);
      // An index of 0 or more means that the box already has a port of this name.
      if (box.get_index(pname) >= 0) c.fail(fmt::format("box {}: port '{}' twice", id, pname));
      box.set_port_by_name(pname, it, ot);
    }
    // On a repeated id the netlist does not take the atom, and the guard, still holding it,
    // destroys it as the refusal is thrown. The guard may let go only after this call has
    // succeeded.
    if (!nl->add_node(n)) c.fail(fmt::format("atom id {} appears twice in one netlist", id));
    g.release();
  }

  // Reads the netlists as a tree in file order, each with its atoms. The first is the design's
  // own; each later one hangs below a box atom of a netlist read before it.
  void read_netlists()
  {
    auto c = m_r.section("NETL");
    uint32_t count = c.u32();
    if (count == 0 || count > c.remaining()) c.fail(fmt::format("bad netlist count {}", count));
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t ns_i = c.u32();
      bool modifiable = c.boolean();
      int32_t parent = c.i32();
      uint32_t box_id = c.u32();
      ARX_NAMESPACE* ns = nullptr;
      // A netlist may have no namespace. Its atoms can then carry no name, or a foreign one, but
      // not an ordinary name id.
      if (ns_i != NONE32) {
        if (ns_i >= m_spaces.size()) c.fail(fmt::format("netlist {} names namespace {} of {}", i, ns_i, m_spaces.size()));
        ns = m_spaces[ns_i];
      }
      NLX_ATOM_NETLIST* nl;
      if (i == 0) {
        if (parent != -1) c.fail("the top netlist has a parent");
        nl = &m_design->netlist();
        nl->set_namespace(ns);
      } else {
        // The parent must have a lower index, so it is complete when its box is looked up, and the
        // netlists cannot form a circle.
        if (parent < 0 || uint32_t(parent) >= i) c.fail(fmt::format("netlist {} has parent {}", i, parent));
        NLX_ATOM_NODE* box = m_netlists[size_t(parent)]->get_atom_by_id(box_id);
        // A box holds at most one child netlist, so one that already has a child is refused just
        // like an atom that is no box.
        if (!box || !box->is_box() || box->get_child_netlist())
          c.fail(fmt::format("netlist {} hangs below atom {}, which is no free box", i, box_id));
        nl = m_netlists[size_t(parent)]->create_child_netlist(box, ns, modifiable);
        // A block with a namespace of its own is reached from its parent's
        // names through its box's name. The link is not stored: it follows
        // from the box and the block's namespace.
        ARX_NAMESPACE* parent_ns = m_netlists[size_t(parent)]->get_namespace();
        // No link is made when parent and block share one namespace, when either has none, or when
        // the box is unnamed.
        if (ns && parent_ns && ns != parent_ns && box->get_instance_name())
          parent_ns->get_model_linker()->link(box->get_instance_name(), ns->get_root());
      }
      // Added once per pass, so that the position in `m_netlists` equals the netlist's index in
      // the file. Parents and trait values refer to it by that index.
      m_netlists.push_back(nl);
      uint64_t n = c.count(40);
      for (uint64_t k = 0; k < n; ++k) read_node(c, nl, ns);
      // Applied once the atoms are in. For the top netlist this is the only place where the stored
      // flag takes effect, because that netlist is not created here.
      nl->set_modifiable(modifiable);
      uint64_t cf = c.count(8);
      for (uint64_t k = 0; k < cf; ++k) {
        // Read before the call, so that the key is taken from the cursor ahead of the value.
        std::string key = c.str();
        nl->set_created_from(key, c.str());
      }
      uint64_t regions = c.count(24);
      for (uint64_t k = 0; k < regions; ++k) {
        NLX_COMPILER_PLACED_REGION r;
        r.root_instance_id = c.u32();
        int lx = c.i32(), ly = c.i32(), hx = c.i32(), hy = c.i32();
        r.box = ZTL::BBOX<2, int>(lx, ly, hx, hy);
        r.type = c.i32();
        nl->append_compiler_placed_region(r);
      }
    }
    c.expect_end();
  }

  // The records carry no atom ids: they follow the netlists in file order and the atoms in each
  // netlist's raw order. The match rests on that order alone, and expect_end catches records left
  // over.
  void read_placement()
  {
    auto c = m_r.section("PLAC");
    for (NLX_ATOM_NETLIST* nl : m_netlists)
      for (NLX_ATOM_NODE* n : nl->raw_nodes()) {
        uint32_t loc = c.u32();
        uint16_t element = c.u16();
        float x = c.f32(), y = c.f32();
        // Each location is checked against the device before the atom gets it. A design without a
        // device has nothing to check against, and its locations are taken as stored.
        if (m_device) {
          std::string e = nlx_check_location(m_device, m_die, n, loc);
          if (!e.empty()) c.fail(e);
        }
        n->set_location(element, loc);
        n->set_eplace_location(x, y);
      }
    c.expect_end();
  }

  // Connects terms once all atoms exist, so the order of the atoms does not matter. For each
  // netlist there is a list of edges, followed by its ground output.
  void read_connections()
  {
    auto c = m_r.section("CONN");
    for (NLX_ATOM_NETLIST* nl : m_netlists) {
      const auto& nodes = nl->raw_nodes();
      auto edges = c.pod_vector<uint32_t>();
      if (edges.size() % 4) c.fail("a connection record is cut short");
      // Four numbers make an edge: source atom, output slot, sink atom, input slot. The atoms are
      // positions in the netlist's raw list, not atom ids. The numbers 5, 0, 9, 2 connect output 0
      // of the atom at position 5 to input 2 of the atom at position 9.
      for (size_t i = 0; i < edges.size(); i += 4) {
        if (edges[i] >= nodes.size() || edges[i + 2] >= nodes.size()) c.fail("a connection names an atom the netlist does not have");
        NLX_ATOM_OTERM* o = nodes[edges[i]]->get_output_term(edges[i + 1]);
        NLX_ATOM_ITERM* t = nodes[edges[i + 2]]->get_input_term(edges[i + 3]);
        if (!o || !t) c.fail(fmt::format("a connection of atom {} names a missing term", nodes[edges[i]]->get_id()));
        // An input has one source at most, so a second edge to it is refused. An output may appear
        // in as many edges as it likes.
        if (t->get_source()) c.fail(fmt::format("input slot {} of atom {} has two sources", edges[i + 3], nodes[edges[i + 2]]->get_id()));
        nlx_connect(t, o, nullptr);
      }
      // Both words are present even when there is no ground output; NONE32 as the atom says so,
      // and the slot is then ignored.
      uint32_t gn = c.u32(), gs = c.u32();
      if (gn != NONE32) {
        NLX_ATOM_OTERM* g = gn < nodes.size() ? nodes[gn]->get_output_term(gs) : nullptr;
        if (!g) c.fail("the ground output names a missing term");
        nl->set_gnd_oterm(g);
      }
    }
    c.expect_end();
  }

  // Optional: a design whose blocks keep their defaults has no such section.
  void read_block_settings()
  {
    if (!m_r.has_section("BCFG")) return;
    auto c = m_r.section("BCFG");
    NLX_BLOCK_SETTINGS& all = m_design->block_settings();
    const uint64_t blocks = c.count(12);
    for (uint64_t i = 0; i < blocks; ++i) {
      const uint32_t block = c.u32();
      // Must come before the indexing below, which creates the block's entry and would make every
      // block look as if it were there already.
      if (all.contains(block)) c.fail(fmt::format("block {} has settings twice", block));
      if (m_device) {
        const RGV_PLACE_BLOCK* pb = m_die->get_place_info()->get_place_block(DEV_GID(block));
        if (!pb || !pb->is_top_level())
          c.fail(fmt::format("block settings name block {}, which the device does not have", block));
      }
      auto& settings = all[block];
      const uint64_t n = c.count(9);
      for (uint64_t k = 0; k < n; ++k) {
        std::string attribute = c.str();
        const uint8_t kind = c.u8();
        std::string value = c.str();
        if (attribute.empty()) c.fail(fmt::format("block {} has a setting without a name", block));
        if (kind > 1) c.fail(fmt::format("setting {} of block {} has an unknown kind {}", attribute, block, kind));
        // Kind 1 marks a value written as binary digits, and other characters are refused. An
        // empty value passes this test. Text of kind 0 is taken as it is.
        if (kind == 1 && value.find_first_not_of("01") != std::string::npos)
          c.fail(fmt::format("setting {} of block {} is not base-2 text", attribute, block));
        // emplace leaves an existing entry alone and reports false, which shows a repeated
        // attribute. The attribute is copied and not moved, as the message may still need it.
        if (!settings.emplace(attribute, NLX_BLOCK_SETTING{kind == 1, std::move(value)}).second)
          c.fail(fmt::format("setting {} of block {} appears twice", attribute, block));
      }
    }
    c.expect_end();
  }

  // Optional, as block settings: each names a ROW_CLK element of the device.
  void read_rowclock_delays()
  {
    if (!m_r.has_section("RCKD")) return;
    auto c = m_r.section("RCKD");
    const uint64_t n = c.count(5);
    // Null when the design has no device. An empty list then still loads, but the first setting in
    // it is refused.
    const RGV_ROUTE_GRAPH* graph = m_die ? &m_die->get_route_info()->get_route_graph() : nullptr;
    for (uint64_t i = 0; i < n; ++i) {
      const uint32_t rowclock = c.u32();
      const int value = c.u8();
      // The value -1 means that no setting was made, so this also finds repeats. A stored setting
      // comes from an unsigned byte and cannot be mistaken for it.
      if (m_design->get_rowclock_delay(rowclock) != -1)
        c.fail(fmt::format("row clock {} has two delay settings", rowclock));
      if (value > NLX_ROWCLOCK_DELAY_MAX)
        c.fail(fmt::format("row clock {} has delay setting {}, above {}", rowclock, value, NLX_ROWCLOCK_DELAY_MAX));
      if (!graph) c.fail("row-clock delay settings in a design without a device");
      // The range test must stand first, since kind() is asked only about an element that the
      // graph has.
      if (rowclock >= graph->size() || graph->kind(rowclock) != DEV_ELEMENT_ROW_CLK)
        c.fail(fmt::format("row-clock delay settings name element {}, which is no row clock of the device", rowclock));
      m_design->set_rowclock_delay(rowclock, value);
    }
    c.expect_end();
  }

  // Reads one value in the layout of its type. Naming the alternative by index ties the result to
  // the type code, where a construction from the bare value would leave the choice to C++
  // conversions. The caller has checked that the type code is in range.
  OWLT::VALUE read_trait_value(ZTL_SERIAL_CURSOR& c, int32_t type)
  {
    switch (type) {
      case OWLT::TYPE_FLAG: {
        const uint8_t b = c.u8();
        if (b > 1) c.fail(fmt::format("flag trait value {} is neither 0 nor 1", b));
        return OWLT::VALUE(std::in_place_index<OWLT::TYPE_FLAG>, b == 1);
      }
      case OWLT::TYPE_INT32: return OWLT::VALUE(std::in_place_index<OWLT::TYPE_INT32>, c.i32());
      case OWLT::TYPE_INT64: return OWLT::VALUE(std::in_place_index<OWLT::TYPE_INT64>, c.i64());
      case OWLT::TYPE_REAL32: return OWLT::VALUE(std::in_place_index<OWLT::TYPE_REAL32>, c.f32());
      case OWLT::TYPE_REAL64: return OWLT::VALUE(std::in_place_index<OWLT::TYPE_REAL64>, c.f64());
      case OWLT::TYPE_TEXT: return OWLT::VALUE(std::in_place_index<OWLT::TYPE_TEXT>, c.str());
      default: {
        const std::string bytes = c.str();
        return OWLT::VALUE(std::in_place_index<OWLT::TYPE_BYTES>, std::vector<uint8_t>(bytes.begin(), bytes.end()));
      }
    }
  }

  // Optional: the trait definitions (with their defaults) and the values of
  // the design's objects. A definition the process already has must agree in
  // type; a value must name an object of the design. Read aside
  // (NLX_ASIDE_READ), both are held for the process's table instead.
  void read_traits()
  {
    if (!m_r.has_section("TRAT")) return;
    auto c = m_r.section("TRAT");
    OWLT::TRAIT_TABLE& table = OWLT::GLOBAL_TRAIT_TABLE_ACCESSOR::get();
    // Decided once for the section, so definitions and values go to the same place: both into the
    // process's table, or both into `m_traits`.
    const bool aside = NLX_ASIDE_READ::active();
    // The definitions in file order. Values name them by position here, so both the aside path and
    // the direct one must add exactly one entry per definition.
    std::vector<const OWLT::DETAIL::DEFINITION*> defs;
    const uint64_t ndefs = c.count(14);
    for (uint64_t i = 0; i < ndefs; ++i) {
      const uint8_t kind = c.u8();
      const int32_t type = c.i32();
      std::string name = c.str();
      std::string category = c.str();
      if (kind >= OWLT::OBJECT_KIND_COUNT) c.fail(fmt::format("trait {} applies to an unknown object kind {}", name, kind));
      if (type < 0 || type >= OWLT::TYPE_COUNT) c.fail(fmt::format("trait {} has an unknown type {}", name, type));
      std::optional<OWLT::VALUE> default_value;
      if (c.boolean()) default_value = read_trait_value(c, type);
      if (aside) {
        // The process's table is not looked at here (its thread may be
        // writing it): the type is checked when the traits are applied.
        defs.push_back(NLX_PENDING_TRAITS_ACCESS::add_definition(
            m_traits, OWLT::OBJECT_KIND(kind), OWLT::TYPE_ENUM(type), PIV_TRAIT_NAME(name, std::move(category)),
            std::move(default_value)));
        continue;
      }
      // Looked up first, so that a conflict of types is refused before this definition is offered
      // to the table. The name is copied in the calls below because the messages still use it.
      const OWLT::DETAIL::DEFINITION* known = table.find_definition(OWLT::OBJECT_KIND(kind), name);
      if (known && known->type() != type)
        c.fail(fmt::format("trait {} has type {} in the file, but this process defines it with type {}", name, type,
                           int(known->type())));
      const OWLT::DETAIL::DEFINITION* def = table.find_or_create_definition(
          OWLT::OBJECT_KIND(kind), OWLT::TYPE_ENUM(type), PIV_TRAIT_NAME(name, std::move(category)), std::move(default_value));
      if (!def)
        c.fail(fmt::format("trait {} has type {} in the file, but this process defines it with type {}", name, type,
                           int(table.find_definition(OWLT::OBJECT_KIND(kind), name)->type())));
      defs.push_back(def);
    }
    const uint64_t nvalues = c.count(18);
    for (uint64_t i = 0; i < nvalues; ++i) {
      const uint32_t nl = c.u32();
      const uint32_t atom = c.u32();
      const uint8_t kind = c.u8();
      const uint32_t slot = c.u32();
      const uint32_t d = c.u32();
      if (d >= defs.size()) c.fail(fmt::format("trait value names definition {} of {}", d, defs.size()));
      // The kind is stored with the value as well as with the definition, and the two must agree,
      // because the kind decides which object the value is attached to.
      if (uint8_t(defs[d]->kind()) != kind) c.fail(fmt::format("trait {} is set on the wrong kind of object", defs[d]->name().name));
      OWLT::VALUE value = read_trait_value(c, defs[d]->type());
      // The netlist is named by its index in the file, but the atom by its id, unlike in
      // connections, where atoms go by position.
      NLX_ATOM_NODE* node = nl < m_netlists.size() ? m_netlists[nl]->get_atom_by_id(atom) : nullptr;
      if (!node) c.fail(fmt::format("trait {} is set on atom {}, which netlist {} does not have", defs[d]->name().name, atom, nl));
      // Kind 1 means an input term and kind 2 an output term, found by slot. For other kinds the
      // object is the atom itself and the slot is not used.
      const void* object = node;
      if (kind == 1) object = node->get_input_term(slot);
      if (kind == 2) object = node->get_output_term(slot);
      if (!object) c.fail(fmt::format("trait {} is set on term {} of atom {}, which has no such term", defs[d]->name().name, slot, atom));
      if (aside)
        NLX_PENDING_TRAITS_ACCESS::add_value(m_traits, defs[d], object, std::move(value));
      else
        table.set_value(*defs[d], object, std::move(value));
    }
    c.expect_end();
  }

  // The routing: one forest in "ROUT", or (a design saved with its blocks'
  // shares apart) the tables and the shares put together again.
  void read_routing()
  {
    // "ROUT" wins when it is there. The split form is tried only in its absence, and when neither
    // exists the request for "ROUT" below deals with it.
    if (!m_r.has_section("ROUT") && m_r.has_section("RTAB")) {
      // The netlists are passed in, so the shares can be put together only after read_netlists has
      // run.
      NLX_SPLIT_ROUTING s = nlx_read_split_routing(m_r, m_netlists);
      load_routing(m_r.section("RTAB"), std::move(s.records), std::move(s.tables));
      return;
    }
    auto c = m_r.section("ROUT");
    auto records = c.pod_vector<NLX_RE_ROUTING_RECORD>();
    NLX_ROUTING_TABLES tables = nlx_read_routing_tables(c);
    c.expect_end();
    load_routing(c, std::move(records), std::move(tables));
  }

  // The common end of both forms: moves the tables into the design's routing and then checks it
  // against the device. The cursor is used only to report refusals, so it does not matter that its
  // data may have been read already.
  void load_routing(const ZTL_SERIAL_CURSOR& c, std::vector<NLX_RE_ROUTING_RECORD> records, NLX_ROUTING_TABLES t)
  {
    if ((t.split_size + 31) / 32 != t.split_words.size()) c.fail("split bits size mismatch");
    // One flag byte serves two records, rounded up: 5 records allow at most 3 bytes. Fewer bytes
    // are accepted.
    if (t.flags.size() > (records.size() + 1) / 2) c.fail("more flag bytes than records");
    ZTL_BOOL_VECTOR split;
    split.assign_words(std::move(t.split_words), size_t(t.split_size));
    NLX_RE_ROUTING& rt = m_design->routing();
    size_t unresolved = 0;
    std::string e = rt.load_raw(std::move(records), t.header, std::move(t.ports), std::move(t.port_ns), std::move(split),
                                std::move(t.flags),
                                boost::unordered_flat_map<int32_t, int32_t>(t.overflow.begin(), t.overflow.end()),
                                boost::unordered_flat_map<int32_t, uint32_t>(t.dorlets.begin(), t.dorlets.end()),
                                &unresolved);
    if (!e.empty()) c.fail(fmt::format("damaged routing: {}", e));
    // A separate refusal: the routing is well formed in itself but names ports that could not be
    // found in the netlist.
    if (unresolved) c.fail(fmt::format("routing names {} ports the netlist does not have", unresolved));
    check_routing_graph(c);
  }

  // The routing's element ids mean something only on the routing graph they
  // were made on. An image that names its graph is checked by that identity
  // (no walk of the records); an older image without one is checked record
  // by record: each element exists and hangs under an element that drives it.
  void check_routing_graph(const ZTL_SERIAL_CURSOR& c)
  {
    const bool named = m_r.has_section(NLX_ROUTING_GRAPH_SECTION);
    // A routing graph belongs to a device, so naming one without a device is a contradiction. With
    // neither there is nothing to compare.
    if (!m_device) {
      if (named) c.fail("the routing names a routing graph but the design names no device");
      return;
    }
    const NLX_RE_ROUTING& rt = m_design->routing();
    // A design that names no routing element fits any graph: the device's
    // graph (built on first use) is left alone.
    DEV_ROUTING_GRAPH_ID stored;
    if (named) {
      auto g = m_r.section(NLX_ROUTING_GRAPH_SECTION);
      stored.layout_version = g.u32();
      stored.hash = g.u64();
      g.expect_end();
    }
    // Comes after the graph's section has been read, so a damaged section is refused even in a
    // design that uses no routing elements.
    if (!uses_routing_graph()) return;
    const RGV_ROUTE_INFO* ri = m_die->get_route_info();
    if (named) {
      const DEV_ROUTING_GRAPH_ID& own = m_device->get_routing_graph_id();
      // A different identity is reported through other_graph, so the caller can tell a design made
      // for another graph from a damaged file.
      if (stored != own)
        other_graph(fmt::format("it was made on routing graph ({}), the device's is ({})", stored.to_string(),
                                own.to_string()));
      // The identity vouches for the graph, not for the records, so each element id is still
      // tested. A bad id here means damage, hence the plain refusal.
      for (int32_t r = 0; r < rt.record_count(); ++r)
        if (rt.is_routing_element(r) && !ri->is_valid_route_gid(rt.element_gid(r)))
          c.fail(fmt::format("routing record {} names element {}, which the device does not have", r, rt.element_gid(r)));
      return;
    }
    // Null for a device with one die, which selects the simpler edge test below. The two lambdas
    // that follow are called only when it is set.
    const KORA_DB* kora = m_device->get_num_dies() > 1 ? m_device->get_kora() : nullptr;
    // Turns a record's element into a device-wide id. A record with dorlet id 0 is taken to lie on
    // die 0 and gets the id of that die's dorlet.
    auto on_die = [&](int32_t r) {
      const uint32_t d = rt.get_dorlet_id(r);
      return KORA_GLOBAL_ID{d != 0 || !kora ? d : kora->get_die_dorlet(0)->get_id(), rt.element_node_id(r)};
    };
    // kora_is_edge is asked only about ids that pass this test: the dorlet must exist and the node
    // must lie within it.
    auto known = [&](const KORA_GLOBAL_ID& id) {
      const KORA_DORLET* d = kora->get_dorlet_by_id(id.dorlet);
      return d && id.node < d->get_num_nodes();
    };
    for (int32_t r = 0; r < rt.record_count(); ++r) {
      if (!rt.is_routing_element(r)) continue;
      if (!ri->is_valid_route_gid(rt.element_gid(r)))
        other_graph(fmt::format("routing record {} names element {}, which the device does not have", r,
                                rt.element_node_id(r)));
      const int32_t p = rt.raw_parent(r);
      // An element whose parent is not a routing element is entered from outside the routing, so
      // there is no edge of the graph to look up.
      if (!rt.is_routing_element(p)) continue;
      bool edge = false;
      if (!kora) {
        edge = ri->has_edge(rt.element_node_id(p), rt.element_node_id(r));
      } else {
        const KORA_GLOBAL_ID from = on_die(p), to = on_die(r);
        edge = known(from) && known(to) && kora_is_edge(*kora, from, to);
      }
      if (!edge)
        other_graph(fmt::format("routing record {} steps from element {} to element {}, which the device's routing "
                                "graph does not connect",
                                r, rt.element_node_id(p), rt.element_node_id(r)));
    }
  }

  // Whether anything of the design names routing elements: a routing record
  // or an atom placed on one (a register in the routing).
  bool uses_routing_graph() const { return nlx_names_routing_elements(m_design->routing(), m_netlists); }

  // Uses the device's name, so it may be called only when there is a device; check_routing_graph
  // returns early when there is none.
  [[noreturn]] void other_graph(const std::string& why) const
  {
    throw NLX_OTHER_GRAPH_ERROR(m_r.source(), fmt::format("the routing was made for another routing graph of device "
                                                          "{} ({}); the design must be compiled again",
                                                          m_device->get_basic_info().get_device_name(), why));
  }

  // Held by reference: the reader must outlive the loader.
  const ZTL_SERIAL_READER& m_r;
  // Its traits, read aside: dropped when the read is refused.
  NLX_PENDING_TRAITS m_traits;
  // Owns what `m_spaces` and `m_netlists` point to. Both lists are of use only as long as this
  // design exists.
  std::unique_ptr<NLX_DESIGN> m_design;
  // Null until run() has joined the device thread, and for good in a design without a part name.
  // The die below is set together with it, so a test of one covers both.
  const DEV_DEVICE* m_device = nullptr;
  const DEV_DIE_INFO* m_die = nullptr;
  std::vector<ARX_NAMESPACE*> m_spaces;
  std::vector<NLX_ATOM_NETLIST*> m_netlists;
};

}  // namespace

namespace {

// Runs a load, turning its refusal into the result's error.
template <class LOAD>
NLX_LOAD_RESULT load_or_error(LOAD&& load)
{
  // The handler for the other-graph error must stand before the one for its base class, which
  // would otherwise catch it and lose the reason. Exceptions of other types, such as
  // std::bad_alloc, pass through to the caller.
  NLX_LOAD_RESULT out;
  try {
    out.design = load();
  } catch (const NLX_OTHER_GRAPH_ERROR& e) {
    out.design.reset();
    out.error = e.what();
    // The reason without the source in front. When it is filled, the caller knows that the design
    // was made for another graph and is not damaged.
    out.other_routing_graph = e.reason();
  } catch (const ZTL_SERIAL_ERROR& e) {
    out.design.reset();
    out.error = e.what();
  }
  return out;
}

}  // namespace

// The reader is built inside the callable, so a refusal of the image's header becomes an error
// result just like one from the loader.
NLX_LOAD_RESULT nlx_design_from_image(std::string image, const std::string& source)
{
  return load_or_error([&] {
    ZTL_SERIAL_READER r(std::move(image), NLX_DESIGN_KIND, NLX_DESIGN_SCHEMA, source);
    return LOADER(r).run();
  });
}

// For a reader opened elsewhere, perhaps for another kind of data. Kind and schema are therefore
// checked here before the loader asks for a section. Schema 0 is refused, and so is one above the
// schema of this program.
NLX_LOAD_RESULT nlx_design_from_reader(const ZTL_SERIAL_READER& reader)
{
  return load_or_error([&] {
    if (reader.kind() != NLX_DESIGN_KIND || reader.schema_version() == 0 || reader.schema_version() > NLX_DESIGN_SCHEMA)
      throw ZTL_SERIAL_ERROR(fmt::format("'{}': holds '{}' data of schema {}, not a design this program reads (schema 1 "
                                         "to {})",
                                         reader.source(), reader.kind(), reader.schema_version(), NLX_DESIGN_SCHEMA));
    return LOADER(reader).run();
  });
}

// Reads the whole file into memory and loads the design from that. The handler encloses the load
// as well, so running out of memory there also ends in an error result and not in an exception.
NLX_LOAD_RESULT nlx_load_design(const std::string& path)
{
  try {
    ZTL_ZIFSTREAM in;
    if (!in.open(path)) return {nullptr, in.error(), {}};
    std::string image;
    if (!in.read_all(image)) return {nullptr, fmt::format("'{}': {}", path, in.error()), {}};
    return nlx_design_from_image(std::move(image), path);
  } catch (const std::bad_alloc&) {
    return {nullptr, fmt::format("'{}': not enough memory to read the file", path), {}};
  }
}
