// Report files of the open project.
#include <cctype>

#include <fmt/format.h>

#include "fio/fio.h"
#include "wep/wep_files.h"

// Letters, digits, '_' and '-' pass as they are, and '.' passes except in first place. Any other
// byte becomes '%' and two hex digits, so the name "a b" of type fit gives "a%20b.fit", and ".x"
// gives "%2Ex.fit".
std::string wep_report_file_stem(std::string_view name, WEP_REPORT_TYPE type)
{
  std::string stem;
  // The unsigned type matters: std::isalnum is undefined for negative values, and a negative byte
  // would not format as two hex digits.
  for (unsigned char c : name) {
    if (std::isalnum(c) || c == '_' || c == '-' || (c == '.' && !stem.empty()))
      stem += char(c);
    else
      stem += fmt::format("%{:02X}", c);
  }
  // A lone '%' cannot clash with a real name, because a '%' in a name is written as "%25".
  if (stem.empty()) stem = "%";
  stem += "." + wep_report_type_to_string(type);
  // Snapshot 0 adds nothing, while snapshot 3 of "top" gives "top.snap.s3".
  if (type.snapshot != 0) stem += fmt::format(".s{}", type.snapshot);
  return stem;
}

// The folder hangs on the current revision, so its path changes when the revision does. *folder is
// written only on success.
ZHD_STATUS wep_saved_reports_folder(std::string* folder)
{
  ZHD_PROJECT* project = nullptr;
  if (ZHD_STATUS s = zhd_require_open_project(&project); !s) return s;
  *folder = FIO_PATH(project->database_folder(project->current_revision()), "reports").str();
  return ZHD_STATUS::ok();
}

// Returns "" when no project is open, which get_report takes as no saved form. The folder is the
// current revision's, whatever `name` says.
std::string wep_saved_report_path(std::string_view name, WEP_REPORT_TYPE type)
{
  std::string folder;
  if (!wep_saved_reports_folder(&folder)) return "";
  return FIO_PATH(folder, wep_report_file_stem(name, type) +
                              FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXTENSION_REPORT_DB))
      .str();
}

// The type text is checked before the project, so an unknown type is reported even with no project
// open. A report already in memory or on disk is kept, and nothing is written here.
ZHD_STATUS wep_create_report_database(std::string_view type_text)
{
  auto label = wep_report_label_from_string(type_text);
  if (!label) return ZHD_STATUS::fail(fmt::format("unknown report type \"{}\" (fit, flow, sta or snap)", type_text));
  ZHD_PROJECT* project = nullptr;
  if (ZHD_STATUS s = zhd_require_open_project(&project); !s) return s;
  WEP_REPORT::create_report(project->current_revision(), WEP_REPORT_TYPE(*label));
  return ZHD_STATUS::ok();
}

namespace {

// A saved form that could not be read is left alone: the report in memory
// (empty, or without what the file holds) must not replace it.
ZHD_STATUS refuse_unreadable(std::string_view name, WEP_REPORT_TYPE type)
{
  return ZHD_STATUS::fail(fmt::format("the saved {} report '{}' cannot be read (see the warning) and is left as it "
                                      "is; move it away to start a new one",
                                      wep_report_type_to_string(type), wep_saved_report_path(name, type)));
}

// The flag alone does not block a save: the file is looked for again each time, so moving it away,
// as the message advises, lets this check pass.
bool saving_would_replace_unreadable(const WEP_REPORT& report)
{
  return report.replaces_unreadable_saved_form() &&
         FIO_FILE_SYSTEM::exists(wep_saved_report_path(report.get_name(), report.get_type()));
}

// The refusal comes before the folder is made, so a refused save touches nothing on disk.
// `written` may be null, and gets the path only once the file is saved.
ZHD_STATUS save_one(const WEP_REPORT& report, std::vector<std::string>* written)
{
  if (saving_would_replace_unreadable(report)) return refuse_unreadable(report.get_name(), report.get_type());
  std::string folder, error;
  if (ZHD_STATUS s = wep_saved_reports_folder(&folder); !s) return s;
  if (!FIO_FILE_SYSTEM::make_directories(folder, &error)) return ZHD_STATUS::fail(error);
  std::string path = wep_saved_report_path(report.get_name(), report.get_type());
  if (!wep_save_report(report, path, &error)) return ZHD_STATUS::fail(error);
  if (written) written->push_back(path);
  return ZHD_STATUS::ok();
}

}  // namespace

ZHD_STATUS wep_save_report_database(std::vector<std::string>* written)
{
  ZHD_PROJECT* project = nullptr;
  if (ZHD_STATUS s = zhd_require_open_project(&project); !s) return s;
  // Every report that can be saved is; the first failure is the answer.
  ZHD_STATUS result = ZHD_STATUS::ok();
  // Reports come in key order (name, label, snapshot), so the failure kept is the first in that
  // order.
  for (WEP_REPORT* report : WEP_REPORT::get_all_reports())
    if (ZHD_STATUS s = save_one(*report, written); !s && result) result = s;
  return result;
}

// Writes the text form first and the database second. If the second step fails, the text file is
// already written and listed in `written`.
ZHD_STATUS wep_write_fitter_report(std::vector<std::string>* written)
{
  ZHD_PROJECT* project = nullptr;
  if (ZHD_STATUS s = zhd_require_open_project(&project); !s) return s;
  const std::string& rev = project->current_revision();
  // A saved fit report comes back first, so rewriting never drops its tables.
  WEP_REPORT* report = WEP_REPORT::create_report(rev, WEP_REPORT_FIT);
  // save_one makes the same check, but only after the text file would have been replaced by one
  // rendered from the incomplete report.
  if (saving_would_replace_unreadable(*report)) return refuse_unreadable(rev, WEP_REPORT_FIT);
  std::string text_path =
      FIO_PATH(project->output_directory(), wep_report_file_stem(rev, WEP_REPORT_FIT) +
                                                FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXTENSION_REPORT_TEXT))
          .str();
  std::string error;
  if (!fio_write_file_atomically(text_path, wep_render_report_text(*report), &error)) return ZHD_STATUS::fail(error);
  if (written) written->push_back(text_path);
  return save_one(*report, written);
}
