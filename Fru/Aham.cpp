// The run of a request: its queue, the layout of its buffer, and the completion of its operations.
#include <Fru/Aham.h>
#include <Kiv/system/Trace.h>

#include <emmintrin.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>

KIV_TRACE_FACILITY("Aham");

namespace Hardware {

namespace {

/// No object can be larger in an address space of 32 bits.
constexpr U64 largestBuffer = INT32_MAX;

bool carriesElements(AhamOp const& op) { return op.count() > 0 && op.blobletPath().empty(); }
bool isRead(AhamOp const& op) { return op.op() == AhamOp::read_; }
bool isWrite(AhamOp const& op) { return op.op() == AhamOp::write_; }
U64 regionSize(AhamOp const& op) { return carriesElements(op) ? U64{op.count()} * op.elementSize() : 0; }

/// Reverses the bytes of each element of 16 bytes' worth.
template <std::size_t elementSize>
__m128i reverseEach(__m128i bytes) {
  bytes = _mm_or_si128(_mm_slli_epi16(bytes, 8), _mm_srli_epi16(bytes, 8));
  // Then the order of the 16-bit halves within each element: swapped in pairs, or all four reversed.
  if constexpr (elementSize == 4) bytes = _mm_shufflehi_epi16(_mm_shufflelo_epi16(bytes, 0xb1), 0xb1);
  if constexpr (elementSize == 8) bytes = _mm_shufflehi_epi16(_mm_shufflelo_epi16(bytes, 0x1b), 0x1b);
  return bytes;
}

template <class Word>
void swapWords(std::span<U8> to, U8 const* from, auto swap) {
  std::size_t at = 0;
  // Sixteen bytes at a time where the two sides are apart or the same. Where they overlap in part, one element at a
  // time, each read before it is written.
  auto const start = reinterpret_cast<uintptr_t>(to.data()), source = reinterpret_cast<uintptr_t>(from);
  if (start == source || start + to.size() <= source || source + to.size() <= start) {
    for (; at + sizeof(__m128i) <= to.size(); at += sizeof(__m128i)) {
      __m128i const bytes = _mm_loadu_si128(reinterpret_cast<__m128i const*>(from + at));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(&to[at]), reverseEach<sizeof(Word)>(bytes));
    }
  }
  for (; at < to.size(); at += sizeof(Word)) {
    Word word;
    std::memcpy(&word, from + at, sizeof word);
    word = swap(word);
    std::memcpy(&to[at], &word, sizeof word);
  }
}

/// Between host and device order, either way. Neither side need be aligned, and they may be the same.
void convert(std::span<U8> to, void const* elements, U8 elementSize) {
  if (to.empty()) return;
  auto const* const from = static_cast<U8 const*>(elements);
  switch (elementSize) {
    case 1: return void(std::memmove(to.data(), from, to.size()));
    case 2: return swapWords<U16>(to, from, [](U16 word) { return __builtin_bswap16(word); });
    case 4: return swapWords<U32>(to, from, [](U32 word) { return __builtin_bswap32(word); });
    case 8: return swapWords<U64>(to, from, [](U64 word) { return __builtin_bswap64(word); });
    default:
      std::memmove(to.data(), from, to.size());
      for (; !to.empty(); to = to.subspan(elementSize)) std::ranges::reverse(to.first(elementSize));
  }
}

/// Raises if the operations cannot be prepared.
U32 bufferSize(AhamRequest const& request) {
  U64 size = 0;
  for (auto const& [index, op] : request.opqIterator()) {
    if (isWrite(*op) && carriesElements(*op) && !op->data()) {
      Kiv::throwInternalException("AhamOp cannot be prepared: a write has no data");
    }
    size += regionSize(*op);
    if (size > largestBuffer) {
      Kiv::throwRangeException(Kiv::format("AhamRequest too large: more than %" PRIu64 " bytes", largestBuffer));
    }
  }
  return size;
}

} // namespace

// The client's side.

void AhamRequest::doMakeOp(AhamOp::Opcode op, U64 addr, void const* data, U32 count, U8 elementSize, U8 accessSize,
                           U32 stride) {
  opqEnq(AhamOp::AhamOpIs(op, addr, const_cast<void*>(data), count, elementSize, accessSize, stride, {}));
}

void AhamRequest::doMakeBlobletOp(AhamOp::Opcode op, U64 addr, Kiv::String8 blobletPath) {
  opqEnq(AhamOp::AhamOpIs(op, addr, nullptr, 0, 0, 0, 0, std::move(blobletPath)));
}

void AhamRequest::nextOpIs(OpDesc const& value) {
  auto* const data = reinterpret_cast<void*>(value.data()); // NOLINT(performance-no-int-to-ptr): it is an address
  opqEnq(AhamOp::AhamOpIs(value.op(), value.addr(), data, value.count(), value.elementSize(), value.accessSize(),
                          value.stride(), value.bloblet()));
}

void AhamRequest::opqIs(U32 key, AhamOp::Ptr const& value) {
  // Refused beforehand, so that there is nothing to undo.
  if (value && value != opq(key)) handleOpq();
  Kiv::put(*this, KivAttrs::opq, opq_, key, value);
}

Kiv::Ptr<AhamRequest::KivOpq> AhamRequest::newOpq(U32 key, AhamOp::Ptr const& value) {
  // It enters the operation without a word, as creators do, but is held to the same rule as the other changes.
  handleOpq();
  return Kiv::insertNew(*this, KivAttrs::opq, opq_, key, value);
}

AhamOp::Ptr AhamRequest::opqDel(U32 key) {
  if (auto const op = opq(key)) op->placedAt_.reset();
  return Kiv::remove(*this, KivAttrs::opq, opq_, key);
}

