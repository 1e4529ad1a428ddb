// Objects and the references between them that a walk finds: which of them something beyond them reaches, and their
// strongly connected components. Only the collector of copies includes it, and a test of the graph itself.
#pragma once

#include <Kiv/log/copies/Storage.h>

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

#pragma GCC visibility push(hidden)

namespace Kiv::NboAttrLog::Collection {

/// Objects and the references between them that their storage holds, and which of them something else holds: by more
/// references than those and the `own` of each, by this process's own nondestructing flag, or by putting off its end.
/// The references of each node are told while a walk is at it, before those of the next: so they lie in one run of all
/// the targets, and the graph keeps no pairs, but for those told later (`lateEdge`), which closing moves into the runs.
class Graph {
public:
  explicit Graph(U32 own) : own_(own) {}

  void reserve(std::size_t more) {
    index_.reserve(more);
    reserveMore(nodes_, more);
  }
  U32 add(PtrInterface const& object) {
    auto const [at, isNew] = index_.insert(&object, size());
    if (isNew) nodes_.push_back({&object, 0, 0});
    return *at;
  }
  /// Null unless `object` is here.
  U32 const* find(PtrInterface const& object) { return index_.find(&object); }
  /// A reference from the storage of `from`, the node that the walk is at, to `to`: no edge of an earlier node follows.
  void edge(U32 from, U32 to) {
    targets_.push_back(to);
    ++nodes_[from].first;
    ++nodes_[to].inside;
  }

  /// A reference from the storage of `from`, a node that the walk has passed, to `to`.
  void lateEdge(U32 from, U32 to) {
    late_.emplace_back(from, to);
    ++nodes_[from].first;
    ++nodes_[to].inside;
  }

  U32 size() const { return U32(nodes_.size()) - closed_; }
  PtrInterface const& object(U32 node) const { return *nodes_[node].object; }
  /// References to it that the storage of those here holds, its own included.
  U32 inside(U32 node) const { return nodes_[node].inside; }

  /// Which nodes something beyond the others reaches, and how many of them have fewer references than storage shows,
  /// which only a fault makes: those count as held.
  std::vector<bool> live(U32& miscounted) {
    close();
    std::vector<bool> live(size(), false);
    std::vector<U32> reached;
    miscounted = 0;
    for (U32 node = 0; node < size(); ++node) {
      Node const& at = nodes_[node];
      U32 const references = at.object->references();
      if (references < own_ + at.inside) ++miscounted;
      if (references != own_ + at.inside || keptOrPutOff(*at.object)) {
        live[node] = true;
        reached.push_back(node);
      }
    }
    while (!reached.empty()) {
      U32 const node = reached.back();
      reached.pop_back();
      for (U32 edge = nodes_[node].first; edge < nodes_[node + 1].first; ++edge) {
        if (!live[targets_[edge]]) {
          live[targets_[edge]] = true;
          reached.push_back(targets_[edge]);
        }
      }
    }
    return live;
  }

  /// The strongly connected components of the nodes that `within` tells, each node's numbered from 0, and how many.
  /// Others get `none`. One number a node serves both ways: while the node's component is open, the order of its visit,
  /// lowered to the least that it reaches; once the component is closed, its number, counted down from the top, which
  /// stays above every order still in use.
  std::pair<std::vector<U32>, U32> components(std::vector<bool> const& within) {
    close();
    U32 const count = size();
    std::vector<U32> number(count, 0), open;
    std::vector<bool> root(count, false);
    // The nodes whose edges a frame walks, each with the next edge to take.
    std::vector<std::pair<U32, U32>> frames;
    U32 order = 1, closed = count, components = 0;
    auto const visit = [&](U32 node) {
      number[node] = order++;
      root[node] = true;
      frames.push_back({node, nodes_[node].first});
    };
    auto const lower = [&](U32 node, U32 to) {
      if (number[to] >= number[node]) return;
      number[node] = number[to];
      root[node] = false;
    };
    for (U32 start = 0; start < count; ++start) {
      if (!within[start] || number[start] != 0) continue;
      visit(start);
      while (!frames.empty()) {
        auto& [node, next] = frames.back();
        if (next < nodes_[node + 1].first) {
          U32 const to = targets_[next++];
          if (!within[to]) continue;
          if (number[to] == 0) {
            visit(to);
          } else {
            lower(node, to);
          }
          continue;
        }
        U32 const done = node;
        frames.pop_back();
        if (root[done]) {
          // It closes its component, with what the walk left open above it.
          --order;
          while (!open.empty() && number[done] <= number[open.back()]) {
            number[open.back()] = closed;
            open.pop_back();
            --order;
          }
          number[done] = closed--;
          ++components;
        } else {
          open.push_back(done);
        }
        if (!frames.empty()) lower(frames.back().first, done);
      }
    }
    for (U32 node = 0; node < count; ++node) number[node] = within[node] ? count - number[node] : none;
    return {std::move(number), components};
  }

  template <class Visit>
  void forEachEdge(Visit visit) {
    close();
    for (U32 from = 0; from < size(); ++from) {
      for (U32 edge = nodes_[from].first; edge < nodes_[from + 1].first; ++edge) visit(from, targets_[edge]);
    }
  }

  static constexpr U32 none = ~U32{0};

  /// For each node in a component, as `components` numbers them, the nodes of the same component that hold it.
  std::vector<HeldBy> heldByWithin(std::vector<U32> const& component) {
    std::vector<HeldBy> heldBy(size());
    forEachEdge([&](U32 from, U32 to) {
      if (component[from] != none && component[from] == component[to]) heldBy[to].add(object(from));
    });
    return heldBy;
  }

private:
  struct Node {
    PtrInterface const* object;
    /// References to it that the storage of those here holds, its own included.
    U32 inside;
    /// Until the graph is closed, how many edges leave it; then where their run begins in `targets_`.
    U32 first;
  };

  /// Turns the counts of edges into where each run begins, with a node past the last that marks the end. No node nor
  /// edge comes after.
  void close() {
    if (closed_) return;
    if (!late_.empty()) placeLate();
    U32 begins = 0;
    for (Node& node : nodes_) begins += std::exchange(node.first, begins);
    nodes_.push_back({nullptr, 0, begins});
    closed_ = 1;
  }
  /// Puts the edges told late among the others, each after those that its node told while the walk was at it.
  void placeLate() {
    std::ranges::stable_sort(late_, {}, &std::pair<U32, U32>::first);
    std::vector<U32> targets;
    targets.reserve(targets_.size() + late_.size());
    auto next = targets_.begin();
    auto late = late_.begin();
    for (U32 node = 0; node < nodes_.size(); ++node) {
      auto const lateEnd = std::find_if(late, late_.end(), [&](auto const& edge) { return edge.first != node; });
      auto const told = next + (nodes_[node].first - (lateEnd - late));
      targets.insert(targets.end(), next, told);
      for (; late != lateEnd; ++late) targets.push_back(late->second);
      next = told;
    }
    targets_ = std::move(targets);
    late_.clear();
  }

  U32 own_;
  std::vector<Node> nodes_;
  std::vector<U32> targets_;
  std::vector<std::pair<U32, U32>> late_;
  AddressTable<U32> index_;
  /// Whether the last node marks the end.
  U32 closed_ = 0;
};

} // namespace Kiv::NboAttrLog::Collection

#pragma GCC visibility pop
