#include "rapid_recompile/rapid_recompile.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <tuple>
#include <unordered_map>

#include "arx/arx_names.h"
#include "cfg/cfg.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_device.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"

namespace {

// The new netlist is the engine's own: while it is read or dropped, the
// listeners of the loaded design (the edit engine's journal) hear nothing of it.
class QUIET_LISTENERS {
public:
  QUIET_LISTENERS()
      : m_nlx(nlx_change_listener()), m_routing(nlx_re_routing_listener()), m_names(arx_name_listener())
  {
    nlx_set_change_listener(nullptr);
    nlx_set_re_routing_listener(nullptr);
    arx_set_name_listener(nullptr);
  }
  ~QUIET_LISTENERS()
  {
    nlx_set_change_listener(m_nlx);
    nlx_set_re_routing_listener(m_routing);
    arx_set_name_listener(m_names);
  }
  QUIET_LISTENERS(const QUIET_LISTENERS&) = delete;
  QUIET_LISTENERS& operator=(const QUIET_LISTENERS&) = delete;

private:
  NLX_CHANGE_LISTENER* m_nlx;
  NLX_RE_ROUTING_LISTENER* m_routing;
  ARX_NAME_LISTENER* m_names;
};

// Never destroyed: the design's drop listeners may run at process exit.
std::unique_ptr<RAPID_RECOMPILE_TCL_RESULT>& published()
{
  static auto* result = new std::unique_ptr<RAPID_RECOMPILE_TCL_RESULT>();
  return *result;
}

std::string name_of(const NLX_ATOM_NODE* n)
{
  const ARX_INSTANCE_NAME* name = n ? n->get_instance_name() : nullptr;
  return name ? name->get_short_hpath() : std::string();
}

// The atoms the engine compares: every named atom of the netlist that is no
// box or boundary port, by name. A name given twice keeps its first atom.
std::unordered_map<std::string, NLX_ATOM_NODE*> atoms_by_name(const NLX_ATOM_NETLIST& netlist,
                                                              std::vector<NLX_ATOM_NODE*>* order = nullptr)
{
  std::unordered_map<std::string, NLX_ATOM_NODE*> map;
  for (const NLX_ATOM_NODE* c : netlist.cnodes()) {
    NLX_ATOM_NODE* n = const_cast<NLX_ATOM_NODE*>(c);
    if (n->is_hierarchical()) continue;
    std::string name = name_of(n);
    if (name.empty()) continue;
    if (map.emplace(std::move(name), n).second && order) order->push_back(n);
  }
  return map;
}

using PORT_KEY = std::pair<uint16_t, uint16_t>;  // port type, literal

// What an input reads: source atom name, its port and literal, the flag byte
// (inversion, global type) and a constant tie.
struct INPUT_VIEW {
  std::string source;
  uint16_t source_type = 0;
  uint16_t source_literal = 0;
  uint8_t flags = 0;
  uint64_t constant = 0;
  bool operator==(const INPUT_VIEW&) const = default;
};

INPUT_VIEW view_of(const NLX_ATOM_ITERM* t)
{
  INPUT_VIEW v;
  if (const NLX_ATOM_OTERM* o = t->get_source(NLX_TRAVERSE_LOCAL)) {
    v.source = name_of(o->get_my_node());
    v.source_type = o->get_port_type();
    v.source_literal = o->get_literal_index();
  }
  v.flags = t->get_flag_byte();
  v.constant = t->get_field(NLX_TERM_FIELD::CONSTANT);
  return v;
}

std::map<PORT_KEY, INPUT_VIEW> inputs_of(const NLX_ATOM_NODE* n)
{
  std::map<PORT_KEY, INPUT_VIEW> m;
  for (const NLX_ATOM_ITERM* t : n->iterms()) {
    INPUT_VIEW v = view_of(t);
    // A term that reads nothing is the same as no term.
    if (v.source.empty() && v.constant == 0 && v.flags == 0) continue;
    m.emplace(PORT_KEY{t->get_port_type(), t->get_literal_index()}, std::move(v));
  }
  return m;
}

// Parameters other than instance-name ids (those are ids of a namespace, not values).
std::vector<NLX_PARAM> values_of(const NLX_ATOM_NODE* n)
{
  std::vector<NLX_PARAM> v;
  for (const NLX_PARAM& p : n->parameters())
    if (p.kind != NLX_PARAM_KIND::ARXID) v.push_back(p);
  std::sort(v.begin(), v.end(), [](const NLX_PARAM& a, const NLX_PARAM& b) {
    return std::tie(a.kind, a.id) < std::tie(b.kind, b.id);
  });
  return v;
}

bool same_cell(const NLX_ATOM_NODE* a, const NLX_ATOM_NODE* b)
{
  return a->get_atom_type() == b->get_atom_type() && a->get_mode() == b->get_mode() &&
         a->get_lutmask() == b->get_lutmask() && values_of(a) == values_of(b);
}

}  // namespace

