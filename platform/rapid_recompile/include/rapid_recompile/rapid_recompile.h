// The recompile engine. After a change to the source netlist, `zorvant_syn
// --recompile` writes the new synthesis result beside the revision's
// snapshots (rr_new_netlist_file); the engine compares it with the design
// loaded for ECO work (a placed and routed result), atom by atom, matching
// atoms by instance name and then by function (atom type, LUT mask,
// parameters, mode and the source of every input):
//
//   unchanged  same name, same function
//   changed    same name and type, another mask, parameter or input source
//   added      only in the new netlist
//   removed    only in the loaded design (or its type changed: the old atom
//              is removed and a new one with the name added)
//
// `rr commit_partition` applies the difference to the live netlist: new
// atoms are created unplaced (ids at or above the id counter read after
// `rr pre_check`), removed atoms are detached from their netlists but not
// destroyed, changed atoms get their new mask and parameters, and inputs
// whose source changed are connected to the new source. `rr commit` then
// publishes the result (RAPID_RECOMPILE_TCL_RESULT) for the library's
// recompile driver, which deletes the removed atoms with their placement and
// routing, places and routes what is new and legalises.
//
// Each partition (a block of the design with its own netlist; the root
// partition is the top netlist) is compared with the block of the same
// instance in the new netlist. Inputs are compared by the atom that really
// drives them, through partition boundaries; a connection that comes to
// cross a boundary goes through a boundary port of the block (one that
// carries the signal already, or a new one).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "nlx/nlx_types.h"
#include "ztl/ztl_bbox.h"

class NLX_ATOM_NODE;
class NLX_ATOM_NETLIST;
class NLX_ATOM_ITERM;
class NLX_ATOM_OTERM;
class NLX_DESIGN;
class NLX_RE_ROUTING;
class NLX_CHANGE_LISTENER;
class NLX_RE_ROUTING_LISTENER;
class ARX_NAME_LISTENER;

// ---------------------------------------------------------------- value classes

// While alive, the netlist, routing and name listeners hear nothing: for
// netlists the design's edit journal must not record (a new netlist read
// for comparison, or records rewritten outside the engine's checkpoints).
class RR_QUIET_LISTENERS {
public:
  RR_QUIET_LISTENERS();
  ~RR_QUIET_LISTENERS();
  RR_QUIET_LISTENERS(const RR_QUIET_LISTENERS&) = delete;
  RR_QUIET_LISTENERS& operator=(const RR_QUIET_LISTENERS&) = delete;

private:
  NLX_CHANGE_LISTENER* m_nlx;
  NLX_RE_ROUTING_LISTENER* m_routing;
  ARX_NAME_LISTENER* m_names;
};

class RAPID_RECOMPILE_PLACER_HINT {
public:
  uint32_t gid() const noexcept { return m_gid; }
  void set_gid(uint32_t gid) noexcept { m_gid = gid; }
  float strength() const noexcept { return m_strength; }
  void set_strength(float s) noexcept { m_strength = s; }
  const ZTL::BBOX<2, int, ZTL::DEFAULT_COORDINATE_SPACE>& box() const noexcept { return m_box; }
  void set_box(const ZTL::BBOX<2, int, ZTL::DEFAULT_COORDINATE_SPACE>& box) noexcept { m_box = box; }
  bool from_pfit_netlist() const noexcept { return m_from_pfit; }
  void set_from_pfit_netlist(bool on) noexcept { m_from_pfit = on; }
  static float hint_strength_high() noexcept { return 0.99f; }
  static float hint_strength_locked() noexcept { return 1.0f; }

private:
  uint32_t m_gid = uint32_t(-1);
  float m_strength = 0;
  ZTL::BBOX<2, int, ZTL::DEFAULT_COORDINATE_SPACE> m_box;
  bool m_from_pfit = false;
};

