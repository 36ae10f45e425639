#include "ovrin/common/batch.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ovrin {
namespace {

Status RunInline(const NextCoordinate& next, std::int64_t bits, const AddressSink& sink) {
  for (;;) {
    const auto taken = next();
    if (!taken) return std::unexpected(taken.error());
    const std::optional<Coordinate>& coordinate = *taken;
    if (!coordinate) return {};
    auto address = GenerateAddress(coordinate->lat, coordinate->lon, bits);
    if (!address) return std::unexpected(address.error());
    if (auto sunk = sink(*address); !sunk) return sunk;
  }
}

// The state the calling thread, which hands the addresses on in order, shares with the workers,
// which take one coordinate at a time and make its address.
class Batch {
 public:
  Batch(const NextCoordinate& next, std::int64_t bits, unsigned jobs)
      // Prime draws take a geometric number of candidates, so one slow address must not hold
      // the other threads up: they may run this far ahead of the one awaited.
      : next_(next), bits_(bits), window_(32ULL * jobs) {}

  void Work() {
    for (;;) {
      const auto job = Take();
      if (!job) return;
      auto address = GenerateAddress(job->second.lat, job->second.lon, bits_);
      const std::lock_guard lock(state_);
      if (stopped_) return;
      ready_.emplace(job->first, std::move(address));
      made_.notify_one();
    }
  }

  Status Deliver(const AddressSink& sink) {
    std::unique_lock lock(state_);
    for (;;) {
      made_.wait(lock, [&] { return ready_.contains(delivered_) || end_ == delivered_; });
      auto found = ready_.find(delivered_);
      if (found == ready_.end()) return endStatus_;
      const Result<AddressInfo> address = std::move(found->second);
      ready_.erase(found);
      if (!address) return std::unexpected(address.error());
      lock.unlock();
      Status sunk = sink(*address);
      lock.lock();
      if (!sunk) return sunk;
      ++delivered_;
      room_.notify_all();
    }
  }

  void Stop() {
    const std::lock_guard lock(state_);
    stopped_ = true;
    room_.notify_all();
  }

 private:
  // The next coordinate with its position, or nullopt once the batch has ended.
  std::optional<std::pair<std::uint64_t, Coordinate>> Take() {
    // Held through the call of next_, so that its calls come one at a time and in order; the
    // state stays free meanwhile, so delivery goes on while next_ waits for input.
    const std::lock_guard taking(take_);
    {
      std::unique_lock lock(state_);
      room_.wait(lock, [&] { return stopped_ || end_ || taken_ - delivered_ < window_; });
      if (stopped_ || end_) return std::nullopt;
    }
    const auto taken = next_();
    const std::lock_guard lock(state_);
    if (stopped_) return std::nullopt;
    const std::optional<Coordinate> coordinate = taken.value_or(std::nullopt);
    if (!coordinate) {
      end_ = taken_;
      if (!taken) endStatus_ = std::unexpected(taken.error());
      made_.notify_one();
      return std::nullopt;
    }
    return std::pair{taken_++, *coordinate};
  }

  const NextCoordinate& next_;
  const std::int64_t bits_;
  const std::uint64_t window_;

  std::mutex take_;
  std::mutex state_;
  std::condition_variable room_;  // an address was handed on, or the batch stopped
  std::condition_variable made_;  // an address is ready, or the input has ended
  std::uint64_t taken_ = 0;
  std::uint64_t delivered_ = 0;
  bool stopped_ = false;
  std::optional<std::uint64_t> end_;  // the number of coordinates, once next_ has ended
  Status endStatus_;                  // and the error it ended with, if any
  std::map<std::uint64_t, Result<AddressInfo>> ready_;
};

}  // namespace

Status GenerateAddresses(const NextCoordinate& next, std::int64_t bits, unsigned jobs,
                         const AddressSink& sink) {
  if (jobs <= 1) return RunInline(next, bits, sink);
  Batch batch(next, bits, jobs);
  Status result;
  {
    std::vector<std::jthread> workers;
    try {
      workers.reserve(jobs);
      for (unsigned i = 0; i < jobs; ++i) workers.emplace_back([&batch] { batch.Work(); });
    } catch (const std::exception&) {
      // Out of threads or memory for them: go on with those already running.
    }
    if (workers.empty()) return RunInline(next, bits, sink);
    result = batch.Deliver(sink);
    batch.Stop();
  }  // the workers end here
  return result;
}

Status CheckJobs(std::int64_t jobs) {
  if (jobs >= 1 && jobs <= kMaxJobs) return {};
  return Fail(std::to_string(jobs) + " is outside [1, " + std::to_string(kMaxJobs) + "]");
}

Result<std::vector<AddressInfo>> GenerateAddresses(std::span<const Coordinate> coordinates,
                                                   std::int64_t bits, unsigned jobs,
                                                   const BatchProgress& progress) {
  std::vector<AddressInfo> addresses;
  addresses.reserve(coordinates.size());
  std::size_t taken = 0;  // next is called one call at a time
  const NextCoordinate next = [&]() -> Result<std::optional<Coordinate>> {
    if (taken == coordinates.size()) return std::nullopt;
    return coordinates[taken++];
  };
  const AddressSink sink = [&](const AddressInfo& address) -> Status {
    addresses.push_back(address);
    return progress ? progress(addresses.size()) : Status{};
  };
  const auto threads =
      static_cast<unsigned>(std::clamp<std::size_t>(coordinates.size(), 1, std::max(jobs, 1U)));
  if (auto made = GenerateAddresses(next, bits, threads, sink); !made) {
    return std::unexpected(made.error());
  }
  return addresses;
}

}  // namespace ovrin
