// Timing budgets of the border pins (see plek_eco_dnc_budget.h).
#include "plek_eco_dnc_budget.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <optional>

#include "cfg/cfg.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_netlist.h"
#include "plek_eco_dnc_grid.h"
#include "plek_eco_dnc_vpin_info.h"
#include "plek_eco_dnc_vpins.h"
#include "plek_utils.h"
#include "timing/kem.h"
#include "timing/sta.h"
#include "timing/wiv.h"
#include "zhd/zhd_env.h"
#include "ztl/ztl_serial.h"

namespace PLEK_DNC {

namespace {

// Bounds the times written, read and set on edges. A value within +-2^29 fits int32_t, so the
// casts after a clamp or range check lose nothing.
constexpr int64_t BUDGET_LIMIT = int64_t(1) << 29;

// The split partition ("dcp_<n>") an atom is in, "" for the top: the
// outermost block around it (its path is local to that block's netlist).
std::string partition_of(const KEM_NODE* node)
{
  const NLX_ATOM_TERM* term = node ? node->get_term() : nullptr;
  const NLX_ATOM_NODE* atom = term ? term->get_my_node() : nullptr;
  std::string head;
  // Climbs from the atom through the enclosing boxes, overwriting `head` at each level, so the
  // name left at the end is the outermost one. The bound of 64 ends the walk even if the parents
  // should form a loop.
  for (int depth = 0; atom && depth < 64; ++depth) {
    const NLX_ATOM_NETLIST* netlist = atom->get_parent_netlist();
    const NLX_ATOM_NODE* box = netlist ? netlist->get_parent_blackbox() : nullptr;
    const std::string path = atom->get_string_hpath();
    // With no '|' in the path, find gives npos and the whole path is the head; "dcp_2|u1|r" gives
    // "dcp_2".
    head = path.substr(0, path.find('|'));
    if (!box) break;
    atom = box;
  }
  return PLEK_ECO_DNC::is_dnc_partition_name(head) ? head : std::string();
}

// The setup relationship of two clocks: from a launch edge to the next
// capture edge after it.
int64_t relationship(const WIV_CLOCK_UTIL& clocks, int32_t launch, int32_t capture)
{
  // The distances between the edges of two periodic clocks differ by multiples of the gcd of their
  // periods, so the smallest positive one lies in 1..gcd. Periods 10000 and 4000 give 2000.
  const int64_t common = std::gcd(int64_t(clocks.get_period(launch)), int64_t(clocks.get_period(capture)));
  // Both periods zero give a gcd of 0, which the modulo below could not divide by.
  if (common <= 0) return 0;
  // The second modulo brings a negative remainder into range: capture offset 0, launch offset 500
  // and gcd 2000 give -500, then 1500.
  const int64_t r = ((int64_t(clocks.get_offset(capture)) - clocks.get_offset(launch)) % common + common) % common;
  // Edges that coincide count as a whole gcd apart, since data launched at an edge is captured at
  // a later one; one clock against itself thus gives its full period.
  return r == 0 ? common : r;
}

// A name the file and the statements can carry: no blank, tab, brace or
// control character.
bool plain_name(const std::string& s)
{
  if (s.empty()) return false;
  // The cast keeps bytes from 0x80 up, as in UTF-8 names, from comparing as negative and being
  // refused where char is signed.
  for (const char ch : s)
    if (static_cast<unsigned char>(ch) < 0x21 || ch == '{' || ch == '}' || ch == 0x7f) return false;
  return true;
}

// A whole number of picoseconds from `lowest` to 2^29, nothing else.
std::optional<int32_t> whole_ps(const std::string& digits, int64_t lowest)
{
  int64_t ps = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), ps);
  // The `end` test refuses trailing text such as "12ps". Parsing into 64 bits lets a number too
  // large for int32_t reach the range test instead of wrapping.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || ps < lowest || ps > BUDGET_LIMIT)
    return std::nullopt;
  return int32_t(ps);
}

int32_t clamp_ps(int64_t ps) { return int32_t(std::clamp<int64_t>(ps, -BUDGET_LIMIT, BUDGET_LIMIT)); }

}  // namespace