class RAPID_RECOMPILE_ROUTING_PRESERVATION_STATS {
public:
  // The counts are widened with their sign (-1 reads back as 2^64 - 1).
  RAPID_RECOMPILE_ROUTING_PRESERVATION_STATS(int preserved, int total) noexcept
      : m_preserved(uint64_t(int64_t(preserved))), m_total(uint64_t(int64_t(total)))
  {
  }
  uint64_t get_num_preserved_routing_elements() const noexcept { return m_preserved; }
  uint64_t get_num_total_routing_elements() const noexcept { return m_total; }

private:
  uint64_t m_preserved;
  uint64_t m_total;
};

class RAPID_RECOMPILE_DIRECTOR {
public:
  enum RAPID_RECOMPILE_TRAIT_ENUM : int { TRAIT_COUNT = 6 };
  enum RAPID_RECOMPILE_OP_ENUM : int { OP_COUNT = 7 };
  bool get_recompile_trait(RAPID_RECOMPILE_TRAIT_ENUM t) const noexcept { return m_flags[size_t(t)]; }
  bool get_recompile_needs_optimization(RAPID_RECOMPILE_OP_ENUM o) const noexcept { return m_flags[6 + size_t(o)]; }
  bool is_optimization_enabled(RAPID_RECOMPILE_OP_ENUM o) const noexcept { return m_flags[6 + size_t(o)]; }
  void set_flag(size_t i, bool on) noexcept
  {
    if (i < sizeof m_flags) m_flags[i] = on;
  }

private:
  bool m_flags[13] = {};
};

// The recompile operations the flow is asked for (settable by the host and tests).
class RAPID_RECOMPILE_OP {
public:
  static bool& place_fixup_flow() noexcept
  {
    static bool on = false;
    return on;
  }
  static bool& place_fixup_bsyn() noexcept
  {
    static bool on = false;
    return on;
  }
  static bool& hold_fixup_flow() noexcept
  {
    static bool on = false;
    return on;
  }
  // A recompile argument text: the snapshot to start from, then options.
  // Words are separated by blanks; a backslash takes the next character as
  // it is, and braces group a word. The only option is `-eco <script>`, the
  // ECO script the recompile runs.
  struct ARGUMENTS {
    std::string snapshot;
    std::string eco_script;
  };
  // The parsed arguments, or nothing with the reason in `why`.
  static std::optional<ARGUMENTS> parse_recompile_argument(const std::string& text, std::string* why = nullptr);
  // One word of an argument text, escaped so that the parser reads it back
  // as one word whatever it holds.
  static std::string quote_recompile_word(const std::string& word);
  static bool is_recompile_place_fixup_flow() noexcept { return place_fixup_flow(); }
  static bool is_recompile_place_fixup_bsyn() noexcept { return place_fixup_bsyn(); }
  static bool is_recompile_hold_fixup_flow() noexcept { return hold_fixup_flow(); }
  // Any of the three, asked in this order (the first true answers).
  static bool is_post_route_fixup_flow() noexcept
  {
    return is_recompile_place_fixup_bsyn() || is_recompile_hold_fixup_flow() || is_recompile_place_fixup_flow();
  }

private:
  uint64_t m_value = 0;
};

// Interfaces of the recompile library that this system does not implement:
// declared so that components can name them.
class RAPID_RECOMPILE_ENV {
public:
  virtual ~RAPID_RECOMPILE_ENV() = default;
};
class RAPID_RECOMPILE_CALLBACK {
public:
  virtual ~RAPID_RECOMPILE_CALLBACK() = default;
};
class RAPID_RECOMPILE_REPORT {};
class RAPID_RECOMPILE_ASSIGNMENT_MANAGER {
private:
  RAPID_RECOMPILE_ASSIGNMENT_MANAGER() = default;
};

// ---------------------------------------------------------------- the difference

