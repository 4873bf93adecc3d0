// The divide-and-conquer split and its entry words.
#include "plek_eco_dnc_split.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <thread>

#include "cfg/cfg.h"
#include "dev/dev_device.h"
#include "gen/gen.h"
#include "gen/gen_process_end.h"
#include "gen/gen_threads.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_netlist.h"
#include "obik/obik.h"
#include "plek_child_process.h"
#include "plek_eco_dnc.h"
#include "plek_eco_dnc_area.h"
#include "plek_eco_dnc_budget.h"
#include "plek_eco_dnc_eplace.h"
#include "plek_eco_dnc_grid.h"
#include "plek_eco_dnc_helpers.h"
#include "plek_eco_dnc_merge.h"
#include "plek_eco_dnc_partition_compile.h"
#include "plek_eco_dnc_partitions.h"
#include "plek_eco_dnc_regions.h"
#include "plek_eco_dnc_shell.h"
#include "plek_eco_dnc_svg.h"
#include "plek_eco_dnc_vpins.h"
#include "plek_eco_lur.h"
#include "plek_eco_stamp.h"
#include "plek_eco_tcl.h"
#include "plek_eco_translator.h"
#include "plek_eco_words.h"
#include "plek_utils.h"
#include "timing/sta.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"
#include "zhd/zhd_project.h"

