// The public benchmark circuits: counts from the designs folder's README, LUT
// masks against a plain evaluation of the covers, and truncated and garbled
// copies that must end in a clear error (or a consistent netlist), never a crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "blif/blif.h"

namespace {

namespace fs = std::filesystem;

// Expected sizes of one circuit, as plain int; the test casts the netlist's vector sizes to int
// before comparing.
struct COUNTS {
  int luts;
  int latches;
};

// The table of ../shared/designs/README.md.
const std::map<std::string, COUNTS>& readme_counts()
{
  // Built once, on the first call, and keyed by the file name without its last extension:
  // "s38584.1.blif" has the stem "s38584.1", so the dot inside the name survives the lookup.
  static const std::map<std::string, COUNTS> counts = {
      {"alu4", {1173, 0}},   {"apex2", {1478, 0}},   {"apex4", {970, 0}},   {"bigkey", {691, 224}},
      {"des", {554, 0}},     {"diffeq", {868, 377}}, {"dsip", {688, 224}},  {"ex1010", {3093, 0}},
      {"misex3", {1158, 0}}, {"pdc", {3629, 0}},     {"s298", {1301, 8}},   {"s38584.1", {4163, 1260}},
      {"seq", {1325, 0}},    {"spla", {3005, 0}},    {"tseng", {797, 385}}, {"ex5p", {740, 0}},
  };
  return counts;
}

fs::path designs_dir()
{
  return fs::path(ZORVANT_DESIGNS_DIR) / "mcnc-lut6";
}

std::string read_file(const fs::path& path)
{
  // Binary mode keeps carriage returns and odd bytes as they are, so an offset into the string is
  // also an offset into the file.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> split_lines(const std::string& text)
{
  // Entry i holds line i + 1 of the text, which mask_from_rows relies on to turn a LUT's line
  // number into an index. The carriage return of a CRLF file is dropped, so a continuation
  // backslash is still the last character of its line.
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> words(const std::string& line)
{
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The LUT's function evaluated row by row from the file's text, one input
// assignment at a time.
uint64_t mask_from_rows(const std::vector<std::string>& lines, const BLIF_LUT& lut)
{
  // lut.line counts from 1 and is the line where the .names statement starts. The loop below steps
  // over lines that end in a backslash, so i comes to rest on the statement's last line and the
  // row scan starts right after it.
  size_t i = static_cast<size_t>(lut.line - 1);
  while (!lines[i].empty() && lines[i].back() == '\\') ++i;
  struct ROW {
    std::string plane;
    char out;
  };
  std::vector<ROW> rows;
  // The cover ends at the next line whose first word begins with a dot, or at the end of the file.
  // Blank lines are skipped first, because w[0] exists only when the line has a word.
  for (++i; i < lines.size(); ++i) {
    const auto w = words(lines[i]);
    if (w.empty()) continue;
    if (w[0][0] == '.') break;
    // A row of one word belongs to a LUT without inputs: the plane stays empty and the word itself
    // is the output value.
    rows.push_back(w.size() == 1 ? ROW{"", w[0][0]} : ROW{w[0], w[1][0]});
  }
  const size_t n = lut.inputs.size();
  uint64_t mask = 0;
  // Six inputs give 64 assignments, just as many as the mask has bits. With n = 0 the loop runs
  // once and an empty plane matches, so a constant sets or clears bit 0.
  for (uint64_t a = 0; a < (1ull << n); ++a) {
    bool matched = false;
    for (const ROW& row : rows) {
      bool match = true;
      for (size_t k = 0; k < n && match; ++k) {
        // Bit k of a is the value of input k, so the first column is the low bit: with two inputs
        // the row "10 1" matches a = 1 and sets mask bit 1.
        const char bit = ((a >> k) & 1u) ? '1' : '0';
        match = row.plane[k] == '-' || row.plane[k] == bit;
      }
      matched = matched || match;
    }
    // The first row's output value stands for the whole cover. For an off-set the bits are set
    // where no row matches: "11 0" matches a = 3 only and leaves 0x7. A cover without rows keeps
    // mask 0.
    const bool off_set = !rows.empty() && rows.front().out == '0';
    if (matched != off_set && !rows.empty()) mask |= 1ull << a;
  }
  return mask;
}

class BlifDesigns : public ::testing::Test {
protected:
  void SetUp() override
  {
    // A skip in SetUp also keeps the test body from running, so the tests can list the folder
    // without looking for it again.
    if (!fs::is_directory(designs_dir())) GTEST_SKIP() << "no designs folder at " << designs_dir();
  }
  static std::vector<fs::path> files()
  {
    std::vector<fs::path> paths;
    for (const auto& entry : fs::directory_iterator(designs_dir()))
      if (entry.path().extension() == ".blif") paths.push_back(entry.path());
    // A directory iterator gives its entries in no fixed order; sorting makes the failure output
    // comparable between runs.
    std::sort(paths.begin(), paths.end());
    return paths;
  }
};

TEST_F(BlifDesigns, EveryCircuitReadsWithTheReadmeCounts)
{
  const auto paths = files();
  // Equal sizes, together with the lookup of each stem in the loop, mean that the folder and the
  // table hold the same circuits.
  EXPECT_EQ(paths.size(), readme_counts().size());
  for (const fs::path& path : paths) {
    const std::string circuit = path.stem().string();
    SCOPED_TRACE(circuit);
    const auto expected = readme_counts().find(circuit);
    ASSERT_NE(expected, readme_counts().end()) << "not in the README table";

    const auto result = blif_read_file(path.string());
    ASSERT_TRUE(result.ok()) << result.error_text();
    const BLIF_NETLIST& nl = result.netlist;
    EXPECT_EQ(static_cast<int>(nl.luts.size()), expected->second.luts);
    EXPECT_EQ(static_cast<int>(nl.latches.size()), expected->second.latches);
    EXPECT_FALSE(nl.model.empty());

    for (const BLIF_LATCH& latch : nl.latches) {
      EXPECT_EQ(latch.type, BLIF_LATCH_TYPE::RISING_EDGE);
      ASSERT_NE(latch.clock, BLIF_NO_NET);
      EXPECT_EQ(nl.net(latch.clock).driver.kind, BLIF_DRIVER_KIND::PRIMARY_INPUT);
    }

    // The histogram by input count must add up to the LUT total, and a circuit with latches must
    // have exactly one clock.
    const BLIF_STATS stats = blif_stats(nl);
    int by_inputs = 0;
    for (int count : stats.luts_by_inputs) by_inputs += count;
    EXPECT_EQ(by_inputs, stats.luts);
    EXPECT_EQ(stats.clocks, nl.latches.empty() ? 0 : 1);
    EXPECT_GT(stats.logic_depth, 0);
    EXPECT_GT(stats.max_fanout, 1);

    const auto lines = split_lines(read_file(path));
    for (const BLIF_LUT& lut : nl.luts) {
      ASSERT_EQ(lut.mask, mask_from_rows(lines, lut)) << "LUT at line " << lut.line;
      // Every LUT drives its own net, and that net names it as its driver.
      EXPECT_EQ(nl.net(lut.output).driver.kind, BLIF_DRIVER_KIND::LUT);
    }
  }
}

// Checks a result of damaged input: either a clear error that names the file
// and a line of it, or a netlist the statistics can walk.
void expect_sane(const BLIF_READ_RESULT& result, const std::string& name, int line_count)
{
  if (!result.ok()) {
    for (const BLIF_DIAGNOSTIC& error : result.errors) {
      EXPECT_EQ(error.file, name);
      EXPECT_GE(error.line, 1);
      EXPECT_LE(error.line, line_count + 1);
      EXPECT_FALSE(error.problem.empty());
      // Searching backwards from position 0 can match only at the start, so this is a prefix test
      // for "name:line: ".
      EXPECT_EQ(error.text().rfind(name + ":" + std::to_string(error.line) + ": ", 0), 0u) << error.text();
    }
    return;
  }
  const BLIF_STATS stats = blif_stats(result.netlist);
  int by_inputs = 0;
  for (int count : stats.luts_by_inputs) by_inputs += count;
  EXPECT_EQ(by_inputs, stats.luts);
}

int count_lines(const std::string& text)
{
  // The text after the last newline counts as a line even when it is empty: "a\nb" and "a\n" both
  // give 2, and an empty text gives 1.
  return static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
}

const char* const FUZZ_FILES[] = {"s298.blif", "des.blif", "alu4.blif"};

TEST_F(BlifDesigns, TruncatedCopiesEndInAClearError)
{
  // The fixed seed makes the cuts the same in each run, so a failing offset can be reproduced.
  std::mt19937 random(7);
  for (const char* file : FUZZ_FILES) {
    const std::string text = read_file(designs_dir() / file);
    // Cuts before the end of ".end" must be refused; later ones lose only blanks.
    const size_t end_of_end = text.rfind(".end") + 4;
    std::vector<size_t> cuts = {0, 1, text.size() / 2, end_of_end - 1, end_of_end};
    for (int i = 0; i < 40; ++i) cuts.push_back(random() % text.size());
    for (int i = 0; i < 20; ++i) {
      // Cut right after a line end and right after a backslash.
      const size_t nl = text.find('\n', random() % text.size());
      // No newline is found when the search starts behind the last one; that draw then adds no
      // cut. The same goes for the backslash.
      if (nl != std::string::npos) cuts.push_back(nl + 1);
      const size_t bs = text.find('\\', random() % text.size());
      if (bs != std::string::npos) cuts.push_back(bs + 1);
    }
    for (size_t cut : cuts) {
      SCOPED_TRACE(std::string(file) + " cut at " + std::to_string(cut));
      const std::string part = text.substr(0, cut);
      const auto result = blif_read_text(part, file);
      EXPECT_EQ(result.ok(), cut >= end_of_end) << result.error_text();
      expect_sane(result, file, count_lines(part));
    }
  }
}

// Random edits that hit what the reader cares about: separators, comments,
// continuations, directives, cover characters, whole lines.
std::string garble(std::string text, std::mt19937& random)
{
  static const char* const INSERTS[] = {
      ".names a b c d e f g h\n",
      ".latch\n",
      ".latch x y zz clk 9\n",
      ".model other\n",
      ".end\n",
      ".subckt sub a=b\n",
      "\\\n",
      "# comment \\\n",
      "1-0 1\n",
      "\n.names\n",
      ".names n_n1 n_n1\n1 1\n",
      "\x01",
      "\xff\xfe",
      "\r\n",
      ".inputs\n",
  };
  static const char BYTES[] = {'\\', '#', '.', '\n', ' ', '0', '1', '-', '\0', '\t', 'x', '\xff'};
  const int edits = 1 + static_cast<int>(random() % 5);
  // The text can become empty through an erase, and the modulo below needs a size above zero, so
  // the edits stop there.
  for (int e = 0; e < edits && !text.empty(); ++e) {
    const size_t at = random() % text.size();
    switch (random() % 6) {
      case 0: text[at] = BYTES[random() % sizeof BYTES]; break;
      case 1: text.erase(at, 1 + random() % 200); break;
      case 2: text.insert(at, INSERTS[random() % std::size(INSERTS)]); break;
      case 3: {  // duplicate a line
        // If the character at this position is itself a newline, begin lies one past end, the
        // length comes out as 0 and nothing is inserted. A last line without a newline is left
        // alone.
        const size_t start = text.rfind('\n', at);
        const size_t begin = start == std::string::npos ? 0 : start + 1;
        const size_t end = text.find('\n', at);
        if (end != std::string::npos) text.insert(begin, text.substr(begin, end - begin + 1));
        break;
      }
      case 4: {  // move a block elsewhere
        const size_t length = std::min<size_t>(1 + random() % 300, text.size() - at);
        const std::string block = text.substr(at, length);
        text.erase(at, length);
        // The + 1 allows the block to land at the very end, and keeps the modulo valid when the
        // block was the whole text.
        text.insert(random() % (text.size() + 1), block);
        break;
      }
      default: text[at] = static_cast<char>(random() % 256); break;
    }
  }
  return text;
}

TEST_F(BlifDesigns, GarbledCopiesNeverCrash)
{
  // One generator runs through all the files, so a variant depends on the draws before it and is
  // reproduced by running the test from its start.
  std::mt19937 random(2024);
  int failed = 0;
  int total = 0;
  for (const char* file : FUZZ_FILES) {
    const std::string text = read_file(designs_dir() / file);
    for (int i = 0; i < 150; ++i) {
      const std::string garbled = garble(text, random);
      SCOPED_TRACE(std::string(file) + " variant " + std::to_string(i));
      const auto result = blif_read_text(garbled, file);
      expect_sane(result, file, count_lines(garbled));
      failed += result.ok() ? 0 : 1;
      ++total;
    }
  }
  // The edits are meant to hurt: most copies must be refused.
  EXPECT_GT(failed, total / 2);
}

}  // namespace
