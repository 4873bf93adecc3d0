// Handlers of the fitter_utilities device, block, sector and summary
// commands: each parses its options, calls plek_dev_utils and turns the
// outcome into a Tcl result.
#include "plek_dev_utils_tcl.h"

#include "plek_dev_utils.h"
#include "plek_delay_report.h"
#include "plek_dev_utils_delay.h"
#include "plek_dev_utils_u2b.h"
#include "plek_tcl_args_auto.h"
#include <fmt/ranges.h>

#include "timing/huo.h"

// ------------------------------------------------------------ DEV_CALL

bool DEV_CALL::begin(PLEK_ARGS_PROCESSOR processor, Tcl_Interp* in, int objc, Tcl_Obj* const objv[],
                     bool check_project)
{
  interp = in;
  code = processor(&args, &help, objc, objv);
  // A help request returns false while code is still TCL_OK. Handlers return c.code whenever this
  // fails, so help ends the command without an error.
  if (code != TCL_OK || help) return false;
  if (check_project && !dev_project_is_open()) {
    code = dev_refuse_no_project(interp);
    return false;
  }
  return true;
}

int DEV_CALL::fail(const std::string& text)
{
  // The message becomes the interpreter's result, and the returned TCL_ERROR lets a handler write
  // return c.fail(...) in one step. The code is also stored for helpers that report failure with a
  // bool.
  Tcl_SetObjResult(interp, Tcl_NewStringObj(text.c_str(), -1));
  code = TCL_ERROR;
  return code;
}

bool DEV_CALL::read_int(int id, const char* name, std::optional<int>* out)
{
  *out = std::nullopt;
  Tcl_Obj* obj = args.get_tcl_obj_one_arg_option(id);
  // An option that is absent or empty is not an error: out stays without a value and the caller
  // picks the default. This keeps a missing -x apart from -x 0.
  if (!obj || Tcl_GetString(obj)[0] == '\0') return true;
  int v = 0;
  // No interpreter is passed, so the parser leaves no message of its own and the text below, which
  // names the option, is the result.
  if (Tcl_GetIntFromObj(nullptr, obj, &v) != TCL_OK) {
    fail(fmt::format("ERROR: -{} expects an integer, got '{}'", name, Tcl_GetString(obj)));
    return false;
  }
  *out = v;
  return true;
}

bool DEV_CALL::read_uint(int id, const char* name, std::optional<unsigned>* out)
{
  *out = std::nullopt;
  std::optional<int> v;
  Tcl_Obj* obj = args.get_tcl_obj_one_arg_option(id);
  Tcl_WideInt w = 0;
  if (!obj || Tcl_GetString(obj)[0] == '\0') return true;
  // The value is read as a wide integer because an int cannot hold the upper half of the unsigned
  // range. So 4294967295 is accepted, while -1 and 4294967296 are refused.
  if (Tcl_GetWideIntFromObj(nullptr, obj, &w) != TCL_OK || w < 0 || w > 0xFFFFFFFFll) {
    fail(fmt::format("ERROR: -{} expects an unsigned integer, got '{}'", name, Tcl_GetString(obj)));
    return false;
  }
  *out = unsigned(w);
  return true;
}

bool DEV_CALL::read_gid(int id, uint32_t* out)
{
  std::string error;
  // The parser's own text becomes the Tcl error, and out is written only on success.
  std::optional<uint32_t> gid = parse_gid_text(text(id), &error);
  if (!gid) {
    fail(error);
    return false;
  }
  *out = *gid;
  return true;
}

void DEV_CALL::set_list(const std::vector<std::string>& words)
{
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  // Building a list object, rather than joining text, leaves the quoting of words with spaces or
  // braces to Tcl. The result then takes over the new list.
  for (const std::string& w : words) Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(w.c_str(), -1));
  Tcl_SetObjResult(interp, list);
}

