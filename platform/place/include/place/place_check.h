// The placement checker: is the design's placement complete and legal?
#pragma once

#include <span>
#include <string>
#include <vector>

#include "dev/dev_location.h"

#include "place/lab_rules.h"

class DEV_DIE_INFO;
class NLX_ATOM_NODE;
class NLX_DESIGN;

struct PLACE_CHECK_OPTIONS {
  bool require_all_placed = true;  // an unplaced atom is a problem
  LAB_RULES rules;
};

// One readable line per problem (empty when all is well):
// - an atom left unplaced (when required);
// - a location that does not suit the atom (kind of site, device range);
// - two atoms on one location;
// - an input or output buffer not on the pad position of the pad it is
//   wired to;
// - a LAB whose atoms break a LAB rule ("X3_Y4: ALE 2 (z 12-17): ...").
// - a carry chain whose cells are not in consecutive chain positions.
std::vector<std::string> place_check(const NLX_DESIGN& design, const PLACE_CHECK_OPTIONS& options = {});

// Carry-chain positions: a chain's head sits on a LUT position z 0 or 30 of a
// LAB at (x, y); cell i of the chain takes chain position p = head z / 3 + i,
// that is z 3 (p mod 20) of the LAB at (x, y - p / 20), which must exist in
// the chain rows 0 <= y - p / 20 < height - 1 (so only a chain of one cell
// may sit in the top row). One line per chain among `atoms`
// that breaks this (the first cell out of place), or that is placed only in
// part; chains left wholly unplaced are not reported.
std::vector<std::string> place_chain_check(const DEV_DIE_INFO* die, std::span<NLX_ATOM_NODE* const> atoms);
// The location of cell `p` of a chain whose head is at `head` (a LAB's LUT
// position z 0 or 30; p 0 is the head itself); DEV_ILLEGAL_GLOBAL_ID when the
// device has none there in the chain rows.
DEV_GID place_chain_location(const DEV_DIE_INFO* die, DEV_GID head, size_t p);
// Where the head of `chain` (head first) sits or belongs: its location when it
// is placed, else the chain start that puts the first placed cell at its
// chain position; DEV_ILLEGAL_GLOBAL_ID when no cell is placed or none does.
DEV_GID place_chain_head_location(const DEV_DIE_INFO* die, std::span<NLX_ATOM_NODE* const> chain);
