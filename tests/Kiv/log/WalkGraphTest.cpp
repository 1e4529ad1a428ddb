// The graph of a walk of copies: references that the walk is told of late, once it has passed the node whose storage
// holds them, join that node's run of references, whatever order they come in.
#include <Kiv/log/copies/Graph.h>
#include <tests/support/KeptTrees.h>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using Kiv::NboAttrLog::Collection::Graph;

// Nodes 0, 1 and 4 hold each other, and so do 2 and 3: 0 → 1 and 2 → 3 are told as the walk is at their node, the
// others late, in each of these orders.
TEST(WalkGraph, ReferencesToldLateJoinTheRunsOfTheirNodesInAnyOrder) {
  using Late = std::vector<std::pair<U32, U32>>;
  std::vector<Late> const orders{
      {{0, 4}, {1, 0}, {3, 2}, {4, 0}},
      {{4, 0}, {3, 2}, {1, 0}, {0, 4}},
      {{3, 2}, {0, 4}, {4, 0}, {1, 0}},
  };
  auto const [top, members] = Support::aviaries(5);
  for (Late const& late : orders) {
    Graph graph(0);
    for (auto const& member : members) graph.add(*member);
    graph.edge(0, 1);
    graph.edge(2, 3);
    for (auto const& [from, to] : late) graph.lateEdge(from, to);
    auto const [component, count] = graph.components(std::vector<bool>(graph.size(), true));
    EXPECT_EQ(count, 2U);
    EXPECT_EQ(component[0], component[1]);
    EXPECT_EQ(component[0], component[4]);
    EXPECT_EQ(component[2], component[3]);
    EXPECT_NE(component[0], component[2]);
    for (U32 node = 0; node < 5; ++node) EXPECT_EQ(graph.inside(node), node == 0 ? 2U : 1U);
  }
}

} // namespace