// ---------------------------------------------------------------- result

RAPID_RECOMPILE_TCL_RESULT* RAPID_RECOMPILE_TCL_RESULT::get() { return published().get(); }

void RAPID_RECOMPILE_TCL_RESULT::destroy() { published().reset(); }

bool RAPID_RECOMPILE_TCL_RESULT::is_secondary_signal(const NLX_ATOM_ITERM* iterm) const
{
  return iterm && !iterm->is_global() && iterm->get_my_node() && iterm->get_my_node()->is_ff();
}

std::optional<RAPID_RECOMPILE_PLACER_HINT> RAPID_RECOMPILE_TCL_RESULT::get_placer_hint(uint32_t atom_id) const
{
  auto it = m_hints.find(atom_id);
  if (it == m_hints.end()) return std::nullopt;
  return it->second;
}

// ---------------------------------------------------------------- comparison

std::string rr_new_netlist_file(const std::string& database_folder)
{
  return (std::filesystem::path(database_folder) / "recompile" / "synthesized.zdf").string();
}

RR_ATOM_DIFF rr_compare_netlists(const NLX_ATOM_NETLIST& old_netlist, const NLX_ATOM_NETLIST& new_netlist)
{
  RR_ATOM_DIFF d;
  std::vector<NLX_ATOM_NODE*> old_order, new_order;
  const auto olds = atoms_by_name(old_netlist, &old_order);
  const auto news = atoms_by_name(new_netlist, &new_order);
  for (NLX_ATOM_NODE* o : old_order) {
    const std::string name = name_of(o);
    auto it = news.find(name);
    if (it == news.end() || it->second->get_atom_type() != o->get_atom_type()) {
      d.removed.push_back(name);
      continue;
    }
    const bool same = same_cell(o, it->second) && inputs_of(o) == inputs_of(it->second);
    (same ? d.unchanged : d.changed).push_back(name);
  }
  for (NLX_ATOM_NODE* n : new_order) {
    const std::string name = name_of(n);
    auto it = olds.find(name);
    if (it == olds.end() || it->second->get_atom_type() != n->get_atom_type()) d.added.push_back(name);
  }
  return d;
}

// ---------------------------------------------------------------- engine

RR_ENGINE& RR_ENGINE::get()
{
  // Never destroyed: the design's drop listeners may run at process exit.
  static RR_ENGINE& engine = *new RR_ENGINE();
  // The engine's state and result refer to the loaded design: both go with it.
  static const bool registered = [] {
    zhd_add_design_drop_listener([] {
      RR_ENGINE::get().reset();
      RAPID_RECOMPILE_TCL_RESULT::destroy();
    });
    return true;
  }();
  (void)registered;
  return engine;
}

RR_ENGINE::~RR_ENGINE()
{
  QUIET_LISTENERS quiet;
  m_new.reset();
}