DNC_BUDGET_MODEL dnc_budget_model_from_settings()
{
  // These defaults differ from those of DNC_BUDGET_MODEL itself (400 against 0 for unplaced
  // connections, on against off for negative_whole), so a caller that passes no model gets other
  // budgets than the split's step. The clamps also keep the later percent products well inside
  // int64_t.
  DNC_BUDGET_MODEL m;
  m.ic_percent = std::clamp(cfg_get_int_value("dnc_border_budget_ic_percent", 100), 0, 10000);
  m.ic_add_ps = std::clamp(cfg_get_int_value("dnc_border_budget_ic_add_ps", 0), 0, 100000);
  m.unplaced_ps = std::clamp(cfg_get_int_value("dnc_border_budget_unplaced_ps", 400), 0, 100000);
  m.negative_whole = cfg_is_on("dnc_border_budget_negative_whole", true);
  m.negative_cap_percent = std::clamp(cfg_get_int_value("dnc_border_budget_negative_cap_percent", 100), 0, 1000000);
  return m;
}

DNC_BUDGET_TIMES dnc_share_border_slack(int64_t a, int64_t b, int64_t slack, bool negative_whole, int64_t cap_ps)
{
  // The slack shared in proportion to the two sides' delays (half each
  // when neither has any).
  const int64_t sides = std::max<int64_t>(a, 0) + std::max<int64_t>(b, 0);
  // A negative delay weighs as 0, and the test on `sides` avoids a division by zero. For a = 600,
  // b = 300 and slack 300, `before` is 200 and both times become 800.
  const int64_t before = sides > 0 ? slack * std::max<int64_t>(a, 0) / sides : slack / 2;
  // With one time for both sides, what the source side may use and what the sinks' side is charged
  // add up to the whole path.
  if (!negative_whole || slack >= 0) return {a + before, a + before};
  // Each side also takes the other side's share, up to the cap.
  const int64_t after = slack - before;
  const int64_t cap = std::max<int64_t>(cap_ps, 0);
  // For a = 600, b = 300 and slack -300 the shares are -200 and -100. A cap of 1000 gives reach
  // 300 and arrives 600; a cap of 50 gives 350 and 450; a cap of 0 gives the plain share, 400 for
  // both.
  return {a + before + std::max(after, -cap), a + before - std::max(before, -cap)};
}

namespace {

// The interconnect delays of the model (unplaced connections at its delay,
// estimated ones scaled) while it lives, put back as they were after.
class SCALED_ESTIMATES {
public:
  SCALED_ESTIMATES(KEM_NETLIST& kem, const DNC_BUDGET_MODEL& model) : m_kem(kem)
  {
    // At 100 percent plus 0 the scaling would change nothing, so estimated edges need not be
    // touched or saved.
    const bool estimates = model.ic_percent != 100 || model.ic_add_ps != 0;
    if (!estimates && model.unplaced_ps == 0) return;
    // The edges as the design stands now (their kinds and flags); the
    // times are brought up to date once, after the delays are set.
    kem.update_structure();
    // The product is formed in 64 bits, as a large delay times the percentage can pass int32_t.
    // 250 ps at 120 percent plus 30 gives 330.
    auto scaled = [&](int32_t d) {
      return int32_t(std::clamp<int64_t>(int64_t(d) * model.ic_percent / 100 + model.ic_add_ps, 0, BUDGET_LIMIT));
    };
    for (uint32_t id = 0; id < kem.get_edge_count(); ++id) {
      KEM_EDGE* e = kem.get_edge(id);
      if (!e || e->get_kind() != KEM_EDGE_KIND::INTERCONNECT) continue;
      const std::array<int32_t, 4> d = e->get_4_delays();
      // The estimate test comes first: an edge carrying both flags is scaled when scaling is on,
      // and otherwise takes the unplaced delay.
      if (estimates && (e->get_flags() & KEM_EDGE_FLAG_ESTIMATED)) {
        m_saved.emplace_back(id, d);
        e->set_4_delays(scaled(d[0]), scaled(d[1]), scaled(d[2]), scaled(d[3]));
      } else if (model.unplaced_ps > 0 && (e->get_flags() & KEM_EDGE_FLAG_UNPLACED)) {
        m_saved.emplace_back(id, d);
        e->set_4_delays(model.unplaced_ps, model.unplaced_ps, model.unplaced_ps, model.unplaced_ps);
      }
    }
  }
  // The delays put back; the analysis takes them in when it is next brought
  // up to date (every query does that first), not here: the split changes
  // the design further before anything reads its timing again.
  ~SCALED_ESTIMATES()
  {
    // The loop in the constructor visits an id once, so an edge has at most one saved entry and
    // the order of restoring does not matter.
    for (const auto& [id, d] : m_saved)
      if (KEM_EDGE* e = m_kem.get_edge(id)) e->set_4_delays(d[0], d[1], d[2], d[3]);
  }
  // A copy would put the saved delays back a second time, possibly over newer ones.
  SCALED_ESTIMATES(const SCALED_ESTIMATES&) = delete;
  SCALED_ESTIMATES& operator=(const SCALED_ESTIMATES&) = delete;

private:
  KEM_NETLIST& m_kem;
  // Edge ids with their four delays from before the change; stays empty when the model alters
  // nothing, and the destructor then does nothing.
  std::vector<std::pair<uint32_t, std::array<int32_t, 4>>> m_saved;
};

}  // namespace

