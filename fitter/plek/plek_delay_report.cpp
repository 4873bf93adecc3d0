// The routing delay reporter (plek_delay_report.h).
#include "plek_delay_report.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <climits>
#include <mutex>

#include "cfg/cfg.h"
#include "dev/dev_device.h"
#include "fio/fio.h"
#include "gen/gen.h"
#include "plek_dev_utils.h"
#include "x3n3/x3n3.h"
#include "zhd/zhd_env.h"

namespace {

// The configuration is read on the first call only, under std::call_once, so concurrent first
// callers agree on one value. Changing the setting later in the same process has no effect.
bool routing_debug_switch()
{
  static std::once_flag once;
  static bool on = false;
  std::call_once(once, [] { on = cfg_is_on("process_routing_elements_debug"); });
  return on;
}

// The arguments are evaluated only when the switch is on, so a call placed in them, such as
// lap_str(), must not be needed for its side effect. The do/while wrapper makes the macro a single
// statement that works in an unbraced if/else.
#define PLEK_SWITCH_DEBUG(...)                                 \
  do {                                                         \
    if (routing_debug_switch()) PLEK_DEBUG(__VA_ARGS__);       \
  } while (0)

struct LAP {
  std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
  // Each call also restarts the lap, so the text covers the time since the previous call, or since
  // construction for the first one.
  std::string lap_str()
  {
    const auto now = std::chrono::steady_clock::now();
    const double s = std::chrono::duration<double>(now - last).count();
    last = now;
    return fmt::format("{:.3f}s", s);
  }
};

// Converts seconds to whole picoseconds, so 2.5e-10 gives 250. The marker value -3e38 is caught
// first because scaling it would leave the range of int, where the conversion is undefined. It
// becomes a large negative number that can never win the search for a largest positive delay in
// get_wire_class_delay.
int to_ps(float seconds)
{
  if (seconds == -3e38f) return -2147483647;
  return int(std::round(double(seconds) * 1e12));
}

struct CELL_TYPE {
  const char* name;
  int id;
};
// The ids are handed to get_cell_delay as they stand. They do not run on in step with the names
// (16 is followed by 4), so they cannot be computed from the position in the table.
constexpr CELL_TYPE k_six_lut[] = {{"6LUTA", 13}, {"6LUTB", 14}, {"6LUTC", 15},
                                   {"6LUTD", 16}, {"6LUTE", 4},  {"6LUTF", 5}};
constexpr CELL_TYPE k_five_lut[] = {{"5LUTA", 17}, {"5LUTB", 18}, {"5LUTC", 19}, {"5LUTD", 20}, {"5LUTE", 132}};
// The position in this table is the kind argument given to get_cell_delay, so the order must not
// change on its own.
constexpr const char* k_lab_kinds[] = {"ALL", "LAB", "RLAB"};

}  // namespace

// ------------------------------------------------------------ files

bool DEV_REPORT_FILE::close(std::string* error)
{
  return fio_write_file_atomically(FIO_PATH(m_name), m_text, error);
}

// Reads total_delay, so it is meaningful only after process_routing_elements has filled in the
// class delays. Components of 200e-12 and 300e-12 give 250. The percentiles and the histogram both
// rank classes by this value.
float WIRECLASS::statistic() const { return (total_delay.v[1] * 1e12f + total_delay.v[0] * 1e12f) * 0.5f; }

// ------------------------------------------------------------ reporter

PLEK_DELAY_REPORTER::PLEK_DELAY_REPORTER() = default;
PLEK_DELAY_REPORTER::~PLEK_DELAY_REPORTER() = default;

// A failed write is noted and the run goes on, so one unwritable histogram does not cost the other
// files. The file name stands in when no error text was supplied.
void PLEK_DELAY_REPORTER::close_file(DEV_REPORT_FILE& file)
{
  std::string error;
  if (!file.close(&error)) m_unwritten.push_back(error.empty() ? file.name() : error);
}