namespace PLEK_DNC {

namespace {

bool exists(const std::string& path)
{
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

std::vector<std::string> split_list(const std::string& list)
{
  std::vector<std::string> out;
  std::string token;
  for (char c : list + ",") {
    if (c != ',') {
      token += c;
    } else if (!token.empty()) {
      out.push_back(token);
      token.clear();
    }
  }
  return out;
}

// A step of the split that this build does not have.
std::string unbuilt(const std::string& what, const std::string& leave_out)
{
  return safe_format(
      "ECO: dnc_split: {} is not built yet{}; the design is unchanged", what,
      leave_out.empty() ? std::string() : "; split with the option word " + leave_out + " to leave it out");
}

// The first step the split would take that this build lacks, or "".
std::string first_unbuilt_step()
{
  if (cfg_is_on("dnc_regions_only", false)) return {};
  if (cfg_is_on("dnc_rerun_fpp", false)) return unbuilt("the periphery placement rerun (dnc_rerun_fpp)", "");
  return {};
}

DNC_STEP write_settings_file(int id, const std::string& name, const std::string& project_dir,
                             const std::string& revision)
{
  PLEK_DEBUG("Create revision {} from top revision {}", name, revision);
  const std::string source = (std::filesystem::path(project_dir) / (revision + ".zsf")).string();
  const std::string target = name + ".zsf";
  std::ifstream in(source, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.is_open() || in.bad())
    return DNC_STEP::fail(
        safe_format("the settings file {} could not be copied to {}: it cannot be read", source, target));
  text += safe_format("\nset_global_assignment -name INI_VARS \"dnc_id={}\"\n", id);
  if (std::string why = dnc_write_file_whole(target, text); !why.empty())
    return DNC_STEP::fail("the settings file " + why);
  return {};
}

std::string census_text(const PLEK_ECO_DNC::PARTITION_INFO& grid)
{
  const DNC_SPLIT_CENSUS c = dnc_split_census(grid);
  std::string atoms = safe_format("top {}", c.atoms.empty() ? 0 : c.atoms[0]);
  for (size_t i = 1; i < c.atoms.size(); ++i) atoms += safe_format(", {} {}", grid.pnames[i], c.atoms[i]);
  const auto [columns, rows] = grid.get_grid_size();
  std::string text = safe_format("{} partition(s) in a {}x{} grid; atoms: {}; {} crossing(s) between partitions",
                                 grid.count(), columns, rows, atoms, c.crossings);
  if (grid.route_throughs > 0) text += safe_format(" ({} crossing(s) pass through a neighbour)", grid.route_throughs);
  return text;
}

// A refusal after the blocks are made: the edit context was made anew with
// them, so the loaded design cannot be put back; the refusal says so.
DNC_STEP refused_after_cut(const std::string& why)
{
  std::string text = "ECO: dnc_split: " + why;
  if (!check_can_create_partitions().ok) {
    text += "; the loaded design keeps the partitions made so far: load it again to split it anew";
    // What the refusal left is no split: no commit stores it over the
    // revision's snapshots.
    mark_design_uncommittable("a split (eco dnc_split) was refused after it had cut the design: " + why);
  }
  return DNC_STEP::fail(text);
}

// Places the logic cells and registers the shell keeps in the top unplaced
// (a clock input the device has no pad for, which stays in the top as a
// virtual pin) and locks them there: the shell compile and every partition
// compile then find their sites taken. Left unplaced, each compile placed
// them on its own: the shell compile put them on a site a partition compile
// had used, and the merge could not place them. "" or why not.
std::string place_top_logic(PLEK_ECO_LUR& eco)
{
  TREN_ENV* env = TREN_ENV::get_env();
  NLX_ATOM_NETLIST* top = env ? env->get_atom_netlist() : nullptr;
  if (!top) return "no design is loaded";
  std::vector<NLX_ATOM_NODE*> nodes;
  for (NLX_ATOM_NODE* node : top->nodes(NLX_TRAVERSE_LOCAL))
    if (!node->is_hierarchical() && (node->is_lcell_comb() || node->is_ff()) && !node->is_placed())
      nodes.push_back(node);
  if (nodes.empty()) return {};
  std::vector<uint32_t> ids;
  for (const NLX_ATOM_NODE* node : nodes) ids.push_back(node->get_id());
  LUR& engine = eco.engine();
  if (const LUR_RESULT placed = engine.place_nodes(ids); !placed.ok())
    return safe_format("the {} logic cell(s) the top keeps (such as {}) could not be placed: {}", nodes.size(),
                       nodes.front()->get_string_hpath(), placed.message);
  for (const NLX_ATOM_NODE* node : nodes) {
    if (!node->is_placed())
      return safe_format("the logic cell {} the top keeps could not be placed", node->get_string_hpath());
    PLEK_ECO_DNC::lock_node_at(engine, node, node->get_location_index());
  }
  PLEK_DEBUG("dnc_split: {} logic cell(s) of the top placed and locked", nodes.size());
  return {};
}

// Why the loaded design is no design to split ("" when it is): the split
// is made of the planned snapshot, which the compiles of the split start
// from and the merge loads again; a split of another snapshot, committed,
// lands where no compile looks for it (and, of a placed one, throws its
// placement away).
std::string split_snapshot_problem()
{
  const int snapshot = get_current_snapshot_enum(ZHD_ROOT::get());
  constexpr int k_synthesized = 5, k_planned = 6, k_final = 12;
  if (snapshot < k_synthesized || snapshot > k_final || snapshot == k_planned) return {};
  return safe_format(
      "the loaded design is the {} snapshot, and a split is made of the planned snapshot, which every compile "
      "of the split starts from and the merge loads again (eco load_design planned); the design is unchanged",
      snapshot_display_name(snapshot));
}

}  // namespace

bool dnc_project_name(std::string* name, std::string* why)
{
  const ZHD_PROJECT* project = zhd_get_open_project();
  if (!project) {
    *why = "no project is open";
    return false;
  }
  *name = project->get_name();
  for (char c : *name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.')) {
      *why = safe_format(
          "the project name '{}' holds the character '{}', which the makefile cannot hold as it "
          "stands (letters, digits, '_', '-' and '.' only)",
          *name, c);
      return false;
    }
  if (name->empty() || (*name)[0] == '-') {
    *why = safe_format("the project name '{}' cannot be a word of a command line", *name);
    return false;
  }
  return true;
}

DNC_SPLIT_OPTIONS parse_dnc_split_options(const std::string& list)
{
  DNC_SPLIT_OPTIONS o;
  for (const std::string& token : split_list(list)) {
    if (token == "keep_alive") {
      o.keep_alive = true;
      o.run_jiv = false;
    } else if (token == "no_vpins") {
      cfg_set_off("dnc_vio_interface");
    } else if (token == "no_regions") {
      cfg_set_off("dnc_region_constraints");
    } else if (token == "use_apl" || token == "apl") {
      cfg_set_off("dnc_use_partitioner");
    } else if (token == "no_partitions") {
      cfg_set_on("dnc_keep_alive_dissolve_immediately");
    } else if (token == "create_shell") {
      cfg_set_off("dnc_create_vpin_routing");
      o.keep_alive = true;
    } else if (token == "no_jiv") {
      o.run_jiv = false;
    }
  }
  return o;
}

std::string dnc_flow_split_command(const std::string& given)
{
  if (given.empty()) return "eco dnc_split";
  std::string name = given;
  if (name.starts_with("km_")) name = "svt_" + name.substr(3);
  std::string list;
  if (name.starts_with("svt_")) {
    if (name.starts_with("svt_regions"))
      list = "no_vpins,no_jiv";
    else if (name.starts_with("svt_vpins") || name.starts_with("svt_vpdelay"))
      list = "no_jiv";
    if (name.ends_with("_apl")) list += list.empty() ? "apl" : ",apl";
  } else {
    list = name;
  }
  // The list is one word of the command, whatever it holds.
  return "eco dnc_split " + obik_quote_word(list);
}

namespace {

// The first line of the makefile the split writes: a makefile that starts
// with it is the split's and is written anew by the next split.
constexpr std::string_view k_makefile_mark =
    "# makefile.gmake of eco dnc_split: every split writes it anew (take this line out to keep your own)";

// A word the makefile holds as it stands, or "" with `why`: letters,
// digits and "_-.+,@:/" go as they are; blanks and other characters that a
// shell reads go inside single quotes when `quoted` (a command word), else
// not at all (a file that make reads); a quote, "$", "#", "%", "\" or a
// control character cannot go into the makefile as it stands.
std::string make_word(const std::string& text, const std::string& what, bool quoted, std::string* why)
{
  bool plain = !text.empty();
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || std::string_view("_-.+,@:/").find(c) != std::string_view::npos) continue;
    if (c == '\'' || c == '$' || c == '#' || c == '\\' || c == '%' || u < 0x20 || u == 0x7f) {
      *why =
          safe_format("{} '{}' holds the character '{}', which the makefile cannot hold as it stands", what, text, c);
      return {};
    }
    if (!quoted) {
      *why = safe_format("{} '{}' holds the character '{}', which make cannot read in a file name", what, text, c);
      return {};
    }
    plain = false;
  }
  if (text.empty()) {
    *why = what + " is empty";
    return {};
  }
  return plain ? text : "'" + text + "'";
}

// The fitter the makefile runs: the one the running program would start
// (ini zorvant_program_dir, beside the running program, else PATH), by its
// absolute path, so that make finds it from any shell.
std::string makefile_fitter(std::string* why)
{
  std::string found = plek_find_program("zorvant_fit", why);
  if (found.empty()) {
    *why = "the fitter the partition compiles run cannot be found: " + *why;
    return {};
  }
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(found, ec);
  if (!ec) found = absolute.lexically_normal().string();
  return make_word(found, "the fitter's path", true, why);
}

// What the makefile names, checked before the split cuts anything.
struct MAKEFILE_NAMES {
  std::string project, settings, fitter;
};
bool makefile_names(MAKEFILE_NAMES* out, std::string* why)
{
  if (!dnc_project_name(&out->project, why)) return false;
  const ZHD_PROJECT* open = zhd_get_open_project();
  out->settings = make_word(open->current_revision() + ".zsf", "the settings file", false, why);
  if (out->settings.empty()) return false;
  out->fitter = makefile_fitter(why);
  return !out->fitter.empty();
}

bool makefile_is_the_splits(const std::string& path)
{
  std::ifstream in(path);
  std::string first;
  return std::getline(in, first) && first == k_makefile_mark;
}

}  // namespace

