// The partitioner: the atoms' connection graph cut into the cells of a cut
// grid by METIS, each cell's share in proportion to its core sites.
#include "place/place_partition.h"

#include <metis.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <functional>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <boost/unordered/unordered_flat_map.hpp>

#include "cfg/cfg_fields.h"
#include "dev/dev_device.h"
#include "dev/rgv_place.h"
#include "gen/gen_threads.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_device.h"
#include "nlx/nlx_netlist.h"

// ------------------------------------------------------------- the grid

DEV_BOX PLACE_CUT_GRID::cell_box(int cell) const
{
  if (cell < 0 || cell >= cells()) return DEV_BOX();
  const int xi = cell / rows(), yi = cell % rows();
  const int lx = xi == 0 ? 0 : x_cuts[size_t(xi) - 1];
  const int hx = xi < int(x_cuts.size()) ? x_cuts[size_t(xi)] - 1 : width - 1;
  const int ly = yi == 0 ? 0 : y_cuts[size_t(yi) - 1];
  const int hy = yi < int(y_cuts.size()) ? y_cuts[size_t(yi)] - 1 : height - 1;
  return DEV_BOX(lx, ly, hx, hy);
}

int PLACE_CUT_GRID::cell_of(int x, int y) const
{
  if (x < 0 || y < 0 || x >= width || y >= height) return -1;
  const int xi = int(std::upper_bound(x_cuts.begin(), x_cuts.end(), x) - x_cuts.begin());
  const int yi = int(std::upper_bound(y_cuts.begin(), y_cuts.end(), y) - y_cuts.begin());
  return xi * rows() + yi;
}

bool place_make_cut_grid(int width, int height, std::vector<int> x_cuts, std::vector<int> y_cuts,
                         PLACE_CUT_GRID* grid, std::string* problem)
{
  auto check = [&](std::vector<int>& cuts, int size, char axis) {
    std::sort(cuts.begin(), cuts.end());
    for (size_t i = 0; i < cuts.size(); ++i) {
      if (cuts[i] < 1 || cuts[i] > size - 1) {
        *problem = fmt::format("{} cut {} lies outside the die (a cut is the first {} of a cell: 1..{})", axis,
                               cuts[i], axis == 'X' ? "column" : "row", size - 1);
        return false;
      }
      if (i > 0 && cuts[i] == cuts[i - 1]) {
        *problem = fmt::format("{} cut {} is given twice", axis, cuts[i]);
        return false;
      }
    }
    return true;
  };
  if (width < 1 || height < 1) {
    *problem = fmt::format("the die has no tiles ({} x {})", width, height);
    return false;
  }
  if (!check(x_cuts, width, 'X') || !check(y_cuts, height, 'Y')) return false;
  grid->width = width;
  grid->height = height;
  grid->x_cuts = std::move(x_cuts);
  grid->y_cuts = std::move(y_cuts);
  return true;
}

PLACE_CUT_GRID place_sector_cut_grid(const DEV_SECTORS& sectors)
{
  PLACE_CUT_GRID g;
  const auto& bx = sectors.x_boundaries();
  const auto& by = sectors.y_boundaries();
  g.width = bx.back();
  g.height = by.back();
  g.x_cuts.assign(bx.begin() + 1, bx.end() - 1);
  g.y_cuts.assign(by.begin() + 1, by.end() - 1);
  return g;
}

namespace {

// The words of a line, split at blanks and tabs.
std::vector<std::string_view> words_of(std::string_view line)
{
  std::vector<std::string_view> out;
  size_t p = 0;
  while (p < line.size()) {
    while (p < line.size() && (line[p] == ' ' || line[p] == '\t' || line[p] == '\r')) ++p;
    size_t e = p;
    while (e < line.size() && line[e] != ' ' && line[e] != '\t' && line[e] != '\r') ++e;
    if (e > p) out.push_back(line.substr(p, e - p));
    p = e;
  }
  return out;
}

bool read_int(std::string_view word, int* value)
{
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), *value);
  return ec == std::errc() && end == word.data() + word.size();
}

}  // namespace

