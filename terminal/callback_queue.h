// The hand-off of the keypad callbacks to the GUI thread: the library calls
// TecladoConectado / TecladoRemovido on its USB events thread, which must not
// touch widgets. Each callback pushes an event here; the GUI thread takes them
// all, in the order they were pushed, and applies them to the window.
// Plain C++ (no Qt), so the ThreadSanitizer build can test it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace terminal {

struct KeypadEvent {
  enum Kind { Arrival, Removal } kind;
  int32_t porta;  // the COM number the callback saw
};

class CallbackQueue {
 public:
  // `wake` is called (outside the queue's lock, on the pushing thread) each time
  // a push finds the queue empty: the owner then arranges one Take() on its thread.
  explicit CallbackQueue(std::function<void()> wake);

  // Any thread.
  void Push(KeypadEvent event);
  // Every event pushed so far and not yet taken, oldest first.
  std::vector<KeypadEvent> Take();

 private:
  std::function<void()> wake_;
  std::mutex guard_;
  std::deque<KeypadEvent> events_;
};

}  // namespace terminal