bool RR_ENGINE::fail(std::string why)
{
  m_error = std::move(why);
  return false;
}

bool RR_ENGINE::need_design()
{
  if (!TREN_ENV::get_env() || !ZHD_ROOT::get().get_design())
    return fail("no design is loaded (eco load_design final loads the placed and routed design)");
  return true;
}

void RR_ENGINE::reset()
{
  {
    QUIET_LISTENERS quiet;
    m_new.reset();
  }
  m_new_file.clear();
  m_started = false;
  m_partition_selected = false;
  m_partition.clear();
  m_has_diff = false;
  m_diff = {};
  m_committed_any = false;
  m_pending.reset();
}

bool RR_ENGINE::pre_check(bool* changed)
{
  if (!need_design()) return false;
  const std::string file = rr_new_netlist_file(TREN_ENV::get_env()->get_database_folder());
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec))
    return fail(fmt::format("no new synthesis result for revision {}: {} does not exist (zorvant_syn --recompile "
                            "writes it from the changed source netlist)",
                            TREN_ENV::get_env()->get_revision(), file));
  NLX_LOAD_RESULT r;
  {
    QUIET_LISTENERS quiet;
    r = nlx_load_design(file);
  }
  if (!r) return fail("the new synthesis result cannot be read: " + r.error);
  NLX_DESIGN& live = TREN_ENV::get_env()->get_nlx_design();
  if (r.design->part_name() != live.part_name()) {
    const std::string part = r.design->part_name();
    QUIET_LISTENERS quiet;
    r.design.reset();
    return fail(fmt::format("the new synthesis result is for device {}, the loaded design for {}",
                            part, live.part_name()));
  }
  // The comparison and the commit work on the top netlists; atoms inside
  // blocks (design partitions) would go unseen.
  auto has_blocks = [](const NLX_DESIGN& d) { return d.all_netlists().size() > 1; };
  if (has_blocks(live) || has_blocks(*r.design)) {
    QUIET_LISTENERS quiet;
    r.design.reset();
    return fail("the design has partitions (blocks with netlists of their own), whose atoms the rapid recompile "
                "does not compare; compile it in full");
  }
  reset();
  m_new = std::move(r.design);
  m_new_file = file;
  const RR_ATOM_DIFF d = rr_compare_netlists(live.netlist(), m_new->netlist());
  *changed = !(d.changed.empty() && d.added.empty() && d.removed.empty());
  return true;
}

bool RR_ENGINE::init()
{
  if (!need_design()) return false;
  if (!m_new) return fail("rr pre_check has not read a new synthesis result");
  m_started = true;
  m_partition_selected = false;
  m_has_diff = false;
  m_committed_any = false;
  m_pending = std::make_unique<RAPID_RECOMPILE_TCL_RESULT>();
  published().reset();
  return true;
}

bool RR_ENGINE::init_partition(const std::string& name)
{
  if (!m_started) return fail("rr init has not started a run");
  if (!ZHD_ROOT::get().get_design()->find_partition(name))
    return fail(fmt::format("the design has no partition \"{}\"", name));
  m_partition = name;
  m_partition_selected = true;
  m_has_diff = false;
  return true;
}

bool RR_ENGINE::zsyn_skipped() const
{
  // Only the root partition has a new synthesis result.
  return !m_partition_selected || !m_partition.empty();
}

bool RR_ENGINE::diff_netlist()
{
  if (!m_partition_selected) return fail("rr init_partition has not selected a partition");
  if (!need_design()) return false;
  m_diff = zsyn_skipped() ? RR_ATOM_DIFF{}
                          : rr_compare_netlists(TREN_ENV::get_env()->get_nlx_design().netlist(), m_new->netlist());
  m_has_diff = true;
  return true;
}

