// Delay inspection views of the timing model (huo.h).
#include "timing/huo.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>

#include "dev/dev_device.h"
#include "msg/msg.h"
#include "nlx/nlx_netlist.h"
#include "timing/timing_model.h"

namespace {

// The routing graph and the delay model count whole picoseconds, while hops and estimate arrays
// hold seconds as floats; this factor converts where one becomes the other.
constexpr float PS = 1e-12f;

// Null when there is no timing netlist, no corner manager or no corner of that index. Callers must
// then find their own fallback.
const KEM_CORNER* loaded_corner(int corner)
{
  const KEM_NETLIST* kem = KEM_MANAGER::get()->get_kem_netlist();
  if (!kem || !kem->get_corner_manager()) return nullptr;
  for (const auto& c : kem->get_corner_manager()->corners())
    if (c->get_index() == corner) return c.get();
  return nullptr;
}

// Wires and LAB input lines that drive something: a class's delay is the
// delay to its fan-outs, which an element without fan-out does not have.
bool is_classed(const RGV_ROUTE_ELEMENT& e)
{
  return (e.is_wire() || e.get_element_enum() == DEV_ELEMENT_LAB_RE) && e.get_fanout_size() > 0;
}

}  // namespace

int32_t timing_corner_percent(int corner)
{
  // A loaded corner's own scale wins over the ini settings, so these views agree with the netlist
  // being timed. Without one, each index other than KEM_FAST_CORNER takes the slow percentage.
  if (const KEM_CORNER* c = loaded_corner(corner)) return c->get_scale_percent();
  const TIMING_DELAY_MODEL m = TIMING_DELAY_MODEL::from_ini();
  return corner == KEM_FAST_CORNER ? m.fast_corner_percent : m.slow_corner_percent;
}

// Scales one element at a time, as add_record_delay() in kem_build.cpp does. Summing these results
// therefore rounds the way a routed path does; scaling a finished sum could differ.
RGV_DELAY timing_element_delay(const RGV_ROUTE_GRAPH& graph, uint32_t node, int32_t percent)
{
  if (node >= graph.size()) return RGV_DELAY{};
  const RGV_DELAY d = graph.delay(node);
  return RGV_DELAY{timing_scale(d.min, percent), timing_scale(d.max, percent)};
}

int timing_loaded_corner()
{
  const KEM_NETLIST* kem = KEM_MANAGER::get()->get_kem_netlist();
  // With nothing loaded the slow corner is assumed, which timing_corner_percent() then answers
  // from the ini settings.
  if (!kem || !kem->get_corner_manager()) return KEM_SLOW_CORNER;
  return kem->get_corner_manager()->get_current_corner()->get_index();
}

std::string timing_speed_grade_model_string(int corner, int speed)
{
  return fmt::format("C{}_{}", speed, kem_corner_name(corner));
}

// ------------------------------------------------------------------ hops

KEM_RE_HOP kem_hop_from_delay(const RGV_DELAY& d)
{
  KEM_RE_HOP h;
  // Slots 0 and 1 hold the maximum for the two edges, slots 2 and 3 the minimum. A delay of min
  // 80, max 100 ps becomes 100, 100, 80, 80 (in seconds). tile_delays() writes its array the other
  // way round, minimum first, so the two must not be mixed.
  h.delays[0] = h.delays[1] = float(d.max) * PS;
  h.delays[2] = h.delays[3] = float(d.min) * PS;
  return h;
}

KEM_RE_HOP kem_hop_accumulate(KEM_RE_HOP a, const KEM_RE_HOP& b)
{
  // An inverting hop turns each arriving edge into the opposite one, so the sums so far change
  // places before the hop's own delays are added. With a at 10/12 and an inverting b at 3/4, the
  // result is 12+3=15 and 10+4=14. Toggling the flag lets two inversions cancel.
  if (b.inverted) {
    a.inverted = !a.inverted;
    std::swap(a.delays[0], a.delays[1]);
    std::swap(a.delays[2], a.delays[3]);
  }
  for (int i = 0; i < 4; ++i) a.delays[i] += b.delays[i];
  return a;
}

