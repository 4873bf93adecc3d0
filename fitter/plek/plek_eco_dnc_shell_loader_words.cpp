// The developer word of the shell loader:
//   __internal_test_dnc_shell export_shell
// writes the root partition of the loaded design as "shell.zdb";
//   __internal_test_dnc_shell load_planned
// replaces every split partition by its "<name>.planned.zdb";
//   __internal_test_dnc_shell load_shell
// loads "shell.zdb" into the loaded design.
// The loads cannot be undone (they stamp stored states into the design).
//
// The merge loads the shell through this loader (its load_shell service).
#include "place_db/place_db.h"
#include "plek_eco_dnc_merge.h"
#include "plek_eco_dnc_shell_loader.h"
#include "plek_eco_dnc_svg.h"
#include "plek_eco_dnc_vpin_info.h"
#include "plek_eco_dnc_vpins.h"
#include "plek_eco_translator.h"
#include "plek_eco_words.h"
#include "plek_utils.h"

namespace {

PLEK_WORD_OUTCOME refuse(const std::string& why)
{
  return PLEK_WORD_OUTCOME::refused("ECO: __internal_test_dnc_shell: " + why);
}

PLEK_WORD_OUTCOME handle_internal_test_dnc_shell(const PLEK_WORD_CALL& call)
{
  const std::string what = call.arg(1);
  std::string why;
  if (what == "export_shell") return dnc_export_shell_zdb(&why) ? PLEK_WORD_OUTCOME::done() : refuse(why);
  if (what == "load_planned") {
    const DNC_PLANNED_LOAD out = dnc_load_planned_design();
    if (!out.ok) return refuse(out.why);
    post_tcl_message("info", "%s",
                     safe_format("ECO: {} planned partition(s) loaded: {}", out.loaded.size(),
                                 fmt::format("{}", fmt::join(out.loaded, " "))));
    return PLEK_WORD_OUTCOME::done();
  }
  if (what == "load_shell") {
    DNC_SHELL_LOADER loader;
    return loader.dnc_load_shell(&why) ? PLEK_WORD_OUTCOME::done() : refuse(why);
  }
  return refuse(safe_format("unknown step \"{}\" (export_shell, load_planned or load_shell)", what));
}

const PLEK_ECO_WORD k_dnc_shell_loader_words[] = {
    {"__internal_test_dnc_shell", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::STEPS, PLEK_RESULT::ONE_ZERO,
     handle_internal_test_dnc_shell},
};
PLEK_REGISTER_ECO_WORDS(k_dnc_shell_loader_words);

// The merge loads the shell after the partitioned top; the virtual pins and
// routed drivers it brings are locked where they are.
const bool k_merge_loads_shell = [] {
  dnc_merge_services().load_shell = [](std::string* why) {
    DNC_SHELL_LOADER loader;
    if (!loader.dnc_load_shell(why)) return false;
    if (PLEK_ECO_DNC::fill_vpin_device_cache()) PLEK_ECO_DNC::lock_nodes_at_gid(false);
    if (PLACE_DB* place_db = PLACE_DB::get()) place_db->update(true);
    (void)PLEK_DNC::dump_svg("dnc_merge_shell.svg");
    return true;
  };
  return true;
}();

}  // namespace
