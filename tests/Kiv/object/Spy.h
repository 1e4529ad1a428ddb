// An observer that writes down what it hears.
#pragma once

#include <tests/support/Raises.h>
#include <tests/support/Zoo.h>

#include <functional>

using Heard = std::vector<std::string>;

/// Notes "attribute" or "attribute[key]" for each change, and then runs `then`.
class Spy : public Kiv::PtrInterface::NotifieeConst {
public:
  explicit Spy(Kiv::PtrInterface::PtrConst const& notifier) { notifierIs(notifier); }

  void kivOnChange(Kiv::KivAttr const& attr, Kiv::Any const& key) override {
    heard_.emplace_back(attr.name());
    if (key) heard_.back() += "[" + attr.keyType()->strep(key.data()) + "]";
    if (then) then();
  }
  void onZeroReferences() override {
    heard_.emplace_back("zeroReferences");
    if (then) then();
  }
  void onNotificationException(Kiv::AttributeId id) override { heard_.push_back("exception " + std::to_string(id)); }

  /// What has been heard since the last call.
  Heard heard() { return std::exchange(heard_, {}); }

  std::function<void()> then;

private:
  Heard heard_;
};

inline Zoo::Animal::Ptr newAnimal(Kiv::Name const& name = "okapi") {
  return Zoo::animalFactory(name, Zoo::plants, nullptr);
}
