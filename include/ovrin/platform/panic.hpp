// The process's fatal stop, for failures after which no caller can sensibly continue.
#pragma once

#include <string_view>

namespace ovrin {

// Writes "panic: <message>\n\n" and a stack trace to standard error and ends the process with
// exit status 2, without flushing or running exit handlers. Of fatal stops on several threads at
// once the first wins: the others write nothing and wait for its exit.
[[noreturn]] void Panic(std::string_view message);

// Holds a fatal stop on another thread off while it lives, for output that must not be cut off in
// the middle, such as a record being written: Panic waits for every hold on the other threads to
// end before it writes, and a hold taken once a fatal stop has begun waits for the exit. Holds on
// different threads do not wait for each other, and a Panic on the holding thread itself does not
// wait for that thread's own holds.
class PanicHold {
 public:
  PanicHold();
  ~PanicHold();
  PanicHold(const PanicHold&) = delete;
  PanicHold& operator=(const PanicHold&) = delete;
  PanicHold(PanicHold&&) = delete;
  PanicHold& operator=(PanicHold&&) = delete;
};

}  // namespace ovrin