namespace {

std::vector<std::string> gid_words(const std::vector<uint32_t>& gids)
{
  std::vector<std::string> words;
  words.reserve(gids.size());
  // The gids are converted as unsigned numbers, so one above 2147483647 does not turn negative in
  // the script.
  for (uint32_t g : gids) words.push_back(std::to_string(g));
  return words;
}

// The device views every device command needs; a refusal when there is none.
bool need_device(DEV_CALL& c)
{
  // The handlers dereference both views without a further test, so this must pass first. On
  // refusal the error is already set and the caller just returns c.code.
  if (dev_current_route_info() && dev_current_place_info()) return true;
  c.fail("ERROR: No device is loaded. Load a design first.");
  return false;
}

}  // namespace

// ------------------------------------------------------------ handlers

int plek_fit_find_gid(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  DEV_CALL c;
  // The order of the two checks matters: options and project come first, so help works without a
  // device. Most handlers here open the same way, and c.code carries whichever outcome stopped
  // them.
  if (!c.begin(process_fit_find_gid_arguments, interp, objc, objv, true) || !need_device(c)) return c.code;
  std::optional<int> x, y;
  FIND_GID_REQUEST r;
  if (!c.read_int(PLEK_ARG_x, "x", &x) || !c.read_int(PLEK_ARG_y, "y", &y) || !c.read_int(PLEK_ARG_z, "z", &r.z) ||
      !c.read_int(PLEK_ARG_i, "i", &r.i))
    return c.code;
  // The position falls back to (0,0), while z and i go into the request as optionals, so the
  // search can tell a missing value from 0.
  r.x = x.value_or(0);
  r.y = y.value_or(0);
  r.type = c.text(PLEK_ARG_t);
  r.in = c.flag(PLEK_ARG_in);
  r.out = c.flag(PLEK_ARG_out);
  c.set_list(gid_words(find_gids(*dev_current_place_info(), *dev_current_route_info(), r)));
  return TCL_OK;
}

int plek_fit_find_node_loc(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  DEV_CALL c;
  if (!c.begin(process_fit_find_node_loc_arguments, interp, objc, objv, true) || !need_device(c)) return c.code;
  // The location comes back as a two-element list, x then y. A name that is not found is a Tcl
  // error and not an empty list, so a script need not test the length.
  auto xy = find_node_location(*dev_current_route_info(), c.text(PLEK_ARG_name), c.flag(PLEK_ARG_volu_clk_mux));
  // The line printed above says what was wrong; the error says it too.
  if (!xy) return c.fail(fmt::format("ERROR: fit_find_node_loc: no routing element of the device is named {}",
                                     c.text(PLEK_ARG_name)));
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(xy->first));
  Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(xy->second));
  Tcl_SetObjResult(interp, list);
  return TCL_OK;
}

int plek_fit_rpt_gid(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  DEV_CALL c;
  if (!c.begin(process_fit_rpt_gid_arguments, interp, objc, objv, true) || !need_device(c)) return c.code;
  uint32_t gid = 0;
  if (!c.read_gid(PLEK_ARG_gid, &gid)) return c.code;
  // The switches are filled by position, so this order must follow the declaration of
  // GID_REPORT_SWITCHES.
  GID_REPORT_SWITCHES s{c.flag(PLEK_ARG_tlpname), c.flag(PLEK_ARG_name), c.flag(PLEK_ARG_mux_loc),
                        c.flag(PLEK_ARG_type), c.flag(PLEK_ARG_dnhill)};
  GID_REPORT r = report_gid(*dev_current_die(), gid, s);
  if (!r.error.empty()) return c.fail(r.error);
  // A report without a result just prints and leaves the interpreter's result alone. Otherwise it
  // is either a list or a single word, and the single-word case relies on words not being empty.
  if (r.has_result) {
    if (r.is_list)
      c.set_list(r.words);
    else
      Tcl_SetObjResult(interp, Tcl_NewStringObj(r.words.front().c_str(), -1));
  }
  return TCL_OK;
}

