// Requests as a client runs them, on an engine that answers late and out of order.
#include <Fru/AhamDesc.h>
#include <Kiv/Kiv.h>
#include <tests/support/Capture.h>
#include <tests/support/Raises.h>
#include <tests/support/Registration.h>

#include <list>
#include <numeric>

namespace {

using namespace Hardware;
using testing::ElementsAre;
using Bytes = std::vector<U8>;

// Runs requests against a simulated engine under a clock that the tests move by hand. The usual
// path is to `add` operations while the request is opened, to `submit` it and to advance the
// clock, so that the engine's timers move bytes between the device and the request's buffer and
// report completions. Some tests report completions themselves through `complete`, without waiting
// for a timer. `Client` records what the request tells its observers. The device holds the most
// significant byte of a value first, so elements are reversed on their way to and from the
// client's memory.
constexpr auto readOp = AhamOp::read_, writeOp = AhamOp::write_;
constexpr char const* frozen = "Ops can only be added or removed in the 'opened' state";
AhamOpStatus const ok(true), failure(false);

/// Serves a device of 64 bytes, at which byte N starts as N. An operation takes a second less than the one before it,
/// the last one a second. One that goes beyond the device fails.
class Engine : public Aham {
public:
  Engine() : Aham("engine") { std::iota(device.begin(), device.end(), 0); }

  void handleState(AhamRequest::Ptr request) override {
    // This comes before the look at the state, so that a cancel prepares the request too, as
    // EachStepIsTraced expects.
    doPrepareRequest(request);
    if (request->state() != AhamRequest::submitted_) return;
    // With 0 the completion does not say which run it belongs to, and the request has to find out
    // without that help.
    U32 const generation = passesGeneration ? request->generation() : 0;
    // Three operations get timers at 3, 2 and 1 seconds from now, so the one queued last completes
    // first.
    Kiv::Seconds time = Kiv::now() + request->opqCount();
    for (auto const& entry : request->opqIterator()) {
      // The closure copies the request pointer, the queue entry and the generation, so a timer
      // still reports for the run that started it after the request has gone on to another.
      auto const finish = [=, this] { transfer(request, entry.second, generation); };
      pending.emplace_back(finish).timeIs(time--);
    }
  }

  Bytes device = Bytes(64);
  bool passesGeneration = true;
  std::list<Kiv::Timer> pending;

private:
  void transfer(AhamRequest::Ptr const& request, AhamOp::Ptr const& op, U32 generation) {
    U32 const size = op->count() * op->elementSize();
    // An operation may end exactly at the end of the device. A read of two bytes at 100 would end
    // at 102, beyond 64, and fails without data.
    if (op->addr() + size > device.size()) return handleOpCompletion(failure, nullptr, request, op, generation);
    // The bytes come from the request's buffer, where they are already in the device's order, and
    // not from the client's data.
    if (op->op() == writeOp) std::copy_n(static_cast<U8*>(op->buf()), size, &device[op->addr()]);
    handleOpCompletion(ok, &device[op->addr()], request, op, generation);
  }
};

struct Client : AhamRequest::Notifiee {
  void onStatus() override {
    // Pending is left out, so an empty list means that no outcome was reported.
    if (notifier()->status() != AhamRequest::pending_) outcomes.push_back(notifier()->status());
  }
  void onDone() override {
    // The function is taken out before it runs, so that it runs once even if what it does leads
    // back here.
    if (afterDone) std::exchange(afterDone, nullptr)();
  }
  // Asked while the notification is being handled: false means that the entry is already gone when
  // its removal is heard of.
  void onOpq(U32 index) override { changes.push_back({index, notifier()->opqHas(index)}); }
  std::vector<AhamRequest::Status> outcomes;
  std::function<void()> afterDone;
  /// Each index heard of, and whether it was in the queue then.
  std::vector<std::pair<U32, bool>> changes;
};

struct AhamRun : testing::Test {
  AhamRun() { client->notifierIs(request); }
  // The closures in `pending` hold pointers to the request. Clearing the list lets go of them
  // before the members are destroyed.
  ~AhamRun() override { engine->pending.clear(); }

