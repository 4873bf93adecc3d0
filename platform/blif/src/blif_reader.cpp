// The BLIF reader: a line reader that joins continuation lines, drops
// comments and splits words (string views into the text), and a parser that
// builds the netlist statement by statement. The first syntax error ends the
// parse with one diagnostic.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>
#include <memory>
#include <new>
#include <optional>
#include <sys/stat.h>
#include <unordered_map>
#include <utility>
#include <vector>

#include "blif/blif.h"

namespace {

// The view points into the text given to the reader, so that text must outlive the word. Each word
// carries its own physical line, which lets an error in a continued statement name the line the
// word stands on.
struct WORD {
  std::string_view text;
  int line = 0;
};

// Thrown inside the reader only; blif_read_text turns it into a diagnostic.
struct SYNTAX_ERROR {
  int line = 0;
  std::string problem;
};

// The throw unwinds through PARSER::run to blif_read_text. Being [[noreturn]], it lets callers
// such as parse_init end on it without a return value, and code after a failed test can rely on
// the condition that was tested.
[[noreturn]] void fail(int line, std::string problem)
{
  throw SYNTAX_ERROR{line, std::move(problem)};
}

// How a word is quoted in messages: garbled input may hold anything, so
// control and non-ASCII bytes are escaped and very long words shortened.
std::string quoted(std::string_view word)
{
  constexpr size_t MAX_SHOWN = 40;
  std::string text = "'";
  for (size_t i = 0; i < word.size() && i < MAX_SHOWN; ++i) {
    const auto c = static_cast<unsigned char>(word[i]);
    if (c < 0x20 || c >= 0x7f)
      text += fmt::format("\\x{:02x}", c);
    else
      text += static_cast<char>(c);
  }
  if (word.size() > MAX_SHOWN) text += "...";
  text += "'";
  return text;
}

std::string columns(size_t n)
{
  return fmt::format("{} input {}", n, n == 1 ? "column" : "columns");
}

// '\r' counts as blank, so files with CRLF line ends split like LF ones. '\n' is missing because
// LINE_READER has already cut the text there.
bool is_blank(char c)
{
  return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

// Hands out logical lines: physical lines joined where one ends in '\',
// with '#' comments removed, as words. Blank logical lines are skipped.
class LINE_READER {
public:
  explicit LINE_READER(std::string_view text) : m_text(text) {}

  // The words of the next logical line; false at the end of the text.
  bool next(std::vector<WORD>& words)
  {
    words.clear();
    int continued_from = 0;
    while (m_pos < m_text.size()) {
      const size_t eol_pos = m_text.find('\n', m_pos);
      const size_t end = eol_pos == std::string_view::npos ? m_text.size() : eol_pos;
      std::string_view line = m_text.substr(m_pos, end - m_pos);
      m_pos = end == m_text.size() ? end : end + 1;
      const int number = ++m_line;

      const size_t hash = line.find('#');
      if (hash != std::string_view::npos) line = line.substr(0, hash);
      while (!line.empty() && is_blank(line.back())) line.remove_suffix(1);
      const bool continues = !line.empty() && line.back() == '\\';
      if (continues) line.remove_suffix(1);
      // Each physical line is split by itself, so a word cannot span a continuation: `ab\`
      // followed by `cd` gives the two words ab and cd.
      split(line, number, words);

      if (continues) {
        continued_from = number;
        continue;
      }
      continued_from = 0;
      if (!words.empty()) return true;
    }
    if (continued_from != 0) fail(continued_from, "line continuation '\\' at the end of the file");
    return !words.empty();
  }

  int last_line() const { return m_line; }
  std::string_view text() const { return m_text; }

private:
  static void split(std::string_view line, int number, std::vector<WORD>& words)
  {
    size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && is_blank(line[i])) ++i;
      const size_t start = i;
      while (i < line.size() && !is_blank(line[i])) {
        // Blank control characters have already ended the word, so a tab does not get here. Bytes
        // from 0x80 up pass, which lets UTF-8 names through.
        const auto c = static_cast<unsigned char>(line[i]);
        if (c < 0x20 || c == 0x7f)
          fail(number, fmt::format("unexpected control character 0x{:02x} (is this a BLIF text file?)", c));
        ++i;
      }
      if (i > start) words.push_back(WORD{line.substr(start, i - start), number});
    }
  }

  std::string_view m_text;
  size_t m_pos = 0;
  int m_line = 0;
};

