#include "terminal/callback_queue.h"

#include <utility>

namespace terminal {

CallbackQueue::CallbackQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

void CallbackQueue::Push(KeypadEvent event) {
  bool wasEmpty;
  {
    const std::lock_guard<std::mutex> lock(guard_);
    wasEmpty = events_.empty();
    events_.push_back(event);
  }
  // An earlier push already asked for a Take() that has not run yet: that one
  // takes this event too.
  if (wasEmpty && wake_) wake_();
}

std::vector<KeypadEvent> CallbackQueue::Take() {
  const std::lock_guard<std::mutex> lock(guard_);
  std::vector<KeypadEvent> out(events_.begin(), events_.end());
  events_.clear();
  return out;
}

}  // namespace terminal
