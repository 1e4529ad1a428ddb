// What a connection says as it ends on a peer's record that it refuses: which attribute of which entity the record was
// for, and then the refusal in its own words.
#include <Kiv/Kiv.h>
#include <Kiv/log/Demuxer.h>
#include <tests/support/Mirror.h>
#include <tests/support/Zoo.h>

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace Kiv;
using namespace Support;
using NboAttrLog::Out;

/// Writes a record about the entity `entityId` at the mirror's end by hand, as a peer that checks nothing might, and
/// has it sent.
void writeRecord(Connection const& mirrorsEnd, EntityId entityId, AttributeId id,
                 std::function<void(Out&)> const& payload) {
  // The record goes straight into the output of the mirror's connection, past the copy's setters,
  // so the copy keeps its own value whatever the payload says.
  auto const demuxer = mirrorsEnd.demuxer();
  Out& out = *demuxer->out();
  out.nextRecordIs({entityId, id}, [&] { payload(out); });
  // Run here directly, so the record does not wait for a turn of the event loop to be handed on.
  demuxer->outSm()->handleOutput();
}

/// The same about `copy`.
void writeRecord(Connection const& mirrorsEnd, Entity const& copy, AttributeId id,
                 std::function<void(Out&)> const& payload) {
  // The entity's id is the one under which the mirror's end knows the copy, so the copy must still
  // be attached to that connection.
  writeRecord(mirrorsEnd, mirrorsEnd.demuxer()->adapterOf(copy)->entityId(), id, payload);
}

/// A record about the connection whose payload is `bytes`.
std::function<void(Connection const&, Entity&)> connectionRecord(AttributeId kind, std::string const& bytes) {
  // Captured by value, since the table keeps the function long after the argument strings of its
  // row are gone.
  return [=](Connection const& end, Entity&) {
    // The bytes go in as they are, with no tag or length added. So the text "Zoo::Animal" is read
    // from its first letter, Z, as a section tag, which gives the 90 in that row's refusal. In
    // another row, tag 1 and the length 0x3e8 claim 1000 bytes where only "ab" follows, hence "2
    // more".
    writeRecord(end, NboAttrLog::connectionId, kind, [&](Out& out) { out.bytes().append(bytes); });
  };
}

AttributeId idOf(Entity const& entity, char const* attr) { return entity.fwkType()->attr(attr)->id(); }

/// A transaction marker for the attribute `id`, of the kind `kind`.
void marker(Connection const& mirrorsEnd, Entity const& copy, AttributeId id, U32 kind) {
  // The record itself is addressed to the marker's reserved id; the attribute it is about travels
  // as the first of three four-byte fields. The kind is a plain number, so that a row can send one
  // that names no transaction type.
  writeRecord(mirrorsEnd, copy, NboAttrLog::markerRecord, [&](Out& out) {
    for (U32 const field : {static_cast<U32>(id), kind, 0U}) out.nextNumberIs(field);
  });
}

// The cast lets a number through that names no enumerator, so the copy can hold and send a meal
// that the source then refuses.
Zoo::Meal withDiet(U32 number) {
  Zoo::Meal meal;
  meal.dietIs(Zoo::Diet(number));
  return meal;
}

// One row of the table: an entity to mirror, one write from the mirror's end, and what the
// source's connection must say and hold afterwards.
struct Refusal {
  char const* what;
  // A function rather than an entity, so that nothing is built until the test reaches the row.
  std::function<Entity::Ptr()> top;
  /// The peer's write, through its writable copy or by hand at its end.
  std::function<void(Connection const& mirrorsEnd, Entity& copy)> write;
  /// What the source's connection says; empty where it takes the record.
  char const* error;
  /// Although the connection ends, the source holds what the copy holds: the change stands.
  bool stands = false;
};

/// Its setter refuses whatever age it is given, and stores nothing.
struct Ageless : Zoo::Animal {
  using Animal::Animal;
  // The text raised here must come back word for word at the end of the connection's error, behind
  // the attribute and the entity.
  void ageIs(U32 /*value*/) override { throwRangeException("okapi keeps its age"); }
};

Entity::Ptr okapi() { return Zoo::animalFactory("okapi", Zoo::plants, nullptr); }
// The odd diet is a constructor value here, so it is met while the entity is being built at the
// source, and the refusal names the constructor value instead of an attribute's record.
Zoo::Animal::Ptr oddEater() { return Zoo::animalFactory("okapi", Zoo::Diet(9), nullptr); }

