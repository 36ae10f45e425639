// The process's fatal stop, for failures after which no caller can sensibly continue.
#pragma once

#include <string_view>

namespace ovrin {

// Writes "panic: <message>\n\n" and a stack trace to standard error and ends the process with
// exit status 2, without flushing or running exit handlers.
[[noreturn]] void Panic(std::string_view message);

}  // namespace ovrin
