// Copies that hold only each other: found by what their storage holds, and let go of together.
//
// Each copy's count of references is set against the references that the other copies' storage holds to it. A copy
// with more than those is held from elsewhere, and so is everything that it reaches; the rest nobody reaches.
#include <Kiv/log/Copies.h>
#include <Kiv/log/Demuxer.h>

#include <unordered_map>
#include <vector>

namespace Kiv::NboAttrLog {

namespace {

class Graph final : public HeldSink {
public:
  explicit Graph(std::vector<Entity::Ptr> const& released) {
    for (auto const& entity : released) {
      if (entity && isLooseCopy(*entity)) ++nodes_[reach(entity.ptr())].inside;
    }
    while (!unvisited_.empty()) {
      visiting_ = unvisited_.back();
      unvisited_.pop_back();
      auto* const object = const_cast<PtrInterface*>(nodes_[visiting_].object);
      for (KivAttr const* attr : object->fwkType()->attrsById()) {
        if (HeldOps const* held = attr->spec().held) held->visit(object, *this);
      }
    }
  }

  /// Whether the copy is one of those looked at, and something else reaches it. Once `unreached` has been asked.
  bool reached(PtrInterface const& copy) const {
    auto const found = index_.find(&copy);
    return found != index_.end() && nodes_[found->second].live;
  }

  /// The copies that nobody else reaches, held here. None if the counts do not add up: then something holds a copy
  /// that no storage shows, or has let go of one that it does, and nothing may be let go of.
  std::vector<Reference> unreached() {
    std::vector<U32> live;
    for (U32 i = 0; i < nodes_.size(); ++i) {
      Node& node = nodes_[i];
      // Read only now: the walk itself may have held some of them for a moment.
      S64 const outside = S64{node.object->references()} - node.inside;
      if (outside < 0) return {};
      if (outside > 0 || node.object->kivIsKept()) {
        node.live = true;
        live.push_back(i);
      }
    }
    while (!live.empty()) {
      U32 const from = live.back();
      live.pop_back();
      for (U32 const to : nodes_[from].to) {
        if (!std::exchange(nodes_[to].live, true)) live.push_back(to);
      }
    }
    std::vector<Reference> unreached;
    for (Node const& node : nodes_) {
      if (!node.live && node.isCopy) unreached.emplace_back(const_cast<PtrInterface*>(node.object));
    }
    return unreached;
  }

private:
  struct Node {
    PtrInterface const* object;
    /// Of its references, those that the storage of the others here holds, and those of the caller.
    S64 inside;
    bool isCopy;
    bool live = false;
    std::vector<U32> to;
  };

  void held(PtrInterface const* holder, PtrInterface const* target) override {
    if (!target) return;
    U32 from = visiting_;
    if (holder != nodes_[visiting_].object) {
      // A record of the copy's, which its collection holds once, and which may be held from elsewhere too.
      auto const [found, isNew] = index_.try_emplace(holder, nodes_.size());
      if (isNew) {
        nodes_.push_back({holder, 0, false, false, {}});
        edge(visiting_, found->second);
      }
      from = found->second;
    }
    if (isLooseCopy(*target)) edge(from, reach(target));
  }

  U32 reach(PtrInterface const* copy) {
    auto const [found, isNew] = index_.try_emplace(copy, nodes_.size());
    if (isNew) {
      nodes_.push_back({copy, 0, true, false, {}});
      unvisited_.push_back(found->second);
    }
    return found->second;
  }

  void edge(U32 from, U32 to) {
    nodes_[from].to.push_back(to);
    ++nodes_[to].inside;
  }

  std::vector<Node> nodes_;
  std::unordered_map<PtrInterface const*, U32> index_;
  std::vector<U32> unvisited_;
  U32 visiting_ = 0;
};

} // namespace

bool isLooseCopy(PtrInterface const& object) {
  if (!object.kivIsCopy() || object.references() == 0) return false;
  for (auto const* notifiee = object.kivFirstNotifiee(); notifiee && notifiee->isStreamAdapter();
       notifiee = notifiee->kivNext()) {
    if (!notifiee->isWeakReference()) return false;
  }
  return true;
}

void releaseCopies(Entity::Ptr released, Demuxer* session) {
  std::vector<Entity::Ptr> one;
  one.push_back(std::move(released));
  releaseCopies(std::move(one), session);
}

void releaseCopies(std::vector<Entity::Ptr> released, Demuxer* session) {
  Graph graph(released);
  std::vector<Reference> unreached = graph.unreached();
  if (session) {
    std::vector<WeakPtr<Entity>> reached;
    for (Entity::Ptr const& copy : released) {
      if (copy && graph.reached(*copy)) reached.emplace_back(copy);
    }
    if (!reached.empty()) session->stillNamedIs(reached);
  }
  // The caller's references are counted among those of the copies here: they must not outlast the copies' end.
  released.clear();
  if (unreached.empty()) return;
  // They let go of each other without a word: nobody but those that hear of their end reaches them.
  PtrInterface::kivEndTogether(unreached, [&] {
    std::vector<Reference> storage;
    for (Reference const& copy : unreached) {
      for (KivAttr const* attr : copy->fwkType()->attrsById()) {
        if (HeldOps const* held = attr->spec().held) held->release(copy.ptr(), storage);
      }
    }
  });
}

} // namespace Kiv::NboAttrLog