struct RR_ATOM_DIFF {
  std::vector<std::string> unchanged, changed, added, removed;  // instance names, netlist order
  // Pass-through logic that edits added to the loaded design (wire LUTs,
  // routing and pipeline registers) and the new netlist does not know, kept
  // because every connection it carries is still wanted.
  std::vector<std::string> kept;
  // Atoms the new netlist has under another name (the same function reading
  // the same sources): (loaded name, new name). The recompile renames them
  // and keeps their place and routing.
  std::vector<std::pair<std::string, std::string>> renamed;
  // For each kept atom's output: the output that the new netlist's readers
  // read instead (the first atom in front of the kept chain).
  std::unordered_map<const NLX_ATOM_OTERM*, const NLX_ATOM_OTERM*> kept_heads;
  size_t compared() const { return unchanged.size() + changed.size() + removed.size() + renamed.size(); }
};

// ---------------------------------------------------------------- the result

// What the engine changed, for the recompile driver. Lives from `rr commit`
// until the driver ends a successful run (destroy) or the engine starts a
// new run.
class RAPID_RECOMPILE_TCL_RESULT {
public:
  // Null when no run was committed, or when every partition's synthesis was skipped.
  static RAPID_RECOMPILE_TCL_RESULT* get();
  static void destroy();

  // Atoms taken out of their netlists (not destroyed), with that netlist.
  const std::vector<std::pair<NLX_ATOM_NODE*, NLX_ATOM_NETLIST*>>& get_deleted_atoms() const { return m_deleted; }
  // Inputs of kept atoms whose source changed (or that lost or gained one).
  const std::vector<NLX_ATOM_LOGICAL_PORT>& get_reconnected_iterms() const { return m_reconnected; }
  // Kept atoms whose function changed (mask, parameters, inputs), by id.
  const std::vector<uint32_t>& get_changed_atoms() const { return m_changed; }
  const RR_ATOM_DIFF& get_diff() const { return m_diff; }
  void set_preserved_routing(NLX_RE_ROUTING* routing) { m_preserved = routing; }
  NLX_RE_ROUTING* get_preserved_routing() const { return m_preserved; }
  // Every non-global register input may share a LAB's secondary signals.
  bool is_secondary_signal(const NLX_ATOM_ITERM* iterm) const;
  // A new atom that took the name of a removed atom of the same type is
  // hinted to the removed atom's location.
  std::optional<RAPID_RECOMPILE_PLACER_HINT> get_placer_hint(uint32_t atom_id) const;

private:
  friend class RR_ENGINE;
  std::vector<std::pair<NLX_ATOM_NODE*, NLX_ATOM_NETLIST*>> m_deleted;
  std::vector<NLX_ATOM_LOGICAL_PORT> m_reconnected;
  std::vector<uint32_t> m_changed;
  std::map<uint32_t, RAPID_RECOMPILE_PLACER_HINT> m_hints;
  RR_ATOM_DIFF m_diff;
  NLX_RE_ROUTING* m_preserved = nullptr;
};

// ---------------------------------------------------------------- the engine

// The recompile input of a revision: "<database folder>/recompile/synthesized.zdf".
std::string rr_new_netlist_file(const std::string& database_folder);

// A LUT of the new netlist whose inputs an edit of the loaded design
// reordered (its mask permuted with them: the same sources, the same
// function) is rewired in the new netlist to the loaded LUT's arrangement,
// so that the comparison finds it unchanged and its routes stay. Returns how
// many LUTs were rewired.
size_t rr_align_reordered_luts(const NLX_ATOM_NETLIST& old_netlist, NLX_ATOM_NETLIST& new_netlist);

// Compares two netlists by name and function (`old_netlist` the loaded one).
// `renamed_elsewhere` (loaded name -> new name): atoms of other netlists of
// the design that took new names; an input reading one of them reads the
// same logic.
// `left_out`: name prefixes of loaded atoms the comparison leaves out (the
// atoms of a block the new netlist adds, compared once that block is a
// partition of the loaded design).
RR_ATOM_DIFF rr_compare_netlists(const NLX_ATOM_NETLIST& old_netlist, const NLX_ATOM_NETLIST& new_netlist,
                                 const std::unordered_map<std::string, std::string>* renamed_elsewhere = nullptr,
                                 const std::vector<std::string>* left_out = nullptr);

