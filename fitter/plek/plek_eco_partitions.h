// The partition listing of the partitions report.
#pragma once

#include <string>
#include <vector>

#include "plek_eco_reports.h"

class ZHD_PARTITION;

// Appends the row of `partition` ("Partition Name" indented by `depth`
// blanks, "Hierarchy Path" with the partition's instance name, "Region
// Start" and "Region End" of its placed atoms, "Scratch state loaded"), then
// the rows of its children, depth first in child order.
void list_partitions(std::vector<PLEK_ECO_REPORT_ROW>& rows, const ZHD_PARTITION* partition, int depth);

// How the debug form of a row list is laid out.
struct PLEK_DEBUG_LAYOUT {
  int width_limit = 50;
  int indent = 2;
  int level = 0;
  bool multi_line = true;
};

// The debug form: lists "[count; elements]", cells "(name: text, iname: path
// or None)", on one line unless the estimated width reaches the limit.
std::string partition_rows_debug_text(const std::vector<PLEK_ECO_REPORT_ROW>& rows, const PLEK_DEBUG_LAYOUT& layout);
