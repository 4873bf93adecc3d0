// Report files: the saved form of a report (JSON, reloadable), the text
// form, and the report files of the open project.
//
//   <project dir>/<rev>.fit.rpt                      text of the fit report (write_fitter_report)
//   <project dir>/zdb/<rev>/reports/<name>.<type>.rdb saved reports (JSON)
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "wep/wep.h"
#include "zhd/zhd_project.h"

// ------------------------------------------------------------ saved form

std::string wep_report_to_json(const WEP_REPORT& report);
// Reads a saved report; `file` names the source in messages. Links of cells
// to hierarchy names are not saved (the cell text is).
std::unique_ptr<WEP_REPORT> wep_report_from_json(std::string_view text, const std::string& file, std::string* error);
bool wep_save_report(const WEP_REPORT& report, const std::string& path, std::string* error);
std::unique_ptr<WEP_REPORT> wep_load_report(const std::string& path, std::string* error);

// ------------------------------------------------------------- text form

// Title of a report's text ("Fitter report for top").
std::string wep_report_title(const WEP_REPORT& report);
// The report as readable text: title, contents, then every object in order
// (tables as boxes without their hidden columns). Deterministic.
std::string wep_render_report_text(const WEP_REPORT& report);
std::string wep_render_folder_text(const WEP_FOLDER_OBJECT& folder, std::string_view title, bool contents);

// ---------------------------------------------------- files of the project

// "<name>.<type>" (".s<n>" added for a snapshot-bound type); characters
// other than letters, digits, "_", "-" and "." are written as %XX.
std::string wep_report_file_stem(std::string_view name, WEP_REPORT_TYPE type);
// "<project dir>/zdb/<current rev>/reports".
ZHD_STATUS wep_saved_reports_folder(std::string* folder);
// Path of a report's saved form in the open project ("" when none is open).
std::string wep_saved_report_path(std::string_view name, WEP_REPORT_TYPE type);

// create_report_database -type <fit|flow|sta|snap>: the report named after
// the current revision, made empty when missing.
ZHD_STATUS wep_create_report_database(std::string_view type_text);
// Saves every report in memory into the open project.
ZHD_STATUS wep_save_report_database(std::vector<std::string>* written = nullptr);
// Writes the fit report of the current revision: its text
// ("<project dir>/<rev>.fit.rpt") and its saved form. The fit report is made
// empty when there is none yet.
ZHD_STATUS wep_write_fitter_report(std::vector<std::string>* written = nullptr);