namespace {

// One line of a cut file: the axis, the position and the two fields after it.
struct CUT_LINE {
  bool x = true;
  int position = 0;
  int second = 0;
  int third = 0;
  int number = 0;  // line number in the file
};

// Reads the lines "X|Y <position> <n> <n>" of a file (decimal integers;
// blank lines skipped). False with "<file>[:<line>]: <reason>" in `problem`;
// `form` is the example shown for a line of another form.
bool read_cut_lines(const std::string& path, const char* what, const char* form, std::vector<CUT_LINE>* out,
                    std::string* problem)
{
  std::ifstream in(path);
  if (!in) {
    *problem = fmt::format("{}: cannot be read", path);
    return false;
  }
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const std::vector<std::string_view> w = words_of(line);
    if (w.empty()) continue;
    CUT_LINE c;
    c.number = number;
    if (w.size() != 4 || (w[0] != "X" && w[0] != "Y") || !read_int(w[1], &c.position) || !read_int(w[2], &c.second) ||
        !read_int(w[3], &c.third)) {
      *problem = fmt::format("{}:{}: '{}' is not {} ({})", path, number, line, what, form);
      return false;
    }
    c.x = w[0] == "X";
    out->push_back(c);
  }
  if (in.bad()) {
    *problem = fmt::format("{}: read error", path);
    return false;
  }
  return true;
}

}  // namespace

bool place_read_cut_file(const std::string& path, int width, int height, PLACE_CUT_GRID* grid, std::string* problem)
{
  std::vector<CUT_LINE> lines;
  if (!read_cut_lines(path, "a cut line", "X or Y, then the cut, its priority and a flag, decimal integers: X 20 20 1",
                      &lines, problem))
    return false;
  std::vector<int> xs, ys;
  for (const CUT_LINE& c : lines) {
    const int size = c.x ? width : height;
    if (c.position < 1 || c.position > size - 1) {
      *problem = fmt::format("{}:{}: {} cut {} lies outside the die (1..{})", path, c.number, c.x ? 'X' : 'Y',
                             c.position, size - 1);
      return false;
    }
    (c.x ? xs : ys).push_back(c.position);
  }
  std::string why;
  if (!place_make_cut_grid(width, height, std::move(xs), std::move(ys), grid, &why)) {
    *problem = fmt::format("{}: {}", path, why);
    return false;
  }
  return true;
}

// ------------------------------------------------------- floorplan scaling

double PLACE_FLOORPLAN_SCALING::stretch(bool x_axis, double c) const
{
  double s = c;
  for (const LINE& l : x_axis ? x : y) s += (l.factor - 1.0) * std::clamp(c - double(l.after), 0.0, 1.0);
  return s;
}

double PLACE_FLOORPLAN_SCALING::unstretch(bool x_axis, double s) const
{
  // The lines in ascending order: below a line's stretched start the
  // coordinate is s less what the lines before it added.
  double added = 0;
  for (const LINE& l : x_axis ? x : y) {
    const double start = double(l.after) + added;
    if (s <= start) break;
    if (s < start + l.factor) return double(l.after) + (s - start) / l.factor;
    added += l.factor - 1.0;
  }
  return s - added;
}

bool place_read_floorplan_scaling(const std::string& path, int width, int height, PLACE_FLOORPLAN_SCALING* scaling,
                                  std::string* problem)
{
  std::vector<CUT_LINE> lines;
  if (!read_cut_lines(path, "a scaling line",
                      "X or Y, then the last column or row before the cut, the factor and a flag, decimal integers: "
                      "X 19 20 0",
                      &lines, problem))
    return false;
  PLACE_FLOORPLAN_SCALING out;
  for (const CUT_LINE& c : lines) {
    const int size = c.x ? width : height;
    const char axis = c.x ? 'X' : 'Y';
    if (c.position < 0 || c.position > size - 2) {
      *problem = fmt::format("{}:{}: {} {} lies outside the die (a line after {} 0..{})", path, c.number, axis,
                             c.position, c.x ? "column" : "row", size - 2);
      return false;
    }
    if (c.second < 1 || c.second > 10000) {
      *problem = fmt::format("{}:{}: the factor {} lies outside 1..10000", path, c.number, c.second);
      return false;
    }
    std::vector<PLACE_FLOORPLAN_SCALING::LINE>& list = c.x ? out.x : out.y;
    for (const PLACE_FLOORPLAN_SCALING::LINE& l : list)
      if (l.after == c.position) {
        *problem = fmt::format("{}:{}: {} {} is given twice", path, c.number, axis, c.position);
        return false;
      }
    list.push_back({c.position, double(c.second)});
  }
  for (auto* list : {&out.x, &out.y})
    std::sort(list->begin(), list->end(), [](const auto& a, const auto& b) { return a.after < b.after; });
  *scaling = std::move(out);
  return true;
}