std::map<std::string, std::vector<DNC_BORDER_BUDGET>> dnc_border_budgets(KEM_NETLIST& kem,
                                                                         const DNC_BUDGET_MODEL& model)
{
  std::map<std::string, std::vector<DNC_BORDER_BUDGET>> out;
  // Must stand before update_timing, which takes the model's delays in, and must live until the
  // last arrival and required time is read. Its destructor restores the delays on return.
  const SCALED_ESTIMATES estimates(kem, model);
  kem.update_timing();
  WIV_CLOCK_UTIL clocks(&kem);
  const std::vector<int32_t> ids = clocks.get_clock_ids();
  for (NLX_ATOM_NODE* atom : kem.get_design().netlist().nodes(NLX_TRAVERSE_FLATTEN)) {
    if (!PLEK_ECO_DNC::is_dnc_vpin_node(atom)) continue;
    KEM_NODE* in = kem.get_kem_node_from_iterm(atom->get_input_term_by_type(NLX_IPORT::DATAA));
    KEM_NODE* pin_out = kem.get_kem_node_from_oterm(atom->get_preferred_oterm());
    if (!in || !pin_out) continue;
    std::string source;
    for (KEM_EDGE* e : kem.fanin(in))
      if (e->get_kind() == KEM_EDGE_KIND::INTERCONNECT) source = partition_of(e->get_from_node());
    std::vector<std::string> sinks;
    for (KEM_EDGE* e : kem.fanout(pin_out)) {
      if (e->get_kind() != KEM_EDGE_KIND::INTERCONNECT) continue;
      const std::string p = partition_of(e->get_to_node());
      // Several loads in one partition give it one record. Loads in the top or in the source's own
      // partition give none, as no border between partitions is crossed to reach them.
      if (!p.empty() && p != source && std::find(sinks.begin(), sinks.end(), p) == sinks.end()) sinks.push_back(p);
    }
    if (source.empty() || sinks.empty()) continue;
    // The worst pair of clocks through the pin.
    std::optional<int64_t> worst;
    int32_t launch = -1, capture = -1;
    int64_t a = 0, c = 0, b = 0, available = 0;
    for (const int32_t l : ids) {
      // The launch clock must reach both the input and the output of the pin, since `a` and `c`
      // are taken from the two arrivals.
      const int32_t at_in = sta_get_node_max_arrival(in, l), at_out = sta_get_node_max_arrival(pin_out, l);
      if (at_in == STA_NO_SLACK || at_out == STA_NO_SLACK) continue;
      for (const int32_t k : ids) {
        const int32_t required = sta_get_node_setup_required(pin_out, k);
        // Leaves out capture clocks that put no setup requirement on the output; their sentinel
        // values would otherwise enter the slack as if they were times.
        if (required == STA_NO_SLACK || required <= -STA_INFINITE_SLACK) continue;
        const int64_t t = relationship(clocks, l, k) - clocks.get_uncertainty(k);
        // `required` is relative to the capture edge, so -required is the delay still to come.
        // With t = 1000, arrivals 500 and 520 and required -600, the slack is 1000 - 600 - 520 =
        // -120.
        const int64_t slack = t + required - at_out;
        // The strict comparison keeps the first of several equally bad pairs, so the choice
        // follows the order of the clock ids.
        if (worst && slack >= *worst) continue;
        worst = slack;
        launch = l;
        capture = k;
        a = at_in;
        c = int64_t(at_out) - at_in;
        b = -int64_t(required);
        available = t;
      }
    }
    if (!worst) continue;
    const int64_t cap = available * model.negative_cap_percent / 100;
    // Continuing a = 500, c = 20, b = 600 and slack -120 with a cap of 1000: the shares are -54
    // and -66, so reach is 380 and arrives 500. The source gets an output delay of 1000 - 380 =
    // 620, the sinks an input delay of 500 + 20 = 520.
    const DNC_BUDGET_TIMES times = dnc_share_border_slack(a, b, *worst, model.negative_whole, cap);
    const int64_t reach = times.reach, arrives = times.arrives;
    const std::string launch_name = clocks.get_clock_name(launch), capture_name = clocks.get_clock_name(capture);
    // One unusable name drops the pin for both sides, so no partition is budgeted for a path whose
    // other half is not.
    if (!plain_name(launch_name) || !plain_name(capture_name) || !plain_name(in->get_name()) ||
        !plain_name(pin_out->get_name()))
      continue;
    // A time of zero or less becomes 0, which dnc_budget_text takes as "not given" and leaves out
    // of the record.
    const int32_t counted = int32_t(std::clamp<int64_t>(available, 0, BUDGET_LIMIT));
    out[source].push_back({false, capture_name, clamp_ps(available - reach), in->get_name(), counted});
    for (const std::string& p : sinks)
      out[p].push_back({true, launch_name, clamp_ps(arrives + c), pin_out->get_name(), counted});
  }
  return out;
}

