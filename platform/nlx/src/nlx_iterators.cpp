/*
 * Answers fanout questions by walking an output's sinks only as far as the answer needs.
 */
#include "nlx/nlx_iterators.h"

namespace {
size_t count_sinks(const NLX_ATOM_OTERM* o, int traverse, size_t limit)
{
  size_t n = 0;
  for (auto it = NLX_ATOM_FANOUT_ITERATOR<1>::begin(o, NLX_TRAVERSE(traverse)); !it.at_end(); it.advance())
    if (++n > limit) break;
  // At most limit + 1: with limit 2, five sinks return 3, so "exactly 2" is false.
  return n;
}
}  // namespace

bool NLX_ATOM_OTERM::has_fanout(int traverse) const { return count_sinks(this, traverse, 0) > 0; }

bool NLX_ATOM_OTERM::has_fanout_exactly(size_t n, int traverse) const { return count_sinks(this, traverse, n) == n; }

bool NLX_ATOM_OTERM::has_fanout_greater_than(size_t n, int traverse) const { return count_sinks(this, traverse, n) > n; }

// A result of limit + 1 means "more than limit", not an exact count.
size_t NLX_ATOM_OTERM::get_hier_fanout_count(size_t limit) const { return count_sinks(this, NLX_TRAVERSE_FLATTEN, limit); }