// Does nothing when a bundle already exists, so repeated loads keep the first one.
void PLEK_DELAY_REPORTER::ensure_hevx_bundle(int part)
{
  if (HEVX_BUNDLE_SINGLETON::get_bundle()) return;
  PLEK_DEBUG("Attempting to LOAD the hevx device for {}", pvu_get_debug_string(part));
  // The bundle is the loaded design's: without a design there is nothing to configure.
  TREN_ENV* env = TREN_ENV::get_env();
  if (!env) return;
  HEVX_BUNDLE_SINGLETON::create_instance(std::make_unique<HEVX_BUNDLE>(&env->get_nlx_design()));
}

// Must succeed before the processing and cell-delay methods are used, since it creates the
// annotator and the cell model they call. A missing device is an ordinary false return, while a
// device without die or routing data is an internal error.
bool PLEK_DELAY_REPORTER::load_device_data(const std::string& speed_grade)
{
  PLEK_DEBUG("PLEK_DELAY_REPORTER::{}", "operator ()");
  const DEV_DEVICE* device = HWM_UTILITY::get_current_device();
  if (!device) {
    PLEK_DEBUG("Need to load a device");
    return false;
  }
  const DEV_DIE_INFO* die = device->get_die_info();
  if (!die) PLEK_INTERNAL_ERROR("die_info");
  m_route = die->get_route_info();
  if (!m_route) PLEK_INTERNAL_ERROR("m_route_info");
  m_basic = &device->get_basic_info();
  const int part = m_basic->get_part_enum();
  ensure_hevx_bundle(part);
  m_speed = pvu_get_dev_speed_enum_by_string(speed_grade);
  PLEK_DEBUG("Loading {} speedgrade as provided by user", fmt::format("C{}", m_speed));
  // The routing model and the cell model take the same corner, which keeps the wire and LUT
  // figures comparable.
  const int corner = timing_loaded_corner();
  m_model = KEM_TIMING_MODEL(m_basic->get_family_enum(), m_speed, 0, corner);
  m_annotator = std::make_unique<HUO_ROUTING_ANNOTATOR>(m_route, std::vector<KEM_TIMING_MODEL>{m_model});
  m_cell_model = JUT_TIMING_MODEL::get_timing_model(m_basic->get_device_enum(), 0, corner, nullptr, nullptr, false,
                                                    false, false);
  return true;
}

std::string PLEK_DELAY_REPORTER::get_corner_name() const
{
  std::string text = timing_speed_grade_model_string(m_model.get_corner_index(), m_model.get_speed_grade());
  // The cast to unsigned char is needed because std::tolower is undefined for negative char
  // values.
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return (m_basic ? m_basic->get_device_name() : std::string()) + "_" + text;
}

int PLEK_DELAY_REPORTER::get_wire_class_delay(int c, KEM_RE_HOP& hop, bool add_driver, bool accumulate, int f,
                                              std::vector<int>* delays) const
{
  int class_fanout = 0;
  m_annotator->get_wire_class_details(c, nullptr, nullptr, &class_fanout, nullptr);
  // A negative count asks for the class's own fanout; zero is kept and leaves the loop with
  // nothing to examine.
  if (f < 0) f = class_fanout;
  KEM_RE_HOP driver;
  if (add_driver) m_annotator->get_avg_driver_delay(driver, c);
  if (delays) delays->assign(size_t(std::max(f, 0)), 0);
  // Starting at 0 with a strict comparison means that zero and negative delays never win and that
  // the first of equal delays is kept. If nothing wins, the result stays -1 and the loop leaves
  // hop as the caller passed it.
  int best = 0, result = -1;
  KEM_RE_HOP y, x;
  for (int i = 0; i < f; ++i) {
    m_annotator->get_wire_class_fanout_delay(y, x, c, i, -1);
    if (accumulate) y = kem_hop_accumulate(y, x);
    const int p = to_ps(y.delays[0]);
    if (delays) (*delays)[size_t(i)] = p;
    if (p > best) {
      best = p;
      result = i;
      hop = y;
    }
  }
  // The driver is added after the search, so neither the choice of fanout nor the values in delays
  // include it.
  if (add_driver) hop = kem_hop_accumulate(hop, driver);
  return result;
}