int plek_fit_rpt_route_nodes(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  DEV_CALL c;
  if (!c.begin(process_fit_rpt_route_nodes_arguments, interp, objc, objv, true) || !need_device(c)) return c.code;
  std::optional<int> x, y;
  if (!c.read_int(PLEK_ARG_x, "x", &x) || !c.read_int(PLEK_ARG_y, "y", &y)) return c.code;
  const RGV_ROUTE_INFO& route = *dev_current_route_info();
  const std::vector<uint32_t> gids = route_gids_at(route, x.value_or(0), y.value_or(0), c.flag(PLEK_ARG_use_mux_loc));
  // The details are printed in addition to the result, so the returned list is the same with or
  // without the option.
  if (c.flag(PLEK_ARG_print_details))
    for (uint32_t g : gids) print_route_element(route, g);
  c.set_list(gid_words(gids));
  return TCL_OK;
}

int plek_fit_debug(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  DEV_CALL c;
  // The project check is switched off because -device needs no open project. The wire class
  // options make that check themselves further down.
  if (!c.begin(process_fit_debug_arguments, interp, objc, objv, false)) return c.code;
  const std::string device = c.text(PLEK_ARG_device);
  // A device name takes precedence: the command ends here and the other options are not looked at.
  if (!device.empty()) {
    std::string error;
    if (!report_device_part(device, &error)) return c.fail(error);
    return TCL_OK;
  }
  const std::string summary = c.text(PLEK_ARG_rt_summary), detail = c.text(PLEK_ARG_rt_detail);
  if (!summary.empty() || !detail.empty()) {
    if (!dev_project_is_open()) return dev_refuse_no_project(interp);
    if (!need_device(c)) return c.code;
    const DEV_DEVICE& dev = *HWM_UTILITY::get_current_device();
    const DEV_BASIC_INFO& basic = dev.get_basic_info();
    std::vector<KEM_TIMING_MODEL> models{KEM_TIMING_MODEL(basic.get_family_enum(),
                                                          DEV_PART_MANAGER::get_speed_of(basic.get_part_enum()), 0,
                                                          timing_loaded_corner())};
    dev_line("Building HUO_ROUTING_ANNOTATOR...");
    // This annotator lives for one call and is separate from the explorer's, so the command
    // neither needs nor disturbs a running exploration. It is built from the same kind of timing
    // model: family, speed of the part and loaded corner.
    HUO_ROUTING_ANNOTATOR annotator(dev_current_route_info(), models);
    // When both options are given the summary is printed and the detail request is dropped.
    if (!summary.empty())
      print_wire_class_summary(*dev_current_route_info(), annotator, summary, false);
    else
      print_wire_class_summary(*dev_current_route_info(), annotator, detail, true);
  }
  if (c.flag(PLEK_ARG_td_summary)) dev_line("Td_summary");
  return TCL_OK;
}

int plek_fit_place_atom(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  DEV_CALL c;
  if (!c.begin(process_fit_place_atom_arguments, interp, objc, objv, true) || !need_device(c)) return c.code;
  uint32_t gid = 0;
  if (!c.read_gid(PLEK_ARG_gid, &gid)) return c.code;
  dev_linef("plek_place_atom {} at {}", c.text(PLEK_ARG_atom), gid);
  // A gid that is not a place block becomes a Tcl error here, whereas fit_rpt_block ignores the
  // same return value and ends with TCL_OK.
  if (report_block_gid(*dev_current_place_info(), gid, false)) return TCL_OK;
  return c.fail(fmt::format("ERROR: Gid {} is not a place block", gid));
}

int plek_fit_rpt_block(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  DEV_CALL c;
  if (!c.begin(process_fit_rpt_block_arguments, interp, objc, objv, true) || !need_device(c)) return c.code;
  uint32_t gid = 0;
  if (!c.read_gid(PLEK_ARG_gid, &gid)) return c.code;
  dev_linef("plek_rpt_block {}", gid);
  report_block_gid(*dev_current_place_info(), gid, true);
  return TCL_OK;
}

