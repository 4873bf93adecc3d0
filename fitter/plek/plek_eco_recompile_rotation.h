// Timing repair of the recompile by ALE rotation: inside the LABs that hold
// failing connections, the ALPs (the LAB's ten six-slot groups) are exchanged
// with each other, which changes the LAB lines and input multiplexers their
// signals use, and the inputs of each LUT there are ordered so that the most
// critical signal reads the fastest LUT input (the LUT mask is permuted with
// them, so the function stays the same). Every arrangement is legalised and
// scored by how far its connections exceed their delay budgets; the best one
// stays, and the whole repair is kept only when the design's timing got
// better (otherwise the edit engine takes it back exactly).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

class DEV_DIE_INFO;
class LUR;
class NLX_ATOM_ITERM;
class NLX_ATOM_NODE;
class PLACE_DB;
class PLEK_ECO_LUR;
class RGV_PLACE_INFO;

// ALPs per LAB and sub-locations per ALP.
inline constexpr int LAB_ALPS = 10;
inline constexpr int ALP_SLOTS = 6;

// One LAB as it stands when the rotation starts: its atoms by sub-location,
// the ALPs that hold carry-chain cells (they never move), the current
// arrangement of the movable ALPs and the best one found.
struct LAB_PERMUTATION_CONTEXT {
  // The LAB at (x, y) from the placement database; an empty LAB is an
  // internal error (the caller only builds contexts for LABs holding atoms).
  LAB_PERMUTATION_CONTEXT(const DEV_DIE_INFO* die, PLACE_DB& db, int x, int y);

  std::vector<NLX_ATOM_NODE*> m_atom_vector;
  std::unordered_set<int> chain_alps;
  std::vector<NLX_ATOM_NODE*> slots;  // 60, null where empty; never updated
  // perm[j] = d: the atoms of the ALP at movable position d go to the ALP at
  // position j; positions count the ALPs that are not chain ALPs, upwards.
  std::vector<int> perm;
  std::vector<int> best;
  bool movable = true;
  int x = 0;
  int y = 0;

  // The ALP number of movable position d.
  int alp_of_position(int d) const;
  // "LAB_IMAGE(x,y) chain_ales=n".
  std::string text() const;
};

// Moves the atoms of the context's LAB as its permutation says (each atom from
// the layout taken when the context was built). False, with the reason, when
// a move is refused or leaves the LAB illegal; the caller then takes the try
// back through its checkpoint.
bool apply_lab_permutation(PLEK_ECO_LUR& lur, const RGV_PLACE_INFO& place, const DEV_DIE_INFO* die,
                           const LAB_PERMUTATION_CONTEXT& context, std::string* why);

// Where the delays of connections come from: the edit engine, and a cache
// that the caller may have filled.
struct RR_DELAY_SOURCE {
  LUR* engine = nullptr;
  std::unordered_map<const NLX_ATOM_ITERM*, int32_t> cache;
};

// The routed delay of the connection into t: the sum of its hops' delays; 0
// without a source, without routing, or (with a filled cache) when t is not
// cached. Never caches.
uint32_t current_delay_of_iterm(RR_DELAY_SOURCE& source, NLX_ATOM_ITERM* t);
// The same, asked once per input and cached (a connection without hops is
// not cached).
int32_t cached_delay_of_iterm(RR_DELAY_SOURCE& source, NLX_ATOM_ITERM* t);

// The delay budget of a connection with slack `slack` and routed delay
// `delay`: the delay at which its slack would be `level` (0, or on a design
// that met its clocks before a recompile the worst slack it had then, so that
// a connection the change made slower than that is over its budget), at
// least `smallest`.
int32_t delay_budget(int32_t slack, int32_t delay, int32_t level, int32_t smallest);

// The cost of the LABs after a try over the non-global inputs of their
// atoms. Slack mode: the worst negative slack (0 when none; higher is
// better). Budget mode: the sum of the positive overages (current delay -
// budget + 120) of the inputs that have a budget (lower is better).
int ale_iterm_cost(const std::vector<LAB_PERMUTATION_CONTEXT*>& contexts, bool slack_mode,
                   const std::unordered_map<const NLX_ATOM_ITERM*, int32_t>& max_db, RR_DELAY_SOURCE& delays);

// Failing inputs and the LABs holding them.
struct RR_FAILING_LABS {
  std::vector<NLX_ATOM_ITERM*> inputs;
  std::unordered_map<const NLX_ATOM_ITERM*, int32_t> input_slack;
  std::unordered_map<uint64_t, int32_t> lab_slack;  // by x << 32 | y
  std::vector<std::pair<int, int>> labs;            // in the order first met
  static uint64_t key(int x, int y) { return uint64_t(uint32_t(x)) << 32 | uint32_t(y); }
};

// One node's share: an input is recorded when its slack is a new low for the
// node below `level`; the node's LAB gets the node's worst slack (inputs and
// outputs, never above `level`) and stands in the LAB list from its first
// node on.
void collect_failing_iterms_of_node(RR_FAILING_LABS& out, PLACE_DB& db, NLX_ATOM_NODE* node, int32_t level = 0);
// Every node of the list: failing inputs and LABs, worst first (a slack fails
// below `level`: 0, or a recompile's worst slack before on a design that met
// its clocks).
RR_FAILING_LABS find_failing_labs_and_iterms(PLACE_DB& db, const std::vector<NLX_ATOM_NODE*>& nodes, int32_t level = 0);

// The LUT inputs of a node in the order the rotation would give them:
// entry v is the LUT variable (0 = DATAA, the fastest) that the signal now on
// variable v moves to. Connected inputs are ordered by slack, the most
// critical first, the others keep their order behind them. Empty when the
// node's inputs may not be moved (not a LUT, carry-chain or extended use,
// read-only, fewer than two connected inputs, already in order).
std::vector<int> lut_input_order(const NLX_ATOM_NODE* node);
// The truth table after the signal on variable v moved to variable order[v].
uint64_t permute_truth_table(uint64_t table, const std::vector<int>& order);
// Moves the node's LUT inputs as `order` says and rewrites its mask.
bool apply_lut_input_order(PLEK_ECO_LUR& lur, NLX_ATOM_NODE* node, const std::vector<int>& order);

// What the repair did.
struct ALE_ROTATION_RESULT {
  int rotations = 0;        // rotations run over LAB groups
  int improved = 0;         // rotations whose best arrangement was not the start
  int luts_reordered = 0;   // LUTs whose inputs were ordered by criticality
  bool kept = false;        // the design's timing got better and the change stays
  int64_t before = 0;       // negative worst-slack sum (from the level) before and after
  int64_t after = 0;
};

// The repair over the LABs of `atoms` (the recompile's new logic; the whole
// design when empty) that fail by at least min(pre_wns + 100, level).
// Everything it changes is taken back (to the checkpoint at its start) unless
// the negative worst-slack sum of the design, counted from `level`, got
// better. `level` is 0, or on a design that met its clocks before a recompile
// the worst slack it had then, so that what the change made worse is repaired.
ALE_ROTATION_RESULT try_ale_rotation(PLEK_ECO_LUR& lur, int32_t pre_wns, const std::vector<NLX_ATOM_NODE*>& atoms,
                                     int32_t level = 0);