std::string dnc_budget_text(const std::vector<DNC_BORDER_BUDGET>& budgets)
{
  // The '#' makes the reader skip this heading, so a file without records reads back as an empty
  // list.
  std::string text = "# kind\tclock\tps\ttiming node\tlaunch to capture ps\n";
  for (const DNC_BORDER_BUDGET& b : budgets) {
    text += safe_format("{}\t{}\t{}\t{}", b.input ? "input" : "output", b.clock, b.delay_ps, b.node);
    // The field is left out rather than written as 0, because the reader accepts values from 1 up
    // there.
    text += b.relationship_ps > 0 ? safe_format("\t{}\n", b.relationship_ps) : std::string("\n");
  }
  return text;
}

bool dnc_read_budget_file(const std::string& path, std::vector<DNC_BORDER_BUDGET>* out, std::string* why)
{
  std::ifstream file(path);
  if (!file) {
    *why = safe_format("{}: cannot be read", path);
    return false;
  }
  // Records gather here and move to `out` after the last line has passed, so a refused file leaves
  // the caller's list as it was.
  std::vector<DNC_BORDER_BUDGET> read;
  std::string line;
  for (size_t number = 1; std::getline(file, line); ++number) {
    // getline leaves the '\r' of a CRLF line end, which would otherwise become part of the last
    // field.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    auto refuse = [&](const std::string& what) {
      *why = safe_format("{}:{}: {}", path, number, what);
      return false;
    };
    std::vector<std::string> fields;
    // Empty fields are kept, so two tabs in a row do not shift the later fields; the empty one is
    // then refused by its own check.
    for (size_t start = 0;;) {
      const size_t tab = line.find('\t', start);
      fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    if (fields.size() != 4 && fields.size() != 5)
      return refuse(safe_format(
          "{} field(s), a record has 4 (kind, clock, ps, node) or 5 (and the launch to capture ps)", fields.size()));
    DNC_BORDER_BUDGET b;
    if (fields[0] != "input" && fields[0] != "output")
      return refuse(safe_format("the kind \"{}\" is neither input nor output", fields[0]));
    b.input = fields[0] == "input";
    if (!plain_name(fields[1]))
      return refuse(
          safe_format("the clock name \"{}\" is empty or holds a blank, brace or control character", fields[1]));
    b.clock = fields[1];
    const std::optional<int32_t> ps = whole_ps(fields[2], -BUDGET_LIMIT);
    if (!ps)
      return refuse(safe_format("the time \"{}\" is not a whole number of picoseconds within +-2^29", fields[2]));
    b.delay_ps = *ps;
    if (!plain_name(fields[3]))
      return refuse(
          safe_format("the node name \"{}\" is empty or holds a blank, brace or control character", fields[3]));
    b.node = fields[3];
    if (fields.size() == 5) {
      const std::optional<int32_t> counted = whole_ps(fields[4], 1);
      if (!counted)
        return refuse(safe_format(
            "the launch to capture time \"{}\" is not a whole number of picoseconds from 1 to 2^29", fields[4]));
      b.relationship_ps = *counted;
    }
    read.push_back(std::move(b));
  }
  *out = std::move(read);
  return true;
}