// ------------------------------------------------------------- settings

PLACE_PARTITION_OPTIONS PLACE_PARTITION_OPTIONS::from_settings(std::vector<std::string>* problems)
{
  using F = CFG_FIELDS<PLACE_PARTITION_OPTIONS>;
  using C = PLACE_PARTITION_OPTIONS;
  static const F table(
      {
          F::double_field("part_imbalance", &C::imbalance, 0.001, 1),
          F::int_field("part_seed", &C::seed, 0, 1000000000),
          F::int_field("part_max_net_atoms", &C::max_net_atoms, 2, 100000000),
          F::bool_field("part_equal_shares", &C::equal_shares),
          F::double_field("part_share_exponent", &C::share_exponent, 0, 1),
          F::double_field("part_timing_weight", &C::timing_weight, 0, 1000),
          F::double_field("part_criticality_exponent", &C::criticality_exponent, 0, 20),
          F::int_field("part_piece_max_atoms", &C::piece_max_atoms, 0, 100000000),
          F::double_field("part_piece_criticality", &C::piece_criticality, 0, 1),
          F::bool_field("part_lone_atoms", &C::lone_atoms),
      },
      "partitioner");
  return table.from_settings(problems);
}

// ------------------------------------------------------------- the graph

bool place_is_partitioned_atom(const NLX_ATOM_NODE* atom)
{
  switch (nlx_node_site_class(atom)) {
    case DEV_SITE_LUT:
    case DEV_SITE_LUTRAM:
    case DEV_SITE_REGISTER:
    case DEV_SITE_RAM:
    case DEV_SITE_MAC: return true;
    default: return false;
  }
}

namespace {
// Slices of a RAM block (sub-locations 0..39) and of a MAC block (0..1).
constexpr int64_t k_ram_slices = 40;
constexpr int64_t k_mac_slices = 2;
}  // namespace

std::vector<int64_t> place_cell_capacities(const DEV_DIE_INFO& die, const PLACE_CUT_GRID& grid)
{
  std::vector<int64_t> out(size_t(grid.cells()), 0);
  const RGV_PLACE_INFO* pi = die.get_place_info();
  for (int x = 0; x < pi->get_width(); ++x)
    for (int y = 0; y < pi->get_height(); ++y) {
      const int cell = grid.cell_of(x, y);
      if (cell < 0) continue;
      for (const RGV_PLACE_BLOCK* b : pi->get_place_blocks(x, y)) {
        switch (b->get_element_enum()) {
          case DEV_ELEMENT_LAB: out[size_t(cell)] += DEV_LAB::SUBLOCS; break;
          case DEV_ELEMENT_RAM: out[size_t(cell)] += k_ram_slices; break;
          case DEV_ELEMENT_MAC: out[size_t(cell)] += k_mac_slices; break;
          default: break;
        }
      }
    }
  return out;
}