  AhamOp::Ptr add(AhamOp::Opcode opcode, U64 addr, void* data, U32 count, U8 elementSize) {
    request->doMakeOp(opcode, addr, data, count, elementSize, 0, 0);
    // Indexes go on rising from run to run, so the new operation is found just below the next
    // index and not by its position in the queue.
    return request->opq(request->opqMetadata().nextIndex() - 1);
  }
  void submit() { request->stateIs(AhamRequest::submitted_); }
  void reopen() { request->stateIs(AhamRequest::opened_); }
  void cancel() { request->stateIs(AhamRequest::cancelled_); }
  void complete(AhamOp::Ptr const& op, void const* data = nullptr, AhamOpStatus status = ok) {
    // The generation is 0, as from an engine that passes none. A null `op` reports a completion
    // that belongs to no single operation.
    engine->handleOpCompletion(status, data, request, op, 0);
  }
  Bytes buffer() const { return {request->buf()->data(), request->buf()->data() + request->buf()->size()}; }
  Bytes result(U32 position) const {
    std::string const data = request->result(position).data().stdString();
    return {data.begin(), data.end()};
  }
  std::vector<AhamOp::Ptr> queue() const {
    std::vector<AhamOp::Ptr> ops;
    for (auto const& [index, op] : request->opqIterator()) ops.push_back(op);
    return ops;
  }