// ------------------------------------------------------------ annotator

HUO_ROUTING_ANNOTATOR::HUO_ROUTING_ANNOTATOR(const RGV_ROUTE_INFO* route, const std::vector<KEM_TIMING_MODEL>& models,
                                             FLAGS)
    : m_route(route), m_percent(timing_corner_percent(models.empty() ? KEM_SLOW_CORNER : models[0].get_corner_index()))
{
  // Without a route the class tables stay empty, so the class queries below answer -1, false or a
  // zero hop.
  if (!route) return;
  const RGV_ROUTE_GRAPH& g = route->get_route_graph();
  m_class_of.assign(g.size(), -1);
  // Classes by (kind, length), numbered in the order of their first element.
  std::vector<std::vector<std::pair<int, int32_t>>> by_kind(DEV_ELEMENT_GENERIC);
  for (uint32_t n = 0; n < g.size(); ++n) {
    const RGV_ROUTE_ELEMENT& e = g.element(n);
    if (!is_classed(e)) continue;
    // The table has DEV_ELEMENT_GENERIC slots, so each kind that is_classed() lets through must
    // have an enum below that value.
    auto& lengths = by_kind[e.get_element_enum()];
    int32_t cls = -1;
    for (const auto& [len, c] : lengths)
      if (len == e.get_length()) cls = c;
    if (cls < 0) {
      cls = int32_t(m_classes.size());
      lengths.emplace_back(e.get_length(), cls);
      // The first element stands for the whole class: get_wire_class_fanout_delay() reports its
      // delay. Count and fan-out start at 0 because the lines below also take in this first
      // element.
      m_classes.push_back(CLASS{e.get_element_enum(), e.get_length(), 0, 0, n});
    }
    CLASS& c = m_classes[size_t(cls)];
    // The class keeps its largest fan-out. Elements of one kind with lengths 4, 4, 10 and fan-outs
    // 3, 7, 2 give one class with count 2 and fan-out 7, and another with count 1 and fan-out 2.
    c.fanout = std::max(c.fanout, int(e.get_fanout_size()));
    ++c.count;
    m_class_of[n] = cls;
  }
}

void HUO_ROUTING_ANNOTATOR::get_gid_to_gid_delay(KEM_RE_HOP& wire, KEM_RE_HOP& child, DEV_GID, DEV_GID to,
                                                 DEV_GID) const
{
  wire = KEM_RE_HOP{};
  child = KEM_RE_HOP{};
  // Only the destination element decides the result: its whole delay goes into child, and wire
  // stays zero. A destination that is no routing element leaves both zero.
  if (!m_route || !dev_gid_is_route(to)) return;
  const uint32_t node = dev_node_from_gid(to);
  const RGV_ROUTE_GRAPH& g = m_route->get_route_graph();
  if (node >= g.size()) return;
  child = kem_hop_from_delay(timing_element_delay(g, node, m_percent));
}

int HUO_ROUTING_ANNOTATOR::get_wire_class(DEV_GID gid, int) const
{
  if (!dev_gid_is_route(gid)) return -1;
  const uint32_t node = dev_node_from_gid(gid);
  return node < m_class_of.size() ? m_class_of[node] : -1;
}

bool HUO_ROUTING_ANNOTATOR::get_wire_class_details(int cls, uint16_t* element, int* length, int* fanout_count,
                                                   int* count) const
{
  // On false the caller's variables are left as they were; on true a null pointer skips its value.
  if (cls < 0 || size_t(cls) >= m_classes.size()) return false;
  const CLASS& c = m_classes[size_t(cls)];
  if (element) *element = c.element;
  if (length) *length = c.length;
  if (fanout_count) *fanout_count = c.fanout;
  if (count) *count = c.count;
  return true;
}

