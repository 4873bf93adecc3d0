// Partitions of PARTITION assignments (zhd_partitions.h).
#include "zhd/zhd_partitions.h"

#include <fmt/format.h>

#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "arx/arx_names.h"
#include "nlx/nlx_block.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_instance_ports.h"
#include "nlx/nlx_netlist.h"
#include "zhd/zdb_path_sys.h"
#include "zhd/zhd_assignments.h"
#include "zhd/zpr.h"

// Turns the PARTITION assignments of a design into blocks of its top netlist, one per assigned
// hierarchy instance. An assignment's target is parsed into a path for looking up or creating the
// instance name and a '|'-ended prefix, and atoms belong to a partition when their flat name
// starts with that prefix. The work is split in two: assignments, nesting and membership are
// checked for the whole set first, and the netlist is changed after that. If the design holds
// atoms of the logic analyzer, its instance joins the set as the debug partition, with boundary
// ports named after its formals or acquisition registers.
std::string zhd_flat_name(const ARX_INSTANCE_NAME* name)
{
  std::vector<const ARX_INSTANCE_NAME*> chain;
  for (const ARX_INSTANCE_NAME* n = name; n && !n->is_root(); n = n->get_parent()) chain.push_back(n);
  std::string out;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!out.empty()) out += '|';
    out += (*it)->get_unit_name();
  }
  return out;
}

// Units "a" and "b" give "a|b|". The closing bar makes a prefix match stop at a level boundary, so
// "a|" does not claim atoms of an instance "a1". Units go in as parsed, without the escaping that
// zhd_partition_instance_path applies. An unparsable or empty path gives "", which as a prefix
// would match every name, so callers must test for it.
std::string zhd_partition_name_prefix(std::string_view instance)
{
  const auto segments = arx_parse_hpath(instance);
  if (!segments || segments->empty()) return "";
  std::string prefix;
  for (const ARX_PATH_SEGMENT& s : *segments) prefix += s.unit + "|";
  return prefix;
}