DNC_STEP dnc_prepare_border_budgets(const std::vector<std::string>& partition_names, DNC_BORDER_BUDGET_RUN* run)
{
  TREN_ENV* env = TREN_ENV::get_env();
  TREN_WIV_UTILITY* wiv = env ? env->get_wiv_utility_or_create_if_necessary(0, 2, 5) : nullptr;
  run->kem = wiv ? wiv->get_kem_netlist() : nullptr;
  if (!run->kem)
    return DNC_STEP::fail(safe_format("the border budgets need the design's timing, which could not be had{}",
                                      env ? ": " + env->last_error() : std::string()));
  // The settings are read in this half, so the second half, which may run on another thread, takes
  // them from `run`.
  run->model = dnc_budget_model_from_settings();
  run->partition_names = partition_names;
  return {};
}

DNC_STEP dnc_finish_border_budgets(const DNC_BORDER_BUDGET_RUN& run, size_t* written)
{
  *written = 0;
  // Dereferences run.kem unchecked: dnc_prepare_border_budgets must have succeeded on this `run`
  // first.
  const auto budgets = dnc_border_budgets(*run.kem, run.model);
  for (const std::string& name : run.partition_names) {
    // A partition without border pins still gets a file, holding just the heading.
    auto it = budgets.find(name);
    const std::vector<DNC_BORDER_BUDGET> none;
    const std::vector<DNC_BORDER_BUDGET>& mine = it == budgets.end() ? none : it->second;
    std::string error;
    // The first failure ends the step; files written before it stay, and `written` counts their
    // records.
    if (!ztl_write_file_atomically(name + ".budget.txt", dnc_budget_text(mine), false, &error))
      return DNC_STEP::fail(safe_format("the border budgets {} cannot be written: {}", name + ".budget.txt", error));
    *written += mine.size();
  }
  return {};
}

DNC_STEP dnc_write_border_budgets(const std::vector<std::string>& partition_names, size_t* written)
{
  *written = 0;
  if (!cfg_is_on("dnc_border_budgets", true)) return {};
  DNC_BORDER_BUDGET_RUN run;
  if (DNC_STEP s = dnc_prepare_border_budgets(partition_names, &run); !s.ok) return s;
  return dnc_finish_border_budgets(run, written);
}

DNC_BUDGET_FIT dnc_resolve_border_budget(KEM_NETLIST& kem, const std::string& partition, DNC_BORDER_BUDGET* budget)
{
  KEM_NODE* node = kem.find_node(budget->node);
  if (!node && !partition.empty()) {
    const std::string prefixed = partition + "|" + budget->node;
    node = kem.find_node(prefixed);
    // The name is replaced in the record too, because the statement built from it must name the
    // node as this compile does. This change remains even when the clock then fails to resolve.
    if (node) budget->node = prefixed;
  }
  if (!node) return DNC_BUDGET_FIT::NO_NODE;
  WIV_CLOCK_UTIL clocks(&kem);
  if (clocks.find_clock(budget->clock) >= 0) return DNC_BUDGET_FIT::AS_WRITTEN;
  // The clock has another name here (its source lies in another partition,
  // or reaches this one through a pin): the one clock that times the node.
  int32_t found = -1;
  for (const int32_t k : clocks.get_clock_ids()) {
    // An input delay is checked against what captures the data leaving the node, an output delay
    // against what launches the data arriving there.
    const int32_t t = budget->input ? sta_get_node_setup_required(node, k) : sta_get_node_max_arrival(node, k);
    if (t == STA_NO_SLACK || (budget->input && t <= -STA_INFINITE_SLACK)) continue;
    // With two candidates the choice would be a guess, so the record is given up.
    if (found >= 0) return DNC_BUDGET_FIT::NO_CLOCK;
    found = k;
  }
  const std::string name = found >= 0 ? clocks.get_clock_name(found) : std::string();
  // Also catches the case of no clock found, where the name is empty.
  if (!plain_name(name)) return DNC_BUDGET_FIT::NO_CLOCK;
  budget->clock = name;
  // An output delay counts back from the capture edge: with another period
  // the pin is still to be reached by the same time after the launch edge.
  if (!budget->input && budget->relationship_ps > 0) {
    // Launch and capture are the same clock here, so this is its period less the uncertainty. With
    // 1950 here against 1600 in the record, a delay of 620 becomes 970, and the pin is still due
    // 980 after launch.
    const int64_t here = relationship(clocks, found, found) - clocks.get_uncertainty(found);
    budget->delay_ps = clamp_ps(int64_t(budget->delay_ps) + here - budget->relationship_ps);
    budget->relationship_ps = int32_t(std::clamp<int64_t>(here, 0, BUDGET_LIMIT));
  }
  return DNC_BUDGET_FIT::RENAMED_CLOCK;
}