namespace {

std::vector<NLX_ATOM_NODE*> design_atoms(const NLX_DESIGN& design)
{
  std::vector<NLX_ATOM_NODE*> out;
  for (NLX_ATOM_NETLIST* nl : design.all_netlists())
    for (NLX_ATOM_NODE* n : nl->raw_nodes())
      if (n && !n->is_hierarchical() && nlx_node_site_class(n) >= 0) out.push_back(n);
  return out;
}

// The nets among the atoms: per real driver, the indexes of the atoms on it
// (driver first, then its sinks' atoms, each once), in the order of their
// drivers' indexes (a driver's outputs by address). Nets of one atom are
// left out. With `criticality`, `critical` gets each net's largest sink
// criticality.
std::vector<std::vector<int>> nets_of(const std::vector<NLX_ATOM_NODE*>& atoms,
                                      const std::function<float(const NLX_ATOM_ITERM*)>& criticality = {},
                                      std::vector<float>* critical = nullptr)
{
  boost::unordered_flat_map<const NLX_ATOM_NODE*, int> index;
  index.reserve(atoms.size());
  for (size_t i = 0; i < atoms.size(); ++i) index.emplace(atoms[i], int(i));
  struct NET {
    int driver;
    const NLX_ATOM_OTERM* source;
    std::vector<int> atoms;
    float critical = 0;
  };
  std::vector<NET> by_driver;
  boost::unordered_flat_map<const NLX_ATOM_OTERM*, size_t> net_of;
  for (size_t i = 0; i < atoms.size(); ++i)
    for (NLX_ATOM_ITERM* in : atoms[i]->iterms()) {
      const NLX_ATOM_OTERM* src = in->get_source(NLX_TRAVERSE_FLATTEN);
      if (!src) continue;
      const auto d = index.find(src->get_my_node());
      if (d == index.end()) continue;
      const auto [slot, added] = net_of.try_emplace(src, by_driver.size());
      if (added) by_driver.push_back({d->second, src, {d->second}});
      NET& net = by_driver[slot->second];
      // The atoms join in their order, each with all its inputs at once: an
      // atom is on the net already when it is the driver or the last joined.
      if (net.atoms.front() != int(i) && net.atoms.back() != int(i)) net.atoms.push_back(int(i));
      if (criticality) net.critical = std::max(net.critical, std::clamp(criticality(in), 0.0f, 1.0f));
    }
  std::vector<size_t> order(by_driver.size());
  std::iota(order.begin(), order.end(), size_t(0));
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const NET& x = by_driver[a];
    const NET& y = by_driver[b];
    if (x.driver != y.driver) return x.driver < y.driver;
    return std::less<const NLX_ATOM_OTERM*>()(x.source, y.source);
  });
  std::vector<std::vector<int>> out;
  if (critical) critical->clear();
  for (size_t k : order) {
    NET& net = by_driver[k];
    if (net.atoms.size() >= 2) {
      out.push_back(std::move(net.atoms));
      if (critical) critical->push_back(net.critical);
    }
  }
  return out;
}

int64_t cut_of(const std::vector<std::vector<int>>& nets, const std::vector<int>& cell)
{
  int64_t cut = 0;
  for (const std::vector<int>& net : nets) {
    const int first = cell[size_t(net.front())];
    for (int a : net)
      if (cell[size_t(a)] != first) {
        ++cut;
        break;
      }
  }
  return cut;
}

}  // namespace

int64_t place_partition_cut_nets(const std::vector<NLX_ATOM_NODE*>& atoms, const std::vector<int>& cell)
{
  return cut_of(nets_of(atoms), cell);
}

// ------------------------------------------------- pieces of critical paths

namespace {

int root_of(std::vector<int>& parent, int v)
{
  while (parent[size_t(v)] != v) {
    parent[size_t(v)] = parent[size_t(parent[size_t(v)])];
    v = parent[size_t(v)];
  }
  return v;
}

// The pieces of the cells as they are: per vertex the root of its piece
// (vertices of one cell joined by critical nets).
std::vector<int> piece_roots(const std::vector<PLACE_PIECE_NET>& nets, const std::vector<int>& cell)
{
  std::vector<int> parent(cell.size());
  std::iota(parent.begin(), parent.end(), 0);
  std::vector<std::pair<int, int>> first;  // per cell of the net, its first vertex
  for (const PLACE_PIECE_NET& net : nets) {
    if (!net.critical) continue;
    first.clear();
    for (int v : net.vertices) {
      const int c = cell[size_t(v)];
      const auto it = std::find_if(first.begin(), first.end(), [c](const auto& f) { return f.first == c; });
      if (it == first.end()) {
        first.emplace_back(c, v);
        continue;
      }
      const int a = root_of(parent, it->second), b = root_of(parent, v);
      if (a != b) parent[size_t(std::max(a, b))] = std::min(a, b);
    }
  }
  for (size_t v = 0; v < parent.size(); ++v) parent[v] = root_of(parent, int(v));
  return parent;
}

}  // namespace

