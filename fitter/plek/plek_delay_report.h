// The routing delay reporter: sorts the routing elements of the current
// device into wire classes, asks the routing annotator for each class's
// delay, averages per element type weighted by wire count, and writes a
// summary file, one histogram file per element type and a LUT cell-delay file.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "timing/huo.h"

class DEV_BASIC_INFO;
class RGV_ROUTE_INFO;

// A text file written whole when closed (under a temporary name, then
// renamed). A file that cannot be written is remembered, not fatal.
class DEV_REPORT_FILE {
public:
  explicit DEV_REPORT_FILE(std::string name) : m_name(std::move(name)) {}
  void line(const std::string& text) { m_text += text + "\n"; }
  // False with `error` when the file cannot be written.
  bool close(std::string* error);
  const std::string& name() const { return m_name; }

private:
  std::string m_name;
  std::string m_text;
};

struct WIRECLASS {
  int16_t length = 0;
  int16_t fanout_count = 0;
  uint16_t element = 0;
  int32_t timing_class = -1;
  int32_t count = 0;
  JUT_DELAY fanout_delay;
  JUT_DELAY driver_delay;
  JUT_DELAY total_delay;
  int32_t index = 0;
  // Mean of the total delay's first two components, in picoseconds.
  float statistic() const;
};

class PLEK_DELAY_REPORTER {
public:
  PLEK_DELAY_REPORTER();
  ~PLEK_DELAY_REPORTER();
  PLEK_DELAY_REPORTER(const PLEK_DELAY_REPORTER&) = delete;
  PLEK_DELAY_REPORTER& operator=(const PLEK_DELAY_REPORTER&) = delete;

  // False without a current device.
  bool load_device_data(const std::string& speed_grade);
  // Classification, class delays, the summary file and the histogram files.
  void process_routing_elements(const std::string& output_file);
  std::string get_corner_name() const;
  // The first fanout with the largest positive delay (-1 when none); the hop
  // gets that fanout's delay, `delays` (when given) every fanout's in ps.
  int get_wire_class_delay(int timing_class, KEM_RE_HOP& hop, bool add_driver, bool accumulate, int fanout_count,
                           std::vector<int>* delays) const;
  std::vector<float> get_delay_percentiles(uint16_t element, const std::vector<float>& targets) const;
  // Writes the CSV lines into `file` when given.
  void write_delay_histogram(uint16_t element, int16_t bins, DEV_REPORT_FILE* file) const;
  void write_cell_delays(const std::string& output_file);
  static void ensure_hevx_bundle(int part);

  // Results, for the command and tests.
  const std::map<std::tuple<int16_t, int16_t, uint16_t, int32_t>, WIRECLASS>& wire_classes() const { return m_classes; }
  const std::map<uint16_t, JUT_DELAY>& element_delays() const { return m_element_delays; }
  // Files that could not be written, with the reason.
  const std::vector<std::string>& unwritten() const { return m_unwritten; }
  const HUO_ROUTING_ANNOTATOR* annotator() const { return m_annotator.get(); }

private:
  void close_file(DEV_REPORT_FILE& file);

  const RGV_ROUTE_INFO* m_route = nullptr;
  const DEV_BASIC_INFO* m_basic = nullptr;
  std::unique_ptr<HUO_ROUTING_ANNOTATOR> m_annotator;
  std::shared_ptr<const JUT_TIMING_MODEL> m_cell_model;
  KEM_TIMING_MODEL m_model;
  int m_speed = 0;
  std::map<std::tuple<int16_t, int16_t, uint16_t, int32_t>, WIRECLASS> m_classes;
  std::map<uint16_t, JUT_DELAY> m_element_delays;
  std::vector<std::string> m_unwritten;
};
