// The fit stage reports of a recompiled design: the stage message panel of
// the final stage collects the session's messages from here on, and each
// fitter stage whose snapshot the revision's database holds gets its
// per-stage report written again for the design as the recompile left it.
#include <algorithm>
#include <string>
#include <vector>

#include "plek_eco_recompile.h"
#include "plek_utils.h"
#include "wep/wep.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"

std::vector<RR_FIT_STAGE> update_fit_stage_reports()
{
  tarp_create_split_fit_message_report("finalize");
  if (!TREN_ENV::get_env()) PLEK_INTERNAL_ERROR("env");
  const std::vector<ZHD_SNAPSHOT> available = ZHD_DATABASE_UTILS::get_available_snapshots(true);
  static const std::pair<const char*, ZHD_SNAPSHOT_BASE::ENUM> k_stages[] = {{"plan", ZHD_SNAPSHOT_BASE::planned},
                                                                             {"place", ZHD_SNAPSHOT_BASE::placed},
                                                                             {"route", ZHD_SNAPSHOT_BASE::routed},
                                                                             {"retime", ZHD_SNAPSHOT_BASE::retimed},
                                                                             {"finalize", ZHD_SNAPSHOT_BASE::final}};
  std::vector<RR_FIT_STAGE> stages;
  for (const auto& [stage, snapshot] : k_stages) {
    RR_FIT_STAGE s;
    s.stage = stage;
    s.has_snapshot =
        std::any_of(available.begin(), available.end(), [&](ZHD_SNAPSHOT a) { return a.value() == snapshot; });
    if (s.has_snapshot) {
      const ZHD_STATUS written = zhd_write_per_stage_report(stage, &s.file);
      if (!written) s.why = written.error;
    }
    PLEK_DEBUG("RR fit stage {}: snapshot {}, report {}", stage, s.has_snapshot ? "yes" : "no",
               s.file.empty() ? (s.why.empty() ? std::string("none") : s.why) : s.file);
    stages.push_back(std::move(s));
  }
  return stages;
}