PLACE_PIECE_MOVES place_partition_keep_pieces(const std::vector<PLACE_PIECE_NET>& nets, int max_piece,
                                              const std::vector<int64_t>& max_load, std::vector<int>* cell_io,
                                              std::vector<int64_t>* load_io, bool lone_atoms)
{
  PLACE_PIECE_MOVES moves;
  std::vector<int>& cell = *cell_io;
  std::vector<int64_t>& load = *load_io;
  const size_t nv = cell.size(), cells = load.size();
  if (max_piece < 1 || cells < 2) return moves;
  // Per net, its vertices in each cell (so that a net of thousands of
  // atoms, a clock, costs no more than a small one), and the nets of each
  // vertex.
  std::vector<int> count(nets.size() * cells, 0);
  std::vector<std::vector<int>> nets_of_vertex(nv);
  for (size_t k = 0; k < nets.size(); ++k)
    for (int v : nets[k].vertices) {
      nets_of_vertex[size_t(v)].push_back(int(k));
      ++count[k * cells + size_t(cell[size_t(v)])];
    }
  auto in_cell = [&](size_t k, int c) { return count[k * cells + size_t(c)]; };

  // How much the weighted crossings drop when `piece` moves to cell `to`.
  std::vector<int> in_piece(nets.size(), 0);
  std::vector<int> touched;
  auto gain_of = [&](const std::vector<int>& piece, int to) {
    const int from = cell[size_t(piece.front())];
    touched.clear();
    for (int v : piece)
      for (int k : nets_of_vertex[size_t(v)])
        if (in_piece[size_t(k)]++ == 0) touched.push_back(k);
    double gain = 0;
    for (int k : touched) {
      const int m = in_piece[size_t(k)];
      in_piece[size_t(k)] = 0;
      // The net leaves `from` when the piece held all its atoms there, and
      // reaches `to` when it had none there.
      const int change = (in_cell(size_t(k), from) == m ? 1 : 0) - (in_cell(size_t(k), to) == 0 ? 1 : 0);
      gain += nets[size_t(k)].weight * double(change);
    }
    return gain;
  };
  // The best cell for a piece among `targets`, with room; -1 with no gain.
  auto best_move = [&](const std::vector<int>& piece, const std::vector<int>& targets, double* best_gain) {
    int best = -1;
    *best_gain = 1e-9;
    for (int to : targets) {
      if (to == cell[size_t(piece.front())] || load[size_t(to)] + int64_t(piece.size()) > max_load[size_t(to)])
        continue;
      const double g = gain_of(piece, to);
      if (g > *best_gain) {
        *best_gain = g;
        best = to;
      }
    }
    return best;
  };

  struct PIECE {
    std::vector<int> vertices;
    std::vector<int> targets;  // the other cells its nets reach
    bool critical = false;     // tied to another cell by a critical net
    double gain = 0;
  };
  for (int round = 0; round < 16; ++round) {
    const std::vector<int> root = piece_roots(nets, cell);
    std::vector<int> size(nv, 0);
    for (size_t v = 0; v < nv; ++v) ++size[size_t(root[v])];
    // The small pieces that a critical net ties to another cell (and, with
    // `lone_atoms`, the atoms of no piece that a wide net ties to one).
    std::unordered_map<int, PIECE> pieces;
    for (size_t k = 0; k < nets.size(); ++k) {
      const bool critical = nets[k].critical;
      if (!critical && !(lone_atoms && nets[k].wide)) continue;
      int spans = 0;
      for (size_t c = 0; c < cells; ++c) spans += in_cell(k, int(c)) > 0 ? 1 : 0;
      if (spans < 2) continue;
      for (int v : nets[k].vertices) {
        const int r = root[size_t(v)];
        if (size[size_t(r)] > (critical ? max_piece : 1)) continue;
        PIECE& piece = pieces[r];
        piece.critical |= critical;
        std::vector<int>& targets = piece.targets;
        for (size_t c = 0; c < cells; ++c)
          if (int(c) != cell[size_t(v)] && in_cell(k, int(c)) > 0 &&
              std::find(targets.begin(), targets.end(), int(c)) == targets.end())
            targets.push_back(int(c));
      }
    }
    if (pieces.empty()) break;
    for (size_t v = 0; v < nv; ++v)
      if (const auto it = pieces.find(root[v]); it != pieces.end()) it->second.vertices.push_back(int(v));
    std::vector<PIECE*> order;
    for (auto& [r, piece] : pieces) {
      std::sort(piece.targets.begin(), piece.targets.end());
      if (best_move(piece.vertices, piece.targets, &piece.gain) >= 0) order.push_back(&piece);
    }
    // Largest gain first; ties by the piece's first vertex, so a run is repeatable.
    std::sort(order.begin(), order.end(), [](const PIECE* a, const PIECE* b) {
      return a->gain != b->gain ? a->gain > b->gain : a->vertices.front() < b->vertices.front();
    });
    int64_t moved = 0;
    for (PIECE* piece : order) {
      double gain = 0;
      const int to = best_move(piece->vertices, piece->targets, &gain);
      if (to < 0) continue;
      const int from = cell[size_t(piece->vertices.front())];
      load[size_t(from)] -= int64_t(piece->vertices.size());
      load[size_t(to)] += int64_t(piece->vertices.size());
      for (int v : piece->vertices) {
        for (int k : nets_of_vertex[size_t(v)]) {
          --count[size_t(k) * cells + size_t(from)];
          ++count[size_t(k) * cells + size_t(to)];
        }
        cell[size_t(v)] = to;
      }
      ++moved;
      if (piece->critical) {
        ++moves.pieces;
        moves.atoms += int64_t(piece->vertices.size());
      } else {
        ++moves.lone;
      }
    }
    if (moved == 0) break;
  }
  return moves;
}

