// How a request begins a new run.
#include <Kiv/tree/Request.h>

#include <algorithm>

namespace Kiv {

void Request::handleStateChange() {
  bool const beginsRun = state() == opened_ || (state() == submitted_ && kivWasSubmitted_);
  if (state() != cancelled_) kivWasSubmitted_ = state() == submitted_;
  if (beginsRun) {
    generationIs(std::max(generation() + 1, 1U));
    statusIs(pending_);
  }
  handleState();
}

void Request::handleState() {}

} // namespace Kiv