void PLEK_DELAY_REPORTER::process_routing_elements(const std::string& output_file)
{
  if (!m_annotator) PLEK_INTERNAL_ERROR("m_routing_annotator != nullptr");
  routing_debug_switch();
  const int n = m_annotator->get_num_wire_classes();
  PLEK_SWITCH_DEBUG("[process_routing_elements] found {} huo wireclasses", n);
  LAP lap;
  DEV_REPORT_FILE summary(output_file);
  // Marks the annotator's classes already met. distinct counts those, while classes counts the
  // finer ones built here, which also split by length and fanout.
  std::vector<bool> seen(size_t(std::max(n, 0)), false);
  int distinct = 0, classes = 0, missing = 0;
  const uint16_t max_element = pvy_get_max_dev_element_enum();
  for (uint16_t e = 0; e < max_element; ++e) {
    if (e == 0 || e >= pvy_get_generic_dev_element_enum() || !dev_element_info(e) || m_route->get_num_elements(e) == 0)
      continue;
    if (!m_basic->get_element_by_enum(e).valid()) PLEK_INTERNAL_ERROR("wire_desc");
    for (DEV_GID id : m_route->gids(e)) {
      const int c = m_annotator->get_wire_class(id, -1);
      // An element without a timing class is left out of the counts and therefore of every
      // average.
      if (c == -1) continue;
      const RGV_ROUTE_ELEMENT_PTR element = m_route->get_route_element(id);
      const int length = element->get_length();
      uint16_t t = 0;
      m_annotator->get_wire_class_details(c, &t, nullptr, nullptr, nullptr);
      if (t != e) {
        const std::string text = safe_printf("Wireclass %d returned a wire type %s which doesn't match the GID %s used to look it up",
                                             c, element_enum_name(t), element_enum_name(e));
        PLEK_INTERNAL_ERROR(text.c_str());
      }
      // The length is narrowed to int16_t in the key; a larger one would wrap and merge unrelated
      // classes.
      if (!(length < SHRT_MAX)) PLEK_INTERNAL_ERROR("length < SHRT_MAX");
      if (!seen[size_t(c)]) {
        seen[size_t(c)] = true;
        ++distinct;
      }
      // Elements agreeing in all four values share one entry. Two elements of timing class 7 with
      // lengths 4 and 6 make two entries, and a third of length 4 with the same type and fanout
      // only raises the first count to 2.
      const auto key = std::make_tuple(int16_t(length), int16_t(element->get_fanout_size()), e, int32_t(c));
      auto it = m_classes.find(key);
      if (it != m_classes.end()) {
        ++it->second.count;
        continue;
      }
      if (!(classes < INT_MAX)) PLEK_INTERNAL_ERROR("wireclass_count < INT_MAX");
      WIRECLASS w;
      w.length = int16_t(length);
      w.fanout_count = int16_t(element->get_fanout_size());
      w.element = e;
      w.timing_class = c;
      w.count = 1;
      // Indices follow the order of creation, whereas the map is walked in key order, so the two
      // need not match.
      w.index = classes;
      m_classes.emplace(key, w);
      PLEK_SWITCH_DEBUG("[process_routing_elements] Created new wireclass {} for pwc {}, {} Length {}", classes, c,
                        element_enum_name(e), length);
      ++classes;
    }
  }
  PLEK_DEBUG("Finished wire classification. Generated {} classes in {}. Encountered {} HUO classes", classes,
             lap.lap_str(), n);

  std::vector<int> wire_counts(max_element, 0);
  for (auto& [key, w] : m_classes) {
    if (!(w.index >= 0 && w.index < classes)) PLEK_INTERNAL_ERROR("fwc >= 0 && fwc < wireclass_count");
    KEM_RE_HOP hop;
    std::vector<int> scratch;
    // The driver is left out here because it is fetched separately below and kept in its own
    // field. A class with no positive fanout delay is counted as missing but still enters the
    // average with its default hop.
    if (get_wire_class_delay(w.timing_class, hop, false, false, w.fanout_count, &scratch) == -1) ++missing;
    w.fanout_delay = JUT_DELAY(hop);
    KEM_RE_HOP driver;
    m_annotator->get_avg_driver_delay(driver, w.timing_class);
    w.driver_delay = JUT_DELAY(driver);
    w.total_delay = w.fanout_delay + w.driver_delay;
    // Weighting by wire count makes the later division a mean per wire: three wires at 100 and one
    // at 200 sum to 500, and 500 / 4 is 125.
    const JUT_DELAY weighted = w.total_delay * float(w.count);
    auto it = m_element_delays.find(w.element);
    if (it == m_element_delays.end())
      m_element_delays.emplace(w.element, weighted);
    else
      it->second = it->second + weighted;
    wire_counts[w.element] += w.count;
  }

  summary.line(fmt::format("Build, {} {}", ver_get_version_with_minor(), ver_get_build_number_string()));
  summary.line(fmt::format("Part, {}", pvu_get_debug_string(m_basic->get_part_enum())));
  summary.line(fmt::format("Corner, {}", get_corner_name()));
  summary.line("Wire Type, MaxRise MaxFall MinRise MinFall, 25pctl, 50pctl, 75pctl");
  for (auto& [e, delay] : m_element_delays) {
    const int w = wire_counts[e];
    if (w <= 0) continue;
    // The stored sum is turned into the mean in place, so element_delays() yields averages from
    // here on.
    delay = delay / float(w);
    const char* name = element_enum_name(e);
    PLEK_DEBUG("Average delay of {} is {}", name, delay.to_string());
    const std::vector<float> q = get_delay_percentiles(e, {25.0f, 50.0f, 75.0f});
    summary.line(fmt::format("*{}*,\"{}\",{:g},{:g},{:g}", name, delay.to_string(), q.size() > 0 ? q[0] : 0.0f,
                             q.size() > 1 ? q[1] : 0.0f, q.size() > 2 ? q[2] : 0.0f));
    DEV_REPORT_FILE histogram(fmt::format("{}_{}.csv", name, get_corner_name()));
    write_delay_histogram(e, 8, &histogram);
    close_file(histogram);
  }
  PLEK_SWITCH_DEBUG("Class-level aggregate generation: {}", lap.lap_str());
  PLEK_DEBUG("[generate_vpr_wireclasses] Created {} wireclasses, encountered {}/{} HUO classes.\n{} were missing a linear delay",
             classes, distinct, n, missing);
  // The summary is written last, since its lines are gathered while the histograms are produced.
  close_file(summary);
}