bool RR_ENGINE::check_netlist_diff(std::string* why) const
{
  if (!m_has_diff) return *why = "rr diff_netlist has not compared the partition", false;
  const int64_t limit = cfg_get_int_value("rr_netlist_diff_limit", 100);
  const size_t touched = m_diff.changed.size() + m_diff.added.size() + m_diff.removed.size();
  const size_t base = std::max<size_t>(m_diff.compared(), 1);
  if (limit < 100 && int64_t(touched * 100) > limit * int64_t(base)) {
    *why = fmt::format("{} of {} atoms differ, more than rr_netlist_diff_limit ({}%)", touched, m_diff.compared(),
                       limit);
    return false;
  }
  return true;
}

bool RR_ENGINE::check_placement_support(std::string* why) const
{
  if (!m_has_diff) return *why = "rr diff_netlist has not compared the partition", false;
  const auto news = atoms_by_name(m_new->netlist());
  for (const std::string& name : m_diff.added) {
    const NLX_ATOM_NODE* n = news.at(name);
    if (n->is_io() || n->is_clkbuf() || n->is_pll()) {
      *why = fmt::format("new atom {} ({}) is periphery logic, which the recompile does not plan (a full compile "
                         "places it)",
                         name, nlx_atom_type_name(n->get_atom_type()));
      return false;
    }
    if (nlx_node_site_class(n) < 0) {
      *why = fmt::format("new atom {} ({}) has no kind of site on the device", name,
                         nlx_atom_type_name(n->get_atom_type()));
      return false;
    }
  }
  return true;
}

