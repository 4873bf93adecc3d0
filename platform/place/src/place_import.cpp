// BLIF netlist → atoms of a design (rules in place_import.h and docs/placer.md).
#include "place/place_import.h"

#include <algorithm>
#include <cctype>
#include <unordered_set>

#include <fmt/format.h>

#include "arx/arx_names.h"
#include "arx/arx_net_alias.h"
#include "nlx/owlt.h"
#include "cfg/cfg.h"
#include "nlx/cut_lcell.h"
#include "dev/dev_device.h"
#include "dev/rgv_place.h"
#include "msg/msg.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_params.h"

namespace {

// Outside 0 and 1, so one int per net can hold either its tied value or the fact that it has none.
constexpr int NO_CONSTANT = -1;

// The prefix of the import's messages: the file name if there is one, else the model's name, else
// the word netlist, so it is never empty.
std::string file_label(const BLIF_NETLIST& b)
{
  if (!b.file_name.empty()) return b.file_name;
  return b.model.empty() ? std::string("netlist") : b.model;
}

// Pad, clock buffer, PLL and RAM slice sites of the die.
struct SITE_COUNTS {
  int pads = 0;
  int clock_buffers = 0;
  int plls = 0;
  int ram_slices = 0;
};

// Walks every place id of the die, passing over ids without a block and top-level blocks. The
// result is what the die has, not what is still free; check_blocks and run compare the netlist's
// needs with it.
SITE_COUNTS count_sites(const DEV_DIE_INFO* die)
{
  SITE_COUNTS c;
  const RGV_PLACE_INFO* pi = die->get_place_info();
  for (DEV_GID g = 0; g < pi->get_num_place_ids(); ++g) {
    const RGV_PLACE_BLOCK* b = pi->get_place_block(g);
    if (!b || b->is_top_level()) continue;
    if (b->get_element_enum() == DEV_ELEMENT_IO_PAD) ++c.pads;
    else if (b->get_element_enum() == DEV_ELEMENT_CLKBUF) ++c.clock_buffers;
    else if (b->get_element_enum() == DEV_ELEMENT_PLL_SITE) ++c.plls;
    else if (b->get_element_enum() == DEV_ELEMENT_RAM_SLICE) ++c.ram_slices;
  }
  return c;
}

// Turns one netlist into atoms in two passes. The first makes the atoms and their output terminals
// and notes in m_driver which output drives each net; the second connects inputs by looking nets
// up there. Because of the split, the order of LUTs, latches and blocks in the netlist does not
// matter, nor do feedback paths through registers. The vectors by net are indexed by BLIF_NET_ID
// and must be filled in the order run() uses. The object holds references only, so the netlist,
// design, options and result must outlive it.
class IMPORTER {
public:
  // Names go into the netlist's own namespace if it has one, else into the design's.
  IMPORTER(const BLIF_NETLIST& b, NLX_DESIGN& d, const PLACE_IMPORT_OPTIONS& o, PLACE_IMPORT_RESULT& r)
      : blif(b), design(d), opt(o), res(r), nl(d.netlist()), ns(*(d.netlist().get_namespace() ? d.netlist().get_namespace() : &d.names()))
  {
  }

  void run();

private:
  // Only records the problem; the caller goes on, so that one import reports as many problems as
  // it can. run() tests the list before it makes the first atom.
  void error(int line, std::string problem) { res.errors.push_back(BLIF_DIAGNOSTIC{file_label(blif), line, std::move(problem)}.text()); }
  void warning(std::string text) { res.warnings.push_back(fmt::format("{}: {}", file_label(blif), text)); }

  bool name_taken(const std::string& name) const;
  std::string unique_name(const std::string& base);
  // Constant .names, undriven nets tied to a constant, and the buffers swept
  // (m_root); run before anything is made.
  void find_constants();
  void tie_undriven_nets();
  void sweep_buffers();
  // Keeps a swept buffer's output name as a name of the net it joined.
  void name_alias(BLIF_NET_ID net);
  NLX_ATOM_NODE* make(uint16_t type, const std::string& base);
  // Connects a sink to a net: its driver, or a tie to the net's constant.
  void attach(NLX_ATOM_ITERM* t, BLIF_NET_ID net);
  // What the device cannot do with the hard blocks; nothing is made.
  void check_blocks(const SITE_COUNTS& sites);
  NLX_ATOM_NODE* make_pll(const BLIF_BLOCK& b);
  NLX_ATOM_NODE* make_ram(const BLIF_BLOCK& b);
  // The sinks of every net: carry-ins of adders and everything else.
  void count_sinks();
  // A carry-chain cell (DATAA, DATAB, CIN; SUMOUT, COUT) with operand tables a and b.
  NLX_ATOM_NODE* make_chain_cell(const std::string& base, uint16_t a, uint16_t b);
  // The cell of an adder; its SUMOUT drives `sumout`, its COUT `cout` (or
  // a carry-out cell does, when the carry goes elsewhere than into an adder).
  NLX_ATOM_NODE* make_adder(const BLIF_BLOCK& b);
  // Connects an adder's carry-in: to the carry-out of the adder before it,
  // to a constant, or through a carry-in cell that brings any other signal
  // onto the chain.
  void attach_carry_in(NLX_ATOM_NODE* cell, const BLIF_BLOCK& b);
  // The address bits a RAM block uses: its highest connected address pin + 1.
  static int address_bits(const BLIF_BLOCK& b);