std::vector<float> PLEK_DELAY_REPORTER::get_delay_percentiles(uint16_t e, const std::vector<float>& targets) const
{
  std::vector<float> result;
  const uint32_t m = m_route->get_num_elements(e);
  if (m == 0) return result;
  std::vector<float> values;
  values.reserve(m);
  // Each class contributes its value once per wire, so the percentiles are over wires and not over
  // classes.
  for (const auto& [key, w] : m_classes)
    if (w.element == e) values.insert(values.end(), size_t(w.count), w.statistic());
  std::sort(values.begin(), values.end());
  if (values.empty()) return result;
  PLEK_DEBUG("Sorted {} delays. Start {}, End {}", values.size(), values.front(), values.back());
  for (float t : targets) {
    if (!(t >= 0 && t <= 100)) PLEK_INTERNAL_ERROR("itarget >= 0 && itarget <= 100");
    // The division is on integers and rounds down: with 8 values, a 25 % target gives 200 / 100 =
    // 2, the third smallest.
    size_t k = size_t(float(values.size()) * t) / 100;
    if (k >= values.size()) k = values.size() - 1;  // a 100 % target reads the largest value
    result.push_back(values[k]);
    PLEK_DEBUG("Delay at {:.0f} percentile (index {}) : {}", t, k, values[k]);
  }
  return result;
}

