// The assignment of crossings to virtual pins: up to three passes over the
// crossing list sharing one bookkeeping (stored assignments, the flow placer,
// then the early-placement or the in-order picker), the per-crossing pass
// with its bank choice and limits, the pickers and the stored-assignment file.
#include <algorithm>
#include <charconv>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "arx/arx_names.h"
#include "cfg/cfg.h"
#include "nlx/nlx_netlist.h"
#include "plek_eco_dnc_vpin_info.h"
#include "plek_eco_dnc_vpins.h"
#include "plek_eco_lur.h"
#include "plek_eco_translator.h"
#include "plek_utils.h"
#include "zhd/zhd_env.h"
#include "zhd/zhd_timing_analysis.h"

namespace PLEK_ECO_DNC {

namespace {

// A clock passed from block to block: its real driver is a clock buffer, a
// PLL or a global net. It reaches the partitions on the clock network and
// gets no pin (a pin would take it off that network).
bool is_clock_crossing(const NLX_ATOM_ITERM* crossing)
{
  // The flattened traversal looks through the block boundaries to the real driver; a local one
  // would stop at the source block's output port. An input without a driver counts as an ordinary
  // crossing, not as a clock.
  const NLX_ATOM_OTERM* driver = crossing->get_source(NLX_TRAVERSE_FLATTEN);
  if (!driver) return false;
  const NLX_ATOM_NODE* node = driver->get_my_node();
  return node->is_clkbuf() || node->is_pll() || driver->is_global() || driver->is_auto_global();
}

// A crossing a pin serves already: the output port its source block holds
// is driven by a pin (a design loaded with the pins of an earlier split).
bool crossing_has_pin(NLX_ATOM_ITERM* crossing)
{
  // Follows the net one step into the source block: the block's output, the equivalent input
  // inside the block that feeds this port, then that input's local driver. A missing link at some
  // step means no pin.
  NLX_ATOM_OTERM* src = crossing->get_source(NLX_TRAVERSE_LOCAL);
  if (!src || !src->get_my_node()->is_box()) return false;
  const NLX_ATOM_ITERM* port_in = nlx_hier_get_equivalent_iterm(src);
  const NLX_ATOM_OTERM* driver = port_in ? port_in->get_source(NLX_TRAVERSE_LOCAL) : nullptr;
  return driver && is_dnc_vpin_node(driver->get_my_node());
}

}  // namespace

// Walks the top level and takes the inputs of blocks with a child netlist that are driven by
// another hierarchical node. The partition info goes unused, so blocks of no partition are still
// in the list; callers drop them by their empty bank key. The list holds inputs, not sources: an
// output feeding three blocks appears three times. Its order is the netlist's, and the assignment
// pass serves crossings in list order.
std::vector<NLX_ATOM_ITERM*> collect_partition_crossings(const PARTITION_INFO&)
{
  TREN_ENV* env = TREN_ENV::get_env();
  NLX_ATOM_NETLIST* netlist = env ? env->get_atom_netlist() : nullptr;
  if (!netlist) PLEK_INTERNAL_ERROR("netlist");
  std::vector<NLX_ATOM_ITERM*> out;
  std::set<NLX_ATOM_ITERM*> seen;
  for (NLX_ATOM_NODE* node : netlist->nodes(NLX_TRAVERSE_LOCAL)) {
    if (!node->is_box() || !node->get_child_netlist()) continue;
    for (NLX_ATOM_ITERM* in : node->iterms()) {
      NLX_ATOM_OTERM* src = in->get_source(NLX_TRAVERSE_LOCAL);
      // A block feeding its own input crosses no border, and a source that is a plain atom at the
      // top has no block to put a pin in.
      if (!src || src->get_my_node() == node || !nlx_is_hierarchical(src->get_my_node())) continue;
      if (is_clock_crossing(in)) continue;
      if (seen.insert(in).second) out.push_back(in);
    }
  }
  return out;
}

size_t count_crossings_without_pin(const PARTITION_INFO& info)
{
  size_t count = 0;
  // Uses the same two tests as assign_vpin_interface, so this equals the number of crossings that
  // step would set out to serve. It counts inputs, so a source with two crossings adds two.
  for (NLX_ATOM_ITERM* c : collect_partition_crossings(info))
    if (!crossing_has_pin(c) && !crossing_bank_key(info, c).empty()) ++count;
  return count;
}

// This text is also the key under which the stored assignments are looked up, so a change of its
// form stops existing vpin_crossings.txt entries from matching. A box output without an instance
// name gets the box path, '|' and the port name; if the box has no name either, the text starts
// with '|'.
std::string crossing_port_path(const NLX_ATOM_OTERM* src)
{
  if (const ARX_INSTANCE_NAME* name = src->get_instance_name()) return name->get_short_hpath();
  NLX_ATOM_NODE* node = src->get_my_node();
  const ARX_INSTANCE_NAME* node_name = node->get_instance_name();
  const std::string path = node_name ? node_name->get_short_hpath() : std::string();
  return node->is_box() ? path + "|" + NLX_ATOM_BLACKBOX(node).get_name(src) : path;
}

// An empty key marks a crossing the assignment leaves out: an end that is no box or lies in no
// partition. Otherwise the source partition goes first and the sink's second.
std::string crossing_bank_key(const PARTITION_INFO& info, NLX_ATOM_ITERM* crossing)
{
  NLX_ATOM_OTERM* src = crossing->get_source(NLX_TRAVERSE_LOCAL);
  if (!src) PLEK_INTERNAL_ERROR("src_oterm");
  const NLX_ATOM_NODE* s = src->get_my_node();
  const NLX_ATOM_NODE* d = crossing->get_my_node();
  if (!s->is_box() || !d->is_box()) return "";
  const int sp = info.get_partition_id(s), dp = info.get_partition_id(d);
  if (sp == -1 || dp == -1) return "";
  return make_bank_key(sp, dp);
}

// ------------------------------------------------------------ stored assignments

namespace {

// Reads a decimal number that fits an int, the whole text.
bool read_int(std::string_view text, int* out)
{
  if (text.empty()) return false;
  // from_chars skips no blanks and takes no '+', but it does take '-', so callers must check the
  // range themselves. "12a" stops before the end of the text and is refused, as is a number too
  // large for an int.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size();
}

// Why a pin name of the unit-name grammar has numbers that cannot be ("" when
// they can): the partition id, X, Y and N must be decimal numbers that fit,
// X and Y on the device and N one of the sixty slots of a location.
std::string pin_name_problem(const std::string& pin)
{
  // The caller must have checked that the name starts with "vpin_dnc", since cutting eight
  // characters off a shorter view is undefined. Example: "vpin_dnc2E_dst_X10_Y20_N5" gives
  // partition 2, side E, the optional "_dst" dropped, then 10, 20 and 5. The upper end of the
  // partition id is not checked here; a name no bank holds fails later, when the stored picker
  // looks it up.
  std::string_view rest(pin);
  rest.remove_prefix(8);  // "vpin_dnc"
  size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  int pid = 0;
  if (!read_int(rest.substr(0, digits), &pid) || pid < 1) return "the partition id is not a number from 1";
  rest.remove_prefix(digits);
  if (rest.empty() || std::string_view("NESW").find(rest[0]) == std::string_view::npos)
    return "the side is not N, E, S or W";
  rest.remove_prefix(1);
  if (rest.ends_with("_dst")) rest.remove_suffix(4);
  const char* labels[] = {"_X", "_Y", "_N"};
  int values[3] = {0, 0, 0};
  for (int k = 0; k < 3; ++k) {
    if (!rest.starts_with(labels[k])) return safe_format("\"{}\" is missing", labels[k] + 1);
    rest.remove_prefix(2);
    // X and Y end at the next '_', N takes the whole rest, so trailing text after N makes the
    // number unreadable. For "_X10_Y20_N5" the first round cuts "_X", reads "10" and leaves
    // "_Y20_N5". When no '_' follows, the rest becomes empty and the next round reports its label
    // as missing.
    const size_t end = k < 2 ? rest.find('_') : rest.size();
    if (!read_int(rest.substr(0, end), &values[k])) return safe_format("{} is not a number that fits", labels[k] + 1);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  const VPIN_DEVICE_CACHE& c = vpin_device_cache();
  // The lower bound matters because read_int lets negative numbers through. On a device 100
  // columns wide, X99 passes and X100 is refused.
  if (values[0] < 0 || values[0] >= c.width)
    return safe_format("X{} lies off the device (columns 0 to {})", values[0], c.width - 1);
  if (values[1] < 0 || values[1] >= c.height)
    return safe_format("Y{} lies off the device (rows 0 to {})", values[1], c.height - 1);
  if (values[2] < 0 || values[2] > 59) return safe_format("N{} is no cell slot (0 to 59)", values[2]);
  return "";
}

}  // namespace

// Reads "port,pin" lines into a map from port path to pin name. A file that cannot be opened gives
// an empty map and leaves `why` alone, while a refused file gives an empty map and sets `why`. A
// caller that must tell the two apart has to pass `why` and look at it.
std::unordered_map<std::string, std::string> load_vpin_crossings(const std::string& file, std::string* why)
{
  std::unordered_map<std::string, std::string> out;
  std::ifstream in(file, std::ios::binary);
  if (!in.is_open()) return out;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    std::vector<std::string> fields(1);
    for (char ch : line) {
      if (ch == ',')
        fields.emplace_back();
      else
        fields.back() += ch;
    }
    // Lines without exactly one comma are passed over, blank ones included, but they still count,
    // so the number in a refusal matches the file.
    if (fields.size() != 2) continue;
    const std::string& port = fields[0];
    const std::string& pin = fields[1];
    auto refuse = [&](const std::string& problem) {
      if (why) *why = safe_format("{}:{}: {}", file, number, problem);
      // Entries read before the bad line go too: the caller gets the whole file or nothing.
      out.clear();
    };
    for (const std::string* f : {&port, &pin})
      if (std::any_of(f->begin(), f->end(), [](char ch) { return ch >= 0 && ch < 0x20; })) {
        refuse("a control character in the record");
        return out;
      }
    if (port.empty()) {
      refuse("the port (first field) is empty");
      return out;
    }
    // Pins with another prefix are kept unchecked. An empty pin field is kept as well, and the
    // stored picker reads it as "no assignment".
    if (pin.starts_with("vpin_dnc"))
      if (const std::string problem = pin_name_problem(pin); !problem.empty()) {
        refuse(safe_format("bad virtual pin \"{}\": {}", pin, problem));
        return out;
      }
    // emplace does not overwrite, so the first line for a port wins over later ones.
    out.emplace(port, pin);
  }
  PLEK_DEBUG("Loaded vpin_crossings.txt={}", out.size());
  return out;
}

// ------------------------------------------------------------ the pass

namespace {

using PICKER = std::function<VPIN_INFO*(const std::string& key, NLX_ATOM_OTERM* src, NLX_ATOM_ITERM* crossing)>;

// State shared by the calls of assign_crossings_to_vpins within one assignment step. The reference
// members belong to assign_vpin_interface and are also handed to the flow placer, so sources and
// pins taken there are seen here. They come first because the struct is initialized by position;
// the switches after them keep their defaults until set by name.
struct PASS_CONTEXT {
  const PARTITION_INFO& info;
  std::vector<NLX_ATOM_ITERM*>& crossings;
  VPIN_ASSIGNED_SOURCES& assigned;
  VPIN_BANK_MAP& banks;
  VPIN_USAGE& usage;
  VPIN_INNER_OTERM_MAP& inner_oterms;
  VPIN_INNER_ITERM_MAP& inner_iterms;
  // The highest partition id; ids run from 1 to n.
  int n = 0;
  bool svt = false;
  // Looked at under svt only, when the crossing's own bank exists but has no free pin.
  bool use_other_banks = false;
  // Has two effects. Without svt, a crossing whose bank does not exist counts as an error when
  // this is on. With svt, it lets such a crossing look for a pin in another bank instead of being
  // passed over.
  bool need_non_adjacent = true;
  // Which end stays fixed while another bank is searched: the source partition when on, the sink
  // partition when off.
  bool single_is_src = true;
  bool print_assignments = true;
  bool die_missing = true;
  uint64_t errors = 0;
  size_t assigned_count = 0;
  // A set, because the stored pass and the last pass can both meet the same crossing and it should
  // count once.
  std::unordered_set<const NLX_ATOM_ITERM*> non_adjacent{};  // crossings between partitions without a bank
};

std::string short_path(const NLX_ATOM_TERM* term)
{
  const ARX_INSTANCE_NAME* name = term->get_my_node()->get_instance_name();
  return name ? name->get_short_hpath() : std::string();
}

bool bank_has_available(const PASS_CONTEXT& ctx, const std::string& key)
{
  const std::vector<VPIN_INFO*>* bank = ctx.banks.lookup(key);
  if (!bank) return false;
  return std::any_of(bank->begin(), bank->end(), [&](VPIN_INFO* v) { return is_vpin_available(ctx.usage, v); });
}

// The maps are filled for crossings with a non-empty bank key. The pass tests boxes and partitions
// the same way before it gets here, so a missing entry means the two filters have drifted apart.
NLX_ATOM_OTERM* inner_oterm_of(PASS_CONTEXT& ctx, NLX_ATOM_ITERM* crossing)
{
  auto it = ctx.inner_oterms.find(crossing);
  if (it == ctx.inner_oterms.end() || !it->second) PLEK_INTERNAL_ERROR("dst_bp_oterm");
  return it->second;
}

// Runs down the crossing list, settles the bank for each crossing, asks the picker for a pin and
// connects it. It is called with the stored assignments first (final_pass off) and with the last
// picker at the end (final_pass on). A null from the picker leaves the crossing to a later pass,
// and the final pass reports it.
void assign_crossings_to_vpins(PASS_CONTEXT& ctx, const PICKER& picker, bool final_pass)
{
  for (NLX_ATOM_ITERM* crossing : ctx.crossings) {
    NLX_ATOM_OTERM* src = crossing->get_source(NLX_TRAVERSE_LOCAL);
    if (!src) PLEK_INTERNAL_ERROR("src_oterm");
    // One pin serves a source, so a second crossing of the same source is done once the first has
    // its pin, whether from this pass, an earlier one or the flow placer.
    if (ctx.assigned.contains(src)) continue;
    NLX_ATOM_NODE* sn = src->get_my_node();
    NLX_ATOM_NODE* dn = crossing->get_my_node();
    if (!sn->is_box() || !dn->is_box()) continue;
    const int s = ctx.info.get_partition_id(sn), d = ctx.info.get_partition_id(dn);
    if (s == -1 || d == -1) continue;
    std::string key = make_bank_key(s, d);
    if (!ctx.svt) {
      if (!ctx.banks.lookup(key)) {
        PLEK_DEBUG("KM connection from non-adjacent partition {} src={} dst={} bb_oterm={} src_box={} dst_box={}", key,
                   s, d, crossing_port_path(src), dn->get_id(), sn->get_id());
        if (ctx.need_non_adjacent) ++ctx.errors;
        ctx.non_adjacent.insert(crossing);
        continue;
      }
    } else {
      // Under svt the bank may be swapped. A free pin in the own bank keeps the key; a full bank
      // ends the crossing here unless other banks are allowed; a bank that does not exist leads to
      // a search, or to a skip when need_non_adjacent is off.
      const std::string requested = key;
      bool found = false, search = false;
      if (ctx.banks.lookup(key)) {
        if (bank_has_available(ctx, key))
          found = true;
        else if (!ctx.use_other_banks)
          continue;
        else
          search = true;
      } else if (!ctx.need_non_adjacent) {
        PLEK_DEBUG("SVT connection from non-adjacent partition {} src={} dst={} bb_oterm={} src_box={} dst_box={}", key,
                   s, d, crossing_port_path(src), dn->get_id(), sn->get_id());
        continue;
      } else {
        search = true;
      }
      if (search) {
        key.clear();
        // The lowest partition number with a free pin wins. With n = 4, source 2 and sink 4, a
        // fixed source tries the banks 2 to 1, 2 to 3 and 2 to 4; a fixed sink tries 1 to 4, 2 to
        // 4 and 3 to 4.
        for (int i = 1; i <= ctx.n; ++i) {
          if (ctx.single_is_src ? i == s : i == d) continue;
          const std::string candidate = ctx.single_is_src ? make_bank_key(s, i) : make_bank_key(i, d);
          if (bank_has_available(ctx, candidate)) {
            key = candidate;
            PLEK_DEBUG("Found vpin_bank={} for SVT connection", key);
            break;
          }
        }
        if (key.empty()) {
          PLEK_DEBUG("No available VPINs to exit partition={}", s);
          for (int i = 1; i <= ctx.n; ++i)
            if (i != s)
              if (const std::vector<VPIN_INFO*>* bank = ctx.banks.lookup(make_bank_key(s, i)))
                PLEK_DEBUG("pp={}, num_vpins={}", make_bank_key(s, i), bank->size());
          // Skips the picker, which needs the key of an existing bank, and joins the reporting
          // shared with a picker that found nothing.
          goto unassignable;
        }
      }
      PLEK_DEBUG("Using vpin_bank={} for SVT connection requested={}, found={}", key, requested, found);
    }
    if (VPIN_INFO* pin = picker(key, src, crossing)) {
      // The source and the pin are booked before the connection is made. If connect fails, the
      // source stays booked, so later passes do not try it again and the failure counts once.
      ctx.assigned.insert(src);
      mark_vpin_used(ctx.usage, pin);
      if (ctx.print_assignments)
        PLEK_DEBUG("VPIN_IFACE_ASGN: oport={} iport={} vpin={}", crossing_port_path(src),
                   short_path(inner_oterm_of(ctx, crossing)), pin->m_name);
      // Unlike inner_oterm_of, these lookups answer null for a terminal that is not in the maps
      // and leave the reaction to connect.
      auto oterm_fn = [&ctx](NLX_ATOM_ITERM* t) -> NLX_ATOM_OTERM* {
        auto it = ctx.inner_oterms.find(t);
        return it == ctx.inner_oterms.end() ? nullptr : it->second;
      };
      auto iterm_fn = [&ctx](NLX_ATOM_OTERM* t) -> NLX_ATOM_ITERM* {
        auto it = ctx.inner_iterms.find(t);
        return it == ctx.inner_iterms.end() ? nullptr : it->second;
      };
      if (pin->connect(crossing, oterm_fn, iterm_fn, true)) {
        ++ctx.assigned_count;
        continue;
      }
      ++ctx.errors;
      continue;
    }
  unassignable:
    // Before the final pass a crossing without a pin is no error, since a later picker may still
    // serve it.
    if (!final_pass) continue;
    PLEK_DEBUG("Too many connections required for VPIN interface {} src={} dst={}", key, s, d);
    if (ctx.print_assignments)
      PLEK_DEBUG("VPIN_IFACE_ASGN: oport={} iport={} vpin=unassigned", crossing_port_path(src),
                 short_path(inner_oterm_of(ctx, crossing)));
    // With die_missing off, a crossing left without a pin is logged and the step can still end ok.
    if (ctx.die_missing) ++ctx.errors;
  }
}

// The in-order picker: the first available pin from the bank's next index on.
VPIN_INFO* pick_vpin_in_order(std::unordered_map<std::string, size_t>& next, VPIN_BANK_MAP& banks,
                              const VPIN_USAGE& usage, const std::string& key)
{
  // Keeps a start index per bank, zero at first, so a long bank is not scanned from its beginning
  // for each crossing. Example: in a bank of five with index 2, where pins 2 and 3 are taken and 4
  // is free, it returns pin 4 and stores 5; the next call returns null at once.
  std::vector<VPIN_INFO*>* bank = banks.lookup(key);
  if (!bank) PLEK_INTERNAL_ERROR("find_vit != vpin_banks.end()");
  for (size_t i = next[key]; i < bank->size(); ++i)
    if (is_vpin_available(usage, (*bank)[i])) {
      next[key] = i + 1;
      return (*bank)[i];
    }
  next[key] = bank->size();
  return nullptr;
}

// ------------------------------------------------------------ early placement

struct BOX {
  // The default is inverted on purpose: min above max means empty. The first point replaces it,
  // later ones stretch it: (5,7) and then (3,9) give columns 3 to 5 and rows 7 to 9.
  int xmin = 1, ymin = 1, xmax = 0, ymax = 0;
  bool valid() const { return xmin <= xmax && ymin <= ymax; }
  void extend(int x, int y)
  {
    if (!valid()) {
      *this = BOX{x, y, x, y};
      return;
    }
    xmin = std::min(xmin, x), ymin = std::min(ymin, y), xmax = std::max(xmax, x), ymax = std::max(ymax, y);
  }
};

void extend_box_with_node(BOX& box, const NLX_ATOM_NODE* node)
{
  // A real placement goes before the early-placement location, whose fractions are cut off (12.9
  // becomes 12). A node with neither keeps -1 and leaves the box as it was.
  int x = -1, y = -1;
  if (node->is_placed()) {
    const VPIN_COORDINATES at = vpin_location_coordinates(node->get_location_index());
    x = at.x, y = at.y;
  } else {
    float fx = 0, fy = 0;
    if (node->get_eplace_location(fx, fy)) x = int(fx), y = int(fy);
  }
  if (x >= 0 && y >= 0) box.extend(x, y);
}

// References to state that lives across the picks of the last pass. The generator in particular
// must be shared: a fresh one per crossing would repeat the same shuffle sequence.
struct EPLACE_CONTEXT {
  VPIN_INNER_OTERM_MAP& inner_oterms;
  VPIN_INNER_ITERM_MAP& inner_iterms;
  VPIN_BANK_MAP& banks;
  std::mt19937& random;
  VPIN_USAGE& usage;
  std::unordered_map<std::string, size_t>& next;
  LUR& engine;
};

// Picks a pin near the logic it joins: the box spans the driver inside the source block and the
// loads inside the sink block, and an available pin within it is taken, the box growing until one
// turns up.
VPIN_INFO* pick_vpin_by_eplace_xy(EPLACE_CONTEXT& ctx, const std::string& key, NLX_ATOM_OTERM* src,
                                  NLX_ATOM_ITERM* crossing)
{
  auto o_it = ctx.inner_oterms.find(crossing);
  if (o_it == ctx.inner_oterms.end() || !o_it->second) PLEK_INTERNAL_ERROR("inner_oterm");
  auto i_it = ctx.inner_iterms.find(src);
  if (i_it == ctx.inner_iterms.end() || !i_it->second) PLEK_INTERNAL_ERROR("inner_iterm");
  NLX_ATOM_OTERM* o = o_it->second;
  NLX_ATOM_ITERM* i = i_it->second;
  BOX box;
  // Without a driver inside the source block, the loads alone shape the box.
  NLX_ATOM_OTERM* driver = i->get_source(NLX_TRAVERSE_LOCAL);
  if (driver) extend_box_with_node(box, driver->get_my_node());
  const std::vector<NLX_ATOM_ITERM*> loads = [&] {
    std::vector<NLX_ATOM_ITERM*> v;
    for (NLX_ATOM_ITERM* t : o->fanout(NLX_TRAVERSE_FLATTEN)) v.push_back(t);
    return v;
  }();
  for (NLX_ATOM_ITERM* t : loads) extend_box_with_node(box, t->get_my_node());
  std::vector<VPIN_INFO*>* bank = ctx.banks.lookup(key);
  if (!bank) PLEK_INTERNAL_ERROR("find_vit != vpin_banks.end()");
  // Shuffles the bank itself, not a copy, so pins inside the box are taken in random order and the
  // bank keeps the new order afterwards.
  std::shuffle(bank->begin(), bank->end(), ctx.random);
  const VPIN_DEVICE_CACHE& c = vpin_device_cache();
  // Rounds 0 to 4 want a pin inside the box, which grows by one on each side between rounds:
  // columns 10 to 12 have become 6 to 16 by round 4. Round 5 ignores the box and takes the first
  // available pin of the shuffled bank.
  for (int r = 0; r <= 5; ++r) {
    PLEK_DEBUG("Using box {},{}-{},{} for bbox_iterm {}:{}", box.xmin, box.ymin, box.xmax, box.ymax,
               crossing->get_my_node()->get_string_hpath(), crossing->get_port_type());
    for (VPIN_INFO* pin : *bank) {
      // Must come before the cast below, which would turn -1 into a huge location index.
      if (pin->m_gid == -1) PLEK_INTERNAL_ERROR("gid != DEV_ILLEGAL_GLOBAL_ID");
      const VPIN_COORDINATES at = vpin_location_coordinates(uint32_t(pin->m_gid));
      const bool inside = at.x >= box.xmin && at.x <= box.xmax && at.y >= box.ymin && at.y <= box.ymax;
      if (!(inside || r == 5) || !is_vpin_available(ctx.usage, pin)) continue;
      // Moves the early-placement location of the driver and the loads onto the pin. Later
      // crossings that share an unplaced node with this one then draw their box around the pin
      // chosen here.
      if (driver) ctx.engine.set_eplace_location(driver->get_my_node(), float(at.x), float(at.y));
      for (NLX_ATOM_ITERM* t : loads) ctx.engine.set_eplace_location(t->get_my_node(), float(at.x), float(at.y));
      return pin;
    }
    // The growth stops at the device edge, columns 0 to width - 1 and rows 0 to height - 1.
    if (box.xmin > 0) --box.xmin;
    if (box.ymin > 0) --box.ymin;
    if (box.xmax < c.width - 1) ++box.xmax;
    if (box.ymax < c.height - 1) ++box.ymax;
  }
  PLEK_DEBUG("failed to find VPIN based on eplace coordinate, assigning any free VPIN pp={} src={}", key,
             crossing_port_path(src));
  return pick_vpin_in_order(ctx.next, ctx.banks, ctx.usage, key);
}

// The first fan-out input of the crossing's inner output that is no port.
NLX_ATOM_ITERM* find_inner_sink(const VPIN_INNER_OTERM_MAP& inner_oterms, NLX_ATOM_ITERM* crossing)
{
  auto it = inner_oterms.find(crossing);
  if (it == inner_oterms.end() || !it->second) return nullptr;
  for (NLX_ATOM_ITERM* t : it->second->fanout(NLX_TRAVERSE_FLATTEN))
    if (!t->get_my_node()->is_port()) return t;
  return nullptr;
}

// Crossings ordered by the setup slack of their inner sinks, most critical first.
void order_crossings_by_slack(std::vector<NLX_ATOM_ITERM*>& crossings, const VPIN_INNER_OTERM_MAP& inner_oterms)
{
  TREN_ENV* env = TREN_ENV::get_env();
  if (!env) PLEK_INTERNAL_ERROR("env");
  // Marks the netlist as changed before timing is analysed, so the order matters here.
  env->indicate_that_atom_netlist_is_modified();
  TREN_WIV_UTILITY* wiv = zhd_analyse_timing(*env, 0, 2);
  std::unordered_map<NLX_ATOM_ITERM*, int32_t> slack;
  for (NLX_ATOM_ITERM* c : crossings) {
    NLX_ATOM_ITERM* sink = find_inner_sink(inner_oterms, c);
    // A crossing without an inner sink, or a run without timing data, gets slack 0. It then sorts
    // behind failing crossings and ahead of those with margin: -120, 0, 35. Equal slacks keep
    // their list order through the stable sort.
    slack[c] = sink && wiv ? wiv->get_setup_slack(sink) : 0;
  }
  std::stable_sort(crossings.begin(), crossings.end(),
                   [&](NLX_ATOM_ITERM* a, NLX_ATOM_ITERM* b) { return slack[a] < slack[b]; });
  for (NLX_ATOM_ITERM* c : crossings) {
    NLX_ATOM_ITERM* sink = find_inner_sink(inner_oterms, c);
    PLEK_DEBUG("DNC_CROSSING: iterm_slack={} bbox_iterm={} inner_iterm={}", slack[c], get_iterm_name(c),
               sink ? get_iterm_name(sink) : std::string("-"));
  }
}

// Every node without a placement or an early-placement location gets the
// centre of the device as its early-placement location.
void set_missing_eplace_locations(LUR& engine)
{
  // Has to run before the early-placement picker, because a node without a location adds nothing
  // to a pin's box. Hierarchical nodes are left out.
  TREN_ENV* env = TREN_ENV::get_env();
  const VPIN_DEVICE_CACHE& c = vpin_device_cache();
  for (NLX_ATOM_NODE* node : env->get_atom_netlist()->nodes(NLX_TRAVERSE_FLATTEN)) {
    float x = 0, y = 0;
    if (node->is_placed() || node->is_hierarchical() || node->get_eplace_location(x, y)) continue;
    engine.set_eplace_location(node, float(c.width / 2), float(c.height / 2));
  }
}

// Turns a map of counts into a list for the log, largest count first and equal counts by key, so
// the output does not depend on hash order: a=2, b=5, c=2 gives b, a, c.
template <class MAP>
std::vector<std::pair<std::string, int64_t>> by_count(const MAP& counts)
{
  std::vector<std::pair<std::string, int64_t>> v;
  for (const auto& [k, n] : counts) v.emplace_back(k, int64_t(n));
  std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  return v;
}

}  // namespace

// Collects the crossings, drops those already served, reads the stored assignments and then runs
// the passes over one shared set of books: stored pins, the flow placer if on, and a last pass by
// early placement or in bank order. Up to the stored-file check it changes nothing in the design,
// so a refusal there can simply return.
VPIN_ASSIGNMENT_RESULT assign_vpin_interface(const PARTITION_INFO& info, VPIN_BANK_MAP& banks)
{
  VPIN_ASSIGNMENT_RESULT result;
  const bool debug = cfg_is_on("dnc_debug", false);
  const bool print = debug || cfg_is_on("dnc_print_vpin_assignments", true);
  const bool die_missing = cfg_is_on("dnc_die_missing_vpin_assignment", true);
  const bool eplace = cfg_is_on("dnc_eplace_vpin_assignments", true);
  const bool flow = cfg_is_on("dnc_eplace_vpin_flow", true);
  const bool svt = cfg_is_on("dnc_flow_svt", false), km = cfg_is_on("dnc_flow_km", false);
  // The svt and km switches shift the defaults of the settings that follow; a value set explicitly
  // for one of them is meant to win. With both off, the source end stays fixed and a missing bank
  // is an error; with svt on, the sink end stays fixed and crossings without a bank are passed
  // over.
  const bool single_is_src = cfg_is_on("dnc_single_vpin_is_src", !(svt || km));
  const bool need_non_adjacent = cfg_is_on("dnc_need_vpin_non_adjacent", !svt);
  const bool other_banks = cfg_is_on("dnc_vpin_use_other_banks", false);
  const int xlimit = cfg_get_int_value("dnc_vpin_xlimit", km ? 300 : 80);
  const int ylimit = cfg_get_int_value("dnc_vpin_ylimit", km ? 300 : 80);
  const bool update_timing = cfg_is_on("dnc_vpins_update_timing", false);

  std::vector<NLX_ATOM_ITERM*> crossings = collect_partition_crossings(info);
  // A source gets one pin: a crossing served by a pin already keeps it.
  const size_t before = crossings.size();
  std::erase_if(crossings, crossing_has_pin);
  result.pinned = before - crossings.size();
  // Counts crossings, not sources, so the logged requirement of a bank can be higher than the
  // number of pins it ends up giving.
  std::map<std::string, int64_t> required;
  for (NLX_ATOM_ITERM* c : crossings)
    if (const std::string key = crossing_bank_key(info, c); !key.empty()) {
      ++result.crossings;
      ++required[key];
    }
  PLEK_DEBUG("assign_vpin_interface num_vpins={}", result.crossings);
  // With nothing to serve, the stored file is not read either, so a bad one is not reported in
  // this case.
  if (result.crossings == 0) return result;
  if (cfg_is_on("dnc_describe_vpins_required", true))
    for (const auto& [key, n] : by_count(required)) {
      const std::vector<VPIN_INFO*>* bank = banks.lookup(key);
      PLEK_DEBUG("VPIN_STATS pp={} req={} avail={}", key, n, bank ? bank->size() : 0);
    }

  // The stored assignments are read first: a bad file refuses the whole
  // step before anything changes.
  std::string why;
  const std::unordered_map<std::string, std::string> stored = load_vpin_crossings("vpin_crossings.txt", &why);
  if (!why.empty()) {
    result.ok = false;
    result.refusal = why;
    return result;
  }
  result.stored_entries = stored.size();

  // One usage record for the whole step: the stored picker, the flow placer's callbacks and the
  // last pass all ask it and mark in it, which keeps a later pass from taking a pin an earlier one
  // marked.
  VPIN_USAGE usage;
  usage.xlimit = xlimit;
  usage.ylimit = ylimit;
  VPIN_ASSIGNED_SOURCES assigned;
  VPIN_INNER_OTERM_MAP inner_oterms;
  VPIN_INNER_ITERM_MAP inner_iterms;
  // Built once, ahead of the passes, for exactly the crossings with a bank key. The first map
  // leads from a crossing to the output that carries it inside the sink block, the second from a
  // source to the input that feeds it inside the source block.
  for (NLX_ATOM_ITERM* c : crossings) {
    if (crossing_bank_key(info, c).empty()) continue;
    inner_oterms.emplace(c, nlx_hier_get_equivalent_oterm(c));
    NLX_ATOM_OTERM* src = c->get_source(NLX_TRAVERSE_LOCAL);
    inner_iterms.emplace(src, nlx_hier_get_equivalent_iterm(src));
  }
  // The stored file names pins by unit name, without a bank, so this index spans the whole bank
  // map.
  std::unordered_map<std::string, VPIN_INFO*> by_unit_name;
  for (auto& entry : banks)
    for (VPIN_INFO* v : entry.second) by_unit_name.emplace(v->m_unit_name, v);
  std::unordered_map<std::string, size_t> next;
  // The regions list is one longer than the highest partition id: four entries give n = 3.
  const int n = int(info.regions.size()) - 1;
  if (cfg_is_on("dnc_dump_initial_vpin_banks", false))
    for (int j = 1; j <= n; ++j)
      for (int k = 1; k <= n; ++k)
        if (j != k)
          if (const std::vector<VPIN_INFO*>* bank = banks.lookup(make_bank_key(j, k)))
            PLEK_DEBUG("pp={}, num_vpins={}", make_bank_key(j, k), bank->size());

  PASS_CONTEXT ctx{info, crossings, assigned, banks, usage, inner_oterms, inner_iterms};
  ctx.n = n;
  ctx.svt = svt;
  ctx.use_other_banks = other_banks;
  ctx.need_non_adjacent = need_non_adjacent;
  ctx.single_is_src = single_is_src;
  ctx.print_assignments = print;
  ctx.die_missing = die_missing;

  if (!stored.empty()) {
    // Ignores the bank key, so a stored pin may come from another bank than the crossing's own. An
    // unknown or unavailable pin is logged and answered with null, which leaves the crossing to
    // the later passes.
    auto picker = [&](const std::string&, NLX_ATOM_OTERM* src, NLX_ATOM_ITERM*) -> VPIN_INFO* {
      auto entry = stored.find(crossing_port_path(src));
      if (entry == stored.end() || entry->second.empty()) return nullptr;
      PLEK_DEBUG("Found VPIN_CROSSING assignment in TXT vpin={} port={}", entry->second, entry->first);
      auto pin = by_unit_name.find(entry->second);
      if (pin == by_unit_name.end()) {
        PLEK_DEBUG("Error: assignment refers to invalid vpin={}", entry->second);
        return nullptr;
      }
      if (!pin->second) PLEK_INTERNAL_ERROR("vpin");
      if (!is_vpin_available(usage, pin->second)) {
        PLEK_DEBUG("Error: assignment refers to unavailable vpin={}", entry->second);
        return nullptr;
      }
      return pin->second;
    };
    assign_crossings_to_vpins(ctx, picker, false);
  }

  PLEK_ECO_LUR* lur = PLEK_ECO_LUR::get_instance();
  if (!lur) PLEK_INTERNAL_ERROR("eco_lur");
  if (flow) {
    TREN_ENV* env = TREN_ENV::get_env();
    // The pins connected by the stored pass have changed the netlist, so it is marked before the
    // timing utility is fetched for the placer.
    env->indicate_that_atom_netlist_is_modified();
    (void)env->get_wiv_utility_or_create_if_necessary(0, 2, 5);
    const VPIN_FLOW_PLACER_INPUT input{[&usage](VPIN_INFO* v) { mark_vpin_used(usage, v); },
                                       [&usage](VPIN_INFO* v) { return is_vpin_available(usage, v); },
                                       info,
                                       crossings,
                                       banks,
                                       assigned,
                                       inner_oterms,
                                       inner_iterms,
                                       usage.key_use_counts,
                                       xlimit,
                                       ylimit};
    std::string flow_why;
    const bool ok = run_vpin_flow_placer(input, &flow_why);
    // A failed flow placer does not fail the step: the outcome is recorded, and sources not in the
    // assigned set go on to the last pass.
    result.flow_placer = ok ? "SUCCEEDED" : "FAILED: " + flow_why;
    PLEK_DEBUG("Vpins flow placer: {}", result.flow_placer);
  }
  if (eplace) {
    set_missing_eplace_locations(lur->engine());
    // Reorders the list that the pass context refers to, so the last pass serves the most critical
    // crossings first, while there is the most choice of pins. The stored pass and the flow placer
    // have already run and are not affected.
    if (update_timing) order_crossings_by_slack(crossings, inner_oterms);
    // The fixed seed makes the shuffles repeat from run to run for the same input.
    std::mt19937 random(1);
    EPLACE_CONTEXT ectx{inner_oterms, inner_iterms, banks, random, usage, next, lur->engine()};
    assign_crossings_to_vpins(
        ctx,
        [&](const std::string& key, NLX_ATOM_OTERM* src, NLX_ATOM_ITERM* c) {
          return pick_vpin_by_eplace_xy(ectx, key, src, c);
        },
        true);
  } else {
    assign_crossings_to_vpins(
        ctx,
        [&](const std::string& key, NLX_ATOM_OTERM*, NLX_ATOM_ITERM*) {
          return pick_vpin_in_order(next, banks, usage, key);
        },
        true);
  }
  for (const auto& [key, count] : by_count(usage.key_use_counts)) PLEK_DEBUG("VPIN_STATS usage {}={}", key, count);
  result.errors = ctx.errors;
  result.non_adjacent = ctx.non_adjacent.size();
  // Counts sources, not crossings: one output feeding three partitions adds one here, but three to
  // result.crossings.
  result.assigned = assigned.size();
  result.ok = ctx.errors == 0;
  return result;
}

}  // namespace PLEK_ECO_DNC