void HUO_ROUTING_ANNOTATOR::get_wire_class_fanout_delay(KEM_RE_HOP& hop, KEM_RE_HOP& child, int cls, int index,
                                                        int) const
{
  hop = KEM_RE_HOP{};
  child = KEM_RE_HOP{};
  // This check also covers an annotator built without a route: it has no classes, so m_route is
  // not read below.
  if (cls < 0 || size_t(cls) >= m_classes.size()) return;
  const CLASS& c = m_classes[size_t(cls)];
  // The index only has to lie below the class's largest fan-out; each accepted index gives the
  // same delay. Here the delay goes into hop and child stays zero, the reverse of
  // get_gid_to_gid_delay().
  if (index < 0 || index >= c.fanout) return;
  hop = kem_hop_from_delay(timing_element_delay(m_route->get_route_graph(), c.node, m_percent));
}

void HUO_ROUTING_ANNOTATOR::get_avg_driver_delay(KEM_RE_HOP& hop, int) const { hop = KEM_RE_HOP{}; }

// ------------------------------------------------------------ estimator

HUO_DEM* HUO_DEM::get_instance(const void*, int)
{
  // One instance serves the whole process, so callbacks and term count set by one caller are seen
  // by the others.
  static HUO_DEM instance;
  return &instance;
}

namespace {

// The estimate between two tiles, its minimum `min_percent` of its
// maximum, scaled by `corner_percent`: (min, min, max, max) in seconds.
bool tile_delays(float out[4], int sx, int sy, int dx, int dy, int32_t min_percent, int32_t corner_percent)
{
  const DEV_DEVICE* dev = HWM_UTILITY::get_current_device();
  const DEV_DIE_INFO* die = dev ? dev->get_die_info() : nullptr;
  // out is left unwritten on failure, so callers must test the result before reading it.
  if (!die || !die->get_route_info()) return false;
  const RGV_ROUTE_GRAPH& g = die->get_route_info()->get_route_graph();
  const int32_t est = g.estimate_delay_xy(sx, sy, dx, dy);
  const float mx = float(timing_scale(est, corner_percent)) * PS;
  // The minimum share is taken first and the corner scale second, the same order as
  // CONTEXT::cell() in kem_build.cpp. An estimate of 1000 ps with a minimum of 80 percent at a
  // corner of 90 percent gives 900 maximum and 720 minimum.
  const float mn = float(timing_scale(timing_scale(est, min_percent), corner_percent)) * PS;
  out[0] = out[1] = mn;
  out[2] = out[3] = mx;
  return true;
}

// The same at the loaded corner, with the model's settings as they are.
bool tile_delays(float out[4], int sx, int sy, int dx, int dy)
{
  return tile_delays(out, sx, sy, dx, dy, TIMING_DELAY_MODEL::from_ini().min_percent,
                     timing_corner_percent(timing_loaded_corner()));
}

// Column and row of a placed node of the current device; false when unplaced.
bool node_tile(const NLX_ATOM_NODE* node, int& x, int& y)
{
  const DEV_DEVICE* dev = HWM_UTILITY::get_current_device();
  const DEV_DIE_INFO* die = dev ? dev->get_die_info() : nullptr;
  if (!die || !node || !node->is_placed()) return false;
  DEV_LOCATION loc = die->index_to_location(node->get_location_index());
  // A negative coordinate means the location index has no tile on this die; x and y are then not
  // written.
  if (loc.x < 0 || loc.y < 0) return false;
  x = loc.x;
  y = loc.y;
  return true;
}

}  // namespace

bool HUO_DEM::getEstDly(float out[4], const NLX_ATOM_ITERM* sink, int, int sx, int sy, int, int, int, int dx, int dy,
                        int, int, int, int, bool) const
{
  // The sink is only tested for null; the delay comes from the coordinates given. This path reads
  // the settings on each call, even after prepare_run().
  if (!sink) return false;
  return tile_delays(out, sx, sy, dx, dy);
}