void PLEK_DELAY_REPORTER::write_delay_histogram(uint16_t e, int16_t bins, DEV_REPORT_FILE* file) const
{
  if (!(bins > 0)) PLEK_INTERNAL_ERROR("num_buckets > 0");
  float lo = -1.0f, hi = -1.0f;
  bool any = false;
  for (const auto& [key, w] : m_classes) {
    if (w.element != e) continue;
    const float v = w.statistic();
    if (!any || v < lo) lo = v;
    if (!any || v > hi) hi = v;
    any = true;
  }
  // The 5 % margin keeps the largest value inside the last bin. For 100 to 200 ps in 8 bins the
  // step is 110 / 8 = 13.75, and 200 falls in bin 7; without the margin the step would be 12.5 and
  // 200 would land in bin 8, past the end.
  const float step = (hi * 1.05f - lo) / float(bins);
  PLEK_DEBUG("Generating histogram data for {} bins, ranging {:3.0f}ps to {:3.0f}ps in steps of {:3.1f}ps", bins, lo,
             hi, step);
  std::vector<long> counts(size_t(bins), 0);
  long largest = 0;
  for (const auto& [key, w] : m_classes) {
    if (w.element != e) continue;
    const float v = w.statistic();
    // Every class at 0 ps makes the step 0: they all belong to the first bin.
    const int k = step > 0.0f ? int((v - lo) / step) : 0;
    if (k < 0 || k >= bins) {
      const std::string text = safe_printf("%f -> index %d vs %d", double(v), k, int(bins));
      PLEK_INTERNAL_ERROR(text.c_str());
    }
    counts[size_t(k)] += w.count;
    largest = std::max(largest, counts[size_t(k)]);
  }
  // Limits the bars to a readable width: a largest bin of 700 wires gives 10 wires per star. Below
  // 70 wires this is 0, and the bar then uses one star per wire instead of dividing by zero.
  const long scale = largest / 70;
  PLEK_DEBUG("Delay spread for {} (one * represents {} wires):", element_enum_name(e), scale);
  if (file) file->line("Delay,Count");
  for (int k = 0; k < bins; ++k) {
    const float edge = float(k) * step + lo;
    // The bar is built only when debug output is on; the CSV line below is written either way.
    if (msg_debug_enabled(PLEK_DEBUG_LEVEL)) {
      const std::string bar(size_t(scale > 0 ? counts[size_t(k)] / scale : counts[size_t(k)]), '*');
      PLEK_DEBUG("[{}] {:3.0f}ps: {}", k, edge, bar);
    }
    if (file) file->line(fmt::format("{:g},{}", edge, counts[size_t(k)]));
  }
}

void PLEK_DELAY_REPORTER::write_cell_delays(const std::string& output_file)
{
  // The prefix lets the same output name serve for the summary and for this file without one
  // overwriting the other.
  const std::string name = "cell_" + output_file;
  PLEK_DEBUG("Writing cell delays out to {}", name);
  DEV_REPORT_FILE file(name);
  const char* columns = "Cell Delay Type\tLab/Rlab\tDelay (High Power)";
  // The tables parameter is generic because the two LUT tables are arrays of different lengths.
  // Each cell type yields three rows, one per LAB kind.
  auto section = [&](const char* title, const auto& types) {
    file.line(title);
    file.line(columns);
    for (const CELL_TYPE& t : types)
      for (int kind = 0; kind < 3; ++kind)
        file.line(fmt::format("{}\t{}\t{}", t.name, k_lab_kinds[kind], m_cell_model->get_cell_delay(t.id, kind).to_string()));
  };
  section("6 LUT mode delays to combout\t\t(RiseRise,RiseFall,FallRise,FallFall)", k_six_lut);
  section("Fractured LUT mode delays to combout\t\t(RiseRise,RiseFall,FallRise,FallFall)", k_five_lut);
  close_file(file);
}
