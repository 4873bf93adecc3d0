// The help topics of the partition-state words (`eco help <word>`): one topic
// per word of the partition-state dispatcher, aliases sharing theirs.
#include <algorithm>

#include "plek_eco_lur.h"
#include "plek_eco_stamp.h"

namespace {

// Answers a help request for one partition-state word with its usage and description. The texts
// sit in a constant table, built on the first request and shared by later ones; a lookup scans it
// in order, compares the asked word with the words of each topic, and on a match composes the
// usage from the word as it was typed. Nothing here runs a word or reads the design. The table
// fills this struct by position, so the order of its members must stay words, arguments, lines.
struct STAMP_HELP {
  // The word and its aliases; each answers the same topic.
  std::vector<const char*> words;
  // The arguments after the word ("" for none).
  const char* arguments;
  // One element is one line of the description, and a sentence may run on into the next element.
  // Leading blanks inside a string belong to the text: the option lists of dnc_split and dnc_flow
  // use two of them as an indent.
  std::vector<const char*> lines;
};

// A constant, so that it can stand as a description line beside ordinary literals, as in the topic
// of dnc. Being constexpr, it has its value before the table is built, even if a lookup ran during
// the start-up of another source file.
constexpr const char* k_not_built =
    "not available in this build yet: the word fails saying so and changes nothing";

// Hands out the one shared table by constant reference. Callers can walk it but not change it, and
// the struct can hold plain pointers because they point to string literals, which live as long as
// the program.
const std::vector<STAMP_HELP>& stamp_help_table()
{
  // Built once, when control first passes here; the language makes that first pass safe against
  // concurrent callers. The words are not derived from the dispatcher, so a new word or alias has
  // to be entered here by hand, or its help comes back empty. Keep the commas between the strings:
  // two neighbouring literals without one join silently, which in a description merges two lines
  // and in a word list makes one long word that matches neither alias. Order matters only if a
  // word stands in two topics, because the first one wins.
  static const std::vector<STAMP_HELP> table = {
      {{"load_state"},
       "<partition> <file> [state]",
       {"reads a partition archive into a free state slot of the partition (no state: scratch); the archive's",
        "boundary ports must be the live state's; undo empties the slot again"}},
      {{"check_state_iface"},
       "<partition> <state>",
       {"1 when the stored state's boundary ports are the live state's, else 0 (posts nothing)"}},
      {{"activate_state", "replace_state"},
       "<partition> <state> [batch word]",
       {"stamps the stored state into the live design in place of the partition's live atoms, with their",
        "placement and routing where the wires are free; not undoable: clears the checkpoint history"}},
      {{"unload_state"}, "<partition> <state>", {"drops a stored state; the live state is refused"}},
      {{"commit_state"},
       "<partition> <state> [file]",
       {"writes the state into a partition archive, or without a file into the design database at the state's",
        "path"}},
      {{"partition_get_origin"},
       "<partition> [state]",
       {"the placed box \"x0 y0 x1 y1\" of the state as the Tcl result; \"1 1 0 0\" when nothing is placed"}},
      {{"partition_relocate_origin"},
       "<partition> <x> <y> [options]",
       {"moves the state's placement and routing so that its placed box starts at (x, y); options, split at",
        "commas: force (onto cells of another block type) and the state (default smart)"}},
      {{"partition_find_compatible_origins"},
       "<partition> [state] [options]",
       {"the regions \"x0,y0,x1,y1,NORMAL\" or \"...,FLIPPED\" whose lower corners are origins where the",
        "partition's occupied cells land on free cells of the same block types, as the Tcl result"}},
      {{"partition_can_relocate_to"},
       "<partition> <x> <y> [state]",
       {"1 when the state's placement fits at origin (x, y), else 0 with \"Unable to relocate to x,y: reason\""}},
      {{"partition_check_routing_compatibility"},
       "<partition> <x> <y> [state]",
       {"posts the share of the state's routing elements without a counterpart at (x, y); 1 when every one has",
        "one and none is used by the live routing"}},
      {{"partition_add_interface_wireluts"},
       "<partition> <side> <direction> [gap] [ports]",
       {"adds a wire LUT on each selected block input (input) or on each sink of a selected block output",
        "(output), placed north, south, west or east of the partition gap cells away, or in a box",
        "\"X<x1> Y<y1> X<x2> Y<y2>\"; works on the scratch state when there is one, else on the live state"}},
      {{"partition_annotate_pr_wireluts_r7m"},
       "<partition>",
       {"records the location and ports of the wire LUT at each boundary port of the live state in the port",
        "mapping; succeeds once the partition holds a live state"}},
      {{"partition_unplace", "partition_unplace_all"},
       "<partition> [state] [keep_pr_wl]",
       {"unplaces every atom of the state (the live state through the edit engine, undoable); keep_pr_wl keeps",
        "partial-reconfiguration wire LUTs where they are"}},
      {{"get_zipper"}, "", {"the device's mirror column as a Tcl double, or -1.0 when the device has none"}},
      {{"try_routing_translation"},
       "<sources> <x> <y> [check_conflicts]",
       {"counts what translating the sources' routing to (x, y) would create, as the Tcl result \"sources n",
        "destinations n {untranslated wires} n {untranslated routing paths} n\" (and the conflict counts)"}},
      {{"translate_and_stitch_routing"},
       "<sources> <x> <y>",
       {"stitches the sources' routing, translated to (x, y), onto the ports at the translated places"}},
      {{"finalize_translated_routing"},
       "",
       {"settles routing elements claimed by two translated trees: the first tree keeps the element, later",
        "trees lose the sinks below it"}},
      {{"load_invariant_routing"},
       "<file> <x> <y>",
       {"re-creates the routing of an invariant-routing file with its route source at tile (x, y)"}},
      {{"save_invariant_routing"},
       "<sources> <file>",
       {"writes the routing of the sources relative to the first source's tile to file"}},
      {{"transfer_boundary_port"},
       "<block> <port> <atom>",
       {"hands the connection of boundary port atom to the sibling partition block as its port port"}},
      {{"create_partition"},
       "<partition> <region>",
       {"makes a pending partition of the atoms of region: an instance name, an atom id, or",
        "\"X<x1>Y<y1>X<x2>Y<y2>\" (the placed top-level core atoms in that box)"}},
      {{"assign_partition"},
       "<partition> <region>",
       {"adds the atoms of region (as for create_partition) to an existing pending partition"}},
      {{"assign_partition_input"},
       "<partition>|<port> <iterm>",
       {"names the boundary port that a member input will get when the partition is finalized"}},
      {{"assign_partition_output"},
       "<partition>|<port> <oterm>",
       {"names the boundary port that a member output will get when the partition is finalized"}},
      {{"finalize_partition"},
       "<partition> [keep_names]",
       {"makes the pending partition a block of the design, with boundary ports on every connection that",
        "crosses it"}},
      {{"dissolve_partition"}, "<partition> [keep_box]", {"merges a child partition into its parent"}},
      {{"reset_uco"}, "", {"succeeds: the snapshots of this database keep no UCO model"}},
      {{"duplicate_partition"},
       "<partition> <new partition>",
       {"makes a new empty partition whose block has the source block's ports, its inputs fed by the same",
        "drivers"}},
      {{"clear_eplace_locations"},
       "",
       {"clears the early-placement coordinates of the modifiable atoms (undoable)"}},
      {{"export_partition"},
       "<partition> <file> [pr_style_clocks]",
       {"writes the live state of a block partition (netlist, placement, routing cut at its ports) into one",
        "checked partition archive"}},
      {{"import_partition"},
       "<partition> <file> [state]",
       {"load_state, then activate_state: not undoable"}},
      {{"remove_cross_partition_volu"},
       "",
       {"removes the pipeline registers placed in the routing that touch a partition boundary"}},
      {{"create_project_for_partition", "create_revision_for_partition", "create_partition_project",
        "create_partition_revision"},
       "<partition> <name>",
       {"1 when the partition holds the scratch state, else 0"}},
      {{"post_apl_partition_flow"},
       "<stage>",
       {"the divide-and-conquer work of a partition compile at one stage point of the compile flow (begin,",
        "load_gids, post_watm, post_bsyn, add_constraints, fixup_constraints, post_apl_ble, end_place,",
        "begin_route, end_route, begin_retime, begin_finalize, end); 1 when the compile is no partition",
        "compile or the stage has nothing to do; loads the design first when none is loaded; a stage whose",
        "step is not in this build fails naming it and changes nothing"}},
      {{"dnc_flow"},
       "[scheme]",
       {"splits the design by a scheme, then commits it (eco commit_design skip_tbff); fails with the",
        "split's or the commit's reason. A scheme km_... is read as svt_...; the options given to eco dnc_split:",
        "  svt_regions...: no_vpins,no_jiv    svt_vpins..., svt_vpdelay...: no_jiv    other svt_...: none",
        "  and apl added when the scheme ends in _apl; a scheme without svt_: the scheme itself",
        "no scheme: eco dnc_split without options; with ini dnc_flow_post_watm or dnc_flow_post_bsyn on, only",
        "makefile.gmake and dnc_merge.tcl are written"}},
      {{"dnc_split", "svt_split", "km_split", "create_sub_die_projects", "create_sub_design_projects",
        "partition_design_to_projects"},
       "[option,option,...]",
       {"cuts the design into the grid of partitions dcp_<i> of the cut command (DNC_CUT_COMMAND) or of",
        "ini dnc_np by early-placement locations, writes dcp_<i>.planned.zdb per partition, makefile.gmake and",
        "dnc_merge.tcl; options, split at commas, each whole:",
        "  keep_alive     keep the partitioned design for the stage driver, without clock routing",
        "  no_vpins       ini dnc_vio_interface off",
        "  no_regions     ini dnc_region_constraints off",
        "  use_apl, apl   ini dnc_use_partitioner off",
        "  no_partitions  ini dnc_keep_alive_dissolve_immediately on",
        "  create_shell   keep_alive; ini dnc_create_vpin_routing off",
        "  no_jiv         without clock routing",
        "other items are ignored; the ini switches stay set after the word. Steps not in this build (regions,",
        "virtual pins, clock routing) refuse the split before it changes anything; the picture and the shell",
        "fail the word at its end, after the files are written"}},
      {{"dnc_merge", "merge_sub_die_projects", "merge_sub_design_projects"},
       "",
       {"merges the compiled partitions back into the design; the merge itself is not in this build: the",
        "word fails saying so and changes nothing"}},
      {{"dnc_commit_partition_regions"},
       "[cut command]",
       {"replaces the compiler-placed regions by one region per partition box (of the cut command when",
        "given, else of the current cuts)"}},
      {{"dnc_init"}, "", {"a retired word of the divide-and-conquer flow: always refused"}},
      {{"dnc"}, "", {"the divide-and-conquer entry word", k_not_built}},
      {{"connect_partition", "export_partition_connections"}, "", {"succeeds and changes nothing"}},
  };
  // No copy is made, and the reference stays good after the return because the table is static,
  // not a local that ends with the call.
  return table;
}

}  // namespace

