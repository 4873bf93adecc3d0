// The debug form of partition rows: counts, separators, the one-line and
// multi-line layouts and the width estimate that chooses between them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plek_eco_partitions.h"

namespace {

using ROWS = std::vector<PLEK_ECO_REPORT_ROW>;

TEST(partition_rows, one_line_forms)
{
  const PLEK_DEBUG_LAYOUT layout{50, 2, 0, true};
  struct CASE {
    ROWS rows;
    const char* want;
  };
  const CASE cases[] = {
      {{}, "[0;]"},
      {{{PLEK_ECO_REPORT_CELL("top")}}, "[1; [1; (name: top, iname: None)]]"},
      {{{}}, "[1; [0;]]"},
      // Width 1 + (1 + 12 + 1 + 1) * 2 = 31: still one line.
      {{{PLEK_ECO_REPORT_CELL("a")}, {PLEK_ECO_REPORT_CELL("b")}},
       "[2; [1; (name: a, iname: None)], [1; (name: b, iname: None)]]"},
  };
  for (const CASE& c : cases) EXPECT_EQ(partition_rows_debug_text(c.rows, layout), c.want);
}

TEST(partition_rows, wide_lists_break_over_lines_and_narrow_rows_stay_on_one)
{
  // Three rows of one 5-letter cell: 1 + 3 * (1 + 18) = 58 >= 50, each row 19.
  const ROWS rows = {{PLEK_ECO_REPORT_CELL("alpha")}, {PLEK_ECO_REPORT_CELL("bravo")}, {PLEK_ECO_REPORT_CELL("delta")}};
  EXPECT_EQ(partition_rows_debug_text(rows, PLEK_DEBUG_LAYOUT{50, 2, 0, true}),
            "[3;\n"
            "  [1; (name: alpha, iname: None)],\n"
            "  [1; (name: bravo, iname: None)],\n"
            "  [1; (name: delta, iname: None)]\n"
            "]");
  // Without the multi-line flag everything stays on one line.
  EXPECT_EQ(partition_rows_debug_text(rows, PLEK_DEBUG_LAYOUT{50, 2, 0, false}),
            "[3; [1; (name: alpha, iname: None)], [1; (name: bravo, iname: None)], [1; (name: delta, iname: None)]]");
  // A row and a cell that reach the limit themselves break too, one level in.
  const ROWS wide = {{PLEK_ECO_REPORT_CELL(std::string(40, 'x'))}};
  EXPECT_EQ(partition_rows_debug_text(wide, PLEK_DEBUG_LAYOUT{50, 2, 0, true}),
            "[1;\n"
            "  [1;\n"
            "    (\n"
            "      name: " + std::string(40, 'x') + ",\n"
            "      iname: None\n"
            "    )\n"
            "  ]\n"
            "]");
}

}  // namespace
