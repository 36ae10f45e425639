#include "ovrin/platform/panic.hpp"

// WebAssembly has no stack to walk: the message alone is written there.
#if __has_include(<execinfo.h>)
#include <execinfo.h>
#define OVRIN_BACKTRACE 1
#endif
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "ovrin/platform/write_all.hpp"

namespace ovrin {
namespace {

// Whether a fatal stop has begun, and the holds alive on all threads, under one lock.
struct StopState {
  std::mutex lock;
  std::condition_variable released;  // the last hold ended
  bool stopping = false;
  int holds = 0;
};

StopState& State() {
  // Never destroyed: a worker may still reach a fatal stop while the process exits.
  static auto* state = new StopState;
  return *state;
}

thread_local int holdsHere = 0;

[[noreturn]] void WaitForTheExit() {
  for (;;) ::pause();
}

}  // namespace

PanicHold::PanicHold() {
  StopState& state = State();
  std::unique_lock lock(state.lock);
  if (state.stopping) {
    lock.unlock();
    WaitForTheExit();
  }
  ++state.holds;
  ++holdsHere;
}

PanicHold::~PanicHold() {
  StopState& state = State();
  const std::lock_guard lock(state.lock);
  --holdsHere;
  if (--state.holds == 0) state.released.notify_all();
}

void Panic(std::string_view message) {
  StopState& state = State();
  {
    std::unique_lock lock(state.lock);
    // This thread's own holds would never end: they no longer count.
    state.holds -= holdsHere;
    holdsHere = 0;
    if (state.holds == 0) state.released.notify_all();
    if (state.stopping) {
      // Another thread's stop is under way: its message is the one, and its exit ends this thread.
      lock.unlock();
      WaitForTheExit();
    }
    state.stopping = true;
    state.released.wait(lock, [&] { return state.holds == 0; });
  }
  std::string head = "panic: ";
  head.append(message).append("\n\n");
  (void)WriteAll(STDERR_FILENO, head);
#if defined(OVRIN_BACKTRACE)
  void* frames[64];
  int depth = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, depth, STDERR_FILENO);
#endif
  // No exit handlers and no stdio flush: nothing half-made may reach standard output.
  ::_exit(2);
}

}  // namespace ovrin
