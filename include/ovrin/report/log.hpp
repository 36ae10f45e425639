// The program's log line: local date and time to the second, then the message.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace ovrin::report {

// "YYYY/MM/DD hh:mm:ss message\n" in the local time zone; a newline is added only when the
// message does not already end with one.
std::string LogLine(std::time_t when, std::string_view message);

// Writes LogLine(now, message) to standard error in one write.
void Log(std::string_view message);

}  // namespace ovrin::report