bool RR_ENGINE::commit_partition()
{
  if (!m_partition_selected) return fail("rr init_partition has not selected a partition");
  if (zsyn_skipped()) return true;
  if (!m_has_diff) return fail("rr diff_netlist has not compared the partition");
  NLX_DESIGN& live = TREN_ENV::get_env()->get_nlx_design();
  NLX_ATOM_NETLIST& netlist = live.netlist();
  if (!netlist.is_modifiable()) return fail("the loaded netlist is read-only");
  ARX_NAMESPACE* ns = netlist.get_namespace();
  if (!ns) return fail("the loaded netlist has no namespace");
  RAPID_RECOMPILE_TCL_RESULT& result = *m_pending;

  std::vector<NLX_ATOM_NODE*> new_order;
  const auto news = atoms_by_name(m_new->netlist(), &new_order);
  auto lives = atoms_by_name(netlist);
  const std::set<std::string> removed(m_diff.removed.begin(), m_diff.removed.end());
  const std::set<std::string> added(m_diff.added.begin(), m_diff.added.end());

  // Removed atoms leave their netlist (their connections stay until the
  // driver deletes them with their routing).
  std::unordered_map<std::string, uint32_t> removed_location;
  for (const std::string& name : m_diff.removed) {
    NLX_ATOM_NODE* n = lives.at(name);
    if (n->is_placed()) removed_location[name] = n->get_location_index();
    result.m_deleted.emplace_back(n, &netlist);
    netlist.remove_node(n);
    lives.erase(name);
  }
  // New atoms: unplaced copies of the new netlist's atoms, with its names.
  for (const std::string& name : m_diff.added) {
    const NLX_ATOM_NODE* src = news.at(name);
    NLX_ATOM_NODE* n = NLX_ATOM_FACTORY::create_node(live.family(), src->get_atom_type());
    if (!n) return fail(fmt::format("atom type {} of new atom {} is unknown", src->get_atom_type(), name));
    for (NLX_NODE_FIELD f : {NLX_NODE_FIELD::MODE, NLX_NODE_FIELD::BITS, NLX_NODE_FIELD::FLAGS,
                             NLX_NODE_FIELD::BASIC_TYPE, NLX_NODE_FIELD::WYSIWYG_TYPE, NLX_NODE_FIELD::LUT_INPUTS,
                             NLX_NODE_FIELD::LUT_TABLE})
      if (n->get_field(f) != src->get_field(f)) n->set_field(f, src->get_field(f));
    for (const NLX_PARAM& p : values_of(src)) n->set_parameter(p);
    n->set_literal_threshold(true, src->get_literal_threshold(true));
    n->set_literal_threshold(false, src->get_literal_threshold(false));
    n->set_instance_name(ns->create_instance_name_from_path(name));
    for (const NLX_ATOM_ITERM* t : src->iterms()) {
      NLX_ATOM_ITERM* c = n->create_input_term(t->get_port_type(), t->get_literal_index());
      if (t->get_any_usage_as() != t->get_port_type()) c->set_usage_as(t->get_any_usage_as());
    }
    for (const NLX_ATOM_OTERM* t : src->oterms()) {
      NLX_ATOM_OTERM* c = n->create_output_term(t->get_port_type(), t->get_literal_index());
      if (t->get_any_usage_as() != t->get_port_type()) c->set_usage_as(t->get_any_usage_as());
      if (t->get_flag_byte()) c->set_flag_byte(t->get_flag_byte());
    }
    netlist.add_node(n);
    lives[name] = n;
    if (auto it = removed_location.find(name); it != removed_location.end()) {
      RAPID_RECOMPILE_PLACER_HINT hint;
      hint.set_gid(it->second);
      hint.set_strength(RAPID_RECOMPILE_PLACER_HINT::hint_strength_high());
      hint.set_from_pfit_netlist(true);
      result.m_hints[n->get_id()] = hint;
    }
  }
  // Function and connections of every atom of the new netlist.
  for (const NLX_ATOM_NODE* src : new_order) {
    const std::string name = name_of(src);
    NLX_ATOM_NODE* n = lives.at(name);
    const bool kept = !added.count(name);
    bool changed = false;
    if (kept) {
      if (n->get_lutmask() != src->get_lutmask()) {
        n->set_lutmask(src->get_lutmask());
        changed = true;
      }
      if (n->get_mode() != src->get_mode()) {
        n->set_field(NLX_NODE_FIELD::MODE, src->get_mode());
        changed = true;
      }
      if (values_of(n) != values_of(src)) {
        for (const NLX_PARAM& p : values_of(n)) n->remove_parameter(p.kind, p.id);
        for (const NLX_PARAM& p : values_of(src)) n->set_parameter(p);
        changed = true;
      }
    }
    std::set<PORT_KEY> wanted;
    for (const NLX_ATOM_ITERM* t : src->iterms()) {
      const PORT_KEY key{t->get_port_type(), t->get_literal_index()};
      wanted.insert(key);
      const INPUT_VIEW want = view_of(t);
      NLX_ATOM_ITERM* mine = n->get_input_term_by_type(key.first, key.second);
      if (!mine) {
        if (want.source.empty() && want.constant == 0 && want.flags == 0) continue;
        mine = n->create_input_term(key.first, key.second);
      }
      NLX_ATOM_OTERM* driver = nullptr;
      if (!want.source.empty()) {
        auto it = lives.find(want.source);
        if (it != lives.end()) driver = it->second->get_output_term_by_type(want.source_type, want.source_literal);
        if (!driver)
          return fail(fmt::format("input {}.{} of the new netlist reads {}, which the engine cannot find", name,
                                  key.first, want.source));
      }
      if (mine->get_source(NLX_TRAVERSE_LOCAL) == driver && mine->get_flag_byte() == want.flags &&
          mine->get_field(NLX_TERM_FIELD::CONSTANT) == want.constant)
        continue;
      if (mine->get_source(NLX_TRAVERSE_LOCAL) != driver) {
        if (mine->get_source(NLX_TRAVERSE_LOCAL)) nlx_disconnect(mine);
        if (driver) nlx_connect(mine, driver);
      }
      if (mine->get_flag_byte() != want.flags) mine->set_flag_byte(want.flags);
      if (mine->get_field(NLX_TERM_FIELD::CONSTANT) != want.constant)
        mine->set_field(NLX_TERM_FIELD::CONSTANT, want.constant);
      if (kept) {
        result.m_reconnected.emplace_back(mine);
        changed = true;
      }
    }
    if (kept) {
      // Inputs the new netlist no longer drives.
      for (NLX_ATOM_ITERM* mine : n->iterms()) {
        if (wanted.count(PORT_KEY{mine->get_port_type(), mine->get_literal_index()})) continue;
        if (!mine->get_source(NLX_TRAVERSE_LOCAL) && mine->get_field(NLX_TERM_FIELD::CONSTANT) == 0) continue;
        if (mine->get_source(NLX_TRAVERSE_LOCAL)) nlx_disconnect(mine);
        if (mine->get_field(NLX_TERM_FIELD::CONSTANT) != 0) mine->set_field(NLX_TERM_FIELD::CONSTANT, 0);
        result.m_reconnected.emplace_back(mine);
        changed = true;
      }
    }
    if (changed) result.m_changed.push_back(n->get_id());
  }
  auto append = [](std::vector<std::string>& to, const std::vector<std::string>& from) {
    to.insert(to.end(), from.begin(), from.end());
  };
  append(result.m_diff.unchanged, m_diff.unchanged);
  append(result.m_diff.changed, m_diff.changed);
  append(result.m_diff.added, m_diff.added);
  append(result.m_diff.removed, m_diff.removed);
  m_committed_any = m_committed_any || !(m_diff.changed.empty() && m_diff.added.empty() && m_diff.removed.empty());
  if (ZHD_PARTITION* p = ZHD_ROOT::get().get_design()->find_partition(m_partition)) p->set_rework(m_committed_any);
  m_has_diff = false;
  return true;
}

