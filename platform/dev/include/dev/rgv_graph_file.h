// Routing graphs handed from one process of a project to the next in a file.
#pragma once

#include <cstdint>
#include <string>

class RGV_ROUTE_GRAPH;

// From now on, the first use of a die's routing graph of the whole die reads
// the graph from the file of its device in `folder` ("ZX3L.rgv"; the dies of
// a member share their layout and so one graph) when one is there that these
// very programs wrote for the same layout, and a process that builds the
// graph writes it there (a temporary renamed over the file). A read is
// quiet; a build says in one line why it took no file (missing, damaged,
// cut short, of other programs or another device). `folder` must lie inside `root`, links
// resolved, or no file is read or written. Empty: no file (the default).
// Ini `route_graph_file` off: no file either. A graph of an area (ini
// `device_area`) is always built.
void dev_set_route_graph_folder(const std::string& folder, const std::string& root);
// Routing graphs read from their files in this process so far (each also
// counts among dev_route_graph_builds).
uint64_t dev_route_graph_reads();
// True when the graph was read from its file instead of built.
bool dev_route_graph_was_read(const RGV_ROUTE_GRAPH* graph);
