// Small services the steps of a divide-and-conquer compile share: the
// device cache, scoped ini settings, the logged Tcl evaluation, location
// coordinates, the driver behind a hierarchy port and the delays of virtual
// pins.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tcl.h>

class DEV_DEVICE;
class DEV_DIE_INFO;
class RGV_DIE_INFO;
class RGV_PLACE_INFO;
class NLX_ATOM_ITERM;
class NLX_ATOM_OTERM;

namespace PLEK_DNC {

// The current device's geometry, refilled by every dnc_init_device_cache.
// It asks nothing of the routing graph, which may still be being built (the
// plan's process builds it beside the load and the split's first steps).
struct DNC_DEVICE_CACHE {
  const DEV_DEVICE* device = nullptr;
  const DEV_DIE_INFO* die = nullptr;
  const RGV_DIE_INFO* rgv_die = nullptr;
  const RGV_PLACE_INFO* place = nullptr;
  int device_width = -1;         // columns: x runs 0..device_width-1
  int device_height = -1;        // rows: y runs 0..device_height-1
  std::optional<double> zipper;  // the device's mirror column, when it has one
};
// Fills the cache from the current device; null (with the reason in `why`)
// when no device is current or it lacks its placement grid.
const DNC_DEVICE_CACHE* dnc_init_device_cache(std::string* why);

// Saves an ini key and writes the saved value back when it goes; with a
// bool it also sets the key on or off.
class DNC_SCOPED_INI_SETTING {
public:
  explicit DNC_SCOPED_INI_SETTING(std::string key);
  DNC_SCOPED_INI_SETTING(std::string key, bool on);
  ~DNC_SCOPED_INI_SETTING();
  DNC_SCOPED_INI_SETTING(const DNC_SCOPED_INI_SETTING&) = delete;
  DNC_SCOPED_INI_SETTING& operator=(const DNC_SCOPED_INI_SETTING&) = delete;
  const std::string key;
  const std::string saved_value;
};
void set_ini_on_off(const std::string& key, bool on);

// Evaluates a command (null interpreter: the command layer's); true exactly
// when it succeeded with a non-zero integer result. With `result` the
// interpreter's result text is returned too.
bool dnc_tcl_eval(const std::string& command, Tcl_Interp* interp, std::string* result = nullptr);

// The fields of a text split at every character of `separators`; adjacent
// separators give empty fields.
std::vector<std::string> dnc_split_fields(const std::string& text, std::string_view separators);

// The decimal int a text begins with (blanks and a sign first, what follows
// the digits ignored); nothing when it has no digits or does not fit.
std::optional<int> dnc_leading_int(const std::string& text);

// (sub-location, y, x) of a location index; (-1, -1, -1) for -1 or an
// index outside the device.
struct DNC_LOCATION_COORDINATES {
  int sub = -1;
  int y = -1;
  int x = -1;
};
DNC_LOCATION_COORDINATES get_location_coordinates(uint32_t location);

// The source of an input term; behind a hierarchy port with inputs, the
// source of the port's first input instead.
NLX_ATOM_OTERM* get_source_through_port(const NLX_ATOM_ITERM* iterm, int traverse);

// Delays of a virtual pin on horizontal and vertical crossings, from the ini
// keys dnc_vpin_{h,v,}delay{_min,_max,} (-1 = unset; 100 and 500 last).
struct DNC_VPIN_DELAYS {
  int h_min = 100;
  int h_max = 500;
  int v_min = 100;
  int v_max = 500;
};
DNC_VPIN_DELAYS get_dnc_vpin_delays();

// The fmax report of a phase of the flow: the report is recorded with the
// timing accessories and each clock domain's fmax (from its worst setup
// slack) is posted as one info line "ECO: fmax <label>: ...". The line's
// text; without a timing netlist the line says so.
std::string dnc_report_fmax(const std::string& label);

// Writes `text` as the whole file `path`: through a temporary file in the
// same folder renamed over it, so that a compile reading the file beside the
// writer (the partition compiles share one folder) sees the old file or the
// new one, never a part. "" or why not.
std::string dnc_write_file_whole(const std::string& path, std::string_view text);

// The processor time the process has taken so far (s, every thread).
double dnc_processor_seconds();

// The time each step of a divide-and-conquer stage took, for its
// "<stage> times: <step> <s>s, ..." line: `lap` ends the step that began at
// the previous lap (or at construction). `memory` gives, per step, the
// process's resident memory at its end and its peak so far ("<step>
// <resident>/<peak>", MB): the step in which the peak grows is where the
// process's largest moment lies. `processor` gives the processor time of
// each step ("<step> <s>s", every thread of the process), the figure to
// compare on a loaded machine.
class DNC_STEP_TIMES {
public:
  void lap(const char* step);
  const std::string& text() const { return m_text; }
  const std::string& memory() const { return m_memory; }
  const std::string& processor() const { return m_processor; }

private:
  std::chrono::steady_clock::time_point m_last = std::chrono::steady_clock::now();
  double m_last_processor = dnc_processor_seconds();
  std::string m_text;
  std::string m_memory;
  std::string m_processor;
};

// The process's resident memory now and its peak so far (MB), from
// /proc/self/status (0 where it cannot be read).
struct DNC_PROCESS_MEMORY {
  double resident_mb = 0;
  double peak_mb = 0;
};
DNC_PROCESS_MEMORY dnc_process_memory();

}  // namespace PLEK_DNC
