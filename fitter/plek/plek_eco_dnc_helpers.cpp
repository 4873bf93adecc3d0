// Shared services of the divide-and-conquer steps.
#include "plek_eco_dnc_helpers.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string_view>

#include "cfg/cfg.h"
#include "dev/dev_device.h"
#include "nlx/nlx_netlist.h"
#include "obik/obik.h"
#include "plek_eco_stamp.h"
#include "plek_eco_translator.h"
#include "plek_utils.h"
#include "timing/wiv.h"
#include "ztl/ztl_serial.h"

namespace PLEK_DNC {

// Returns a pointer to one static cache that each successful call refills, so callers must not
// delete it, and a pointer kept from earlier shows the values of the latest refill. On failure the
// cache is left as it was and null is returned.
const DNC_DEVICE_CACHE* dnc_init_device_cache(std::string* why)
{
  static DNC_DEVICE_CACHE cache;
  std::string problem;
  if (!init_stamp_device_context(&problem)) {
    if (why) *why = problem;
    return nullptr;
  }
  const PLEK_STAMP_DEVICE_CONTEXT& c = stamp_device_context();
  cache.device = HWM_UTILITY::get_current_device();
  cache.die = c.die;
  cache.rgv_die = c.rgv_die;
  cache.place = c.place;
  cache.device_width = c.width;
  cache.device_height = c.height;
  cache.zipper = c.zipper;
  return &cache;
}

// `saved_value` is read through `key` because `k` has been moved from by then. This relies on
// `key` being declared before `saved_value` in the class, as members are initialised in
// declaration order.
DNC_SCOPED_INI_SETTING::DNC_SCOPED_INI_SETTING(std::string k) : key(std::move(k)), saved_value(cfg_get_value(key)) {}

// Delegating saves the old value before the new one is set. As the object counts as constructed
// from then on, the destructor restores the value even if the setting below throws.
DNC_SCOPED_INI_SETTING::DNC_SCOPED_INI_SETTING(std::string k, bool on) : DNC_SCOPED_INI_SETTING(std::move(k))
{
  set_ini_on_off(key, on);
}

DNC_SCOPED_INI_SETTING::~DNC_SCOPED_INI_SETTING()
{
  // A destructor is noexcept by default, so an exception leaving it would end the process.
  try {
    cfg_set_value(key, saved_value);
  } catch (...) {}
}

// Each lap covers the time since the previous one, so laps must be called in step order. The three
// texts grow in parallel, in the form "split 1.20s, merge 0.35s"; memory is the state at the lap
// as resident/peak megabytes, not a difference.
void DNC_STEP_TIMES::lap(const char* step)
{
  const auto now = std::chrono::steady_clock::now();
  m_text += safe_format("{}{} {:.2f}s", m_text.empty() ? "" : ", ", step,
                        std::chrono::duration<double>(now - m_last).count());
  m_last = now;
  const double processor = dnc_processor_seconds();
  m_processor += safe_format("{}{} {:.2f}s", m_processor.empty() ? "" : ", ", step, processor - m_last_processor);
  m_last_processor = processor;
  const DNC_PROCESS_MEMORY mem = dnc_process_memory();
  m_memory += safe_format("{}{} {:.0f}/{:.0f}", m_memory.empty() ? "" : ", ", step, mem.resident_mb, mem.peak_mb);
}

// Sums the time of all threads of the process, so a lap's processor time can exceed its elapsed
// time. A failed clock reads as 0.
double dnc_processor_seconds()
{
  timespec t{};
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0) return 0;
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Where the status file cannot be opened the loop does not run and the defaults of the structure
// are returned.
DNC_PROCESS_MEMORY dnc_process_memory()
{
  DNC_PROCESS_MEMORY mem;
  std::ifstream status("/proc/self/status");
  std::string line;
  // Lines "VmHWM:    812345 kB" and "VmRSS:    456789 kB".
  auto kilobytes = [&line](std::string_view key, double* mb) {
    // The lambda holds `line` by reference and so sees each newly read line. strtod skips the
    // blanks and stops at " kB": 812345 becomes about 793.3 MB.
    if (line.compare(0, key.size(), key) != 0) return;
    *mb = std::strtod(line.c_str() + key.size(), nullptr) / 1024.0;
  };
  while (std::getline(status, line)) {
    kilobytes("VmHWM:", &mem.peak_mb);
    kilobytes("VmRSS:", &mem.resident_mb);
  }
  return mem;
}

// The sense is that of a reason, not a flag: an empty string means the file was written.
std::string dnc_write_file_whole(const std::string& path, std::string_view text)
{
  std::string error;
  if (ztl_write_file_atomically(path, text, false, &error)) return {};
  return safe_format("{} cannot be written: {}", path, error);
}

void set_ini_on_off(const std::string& key, bool on) { cfg_set_value(key, on ? "on" : "off"); }

// True only when the command succeeds and its result is a non-zero integer. A command that
// succeeds with empty or other text also gives false, so callers that care must look at `result`.
bool dnc_tcl_eval(const std::string& command, Tcl_Interp* interp, std::string* result)
{
  if (!interp) interp = obik_get_interpreter();
  if (!interp) {
    if (result) *result = "no Tcl interpreter is there to evaluate " + command;
    return false;
  }
  const int code = obik_tcl_eval(interp, command.c_str());
  if (result) *result = Tcl_GetStringResult(interp);
  if (code != TCL_OK) {
    PLEK_DEBUG("TCL: eval failed: {} [{}]", code, command);
    return false;
  }
  int value = 0;
  // The null interpreter keeps a failed conversion from writing an error message into the
  // command's result.
  const int read = Tcl_GetIntFromObj(nullptr, Tcl_GetObjResult(interp), &value);
  const bool ok = read == TCL_OK && value != 0;
  PLEK_DEBUG("TCL: result: {} ({} {}) [{}]", ok, read, value, command);
  return ok;
}

// Takes the number at the front and ignores the rest: " 12abc" gives 12, "abc" gives nothing. A
// value that does not fit an int gives nothing too, rather than being cut down.
std::optional<int> dnc_leading_int(const std::string& text)
{
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(begin, &end, 10);
  if (end == begin || errno == ERANGE || v < INT_MIN || v > INT_MAX) return std::nullopt;
  return int(v);
}

DNC_LOCATION_COORDINATES get_location_coordinates(uint32_t location)
{
  if (location == uint32_t(-1)) return {};
  const DEV_DEVICE* device = HWM_UTILITY::get_current_device();
  const auto xyz = location_xyz(device ? device->get_die_info() : nullptr, location);
  if (!xyz) return {};
  // The order turns round here: the coordinates arrive as x, y, sub and the result is filled as
  // sub, y, x.
  const auto [x, y, sub] = *xyz;
  return {sub, y, x};
}

NLX_ATOM_OTERM* get_source_through_port(const NLX_ATOM_ITERM* iterm, int traverse)
{
  NLX_ATOM_OTERM* source = iterm ? iterm->get_source(traverse) : nullptr;
  if (!source) return nullptr;
  NLX_ATOM_NODE* node = source->get_my_node();
  // Looks through one port only, by its first input, and the result may be null when that input
  // has no source. A port without inputs is returned as the source itself.
  if (node && node->is_port() && !node->iterms().empty()) return node->iterms().front()->get_source(0);
  return source;
}

DNC_VPIN_DELAYS get_dnc_vpin_delays()
{
  auto get = [](const char* key) { return cfg_get_int_value(key, -1); };
  const int delay_max = get("dnc_vpin_delay_max"), delay_min = get("dnc_vpin_delay_min");
  const int vdelay_max = get("dnc_vpin_vdelay_max"), vdelay_min = get("dnc_vpin_vdelay_min");
  const int vdelay = get("dnc_vpin_vdelay");
  const int hdelay_max = get("dnc_vpin_hdelay_max"), hdelay_min = get("dnc_vpin_hdelay_min");
  const int hdelay = get("dnc_vpin_hdelay"), delay = get("dnc_vpin_delay");
  // The first value that is not -1 wins, from the most specific key to the general one. With
  // dnc_vpin_delay = 200 and dnc_vpin_hdelay_max = 300 alone set, h_max is 300 and h_min, v_min
  // and v_max are 200; with nothing set the minimum is 100 and the maximum 500.
  auto pick = [](int a, int b, int c) { return a != -1 ? a : b != -1 ? b : c; };
  const int fallback_min = pick(delay_min, delay, 100), fallback_max = pick(delay_max, delay, 500);
  DNC_VPIN_DELAYS d;
  d.h_min = pick(hdelay_min, hdelay, fallback_min);
  d.h_max = pick(hdelay_max, hdelay, fallback_max);
  d.v_min = pick(vdelay_min, vdelay, fallback_min);
  d.v_max = pick(vdelay_max, vdelay, fallback_max);
  return d;
}

std::string dnc_report_fmax(const std::string& label)
{
  WIV_ACCESSORIES* accessories = wiv_get_accessories();
  std::string text;
  if (!accessories) {
    text = safe_format("ECO: fmax {}: no timing netlist, so no fmax to report", label);
  } else {
    accessories->report_fmax_summary(label, true);
    std::string clocks;
    for (const WIV_FMAX_ROW& row : accessories->fmax_summary()) {
      clocks += clocks.empty() ? "" : "; ";
      clocks += row.fmax_mhz > 0 ? safe_format("{} {:.2f} MHz (period {} ps, worst setup slack {} ps)", row.clock,
                                               row.fmax_mhz, row.period_ps, row.worst_slack_ps)
                                 : safe_format("{}: no timed path (period {} ps)", row.clock, row.period_ps);
    }
    text = safe_format("ECO: fmax {}: {}", label, clocks.empty() ? std::string("no clock domain is timed") : clocks);
  }
  // The text goes in as an argument of "%s" so that a percent sign in a label or clock name is not
  // read as a format.
  post_tcl_message("info", "%s", text.c_str());
  return text;
}

}  // namespace PLEK_DNC

std::vector<std::string> PLEK_DNC::dnc_split_fields(const std::string& text, std::string_view separators)
{
  // Starts with one empty field so that out.back() exists from the first character. There is one
  // field more than separators: "a,,b" split at commas gives "a", "" and "b", and an empty text
  // gives one empty field.
  std::vector<std::string> out(1);
  for (char c : text) {
    if (separators.find(c) != std::string_view::npos)
      out.emplace_back();
    else
      out.back() += c;
  }
  return out;
}