bool RR_ENGINE::commit()
{
  if (!m_started) return fail("rr init has not started a run");
  if (m_committed_any)
    published() = std::move(m_pending);
  else
    published().reset();
  m_pending.reset();
  m_started = false;
  m_partition_selected = false;
  return true;
}

bool RR_ENGINE::finalize()
{
  // The re-implemented partitions are done.
  if (ZHD_DESIGN* d = ZHD_ROOT::get().get_design())
    for (const auto& p : d->partitions()) p->set_rework(false);
  // The recompile input has been carried into the design.
  if (!m_new_file.empty()) {
    std::error_code ec;
    std::filesystem::remove(m_new_file, ec);
  }
  {
    QUIET_LISTENERS quiet;
    m_new.reset();
  }
  m_new_file.clear();
  return true;
}

std::string RR_ENGINE::diff_text() const
{
  const RR_ATOM_DIFF* d = current_diff();
  if (!d && RAPID_RECOMPILE_TCL_RESULT::get()) d = &RAPID_RECOMPILE_TCL_RESULT::get()->get_diff();
  if (!d) return "";
  std::string t;
  for (const auto& [word, names] : {std::pair<const char*, const std::vector<std::string>*>{"changed", &d->changed},
                                    {"added", &d->added},
                                    {"removed", &d->removed}})
    for (const std::string& n : *names) t += fmt::format("{} {}\n", word, n);
  t += fmt::format("unchanged {} atoms\n", d->unchanged.size());
  return t;
}

std::string RR_ENGINE::diff_html() const
{
  std::string rows;
  auto escape = [](const std::string& s) {
    std::string o;
    for (char c : s) {
      if (c == '<') o += "&lt;";
      else if (c == '>') o += "&gt;";
      else if (c == '&') o += "&amp;";
      else o += c;
    }
    return o;
  };
  const std::string text = diff_text();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    rows += "<tr><td>" + escape(text.substr(start, end - start)) + "</td></tr>\n";
    start = end + 1;
  }
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Recompile difference</title></head><body>\n"
         "<table>\n" +
         rows + "</table>\n</body></html>\n";
}