namespace {

// The logic analyzer's instance: the compile makes it the debug partition.
constexpr std::string_view k_analyzer_instance = "mbx_glintrace_inst";
// Used when the analyzer has atoms in the design but no PARTITION assignment of its own.
constexpr std::string_view k_analyzer_partition = "glintrace";

// Names the analyzer's boundary ports after what they feed: the data input
// of an acquisition register "<x>_reg" or "<x>_reg[<i>]" gets a port
// "<partition>_<x>[<i>]" ("<partition>_<x>"), a clock input
// "<partition>_acq_clk"; anything else a generated name.
std::string analyzer_port_name(const std::string& partition, NLX_ATOM_ITERM* in)
{
  // Works from the register being fed, not from the net. With partition "glintrace", a D input of
  // "inst|acq_data_in_reg[3]" loses "inst|", then sets "[3]" aside, then drops "_reg", and the
  // port becomes "glintrace_acq_data_in[3]". Each "" returned here asks for a generated name.
  const NLX_ATOM_NODE* node = in->get_my_node();
  if (!node->is_ff() || !node->get_instance_name()) return "";
  if (in->get_port_type() == NLX_IPORT::CLK) return partition + "_acq_clk";
  if (in->get_port_type() != NLX_IPORT::D) return "";
  // A flat name keeps the instance path in its text ("inst|acq_data_in_reg[3]").
  std::string unit = node->get_instance_name()->get_unit_name();
  if (const size_t bar = unit.rfind('|'); bar != std::string::npos) unit.erase(0, bar + 1);
  std::string index;
  if (!unit.empty() && unit.back() == ']') {
    const size_t open = unit.rfind('[');
    if (open == std::string::npos) return "";
    index = unit.substr(open);
    unit.resize(open);
  }
  // The size test rejects a register called just "_reg", which would leave nothing between the
  // partition name and the index.
  if (!unit.ends_with("_reg") || unit.size() == 4) return "";
  unit.resize(unit.size() - 4);
  return partition + "_" + unit + index;
}

// The port names of the analyzer's block: "<partition>_<formal>" after the
// formal ports of its instance, else the guess above; each name once.
class ANALYZER_PORT_NAMES {
public:
  ANALYZER_PORT_NAMES(std::string partition, const std::string& instance, const std::vector<NLX_INSTANCE_PORT>* ports)
      : m_partition(std::move(partition))
  {
    // Without a port list both maps stay empty, so inputs fall back to the register guess and
    // outputs to generated names.
    if (!ports) return;
    for (const NLX_INSTANCE_PORT& p : *ports) {
      if (p.instance != instance) continue;
      // Ports are keyed by the atom output that carries the net, since input() and output() look
      // them up by driver.
      for (NLX_ATOM_OTERM* carrier : p.carriers) (p.output ? m_outputs : m_inputs).emplace(carrier, p.formal);
    }
  }
  std::string input(NLX_ATOM_ITERM* in)
  {
    // The formal is found through the driver of the input's net; a driver that carries no recorded
    // formal leaves the guess from the fed register.
    const auto it = m_inputs.find(in->get_source(NLX_TRAVERSE_LOCAL));
    return once(it != m_inputs.end() ? m_partition + "_" + it->second : analyzer_port_name(m_partition, in));
  }
  std::string output(NLX_ATOM_OTERM* out)
  {
    // There is no guess for outputs: one without a recorded formal gets a generated name.
    const auto it = m_outputs.find(out);
    return once(it != m_outputs.end() ? m_partition + "_" + it->second : std::string());
  }

private:
  // "" (a generated name) for a name given already.
  std::string once(std::string name)
  {
    // Inputs and outputs share this set, so a port of one direction cannot repeat a name given to
    // the other. When several boundary clocks all ask for "glintrace_acq_clk", the first gets it
    // and the rest get generated names.
    if (name.empty() || !m_given.insert(name).second) return "";
    return name;
  }
  std::string m_partition;
  // emplace keeps the first formal of a net.
  std::unordered_map<const NLX_ATOM_OTERM*, std::string> m_inputs, m_outputs;
  std::unordered_set<std::string> m_given;
};

// One checked assignment on its way to becoming a block. The path has escaped units and serves
// name lookups, while the prefix has raw units and is compared with flat names.
struct PLAN {
  // Points into the local assignment list, which must not grow or be reordered once the first plan
  // exists.
  const ZHD_ASSIGNMENT* assignment = nullptr;
  bool debug = false;  // the analyzer's partition
  std::string path;    // the block's hierarchy path
  std::string prefix;  // "<levels joined by '|'>|": names below the instance start with it
  std::vector<NLX_ATOM_NODE*> members;
};

}  // namespace

// Writes the target as escaped units joined by '|', so different spellings that parse alike
// compare equal. On failure it returns false and leaves *path untouched.
bool zhd_partition_instance_path(std::string_view target, std::string* path)
{
  auto segments = arx_parse_hpath(target);
  if (!segments || segments->empty()) return false;
  std::string out;
  for (const ARX_PATH_SEGMENT& s : *segments) {
    if (!out.empty()) out += '|';
    out += arx_escape_unit_name(s.unit);
  }
  *path = std::move(out);
  return true;
}

// Returns the reason a name is refused, or "" when it can be used.
std::string zhd_partition_name_problem(std::string_view name)
{
  if (name.empty()) return "the partition name is empty";
  for (char c : name) {
    if (c == '|' || c == '/' || c == '\\')
      return fmt::format("a partition name cannot hold '{}' (it is a folder of the partition database and the "
                         "partition commands read '|' as the port separator)",
                         c);
    // The cast matters where char is signed: byte 0xC3 would be -61 there and count as a control
    // character, while as unsigned it is 195 and goes on to the folder check.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == ' ')
      return "a partition name cannot hold blanks or control characters";
  }
  if (std::string problem = zdb_folder_name_problem(name); !problem.empty())
    return fmt::format("a partition name is a folder of the partition database: {}", problem);
  return "";
}

