// The random tap generator (eco glt_random_tap, glt_auto_tap).
#include "plek_eco_glintrace_random.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <list>
#include <random>
#include <unordered_map>

#include "arx/arx_names.h"
#include "brise/brise.h"
#include "dev/dev_device.h"
#include "nlx/cut_atom_io.h"
#include "nlx/nlx_iterators.h"
#include "nlx/nlx_netlist.h"
#include "obik/obik.h"
#include "plek_dev_utils.h"
#include "plek_eco_glintrace.h"
#include "plek_eco_glintrace_children.h"
#include "plek_eco_glintrace_geometry.h"
#include "plek_eco_glintrace_revision.h"
#include "plek_eco_lur.h"
#include "plek_eco_tappable.h"
#include "plek_eco_translator.h"
#include "plek_tcl_args_auto.h"
#include "plek_utils.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"

namespace {

// Turns the words of a tap command into a tap file and runs the tap revision flow on it. The words
// are parsed into a request, and whatever clock or targets it lacks are chosen from the loaded
// netlist. The completed request is written to disk, compared with the analyzer in the design and
// handed to the activation flow. Clocks are matched as strings throughout, in the form
// clock_source_name gives them, so a clock typed by the user finds registers only when it is spelt
// that way.
std::string upper(std::string text)
{
  // The lambda takes unsigned char because std::toupper is undefined for negative values other
  // than EOF, which a plain char can hold.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  return text;
}

bool ends_with_nocase(const std::string& text, const std::string& tail)
{
  // The size test must come first: with a shorter text the unsigned subtraction would wrap and
  // substr would throw. For "a.GLT" and ".glt" the compared piece starts at 5 - 4 = 1.
  return text.size() >= tail.size() && upper(text.substr(text.size() - tail.size())) == upper(tail);
}

bool starts_with_nocase(const std::string& text, const std::string& head)
{
  return text.size() >= head.size() && upper(text.substr(0, head.size())) == upper(head);
}

// The netlists of the analyzer's partitions (the one partition query of the
// tap revision: such a partition is left out of the clock and target choice).
bool in_analyzer_partition(const NLX_ATOM_NODE& node)
{
  const ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  if (!design) return false;
  // Climbs from the node's own netlist through the enclosing boxes, so a node nested at any depth
  // below an analyzer partition is found too. A netlist without a parent box ends the climb.
  for (const NLX_ATOM_NETLIST* netlist = node.get_parent_netlist(); netlist;) {
    for (const auto& p : design->partitions())
      if (p->is_mbx() && p->get_netlist() == netlist) return true;
    const NLX_ATOM_NODE* box = netlist->get_parent_blackbox();
    netlist = box ? box->get_parent_netlist() : nullptr;
  }
  return false;
}

// Null when neither the output nor its node has a name, so callers test the result before using
// it.
const ARX_INSTANCE_NAME* oterm_or_node_name(const NLX_ATOM_OTERM& oterm)
{
  const ARX_INSTANCE_NAME* name = oterm.get_instance_name();
  return name ? name : oterm.get_my_node()->get_instance_name();
}

}  // namespace