// A block of the new netlist that is no partition of the loaded design: a
// PARTITION assignment made since the compile. Its name is the root of the
// block's namespace, its instance the block's hierarchy path.
struct RR_NEW_PARTITION {
  std::string name;
  std::string instance;
};

// The engine of the process, driven by the `rr` command. Every call answers
// false with `error()` saying why when it cannot do its part; a refused call
// changes nothing.
class RR_ENGINE {
public:
  static RR_ENGINE& get();
  ~RR_ENGINE();

  const std::string& error() const { return m_error; }

  // Loads the new synthesis result of the loaded design's revision and
  // answers whether anything differs (`*changed`).
  bool pre_check(bool* changed);
  // Starts a run over the current design (the result of an earlier run goes).
  bool init();
  // Selects a partition by name ("" is the root partition).
  bool init_partition(const std::string& name);
  // Whether the selected partition's synthesis was skipped (nothing to compare).
  bool zsyn_skipped() const;
  bool diff_netlist();
  const RR_ATOM_DIFF* current_diff() const { return m_has_diff ? &m_diff : nullptr; }
  // The verdicts: the changed share of the compared atoms within the limit
  // (ini rr_netlist_diff_limit, percent, default 100); every new atom of a
  // type the device can place.
  bool check_netlist_diff(std::string* why) const;
  bool check_placement_support(std::string* why) const;
  // Applies the selected partition's difference to the live netlist.
  bool commit_partition();
  // Publishes the result (none when no partition changed anything).
  bool commit();
  bool finalize();
  // The loaded design's partition walk state, for `rr get_info`.
  const std::string& partition() const { return m_partition; }
  // The new partitions that lie in the netlist of partition `parent` (only
  // the root partition holds any: partitions inside partitions are refused
  // by the pre-check). Until the design has them, the loaded atoms under
  // their instances are left out of `parent`'s comparison; once made, each
  // is compared and committed like any other partition.
  std::vector<RR_NEW_PARTITION> new_partitions_of(const std::string& parent);
  bool run_started() const { return m_started; }
  // Text forms: one line per atom ("changed a_n3", ...); an HTML page.
  std::string diff_text() const;
  std::string diff_html() const;

  // Scripted answers for tests of the protocol: command key (the words after
  // "rr", joined by blanks) -> answer; "error" makes the command fail.
  std::map<std::string, std::string>& script() { return m_script; }
  std::vector<std::string>& log() { return m_log; }

  // Drops the new netlist and the run (the result stays).
  void reset();

private:
  RR_ENGINE() = default;
  bool fail(std::string why);
  void record_diff();
  bool need_design();
  // The selected partition's live netlist and its block in the new netlist.
  // `left_out`: the name prefixes the comparison leaves out (new partitions').
  bool selected_netlists(NLX_ATOM_NETLIST** live, const NLX_ATOM_NETLIST** fresh,
                         std::vector<std::string>* left_out = nullptr);
  // Connects `mine` to `driver`, through boundary ports where they lie in
  // different netlists.
  bool connect_across(NLX_ATOM_ITERM* mine, NLX_ATOM_OTERM* driver);

  std::string m_error;
  std::unique_ptr<NLX_DESIGN> m_new;
  std::string m_new_file;
  bool m_started = false;
  bool m_partition_selected = false;
  std::string m_partition;
  bool m_has_diff = false;
  RR_ATOM_DIFF m_diff;
  bool m_committed_any = false;
  // Atoms that took a new name, in every partition (loaded name -> new name)
  // and back.
  std::unordered_map<std::string, std::string> m_renamed, m_renamed_back;
  std::unique_ptr<RAPID_RECOMPILE_TCL_RESULT> m_pending;
  // Inputs whose new source lies in a partition committed later: connected at `rr commit`.
  struct DEFERRED {
    NLX_ATOM_ITERM* iterm;
    std::string source;
    uint16_t type, literal;
  };
  std::vector<DEFERRED> m_deferred;
  std::map<std::string, std::string> m_script;
  std::vector<std::string> m_log;
};