Refusal const refusals[] = {
    {"an enumeration inside a value", okapi,
     [](Connection const&, Entity& copy) { dynamic_cast<Zoo::Animal&>(copy).mealIs(withDiet(9)); },
     "a record for attribute meal of okapi is refused: Diet"},
    // A number that names no enumerator is taken where the enumeration stands alone, and counted.
    {"an enumeration alone", okapi,
     [](Connection const&, Entity& copy) { dynamic_cast<Zoo::Animal&>(copy).moodIs(Zoo::Diet(9)); }, ""},
    {"a checked key beyond its limits", [] { return Zoo::parkFactory("park"); },
     [](Connection const& end, Entity& copy) {
       // The key is one byte and the value four, as the attribute expects, so only the range of
       // the key is left to refuse.
       writeRecord(end, copy, idOf(copy, "visits"), [](Out& out) {
         out.nextNumberIs<U8>(9);
         out.nextNumberIs<U32>(1);
       });
     },
     "a record for attribute visits of park is refused: CageNumber::value < CageNumber::min or > CageNumber::max not "
     "allowed"},
    {"a value with bytes to spare", okapi,
     [](Connection const& end, Entity& copy) {
       // An age is four bytes wide and eight are written, which leaves the 4 that the refusal
       // counts.
       writeRecord(end, copy, idOf(copy, "age"), [](Out& out) { out.nextNumberIs<U64>(3); });
     },
     "a record for attribute age of okapi is refused: a record has 4 bytes too many"},
    {"a value with bytes to spare for an entity without a name", [] { return make<Zoo::Gate>(7); },
     [](Connection const& end, Entity& copy) {
       // A boolean takes one byte of the four, so 3 are left over. The gate has no name, so the
       // message falls back on its type.
       writeRecord(end, copy, idOf(copy, "locked"), [](Out& out) { out.nextNumberIs<U32>(1); });
     },
     "a record for attribute locked of a nameless Zoo::Gate is refused: a record has 3 bytes too many"},
    {"an attribute that the type lacks", okapi,
     [](Connection const& end, Entity& copy) {
       writeRecord(end, copy, 999, [](Out& out) { out.nextNumberIs<U32>(3); });
     },
     "a record for attribute 999 of okapi is refused: Zoo::Animal has no attribute 999"},
    {"a member wrapper that points beyond its record", okapi,
     [](Connection const& end, Entity& copy) {
       // The whole payload is four bytes, so a field of 100 cannot point inside it.
       writeRecord(end, copy, NboAttrLog::memberWrapper, [](Out& out) {
         out.nextNumberIs<U16>(100);
         out.nextNumberIs<U16>(0);
       });
     },
     "a member wrapper of okapi is refused: a member wrapper points beyond its record"},
    {"a transaction marker of no kind", okapi,
     [](Connection const& end, Entity& copy) { marker(end, copy, idOf(copy, "meal"), 7); },
     "a transaction marker for attribute meal of okapi is refused: AttrTransactionType"},
    {"a transaction marker of no kind for an attribute that the type lacks", okapi,
     [](Connection const& end, Entity& copy) { marker(end, copy, 999, 7); },
     "a transaction marker for attribute 999 of okapi is refused: AttrTransactionType"},
    {"a transaction marker that ends before the attribute", okapi,
     [](Connection const& end, Entity& copy) { writeRecord(end, copy, NboAttrLog::markerRecord, [](Out&) {}); },
     "a transaction marker of okapi is refused: the input ends in the middle of a value"},
    {"a sync mode that is none", okapi,
     [](Connection const& end, Entity& copy) {
       writeRecord(end, copy, NboAttrLog::syncModeRecord, [](Out& out) { out.nextNumberIs<U32>(7); });
     },
     "a record of the sync mode of okapi is refused: SyncMode"},
    {"a request to resend with bytes to spare", okapi,
     [](Connection const& end, Entity& copy) {
       // This request carries no payload at all, so all four bytes count as too many.
       writeRecord(end, copy, NboAttrLog::resendRecord, [](Out& out) { out.nextNumberIs<U32>(7); });
     },
     "a request to resend all of okapi is refused: a record has 4 bytes too many"},
    {"a setter that refuses the value", [] { return make<Ageless>("okapi", Zoo::plants, nullptr); },
     [](Connection const&, Entity& copy) { dynamic_cast<Zoo::Animal&>(copy).ageIs(3); },
     "a record for attribute age of okapi is refused: okapi keeps its age"},
    {"a record refused after a change that was taken", okapi,
     [](Connection const& end, Entity& copy) {
       dynamic_cast<Zoo::Animal&>(copy).ageIs(3);
       // Lets the source take the age of 3 before the bad record ends the connection. The row then
       // expects both ends to hold 3, not the state from before the write.
       EventLoop::runUntilIdle();
       writeRecord(end, copy, idOf(copy, "age"), [](Out& out) { out.nextNumberIs<U64>(4); });
     },
     "a record for attribute age of okapi is refused: a record has 4 bytes too many", true},
    {"an enumeration among the constructor values of the target of a reference",
     [] { return Zoo::aviaryFactory("aviary"); },
     [](Connection const&, Entity& copy) { dynamic_cast<Zoo::Aviary&>(copy).perchIs(0, oddEater()); },
     "the constructor value diet of a Zoo::Animal that arrives alone is refused: Diet"},
    {"an enumeration among the constructor values of an entity that arrives for a directory",
     [] { return make<Dir>("pen"); },
     [](Connection const&, Entity& copy) { dynamic_cast<Dir&>(copy).entityPtrIs(oddEater()); },
     "the constructor value diet of a Zoo::Animal that arrives alone as okapi in pen is refused: Diet"},
    {"a handler that raises on hearing of the change",
     [] {
       auto const top = make<Dir>("top");
       auto const animal = Zoo::animalFactory("okapi", Zoo::plants, nullptr);
       // Set on the source's own animal: the copy's write goes out, and the handler raises at the
       // source once the keeper is already stored, which is why the change stands.
       animal->refusesKeepers = true;
       top->entityRefIs(animal);
       top->entityRefIs(Zoo::keeperFactory("kim"));
       return top;
     },
     [](Connection const&, Entity& copy) {
       auto const& top = dynamic_cast<Dir&>(copy);
       // Both are looked up below the copy, so the reference joins two entities that the source
       // knows too.
       top.entity<Zoo::Animal>("okapi")->keeperIs(top.entity<Zoo::Keeper>("kim"));
     },
     "a handler of attribute keeper of top/okapi raised: no keeper for okapi", true},
    {"an orphan of bytes that make no sections", okapi, connectionRecord(NboAttrLog::orphanRecord, "Zoo::Animal"),
     "an entity that arrives alone is refused: an orphan record lacks its section 1, the names of its type: a section "
     "tagged 90 stands there"},
    {"an orphan of no bytes", okapi, connectionRecord(NboAttrLog::orphanRecord, ""),
     "an entity that arrives alone is refused: an orphan record lacks its section 1, the names of its type: the record "
     "ends there"},
    {"an orphan whose section claims more than the record holds", okapi,
     connectionRecord(NboAttrLog::orphanRecord, std::string("\x01\0\0\x03\xe8"
                                                            "ab",
                                                            7)),
     "an entity that arrives alone is refused: its section 1 claims 1000 bytes, and the record holds 2 more"},
    {"a mount request whose name claims more than the record holds", okapi,
     connectionRecord(NboAttrLog::mountRequestRecord, std::string("\0\0\0\x64tree", 8)),
     "a mount request is refused: it names a tree of 100 bytes, and the record holds 4 more"},
};

TEST(Refusal, TheConnectionNamesTheAttributeAndTheEntityBeforeTheRefusalsOwnText) {
  for (Refusal const& each : refusals) {
    SCOPED_TRACE(each.what);
    // A pair for each row, since a refusal ends the connection.
    MirroredPair pair;
    pair.source->endCallbackIs([] {}); // It says nothing of its end.
    auto const source = each.top();
    auto const copy = pair.mirror(source, Access::writable);
    std::string const held = describe({source});
    // Taken after mirroring, so that only what the row's write adds is counted.
    U32 const unknownEnums = pair.source->demuxer()->unknownEnums();

    each.write(*pair.proxy, *copy);
    EventLoop::runUntilIdle();
    EXPECT_EQ(pair.source->error(), each.error);
    // After a plain refusal the source must be as it was before the write, even where the copy has
    // already changed. Where the record is taken, or the change stands, it must match the copy.
    EXPECT_EQ(describe({source}), *each.error && !each.stands ? held : describe({copy}));
    // A row without an error still has to leave a trace: its number without an enumerator is
    // counted exactly once.
    if (!*each.error) {
      EXPECT_EQ(pair.source->demuxer()->unknownEnums(), unknownEnums + 1);
    }
  }
}

} // namespace