// The directory is cut first, so dots in it do not count. `lib.d/cpu.v2.blif` gives cpu.v2; a
// leading dot does not start an extension, so `.blif` stays whole; a path ending in '/' gives top.
std::string file_stem(std::string_view path)
{
  const size_t slash = path.find_last_of('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  const size_t dot = path.rfind('.');
  if (dot != std::string_view::npos && dot > 0) path = path.substr(0, dot);
  return path.empty() ? std::string("top") : std::string(path);
}

// Reading and flattening are two phases. While reading, run() takes one logical line at a time,
// and statement() or cover_row() fills the netlist m_cur points at; uses of the file's own models
// are just recorded. After the last line, flatten() expands those uses into the top netlist. The
// open flags carry context between lines: rows belong to the last .names, .param and .cname to the
// last .subckt. An object is good for one run().
class PARSER {
public:
  PARSER(std::string_view text, BLIF_NETLIST& netlist) : m_lines(text), m_netlist(netlist), m_cur(&netlist)
  {
    // The top model sits at index 0 and writes straight into the caller's netlist, so it owns
    // nothing. find_model and the duplicate check in flatten() skip it.
    m_models.push_back(MODEL{&netlist, nullptr, {}, 0});
  }

  void run()
  {
    reserve();
    while (m_lines.next(m_words)) {
      const WORD& first = m_words.front();
      if (first.text.front() == '.') {
        // Must come before statement(): finish_cover writes the mask of the last LUT of m_cur, and
        // a following .names adds another LUT.
        finish_cover();
        statement();
      } else if (m_cover_open) {
        cover_row();
      } else {
        fail(first.line, fmt::format("unexpected text {} outside a .names cover", quoted(first.text)));
      }
    }
    finish_cover();
    if (m_model_line == 0 && !m_any_statement) fail(std::max(1, m_lines.last_line()), "no model in the file");
    if (!m_ended) fail(std::max(1, m_lines.last_line()), "missing .end (is the file cut short?)");
    // Waits for the whole file because a .subckt may name a model that is defined further down.
    flatten();
  }

private:
  // Sizes the netlist from the number of statements, so that it does not grow
  // (and copy itself) while it fills: nearly every statement drives a net.
  void reserve()
  {
    const std::string_view text = m_lines.text();
    // The first line has no newline before it, so it is counted apart. Indented statements are
    // missed, which costs at most some reallocation, as the count sets capacity only. 100
    // statements reserve 100 LUTs and 100 + 25 + 16 = 141 nets.
    size_t statements = !text.empty() && text[0] == '.' ? 1 : 0;
    for (size_t pos = text.find("\n."); pos != std::string_view::npos; pos = text.find("\n.", pos + 2)) ++statements;
    m_netlist.luts.reserve(statements);
    m_netlist.reserve_nets(statements + statements / 4 + 16);
  }

  void statement()
  {
    const WORD& keyword = m_words.front();
    const std::string_view k = keyword.text;
    const int line = keyword.line;
    // Tested before the m_ended check below because .model is the one statement allowed after
    // .end.
    if (k == ".model") {
      if (m_words.size() > 2) fail(m_words[2].line, ".model takes one name");
      if (m_ended) {
        // A further model of the hierarchy: it is read into a netlist of its
        // own and instantiated where a .subckt names it.
        if (m_words.size() < 2) fail(line, "a second .model needs a name (the name .subckt uses)");
        finish_use();
        MODEL model;
        model.owned = std::make_unique<BLIF_NETLIST>();
        model.netlist = model.owned.get();
        model.netlist->model = std::string(m_words[1].text);
        model.netlist->file_name = m_netlist.file_name;
        model.line = line;
        m_models.push_back(std::move(model));
        // m_cur stays good when m_models grows: the vector moves its MODEL entries, but the
        // netlist itself lives on the heap behind `owned`.
        m_cur = m_models.back().netlist;
        m_ended = false;
        m_block_open = false;
        return;
      }
      if (m_model_line != 0)
        fail(line, fmt::format("a .model must follow the .end of the model before (.model at line {} has no .end)",
                               m_models.back().line != 0 ? m_models.back().line : m_model_line));
      if (m_any_statement) fail(line, ".model after other statements");
      m_model_line = line;
      m_models.front().line = line;
      if (m_words.size() == 2) m_netlist.model = std::string(m_words[1].text);
      m_any_statement = true;
      return;
    }
    if (m_ended) fail(line, fmt::format("{} after .end", quoted(k)));
    m_any_statement = true;
    // These two return before the flags below are cleared, so several .param lines and a .cname
    // may follow the .subckt of a hard block in any order. The statements handled further down
    // close it.
    if (k == ".param" || k == ".cname") {
      k == ".param" ? param() : cname();
      return;
    }
    m_block_open = false;
    finish_use();
    if (k == ".inputs" || k == ".outputs") {
      auto& ports = k == ".inputs" ? m_cur->inputs : m_cur->outputs;
      for (size_t i = 1; i < m_words.size(); ++i)
        ports.push_back(BLIF_PORT{m_cur->add_net(m_words[i].text, m_words[i].line), m_words[i].line});
    } else if (k == ".names") {
      start_cover();
    } else if (k == ".latch") {
      latch();
    } else if (k == ".end") {
      if (m_words.size() > 1)
        fail(m_words[1].line, fmt::format("unexpected text {} after .end", quoted(m_words[1].text)));
      finish_use();
      m_ended = true;
    } else if (k == ".subckt") {
      subckt();
    } else if (k == ".gate" || k == ".mlatch") {
      fail(line, fmt::format("{} is not supported (map the design to .names and .latch first)", k));
    } else if (k == ".exdc") {
      fail(line, ".exdc is not supported");
    } else {
      fail(line, fmt::format("unknown statement {}", quoted(k)));
    }
  }

  // The last name is the output, the ones before it the inputs: `.names a b y` has names = 3 and
  // inputs = 2. The LUT is stored at once, while its rows gather in the m_cover_ fields until
  // finish_cover writes the mask.
  void start_cover()
  {
    const int line = m_words.front().line;
    const size_t names = m_words.size() - 1;
    if (names == 0) fail(line, ".names without an output net");
    const size_t inputs = names - 1;
    if (inputs > static_cast<size_t>(BLIF_TRUTH_TABLE::MAX_INPUTS))
      fail(line, fmt::format(".names with {} inputs (at most {})", inputs, BLIF_TRUTH_TABLE::MAX_INPUTS));
    BLIF_LUT& lut = m_cur->luts.emplace_back();
    lut.line = line;
    lut.inputs.reserve(inputs);
    for (size_t i = 1; i < names; ++i) lut.inputs.push_back(m_cur->add_net(m_words[i].text, m_words[i].line));
    lut.output = m_cur->add_net(m_words.back().text, m_words.back().line);
    m_cover_open = true;
    m_cover_inputs = static_cast<int>(inputs);
    m_cover_output = -1;
    m_cover_bits = 0;
  }

  void cover_row()
  {
    const WORD& first = m_words.front();
    const int n = m_cover_inputs;
    const WORD* plane = nullptr;
    const WORD* value = nullptr;
    // `.names y` has no input columns, so its row is the output value alone; plane stays null and
    // the cube is the whole of used_bits(0).
    if (n == 0) {
      if (m_words.size() != 1) fail(first.line, "cover row of a constant .names must be a single 0 or 1");
      value = &first;
    } else {
      if (m_words.size() != 2)
        fail(first.line,
             fmt::format("cover row must be {}, a space and an output value", columns(static_cast<size_t>(n))));
      plane = &m_words[0];
      value = &m_words[1];
    }
    if (value->text != "0" && value->text != "1")
      fail(value->line, fmt::format("bad output value {} in cover row (expected 0 or 1)", quoted(value->text)));
    const int output = value->text[0] - '0';
    if (m_cover_output >= 0 && output != m_cover_output)
      fail(value->line, "cover rows of one .names must all have the same output value (mixed 0 and 1)");
    m_cover_output = output;

    // Starts with the full table for n inputs, and each 0 or 1 column narrows it; '-' leaves it
    // alone. The row `1-0 1` yields used_bits(3) & variable_mask(0) & ~variable_mask(2).
    uint64_t cube = BLIF_TRUTH_TABLE::used_bits(n);
    if (plane != nullptr) {
      if (plane->text.size() != static_cast<size_t>(n))
        fail(plane->line,
             fmt::format("cover row {} has {}, expected {}", quoted(plane->text), columns(plane->text.size()), n));
      for (int i = 0; i < n; ++i) {
        const char c = plane->text[static_cast<size_t>(i)];
        if (c == '1')
          cube &= BLIF_TRUTH_TABLE::variable_mask(i);
        else if (c == '0')
          cube &= ~BLIF_TRUTH_TABLE::variable_mask(i);
        else if (c != '-')
          fail(plane->line, fmt::format("bad character {} in cover row (expected 0, 1 or -)",
                                        quoted(plane->text.substr(static_cast<size_t>(i), 1))));
      }
    }
    // Rows are joined by OR, so overlapping or repeated rows do no harm and their order does not
    // matter.
    m_cover_bits |= cube;
  }

  // Rows with output 1 list the on-set, rows with output 0 the off-set; no
  // rows at all is the constant 0.
  void finish_cover()
  {
    if (!m_cover_open) return;
    m_cover_open = false;
    const uint64_t used = BLIF_TRUTH_TABLE::used_bits(m_cover_inputs);
    // Without rows m_cover_output is still -1 and the bits are 0, which gives mask 0. For off-set
    // rows the complement also sets bits beyond the table, and `& used` clears them again.
    m_cur->luts.back().mask = m_cover_output == 0 ? ~m_cover_bits & used : m_cover_bits & used;
  }

  // The number of fields decides the form: 2 is input and output, 3 adds an init value, 4 adds a
  // type and control net instead, and 5 has type, control and init. Members not given keep the
  // defaults of BLIF_LATCH.
  void latch()
  {
    const int line = m_words.front().line;
    const size_t fields = m_words.size() - 1;
    if (fields < 2) fail(line, ".latch needs an input and an output net");
    if (fields > 5)
      fail(m_words[6].line, fmt::format("unexpected text {} in .latch (at most input, output, type, control, init)",
                                        quoted(m_words[6].text)));
    BLIF_LATCH latch;
    latch.line = line;
    latch.d = m_cur->add_net(m_words[1].text, m_words[1].line);
    latch.q = m_cur->add_net(m_words[2].text, m_words[2].line);
    if (fields == 3) {
      const WORD& w = m_words[3];
      if (parse_type(w.text)) fail(w.line, fmt::format("latch type {} needs a control net", quoted(w.text)));
      latch.init = parse_init(w, "bad latch init value {} (expected 0, 1, 2 or 3, or a type and a control net)");
    } else if (fields >= 4) {
      const WORD& type = m_words[3];
      const auto parsed = parse_type(type.text);
      if (!parsed)
        fail(type.line, fmt::format("unknown latch type {} (expected re, fe, ah, al or as)", quoted(type.text)));
      latch.type = *parsed;
      const WORD& control = m_words[4];
      // NIL stands for no clock, so no net of that name is made and latch.clock keeps its default.
      if (control.text != "NIL") latch.clock = m_cur->add_net(control.text, control.line);
      if (fields == 5) latch.init = parse_init(m_words[5], "bad latch init value {} (expected 0, 1, 2 or 3)");
    }
    m_cur->latches.push_back(latch);
  }

  // `.subckt pll|ram formal=actual ...`: the known hard blocks only.
  void subckt()
  {
    const int line = m_words.front().line;
    if (m_words.size() < 2) fail(line, ".subckt needs a model name (pll, ram or adder)");
    const WORD& model = m_words[1];
    BLIF_BLOCK block;
    block.line = line;
    // These three names win over a .model of the same name in the file. Other names go to use(),
    // and whether such a model exists is found out in flatten().
    if (model.text == "pll")
      block.model = BLIF_BLOCK_MODEL::PLL;
    else if (model.text == "ram")
      block.model = BLIF_BLOCK_MODEL::RAM;
    else if (model.text == "adder")
      block.model = BLIF_BLOCK_MODEL::ADDER;
    else if (model.text.starts_with("$_") && model.text.find("FF") != std::string_view::npos)
      fail(model.line, fmt::format(".subckt of model {} is not supported: it is a yosys flip-flop cell; write "
                                   "flip-flops as .latch (in yosys, run dffunmap before abc and write_blif)",
                                   quoted(model.text)));
    else
      return use(model);
    for (size_t i = 2; i < m_words.size(); ++i) {
      const WORD& w = m_words[i];
      const auto [formal, net] = connection(w);
      const std::optional<bool> output = formal_direction(block.model, formal);
      if (!output)
        fail(w.line, fmt::format("model {} has no pin {} ({})", blif_block_model_name(block.model), quoted(formal),
                                 block.model == BLIF_BLOCK_MODEL::PLL   ? "refclk, c0 to c8"
                                 : block.model == BLIF_BLOCK_MODEL::RAM ? "clk, we, d, addr[0] to addr[15], q"
                                                                        : "a, b, cin, cout, sumout"));
      if (block.find_pin(formal)) fail(w.line, fmt::format("pin {} is connected twice", quoted(formal)));
      block.pins.push_back(BLIF_BLOCK_PIN{std::string(formal), m_cur->add_net(net, w.line),
                                          *output, w.line});
    }
    m_cur->blocks.push_back(std::move(block));
    m_block_open = true;
  }

  // true: an output of the model; false: an input; none: no such pin.
  static std::optional<bool> formal_direction(BLIF_BLOCK_MODEL model, std::string_view formal)
  {
    if (model == BLIF_BLOCK_MODEL::PLL) {
      if (formal == "refclk") return false;
      if (formal.size() == 2 && formal[0] == 'c' && formal[1] >= '0' && formal[1] <= '8') return true;
      return std::nullopt;
    }
    if (model == BLIF_BLOCK_MODEL::ADDER) {
      if (formal == "a" || formal == "b" || formal == "cin") return false;
      if (formal == "cout" || formal == "sumout") return true;
      return std::nullopt;
    }
    if (formal == "clk" || formal == "we" || formal == "d") return false;
    if (formal == "q") return true;
    if (formal.starts_with("addr[") && formal.ends_with("]")) {
      // For `addr[12]` the size is 8, so substr(5, 2) cuts out 12. An empty index gives no number
      // and falls through to the "no such pin" result.
      const std::optional<uint64_t> bit = whole_number(formal.substr(5, formal.size() - 6));
      if (bit && *bit < 16) return false;
    }
    return std::nullopt;
  }

  // `.param name value` after a .subckt (or after another .param of it).
  void param()
  {
    const int line = m_words.front().line;
    // m_use_open and m_block_open are not set together: statement() clears both before subckt()
    // sets one. Past this test and the next, the last block of m_cur is the one the parameter
    // belongs to.
    if (m_use_open)
      fail(line, fmt::format(".param is not supported on a .subckt of model {} (a model of the file takes no "
                             "parameters)",
                             quoted(current_use().model)));
    if (!m_block_open) fail(line, ".param must follow a .subckt");
    if (m_words.size() != 3) fail(line, ".param takes a name and one value");
    BLIF_BLOCK& block = m_cur->blocks.back();
    const WORD& name = m_words[1];
    const WORD& value = m_words[2];
    if (block.find_param(name.text)) fail(name.line, fmt::format("parameter {} is given twice", quoted(name.text)));
    check_param(block.model, name, value);
    block.params.push_back(BLIF_BLOCK_PARAM{std::string(name.text), std::string(value.text), name.line});
  }

  // `.cname name` after a .subckt: the block's instance name.
  void cname()
  {
    const int line = m_words.front().line;
    if (m_use_open) {
      if (m_words.size() != 2) fail(line, ".cname takes one name");
      USE& u = current_use();
      if (!u.name.empty()) fail(line, fmt::format("the instance is already named {}", quoted(u.name)));
      u.name = std::string(m_words[1].text);
      return;
    }
    if (!m_block_open) fail(line, ".cname must follow a .subckt");
    if (m_words.size() != 2) fail(line, ".cname takes one name");
    BLIF_BLOCK& block = m_cur->blocks.back();
    if (!block.name.empty()) fail(line, fmt::format("the block is already named {}", quoted(block.name)));
    block.name = std::string(m_words[1].text);
  }

  // Takes digits only, with no sign or blanks. The limit of 12 digits keeps v at 999999999999 or
  // less, far inside 64 bits, so the loop cannot overflow.
  static std::optional<uint64_t> whole_number(std::string_view text)
  {
    if (text.empty() || text.size() > 12) return std::nullopt;
    uint64_t v = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + uint64_t(c - '0');
    }
    return v;
  }

  static void check_range(const WORD& value, std::string_view what, uint64_t low, uint64_t high)
  {
    const std::optional<uint64_t> v = whole_number(value.text);
    if (!v || *v < low || *v > high)
      fail(value.line, fmt::format("bad {} {} (expected a whole number from {} to {})", what, quoted(value.text), low,
                                   high));
  }

  static void check_param(BLIF_BLOCK_MODEL model, const WORD& name, const WORD& value)
  {
    const std::string_view n = name.text;
    if (model == BLIF_BLOCK_MODEL::ADDER) fail(name.line, fmt::format("model adder has no parameter {} (it has none)", quoted(n)));
    if (model == BLIF_BLOCK_MODEL::PLL) {
      const bool counter = n == "m" || n == "n" || (n.size() == 2 && n[0] == 'c' && n[1] >= '0' && n[1] <= '8');
      const bool phase = n.size() == 8 && n[0] == 'c' && n[1] >= '0' && n[1] <= '8' && n.substr(2) == "_phase";
      if (counter) return check_range(value, fmt::format("counter value of {}", n), 1, 512);
      if (phase) return check_range(value, fmt::format("phase shift (ps) of {}", n.substr(0, 2)), 0, 1000000);
      if (n == "bandwidth") {
        if (value.text != "auto" && value.text != "low" && value.text != "medium" && value.text != "high")
          fail(value.line, fmt::format("bad bandwidth {} (expected auto, low, medium or high)", quoted(value.text)));
        return;
      }
      fail(name.line, fmt::format("model pll has no parameter {} (m, n, c0 to c8, c0_phase to c8_phase, bandwidth)",
                                  quoted(n)));
    }
    if (n == "depth") return check_range(value, "memory depth", 1, 65536);
    if (n == "init_file") return;
    if (n == "init") {
      for (char c : value.text)
        if (c != '0' && c != '1')
          fail(value.line, fmt::format("bad character {} in init contents (expected 0 or 1)",
                                       quoted(std::string_view(&c, 1))));
      return;
    }
    if (n == "mode") {
      if (value.text != "single_port" && value.text != "rom")
        fail(value.line, fmt::format("bad RAM mode {} (expected single_port or rom)", quoted(value.text)));
      return;
    }
    fail(name.line, fmt::format("model ram has no parameter {} (depth, init, init_file, mode)", quoted(n)));
  }

  // Accepts the spellings blif_latch_type_name produces, apart from the empty one of UNSPECIFIED.
  // An unknown word is returned as no value rather than failed, as latch() also uses this to test
  // whether a word is a type.
  static std::optional<BLIF_LATCH_TYPE> parse_type(std::string_view text)
  {
    if (text == "re") return BLIF_LATCH_TYPE::RISING_EDGE;
    if (text == "fe") return BLIF_LATCH_TYPE::FALLING_EDGE;
    if (text == "ah") return BLIF_LATCH_TYPE::ACTIVE_HIGH;
    if (text == "al") return BLIF_LATCH_TYPE::ACTIVE_LOW;
    if (text == "as") return BLIF_LATCH_TYPE::ASYNCHRONOUS;
    return std::nullopt;
  }

  // The digit is cast straight to the enum, so the values of BLIF_LATCH_INIT have to stay in step
  // with the digits 0 to 3 of the file. `message` needs a single {} for the quoted word.
  static BLIF_LATCH_INIT parse_init(const WORD& word, fmt::format_string<std::string> message)
  {
    if (word.text.size() == 1 && word.text[0] >= '0' && word.text[0] <= '3')
      return static_cast<BLIF_LATCH_INIT>(word.text[0] - '0');
    fail(word.line, fmt::format(message, quoted(word.text)));
  }

  // A .subckt of a model of the file: flattened into the top model once the
  // whole file is read.
  struct USE {
    std::string model;
    std::string name;  // .cname; empty: "<model>_<k>"
    std::vector<std::pair<std::string, std::string>> pins;  // formal, actual
    // Runs parallel to pins: entry k is the line of pins[k], so both must be extended together.
    std::vector<int> pin_lines;
    int line = 0;
  };
  // `netlist` is the pointer to use in both cases: it leads to the caller's netlist for the top
  // model and to `owned` for the rest. `line` stays 0 for a top model without a .model statement.
  struct MODEL {
    BLIF_NETLIST* netlist = nullptr;
    std::unique_ptr<BLIF_NETLIST> owned;  // all but the top model
    std::vector<USE> uses;
    int line = 0;
  };

  USE& current_use() { return m_models.back().uses.back(); }
  void finish_use() { m_use_open = false; }

  // The formal and the net of one `formal=net` word of a .subckt line.
  std::pair<std::string_view, std::string_view> connection(const WORD& w)
  {
    // Splits at the first '=', so `a=b=c` connects formal a to net b=c. Both sides must have text.
    const size_t eq = w.text.find('=');
    if (eq == std::string_view::npos || eq == 0 || eq + 1 == w.text.size())
      fail(w.line, fmt::format("bad .subckt connection {} (expected formal=net)", quoted(w.text)));
    return {w.text.substr(0, eq), w.text.substr(eq + 1)};
  }

  // Records the instance without touching the nets of m_cur: which top net an actual means depends
  // on the instance being expanded, so outer_net settles it during flatten().
  void use(const WORD& model)
  {
    USE u;
    u.model = std::string(model.text);
    u.line = m_words.front().line;
    for (size_t i = 2; i < m_words.size(); ++i) {
      const WORD& w = m_words[i];
      const auto [formal, net] = connection(w);
      for (const auto& [f, a] : u.pins)
        if (f == formal) fail(w.line, fmt::format("pin {} is connected twice", quoted(formal)));
      u.pins.emplace_back(std::string(formal), std::string(net));
      u.pin_lines.push_back(w.line);
    }
    m_models.back().uses.push_back(std::move(u));
    m_use_open = true;
  }

  // The top model is left out of the search, so a .subckt cannot name it. The pointer stays good
  // during flatten(), when m_models no longer grows.
  const MODEL* find_model(std::string_view name) const
  {
    for (size_t i = 1; i < m_models.size(); ++i)
      if (m_models[i].netlist->model == name) return &m_models[i];
    return nullptr;
  }

  // Copies every instance of a file model into the top model: the nets of
  // an instance are named "<instance>|<net>", its ports are the nets its
  // .subckt connects, and instances inside it nest their names
  // ("<outer>|<inner>|<net>").
  void flatten()
  {
    for (size_t i = 1; i < m_models.size(); ++i)
      for (size_t j = 1; j < i; ++j)
        if (m_models[j].netlist->model == m_models[i].netlist->model)
          fail(m_models[i].line, fmt::format("model {} is defined twice (first at line {})",
                                             quoted(m_models[i].netlist->model), m_models[j].line));
    if (m_models.front().uses.empty()) return;
    std::vector<const MODEL*> stack{&m_models.front()};
    instantiate_uses(m_models.front(), "", {}, stack);
  }

  // `map`: net of `parent` -> net of the top netlist (for the nets of a
  // model instance); empty for the top model itself.
  void instantiate_uses(const MODEL& parent, const std::string& prefix, const std::vector<BLIF_NET_ID>& map,
                        std::vector<const MODEL*>& stack)
  {
    // Counts per model name within one parent: two unnamed uses of fa become fa_0 and fa_1.
    // Instances with a .cname do not advance it.
    std::unordered_map<std::string, int> unnamed;
    for (const USE& u : parent.uses) {
      const MODEL* callee = find_model(u.model);
      if (!callee)
        fail(u.line, fmt::format(".subckt of model {}, which the file does not define (known models: pll, ram, adder "
                                 "and the file's own .model's; flatten other models into .names and .latch first)",
                                 quoted(u.model)));
      // The stack holds the models being expanded, from the top down. Meeting the callee there
      // means endless recursion, so it is caught before the callee is copied: with top, a and b on
      // the stack, a use of a reports "top -> a -> b -> a".
      for (const MODEL* m : stack)
        if (m == callee) {
          std::string chain;
          for (const MODEL* n : stack) chain += (n->netlist->model.empty() ? std::string("top") : n->netlist->model) + " -> ";
          fail(u.line, fmt::format("model {} instantiates itself ({}{})", quoted(u.model), chain, u.model));
        }
      const BLIF_NETLIST& inner = *callee->netlist;
      std::string name = u.name;
      if (name.empty()) name = fmt::format("{}_{}", u.model, unnamed[u.model]++);
      const std::string inner_prefix = prefix.empty() ? name : prefix + "|" + name;
      // The callee's port nets take the nets the .subckt connects.
      std::vector<BLIF_NET_ID> inner_map(inner.nets().size(), BLIF_NO_NET);
      std::vector<bool> is_port(inner.nets().size(), false), is_output(inner.nets().size(), false);
      for (const BLIF_PORT& p : inner.inputs) is_port[p.net] = true;
      for (const BLIF_PORT& p : inner.outputs) is_port[p.net] = is_output[p.net] = true;
      BLIF_INSTANCE instance;
      instance.path = inner_prefix;
      instance.model = u.model;
      instance.line = u.line;
      for (size_t k = 0; k < u.pins.size(); ++k) {
        const auto& [formal, actual] = u.pins[k];
        const BLIF_NET_ID formal_net = inner.find_net(formal);
        if (formal_net == BLIF_NO_NET || !is_port[formal_net])
          fail(u.pin_lines[k], fmt::format("model {} has no port {} (.inputs and .outputs of its .model at line {})",
                                           quoted(u.model), quoted(formal), callee->line));
        inner_map[formal_net] = outer_net(actual, u.pin_lines[k], prefix, map, parent);
        instance.pins.push_back(
            BLIF_INSTANCE_PIN{formal, inner_map[formal_net], bool(is_output[formal_net]), u.pin_lines[k]});
      }
      m_netlist.instances.push_back(std::move(instance));
      // Has to follow the pins loop, so that connected ports keep the outer net. What is left,
      // internal nets and unconnected ports, gets a net of its own, such as u1|carry for net carry
      // of instance u1.
      for (size_t n = 0; n < inner.nets().size(); ++n)
        if (inner_map[n] == BLIF_NO_NET)
          inner_map[n] = m_netlist.add_net(inner_prefix + "|" + inner.nets()[n].name, inner.nets()[n].line);
      // BLIF_NO_NET is not an index into inner_map, so it is passed through unchanged.
      auto net = [&](BLIF_NET_ID id) { return id == BLIF_NO_NET ? BLIF_NO_NET : inner_map[id]; };
      blif_append_luts_and_latches(m_netlist, inner, net, true);
      for (const BLIF_BLOCK& b : inner.blocks) {
        BLIF_BLOCK copy = b;
        // Unnamed blocks stay unnamed; a bare prefix would look like a name.
        if (!copy.name.empty()) copy.name = inner_prefix + "|" + copy.name;
        for (BLIF_BLOCK_PIN& pin : copy.pins) pin.net = net(pin.net);
        m_netlist.blocks.push_back(std::move(copy));
      }
      stack.push_back(callee);
      instantiate_uses(*callee, inner_prefix, inner_map, stack);
      stack.pop_back();
    }
  }

  // The top-netlist net of a net named in `parent` (the top model itself
  // when `map` is empty).
  BLIF_NET_ID outer_net(const std::string& actual, int line, const std::string& prefix,
                        const std::vector<BLIF_NET_ID>& map, const MODEL& parent)
  {
    if (map.empty()) return m_netlist.add_net(actual, line);
    // Looks the net up without adding it, as the parent's netlist is shared by its instances and
    // must stay unchanged. Because the fallback name is fixed by prefix and actual, two .subckt
    // lines of one instance that name the same local net meet on it.
    const BLIF_NET_ID id = parent.netlist->find_net(actual);
    if (id != BLIF_NO_NET) return map[id];
    // A net the parent model names only in the .subckt: local to the parent's instance.
    return m_netlist.add_net(prefix + "|" + actual, line);
  }

  LINE_READER m_lines;
  BLIF_NETLIST& m_netlist;
  BLIF_NETLIST* m_cur;  // the model being read
  std::vector<MODEL> m_models;  // the top model first
  bool m_use_open = false;  // .cname may follow
  std::vector<WORD> m_words;
  int m_model_line = 0;
  bool m_any_statement = false;
  // Set by .end and cleared by each further .model, so at the end of the text it tells whether the
  // last model was closed.
  bool m_ended = false;
  bool m_cover_open = false;
  bool m_block_open = false;  // .param lines may follow
  int m_cover_inputs = 0;
  int m_cover_output = -1;  // -1 before the first row
  uint64_t m_cover_bits = 0;
};

}  // namespace

