// How a request begins a new run.
#include <Kiv/tree/Request.h>

#include <algorithm>

namespace Kiv {

void Request::handleStateChange() {
  if (state() == opened_) {
    generationIs(std::max(generation() + 1, 1U));
    statusIs(pending_);
  }
  handleState();
}

void Request::handleState() {}

} // namespace Kiv