DNC_STEP dnc_apply_border_budgets(const std::string& name, DNC_BUDGETS_APPLIED* applied)
{
  *applied = {};
  if (!cfg_is_on("dnc_border_budgets", true)) return {};
  const std::string path = name + ".budget.txt";
  // With the error code, exists does not throw; a path that cannot be examined counts as a missing
  // file.
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    PLEK_DEBUG("dnc_apply_border_budgets: no {}: the border paths are not budgeted", path);
    return {};
  }
  std::vector<DNC_BORDER_BUDGET> budgets;
  std::string why;
  if (!dnc_read_budget_file(path, &budgets, &why)) return DNC_STEP::fail(why);
  if (!budgets.empty() && cfg_is_on("dnc_border_budgets_resolve", true)) {
    TREN_ENV* env = TREN_ENV::get_env();
    // Must be asked before the next call, which creates the timing if there is none and would make
    // the answer useless.
    const bool had_timing = env && env->wiv_is_on();
    TREN_WIV_UTILITY* wiv = env ? env->get_wiv_utility_or_create_if_necessary(0, 2, 5) : nullptr;
    KEM_NETLIST* kem = wiv ? wiv->get_kem_netlist() : nullptr;
    if (!kem)
      return DNC_STEP::fail(safe_format("the border budgets need the compile's timing, which could not be had{}",
                                        env ? ": " + env->last_error() : std::string()));
    kem->update_timing();
    std::vector<DNC_BORDER_BUDGET> fit;
    // In the switch, `continue` goes on to the next record and so drops this one, while `break`
    // leads to the push_back that keeps it.
    for (DNC_BORDER_BUDGET& b : budgets) {
      switch (dnc_resolve_border_budget(*kem, name, &b)) {
        case DNC_BUDGET_FIT::NO_NODE:
          ++applied->missing_node;
          PLEK_DEBUG("dnc_apply_border_budgets: {} names no timing node of this compile", b.node);
          continue;
        case DNC_BUDGET_FIT::NO_CLOCK:
          ++applied->missing_clock;
          PLEK_DEBUG("dnc_apply_border_budgets: no single clock of this compile stands for {} at {}", b.clock, b.node);
          continue;
        case DNC_BUDGET_FIT::RENAMED_CLOCK: ++applied->renamed_clock; break;
        case DNC_BUDGET_FIT::AS_WRITTEN: break;
      }
      fit.push_back(std::move(b));
    }
    budgets = std::move(fit);
    // The compile builds its timing when it needs it, as it did before.
    if (!had_timing) env->delete_wiv_utility_completely();
  }
  std::vector<std::string> statements;
  // The tripled braces print one literal pair around each name, as in "-clock {clk} 970ps {node}".
  // plain_name refused braces in names read from the file, so the pair stays balanced.
  for (const DNC_BORDER_BUDGET& b : budgets)
    statements.push_back(safe_format("{} -clock {{{}}} {}ps {{{}}}", b.input ? "set_input_delay" : "set_output_delay",
                                     b.clock, b.delay_ps, b.node));
  PLEK_ECO_DNC::create_sdc_statement_assignments(statements, nullptr);
  // Includes the records whose clock was renamed; `renamed_clock` is a part of this count, not an
  // addition to it.
  applied->applied = statements.size();
  return {};
}

}  // namespace PLEK_DNC