// The text is needed during the call only, since names are copied into the netlist as strings. A
// syntax error or lack of memory returns early: the netlist then holds what was read so far,
// without resolved drivers, and errors has one entry.
BLIF_READ_RESULT blif_read_text(std::string_view text, std::string_view file_name, const BLIF_READ_OPTIONS& options)
{
  BLIF_READ_RESULT result;
  BLIF_NETLIST& netlist = result.netlist;
  netlist.file_name = std::string(file_name);
  try {
    PARSER(text, netlist).run();
  } catch (const SYNTAX_ERROR& error) {
    result.errors.push_back(BLIF_DIAGNOSTIC{netlist.file_name, error.line, error.problem});
    return result;
  } catch (const std::bad_alloc&) {
    result.errors.push_back(BLIF_DIAGNOSTIC{netlist.file_name, 0, "not enough memory to read the netlist"});
    return result;
  }
  // Covers a file without .model as well as a .model without a name: `rtl/counter.blif` becomes
  // counter.
  if (netlist.model.empty()) netlist.model = file_stem(file_name);
  // Must follow the parse, which by then has flattened the instances: the LUTs, latches and blocks
  // copied from them drive nets too.
  netlist.resolve_drivers();
  if (options.check) result.errors = blif_check(netlist);
  return result;
}

