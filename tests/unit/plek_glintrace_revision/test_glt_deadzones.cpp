// Routing dead zones of the tap fabric on small routing graphs: a free
// location whose input element could take at least `deadzone_effort` used
// wires and has at most `deadzone_threshold` useful free fan-outs is
// reserved, once per location, and never a location already reserved or
// occupied.
#include <gtest/gtest.h>

#include <map>

#include "dev/dev_enums.h"
#include "plek_eco_glintrace_deadzones.h"

namespace {

constexpr DEV_GID gid(uint32_t n) { return n | DEV_GID_ROUTE_BIT; }

struct ELEMENT {
  uint16_t kind = DEV_ELEMENT_H4;
  GLT_XY xy{0, 0};
  std::vector<DEV_GID> fanin, fanout;
};

class SMALL_GRAPH final : public GLT_DEADZONE_GRAPH {
public:
  std::map<DEV_GID, ELEMENT> elements;

  uint16_t kind(DEV_GID g) const override { return elements.at(g).kind; }
  std::vector<DEV_GID> fanin(DEV_GID g) const override { return elements.at(g).fanin; }
  std::vector<DEV_GID> fanout(DEV_GID g) const override { return elements.at(g).fanout; }
  GLT_XY location(DEV_GID g) const override { return elements.at(g).xy; }
  std::string name(DEV_GID g) const override { return "E" + std::to_string(g & ~DEV_GID_ROUTE_BIT); }

  void edge(DEV_GID from, DEV_GID to)
  {
    elements[from].fanout.push_back(to);
    elements[to].fanin.push_back(from);
  }
  // An input element at (x, y) that could drive `claimed` used wires and
  // has `free` free fan-outs, each leading on to `onward` free elements.
  DEV_GID candidate(uint32_t id, GLT_XY xy, int claimed, int free, int onward, GLT_DEADZONE_USE& use,
                    uint16_t kind = DEV_ELEMENT_LAB_RE)
  {
    const DEV_GID g = gid(id);
    elements[g].kind = kind;
    elements[g].xy = xy;
    for (int i = 0; i < claimed; ++i) {
      const DEV_GID w = gid(id * 100 + 1 + i);
      edge(g, w);
      use.used.insert(w);
      use.used_records.push_back(w);
    }
    for (int i = 0; i < free; ++i) {
      const DEV_GID f = gid(id * 100 + 50 + i);
      edge(g, f);
      for (int k = 0; k < onward; ++k) edge(f, gid(id * 100 + 80 + i * 5 + k));
    }
    // A cell output among the fan-outs never counts.
    const DEV_GID cell = gid(id * 100 + 99);
    elements[cell].kind = DEV_ELEMENT_CELL_OUT;
    edge(g, cell);
    return g;
  }
};

struct RUN {
  std::vector<GLT_ZONE_BOX> boxes;
  std::set<GLT_XY> reserved;
  size_t examined = 0;
};

RUN find(const SMALL_GRAPH& graph, const GLT_DEADZONE_USE& use, int threshold = 1, int effort = 4,
         std::set<GLT_XY> reserved = {})
{
  RUN run;
  run.reserved = std::move(reserved);
  GLT_DEADZONE_SETTINGS settings;
  settings.threshold = threshold;
  settings.effort = effort;
  run.examined = glt_find_routing_deadzones(graph, use, settings, run.boxes, run.reserved);
  return run;
}

}  // namespace

TEST(glt_deadzones, DefaultsTable)
{
  struct CASE {
    const char* what;
    int claimed, free, onward, threshold;
    size_t examined, boxes;
  } cases[] = {
      {"four used wires, one free fan-out", 4, 1, 1, 1, 1, 1},
      {"four used wires, no free fan-out", 4, 0, 0, 1, 1, 1},
      {"three used wires: not examined", 3, 0, 0, 1, 0, 0},
      {"two free fan-outs at threshold 1", 4, 2, 1, 1, 1, 0},
      {"two free fan-outs at threshold 2", 4, 2, 1, 2, 1, 1},
      {"two free fan-outs leading nowhere are not recounted", 4, 2, 0, 1, 1, 0},
      {"threshold 0, the one free fan-out leads on", 4, 1, 1, 0, 1, 0},
      {"threshold 0, the one free fan-out leads nowhere", 4, 1, 0, 0, 1, 1},
      {"a negative threshold reserves every examined candidate", 4, 3, 2, -1, 1, 1},
  };
  for (const CASE& c : cases) {
    SMALL_GRAPH graph;
    GLT_DEADZONE_USE use;
    graph.candidate(1, {5, 6}, c.claimed, c.free, c.onward, use);
    const RUN run = find(graph, use, c.threshold);
    EXPECT_EQ(run.examined, c.examined) << c.what;
    ASSERT_EQ(run.boxes.size(), c.boxes) << c.what;
    if (c.boxes) {
      EXPECT_EQ(run.boxes[0], (GLT_ZONE_BOX{5, 6, 5, 6})) << c.what;
      EXPECT_TRUE(run.reserved.count({5, 6})) << c.what;
    }
  }
}

TEST(glt_deadzones, OneBoxPerLocationAndNoneWhereReservedOrOccupied)
{
  SMALL_GRAPH graph;
  GLT_DEADZONE_USE use;
  graph.candidate(1, {2, 2}, 4, 0, 0, use);
  graph.candidate(2, {2, 2}, 5, 1, 1, use, DEV_ELEMENT_LAB_CTRL_RE);
  graph.candidate(3, {7, 1}, 4, 0, 0, use, DEV_ELEMENT_BLOCK_RE);
  graph.candidate(4, {8, 8}, 4, 0, 0, use, DEV_ELEMENT_BLOCK_CTRL_RE);
  graph.candidate(5, {9, 9}, 6, 0, 0, use);
  // An element of a kind that takes no wires is no candidate.
  graph.candidate(6, {3, 3}, 6, 0, 0, use, DEV_ELEMENT_H4);
  use.occupied.insert({9, 9});
  const RUN run = find(graph, use, 1, 4, {{8, 8}});
  EXPECT_EQ(run.examined, 4u);
  EXPECT_EQ(run.boxes, (std::vector<GLT_ZONE_BOX>{{2, 2, 2, 2}, {7, 1, 7, 1}}));
  EXPECT_EQ(run.reserved, (std::set<GLT_XY>{{2, 2}, {7, 1}, {8, 8}}));
}

TEST(glt_deadzones, UsedInputElementsAndCellOutputsAreNoCandidates)
{
  SMALL_GRAPH graph;
  GLT_DEADZONE_USE use;
  const DEV_GID used_input = graph.candidate(1, {1, 1}, 4, 0, 0, use);
  use.used.insert(used_input);
  graph.candidate(2, {4, 4}, 4, 0, 0, use);
  // The used records that are cell outputs are not walked.
  for (DEV_GID w : graph.elements.at(gid(2)).fanout) graph.elements[w].kind = DEV_ELEMENT_CELL_OUT;
  EXPECT_EQ(find(graph, use).boxes.size(), 0u);
}
