// Delay inspection: the numbers the timing analysis uses, seen per routing
// element, per wire class, per LUT input and per estimated connection. These
// are views of one delay model (timing_model.h and the device's element
// delays), never a second one: a routed connection's delay summed from
// get_gid_to_gid_delay hops equals the analysis' interconnect edge delay.
//
// Hop and delay values are in seconds, single precision, in the order of
// KEM_RE_HOP (max rise, max fall, min rise, min fall); rise equals fall here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dev/dev_location.h"
#include "dev/rgv_route.h"
#include "nlx/nlx_types.h"
#include "timing/kem.h"

class NLX_ATOM_ITERM;

// Scale factor (percent) of a corner index under the ini delay model.
int32_t timing_corner_percent(int corner);
// Delay of one routing element at a corner scale: what the analysis adds for
// every element of a routed connection.
RGV_DELAY timing_element_delay(const RGV_ROUTE_GRAPH& graph, uint32_t node, int32_t percent);
// The corner the loaded timing netlist analyses (the slow corner without one).
int timing_loaded_corner();
// "C<speed>_<corner name>", e.g. "C2_slow_900mv_100c".
std::string timing_speed_grade_model_string(int corner, int speed);

// A hop (KEM_RE_HOP, kem.h) of an element delay in picoseconds.
KEM_RE_HOP kem_hop_from_delay(const RGV_DELAY& d);
// Adds b to a, after swapping a's values 0/1 and 2/3 when b is inverted.
KEM_RE_HOP kem_hop_accumulate(KEM_RE_HOP a, const KEM_RE_HOP& b);

// Routing delays by element and by wire class at one corner. A wire class
// gathers the routing elements of one kind and length among the wires and
// the LAB input lines that have fan-outs; every element of a class has the
// same delay.
struct HUO_ROUTING_ANNOTATOR_FLAGS {
  uint8_t bytes[5] = {0, 0, 0, 1, 0};
};
class HUO_ROUTING_ANNOTATOR {
public:
  using FLAGS = HUO_ROUTING_ANNOTATOR_FLAGS;
  // The first model's corner gives the scale; an empty list means the slow corner.
  HUO_ROUTING_ANNOTATOR(const RGV_ROUTE_INFO* route, const std::vector<KEM_TIMING_MODEL>& models, FLAGS flags = {});

  int32_t get_corner_percent() const { return m_percent; }
  // wire: the connection into `to` (0 in this model: switches cost nothing of
  // their own); child: the delay of element `to`. Both zero when `to` is not
  // an element. `from` and `prev` do not change the answer.
  void get_gid_to_gid_delay(KEM_RE_HOP& wire, KEM_RE_HOP& child, DEV_GID from, DEV_GID to, DEV_GID prev) const;

  int get_num_wire_classes() const { return int(m_classes.size()); }
  // Class of a routing element, -1 when it has none (or is no element).
  int get_wire_class(DEV_GID gid, int = -1) const;
  // Element kind, length, largest fan-out of its elements, element count.
  // False (outputs untouched) for an unknown class.
  bool get_wire_class_details(int cls, uint16_t* element, int* length, int* fanout_count, int* count) const;
  // Delay from the class's elements to their fan-out `index`: the element
  // delay for every index below the class's fan-out count, else zero.
  void get_wire_class_fanout_delay(KEM_RE_HOP& hop, KEM_RE_HOP& child, int cls, int index, int = -1) const;
  // Average driver delay of the class: none in this model (zero).
  void get_avg_driver_delay(KEM_RE_HOP& hop, int cls) const;

private:
  struct CLASS {
    uint16_t element = 0;
    int length = 0;
    int fanout = 0;
    int count = 0;
    uint32_t node = 0;  // one element of the class
  };
  const RGV_ROUTE_INFO* m_route;
  int32_t m_percent = 100;
  std::vector<int32_t> m_class_of;  // per node, -1 none
  std::vector<CLASS> m_classes;
};

// Delay estimate of a connection before routing: the analysis' estimate of
// an unrouted edge between the two tiles, at the loaded corner. The values
// are (min, min, max, max) in seconds. The point-to-point mode is recorded
// only.
//
// A client may tell the estimator what only it knows through a callbacks
// object: where the two ends of a connection sit, and a delay that replaces
// the estimate of a connection (the virtual-pin placer's partition-border
// crossings). The estimator is stateless for its estimates: `estimate` and
// `point_to_point` may be called from several threads at once, and the
// callbacks they consult must be safe for that too.
class HUO_DEM {
public:
  // Thirteen slots; every operation of the base answers false (not provided).
  class CONNECTION_CALLBACKS {
  public:
    virtual ~CONNECTION_CALLBACKS() = default;                                                           // slot 0
    virtual bool get_connection_delay_override(float[4], const NLX_ATOM_ITERM*) const { return false; }  // 1
    // Slot 2: source and sink positions (x, y, z) of the connection into `sink`.
    virtual bool get_connection_locations(int16_t& sx, int16_t& sy, int16_t& sz, int16_t& dx, int16_t& dy, int16_t& dz,
                                          const NLX_ATOM_ITERM* sink, int) const
    {
      return false;
    }
    // Slot 3: extra routing hops the estimate adds to every connection.
    virtual bool get_extra_hops(int& hops) const { return false; }
    // Slot 4: whether the connection uses a dedicated link (carry or direct
    // feed), whose estimate is not replaced.
    virtual bool is_dedicated_link(bool& dedicated, const NLX_ATOM_ITERM* sink, int) const { return false; }
    virtual bool get_source_override(const NLX_ATOM_ITERM*) const { return false; }  // 5
    // Slot 6: whether the two ends of the connection count as one position.
    virtual bool is_same_position(bool& same, const NLX_ATOM_ITERM* sink, int) const { return false; }
    virtual bool get_fanout_penalty(float&, const NLX_ATOM_ITERM*) const { return false; }  // 7
    virtual bool get_congestion(float&, int, int) const { return false; }                   // 8
    virtual bool get_global_delay(float[4], const NLX_ATOM_ITERM*) const { return false; }  // 9
    // Slot 10: the LUT input the sink term is rotated to.
    virtual bool get_rotated_lut_input(DB_INPUT_PORT_TYPE& port, const NLX_ATOM_ITERM* sink) const { return false; }
    virtual bool get_clock_skew(float&, const NLX_ATOM_ITERM*) const { return false; }  // 11
    // Slot 12: a delay that replaces the estimate (min, min, max, max in seconds).
    virtual bool get_crossing_delays(float d[4], const NLX_ATOM_ITERM* sink, int) const { return false; }
  };