BLIF_READ_RESULT blif_read_file(const std::string& path, const BLIF_READ_OPTIONS& options)
{
  auto cannot_read = [&path](int error) {
    BLIF_READ_RESULT result;
    result.netlist.file_name = path;
    result.errors.push_back(BLIF_DIAGNOSTIC{path, 0, fmt::format("cannot read the file ({})", std::strerror(error))});
    return result;
  };
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return cannot_read(errno);
  // Read in one piece: the size first, so that the text is allocated once.
  struct stat info {};
  // Asks the open file, not the path, so the size belongs to the file that is read even if the
  // path is replaced meanwhile.
  if (::fstat(::fileno(file.get()), &info) != 0) return cannot_read(errno);
  // Opening a directory for reading can succeed on Linux; this gives the plain reason before a
  // read fails.
  if (S_ISDIR(info.st_mode)) return cannot_read(EISDIR);
  std::string text;
  try {
    // Pipes and devices have no useful size, so they are read without a reservation. The size is a
    // hint: the loop reads to the end whatever it said.
    if (S_ISREG(info.st_mode) && info.st_size > 0) text.reserve(static_cast<size_t>(info.st_size));
    // Cleared so that a value left by an earlier call is not taken for the cause of a read error.
    errno = 0;
    char buffer[1 << 16];
    for (;;) {
      const size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
      text.append(buffer, got);
      // A short count means end of file or an error; ferror below tells them apart.
      if (got < sizeof buffer) break;
    }
  } catch (const std::bad_alloc&) {
    return cannot_read(ENOMEM);
  }
  if (std::ferror(file.get())) return cannot_read(errno != 0 ? errno : EIO);
  return blif_read_text(text, path, options);
}
