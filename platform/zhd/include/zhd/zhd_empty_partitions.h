// Empty partitions: a revision compiles without the logic of a partition
// whose instance carries
//
//   set_instance_assignment -name EMPTY ON -to <instance path>   (a partition)
//   set_instance_assignment -name EMPTY ON -to |                 (the root)
//
// The atoms of an emptied partition go, except what the partitions that stay
// need to be clocked: the drivers of their clock (global) inputs, followed
// back through pads, buffers, clock buffers, PLLs and logic cells (never
// through a register). An input that read a removed atom reads ground; a
// box input does so for the partition behind it, whose port stays and keeps
// feeding the atoms inside.
//
// A keep file (the setting zis_empty_user_keep, "FILE:<name>", a file of the
// project folder) names more of what stays, one record a line:
//   CLK:<signal>             the signal is a clock: its driver stays
//   ITERM:<instance>,<port>  the box input port stays driven by its source
//   ITERM_MATCH:<instance>,<pattern>   so does every box input port whose
//                            name matches the pattern (shell wildcards)
//   OTERM_MATCH:<instance>,<pattern>   the pins (with their output buffers)
//                            that the box output ports matching it feed stay
//   IGND:<instance>,<port>,<substitute>   the box input reads ground instead
//                            (the port inside stays)
//   NAME:<atom>              the atom stays
//   OGND:<signal>            the signal is not followed: what reads it reads ground
//   REGEX:..., IP:...        nothing to do on this back end
// A line of another kind is a warning naming the file and the line.
#pragma once

#include <string>
#include <vector>

#include "zhd/zhd_project.h"

class NLX_DESIGN;
class ZHD_ASSIGNMENT_STORE;

inline constexpr const char* ZHD_EMPTY_ASSIGNMENT = "EMPTY";

struct ZHD_EMPTIED_PARTITION {
  std::string instance;  // "|" for the root
  size_t removed = 0;    // atoms taken out
  size_t kept = 0;       // atoms kept for the partitions that stay
};

struct ZHD_EMPTY_RESULT {
  std::vector<ZHD_EMPTIED_PARTITION> emptied;
  size_t grounded = 0;  // inputs of the remaining atoms and boxes that now read ground
  std::vector<std::string> warnings;
};

// Empties the partitions of the store's EMPTY ON assignments in a design
// whose partitions are made (zhd_make_assigned_partitions). `keep_file` is
// the keep file's path ("" for none). An assignment that names no partition
// fails before the design changes, naming the assignment.
ZHD_STATUS zhd_empty_assigned_partitions(const ZHD_ASSIGNMENT_STORE& store, NLX_DESIGN& design,
                                         const std::string& keep_file, ZHD_EMPTY_RESULT* result);

// The keep file named by the setting zis_empty_user_keep ("FILE:<name>",
// relative to `folder`); "" when the setting names none. A name that leaves
// the folder is refused.
ZHD_STATUS zhd_empty_keep_file(const std::string& folder, std::string* path);