void HUO_DEM::set_callbacks(const CONNECTION_CALLBACKS* callbacks)
{
  // Only the pointer is kept, so the callbacks must outlive their use here. estimate() works with
  // the callbacks passed to it, not with these.
  m_callbacks = callbacks;
  m_unsettled = true;
}

void HUO_DEM::set_term_list(const std::vector<NLX_ATOM_ITERM*>& terms, bool) { m_term_count = terms.size(); }

namespace {

// What prepare_run() took for the estimates of a run: the delay model's
// minimum share and the loaded corner's scale, read once (a run asks for an
// estimate per connection, and reading the model's settings each time was
// most of the estimate's cost). Until the first prepare_run() the
// estimates read the settings as they are.
struct PREPARED_RUN {
  bool prepared = false;
  int32_t min_percent = 100;
  int32_t corner_percent = 100;
};

PREPARED_RUN& prepared_run()
{
  // Shared by the process rather than held per estimator; the values stay until the next
  // prepare_run().
  static PREPARED_RUN run;
  return run;
}

}  // namespace

// Call it again after the loaded corner or the ini settings change: nothing here clears the
// prepared values, and estimate() would go on using the old percentages.
void HUO_DEM::prepare_run()
{
  PREPARED_RUN& run = prepared_run();
  run.min_percent = TIMING_DELAY_MODEL::from_ini().min_percent;
  run.corner_percent = timing_corner_percent(timing_loaded_corner());
  run.prepared = true;
}

bool HUO_DEM::estimate(float out[4], const NLX_ATOM_ITERM* sink, const CONNECTION_CALLBACKS* callbacks, int) const
{
  if (!sink) return false;
  if (callbacks) {
    bool dedicated = false;
    const bool asked = callbacks->is_dedicated_link(dedicated, sink, -1);
    float d[4];
    // Crossing delays take precedence over the tile estimate unless the callbacks positively
    // report a dedicated link. The local array keeps out untouched when the callback declines.
    if (!(asked && dedicated) && callbacks->get_crossing_delays(d, sink, -1)) {
      for (int i = 0; i < 4; ++i) out[i] = d[i];
      return true;
    }
  }
  int sx = -1, sy = -1, dx = -1, dy = -1;
  int16_t a = 0, b = 0, z1 = 0, c = 0, d16 = 0, z2 = 0;
  // Locations from the callbacks come before the placement, so a connection can be estimated for
  // positions its atoms do not hold yet. The z values are not used.
  if (callbacks && callbacks->get_connection_locations(a, b, z1, c, d16, z2, sink, -1)) {
    sx = a;
    sy = b;
    dx = c;
    dy = d16;
  } else {
    // The source is looked up through the hierarchy, so the distance runs from the atom that
    // really drives the sink. An undriven sink or an unplaced end gives no estimate.
    const NLX_ATOM_OTERM* src = sink->get_source(NLX_TRAVERSE_FLATTEN);
    if (!src || !node_tile(src->get_my_node(), sx, sy) || !node_tile(sink->get_my_node(), dx, dy)) return false;
  }
  if (const PREPARED_RUN& run = prepared_run(); run.prepared)
    return tile_delays(out, sx, sy, dx, dy, run.min_percent, run.corner_percent);
  return tile_delays(out, sx, sy, dx, dy);
}

bool HUO_DEM::point_to_point(float out[4], int x1, int y1, int x2, int y2, bool, uint16_t, int) const
{
  // Negative coordinates are refused here, whereas getEstDly() passes its coordinates on as they
  // come.
  if (x1 < 0 || y1 < 0 || x2 < 0 || y2 < 0) return false;
  return tile_delays(out, x1, y1, x2, y2);
}

DB_INPUT_PORT_TYPE HUO_DEM_MISC::get_rotated_lut_input(const NLX_ATOM_ITERM* sink)
{
  return sink ? sink->get_port_type() : DB_INPUT_PORT_TYPE(0);
}

// ------------------------------------------------------------ delay data

