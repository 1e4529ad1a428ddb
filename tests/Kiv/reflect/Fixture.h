// A park with an animal and a keeper, and their writable interfaces.
#pragma once

#include <tests/support/Raises.h>
#include <tests/support/Reflective.h>
#include <tests/support/Zoo.h>

using Kiv::argumentList;
using Kiv::box;
using Kiv::GenericIf;
using Kiv::unbox;
using Op = GenericIf::AttributeOp;
using Support::apply;
using Support::text;

/// Nothing that a test makes may outlive it.
class NoLeaks : public testing::Test {
protected:
  ~NoLeaks() override { EXPECT_EQ(Kiv::VFPtrInterface::liveObjects(), before_); }

private:
  /// The records that are made on first use stay, and so does what the global directory makes when it first adopts.
  static U32 liveWithRecords() {
    argumentList(true, U8{}, U32{}, S32{}, 0.0, "", Kiv::Name())->fwkType();
    Kiv::globalDir()->entityPtrIs(Kiv::make<Zoo::Keeper>("once"));
    Kiv::globalDir()->entryDel("once");
    return Kiv::VFPtrInterface::liveObjects();
  }
  U32 const before_ = liveWithRecords();
};

class Reflection : public NoLeaks {
protected:
  Zoo::Park::Ptr park = Zoo::parkFactory("park");
  Zoo::Animal::Ptr cat = Zoo::animalFactory("cat", Zoo::meat, nullptr);
  Zoo::Keeper::Ptr ann = Zoo::keeperFactory("ann");
  GenericIf::Ptr parkIf = box(park);
  GenericIf::Ptr catIf = box(cat);
};