  const BLIF_NETLIST& blif;
  NLX_DESIGN& design;
  const PLACE_IMPORT_OPTIONS& opt;
  PLACE_IMPORT_RESULT& res;
  NLX_ATOM_NETLIST& nl;
  ARX_NAMESPACE& ns;
  // Names given out by this import; name_taken looks here before it asks the namespace.
  std::unordered_set<std::string> m_taken;
  // Null until the atom that drives the net is made. The output net of a swept buffer has no entry
  // of its own, so lookups go through m_root first.
  std::vector<NLX_ATOM_OTERM*> m_driver;  // by net
  std::vector<int> m_constant;            // by net: 0, 1 or NO_CONSTANT
  std::vector<BLIF_NET_ID> m_root;        // by net: the net it is (past swept buffers)
  std::vector<bool> m_swept;              // by LUT: a buffer swept into its input net
  std::vector<int> m_carry_sinks;         // by net: adder carry-ins it feeds
  std::vector<int> m_other_sinks;         // by net: every other sink
  std::vector<bool> m_carry_driver;       // by net: driven by an adder's cout
  OWLT::TRAIT_TABLE& m_traits = OWLT::GLOBAL_TRAIT_TABLE_ACCESSOR::get();
  const OWLT::DETAIL::DEFINITION* m_line_trait = nullptr;  // null when the name is taken with another type
  const OWLT::DETAIL::DEFINITION* m_net_trait = nullptr;
};

// Only names directly under the root count, and a destroyed one is free to be used again.
bool IMPORTER::name_taken(const std::string& name) const
{
  if (m_taken.contains(name)) return true;
  ARX_INSTANCE_NAME* existing = ns.find_child(ns.get_root(), name);
  return existing && !existing->is_destroyed();
}

// The first atom to ask keeps the plain name; later ones get a number starting at 2. Three
// requests for "a" give "a", "a~2" and "a~3". The name is reserved at once.
std::string IMPORTER::unique_name(const std::string& base)
{
  std::string name = base;
  for (int k = 2; name_taken(name); ++k) name = fmt::format("{}~{}", base, k);
  m_taken.insert(name);
  return name;
}

// The way every atom of the import is made: it gets a unique name, joins the netlist and is
// counted. Terminals and parameters are left to the caller.
NLX_ATOM_NODE* IMPORTER::make(uint16_t type, const std::string& base)
{
  NLX_ATOM_NODE* n = NLX_ATOM_FACTORY::create_node(design.family(), type);
  MSG_ASSERT(n != nullptr, "place_import");
  n->set_instance_name(ns.create_instance_name(unique_name(base)));
  nl.add_node(n);
  ++res.stats.atoms;
  return n;
}

// Needs m_root and m_constant complete and the net's driver already made: a net with neither
// constant nor driver leaves the terminal unconnected without a message.
void IMPORTER::attach(NLX_ATOM_ITERM* t, BLIF_NET_ID net)
{
  // Recorded before the net is replaced by its root, so the terminal remembers the net the netlist
  // names there, even if that net was a swept buffer's output or is a constant.
  if (m_net_trait) m_traits.set_value(*m_net_trait, t, OWLT::VALUE(std::in_place_index<OWLT::TYPE_TEXT>, blif.net_name(net)));
  net = m_root[net];
  if (m_constant[net] != NO_CONSTANT) {
    if (m_constant[net] == 1) t->set_vcc();
    else t->set_gnd();
    ++res.stats.constant_ties;
    return;
  }
  if (NLX_ATOM_OTERM* d = m_driver[net]) nlx_connect(t, d);
}

// Gaps count: with only addr[0] and addr[3] connected the result is 4. With no address pin it is
// 0, which makes a RAM of one word.
int IMPORTER::address_bits(const BLIF_BLOCK& b)
{
  int bits = 0;
  for (int k = 0; k < PLACE_RAM_ADDRESS_BITS; ++k)
    if (b.find_pin(fmt::format("addr[{}]", k))) bits = k + 1;
  return bits;
}

// Reads the sink counts, so count_sinks must have run. What passes here is relied on later:
// make_ram uses the q pin without a test and indexes init by depth, and attach_carry_in connects
// carry-outs directly.
void IMPORTER::check_blocks(const SITE_COUNTS& sites)
{
  int plls = 0, rams = 0;
  for (const BLIF_BLOCK& b : blif.blocks) {
    if (b.model == BLIF_BLOCK_MODEL::ADDER) continue;
    if (b.model == BLIF_BLOCK_MODEL::PLL) {
      ++plls;
      if (!b.find_pin("refclk")) error(b.line, "the pll has no reference clock (connect refclk)");
      // The output's number is the character after the c, so c3 gives 3, which must be below
      // PLACE_PLL_OUTPUTS.
      for (const BLIF_BLOCK_PIN& pin : b.pins)
        if (pin.output && pin.formal[1] - '0' >= PLACE_PLL_OUTPUTS)
          error(pin.line, fmt::format("the device's PLLs drive c0 to c{} only, not {}", PLACE_PLL_OUTPUTS - 1, pin.formal));
      continue;
    }
    ++rams;
    if (!b.find_pin("clk")) error(b.line, "the ram has no clock (connect clk)");
    if (!b.find_pin("q")) error(b.line, "the ram has no data output (connect q)");
    if (b.find_pin("we") && !b.find_pin("d")) error(b.line, "the ram has a write enable but no data input (connect d)");
    const int bits = address_bits(b);
    // 3 address bits give 8 words. A depth parameter may make the RAM smaller, such as 6 words,
    // but not larger.
    const uint64_t words = uint64_t(1) << bits;
    uint64_t depth = words;
    if (const BLIF_BLOCK_PARAM* p = b.find_param("depth")) {
      depth = std::stoull(p->value);
      if (depth > words)
        error(p->line, fmt::format("a depth of {} words needs more than the {} address bits connected", depth, bits));
    }
    // The length must match exactly because make_ram reads one character for each word, counting
    // back from the last; a shorter text would be read out of range.
    if (const BLIF_BLOCK_PARAM* p = b.find_param("init"); p && p->value.size() != depth)
      error(p->line, fmt::format("init holds {} bits; the ram has {} words of 1 bit", p->value.size(), depth));
    if (const BLIF_BLOCK_PARAM* p = b.find_param("mode"); p && p->value == "rom" && b.find_pin("we"))
      error(p->line, "a rom has no write enable (leave we unconnected)");
  }
  // A second pass for the adders' carry-outs. A carry-out may feed one carry-in and nothing else,
  // or no carry-in at all; in the second case make_adder takes it off the chain. One carry-in plus
  // one LUT input on the same net is refused, and so are two carry-ins.
  for (const BLIF_BLOCK& b : blif.blocks) {
    if (b.model != BLIF_BLOCK_MODEL::ADDER) continue;
    const BLIF_BLOCK_PIN* cout = b.find_pin("cout");
    if (!cout || m_carry_sinks[cout->net] == 0) continue;
    const std::string& net = blif.net_name(cout->net);
    if (m_carry_sinks[cout->net] > 1)
      error(cout->line, fmt::format("carry-out '{}' feeds the carry-in of {} adders; a carry chain does not branch", net,
                                    m_carry_sinks[cout->net]));
    else if (m_other_sinks[cout->net] > 0)
      error(cout->line, fmt::format("carry-out '{}' feeds the carry-in of the next adder and other logic too; a carry "
                                    "goes only to the next adder of its chain (take it out through an adder of its own)",
                                    net));
  }
  // The totals belong to no single line of the netlist, so these two messages are built without a
  // line number.
  if (plls > sites.plls)
    res.errors.push_back(fmt::format("{}: {} PLLs but {} has {} PLL sites", file_label(blif), plls, design.part_name(),
                                     sites.plls));
  if (rams > sites.ram_slices)
    res.errors.push_back(fmt::format("{}: {} ram blocks but {} has {} RAM slices", file_label(blif), rams,
                                     design.part_name(), sites.ram_slices));
}

// The block's name: its .cname, else the model's name.
std::string block_name(const BLIF_BLOCK& b)
{
  return b.name.empty() ? std::string(blif_block_model_name(b.model)) : b.name;
}

// Makes output terminals for connected outputs only. The reference clock terminal is made here and
// connected in the second pass of run().
NLX_ATOM_NODE* IMPORTER::make_pll(const BLIF_BLOCK& b)
{
  NLX_ATOM_NODE* n = make(NLX_ATOM_TYPE_PLL, block_name(b));
  n->create_input_term(NLX_IPORT::PLL_REFCLK);
  // The connected outputs, c0 first; output k is CLKOUT[k].
  for (int k = 0; k < PLACE_PLL_OUTPUTS; ++k)
    if (const BLIF_BLOCK_PIN* pin = b.find_pin(fmt::format("c{}", k)))
      m_driver[pin->net] = n->create_output_term(NLX_OPORT::PLL_CLK, uint16_t(k));
  for (const BLIF_BLOCK_PARAM& p : b.params) {
    // The bandwidth is given as text and looked up among its enum values; the other parameters are
    // numbers, parsed below by the kind their definition has.
    if (p.name == "bandwidth") {
      n->set_enum_parameter_value(NLX_ENUM_PARAM_PLL_BANDWIDTH, nlx_enum_value_by_text(NLX_ENUM_PARAM_PLL_BANDWIDTH, p.value));
      continue;
    }
    // The definition is found by the netlist's parameter name; a name the PLL atom does not know
    // ends in the assertion instead of being dropped.
    const NLX_PARAM_DEFINITION* d = nlx_find_param_definition(n, p.name);
    MSG_ASSERT(d != nullptr, "place_import");
    if (d->kind == NLX_PARAM_KIND::UINT)
      n->set_uint_parameter_value(d->id, std::stoull(p.value));
    else
      n->set_int_parameter_value(d->id, std::stoll(p.value));
  }
  ++res.stats.plls;
  return n;
}

// Makes a RAM slice atom one bit wide. Data and write enable terminals exist only if their pins
// are connected; run() connects the inputs later by the same terminal types and indices.
NLX_ATOM_NODE* IMPORTER::make_ram(const BLIF_BLOCK& b)
{
  NLX_ATOM_NODE* n = make(NLX_ATOM_TYPE_RAM, block_name(b));
  n->create_input_term(NLX_IPORT::RAM_CLK0);
  if (b.find_pin("d")) n->create_input_term(NLX_IPORT::RAM_DATA, 0);
  if (b.find_pin("we")) n->create_input_term(NLX_IPORT::RAM_WE, 0);
  const int bits = address_bits(b);
  // Address terminals have no gaps: with addr[0] and addr[2] connected, three are made and the
  // middle one stays unconnected.
  for (int k = 0; k < bits; ++k) n->create_input_term(NLX_IPORT::RAM_ADDR, uint16_t(k));
  // The q pin is used without a test since check_blocks refuses a RAM that lacks it.
  m_driver[b.find_pin("q")->net] = n->create_output_term(NLX_OPORT::RAM_DATA, 0);
  const BLIF_BLOCK_PARAM* depth = b.find_param("depth");
  const uint64_t words = depth ? std::stoull(depth->value) : uint64_t(1) << bits;
  const BLIF_BLOCK_PARAM* mode = b.find_param("mode");
  // An explicit mode decides; without one, a RAM that has no write enable is a ROM.
  const bool rom = mode ? mode->value == "rom" : !b.find_pin("we");
  n->set_enum_parameter_value(NLX_ENUM_PARAM_RAM_MODE, nlx_enum_value_by_text(NLX_ENUM_PARAM_RAM_MODE, rom ? "rom" : "single_port"));
  n->set_uint_parameter_value(NLX_UINT_PARAM_RAM_DATA_WIDTH, 1);
  n->set_uint_parameter_value(NLX_UINT_PARAM_RAM_DEPTH, words);
  // Only the file's name is stored; the file is not read here.
  if (const BLIF_BLOCK_PARAM* file = b.find_param("init_file")) {
    NLX_PARAM text;
    text.kind = NLX_PARAM_KIND::TEXT;
    text.id = NLX_TEXT_PARAM_INIT_FILE;
    text.text = file->value;
    n->set_parameter(text);
  }
  // init is written most significant word first: its last character is word 0.
  ZTL_BOOL_VECTOR contents(words);
  // With 4 words and init "0001", word 0 reads character 3, a '1', so bit 0 is set; "1000" sets
  // bit 3 instead. A character other than '1' sets nothing.
  if (const BLIF_BLOCK_PARAM* init = b.find_param("init"))
    for (size_t a = 0; a < words; ++a)
      if (init->value[words - 1 - a] == '1') contents.set(a);
  n->set_bitvec_parameter_value(NLX_FLAGS_PARAM_INIT_CONTENTS, contents);
  ++res.stats.rams;
  return n;
}

// Counts nets as the netlist writes them, before buffers are swept. A carry-out that reaches an
// adder's cin through a buffer therefore counts as feeding other logic: it leaves the chain
// through a carry-out cell, and the next adder brings it back through a carry-in cell.
void IMPORTER::count_sinks()
{
  const size_t nets = blif.nets().size();
  m_carry_sinks.assign(nets, 0);
  m_other_sinks.assign(nets, 0);
  m_carry_driver.assign(nets, false);
  for (const BLIF_PORT& p : blif.outputs) ++m_other_sinks[p.net];
  for (const BLIF_LUT& l : blif.luts)
    for (BLIF_NET_ID in : l.inputs) ++m_other_sinks[in];
  for (const BLIF_LATCH& l : blif.latches) {
    ++m_other_sinks[l.d];
    if (l.clock != BLIF_NO_NET) ++m_other_sinks[l.clock];
  }
  for (const BLIF_BLOCK& b : blif.blocks)
    for (const BLIF_BLOCK_PIN& pin : b.pins) {
      // An output pin is no sink. Of the outputs, only an adder's cout is noted, because
      // attach_carry_in must tell a real carry from an ordinary signal.
      if (pin.output) {
        if (b.model == BLIF_BLOCK_MODEL::ADDER && pin.formal == "cout") m_carry_driver[pin.net] = true;
        continue;
      }
      if (b.model == BLIF_BLOCK_MODEL::ADDER && pin.formal == "cin") ++m_carry_sinks[pin.net];
      else ++m_other_sinks[pin.net];
    }
}

// The tables give an operand's value for each input combination: 0xAAAA follows DATAA, 0xCCCC
// follows DATAB and 0 is constant. The terminals come back unconnected; both operands and the
// carry-in must still be connected or tied.
NLX_ATOM_NODE* IMPORTER::make_chain_cell(const std::string& base, uint16_t a, uint16_t b)
{
  NLX_ATOM_NODE* n = make(NLX_ATOM_TYPE_LCELL_COMB, base);
  n->create_input_term(NLX_IPORT::DATAA);
  n->create_input_term(NLX_IPORT::DATAB);
  n->create_input_term(NLX_IPORT::ARITH);
  n->create_output_term(NLX_OPORT::COUT);
  n->create_output_term(NLX_OPORT::SUMOUT);
  n->set_lutmask(NLX_LUTMASK(6, CUT_LCELL_UTIL::arithmetic_table(a, b)));
  ++res.stats.chain_cells;
  return n;
}

// Leaves the operands and the carry-in open. run() connects them once every adder exists, so a
// chain may be listed in any order.
NLX_ATOM_NODE* IMPORTER::make_adder(const BLIF_BLOCK& b)
{
  const BLIF_BLOCK_PIN* sum = b.find_pin("sumout");
  const BLIF_BLOCK_PIN* cout = b.find_pin("cout");
  std::string name = b.name;
  // An unnamed adder is named after its sum net, else its carry net, as LUTs are named after their
  // output.
  if (name.empty()) name = sum ? blif.net_name(sum->net) : cout ? blif.net_name(cout->net) : std::string("adder");
  // Operand a is DATAA, operand b is DATAB.
  NLX_ATOM_NODE* n = make_chain_cell(name, 0xAAAA, 0xCCCC);
  if (m_line_trait) m_traits.set_value(*m_line_trait, n, OWLT::VALUE(int32_t(b.line)));
  if (sum) m_driver[sum->net] = n->get_output_term_by_type(NLX_OPORT::SUMOUT);
  if (cout) {
    NLX_ATOM_OTERM* carry = n->get_output_term_by_type(NLX_OPORT::COUT);
    m_driver[cout->net] = carry;
    // A carry-out that feeds a carry-in skips this and stays on the chain; check_blocks has made
    // sure that it has no other sink. One that nothing reads needs no extra cell either.
    if (m_carry_sinks[cout->net] == 0 && m_other_sinks[cout->net] > 0) {
      // The carry leaves the chain: a cell of its own passes it to its sum
      // (operands 0, so sum = carry-in), which drives the net.
      NLX_ATOM_NODE* out = make_chain_cell(blif.net_name(cout->net), 0, 0);
      out->get_input_term_by_type(NLX_IPORT::DATAA)->set_gnd();
      out->get_input_term_by_type(NLX_IPORT::DATAB)->set_gnd();
      nlx_connect(CUT_LCELL_UTIL::get_carry_in(out), carry);
      // Replaces the entry made above, so that the net's readers connect to the extra cell's sum.
      // With operands 0, a carry of 1 gives 0 + 0 + 1, a sum of 1.
      m_driver[cout->net] = out->get_output_term_by_type(NLX_OPORT::SUMOUT);
    }
  }
  return n;
}

// The adder before this one must already be in m_driver. May make one more cell, so atoms are
// still added during the connecting pass.
void IMPORTER::attach_carry_in(NLX_ATOM_NODE* cell, const BLIF_BLOCK& b)
{
  NLX_ATOM_ITERM* cin = CUT_LCELL_UTIL::get_carry_in(cell);
  const BLIF_BLOCK_PIN* pin = b.find_pin("cin");
  if (!pin) return cin->set_gnd();  // no carry to read: 0
  const BLIF_NET_ID net = pin->net;
  // A carry net read by a cin has no carry-out cell, so its driver is the previous adder's COUT
  // itself. The constant can be tested without m_root because sweep_buffers copies it to the nets
  // it sweeps.
  if (m_carry_driver[net] || m_constant[net] != NO_CONSTANT) return attach(cin, net);
  // Any other signal enters the chain through a cell whose carry-out is its
  // operands' majority: both operands are the signal and its carry-in is free.
  NLX_ATOM_NODE* in = make_chain_cell(blif.net_name(net) + "~carry_in", 0xAAAA, 0xAAAA);
  // With the signal at 1 the cell adds 1 + 1 + 0 = 2, which carries 1; with the signal at 0 it
  // adds 0 and carries 0. The adder's carry-in thus equals the signal.
  attach(in->get_input_term_by_type(NLX_IPORT::DATAA), net);
  attach(in->get_input_term_by_type(NLX_IPORT::DATAB), net);
  CUT_LCELL_UTIL::get_carry_in(in)->set_gnd();
  nlx_connect(cin, in->get_output_term_by_type(NLX_OPORT::COUT));
}

// A LUT without inputs has a single table entry, bit 0 of its mask, and that is the net's value:
// mask 1 gives constant 1, mask 0 constant 0. No atom is made for it later; attach ties the sinks
// instead.
void IMPORTER::find_constants()
{
  m_constant.assign(blif.nets().size(), NO_CONSTANT);
  for (const BLIF_LUT& l : blif.luts)
    if (l.inputs.empty()) {
      m_constant[l.output] = int(l.mask & 1u);
      ++res.stats.constants;
    }
}

// Must follow find_constants, which resets the whole vector. From here on an undriven net is
// handled as a constant and cannot be told from one.
void IMPORTER::tie_undriven_nets()
{
  size_t named = 0, more = 0;
  for (const BLIF_UNDRIVEN_NET& u : blif_undriven_nets(blif)) {
    const std::string& name = blif.net_name(u.net);
    // yosys's name of its constant 1 (write_blif -impltf leaves it undriven).
    const int value = name == "$true" ? 1 : 0;
    m_constant[u.net] = value;
    ++res.stats.constants;
    ++res.stats.undriven;
    // The limit holds for ground ties only. With PLACE_UNDRIVEN_NAMED + 3 of them, the first
    // PLACE_UNDRIVEN_NAMED are named and the last warning counts 3 more; a tie to VCC is always
    // named.
    if (value == 0 && named == PLACE_UNDRIVEN_NAMED) {
      ++more;
      continue;
    }
    if (value == 0) ++named;
    res.warnings.push_back(BLIF_DIAGNOSTIC{file_label(blif), u.line,
                                           fmt::format("net '{}' is used but never driven; tied to {}", name,
                                                       value == 1 ? "VCC" : "ground")}
                               .text());
  }
  if (more > 0) warning(fmt::format("and {} more used but never driven nets, tied to ground", more));
}

// Needs the constants of both earlier steps, as it copies them along buffers. It removes nothing
// itself: it marks the LUTs, for which run() makes no atom, and points their output nets at the
// net they repeat.
void IMPORTER::sweep_buffers()
{
  const size_t nets = blif.nets().size();
  m_root.resize(nets);
  // Every net starts as its own root, and m_swept is filled, even with sweeping turned off,
  // because attach and run() index both vectors regardless.
  for (size_t n = 0; n < nets; ++n) m_root[n] = BLIF_NET_ID(n);
  m_swept.assign(blif.luts.size(), false);
  if (!opt.sweep_buffers) return;
  // Nets that a latch names as its clock. A buffer driving such a net is kept, so the clock net
  // has a driver of its own.
  std::vector<bool> clock(nets, false);
  for (const BLIF_LATCH& l : blif.latches)
    if (l.clock != BLIF_NO_NET) clock[l.clock] = true;
  std::vector<BLIF_NET_ID> input_of(nets, BLIF_NO_NET);  // by buffer output
  for (size_t i = 0; i < blif.luts.size(); ++i) {
    const BLIF_LUT& l = blif.luts[i];
    // Bit 0 is the output for input 0 and bit 1 for input 1, so binary 10 passes the input on. An
    // inverter has 01 and stays a LUT.
    if (l.inputs.size() != 1 || (l.mask & 3u) != 2u) continue;  // the identity of one input
    if (clock[l.output]) {
      ++res.stats.kept_buffers;
      continue;
    }
    m_swept[i] = true;
    input_of[l.output] = l.inputs[0];
    ++res.stats.swept_buffers;
  }
  // Chains of buffers end at a net that is no buffer's output (the checks
  // refused loops).
  for (size_t n = 0; n < nets; ++n) {
    // With buffers from a to b and from b to c, both b and c get root a. A kept clock buffer has
    // no entry in input_of, so the walk stops at its output.
    BLIF_NET_ID root = BLIF_NET_ID(n);
    while (input_of[root] != BLIF_NO_NET) root = input_of[root];
    m_root[n] = root;
    // Lets later code test a net's own entry: the output of a buffer fed by constant 1 is constant
    // 1 too.
    if (root != n) m_constant[n] = m_constant[root];
  }
}

// Called after the logic, IO and clock buffer atoms are made, so an alias cannot take a name one
// of them would have got.
void IMPORTER::name_alias(BLIF_NET_ID net)
{
  const BLIF_NET_ID root = m_root[net];
  NLX_ATOM_OTERM* driver = m_constant[root] == NO_CONSTANT ? m_driver[root] : nullptr;
  const std::string& alias = blif.net_name(net);
  // A constant has no output to name; a name an atom has already finds that atom.
  if (!driver || name_taken(alias)) return;
  // The alias needs a name to refer to as its origin; an output without one takes the name of its
  // atom.
  if (!driver->get_instance_name()) driver->set_instance_name(driver->get_my_node()->get_instance_name());
  ARX_INSTANCE_NAME* name = ns.create_instance_name(alias);
  m_taken.insert(alias);
  name->set_flag(ARX_INAME_FLAG_NET_ALIAS);
  name->set_origin(driver->get_instance_name());
  ++res.stats.aliases;
}

// Checks first, then changes the design: each return on an error comes before the first atom is
// made, so a refused netlist adds none. After the checks come the constants and swept buffers, the
// atoms with their outputs, the aliases, the connections and last the instance ports. Moving a
// connection ahead of the atoms it reads would leave terminals unconnected without a message.
void IMPORTER::run()
{
  m_line_trait = m_traits.find_or_create_definition(OWLT::OBJECT_KIND::NODE, OWLT::TYPE_INT32,
                                                    PIV_TRAIT_NAME(PLACE_TRAIT_BLIF_LINE, "blif"), OWLT::VALUE(int32_t(-1)));
  m_net_trait = m_traits.find_or_create_definition(OWLT::OBJECT_KIND::ITERM, OWLT::TYPE_TEXT,
                                                   PIV_TRAIT_NAME(PLACE_TRAIT_BLIF_NET, "blif"));
  const std::string file = file_label(blif);
  if (nl.atom_count() != 0) {
    res.errors.push_back(fmt::format("{}: the design already holds {} atoms; import needs an empty design", file, nl.atom_count()));
    return;
  }
  const DEV_DEVICE* dev = design.device();
  if (!dev) {
    res.errors.push_back(fmt::format("{}: the design has no device ({})", file,
                                     design.device_error().empty() ? std::string("no part chosen") : design.device_error()));
    return;
  }

  // ---- checks that refuse the netlist; nothing is made before they pass
  for (const BLIF_DIAGNOSTIC& d : blif_check(blif, {.undriven_nets_are_errors = false})) res.errors.push_back(d.text());
  // A latch without a stated type is accepted and works as rising-edge: only the falling-edge type
  // inverts its clock below.
  for (const BLIF_LATCH& l : blif.latches) {
    if (l.type == BLIF_LATCH_TYPE::UNSPECIFIED || l.type == BLIF_LATCH_TYPE::RISING_EDGE ||
        l.type == BLIF_LATCH_TYPE::FALLING_EDGE)
      continue;
    error(l.line, fmt::format("latch '{}' of type '{}' is not supported: the device's registers are edge-triggered (re or fe)",
                              blif.net_name(l.q), blif_latch_type_name(l.type)));
  }
  const DEV_DIE_INFO* die = dev->get_die_info();
  const SITE_COUNTS sites = count_sites(die);
  count_sinks();
  check_blocks(sites);
  // The problems found so far are reported together instead of stopping at the first.
  if (!res.errors.empty()) return;

  const int ports = int(blif.inputs.size() + blif.outputs.size());
  res.stats.inputs = int(blif.inputs.size());
  res.stats.outputs = int(blif.outputs.size());
  res.io_mode = opt.io_mode;
  // Each port needs one pad, and exactly as many ports as pads still fit. Too many ports are an
  // error only if pads were asked for; the automatic mode falls back to virtual pins with a
  // warning.
  if (opt.io_mode == PLACE_IO_MODE::PADS && ports > sites.pads) {
    res.errors.push_back(fmt::format(
        "{}: {} primary inputs and outputs need {} pads; {} has {} (set place_import_io=virtual to make them virtual pins)",
        file, ports, ports, design.part_name(), sites.pads));
    return;
  }
  if (opt.io_mode == PLACE_IO_MODE::AUTO) {
    res.io_mode = ports <= sites.pads ? PLACE_IO_MODE::PADS : PLACE_IO_MODE::VIRTUAL;
    if (res.io_mode == PLACE_IO_MODE::VIRTUAL)
      warning(fmt::format("{} primary inputs and outputs do not fit on the {} pads of {}; they are virtual pins", ports,
                          sites.pads, design.part_name()));
  }
  const bool pads = res.io_mode == PLACE_IO_MODE::PADS;

  // ---- constants, swept buffers and clocks
  const size_t nets = blif.nets().size();
  m_driver.assign(nets, nullptr);
  // The order is fixed: find_constants resets m_constant, tie_undriven_nets adds to it, and
  // sweep_buffers spreads the result along buffers.
  find_constants();
  tie_undriven_nets();
  sweep_buffers();
  std::vector<BLIF_NET_ID> clock_nets;
  // The index in clock_nets of a net used as a clock, else -1. It goes by the net the latch names,
  // not by its root.
  std::vector<int> clock_of(nets, -1);
  for (const BLIF_LATCH& l : blif.latches) {
    if (l.clock == BLIF_NO_NET) {
      warning(fmt::format("latch '{}' (line {}) has no clock", blif.net_name(l.q), l.line));
      continue;
    }
    // A constant clock needs no buffer and is tied through attach later; a clock seen before is
    // already listed.
    if (m_constant[l.clock] != NO_CONSTANT || clock_of[l.clock] >= 0) continue;
    clock_of[l.clock] = int(clock_nets.size());
    clock_nets.push_back(l.clock);
    res.clocks.push_back(blif.net_name(l.clock));
  }
  res.stats.clocks = int(clock_nets.size());
  // Clocks get buffers in the order the latches first name them: with 5 clocks and 4 sites, clocks
  // 0 to 3 are buffered and clock 4 uses core routing.
  const int buffered = opt.clock_buffers ? std::min<int>(int(clock_nets.size()), sites.clock_buffers) : 0;
  if (opt.clock_buffers && buffered < int(clock_nets.size()))
    warning(fmt::format("{} clocks but {} has {} clock buffers; '{}' and the clocks after it run on core routing",
                        clock_nets.size(), design.part_name(), sites.clock_buffers,
                        blif.net_name(clock_nets[size_t(buffered)])));

  // ---- atoms: logic first, so that LUTs and registers carry their net names
  std::vector<NLX_ATOM_NODE*> luts(blif.luts.size(), nullptr);
  for (size_t i = 0; i < blif.luts.size(); ++i) {
    const BLIF_LUT& l = blif.luts[i];
    // Leaves the entry in luts null for swept buffers and constants; the connecting loop skips
    // those.
    if (m_swept[i] || m_constant[l.output] != NO_CONSTANT) continue;
    NLX_ATOM_NODE* n = make(NLX_ATOM_TYPE_LCELL_COMB, blif.net_name(l.output));
    // Input k of the table is the terminal DATAA + k. The connecting loop uses the same rule, so
    // the mask can be taken over without reordering.
    for (size_t k = 0; k < l.inputs.size(); ++k) n->create_input_term(uint16_t(NLX_IPORT::DATAA + k));
    m_driver[l.output] = n->create_output_term(NLX_OPORT::COMBOUT);
    n->set_lutmask(NLX_LUTMASK(uint32_t(l.inputs.size()), l.mask));
    if (m_line_trait) m_traits.set_value(*m_line_trait, n, OWLT::VALUE(int32_t(l.line)));
    luts[i] = n;
    ++res.stats.luts;
  }
  std::vector<NLX_ATOM_NODE*> regs(blif.latches.size(), nullptr);
  for (size_t i = 0; i < blif.latches.size(); ++i) {
    const BLIF_LATCH& l = blif.latches[i];
    NLX_ATOM_NODE* n = make(NLX_ATOM_TYPE_FF, blif.net_name(l.q));
    n->create_input_term(NLX_IPORT::D);
    // Made even for a latch without a clock; the terminal then stays unconnected.
    n->create_input_term(NLX_IPORT::CLK);
    m_driver[l.q] = n->create_output_term(NLX_OPORT::Q);
    n->set_enum_parameter_value(PLACE_ENUM_PARAM_POWER_UP, int(l.init));
    if (m_line_trait) m_traits.set_value(*m_line_trait, n, OWLT::VALUE(int32_t(l.line)));
    regs[i] = n;
    ++res.stats.registers;
  }
  std::vector<NLX_ATOM_NODE*> blocks(blif.blocks.size(), nullptr);
  for (size_t i = 0; i < blif.blocks.size(); ++i)
    switch (blif.blocks[i].model) {
      case BLIF_BLOCK_MODEL::PLL: blocks[i] = make_pll(blif.blocks[i]); break;
      case BLIF_BLOCK_MODEL::RAM: blocks[i] = make_ram(blif.blocks[i]); break;
      case BLIF_BLOCK_MODEL::ADDER: blocks[i] = make_adder(blif.blocks[i]); break;
    }
  for (const BLIF_PORT& p : blif.inputs) {
    const std::string& name = blif.net_name(p.net);
    if (pads) {
      // The signal runs from the pad's output through the input buffer, whose output drives the
      // net.
      NLX_ATOM_NODE* pad = make(NLX_ATOM_TYPE_IOPAD, name + "~pad");
      NLX_ATOM_OTERM* pad_out = pad->create_output_term(NLX_OPORT::PAD);
      NLX_ATOM_NODE* ibuf = make(NLX_ATOM_TYPE_IBUF, name + "~input");
      nlx_connect(ibuf->create_input_term(NLX_IPORT::IBUF_PAD), pad_out);
      m_driver[p.net] = ibuf->create_output_term(NLX_OPORT::IO_BUF);
      ++res.stats.pads;
    } else {
      NLX_ATOM_NODE* v = make(NLX_ATOM_TYPE_LCELL_COMB, name + "~vpin");
      m_driver[p.net] = v->create_output_term(NLX_OPORT::COMBOUT);
      // An input's virtual pin is a LUT without inputs; the VPIN bit, not the mask, marks it as a
      // port, and place_is_virtual_pin looks for that bit.
      v->set_lutmask(NLX_LUTMASK(0, 0));
      v->set_bit(NLX_ATOM_BITS_VPIN);
      ++res.stats.virtual_pins;
    }
  }
  // Comes after the input ports because attach needs the driver, and an output may be fed straight
  // from an input.
  for (const BLIF_PORT& p : blif.outputs) {
    const std::string& name = blif.net_name(p.net);
    if (pads) {
      NLX_ATOM_NODE* obuf = make(NLX_ATOM_TYPE_OBUF, name + "~output");
      attach(obuf->create_input_term(NLX_IPORT::OBUF_DATA), p.net);
      NLX_ATOM_OTERM* obuf_out = obuf->create_output_term(NLX_OPORT::IO_BUF);
      NLX_ATOM_NODE* pad = make(NLX_ATOM_TYPE_IOPAD, name + "~pad");
      nlx_connect(pad->create_input_term(NLX_IPORT::PAD_FROM_OBUF), obuf_out);
      ++res.stats.pads;
    } else {
      NLX_ATOM_NODE* v = make(NLX_ATOM_TYPE_LCELL_COMB, name + "~vpin");
      attach(v->create_input_term(NLX_IPORT::DATAA), p.net);
      v->create_output_term(NLX_OPORT::COMBOUT);
      // Passes its one input on: bit 1 of the mask is set and bit 0 is clear.
      v->set_lutmask(NLX_LUTMASK(1, 0x2));
      v->set_bit(NLX_ATOM_BITS_VPIN);
      ++res.stats.virtual_pins;
    }
  }
  // Stays null for the clocks beyond the number of buffers; registers and instance ports test for
  // that.
  std::vector<NLX_ATOM_OTERM*> clock_driver(clock_nets.size(), nullptr);
  for (int c = 0; c < buffered; ++c) {
    const BLIF_NET_ID net = clock_nets[size_t(c)];
    NLX_ATOM_NODE* buf = make(NLX_ATOM_TYPE_CLKBUF, blif.net_name(net) + "~clkbuf");
    // The buffer reads the clock net's ordinary driver. That entry in m_driver is not replaced, so
    // sinks other than register clocks still read the net ahead of the buffer.
    attach(buf->create_input_term(NLX_IPORT::CLKBUF_IN), net);
    clock_driver[size_t(c)] = buf->create_output_term(NLX_OPORT::CLKBUF_OUT);
    clock_driver[size_t(c)]->set_auto_global(true);  // promoted by the fitter, not asked for
    ++res.stats.clock_buffers;
  }
  for (size_t i = 0; i < blif.luts.size(); ++i)
    if (m_swept[i]) name_alias(blif.luts[i].output);

  // ---- connections of the logic
  for (size_t i = 0; i < blif.luts.size(); ++i) {
    if (!luts[i]) continue;
    const BLIF_LUT& l = blif.luts[i];
    for (size_t k = 0; k < l.inputs.size(); ++k)
      attach(luts[i]->get_input_term_by_type(uint16_t(NLX_IPORT::DATAA + k)), l.inputs[k]);
  }
  for (size_t i = 0; i < blif.latches.size(); ++i) {
    const BLIF_LATCH& l = blif.latches[i];
    NLX_ATOM_NODE* r = regs[i];
    attach(r->get_input_term_by_type(NLX_IPORT::D), l.d);
    if (l.clock == BLIF_NO_NET) continue;
    NLX_ATOM_ITERM* clk = r->get_input_term_by_type(NLX_IPORT::CLK);
    const int c = clock_of[l.clock];
    // Unbuffered clocks and constant clocks, whose index is -1, go through attach like an ordinary
    // input.
    if (c >= 0 && clock_driver[size_t(c)]) {
      nlx_connect(clk, clock_driver[size_t(c)]);
      clk->set_global(NLX_GLOBAL_CONNECT);
    } else {
      attach(clk, l.clock);
    }
    if (l.type == BLIF_LATCH_TYPE::FALLING_EDGE) clk->invert();
  }
  for (size_t i = 0; i < blif.blocks.size(); ++i) {
    NLX_ATOM_NODE* n = blocks[i];
    if (blif.blocks[i].model == BLIF_BLOCK_MODEL::ADDER) {
      // A missing operand reads 0.
      for (auto [formal, type] : {std::pair{"a", NLX_IPORT::DATAA}, std::pair{"b", NLX_IPORT::DATAB}}) {
        NLX_ATOM_ITERM* t = n->get_input_term_by_type(type);
        // Operand a goes to DATAA and b to DATAB, matching the tables make_adder gave the cell.
        if (const BLIF_BLOCK_PIN* pin = blif.blocks[i].find_pin(formal)) attach(t, pin->net);
        else t->set_gnd();
      }
      attach_carry_in(n, blif.blocks[i]);
      continue;
    }
    for (const BLIF_BLOCK_PIN& pin : blif.blocks[i].pins) {
      if (pin.output) continue;
      NLX_ATOM_ITERM* t = nullptr;
      // The input names not tested for are taken as address pins: the text after "addr[" is
      // parsed, so "addr[12]" gives 12 and stoi stops at the bracket.
      if (pin.formal == "refclk") t = n->get_input_term_by_type(NLX_IPORT::PLL_REFCLK);
      else if (pin.formal == "d") t = n->get_input_term_by_type(NLX_IPORT::RAM_DATA, 0);
      else if (pin.formal == "we") t = n->get_input_term_by_type(NLX_IPORT::RAM_WE, 0);
      else if (pin.formal == "clk") t = n->get_input_term_by_type(NLX_IPORT::RAM_CLK0);
      else t = n->get_input_term_by_type(NLX_IPORT::RAM_ADDR, uint16_t(std::stoi(pin.formal.substr(5))));
      MSG_ASSERT(t != nullptr, "place_import");
      // A RAM's clock input takes its block's control lines, which core
      // routing reaches: it reads the clock net's driver, not a buffer.
      attach(t, pin.net);
    }
  }

  // ---- the formal ports of the model instances
  for (const BLIF_INSTANCE& inst : blif.instances)
    for (const BLIF_INSTANCE_PIN& pin : inst.pins) {
      NLX_INSTANCE_PORT port{inst.path, inst.model, pin.formal, pin.output, {}};
      const BLIF_NET_ID root = m_root[pin.net];
      // A port on a constant net gets no driver as carrier, but is still listed.
      if (m_constant[root] == NO_CONSTANT && m_driver[root]) port.carriers.push_back(m_driver[root]);
      // A buffered clock reaches the registers through a second output, the buffer's, so that is a
      // carrier too. The port's own net is tried before its root, and the first buffered one ends
      // the search.
      for (const BLIF_NET_ID net : {pin.net, root})
        if (const int c = clock_of[net]; c >= 0 && clock_driver[size_t(c)]) {
          port.carriers.push_back(clock_driver[size_t(c)]);
          break;
        }
      res.instance_ports.push_back(std::move(port));
    }
}

}  // namespace

