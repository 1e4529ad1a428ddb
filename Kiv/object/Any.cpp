// The life of a value in an Any.
#include <Kiv/object/Any.h>

namespace Kiv {

Any::Any(ValueOps const& ops) { ops.construct(allocate(ops)); }

Any::Any(ValueOps const& ops, void const* value) { ops.copy(allocate(ops), value); }

Any::Any(Any const& other) {
  if (other) other.ops_->copy(allocate(*other.ops_), other.data());
}

// Gives raw room only: the caller must make a value there before `destroy` may run.
void* Any::allocate(ValueOps const& ops) {
  ops_ = &ops;
  if (!isInline()) storage_.block = ::operator new(ops.size);
  return data();
}

// Leaves `ops_` and `storage_` as they were, so a second call would end the same value twice.
void Any::destroy() {
  ops_->destroy(data());
  if (!isInline()) ::operator delete(storage_.block);
}

} // namespace Kiv