// Failures are all returned before the first block is made, so a failed call leaves the netlist
// without partial partitions. Both output pointers may be null. *made is appended to, while
// *records is cleared and restarted once the assignment checks have passed, so a later membership
// failure leaves it with the root record alone.
ZHD_STATUS zhd_make_assigned_partitions(const ZHD_ASSIGNMENT_STORE& store, NLX_DESIGN& design,
                                        std::vector<ZHD_ASSIGNED_PARTITION>* made,
                                        std::vector<ZHD_PARTITION_RECORD>* records,
                                        const std::vector<NLX_INSTANCE_PORT>* instance_ports)
{
  std::vector<ZHD_ASSIGNMENT> assignments = store.instance_assignments(ZHD_PARTITION_ASSIGNMENT);
  // The logic analyzer's instance is a partition of its own, the debug
  // partition: under its PARTITION assignment when it has one, else under
  // the name "glintrace".
  const std::string analyzer_prefix = std::string(k_analyzer_instance) + "|";
  bool has_analyzer = false;
  // One live, non-hierarchical atom below the analyzer instance is enough. Without any, no debug
  // partition is added and an assignment to that instance is treated like any other.
  for (NLX_ATOM_NODE* n : design.netlist().raw_nodes())
    if (!n->is_deleted() && !n->is_hierarchical() && n->get_instance_name() &&
        zhd_flat_name(n->get_instance_name()).starts_with(analyzer_prefix)) {
      has_analyzer = true;
      break;
    }
  if (has_analyzer) {
    bool assigned = false;
    for (const ZHD_ASSIGNMENT& a : assignments) {
      std::string path;
      // A target that does not parse is passed over here; the planning loop below reports it.
      if (zhd_partition_instance_path(a.to, &path) && path == k_analyzer_instance) assigned = true;
    }
    // The added assignment goes through the same checks as the others, so another instance already
    // assigned to a partition "glintrace" makes the call fail as a duplicate name.
    if (!assigned) {
      ZHD_ASSIGNMENT a;
      a.kind = ZHD_ASSIGNMENT_KIND::INSTANCE;
      a.name = ZHD_PARTITION_ASSIGNMENT;
      a.value = std::string(k_analyzer_partition);
      a.to = std::string(k_analyzer_instance);
      assignments.push_back(std::move(a));
    }
  }
  std::vector<PLAN> plans;
  plans.reserve(assignments.size());
  for (const ZHD_ASSIGNMENT& a : assignments) {
    const std::string line = zhd_assignment_line(a);
    if (std::string why = zhd_partition_name_problem(a.value); !why.empty())
      return ZHD_STATUS::fail(fmt::format("{}: {}", line, why));
    PLAN p;
    p.assignment = &a;
    if (a.to.empty()) return ZHD_STATUS::fail(fmt::format("{}: the partition names no instance (-to)", line));
    if (!zhd_partition_instance_path(a.to, &p.path))
      return ZHD_STATUS::fail(fmt::format("{}: '{}' is not a hierarchy path", line, a.to));
    // The parsed path is held for the loop: a range over `*` of the returned
    // optional would outlive the optional itself.
    const auto segments = arx_parse_hpath(a.to);
    // The optional can be dereferenced untested because zhd_partition_instance_path has just
    // parsed the same text.
    for (const ARX_PATH_SEGMENT& s : *segments) p.prefix += s.unit + "|";
    for (const PLAN& q : plans) {
      const ZHD_ASSIGNMENT& b = *q.assignment;
      if (b.value == a.value)
        return ZHD_STATUS::fail(fmt::format("{}: partition '{}' is assigned to both '{}' and '{}'", line, a.value,
                                            b.to, a.to));
      // Must come before the nesting test: equal paths also have equal prefixes and would
      // otherwise be reported as lying inside each other.
      if (q.path == p.path)
        return ZHD_STATUS::fail(
            fmt::format("{}: instance '{}' is partition '{}' already", line, a.to, b.value));
      // Prefixes "a|" and "a|b|" clash, while "a|" and "a1|" do not. Passing this for every pair
      // means an atom name can match at most one plan.
      if (p.prefix.starts_with(q.prefix) || q.prefix.starts_with(p.prefix))
        return ZHD_STATUS::fail(fmt::format("{}: instance '{}' of partition '{}' and instance '{}' of partition '{}' "
                                            "lie one inside the other; partitions inside partitions are not "
                                            "supported",
                                            line, a.to, a.value, b.to, b.value));
    }
    p.debug = has_analyzer && p.path == k_analyzer_instance;
    plans.push_back(std::move(p));
  }
  std::vector<std::string> instances;
  for (const PLAN& p : plans) instances.push_back(p.path);
  if (std::string why = zpr_assignment_problem(store, instances); !why.empty()) return ZHD_STATUS::fail(why);
  // The root record comes first and is written even when there are no partitions.
  if (records) {
    records->clear();
    ZHD_PARTITION_RECORD root;
    root.location = zdb_root_vlnv();
    records->push_back(root);
  }
  if (plans.empty()) return ZHD_STATUS::ok();

  // The members: atoms of the top netlist whose names lie below an instance.
  NLX_ATOM_NETLIST& top = design.netlist();
  std::unordered_set<const ARX_INSTANCE_NAME*> atom_names;
  for (NLX_ATOM_NODE* n : top.raw_nodes()) {
    if (n->is_deleted()) continue;
    // Names are collected before hierarchical nodes are skipped, so a path already used by such a
    // node is refused below as well.
    if (n->get_instance_name()) atom_names.insert(n->get_instance_name());
    if (n->is_hierarchical() || !n->get_instance_name()) continue;
    const std::string text = zhd_flat_name(n->get_instance_name());
    for (PLAN& p : plans)
      if (text.starts_with(p.prefix)) {
        p.members.push_back(n);
        // Stopping at the first match loses nothing, as the prefixes exclude one another.
        break;
      }
  }
  // A loop of its own, so that every plan is checked before any block is made; a failure on the
  // second plan must not leave the first one already built.
  for (const PLAN& p : plans) {
    const ZHD_ASSIGNMENT& a = *p.assignment;
    if (p.members.empty())
      return ZHD_STATUS::fail(fmt::format("{}: no atom of the design lies under instance '{}' (no atom name starts "
                                          "with '{}')",
                                          zhd_assignment_line(a), a.to, p.prefix));
    if (const ARX_INSTANCE_NAME* taken = design.names().get_instance_name(p.path); taken && atom_names.contains(taken))
      return ZHD_STATUS::fail(fmt::format("{}: '{}' is the name of an atom, not of a hierarchy instance",
                                          zhd_assignment_line(a), a.to));
  }

  // Nothing can fail from here on.
  int id = 0;
  for (const PLAN& p : plans) {
    NLX_BLOCK_REQUEST request;
    request.instance = design.names().create_instance_name_from_path(p.path);
    request.namespace_name = p.assignment->value;
    request.members = p.members;
    if (p.debug) {
      // Both callbacks hold the same object, which keeps it alive as long as either exists and
      // lets them share the set of names already given.
      auto names =
          std::make_shared<ANALYZER_PORT_NAMES>(p.assignment->value, std::string(k_analyzer_instance), instance_ports);
      request.input_port_name = [names](NLX_ATOM_ITERM* in) { return names->input(in); };
      request.output_port_name = [names](NLX_ATOM_OTERM* out) { return names->output(out); };
    }
    const NLX_BLOCK block = nlx_make_block(design, request);
    const bool pr = zpr_is_assigned_pr_instance(store, p.path);
    ZPR::WIRELUTS::INSERTED wireluts;
    // Runs on the finished block because it needs its box. For other partitions the
    // default-constructed counts are reported.
    if (pr) wireluts = ZPR::WIRELUTS::insert(design, block.box);
    // The atom count is that of the members matched by name, so inserted WIRELUTs are not part of
    // it.
    if (made)
      made->push_back({p.assignment->value, block.box->get_string_hpath(), p.members.size(), block.input_ports,
                       block.output_ports, pr, wireluts.inputs, wireluts.outputs});
    if (records) {
      ZHD_PARTITION_RECORD r;
      r.name = p.assignment->value;
      r.instance = block.box->get_string_hpath();
      // Partitions are numbered from 1 in assignment order, with an added debug partition last.
      r.id = ++id;
      r.location = zdb_partition_vlnv(r.name);
      r.pr = pr;
      r.debug = p.debug;
      records->push_back(std::move(r));
    }
  }
  return ZHD_STATUS::ok();
}