JUT_DELAY::JUT_DELAY(const KEM_RE_HOP& hop)
{
  // The upper four values repeat the hop's four, so both halves start out equal.
  for (int i = 0; i < 4; ++i) v[i] = v[i + 4] = hop.delays[i];
}

JUT_DELAY JUT_DELAY::operator+(const JUT_DELAY& o) const
{
  JUT_DELAY r;
  for (int i = 0; i < 8; ++i) r.v[i] = v[i] + o.v[i];
  return r;
}

JUT_DELAY JUT_DELAY::operator*(float k) const
{
  JUT_DELAY r;
  for (int i = 0; i < 8; ++i) r.v[i] = v[i] * k;
  return r;
}

JUT_DELAY JUT_DELAY::operator/(float k) const
{
  int exponent = 0;
  std::frexp(k, &exponent);
  // The bound follows the size of k, so a small divisor is not taken for zero: 0.001 is 0.512
  // times 2^-9, which gives a bound near 2e-8. Zero fails the comparison, and so does NaN, because
  // the test is written as a negation.
  if (!(std::fabs(k) > 1e-5f * std::ldexp(1.0f, exponent)))
    MSG_INTERNAL_ERROR::report("::gen_compare_floats(value,0.0f) != 0", "JUT", __FILE__, __LINE__);
  JUT_DELAY r;
  for (int i = 0; i < 8; ++i) r.v[i] = v[i] / k;
  return r;
}

std::string JUT_DELAY::to_string() const
{
  // Prints the first four of the eight values, in picoseconds.
  return fmt::format("{:.1f}/{:.1f}/{:.1f}/{:.1f}", v[0] * 1e12f, v[1] * 1e12f, v[2] * 1e12f, v[3] * 1e12f);
}

std::string JUT_CELL_DELAY::to_string() const
{
  if (!valid) return "(none)";
  return fmt::format("({:.1f},{:.1f},{:.1f},{:.1f})", rr * 1e12f, rf * 1e12f, fr * 1e12f, ff * 1e12f);
}

std::shared_ptr<const JUT_TIMING_MODEL> JUT_TIMING_MODEL::get_timing_model(int, int, int corner, bool* flag1,
                                                                           bool* flag2, bool, bool, bool)
{
  if (flag1) *flag1 = false;
  if (flag2) *flag2 = false;
  // Each call builds a new model from the settings of that moment; a later change of corner scale
  // or ini values does not reach models already handed out. Of the numeric arguments only the
  // corner counts.
  auto model = std::make_shared<JUT_TIMING_MODEL>();
  const TIMING_DELAY_MODEL m = TIMING_DELAY_MODEL::from_ini();
  model->m_percent = timing_corner_percent(corner);
  model->m_base = m.lut_base_ps;
  model->m_step = m.lut_step_ps;
  model->m_min_percent = m.min_percent;
  return model;
}

// Several type ids share an input: 13 and 17 both give 0, 4 and 132 both give 4. The -1 for other
// ids makes get_cell_delay() return early.
int JUT_TIMING_MODEL::lut_input_of_type(int type_id)
{
  switch (type_id) {
    case 13: case 17: return 0;
    case 14: case 18: return 1;
    case 15: case 19: return 2;
    case 16: case 20: return 3;
    case 4: case 132: return 4;
    case 5: return 5;
    default: return -1;
  }
}

JUT_CELL_DELAY JUT_TIMING_MODEL::get_cell_delay(int type_id, int lab_kind) const
{
  JUT_CELL_DELAY d;
  const int input = lut_input_of_type(type_id);
  if (input < 0 || lab_kind < 0 || lab_kind > 2) return d;
  // The delay grows linearly with the input position and is scaled once at the end. With a base of
  // 100, a step of 20 and input 3 it is 160 ps, or 80 at 50 percent; all four edge combinations
  // get this value.
  const int32_t ps = timing_scale(m_base + m_step * input, m_percent);
  d.rr = d.rf = d.fr = d.ff = float(ps) * PS;
  d.valid = true;
  return d;
}