// The tests run in order, so a word ending in .glt is a file name whatever it starts with, and a
// later word of the same kind replaces an earlier one. On failure `out` keeps what was read up to
// the bad word.
bool parse_random_tap_args(const std::vector<std::string>& words, GLT_RANDOM_TAP_ARGS* out, std::string* why)
{
  for (const std::string& word : words) {
    if (word.empty()) break;
    if (ends_with_nocase(word, ".glt")) {
      out->tap_file = word;
    } else if (upper(word) == "GLT_ONLY") {
      out->write_only = true;
    } else if (starts_with_nocase(word, "NUM=")) {
      const std::optional<int32_t> n = read_signed(word.substr(4));
      if (!n) {
        if (why) *why = safe_format("\"{}\" gives no number of taps (NUM=<n>, a 32-bit integer)", word);
        return false;
      }
      out->num_taps = *n;
    } else if (starts_with_nocase(word, "CLK=")) {
      // A bare "CLK=" leaves the clock empty, which means it is still to be chosen.
      out->clock = word.substr(4);
    } else {
      // With no clock set, "clk,a,b" gives clock "clk" and targets "a" and "b"; after "CLK=c" the
      // same word gives three targets.
      size_t start = 0;
      while (true) {
        const size_t comma = word.find(',', start);
        const std::string token = word.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (out->clock.empty())
          out->clock = token;
        else
          out->targets.push_back(token);
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    }
  }
  PLEK_DEBUG("glt={} clk={} num_taps={} targets={}", out->tap_file, out->clock, out->num_taps, out->targets.size());
  return true;
}

std::string clock_source_name(const NLX_ATOM_OTERM& source)
{
  const NLX_ATOM_OTERM* term = &source;
  const NLX_ATOM_NODE* node = source.get_my_node();
  // A clock buffer the fitter put on the clock network stands for what it buffers.
  while (node->is_clkbuf()) {
    const std::vector<NLX_ATOM_ITERM*> ins = node->iterms();
    const NLX_ATOM_OTERM* in_source = ins.empty() ? nullptr : ins.front()->get_source(NLX_TRAVERSE_FLATTEN);
    // A buffer without inputs, or with an undriven first input, ends the climb and lends its own
    // name.
    if (!in_source) break;
    term = in_source;
    node = in_source->get_my_node();
  }
  // Node and term move to the pad together, because the pad test below looks at the node while the
  // name comes from the term. If the pad or its output is not found, both stay on the buffer.
  if (node->is_io_ibuf() || node->is_io_obuf())
    if (const NLX_ATOM_NODE* pad = CUT_ATOM_IO::get_pad_from_buffer(node, false))
      if (const NLX_ATOM_OTERM* pad_out = pad->get_preferred_oterm()) {
        node = pad;
        term = pad_out;
      }
  const ARX_INSTANCE_NAME* name = oterm_or_node_name(*term);
  if (!name) return {};
  // A pad goes by the name its name was made from: its origin, else the
  // pin name before the "~pad" the import gives a pad.
  if (node->is_io_pad()) {
    if (name->get_origin()) return name->get_origin()->get_short_hpath();
    std::string pin = name->get_short_hpath();
    // "clk~pad" has 7 characters and is cut to the first 3, "clk". A name that is just "~pad" is
    // kept, since cutting it would leave an empty name, which callers read as no clock.
    if (pin.size() > 4 && pin.compare(pin.size() - 4, 4, "~pad") == 0) pin.resize(pin.size() - 4);
    return pin;
  }
  return name->get_short_hpath();
}

// The empty result serves as the "no" answer: choose_random_taps moves on to its next target, and
// its candidate loop compares with a clock that is non-empty by then, so such nodes never match.
std::string register_clock_name(const NLX_ATOM_NODE& node)
{
  if (!node.is_ff()) return {};
  if (node.get_bool_parameter_value(NLX_BOOL_PARAM_REGISTER_BYPASS) || node.is_volu_register()) return {};
  if (in_analyzer_partition(node)) return {};
  const NLX_ATOM_ITERM* clk = node.get_input_term_by_type(NLX_IPORT::CLK, 0);
  const NLX_ATOM_OTERM* source = clk ? clk->get_source(NLX_TRAVERSE_FLATTEN) : nullptr;
  return source ? clock_source_name(*source) : std::string();
}

namespace {

// The clock whose clocked nodes spread over the largest placed area; "" when
// no placed node has a named global input.
std::string clock_by_area(NLX_ATOM_NETLIST& netlist, const DEV_DIE_INFO& die)
{
  // Boxes in the order their clocks are first met, so that ties go to the first.
  std::vector<std::pair<std::string, GLT_BOX>> boxes;
  // Maps a clock name to its position in `boxes`; walking this map instead would lose the
  // first-met order.
  std::unordered_map<std::string, size_t> index;
  for (NLX_ATOM_NODE* node : netlist.nodes(NLX_TRAVERSE_FLATTEN)) {
    if (!node->is_placed()) continue;
    const std::optional<std::pair<int, int>> xy = location_xy(&die, node->get_location_index());
    if (!xy) continue;
    for (const NLX_ATOM_ITERM* in : node->iterms()) {
      if (!in->is_global()) continue;
      const NLX_ATOM_OTERM* source = in->get_source(NLX_TRAVERSE_FLATTEN);
      if (!source) continue;
      const std::string clock = clock_source_name(*source);
      if (clock.empty()) continue;
      // emplace stores the position the new box is about to take, so the box must be appended at
      // once. For a known clock nothing is inserted and `it` leads to its existing box.
      auto [it, added] = index.emplace(clock, boxes.size());
      if (added) boxes.emplace_back(clock, GLT_BOX{});
      boxes[it->second].second.add_point(xy->first, xy->second);
    }
  }
  std::string best;
  int64_t best_area = -1;
  for (const auto& [clock, box] : boxes) {
    if (clock.rfind("freeze_wrapper", 0) == 0) continue;
    // Both edges count, so x 3..5 and y 2..2 give 3 * 1 = 3, and a single point gives 1, which
    // already beats the starting -1. The factors are widened before multiplying so that the
    // product cannot overflow an int.
    const int64_t area = int64_t(box.xmax - box.xmin + 1) * int64_t(box.ymax - box.ymin + 1);
    if (area > best_area) {
      best = clock;
      best_area = area;
    }
  }
  return best;
}

}  // namespace

// Fills in only what is missing. The clock comes from the request, else from the first target that
// resolves to a clocked register, else from the placement; the other targets are not compared with
// it.
bool choose_random_taps(GLT_RANDOM_TAP_ARGS& args, std::string* why)
{
  TREN_ENV* env = TREN_ENV::get_env();
  NLX_ATOM_NETLIST* netlist = env ? env->get_atom_netlist() : nullptr;
  if (!netlist) PLEK_INTERNAL_ERROR("netlist");
  if (args.clock.empty()) {
    for (const std::string& target : args.targets) {
      const NLX_ATOM_NODE* node = target.empty() ? nullptr : find_node_by_name(target);
      if (!node) continue;
      args.clock = register_clock_name(*node);
      if (!args.clock.empty()) {
        PLEK_DEBUG("Using clk={} based on target={}", args.clock, target);
        break;
      }
    }
  }
  if (args.clock.empty()) {
    const DEV_DIE_INFO* die = dev_current_die();
    if (!die) {
      if (why) *why = "no acquisition clock can be chosen: the design has no device to place its clocks on";
      return false;
    }
    args.clock = clock_by_area(*netlist, *die);
  }
  if (args.clock.empty()) {
    PLEK_DEBUG("FAIL unable to choose clock for glt file!");
    if (why) *why = "no acquisition clock can be chosen: no placed node of the design has a clock input";
    return false;
  }
  // Given targets are kept as they are, and num_taps does not shorten the list.
  if (!args.targets.empty()) return true;

  const int snapshot = get_current_snapshot_enum(ZHD_ROOT::get());
  std::vector<const NLX_ATOM_OTERM*> candidates;
  for (NLX_ATOM_NODE* node : netlist->nodes(NLX_TRAVERSE_FLATTEN)) {
    if (register_clock_name(*node) != args.clock) continue;
    for (const NLX_ATOM_OTERM* q : node->oterms()) {
      const ARX_INSTANCE_NAME* name = oterm_or_node_name(*q);
      // Outputs without a name are dropped here, which lets the loop below dereference the name
      // without a test.
      if (name && (name->test_flag(ARX_INAME_FLAG_TAPPABLE) || register_output_tappable(q, snapshot)))
        candidates.push_back(q);
    }
  }
  PLEK_DEBUG("Found {} tappable oterms for num_taps={}, clk={}", candidates.size(), args.num_taps, args.clock);
  // A fresh generator with its default seed (5489) for every call: the same
  // design and arguments give the same taps.
  std::mt19937 generator;
  // The generator's sequence is fixed by the C++ standard but the way std::shuffle uses it is not,
  // so another standard library can pick other taps. The result also depends on the order in which
  // the netlist yields its nodes.
  if (!candidates.empty()) std::shuffle(candidates.begin(), candidates.end(), generator);
  for (const NLX_ATOM_OTERM* q : candidates) {
    // The sign is tested before the cast, as a negative count would become a huge size_t. With
    // num_taps 40 and 12 candidates all 12 are taken.
    if (args.num_taps > 0 && args.targets.size() >= size_t(args.num_taps)) break;
    args.targets.push_back(oterm_or_node_name(*q)->get_short_hpath());
  }
  return true;
}

bool glt_random_tap(Tcl_Interp*, const OBIK_ARGS& args)
{
  const int ids[] = {PLEK_ARG_arg1, PLEK_ARG_arg2, PLEK_ARG_arg3, PLEK_ARG_arg4, PLEK_ARG_arg5};
  std::vector<std::string> words;
  for (int id : ids) words.push_back(args.get_one_arg_pos_option(id));
  GLT_RANDOM_TAP_ARGS request;
  std::string why;
  if (!parse_random_tap_args(words, &request, &why) || !choose_random_taps(request, &why)) {
    post_eco_error("ECO: glt_random_tap: %s.", why);
    return false;
  }
  // The callee posts its own reason, so no message is added here.
  if (!create_postfit_glt_file(request.tap_file, request.clock, request.targets)) return false;
  // The file is left on disk without being compared with the analyzer.
  if (request.write_only) return true;
  // The children compile for minutes and the import changes the design:
  // what the tap step after the import would refuse is refused now.
  if (!glt_random_tap_file_fits(request.tap_file, &why)) {
    post_eco_error("ECO: glt_random_tap: %s; nothing was compiled and the design is unchanged.", why);
    return false;
  }
  // The name is the default or was accepted by the parser, so it ends in a four-character
  // extension: "glt1.glt" gives "glt1". It is a named variable because the flow takes it by
  // non-const reference.
  std::string database = request.tap_file.substr(0, request.tap_file.size() - 4);
  return run_glt_activation_flow(request.tap_file, database);
}

// `why` must not be null here, unlike in the parser and the chooser. The file is read back from
// disk, so the check sees what was really written.
bool glt_random_tap_file_fits(const std::string& tap_file, std::string* why)
{
  std::list<NLX_ATOM_NODE*> ports;
  find_glt_boundary_ports(ports);
  const BRISE_ANALYZER_PORTS analyzer = brise_analyzer_ports(ports);
  if (analyzer.data.empty()) {
    *why = "the design has no logic analyzer with acquisition data inputs to tap (adding one needs a full compile)";
    return false;
  }
  BRISE_TAP_FILE file;
  if (!brise_read_tap_file((std::filesystem::path(glt_flow_folder()) / tap_file).string(), &file, why)) return false;
  const std::vector<BRISE_CHANGE> changes = brise_post_fit_changes(file, analyzer);
  if (changes.empty()) return true;
  // Every change at once, each with what to give instead.
  std::string reasons, advice;
  for (const BRISE_CHANGE& c : changes) {
    reasons += (reasons.empty() ? "" : "; ") + c.reason;
    // Stays empty for a property without a known remedy, whose reason is then listed alone. The
    // clock advice is cut at the first '~', so "clk~input" is offered as "CLK=clk"; a name without
    // one is used whole.
    std::string a;
    if (c.property == "acquisition data inputs")
      a = safe_format("NUM={} or fewer taps", analyzer.data.size());
    else if (c.property == "acquisition clock")
      a = safe_format("CLK={}", c.previous.substr(0, c.previous.find('~')));
    else if (c.property == "reserved_data_nodes")
      a = safe_format("ini glt_template_reserved_data_nodes of {} or more", file.taps.size());
    if (!a.empty()) advice += (advice.empty() ? "" : ", ") + a;
  }
  *why = advice.empty() ? reasons : safe_format("{} (give {})", reasons, advice);
  return false;
}

namespace {

bool word_random_tap(PLEK_ECO_LUR&, Tcl_Interp* interp, const OBIK_ARGS& args) { return glt_random_tap(interp, args); }

// Both words share one handler, so messages say glt_random_tap even when glt_auto_tap was typed.
const PLEK_ECO_WORD k_glt_random_tap_words[] = {
    {"glt_auto_tap", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT_NO_LEGALIZE, PLEK_RESULT::ONE_ZERO_OK, word_random_tap},
    {"glt_random_tap", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT_NO_LEGALIZE, PLEK_RESULT::ONE_ZERO_OK, word_random_tap},
};
PLEK_REGISTER_ECO_WORDS(k_glt_random_tap_words);

}  // namespace