int plek_fit_rpt_blocks(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  DEV_CALL c;
  if (!c.begin(process_fit_rpt_blocks_arguments, interp, objc, objv, true) || !need_device(c)) return c.code;
  std::optional<unsigned> x, y, z;
  if (!c.read_uint(PLEK_ARG_x, "x", &x) || !c.read_uint(PLEK_ARG_y, "y", &y) || !c.read_uint(PLEK_ARG_z, "z", &z))
    return c.code;
  // A missing z is handed on as no value, which keeps it distinct from z = 0. The values were read
  // as unsigned, so a negative coordinate has already been refused.
  report_blocks_at(*dev_current_place_info(), int(x.value_or(0)), int(y.value_or(0)),
                   z ? std::optional<int>(int(*z)) : std::nullopt);
  return TCL_OK;
}

int plek_fit_rpt_block_icd_ports(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  DEV_CALL c;
  if (!c.begin(process_fit_rpt_block_icd_ports_arguments, interp, objc, objv, true) || !need_device(c)) return c.code;
  std::optional<unsigned> x, y, z;
  if (!c.read_uint(PLEK_ARG_x, "x", &x) || !c.read_uint(PLEK_ARG_y, "y", &y) || !c.read_uint(PLEK_ARG_z, "z", &z))
    return c.code;
  // Unlike in fit_rpt_blocks, a missing z means 0 here, because the report is for one position.
  report_block_icd_ports(*dev_current_place_info(), *dev_current_route_info(), int(x.value_or(0)),
                         int(y.value_or(0)), int(z.value_or(0)), c.text(PLEK_ARG_port));
  return TCL_OK;
}

int plek_fit_rpt_sectors(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  DEV_CALL c;
  if (!c.begin(process_fit_rpt_sectors_arguments, interp, objc, objv, true) || !need_device(c)) return c.code;
  report_sectors(*dev_current_die()->get_rgv_die_info());
  return TCL_OK;
}

int plek_fit_rpt_summary(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  DEV_CALL c;
  if (!c.begin(process_fit_rpt_summary_arguments, interp, objc, objv, true) || !need_device(c)) return c.code;
  report_summary(*HWM_UTILITY::get_current_device());
  if (c.flag(PLEK_ARG_netlist)) {
    dev_line("Netlist Summary:");
    // The netlist is required only for this option. The device summary has already been printed
    // when its absence turns the command into an error.
    PLEK_DEM_WRAPPER* dem = get_dem_wrapper();
    if (!dem) return c.fail("ERROR: No atom netlist is loaded");
    dem->print_netlist_atoms();
  }
  return TCL_OK;
}

// ------------------------------------------------- explorer, estimator

namespace {

// The explorer over the current device; a refusal when there is none.
PLEK_OPTDLY* need_optdly(DEV_CALL& c, bool ntd)
{
  PLEK_OPTDLY* o = need_device(c) ? get_optdly(ntd) : nullptr;
  // A code that is still TCL_OK means need_device passed but get_optdly found no die or route
  // graph. The test keeps an error already set by need_device from being replaced.
  if (!o && c.code == TCL_OK) c.fail("ERROR: No device is loaded. Load a design first.");
  return o;
}

}  // namespace

int plek_fit_rpt_opt_dly(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  DEV_CALL c;
  if (!c.begin(process_fit_rpt_opt_dly_arguments, interp, objc, objv, true)) return c.code;
  std::optional<int> wx, wy;
  uint32_t begid = 0;
  if (!c.read_int(PLEK_ARG_wx, "wx", &wx) || !c.read_int(PLEK_ARG_wy, "wy", &wy) || !c.read_gid(PLEK_ARG_begid, &begid))
    return c.code;
  PLEK_OPTDLY* o = need_optdly(c, false);
  if (!o) return c.code;
  // A missing -wx or -wy means 0, which limits the search in that direction to elements whose
  // origin shares the start's column or row.
  if (!o->start_from(begid, wx.value_or(0), wy.value_or(0)))
    return c.fail(fmt::format("ERROR: Gid {} names no routing element", begid));
  dev_linef("plek_rpt_opt_dly from {}", describe_route_element(o->route(), begid));
  const bool print = c.flag(PLEK_ARG_print);
  float d1 = 0, d2 = 0;
  uint32_t gid = 0;
  unsigned count = 0;
  // The loop runs until the heap is empty even when nothing is printed. This settles the reachable
  // elements, and fit_rpt_opt_dly_path can answer only for settled ones.
  while (o->next_reached(&d1, &d2, &gid)) {
    ++count;
    if (print) dev_linef("  [{:g},{:g}]  {} {}", d1, d2, gid, describe_route_element(o->route(), gid));
  }
  dev_linef("plek_rpt_opt_dly found {} reachable leims. Use rpt_opt_dly_path to get path+delay", count);
  return TCL_OK;
}

