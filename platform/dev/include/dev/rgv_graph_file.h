// Routing graphs handed from one process of a project to the next in a file.
#pragma once

#include <cstdint>
#include <string>
#include <thread>

class DEV_DIE_INFO;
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

// The whole die's routing graph of `die` obtained on a thread of its own
// (read from its file, or built and written there for the next process)
// while the caller goes on with work that does not read it: a process that
// ends before anything reads the graph hands it to the next process at no
// cost in wall time. Nothing starts when the graph is built already, when
// no folder hands graphs over (dev_set_route_graph_folder) or with ini
// `route_graph_file` off. A caller that asks for the graph meanwhile waits
// for it. The thread posts nothing: wait() waits and gives the line a
// build says ("routing graph of ...: built in ...") for the caller to post,
// "" after a read; the destructor waits.
class DEV_ROUTE_GRAPH_AHEAD {
public:
  explicit DEV_ROUTE_GRAPH_AHEAD(const DEV_DIE_INFO* die);
  ~DEV_ROUTE_GRAPH_AHEAD();
  DEV_ROUTE_GRAPH_AHEAD(const DEV_ROUTE_GRAPH_AHEAD&) = delete;
  DEV_ROUTE_GRAPH_AHEAD& operator=(const DEV_ROUTE_GRAPH_AHEAD&) = delete;
  bool started() const { return m_thread.joinable(); }
  std::string wait();

private:
  std::thread m_thread;
  std::string m_note;
};