std::string dnc_makefile_problem()
{
  if (exists("makefile.gmake") && !makefile_is_the_splits("makefile.gmake")) return {};
  MAKEFILE_NAMES names;
  std::string why;
  return makefile_names(&names, &why) ? std::string() : "makefile.gmake: " + why;
}

DNC_STEP dnc_write_makefile()
{
  const bool place = cfg_is_on("dnc_flow_place", false);
  const bool route = cfg_is_on("dnc_flow_route", false);
  if (exists("makefile.gmake") && !makefile_is_the_splits("makefile.gmake")) {
    post_tcl_message("warning", "%s",
                     "ECO: dnc_split: makefile.gmake is left as it is: it does not start with the line the split "
                     "writes, so it is taken for your own (remove it to have the split write it)");
  } else {
    MAKEFILE_NAMES names;
    std::string why;
    if (!makefile_names(&names, &why)) return DNC_STEP::fail("makefile.gmake: " + why);
    PLEK_DEBUG("DNC_MAKEFILE: prj={}", names.project);
    const PLEK_ECO_DNC::PARTITION_INFO grid;
    if (!grid.ok()) return DNC_STEP::fail("makefile.gmake: no partition grid: " + grid.error);
    // What a compile reads besides the project's settings, of the files the
    // split has written: a new split or a changed file makes it again.
    const auto present = [](std::initializer_list<std::string> files) {
      std::string words;
      for (const std::string& f : files)
        if (exists(f)) words += " " + f;
      return words;
    };
    const std::string stages = place ? "--place" : route ? "--place --route" : "--place --route --retime --finalize";
    const bool share = cfg_is_on("dnc_makefile_shell_shares_job", false);
    // A job for every compile and one for the merge, which waits beside them.
    const int jobs = grid.count() + (share ? 1 : 2);
    std::ostringstream out;
    out << k_makefile_mark << "\n"
        << "#\n"
        << "# The divide-and-conquer compile of project " << names.project << ", split into " << grid.count()
        << " partition(s):\n"
        << "#   make -f makefile.gmake -j" << jobs << "\n"
        << "# runs the partition compiles (dcp_<i>.zdb, logs zdcp_<i>.txt) and the shell\n"
        << "# compile (shell.zdb, log zshell.txt) side by side, and beside them the merge\n"
        << "# (log zm.txt): it loads the split design while they run, takes each database\n"
        << "# as its compile ends and commits the merged design as the final snapshot.\n"
        << (share ? "# The shell compile is small: it shares the job of the last partition compile.\n" : "")
        << "# A target is made again when a file it reads is newer (a new split, a changed\n"
        << "# setting).\n"
        << "# ZORVANT_FIT is the fitter that ran the split; to run another, give it on\n"
        << "# make's command line: make -f makefile.gmake ZORVANT_FIT=<path>.\n"
        << "# On a Slurm cluster whose nodes share this folder, every command through srun:\n"
        << "#   make -f makefile.gmake -j" << jobs
        << " SHELL=srun .SHELLFLAGS='--ntasks=1 --cpus-per-task=1 /bin/sh -c'\n"
        << "ZORVANT_FIT = " << names.fitter << "\n"
        << "PRJ = " << names.project << ".zpf\n"
        << "SETTINGS = $(PRJ) " << names.settings << "\n";
    out << "ZDB = \\\n";
    std::string planned;
    for (size_t i = 1; i < grid.pnames.size(); ++i) {
      out << "\t" << grid.pnames[i] << ".zdb" << (i + 1 < grid.pnames.size() ? " \\" : "") << "\n";
      planned += present({grid.pnames[i] + ".planned.zdb"});
    }
    out << "\n"
        << ".DELETE_ON_ERROR:\n"
        << ".PHONY: all FORCE\n"
        << "all: $(ZDB) shell.zdb dnc_merged.stamp\n\n";
    // The partition compiles: one per partition of the split, no other
    // DNC_ID. They read the planned databases, not shell.zdb, so they run
    // beside the shell compile. With ini dnc_makefile_shell_shares_job the
    // last one shares its job with the shell compile (a grouped target: one
    // recipe makes both, the shell compile started first, failing when
    // either fails): the shell compile is small, and as a job of its own it
    // waits for a free one of make's -j jobs once the partition compiles
    // have taken them all, so the compile step ends a shell compile after
    // the first partition compile rather than with the slowest.
    const std::string& last = grid.pnames.back();
    const std::string constraints = present({"dnc_constraints.txt"});
    const std::string common = present({k_partition_areas_file, "dnc_constraints.txt"});
    const std::string log = place ? "profile_bins_zorvant_fit_place.log" : "profile_bins_zorvant_fit.log";
    const auto keep_log = [&](const std::string& name) {
      return "\t[ -f " + log + " ] && mv " + log + " profile_bins_zorvant_fit_" + name + ".log || true\n";
    };
    const auto partition_compile = [&](const std::string& name) {
      return "$(ZORVANT_FIT) $(PRJ) --set=DNC_ID=" + name + " --set=dnc_load_shell=off " + stages + " > z" + name +
             ".txt";
    };
    const std::string shell_compile = "$(ZORVANT_FIT) $(PRJ) " + stages + " > zshell.txt";
    // Each compile is marked while it runs (<name>.compiling: the machine
    // and the job's process) and when it fails (<name>.failed: its exit
    // status), for the merge that waits for it beside the compiles: the
    // failure mark is written before the running mark goes.
    const auto marked = [](const std::string& name, const std::string& compile) {
      return "rm -f " + name + ".failed; echo \"$$(uname -n) $$$$\" > " + name + ".compiling; " + compile +
             "; s=$$?; [ $$s = 0 ] || echo $$s > " + name + ".failed; rm -f " + name + ".compiling; exit $$s";
    };
    const size_t alone = share ? grid.pnames.size() - 1 : grid.pnames.size();
    for (size_t i = 1; i < alone; ++i) {
      const std::string& name = grid.pnames[i];
      out << name << ".zdb:" << present({name + ".planned.zdb", name + ".budget.txt"}) << "\n";
    }
    if (alone > 1)
      out << (share ? "$(filter-out " + last + ".zdb,$(ZDB))" : std::string("$(ZDB)")) << ": %.zdb: $(SETTINGS)"
          << common << "\n"
          << "\t" << marked("$(basename $@)", partition_compile("$(basename $@)")) << "\n"
          << keep_log("$(basename $@)") << "\n";
    // The shell compile: the project's compile without DNC_ID, from the
    // committed split.
    if (share)
      out << last << ".zdb shell.zdb &: $(SETTINGS)" << present({last + ".budget.txt"}) << common << planned << "\n"
          << "\t(" << marked("shell", shell_compile) << ") & shell=$$!; (" << marked(last, partition_compile(last))
          << "); s=$$?; wait $$shell && exit $$s\n"
          << keep_log(last) << "\n";
    else
      out << "shell.zdb: $(SETTINGS)" << planned << constraints << "\n"
          << "\t" << marked("shell", shell_compile) << "\n\n";
    // The merge: while a database is missing it starts beside the compiles
    // (a job of its own, after theirs) and waits for each database before
    // its load; with every database there it runs after those make makes
    // again, as a target that depends on them.
    out << "# While a database is missing, the merge starts beside the compiles and waits for them.\n"
        << "MISSING = $(filter-out $(wildcard $(ZDB) shell.zdb),$(ZDB) shell.zdb)\n"
        << "dnc_merged.stamp: $(if $(MISSING),FORCE,$(ZDB) shell.zdb) dnc_merge.tcl" << constraints << "\n"
        << "\t$(ZORVANT_FIT) -t dnc_merge.tcl > zm.txt\n";
    if (place && cfg_is_on("dnc_makefile_zrrf", false))
      out << "\t$(ZORVANT_FIT) $(PRJ) --route --retime --finalize > zrrf.txt\n";
    out << "\tdate > $@\n";
    if (std::string problem = dnc_write_file_whole("makefile.gmake", out.str()); !problem.empty())
      return DNC_STEP::fail(problem);
  }
  if (!exists("dnc_merge.tcl")) {
    std::ostringstream out;
    out << "load_package eco\n"
        << "load_package eco_advanced\n"
        << "project_open [glob *.zpf]\n"
        << "eco load_design planned\n"
        << "eco dnc_merge\n"
        << "eco commit_design skip_update_timing\n";
    if (std::string why = dnc_write_file_whole("dnc_merge.tcl", out.str()); !why.empty()) return DNC_STEP::fail(why);
  }
  return {};
}