  // Declared first, so that the clock is in place before the engine and the request are made and
  // outlives both.
  Kiv::ManualTime time;
  Kiv::Ptr<Engine> engine = Kiv::make<Engine>();
  AhamRequest::Ptr request = engine->newRequest();
  Kiv::Ptr<Client> client = Kiv::make<Client>();
};

TEST_F(AhamRun, ReadsReachTheClientWithTheLastCompletion) {
  U32 words[] = {0x11223344, 0x55667788};
  U16 halves[3] = {};
  U64 wide = 0;
  add(writeOp, 32, words, 2, 4);
  add(readOp, 1, halves, 3, 2);
  request->doMakeBlobletOp(writeOp, 0, "firmware/image");
  add(readOp, 8, &wide, 1, 8);
  EXPECT_THAT(result(1), ElementsAre());
  submit();

  std::vector<int> offsets;
  for (auto const& op : queue()) offsets.push_back(static_cast<U8*>(op->buf()) - request->buf()->data());
  // Operations share one buffer in the order of the queue: 8 bytes for the words, then 6 for the
  // halves, so that `wide` starts at 14 and ends at 22. The bloblet takes no room and points at
  // the beginning.
  EXPECT_THAT(offsets, ElementsAre(0, 8, 0, 14));
  EXPECT_EQ(request->buf()->size(), 22U);
  EXPECT_EQ(request->size(), 4U);

  // The timers at 1, 2 and 3 seconds have fired. The write that was queued first is due at 4 and
  // holds up the run.
  time.advance(3);
  EXPECT_EQ(request->done(), 3U);
  EXPECT_THAT(result(1), ElementsAre(2, 1, 4, 3, 6, 5));
  EXPECT_EQ(request->result(0), AhamRequest::OpResult("", AhamOp::requested_));
  // `wide` was read after the first second, but the client's memory is filled only when the whole
  // run is done, whereas `result` shows a finished read at once.
  EXPECT_EQ(wide, 0U);
  EXPECT_THAT(client->outcomes, ElementsAre());

  time.advance(1);
  EXPECT_THAT(client->outcomes, ElementsAre(AhamRequest::succeeded_));
  EXPECT_THAT(halves, ElementsAre(0x0102, 0x0304, 0x0506));
  EXPECT_EQ(wide, 0x08090a0b0c0d0e0fU);
  // The range takes in one byte on either side of the 8 written at 32, to show that 31 and 40 are
  // untouched.
  EXPECT_THAT(Bytes(&engine->device[31], &engine->device[41]),
              ElementsAre(31, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 40));
  EXPECT_RAISES(request->result(4), Kiv::RangeException, "index 4 out of range: only 4 ops");
}

TEST_F(AhamRun, ElementsOfAnySizeAreReversedUnalignedAndInPlace) {
  Bytes counting(16);
  std::iota(counting.begin(), counting.end(), 1);
  struct {
    U8 elementSize;
    Bytes converted;
  } const cases[] = {
      {0, {}},
      {1, {1, 2}},
      {2, {2, 1, 4, 3}},
      {3, {3, 2, 1, 6, 5, 4}},
      {4, {4, 3, 2, 1, 8, 7, 6, 5}},
      {8, {8, 7, 6, 5, 4, 3, 2, 1, 16, 15, 14, 13, 12, 11, 10, 9}},
  };
  for (auto const& [elementSize, converted] : cases) {
    reopen();
    // The single bytes before and after put the tested elements at an odd offset and show whether
    // a conversion runs over its ends. They are not completed and stay 0.
    add(readOp, 0, nullptr, 1, 1);
    auto const write = add(writeOp, 0, counting.data(), 2, elementSize);
    auto const read = add(readOp, 0, nullptr, 2, elementSize);
    add(readOp, 0, nullptr, 1, 1);
    submit();
    std::copy_n(counting.data(), converted.size(), static_cast<U8*>(read->buf()));
    // The data handed over is the operation's own place in the buffer, so source and target of the
    // reversal are the same memory.
    complete(read, read->buf());

    Bytes expected = {0, 0};
    // Both insertions go behind the first 0. For elements of 2 bytes this gives 0, then 2 1 4 3
    // twice, then 0.
    for (int i = 0; i < 2; ++i) expected.insert(expected.begin() + 1, converted.begin(), converted.end());
    EXPECT_EQ(buffer(), expected) << int{elementSize};
  }
}

TEST_F(AhamRun, LongRunsAreReversedElementByElementToo) {
  // Several blocks of 16 bytes and a rest, behind an odd offset.
  Bytes counting(72);
  std::iota(counting.begin(), counting.end(), 1);
  for (U8 const elementSize : {2, 4, 8}) {
    Bytes reversed = counting;
    // The step has to land exactly on the end, which it does because 72 is a multiple of 2, 4 and
    // 8: 36, 18 or 9 elements.
    for (auto element = reversed.begin(); element != reversed.end(); element += elementSize) {
      std::reverse(element, element + elementSize);
    }
    U32 const count = counting.size() / elementSize;
    reopen();
    add(readOp, 0, nullptr, 1, 1);
    auto const write = add(writeOp, 0, counting.data(), count, elementSize);
    auto const read = add(readOp, 0, nullptr, count, elementSize);
    submit();
    // The write is converted when the request is submitted, so it can be checked before anything
    // completes.
    EXPECT_EQ(Bytes(static_cast<U8*>(write->buf()), static_cast<U8*>(write->buf()) + counting.size()), reversed)
        << int{elementSize};
    std::ranges::copy(counting, static_cast<U8*>(read->buf()));
    complete(read, read->buf());
    EXPECT_EQ(result(2), reversed) << int{elementSize};
  }
}

TEST_F(AhamRun, AFailedReadShowsNothingOfTheRunBeforeAndSparesTheOthers) {
  add(readOp, 1, nullptr, 2, 2);
  submit();
  time.advance(1);
  auto const firstBuffer = request->buf();

  reopen();
  // Reopening empties the queue, while `done` keeps the count of the run before until the next
  // submission.
  EXPECT_EQ(request->opqCount(), 0U);
  EXPECT_EQ(request->done(), 1U);
  U16 lost = 7, good = 0;
  add(readOp, 100, &lost, 1, 2);
  // Two reads of 2 bytes need the same 4 bytes as the first run, and the buffer is expected to be
  // the same one. Without clearing, the failed read would show 2 and 1 from that run.
  add(readOp, 4, &good, 1, 2);
  submit();
  time.advance(2);
  EXPECT_THAT(client->outcomes, ElementsAre(AhamRequest::succeeded_, AhamRequest::failed_));
  EXPECT_THAT(result(0), ElementsAre(0, 0));
  EXPECT_EQ(request->result(0).state(), AhamOp::failed_);
  EXPECT_EQ(lost, 7);
  EXPECT_EQ(good, 0x0405);
  EXPECT_EQ(request->buf(), firstBuffer);
}

TEST_F(AhamRun, EachRunIsHeardOfThoughTheOutcomeIsTheSame) {
  for (int run = 0; run < 2; ++run) {
    reopen();
    submit();
    // With nothing in the queue, a completion without an operation is what ends the run.
    complete(nullptr);
  }
  EXPECT_THAT(client->outcomes, ElementsAre(AhamRequest::succeeded_, AhamRequest::succeeded_));
}

TEST_F(AhamRun, ALateCompletionOfAnEarlierRunIsIgnored) {
  for (bool const passesGeneration : {true, false}) {
    SCOPED_TRACE(passesGeneration);
    engine->passesGeneration = passesGeneration;
    U8 abandoned = 0;
    reopen();
    add(readOp, 9, &abandoned, 1, 1);
    submit();
    time.advance(0.5);
    reopen();
    add(readOp, 5, nullptr, 1, 1);
    submit();

    // The abandoned timer is due 1 second after the first submission, the new one at 1.5. This
    // step reaches the first of them, which must neither fill the buffer nor count.
    time.advance(0.5);
    EXPECT_THAT(buffer(), ElementsAre(0));
    EXPECT_EQ(request->done(), 0U);
    time.advance(0.5);
    EXPECT_THAT(buffer(), ElementsAre(5));
    EXPECT_EQ(request->status(), AhamRequest::succeeded_);
    EXPECT_EQ(abandoned, 0);
  }
}

TEST_F(AhamRun, CancellingIgnoresCompletionsEvenOnceItIsSubmittedAgain) {
  auto const slow = add(readOp, 1, nullptr, 1, 1);
  auto const quick = add(readOp, 2, nullptr, 1, 1);
  submit();
  cancel();
  // The timers were set to 2 seconds for `slow` and 1 for `quick`. Only the latter has fired by
  // now, and it finds the request cancelled.
  time.advance(1.5);
  EXPECT_EQ(quick->state(), AhamOp::requested_);
  EXPECT_EQ(request->done(), 0U);

  // Cancelling keeps the queue, so the same operations run again, now due at 3.5 and 2.5 seconds.
  // The old timer of `slow` fires at 2, within the next step, and must not complete it.
  submit();
  time.advance(1);
  EXPECT_EQ(slow->state(), AhamOp::requested_);
  time.advance(1);
  EXPECT_THAT(buffer(), ElementsAre(1, 2));
  EXPECT_THAT(client->outcomes, ElementsAre(AhamRequest::succeeded_));
}

TEST_F(AhamRun, TheCountOfAnEarlierRunCompletesNothing) {
  auto const op = add(readOp, 1, nullptr, 1, 1);
  submit();
  time.advance(1);
  reopen();
  complete(nullptr);
  EXPECT_EQ(request->status(), AhamRequest::pending_);
  // Now one operation is queued and `done` is still 1 from the run before, so the counts agree
  // although nothing of this queue has run.
  request->opqEnq(op);
  cancel();
  complete(nullptr);
  EXPECT_EQ(request->status(), AhamRequest::pending_);
  EXPECT_THAT(result(0), ElementsAre());
}

TEST_F(AhamRun, AnObserverMayReopenItAtTheLastCompletion) {
  add(readOp, 1, nullptr, 1, 1);
  submit();
  // This runs from `onDone`, before the outcome is reported. The reopened request is pending
  // again, so the client hears of no outcome.
  client->afterDone = [&] { reopen(); };
  time.advance(1);
  EXPECT_THAT(client->outcomes, ElementsAre());
}

TEST_F(AhamRun, WhatCannotBePreparedRaisesBeforeAnythingChanges) {
  struct {
    AhamOp::Opcode opcode;
    U32 times, count;
    U8 elementSize;
    char const* message;
  } const cases[] = {
      {readOp, 1, 0x4000'0001, 4, "too large"}, // The product wraps to 4.
      {readOp, 4, 0x4000'0000, 1, "too large"}, // The sum wraps to 0.
      {readOp, 1, 0x8000'0000, 1, "too large"},
      {writeOp, 1, 1, 4, "a write has no data"},
  };
  // This run leaves a buffer with 6 in it and counts of 1, against which each refused submission
  // is compared.
  add(readOp, 6, nullptr, 1, 1);
  submit();
  time.advance(1);
  for (auto const& [opcode, times, count, elementSize, message] : cases) {
    reopen();
    // Queued ahead of the operations that are refused. That it stays as created shows that the
    // whole queue is checked before the first operation is prepared.
    auto const sound = add(readOp, 0, nullptr, 1, 4);
    for (U32 i = 0; i < times; ++i) add(opcode, 0, nullptr, count, elementSize);
    EXPECT_RAISES(submit(), Kiv::Exception, message);
    EXPECT_EQ(sound->state(), AhamOp::created_);
    EXPECT_EQ(sound->buf(), nullptr);
    EXPECT_EQ(std::pair(request->done(), request->size()), std::pair(1U, 1U));
    EXPECT_THAT(buffer(), ElementsAre(6));
  }
}

TEST_F(AhamRun, BlobletsAndEmptyTransfersCopyNothing) {
  U32 word = 0x01020304, untouched = 7;
  request->opqEnq(AhamOp::AhamOpIs(writeOp, 0, nullptr, 1000, 4, 0, 0, "out"));
  request->opqEnq(AhamOp::AhamOpIs(readOp, 0, &untouched, 1000, 4, 0, 0, "in"));
  add(writeOp, 0, nullptr, 0, 4);
  add(readOp, 0, nullptr, 0, 4);
  add(writeOp, 0, &word, 1, 4);
  submit();
  // No data is passed for the reads either. That is accepted for a bloblet and for a count of 0,
  // while another read would raise.
  for (auto const& op : queue()) complete(op);
  EXPECT_EQ(request->status(), AhamRequest::succeeded_);
  EXPECT_THAT(buffer(), ElementsAre(1, 2, 3, 4));
  EXPECT_THAT(result(1), ElementsAre());
  EXPECT_EQ(untouched, 7U);
}

TEST_F(AhamRun, AWrongCompletionRaisesAndDoesNotCount) {
  U32 const data = 0;
  auto const good = add(readOp, 0, nullptr, 1, 4), bad = add(readOp, 0, nullptr, 1, 4);
  auto const last = add(readOp, 0, nullptr, 1, 4);
  EXPECT_RAISES(complete(good, &data), Kiv::InternalException, "AhamOp completed when op not in requested state(0)");
  submit();
  EXPECT_RAISES(complete(good, nullptr), Kiv::InternalException, "a read has no data");
  // The refused completion before this one left the operation as requested, so it can still be
  // completed properly.
  complete(good, &data);
  complete(bad, nullptr, failure);
  EXPECT_RAISES(complete(good, &data), Kiv::InternalException, "not in requested state(3)");
  EXPECT_RAISES(complete(bad, &data), Kiv::InternalException, "not in requested state(2)");
  // Three reads of 4 bytes need 12, and the last one takes bytes 8 to 11. A buffer of 11 is one
  // byte too short for it.
  request->bufIs(11);
  EXPECT_RAISES(complete(last, &data), Kiv::InternalException, "outside the request's buffer");
  request->bufDel();
  EXPECT_RAISES(request->result(0), Kiv::InternalException, "outside the request's buffer");
  EXPECT_EQ(request->done(), 2U);
}

TEST_F(AhamRun, AFrozenQueueKeepsExactlyWhatItHad) {
  auto const newOp = [] { return AhamOp::AhamOpIs(readOp, 0, nullptr, 1, 1, 0, 0, ""); };
  auto const first = newOp(), second = newOp();
  request->opqIs(2, first);
  request->opqIs(5, second);
  // Never prepared, so `size` is of no help; then prepared.
  for (auto const state : {AhamRequest::cancelled_, AhamRequest::submitted_}) {
    request->stateIs(state);
    EXPECT_RAISES(add(readOp, 0, nullptr, 1, 1), Kiv::InternalException, frozen);
    // These are an index before the first, one that is taken, one in the gap between 2 and 5, and
    // one beyond the last.
    for (U32 const index : {0, 2, 3, 9}) EXPECT_RAISES(request->opqIs(index, newOp()), Kiv::InternalException, frozen);
    EXPECT_RAISES(request->handleOpq(), Kiv::InternalException, frozen);
    EXPECT_THAT(queue(), ElementsAre(first, second));
  }
}

TEST_F(AhamRun, RemovedOperationsStayOutAndTheRestRunsToItsEnd) {
  U8 removed = 0, kept = 0;
  add(readOp, 1, &kept, 1, 1);
  add(readOp, 2, &removed, 1, 1);
  add(readOp, 3, &removed, 1, 1);
  submit();
  time.advance(1);
  // The operation at 2 has completed and the one at 1 is still due in a second. Both leave the
  // queue although the calls raise, so the run then waits for index 0 alone.
  for (U32 const index : {1, 2}) EXPECT_RAISES(request->opqDel(index), Kiv::InternalException, frozen);
  complete(nullptr);
  time.advance(1);
  EXPECT_THAT(client->outcomes, ElementsAre());
  time.advance(1);
  EXPECT_THAT(client->outcomes, ElementsAre(AhamRequest::succeeded_));
  EXPECT_EQ(std::pair(kept, removed), (std::pair<U8, U8>(1, 0)));
  // This too removes before it raises, which is why the queue is empty afterwards.
  EXPECT_RAISES(request->opqDeq(), Kiv::InternalException, frozen);
  EXPECT_EQ(request->opqCount(), 0U);
}

TEST_F(AhamRun, ARemovalThatStandsIsHeardOfBeforeItRaises) {
  using Removal = std::pair<U32, bool>;
  // Of three operations, under indexes that go on from the run before.
  struct {
    char const* what;
    AhamRequest::State state;
    U32 position;
    std::function<void(AhamRequest&, U32 index)> remove;
  } const cases[] = {
      {"by its index, cancelled", AhamRequest::cancelled_, 1, [](AhamRequest& r, U32 index) { r.opqDel(index); }},
      {"by a null, submitted", AhamRequest::submitted_, 2, [](AhamRequest& r, U32 index) { r.opqIs(index, nullptr); }},
      {"all, submitted: the first goes", AhamRequest::submitted_, 0, [](AhamRequest& r, U32) { r.opqDelAll(); }},
      {"the head, cancelled", AhamRequest::cancelled_, 0, [](AhamRequest& r, U32) { (void)r.opqDeq(); }},
  };
  for (auto const& [what, state, position, remove] : cases) {
    SCOPED_TRACE(what);
    reopen();
    for (int i = 0; i < 3; ++i) add(readOp, 0, nullptr, 1, 1);
    // Each round adds three more indexes, so the one to expect is counted from the present head.
    U32 const index = request->opqMetadata().headIndex() + position;
    auto kept = queue();
    kept.erase(kept.begin() + position);
    submit();
    if (state == AhamRequest::cancelled_) cancel();
    // Adding the operations was heard of as well. Only what the removal reports is to be compared.
    client->changes.clear();

    EXPECT_RAISES(remove(*request, index), Kiv::InternalException, frozen);
    EXPECT_THAT(client->changes, ElementsAre(Removal(index, false)));
    EXPECT_EQ(queue(), kept);
  }
}

TEST_F(AhamRun, ACreatorEntersSilentlyAndOnlyWhileOpened) {
  auto const newOp = [] { return AhamOp::AhamOpIs(readOp, 0, nullptr, 1, 1, 0, 0, ""); };
  U8 first = 0, second = 0;
  add(readOp, 1, &first, 1, 1);
  request->newOpq(4, AhamOp::AhamOpIs(readOp, 2, &second, 1, 1, 0, 0, ""));
  EXPECT_RAISES(request->newOpq(4, newOp()), Kiv::NameInUseException,
                "Creating another entry with key 4 in Hardware::AhamRequest::opq not allowed");
  auto const ops = queue();
  EXPECT_EQ(ops.size(), 2U);

  submit();
  EXPECT_RAISES(request->newOpq(9, newOp()), Kiv::InternalException, frozen);
  EXPECT_EQ(queue(), ops);
  time.advance(2);
  EXPECT_THAT(client->outcomes, ElementsAre(AhamRequest::succeeded_));
  EXPECT_EQ(std::pair(first, second), (std::pair<U8, U8>(1, 2)));

  cancel();
  EXPECT_RAISES(request->newOpq(9, newOp()), Kiv::InternalException, frozen);
  EXPECT_EQ(queue(), ops);
  // Index 0 came from `add`. Neither the entry made at 4 nor the refused ones were reported.
  EXPECT_THAT(client->changes, ElementsAre(std::pair(0U, true)));
}

TEST_F(AhamRun, AClientMayGoThroughReflectionAlone) {
  U16 half = 0;
  auto const opened = Kiv::box(engine)->get("newRequest");
  opened->set("nextOp", Kiv::strepToValue<AhamRequest::OpDesc>(Kiv::format(
                            "Value('Hardware::AhamRequest::OpDesc', ** {'addr': 48, 'data': %u, 'count': 1, "
                            "'elementSize': 2, 'accessSize': 4, 'stride': 8})",
                            reinterpret_cast<uintptr_t>(&half))));
  opened->set("state", AhamRequest::submitted_);
  time.advance(1);
  // Bytes 48 and 49 of the device hold 0x30 and 0x31, and the first is the more significant. The
  // result has them reversed, as 0x31 and 0x30, which read as text are "10".
  EXPECT_EQ(half, 0x3031);
  EXPECT_EQ(opened->get("result", U32{0})->strRep(),
            "Value('Hardware::AhamRequest::OpResult', ** {'data': '10', 'state': 'succeeded'})");
  auto const op = opened->get("opq", U32{0});
  EXPECT_EQ(op->get<U8>("accessSize"), 4);
  EXPECT_EQ(op->get<U32>("stride"), 8U);
}

TEST_F(AhamRun, EachStepIsTraced) {
  TraceCapture trace("Aham/0-7");
  // The fixture's own request was made before the capture began, so a new one is needed for its
  // creation to be traced.
  request = engine->newRequest();
  auto const op = add(readOp, 0, nullptr, 1, 1);
  submit();
  engine->handleOpCompletion(ok, nullptr, request, op, request->generation() + 1);
  complete(op, nullptr, failure);
  cancel();
  // The request is cancelled by now: the completion is traced as ok and then ignored.
  complete(op);

  std::vector<std::string> lines;
  for (auto const& record : trace.records) lines.push_back(std::to_string(record.level) + record.text.stdString());
  std::string const aham = Kiv::format("Aham %p ", engine.ptr()).stdString();
  std::string const preparing = "1" + aham + Kiv::format("preparing request %p", request.ptr()).stdString();
  EXPECT_THAT(lines,
              ElementsAre("1" + aham + "creating request ", preparing,
                          "3" + aham + "op completion ignored: generation mismatch ",
                          "2" + aham + "op completed failed", "1" + aham + "all ops completed some failed", preparing,
                          "2" + aham + "op completed ok", "3Op completion ignored (in cancelled state)"));
}

TEST(Aham, TheBaseServesNoRequestAndKeepsNone) {
  auto const engine = Kiv::make<Aham>("engine");
  // Counted while the engine exists and before the request does, so the last check finds whatever
  // the engine would keep of the request or its queue.
  auto const before = Kiv::VFPtrInterface::liveObjects();
  {
    auto const request = engine->newRequest();
    EXPECT_EQ(request->name(), "no name");
    request->doMakeBlobletOp(readOp, 0, "image");
    EXPECT_RAISES(request->stateIs(AhamRequest::submitted_), Kiv::NoImplementationException,
                  "Aham::handleState must be implemented by derived class");
    engine->doPrepareRequest(request);
  }
  EXPECT_EQ(Kiv::VFPtrInterface::liveObjects(), before);
}

TEST(AhamDesc, AsksForAnEngineUntilItHasOne) {
  struct Desc : AhamDesc {
    using AhamDesc::AhamDesc;
    void doMakeAham() override {
      // The first call raises through the base, the second returns without an engine, and from the
      // third on each call makes one.
      if (++calls == 1) AhamDesc::doMakeAham();
      if (calls > 2) ahamIs(Kiv::make<Engine>());
    }
    int calls = 0;
  };
  auto const desc = Kiv::make<Desc>("device");
  EXPECT_RAISES(desc->aham(), Kiv::NoImplementationException,
                "AhamDesc::doMakeAham must be implemented by the derived class");
  EXPECT_FALSE(desc->aham());
  auto const engine = desc->aham();
  ASSERT_TRUE(engine);
  EXPECT_EQ(desc->aham(), engine);
  desc->ahamIs(nullptr);
  // `engine` still holds the first engine, so the new one cannot have its address. This is the
  // fourth call, since the one before found an engine and asked for none.
  EXPECT_NE(desc->aham(), engine);
  EXPECT_EQ(desc->calls, 4);
}

TEST(Aham, RegistersItsAttributesUnderFixedIds) {
  EXPECT_EQ(Support::registered("Hardware::AhamOp"), R"(
130 op 0x22010b/0x400 0x2
131 addr 0x22010b/0x400 0x2
132 data 0x22010b/0x400 0x2
133 count 0x22010b/0x400 0x2
134 elementSize 0x22010b/0x400 0x2
135 accessSize 0x22010b/0x400 0x2
136 stride 0x22010b/0x400 0x2
137 blobletPath 0x22010b/0x400 0x2
138 buf 0x220103/0x400 0x2
139 state 0x220103/0x400 0x2
)");
  EXPECT_EQ(Support::registered("Hardware::AhamOp::Opcode"), R"(
0 read 0x20001/0x40200400 0x0
1 write 0x20001/0x40200400 0x0
)");
  EXPECT_EQ(Support::registered("Hardware::AhamOpStatus"), "\n2 ok 0x22010f/0x400 0x2\n");
  EXPECT_EQ(Support::registered("Hardware::AhamDesc"), R"(
258 aham 0x8022101/0x400 0x2
259 doMakeAham 0x22000/0x400 0x8
)");

  auto const request = Kiv::make<Aham>("engine")->newRequest();
  // Joins the names of a range of ids. An id without an attribute gives "unknown", as 389 and 396
  // do for the request.
  auto const names = [](Kiv::Entity const& entity, int first, int last) {
    std::string text;
    for (int id = first; id <= last; ++id) text += entity.attributeString(id).stdString() + " ";
    return text;
  };
  EXPECT_EQ(names(*request, 263, 263) + names(*request, 386, 396),
            "handleState doMakeOp doMakeBlobletOp aham unknown opq buf done size handleOpq result unknown ");
  EXPECT_EQ(names(*request->aham(), 258, 261), "newRequest handleState handleOpCompletion doPrepareRequest ");
}

} // namespace