int plek_fit_rpt_opt_dly_path(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  DEV_CALL c;
  if (!c.begin(process_fit_rpt_opt_dly_path_arguments, interp, objc, objv, true)) return c.code;
  uint32_t endid = 0;
  std::optional<int> dx, dy;
  if (!c.read_gid(PLEK_ARG_endid, &endid)) return c.code;
  dev_linef("plek_rpt_opt_dly_path to {}", endid);
  if (!c.read_int(PLEK_ARG_dx, "dx", &dx) || !c.read_int(PLEK_ARG_dy, "dy", &dy)) return c.code;
  // The path comes from the most recent exploration of the shared explorer, which fit_rpt_dem_cmp
  // also restarts. After a device change the explorer is new and get_path reports that it has no
  // data.
  PLEK_OPTDLY* o = need_optdly(c, false);
  if (!o) return c.code;
  std::vector<PLEK_OPTDLY::PATH_ENTRY> path;
  // Giving either offset selects the translated path, even if its value is 0. So -dx 0 recomputes
  // the delays hop by hop, while leaving out both options returns the stored ones.
  const bool ok = dx || dy ? o->xlate_path(endid, dx.value_or(0), dy.value_or(0), path) : o->get_path(endid, path);
  // A path that cannot be found is reported as a printed line and not as a Tcl error, so a script
  // has to check that it got the two delays.
  if (!ok || path.empty()) {
    dev_line("ERROR: failed to find stored-path");
    return TCL_OK;
  }
  o->print_path(path);
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  // Paths are stored end first, so the front entry carries the totals for the requested element.
  Tcl_ListObjAppendElement(nullptr, list, Tcl_NewDoubleObj(path.front().delay1));
  Tcl_ListObjAppendElement(nullptr, list, Tcl_NewDoubleObj(path.front().delay2));
  Tcl_SetObjResult(interp, list);
  return TCL_OK;
}

int plek_fit_rpt_connectivity(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  DEV_CALL c;
  if (!c.begin(process_fit_rpt_connectivity_arguments, interp, objc, objv, true)) return c.code;
  uint32_t gid = 0;
  std::optional<unsigned> levels;
  if (!c.read_gid(PLEK_ARG_gid, &gid) || !c.read_uint(PLEK_ARG_levels, "levels", &levels)) return c.code;
  const bool delay = c.flag(PLEK_ARG_delay);
  // When no delays are asked for, the explorer is requested in ntd mode. If this call has to build
  // it, the cost of making an annotator is saved.
  PLEK_OPTDLY* o = need_optdly(c, !delay);
  if (!o) return c.code;
  // The listing does not check its root, so an invalid gid has to be stopped here.
  if (!o->route().get_route_element(gid)) return c.fail(fmt::format("ERROR: Gid {} names no routing element", gid));
  // Downhill is the default and also wins when both directions are given. Only -uphill on its own
  // lists fan-ins.
  const bool downhill = c.flag(PLEK_ARG_downhill) || !c.flag(PLEK_ARG_uphill);
  o->report_connectivity(gid, levels.value_or(0), delay, downhill);
  return TCL_OK;
}