  // Two adjacent options of the estimator: whether the client's locations
  // are preferred to the netlist's, and whether unplaced ends are refused.
  struct OPTIONS {
    bool use_client_locations = false;
    bool refuse_unplaced = true;
  };

  static HUO_DEM* get_instance(const void* facade = nullptr, int = 0);
  bool getEstDly(float out[4], const NLX_ATOM_ITERM* sink, int, int sx, int sy, int, int, int sz, int dx, int dy, int,
                 int, int dz, int, bool debug) const;
  void set_mode(int mode, bool) { m_p2p = mode == -2 ? true : mode == -3 ? false : m_p2p; }
  bool is_p2p() const { return m_p2p; }

  // Registers the client's callbacks (null detaches); the estimator then
  // needs settling before its next run.
  void set_callbacks(const CONNECTION_CALLBACKS* callbacks);
  const CONNECTION_CALLBACKS* get_callbacks() const { return m_callbacks; }
  bool needs_settle() const { return m_unsettled; }
  void settle() { m_unsettled = false; }
  // The terms the client will ask about (their positions are its indexes).
  void set_term_list(const std::vector<NLX_ATOM_ITERM*>& terms, bool);
  size_t get_term_count() const { return m_term_count; }
  OPTIONS get_options() const { return m_options; }
  void set_options(const OPTIONS& o) { m_options = o; }
  // Per-run preparation: the device and delay model the estimates read.
  void prepare_run();

  // Delay of the connection into `sink` (min, min, max, max in seconds),
  // consulting `callbacks` (may be null): slot 12 replaces the estimate
  // unless slot 4 calls the link dedicated; slot 2 gives the positions
  // (else the placed locations of the driver and the sink). False when an
  // end has no position.
  bool estimate(float out[4], const NLX_ATOM_ITERM* sink, const CONNECTION_CALLBACKS* callbacks, int) const;
  // Delay between two tiles over the routing (min, min, max, max in seconds).
  bool point_to_point(float out[4], int x1, int y1, int x2, int y2, bool, uint16_t element, int) const;

private:
  bool m_p2p = false;
  const CONNECTION_CALLBACKS* m_callbacks = nullptr;
  bool m_unsettled = false;
  size_t m_term_count = 0;
  OPTIONS m_options;
};

// The LUT input a sink term is rotated to: its own port type here (LUT
// inputs are not rotated by this fitter).
struct HUO_DEM_MISC {
  static DB_INPUT_PORT_TYPE get_rotated_lut_input(const NLX_ATOM_ITERM* sink);
};

// Eight delay components in seconds: a hop's four values twice. Unset
// components are 1e30.
struct JUT_DELAY {
  float v[8] = {1e30f, 1e30f, 1e30f, 1e30f, 1e30f, 1e30f, 1e30f, 1e30f};
  JUT_DELAY() = default;
  explicit JUT_DELAY(const KEM_RE_HOP& hop);
  JUT_DELAY operator+(const JUT_DELAY& o) const;
  JUT_DELAY operator*(float k) const;
  // The divisor must not be (relatively) zero: an internal error otherwise.
  JUT_DELAY operator/(float k) const;
  // The first four components in picoseconds: "max rise/max fall/min rise/min fall".
  std::string to_string() const;
};

// Rise and fall combinations of a cell arc, in seconds.
struct JUT_CELL_DELAY {
  float rr = 0.0f, rf = 0.0f, fr = 0.0f, ff = 0.0f;
  bool valid = false;
  std::string to_string() const;  // "(rr,rf,fr,ff)" in picoseconds, "(none)" when not valid
};

// Cell delays of the LAB LUTs at one corner: the LUT input arcs of the
// analysis by cell-delay type (6LUTA..F: 13, 14, 15, 16, 4, 5; 5LUTA..E: 17,
// 18, 19, 20, 132) and LAB kind (0 all, 1 LAB, 2 RLAB; the same here).
class JUT_TIMING_MODEL {
public:
  static std::shared_ptr<const JUT_TIMING_MODEL> get_timing_model(int device, int model_set, int corner,
                                                                   bool* flag1 = nullptr, bool* flag2 = nullptr,
                                                                   bool = false, bool = false, bool = false);
  JUT_CELL_DELAY get_cell_delay(int type_id, int lab_kind) const;
  // The LUT input position (DATAA 0 ...) of a cell-delay type; -1 when unknown.
  static int lut_input_of_type(int type_id);

private:
  int32_t m_percent = 100;
  int32_t m_base = 50;
  int32_t m_step = 10;
  int32_t m_min_percent = 80;
};
