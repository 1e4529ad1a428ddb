// Whether entering a hot-plugged device, and deleting it again, costs more when its bridge has many others.

#include <bench/Figure.h>
#include <tests/support/StateTree.h>

#include <deque>

namespace {

Bench::Function plugAndPull(U32 count) {
  return [count](benchmark::State& state) {
    Support::StateTree tree;
    auto const card = tree.addFru("card", 1);
    auto const bridge = tree.addBridge(card, "bridge");
    tree.util->createAndConfigureCell(tree.kelmo, card, 1);
    tree.configure(bridge);

    std::vector<Inventory::PciDevice::Ptr> devices;
    // Growing a deque at its end leaves the elements where they are, so each link stays at the
    // address where it was made.
    std::deque<Support::Link> links;
    for (U32 number = 0; number < count; ++number) {
      devices.push_back(Support::add<Inventory::PciDevice>(card->component(), Kiv::format("device%05u", number)));
      links.emplace_back(Support::Link::below(bridge), Support::Link::at(devices.back()));
    }

    for ([[maybe_unused]] auto iteration : state) {
      for (auto const& device : devices) {
        tree.track(device);
        tree.hotplug(device);
      }
      // Pulling starts only once every device is in, so each iteration has the bridge take all
      // `count` devices before the first one goes. Deleting the sets lets the next iteration enter
      // the same devices again.
      for (auto const& device : devices) tree.dependentSets->dependentSetMap(device)->doDelete();
    }
    state.SetItemsProcessed(state.iterations() * count);
  };
}

Bench::Figure const hotplug("hotplug-10k", plugAndPull(10'000), plugAndPull(100));

} // namespace
