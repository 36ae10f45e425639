// Generates one address for the demonstration coordinate and reports it.
#include <csignal>

#include "ovrin/common/address.hpp"
#include "ovrin/report/report.hpp"

namespace {

constexpr double kLat = 37.8199;
constexpr double kLon = -122.4783;
constexpr std::int64_t kBits = 256;

}  // namespace

int main() {
  // A reader that went away shows up as a failed write, which the report handles, rather than
  // as a signal that ends the process mid-report. With a valid signal and action the call cannot
  // fail, so its result is not looked at.
  (void)std::signal(SIGPIPE, SIG_IGN);
  return ovrin::report::Report(ovrin::GenerateAddress(kLat, kLon, kBits));
}