DNC_STEP dnc_split(Tcl_Interp* interp, bool keep_alive, bool run_jiv, std::string* summary)
{
  GEN_PROFILER profile(PLEK_TAG, "dnc_split");
  if (const std::string why = first_unbuilt_step(); !why.empty()) return DNC_STEP::fail(why);
  if (!keep_alive)
    if (const std::string wrong = split_snapshot_problem(); !wrong.empty())
      return DNC_STEP::fail("ECO: dnc_split: " + wrong);
  std::string project, why;
  const ZHD_PROJECT* open = zhd_get_open_project();
  if (!keep_alive && !dnc_project_name(&project, &why)) return DNC_STEP::fail("ECO: dnc_split: " + why);
  if (!keep_alive && cfg_is_on("dnc_makefile", true))
    if (const std::string problem = dnc_makefile_problem(); !problem.empty())
      return DNC_STEP::fail("ECO: dnc_split: " + problem + "; the design is unchanged");
  if (DNC_STEP s = check_can_create_partitions(); !s.ok) return DNC_STEP::fail("ECO: dnc_split: " + s.why);
  // The cuts are checked before early placement runs.
  if (const DNC_PARTITION_CUTS cuts = get_sector_partition_cuts(); !cuts.ok())
    return DNC_STEP::fail("ECO: dnc_split: no partition grid: " + cuts.error);
  if (!keep_alive && !PLEK_ECO_LUR::get_instance()) return DNC_STEP::fail("ECO: dnc_split: no design is loaded");
  const bool exporting = !keep_alive || cfg_is_on("dnc_split_force_export", false);
  const bool create_revisions = exporting && cfg_is_on("dnc_split_create_revisions", false);
  if (create_revisions && !open) return DNC_STEP::fail("ECO: dnc_split: no project is open for the settings files");
  if (cfg_is_on("dnc_debug", false))
    if (const std::string failed = debug_dump_netlist("dnc_split-0-initial", true); !failed.empty())
      PLEK_DEBUG("{}", failed);

  DNC_STEP_TIMES times;
  // A split of the plan runs alone on the machine (the partition compiles
  // start after it): its timing analyses share their levels among the
  // worker threads unless ini sta_propagate_threads says otherwise. A split
  // in a compile's begin stage (keep-alive) keeps the compile's setting.
  std::optional<STA_PROPAGATE_THREADS_SCOPE> analyses_on_threads;
  if (!keep_alive) analyses_on_threads.emplace(0u);
  // A check of the design may still read the netlist beside the split (the
  // plan's packing, zorvant_fit --plan --split): the partitioner alone only
  // times the design and sets early-placement locations, which the check
  // does not read; every other step waits for the check, and a design that
  // fails it is not split.
  auto join_check = [] {
    const std::string failed = zhd_join_design_check();
    return failed.empty() ? DNC_STEP{} : DNC_STEP::fail("ECO: dnc_split: the plan: " + failed);
  };
  if (!dnc_partitioner_leaves_netlist())
    if (DNC_STEP s = join_check(); !s.ok) return s;
  bool placed = false;
  if (DNC_STEP s = run_partitioner(interp, &placed); !s.ok) return DNC_STEP::fail("ECO: dnc_split: " + s.why);
  if (DNC_STEP s = join_check(); !s.ok) return s;
  // Without the partitioner, early placement's floorplan scaling spreads
  // the design over the cells; a split it could not balance is refused.
  if (placed && !cfg_is_on("dnc_use_partitioner", true))
    if (DNC_STEP s = check_early_placement_balance(); !s.ok) return DNC_STEP::fail("ECO: dnc_split: " + s.why);
  if (cfg_is_on("dnc_regions_only", false)) {
    PLEK_DEBUG("Skip split_design since INI is set!");
    *summary = "the early-placement locations are set; no partition is made (dnc_regions_only)";
    return {};
  }

  times.lap("eplace");

  PLEK_ECO_DNC::PARTITION_INFO grid;
  std::string pins;
  if (DNC_STEP s = dnc_split_design(interp, run_jiv, placed, &grid, &pins, &times); !s.ok)
    return refused_after_cut(s.why);
  // The border budgets are worked out on a thread of their own while the
  // census, the picture and the partitions' databases are made: all of them
  // read the design, the budgets change only the timing netlist, which none
  // of the others reads (a picture with the critical paths drawn reads it:
  // then the thread starts after the picture).
  const bool budgeting = exporting && cfg_is_on("dnc_border_budgets", true);
  DNC_BORDER_BUDGET_RUN budget_run;
  if (budgeting)
    if (DNC_STEP s = dnc_prepare_border_budgets({grid.pnames.begin() + 1, grid.pnames.end()}, &budget_run); !s.ok)
      return refused_after_cut(s.why);
  size_t budgets = 0;
  DNC_STEP budgeted;
  std::thread budget_thread;
  struct JOIN_ON_EXIT {
    std::thread& t;
    ~JOIN_ON_EXIT()
    {
      if (t.joinable()) t.join();
    }
  } join_budgets{budget_thread};
  bool budgets_started = false;
  auto start_budgets = [&] {
    if (!budgeting || budgets_started) return;
    budgets_started = true;
    budget_thread = std::thread([&] { budgeted = dnc_finish_border_budgets(budget_run, &budgets); });
  };
  auto budgets_done = [&]() -> DNC_STEP {
    if (!budgeting) return {};
    start_budgets();
    budget_thread.join();
    return budgeted;
  };
  const bool picture_reads_timing = cfg_is_on("dnc_svg_show_critpath", false);
  if (!picture_reads_timing) start_budgets();
  *summary = census_text(grid);
  if (!pins.empty()) *summary += "; " + pins;
  if (const std::string no_picture = dump_svg("dnc_split.svg"); !no_picture.empty())
    post_tcl_message("warning", "%s", safe_format("ECO: dnc_split: no picture dnc_split.svg: {}", no_picture));
  times.lap("picture");
  start_budgets();

  // The last partitions' files are written while the shell is made (their
  // writers read only the copies taken out of the design); the makefile
  // waits for them, and so does every way out (the destructor).
  PLEK_PARTITION_WRITES writes;
  std::vector<PLEK_PARTITION_EXPORT> exports;
  auto written = [&]() -> DNC_STEP {
    size_t failed = 0;
    std::string problem;
    if (writes.join(&failed, &problem)) return {};
    return DNC_STEP::fail(safe_format("the partition {} could not be written to {}: {}", exports[failed].partition,
                                      exports[failed].file, problem));
  };
  if (exporting) {
    GEN_PROFILER export_profile(PLEK_TAG, "dnc_split_export_zdbs");
    // The partitions are independent: their databases are written side by
    // side, ini dnc_split_export_threads at a time (4 by default, no more
    // than the machine's cores); each written at once holds its partition's
    // image and the buffers of its file (robot_rl's split in 2x2: peak 476
    // MB one at a time, 528 MB four, against the flat compile's 720 MB).
    for (int id = 1; id <= grid.count(); ++id) {
      const std::string& name = grid.pnames[size_t(id)];
      const auto& box = grid.regions[size_t(id)];
      PLEK_DEBUG("Created Partition {} in region {},{}-{},{}", name, box.lx(), box.ly(), box.hx(), box.hy());
      exports.push_back({name, name + ".planned.zdb"});
    }
    size_t failed = 0;
    std::string problem;
    const bool exported = export_partitions(
        exports, PLEK_DNC::export_partition_rt_filter,
        unsigned(std::clamp(cfg_get_int_value("dnc_split_export_threads", 4), 1, int(gen_hardware_thread_count()))),
        &failed, &problem, keep_alive ? nullptr : &writes);
    if (DNC_STEP s = budgets_done(); !s.ok) return refused_after_cut(s.why);
    if (budgeting) *summary += safe_format("; {} border budget(s) in dcp_<i>.budget.txt", budgets);
    if (!exported)
      return refused_after_cut(safe_format("the partition {} could not be written to {}: {}", exports[failed].partition,
                                           exports[failed].file, problem));
    if (create_revisions)
      for (int id = 1; id <= grid.count(); ++id)
        if (DNC_STEP s =
                write_settings_file(id, grid.pnames[size_t(id)], open->get_directory(), open->current_revision());
            !s.ok)
          return refused_after_cut(s.why);
    *summary += safe_format("; wrote {} partition database(s) dcp_<i>.planned.zdb", grid.count());
    // The area each partition compile builds its device for.
    size_t areas = 0;
    std::string warning;
    if (DNC_STEP s = dnc_write_partition_areas(grid, &areas, &warning); !s.ok) return refused_after_cut(s.why);
    if (!warning.empty()) post_tcl_message("warning", "%s", "ECO: dnc_split: " + warning);
    if (DNC_STEP s = dnc_write_partition_cells(grid); !s.ok) return refused_after_cut(s.why);
    PLEK_DEBUG("dnc_split: the areas of {} partition compile(s) in {}", areas, k_partition_areas_file);
    times.lap("export");
  }
  if (keep_alive) {
    GEN_PROFILER keep_profile(PLEK_TAG, "dnc_keep_alive");
    cfg_set_on("post_apl_partition_flow");
    if (cfg_is_on("dnc_keep_alive_dissolve_immediately", false)) {
      std::string failed;
      if (!dnc_dissolve_partitions(&failed))
        return refused_after_cut("the partitions could not be dissolved: " + failed);
      *summary += "; the partitions are dissolved again";
    } else {
      dnc_flow_active() = true;
    }
    if (DNC_STEP s = set_missing_eplace_locations(interp, true); !s.ok) return refused_after_cut(s.why);
    if (TREN_ENV* env = TREN_ENV::get_env()) env->indicate_that_atom_netlist_is_modified();
    cfg_set_on("zhd_disable_dangling_port_checks");
    cfg_set_on("tren_zhd_disable_insert_wireluts");
    cfg_set_off("zhd_insert_wirelut_for_unconnected_output_ports");
    cfg_set_off("check_for_no_volu_reg_connections");
    if (cfg_is_on("dnc_keep_alive_vpr_vpins", false)) cfg_set_on("routing_region_dnc_vpins");
    if (run_jiv) {
      cfg_set_on("murl_skip_jiv");
      dnc_remove_global_virtual_nodes();
    }
    return {};
  }
  // The live design becomes the shell that every partition compile keeps of
  // the rest of the design.
  PLEK_ECO_LUR* eco = PLEK_ECO_LUR::get_instance();
  if (!eco) PLEK_INTERNAL_ERROR("lur");
  const DNC_SHELL_OUTCOME shell = dnc_create_shell(*eco, run_jiv);
  if (!shell.ok)
    return DNC_STEP::fail(safe_format("ECO: dnc_split: the design is split ({}), but the shell could not be made: {}",
                                      *summary, shell.why));
  *summary +=
      safe_format("; the shell keeps the partitions' boundary ports ({} node(s) removed, {} tie-off(s){})",
                  shell.removed, shell.tie_offs.size(), shell.wrote_constraints ? ", dnc_constraints.txt written" : "");
  if (const std::string unplaced = place_top_logic(*eco); !unplaced.empty()) return refused_after_cut(unplaced);
  if (DNC_STEP s = written(); !s.ok) return refused_after_cut(s.why);
  times.lap("shell");
  if (cfg_is_on("dnc_makefile", true)) {
    if (DNC_STEP s = dnc_write_makefile(); !s.ok) return refused_after_cut(s.why);
    *summary += "; makefile.gmake and dnc_merge.tcl are in place";
    times.lap("makefile");
  }
  post_tcl_message("info", "%s", "ECO: dnc_split times: " + times.text());
  post_tcl_message("info", "%s", "ECO: dnc_split processor times: " + times.processor());
  post_tcl_message("info", "%s", "ECO: dnc_split memory (MB resident after each step/peak so far): " + times.memory());
  return {};
}

}  // namespace PLEK_DNC

