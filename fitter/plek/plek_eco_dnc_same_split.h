// A compile whose planned snapshot holds no split splits the design again
// at its begin stage. When the user's split was not committed, its
// partitions' planned databases ("<name>.planned.zdb") lie in the project
// folder, and the partitions made here must be those: a partition compiled
// from other members than the ones the merge fits in computes something
// else.
#pragma once

#include <string>
#include <vector>

namespace PLEK_DNC {

// Compares each named partition of the loaded design with its planned
// database in the working folder (names without a database are skipped):
// "" when every one holds the same logic nodes, by name (the virtual pins
// that database's split made, which the design does not hold, left out),
// else the first difference, naming the partition, the file, how many nodes
// differ and the first few of them.
std::string dnc_split_differs_from_planned(const std::vector<std::string>& names);

}  // namespace PLEK_DNC