// Takes the bare word, without "eco" and without arguments. The match is exact and case-sensitive:
// "dnc" finds its own topic and not that of "dnc_split", and "DNC" finds none.
std::vector<std::string> stamp_word_help(const std::string& word)
{
  // A linear scan is enough for a table of this size, and it keeps aliases together in one entry
  // instead of needing a key for each of them.
  for (const STAMP_HELP& h : stamp_help_table()) {
    // Comparing a std::string with a const char* compares the characters, not the addresses, so
    // the word may come from typed input. For "svt_split" the search passes the earlier topics,
    // then stops at the second word of the dnc_split entry.
    if (std::find_if(h.words.begin(), h.words.end(), [&](const char* w) { return word == w; }) == h.words.end())
      continue;
    // Uses the word asked for, not the first word of the entry, so an alias sees its own name:
    // "replace_state" gives "eco replace_state <partition> <state> [batch word]", although the
    // entry starts with activate_state.
    std::string usage = "eco " + word;
    // Tests the first character, so arguments must be "" and never null for a word that takes
    // none. The test also avoids a trailing blank: "get_zipper" stays "eco get_zipper". The
    // std::string around the blank is needed because two plain character pointers cannot be added.
    if (*h.arguments) usage += std::string(" ") + h.arguments;
    // Returns at the first matching topic, so later entries are not looked at. How usage and
    // description are laid out is left to help_topic_lines, whose result is passed on as it is.
    return help_topic_lines(usage, h.lines);
  }
  // Reached only when no topic lists the word, which includes an empty word. The caller gets an
  // empty vector and no message from here, so telling the user about an unknown word is up to the
  // caller.
  return {};
}