PLACE_PARTITION_RESULT place_partition(const NLX_DESIGN& design, const PLACE_CUT_GRID& grid,
                                       const PLACE_PARTITION_OPTIONS& options)
{
  PLACE_PARTITION_RESULT r;
  const DEV_DEVICE* device = design.device();
  if (!device) {
    r.error = fmt::format("the design has no device ({})", design.device_error());
    return r;
  }
  const DEV_DIE_INFO& die = *device->get_die_info();
  if (grid.width != die.get_width() || grid.height != die.get_height()) {
    r.error = fmt::format("the cut grid is {} x {}, the die of {} is {} x {}", grid.width, grid.height,
                          device->get_part_name(), die.get_width(), die.get_height());
    return r;
  }
  r.atoms = design_atoms(design);
  r.capacity = place_cell_capacities(die, grid);
  r.load.assign(r.capacity.size(), 0);
  const size_t n = r.atoms.size();
  r.cell.assign(n, -1);
  r.core.assign(n, false);
  std::vector<float> critical;
  const bool timed = options.criticality && options.timing_weight > 0;
  const std::vector<std::vector<int>> nets = nets_of(r.atoms, timed ? options.criticality : nullptr, &critical);
  r.nets = int64_t(nets.size());

  // The core atoms are the graph's vertices.
  std::vector<int> vertex(n, -1);
  std::vector<int> atom_of;
  for (size_t i = 0; i < n; ++i)
    if (place_is_partitioned_atom(r.atoms[i])) {
      r.core[i] = true;
      vertex[i] = int(atom_of.size());
      atom_of.push_back(int(i));
    }
  // Cells with core sites take part.
  std::vector<int> part_cell;
  int64_t sites = 0;
  for (size_t c = 0; c < r.capacity.size(); ++c)
    if (r.capacity[c] > 0) {
      part_cell.push_back(int(c));
      sites += r.capacity[c];
    }
  if (int64_t(atom_of.size()) > sites) {
    r.error = fmt::format("{} core atoms do not fit the {} core sites of {}", atom_of.size(), sites,
                          device->get_part_name());
    return r;
  }
  if (part_cell.empty()) {
    if (!atom_of.empty()) {
      r.error = fmt::format("no cell of the cut grid holds a core site of {}", device->get_part_name());
      return r;
    }
    part_cell.push_back(0);
  }

  // Fewer atoms than cells: all in the cell with the most sites (nothing cut).
  std::vector<idx_t> part(atom_of.size(), 0);
  if (part_cell.size() > 1 && atom_of.size() <= part_cell.size()) {
    size_t best = 0;
    for (size_t k = 1; k < part_cell.size(); ++k)
      if (r.capacity[size_t(part_cell[k])] > r.capacity[size_t(part_cell[best])]) best = k;
    std::fill(part.begin(), part.end(), idx_t(best));
  } else if (part_cell.size() > 1) {
    // Clique edges per net, weighted 1 / (atoms - 1) (scaled), so that every
    // net weighs about the same however many atoms it joins; a critical net
    // weighs more.
    // The nets among the core atoms, by their vertices, with their timing
    // factor. METIS's graph leaves out those of more than max_net_atoms;
    // the pieces below are judged on all of them: a critical path may run
    // over a register's output that reads hundreds of atoms, and a piece
    // tied to the rest only by such nets is cut off as if it had no tie.
    std::vector<PLACE_PIECE_NET> vnets;
    for (size_t k = 0; k < nets.size(); ++k) {
      PLACE_PIECE_NET vn;
      for (int a : nets[k])
        if (vertex[size_t(a)] >= 0) vn.vertices.push_back(vertex[size_t(a)]);
      if (vn.vertices.size() < 2) continue;
      vn.wide = int(vn.vertices.size()) > options.max_net_atoms;
      if (timed) {
        vn.weight = 1.0 + options.timing_weight * std::pow(double(critical[k]), options.criticality_exponent);
        vn.critical = double(critical[k]) >= options.piece_criticality;
      }
      vnets.push_back(std::move(vn));
    }
    // Each vertex's neighbours with the weights of every net they share,
    // summed per neighbour in the order of the neighbours: every vertex's
    // pairs in one array (its row), each row then sorted and summed on its
    // own (rows in runs on the worker threads, at most 4).
    const size_t nv = atom_of.size();
    std::vector<size_t> row_first(nv + 1, 0);
    for (const PLACE_PIECE_NET& vn : vnets)
      if (!vn.wide)
        for (int v : vn.vertices) row_first[size_t(v) + 1] += vn.vertices.size() - 1;
    for (size_t v = 0; v < nv; ++v) row_first[v + 1] += row_first[v];
    std::vector<std::pair<int, int64_t>> pairs(row_first[nv]);
    {
      std::vector<size_t> next(row_first.begin(), row_first.end() - 1);
      for (const PLACE_PIECE_NET& vn : vnets) {
        const std::vector<int>& vs = vn.vertices;
        if (vn.wide) continue;
        const int64_t w = std::llround(vn.weight * double(std::max<int64_t>(1, 60 / int64_t(vs.size() - 1))));
        for (size_t i = 0; i < vs.size(); ++i)
          for (size_t j = i + 1; j < vs.size(); ++j) {
            pairs[next[size_t(vs[i])]++] = {vs[j], w};
            pairs[next[size_t(vs[j])]++] = {vs[i], w};
          }
      }
    }
    // By row: its distinct neighbours, first in its own place.
    std::vector<size_t> distinct(nv, 0);
    constexpr size_t k_rows = 4096;
    gen_run_jobs((nv + k_rows - 1) / k_rows,
                 [&](size_t run) {
                   for (size_t v = run * k_rows; v < std::min(nv, (run + 1) * k_rows); ++v) {
                     const auto row = pairs.begin() + std::ptrdiff_t(row_first[v]);
                     const auto end = pairs.begin() + std::ptrdiff_t(row_first[v + 1]);
                     std::sort(row, end, [](const auto& a, const auto& b) { return a.first < b.first; });
                     size_t out = 0;
                     for (auto k = row; k != end;) {
                       const int u = k->first;
                       int64_t w = 0;
                       for (; k != end && k->first == u; ++k) w += k->second;
                       row[std::ptrdiff_t(out++)] = {u, w};
                     }
                     distinct[v] = out;
                   }
                 },
                 std::min(gen_worker_thread_count(), 4u));
    std::vector<idx_t> xadj{0}, adjncy, adjwgt;
    size_t edges = 0;
    for (size_t v = 0; v < nv; ++v) edges += distinct[v];
    xadj.reserve(nv + 1);
    adjncy.reserve(edges);
    adjwgt.reserve(edges);
    for (size_t v = 0; v < nv; ++v) {
      for (size_t k = row_first[v]; k < row_first[v] + distinct[v]; ++k) {
        adjncy.push_back(idx_t(pairs[k].first));
        adjwgt.push_back(idx_t(std::min<int64_t>(pairs[k].second, 1 << 24)));
      }
      xadj.push_back(idx_t(adjncy.size()));
    }
    std::vector<std::pair<int, int64_t>>().swap(pairs);
    idx_t nvtxs = idx_t(atom_of.size()), ncon = 1, nparts = idx_t(part_cell.size()), objval = 0;
    std::vector<real_t> tpwgts;
    // Equal shares: each cell's share by its sites to the exponent (0:
    // the same share for every cell).
    std::vector<double> weight;
    double weights = 0;
    for (int c : part_cell) {
      weight.push_back(std::pow(double(r.capacity[size_t(c)]), options.share_exponent));
      weights += weight.back();
    }
    bool equal = options.equal_shares;
    for (size_t k = 0; k < part_cell.size() && equal; ++k)
      equal = double(r.capacity[size_t(part_cell[k])]) >=
              double(atom_of.size()) * weight[k] / weights * (1.0 + options.imbalance);
    for (size_t k = 0; k < part_cell.size(); ++k)
      tpwgts.push_back(equal ? real_t(weight[k] / weights)
                             : real_t(double(r.capacity[size_t(part_cell[k])]) / double(sites)));
    real_t ubvec = real_t(1.0 + options.imbalance);
    idx_t opts[METIS_NOPTIONS];
    METIS_SetDefaultOptions(opts);
    opts[METIS_OPTION_SEED] = idx_t(options.seed);
    opts[METIS_OPTION_CONTIG] = 0;
    // METIS reads the arrays even without edges: they must not be null.
    adjncy.reserve(1);
    adjwgt.reserve(1);
    const int status = METIS_PartGraphKway(&nvtxs, &ncon, xadj.data(), adjncy.data(), nullptr, nullptr, adjwgt.data(),
                                           &nparts, tpwgts.data(), &ubvec, opts, &objval, part.data());
    if (status != METIS_OK) {
      r.error = fmt::format("the partitioner (METIS) failed with status {} on {} atoms over {} cells", status,
                            atom_of.size(), part_cell.size());
      return r;
    }
    // Small pieces of critical paths cut off from the rest go back to it,
    // each cell within the same limit as METIS's (its share times the
    // tolerance).
    if (timed && options.piece_max_atoms > 0) {
      std::vector<int> vcell(part.begin(), part.end());
      std::vector<int64_t> vload(part_cell.size(), 0), max_load;
      for (int c : vcell) ++vload[size_t(c)];
      for (real_t share : tpwgts) max_load.push_back(int64_t(double(share) * double(nvtxs) * double(ubvec)));
      const PLACE_PIECE_MOVES moved =
          place_partition_keep_pieces(vnets, options.piece_max_atoms, max_load, &vcell, &vload, options.lone_atoms);
      r.pieces_moved = moved.pieces;
      r.piece_atoms_moved = moved.atoms;
      r.lone_atoms_moved = moved.lone;
      std::copy(vcell.begin(), vcell.end(), part.begin());
    }
  }
  for (size_t v = 0; v < atom_of.size(); ++v) {
    const int c = part_cell[size_t(part[v])];
    r.cell[size_t(atom_of[v])] = c;
    ++r.load[size_t(c)];
  }

  // Periphery atoms: the cell of their location (of their early-placement
  // location when they are not placed), else the cell most of their nets'
  // core atoms lie in (the first cell with the most votes), else cell 0.
  std::vector<std::vector<int>> nets_of_atom(n);
  for (size_t k = 0; k < nets.size(); ++k)
    for (int a : nets[k]) nets_of_atom[size_t(a)].push_back(int(k));
  for (size_t i = 0; i < n; ++i) {
    if (r.core[i]) continue;
    NLX_ATOM_NODE* a = r.atoms[i];
    DEV_LOCATION loc;
    float ex = -1.0f, ey = -1.0f;
    int located = -1;
    if (a->is_placed()) {
      if (die.get_location(a->get_location_index(), &loc)) located = grid.cell_of(loc.x, loc.y);
    } else if (a->get_eplace_location(ex, ey) && ex >= 0 && ey >= 0) {
      located = grid.cell_of(int(ex), int(ey));
    }
    if (located >= 0) {
      r.cell[i] = located;
      continue;
    }
    std::vector<int> votes(size_t(grid.cells()), 0);
    for (int k : nets_of_atom[i])
      for (int b : nets[size_t(k)])
        if (r.core[size_t(b)]) ++votes[size_t(r.cell[size_t(b)])];
    r.cell[i] = int(std::max_element(votes.begin(), votes.end()) - votes.begin());
  }
  r.cut_nets = cut_of(nets, r.cell);
  return r;
}