void AhamRequest::handleOpq() {
  if (state() != opened_) Kiv::throwInternalException("Ops can only be added or removed in the 'opened' state");
}

void AhamRequest::handleState() {
  if (state() == opened_) opqDelAll();
  Kiv::required(aham(), "The engine of the request")->handleState(this);
}

AhamRequest::OpResult AhamRequest::result(U32 key) const {
  auto const index = opq_.indexAt(key);
  if (!index) Kiv::throwRangeException(Kiv::format("index %u out of range: only %u ops", key, opqCount()));
  auto const op = opq(*index);
  auto const region = isRead(*op) && isPlaced(*op) ? regionOf(*op) : std::span<U8>();
  return {std::string_view(reinterpret_cast<char const*>(region.data()), region.size()), op->state()};
}

// The buffer.

void AhamRequest::layOut() {
  U8* const start = bufIs(bufferSize(*this))->data();
  U8* next = start;
  for (auto const& [index, op] : opqIterator()) {
    std::span const region(next, regionSize(*op));
    next += region.size();
    op->placedAt_ = index;
    op->bufIs(op->blobletPath().empty() ? region.data() : start);
    op->stateIs(AhamOp::requested_);
    // The regions cover the buffer, so no byte of an earlier run is left.
    if (isWrite(*op)) {
      convert(region, op->data(), op->elementSize());
    } else {
      std::ranges::fill(region, 0);
    }
  }
}

bool AhamRequest::isPlaced(AhamOp const& op) const { return op.placedAt_ && opq(*op.placedAt_).ptr() == &op; }

std::span<U8> AhamRequest::regionOf(AhamOp const& op) const {
  U64 const size = regionSize(op);
  if (size == 0) return {};
  // The operation and the buffer can both be changed after the preparation.
  U32 const offset = reinterpret_cast<uintptr_t>(op.buf()) - reinterpret_cast<uintptr_t>(buf_ ? buf_->data() : nullptr);
  if (!buf_ || offset + size > buf_->size()) Kiv::throwInternalException("AhamOp lies outside the request's buffer");
  return {buf_->data() + offset, static_cast<std::size_t>(size)};
}

void AhamRequest::record(AhamOp& op, AhamOpStatus status, void const* data) {
  if (op.state() != AhamOp::requested_) {
    Kiv::throwInternalException(
        Kiv::format("AhamOp completed when op not in requested state(%d)", static_cast<S32>(op.state())));
  }
  if (status.ok() && isRead(op) && carriesElements(op)) {
    if (!data) Kiv::throwInternalException("AhamOp cannot succeed: a read has no data");
    convert(regionOf(op), data, op.elementSize());
  }
  op.stateIs(status.ok() ? AhamOp::succeeded_ : AhamOp::failed_);
  doneInc(1);
}

std::optional<AhamRequest::Status> AhamRequest::conclude() const {
  if (state() == opened_ || done() < opqCount()) return std::nullopt;
  // `done` alone does not tell: it may still count an earlier run, or an operation that was removed since.
  for (auto const& [index, op] : opqIterator()) {
    if (!isPlaced(*op) || op->state() == AhamOp::requested_) return std::nullopt;
  }

  Status status = succeeded_;
  for (auto const& [index, op] : opqIterator()) {
    if (op->state() != AhamOp::succeeded_) {
      status = failed_;
    } else if (isRead(*op) && op->data()) {
      std::ranges::copy(regionOf(*op), static_cast<U8*>(op->data()));
    }
  }
  return status;
}

// The engine's side. Observers may reopen the request, so they hear of a step only when its buffer work is done.

AhamRequest::Ptr Aham::newRequest() const {
  KIV_TRACE(1, "Aham " << this << " creating request ");
  return Kiv::make<AhamRequest>("no name", const_cast<Aham*>(this));
}

// NOLINTBEGIN(performance-unnecessary-value-param): the copies outlive whatever observers let go of

void Aham::handleState(AhamRequest::Ptr /*req*/) {
  Kiv::throwNoImplementationException("Aham::handleState must be implemented by derived class");
}

void Aham::doPrepareRequest(AhamRequest::Ptr req) {
  KIV_TRACE(1, "Aham " << this << " preparing request " << req.ptr());
  if (Kiv::required(req, "The request")->state() != AhamRequest::submitted_) return;
  req->layOut();
  req->doneIs(0);
  req->sizeIs(req->opqCount());
}

void Aham::handleOpCompletion(AhamOpStatus status, void const* data, AhamRequest::Ptr request, AhamOp::Ptr op,
                              U32 generation) {
  U32 const run = Kiv::required(request, "The request")->generation();
  bool const isStale =
      (generation != 0 && generation != run) || (op && op->state() == AhamOp::requested_ && !request->isPlaced(*op));
  if (isStale) {
    KIV_TRACE(3, "Aham " << this << " op completion ignored: generation mismatch ");
    return;
  }

  if (op) {
    KIV_TRACE(2, "Aham " << this << " op completed " << (status.ok() ? "ok" : "failed"));
    if (request->state() == AhamRequest::cancelled_) {
      KIV_TRACE(3, "Op completion ignored (in cancelled state)");
      return;
    }
    request->record(*op, status, data);
    if (request->generation() != run) return;
  }

  auto const outcome = request->conclude();
  if (!outcome) return;
  KIV_TRACE(1, "Aham " << this << " all ops completed " << (outcome == AhamRequest::succeeded_ ? "ok" : "some failed"));
  request->statusIs(*outcome);
}

// NOLINTEND(performance-unnecessary-value-param)

} // namespace Hardware