// ------------------------------------------------------------ the words

namespace {

PLEK_WORD_OUTCOME handle_dnc_split(const PLEK_WORD_CALL& call)
{
  const PLEK_DNC::DNC_SPLIT_OPTIONS o = PLEK_DNC::parse_dnc_split_options(call.arg(1));
  std::string summary;
  const PLEK_DNC::DNC_STEP s = PLEK_DNC::dnc_split(call.interp, o.keep_alive, o.run_jiv, &summary);
  if (!s.ok) return PLEK_WORD_OUTCOME::refused(s.why);
  eval_post_message("info", "ECO: dnc_split: " + summary);
  return PLEK_WORD_OUTCOME::done();
}

PLEK_WORD_OUTCOME handle_dnc_flow(const PLEK_WORD_CALL& call)
{
  PLEK_DEBUG("SVT_SPLIT: dnc_split");
  if (cfg_is_on("dnc_flow_post_watm", false) || cfg_is_on("dnc_flow_post_bsyn", false)) {
    PLEK_DEBUG("dnc_split: skip because INI dnc_flow_post_bsyn is set!");
    const PLEK_DNC::DNC_STEP s = PLEK_DNC::dnc_write_makefile();
    return s.ok ? PLEK_WORD_OUTCOME::done() : PLEK_WORD_OUTCOME::refused("ECO: dnc_flow: " + s.why);
  }
  std::string result;
  const std::string command = PLEK_DNC::dnc_flow_split_command(call.arg(1));
  // A refused split is not committed: what a refusal left in the loaded
  // design is no split, and its commit would replace the revision's
  // snapshots with it.
  if (!PLEK_DNC::dnc_tcl_eval(command, call.interp, &result))
    return PLEK_WORD_OUTCOME::refused(
        safe_format("ECO: dnc_flow: {} failed, so nothing is committed: {}", command, result));
  PLEK_DEBUG("SVT_SPLIT: eco commit");
  std::string committed;
  const bool commit = PLEK_DNC::dnc_tcl_eval("eco commit_design skip_tbff", call.interp, &committed);
  PLEK_DEBUG("SVT_SPLIT: done!");
  if (!commit) return PLEK_WORD_OUTCOME::refused("ECO: dnc_flow: eco commit_design skip_tbff failed: " + committed);
  return PLEK_WORD_OUTCOME::done();
}

// Merges the compiled partitions back into the loaded planned design. With
// every split partition's planned database present the black-box model
// linkers of the emptied user partitions go first; otherwise the user's
// partitions are dissolved and the merge goes on with what is there. The
// split partitions keep their own namespaces, as in the partition compiles:
// a compiled database is stamped into its block by the paths of its ports
// in the block's namespace.
PLEK_WORD_OUTCOME handle_dnc_merge(const PLEK_WORD_CALL& call)
{
  std::string why;
  if (!PLEK_DNC::dnc_init_device_cache(&why)) return PLEK_WORD_OUTCOME::refused("ECO: dnc_merge: " + why);
  std::vector<ZHD_PARTITION*> split;
  int found = 0;
  if (const ZHD_DESIGN* design = ZHD_ROOT::get().get_design())
    for (const auto& p : design->partitions()) {
      if (!p || p->is_top() || !PLEK_ECO_DNC::is_dnc_partition(p.get())) continue;
      split.push_back(p.get());
      std::error_code ec;
      if (std::filesystem::exists(p->get_name() + ".planned.zdb", ec)) ++found;
    }
  PLEK_DEBUG("dnc_merge: num_partitions={} shared_namespace={}", split.size(), found > 0);
  PLEK_ECO_LUR* eco = PLEK_ECO_LUR::get_instance();
  if (!eco) return PLEK_WORD_OUTCOME::refused("ECO: dnc_merge: no design is loaded");
  // What the merge reads is there and reads before anything changes.
  const DNC_MERGE_INPUTS inputs = dnc_merge_read_inputs();
  if (!inputs.why.empty()) return PLEK_WORD_OUTCOME::refused("ECO: dnc_merge: " + inputs.why);
  if (found == int(split.size())) {
    const PLEK_DNC::DNC_CUT_COMMAND cut = PLEK_DNC::get_dnc_cut_command();
    PLEK_DEBUG("dnc_merge: DNC_CUT_COMMAND={}", cut.ok() ? cut.command : cut.error);
    PLEK_DNC::cleanup_bbox_model_linkers(*eco);
  } else {
    dnc_dissolve_user_partitions();
  }
  // The merged design is the process's largest moment and stays to its end:
  // a batch run of the merge leaves the teardown of its memory aside (ini
  // dnc_merge_exit_teardown_aside, on).
  if (cfg_is_on("dnc_merge_exit_teardown_aside", true)) gen_request_teardown_aside();
  const DNC_MERGE_OUTCOME out = dnc_merge_and_legalize(call.interp, &inputs);
  if (!out.ok) {
    // The partitions' model linkers, or the user's partitions, went above.
    if (design_uncommittable_reason().empty())
      mark_design_uncommittable("a merge (eco dnc_merge) was refused after it had begun to change it: " + out.why);
    return PLEK_WORD_OUTCOME::refused("ECO: dnc_merge: " + out.why);
  }
  dnc_post_merge_outcome(out, "ECO: dnc_merge: ");
  return PLEK_WORD_OUTCOME::done();
}

PLEK_WORD_OUTCOME handle_dnc_commit_partition_regions(const PLEK_WORD_CALL& call)
{
  TREN_ENV* env = TREN_ENV::get_env();
  if (!env) return PLEK_WORD_OUTCOME::refused("ECO: dnc_commit_partition_regions: no design is loaded");
  NLX_ATOM_NETLIST& netlist = env->get_nlx_design().netlist();
  if (!netlist.is_modifiable())
    return PLEK_WORD_OUTCOME::refused("ECO: dnc_commit_partition_regions: the netlist is read-only");
  std::vector<DEV_BOX> boxes;
  const std::string command = call.arg(1);
  if (!command.empty()) {
    boxes = TREN_DEVICE_QUERIES(HWM_UTILITY::get_current_device()).get_regions_from_dnc_cut_command(command);
    if (boxes.empty())
      return PLEK_WORD_OUTCOME::refused(safe_format(
          "ECO: dnc_commit_partition_regions: the cut command '{}' gives no region (X<column>, Y<row>, SX<sector>, "
          "SY<sector> tokens)",
          command));
  } else {
    const PLEK_ECO_DNC::PARTITION_INFO grid;
    if (!grid.ok())
      return PLEK_WORD_OUTCOME::refused("ECO: dnc_commit_partition_regions: no partition grid: " + grid.error);
    for (const auto& box : grid.regions)
      if (box.is_valid()) boxes.push_back(box);
  }
  netlist.clear_compiler_placed_regions(2);
  const uint32_t root = netlist.get_namespace() && netlist.get_namespace()->get_root()
                            ? netlist.get_namespace()->get_root()->get_id()
                            : 0;
  for (const DEV_BOX& box : boxes) netlist.append_compiler_placed_region({root, box, 2});
  return PLEK_WORD_OUTCOME::done();
}

// The fitter's netlist becomes the ECO design when none is loaded (as for
// the flow's other entry words); "" when a design is loaded afterwards.
std::string init_design_for(const PLEK_WORD_CALL& call)
{
  if (check_design_loaded() != 0) obik_tcl_eval_words(call.interp, {"eco", "init_design"});
  if (check_design_loaded() == 0) return {};
  return safe_format(
      "ECO: {}: no design is loaded and the fitter holds no netlist to take (eco load_design "
      "loads one)",
      call.word);
}

// The entry word of the divide-and-conquer flow: it sets up the ECO design
// of the fitter's netlist, which the flow's words then work on.
PLEK_WORD_OUTCOME handle_dnc(const PLEK_WORD_CALL& call)
{
  if (std::string why = init_design_for(call); !why.empty()) return PLEK_WORD_OUTCOME::refused(std::move(why));
  return PLEK_WORD_OUTCOME::done();
}

// A retired word: it sets up the ECO design as the entry word does and has
// no work of its own, which it says.
PLEK_WORD_OUTCOME handle_dnc_init(const PLEK_WORD_CALL& call)
{
  if (std::string why = init_design_for(call); !why.empty()) return PLEK_WORD_OUTCOME::refused(std::move(why));
  post_tcl_message("info", "%s",
                   "ECO: dnc_init is retired and does nothing more than eco dnc: split the design with eco "
                   "dnc_split, or run the whole flow with eco dnc_flow");
  return PLEK_WORD_OUTCOME::done();
}

using N = PLEK_NEEDS;
using U = PLEK_UNDO;
using R = PLEK_RESULT;

const PLEK_ECO_WORD k_dnc_split_words[] = {
    {"dnc_split", "svt_split km_split create_sub_die_projects create_sub_design_projects partition_design_to_projects",
     N::DESIGN, U::STEPS, R::ONE_ZERO, handle_dnc_split},
    {"dnc_flow", "", N::DESIGN, U::STEPS, R::ONE_ZERO, handle_dnc_flow},
    {"dnc_merge", "merge_sub_die_projects merge_sub_design_projects", N::DESIGN, U::STEPS, R::ONE_ZERO,
     handle_dnc_merge},
    {"dnc_commit_partition_regions", "", N::DESIGN, U::NOT_UNDOABLE, R::ONE_ZERO, handle_dnc_commit_partition_regions},
    {"dnc", "", N::NOTHING, U::NOT_UNDOABLE, R::ONE_ZERO, handle_dnc},
    {"dnc_init", "", N::NOTHING, U::NOT_UNDOABLE, R::ONE_ZERO, handle_dnc_init},
};

PLEK_REGISTER_ECO_WORDS(k_dnc_split_words);

}  // namespace