int plek_fit_rpt_dem_dly(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  DEV_CALL c;
  if (!c.begin(process_fit_rpt_dem_dly_arguments, interp, objc, objv, true)) return c.code;
  std::optional<unsigned> sx, sy, sz, dx, dy, dz, p2p;
  if (!c.read_uint(PLEK_ARG_srcx, "srcx", &sx) || !c.read_uint(PLEK_ARG_srcy, "srcy", &sy) ||
      !c.read_uint(PLEK_ARG_srcz, "srcz", &sz) || !c.read_uint(PLEK_ARG_dstx, "dstx", &dx) ||
      !c.read_uint(PLEK_ARG_dsty, "dsty", &dy) || !c.read_uint(PLEK_ARG_dstz, "dstz", &dz) ||
      !c.read_uint(PLEK_ARG_p2p, "p2p", &p2p))
    return c.code;
  PLEK_DEM_WRAPPER* dem = get_dem_wrapper();
  if (!dem) return c.fail("ERROR: No atom netlist is loaded");
  // Without -p2p neither call is made and the estimator keeps its current mode. With it, 0
  // switches the mode off and any other value switches it on, and nothing here restores it after
  // the estimate.
  if (p2p) {
    if (*p2p != 0)
      dem->enable_p2p();
    else
      dem->disable_p2p();
  }
  const std::string atom = c.text(PLEK_ARG_atom), port = c.text(PLEK_ARG_iterm);
  const NLX_ATOM_ITERM* iterm = dem->find_iterm(atom, port);
  // The text goes both to the printed log and to the Tcl error, so it shows up even if a script
  // catches the error.
  if (!iterm) {
    const std::string text = fmt::format("ERROR: failed to find iterm {}|{}", atom, port);
    dev_line(text);
    return c.fail(text);
  }
  const unsigned x0 = sx.value_or(0), y0 = sy.value_or(0), z0 = sz.value_or(0);
  const unsigned x1 = dx.value_or(0), y1 = dy.value_or(0), z1 = dz.value_or(0);
  dev_linef("DEM: {}|{} src ({},{},{}) dst ({},{},{})", atom, port, x0, y0, z0, x1, y1, z1);
  std::array<float, 4> est{};
  if (!dem->estimate_delay(est, iterm, x0, y0, z0, x1, y1, z1, c.flag(PLEK_ARG_dbg))) {
    dev_line("ERROR: DEM getEstDly failed");
    return c.fail("ERROR: DEM getEstDly failed");
  }
  // The maxima are printed first although they are stored last: entries 0 and 1 are the minima, 2
  // and 3 the maxima.
  dev_linef("DEM Dly: Max ({:g},{:g}) Min ({:g},{:g})", est[2], est[3], est[0], est[1]);
  return TCL_OK;
}

int plek_fit_rpt_dem_cmp(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  DEV_CALL c;
  if (!c.begin(process_fit_rpt_dem_cmp_arguments, interp, objc, objv, true)) return c.code;
  std::optional<unsigned> x1, x2, y1, y2;
  std::optional<int> wx, wy;
  if (!c.read_uint(PLEK_ARG_x1, "x1", &x1) || !c.read_uint(PLEK_ARG_x2, "x2", &x2) ||
      !c.read_uint(PLEK_ARG_y1, "y1", &y1) || !c.read_uint(PLEK_ARG_y2, "y2", &y2) ||
      !c.read_int(PLEK_ARG_wx, "wx", &wx) || !c.read_int(PLEK_ARG_wy, "wy", &wy))
    return c.code;
  std::string error;
  // Everything the comparison depends on is checked in make, including the loaded design and
  // device, so this handler needs no device check of its own.
  std::unique_ptr<PLEK_DEM_COMPARE> cmp = PLEK_DEM_COMPARE::make(&error);
  if (!cmp) return c.fail(error);
  // The LAB corners default to 0, so with no options a single position is compared. The window
  // defaults to 4 in each direction. If x2 is below x1 no LAB is visited and the histogram prints
  // as zeros.
  cmp->compare_window(int(x1.value_or(0)), int(x2.value_or(0)), int(y1.value_or(0)), int(y2.value_or(0)),
                      wx.value_or(4), wy.value_or(4), c.flag(PLEK_ARG_dbg));
  return TCL_OK;
}

// ------------------------------------------------------------ delay report

