// Device families: the description a device is built from, the built-in
// family, description files, and the registry of known families and parts.
//
// A description names a family (wire architecture, delays) and its members
// (grid, column pattern, sectors, clocks, dies). Column pattern letters:
//   I  IO column (IO blocks; PLLs and the clock control block sit in IO tiles)
//   L  LAB column          U  RLAB column (LAB whose LUT positions are 645)
//   R  RAM column          D  MAC (DSP) column
//   .  empty column (no blocks; routing only)
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dev/dev_enums.h"
#include "gen/gen_result.h"

// Tracks of one wire kind per tile and direction.
struct DEV_WIRE_SPEC {
  uint16_t kind = 0;
  int tracks = 0;
  bool operator==(const DEV_WIRE_SPEC&) const = default;
};

// Delay of a routing element kind, in picoseconds: fixed part plus a part per
// tile of length (used by clock lines whose length varies).
struct DEV_DELAY_SPEC {
  uint16_t kind = 0;
  int32_t min_ps = 0;
  int32_t max_ps = 0;
  int32_t min_ps_per_tile = 0;
  int32_t max_ps_per_tile = 0;
  bool operator==(const DEV_DELAY_SPEC&) const = default;
};

struct DEV_MEMBER_DESCRIPTION {
  std::string name;                 // "ZX1S"; upper case
  int device_enum = 0;              // unique over all families, > 0
  std::string columns;              // one letter per column (see above)
  int rows = 0;
  std::vector<int> sector_x;        // inner sector boundaries (x where a sector column begins)
  std::vector<int> sector_y;        // inner sector boundaries (y where a sector row begins)
  int dies = 1;                     // identical dies side by side (1 or 2)
  int global_clocks = 8;            // clock buffers and global clock lines
  int row_clocks = 4;               // row clocks per row of a sector
  int lab_clocks = 3;               // LAB clock lines per LAB
  std::vector<std::pair<int, int>> plls;  // tiles of PLL blocks (IO tiles)
  std::pair<int, int> clkctrl{-1, -1};    // tile of the clock control block (IO tile); default left IO column, middle row
  std::vector<int> speed_grades{1, 2, 3};
  bool operator==(const DEV_MEMBER_DESCRIPTION&) const = default;

  int width() const { return int(columns.size()); }
};

struct DEV_FAMILY_DESCRIPTION {
  std::string name;                 // "ZX"
  int family_enum = 29;
  int base_family = 29;
  std::vector<DEV_WIRE_SPEC> wires; // empty: the default wire set
  std::vector<DEV_DELAY_SPEC> delays;  // overrides of the default delay table
  std::vector<DEV_MEMBER_DESCRIPTION> members;
  bool operator==(const DEV_FAMILY_DESCRIPTION&) const = default;

  const DEV_MEMBER_DESCRIPTION* find_member(std::string_view name) const;
};

// Outcome of reading or checking a description: a value or a message.
template <class T>
using DEV_RESULT = GEN_RESULT<T>;

// The built-in family "ZX":
//   ZX1S  small test member: 12 x 8 tiles (8 x 8 LABs incl. 2 RLAB columns,
//         a RAM and a MAC column, IO on both sides, 2 PLLs, 8 global clocks),
//         2 x 2 sectors;
//   ZX2M  medium member for examples: 42 x 24 tiles, mirrored column pattern,
//         2 x 2 sectors;
//   ZX3L  large member for benchmarks and the recompile placer: 142 x 60
//         tiles, 6720 LABs (134,400 LUT positions), 7 x 5 sectors;
//   ZX2D  two dies of the small member side by side.
const DEV_FAMILY_DESCRIPTION& dev_builtin_family();

// Default wire set and delay table of a family without overrides.
const std::vector<DEV_WIRE_SPEC>& dev_default_wires();
const std::vector<DEV_DELAY_SPEC>& dev_default_delays();

// Checks a description; the message names the member and what is wrong.
std::string dev_check_family(const DEV_FAMILY_DESCRIPTION& family);

// Description files are JSON:
//   {"family": "ZX", "family_enum": 29, "base_family": 29,
//    "wires": {"H4": 8, ...}, "delays": {"H4": [96, 120], "ROW_CLK": [30, 40, 1, 2], ...},
//    "members": [{"name": "ZX1S", "device_enum": 1, "columns": "IULLRLLULLDI",
//                 "rows": 8, "sector_x": [6], "sector_y": [4], "dies": 1,
//                 "global_clocks": 8, "row_clocks": 4, "lab_clocks": 3,
//                 "plls": [[0, 1], [11, 1]], "clkctrl": [0, 4],
//                 "speed_grades": [1, 2, 3]}]}
DEV_RESULT<DEV_FAMILY_DESCRIPTION> dev_parse_family_text(std::string_view text);
DEV_RESULT<DEV_FAMILY_DESCRIPTION> dev_read_family_file(const std::string& path);
std::string dev_family_to_text(const DEV_FAMILY_DESCRIPTION& family);

// Registry of families (the built-in one is always there). Registering a
// family whose name, member names or device numbers clash fails.
std::string dev_register_family(const DEV_FAMILY_DESCRIPTION& family);  // "" = ok
std::vector<const DEV_FAMILY_DESCRIPTION*> dev_registered_families();
// Member by name (case-insensitive), with its family.
std::pair<const DEV_FAMILY_DESCRIPTION*, const DEV_MEMBER_DESCRIPTION*> dev_find_member(std::string_view name);

// Parts: "<member>-C<speed>" (e.g. "ZX1S-C2"); a bare member name means its
// first speed grade. Part enum = device_enum * 16 + speed.
struct DEV_PART {
  const DEV_FAMILY_DESCRIPTION* family = nullptr;
  const DEV_MEMBER_DESCRIPTION* member = nullptr;
  int speed = 0;
  int part_enum = -1;
  std::string name;  // canonical "ZX1S-C2"
};
std::optional<DEV_PART> dev_find_part(std::string_view text);
std::optional<DEV_PART> dev_part_by_enum(int part_enum);