const char* place_io_mode_name(PLACE_IO_MODE mode)
{
  switch (mode) {
    case PLACE_IO_MODE::AUTO: return "auto";
    case PLACE_IO_MODE::PADS: return "pads";
    case PLACE_IO_MODE::VIRTUAL: return "virtual";
  }
  return "?";
}

// Settings that are not present leave the defaults as they are. A bad value is reported only if
// the caller passes a list, and the import mode then keeps its default.
PLACE_IMPORT_OPTIONS PLACE_IMPORT_OPTIONS::from_settings(std::vector<std::string>* problems)
{
  PLACE_IMPORT_OPTIONS o;
  if (std::optional<std::string> io = cfg_find("place_import_io")) {
    std::string v;
    // Drops spaces and tabs wherever they are and ignores case, so " Pads" reads as pads. The cast
    // is needed because tolower is undefined for negative char values.
    for (char c : *io)
      if (c != ' ' && c != '\t') v += char(std::tolower(static_cast<unsigned char>(c)));
    if (v == "auto") o.io_mode = PLACE_IO_MODE::AUTO;
    else if (v == "pads") o.io_mode = PLACE_IO_MODE::PADS;
    else if (v == "virtual") o.io_mode = PLACE_IO_MODE::VIRTUAL;
    else if (problems)
      problems->push_back(fmt::format("setting place_import_io = \"{}\" is not auto, pads or virtual; the import uses auto", *io));
  }
  if (cfg_is_set("place_import_clock_buffers")) o.clock_buffers = cfg_is_on("place_import_clock_buffers", true);
  if (cfg_is_set("place_import_sweep_buffers")) o.sweep_buffers = cfg_is_on("place_import_sweep_buffers", true);
  return o;
}