int plek_fit_report_routing_delays(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  DEV_CALL c;
  // No open project is demanded here. What counts is a loaded device, and load_device_data reports
  // that.
  if (!c.begin(process_fit_report_routing_delays_arguments, interp, objc, objv, false)) return c.code;
  const std::string output = c.text(PLEK_ARG_output_file), speed = c.text(PLEK_ARG_speedgrade);
  if (output.empty()) return c.fail("ERROR: -output_file needs a file name");
  // The lookup answers an unknown name with a negative number. Testing it first keeps a mistyped
  // grade from being reported as a missing device.
  if (pvu_get_dev_speed_enum_by_string(speed) < 0)
    return c.fail(fmt::format("ERROR: Unknown speed grade '{}'. Speed grades are named C1, C2, ...", speed));
  PLEK_DELAY_REPORTER reporter;
  if (!reporter.load_device_data(speed)) return c.fail("ERROR: No device is loaded. Load a design first.");
  // Both outputs are attempted before any failure is reported. The reporter collects what it could
  // not write, and the single error below names all of it.
  reporter.process_routing_elements(output);
  reporter.write_cell_delays(output);
  if (!reporter.unwritten().empty())
    return c.fail(fmt::format("ERROR: fit_report_routing_delays could not write: {}", fmt::join(reporter.unwritten(), "; ")));
  return TCL_OK;
}

// ------------------------------------------------------------ port map

int plek_fit_rpt_portmap(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  DEV_CALL c;
  if (!c.begin(process_fit_rpt_portmap_arguments, interp, objc, objv, true) || !need_device(c)) return c.code;
  std::optional<unsigned> idx;
  if (!c.read_uint(PLEK_ARG_idx, "idx", &idx)) return c.code;
  // The index is narrowed to 16 bits further down. Without this check 65536 would wrap to 0 and
  // silently select another literal.
  if (idx && *idx > 0xFFFF) return c.fail(fmt::format("ERROR: -idx {} is not a literal index (0 to 65535)", *idx));
  std::string error;
  PLEK_U2B_WRAPPER* w = get_u2b_wrapper(&error);
  if (!w) return c.fail(error);
  std::vector<uint32_t> gids;
  // The gids found are printed and not returned, so the Tcl result carries text only on failure. A
  // missing -idx means literal 0.
  if (!w->resolve_port_gids(c.text(PLEK_ARG_atom), c.text(PLEK_ARG_term), c.flag(PLEK_ARG_out),
                            uint16_t(idx.value_or(0)), gids)) {
    dev_line("fit_rpt_portmap failed to resolve u2b");
    return c.fail(fmt::format("ERROR: fit_rpt_portmap: no {} term {} [{}] on an atom named {}",
                              c.flag(PLEK_ARG_out) ? "output" : "input", c.text(PLEK_ARG_term), idx.value_or(0),
                              c.text(PLEK_ARG_atom)));
  }
  for (uint32_t g : gids) print_route_element(*dev_current_route_info(), g);
  return TCL_OK;
}

int plek_fit_rpt_evx_atoms(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  DEV_CALL c;
  if (!c.begin(process_fit_rpt_evx_atoms_arguments, interp, objc, objv, true)) return c.code;
  // A given -gid takes precedence over -verify. The text is tested for being empty first, because
  // read_gid would treat a missing option as something to parse.
  if (!c.text(PLEK_ARG_gid).empty()) {
    uint32_t gid = 0;
    if (!c.read_gid(PLEK_ARG_gid, &gid)) return c.code;
    if (!report_evx_atoms(gid)) return c.fail("ERROR: No placement database is loaded");
    return TCL_OK;
  }
  if (c.flag(PLEK_ARG_verify)) {
    std::string error;
    PLEK_U2B_WRAPPER* w = get_u2b_wrapper(&error);
    if (!w) return c.fail(error);
    // The status line is printed for both outcomes. A failed verification is then also raised as a
    // Tcl error, so a script can stop on it.
    const bool ok = verify_placedb(*w);
    dev_linef("PlaceDB verification completed. Status {}", ok ? "PASSED" : "FAILED");
    return ok ? TCL_OK : c.fail("ERROR: The placement database does not agree with the block configuration");
  }
  // Reached when neither option was given, which is an error and not a silent success.
  dev_line("Specify one of the options. See -help");
  return c.fail("ERROR: Specify one of the options -gid or -verify. See -help");
}