// One error to a line, with no newline at the end; empty if there are none.
std::string PLACE_IMPORT_RESULT::error_text() const
{
  std::string out;
  for (const std::string& e : errors) {
    if (!out.empty()) out += '\n';
    out += e;
  }
  return out;
}

// On an error the statistics go back to their defaults, since run() fills in the port counts
// before the check for enough pads can refuse the netlist.
PLACE_IMPORT_RESULT place_import_blif(const BLIF_NETLIST& blif, NLX_DESIGN& design, const PLACE_IMPORT_OPTIONS& options)
{
  PLACE_IMPORT_RESULT res;
  IMPORTER(blif, design, options, res).run();
  if (!res.ok()) res.stats = PLACE_IMPORT_STATS{};
  return res;
}

// A file that cannot be read returns the reader's errors, and the design is not touched.
PLACE_IMPORT_RESULT place_import_blif_file(const std::string& path, NLX_DESIGN& design, const PLACE_IMPORT_OPTIONS& options)
{
  // The import runs the checks itself (undriven nets are no error there).
  BLIF_READ_RESULT r = blif_read_file(path, {.check = false});
  if (!r.ok()) {
    PLACE_IMPORT_RESULT res;
    for (const BLIF_DIAGNOSTIC& d : r.errors) res.errors.push_back(d.text());
    return res;
  }
  return place_import_blif(r.netlist, design, options);
}

// False for a null node. The bit is tested on LUT atoms only, the type run() gives virtual pins in
// both directions.
bool place_is_virtual_pin(const NLX_ATOM_NODE* node)
{
  return node && node->is_lcell_comb() && node->test_bit(NLX_ATOM_BITS_VPIN);
}
