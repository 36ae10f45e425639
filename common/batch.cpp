#include "ovrin/common/batch.hpp"

#include "ovrin/common/locate.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ovrin/platform/panic.hpp"

namespace ovrin {
namespace {

// The error an exception stands for, from inside its handler. The library throws nothing, so it
// is the standard library's (out of memory, say) or one of the caller's functions'. Both
// fallback texts fit a string's own buffer: making them allocates nothing.
Error Caught() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
  } catch (const std::exception& error) {
    try {
      return Error{error.what()};
    } catch (...) {  // no memory for the text
    }
  } catch (...) {
    return Error{"internal error"};
  }
  return Error{"out of memory"};
}

// call(), with an exception turned into the error it stands for: a worker thread lets none
// escape (that would end the process), and the caller gets every failure as an error.
template <class Call>
auto Guarded(const Call& call) noexcept -> decltype(call()) {
  try {
    return call();
  } catch (...) {
    return std::unexpected(Caught());
  }
}

// What the ordered runner works on: `next` yields the items (as NextCoordinate does), `make`
// turns one into its result on any thread (a result that can stand for an error, which an
// exception in `make` becomes), and `sink` takes each item with its result on the
// calling thread, in the order of the items.
template <class Item>
using Next = std::function<Result<std::optional<Item>>()>;
template <class Item, class Made>
using Make = std::function<Made(const Item&)>;
template <class Item, class Made>
using Sink = std::function<Status(const Item&, Made&)>;

// Hands one result on. A worker's fatal stop waits meanwhile, so that it never cuts off a record
// in the middle of its writing.
template <class Item, class Made>
Status Hand(const Sink<Item, Made>& sink, const Item& item, Made& made) {
  const PanicHold hold;
  return Guarded([&] { return sink(item, made); });
}

// One item after another on the calling thread.
template <class Item, class Made>
Status RunInline(const Next<Item>& next, const Make<Item, Made>& make,
                 const Sink<Item, Made>& sink) {
  for (;;) {
    const auto taken = Guarded(next);
    if (!taken) return std::unexpected(taken.error());
    const std::optional<Item>& item = *taken;
    if (!item) return {};
    Made made = Guarded([&] { return make(*item); });
    if (auto sunk = Hand(sink, *item, made); !sunk) return sunk;
  }
}

// The most results made ahead of the one awaited, unless there are more threads than that.
constexpr std::uint64_t kMaxAhead = 2048;

// The state the calling thread, which hands the results on in order, shares with the workers,
// which take one item at a time and make its result.
template <class Item, class Made>
class Batch {
 public:
  Batch(const Next<Item>& next, const Make<Item, Made>& make, unsigned jobs)
      // Prime draws take a geometric number of candidates, so one slow address must not hold
      // the other threads up: they may run this far ahead of the one awaited. The bound keeps
      // the results held meanwhile to a few MiB even at 4096 bits on a thousand threads.
      : next_(next),
        make_(make),
        window_(std::min<std::uint64_t>(32ULL * jobs, std::max<std::uint64_t>(kMaxAhead, jobs))) {}

  void Work() noexcept {
    try {
      for (;;) {
        auto job = Take();
        if (!job) return;
        Made made = Guarded([&] { return make_(job->second); });
        const std::lock_guard lock(state_);
        if (stopped_) return;
        ready_.emplace(job->first, std::pair{std::move(job->second), std::move(made)});
        made_.notify_one();
      }
    } catch (...) {  // the batch's own bookkeeping found no memory
      Abort(Caught());
    }
  }

  Status Deliver(const Sink<Item, Made>& sink) {
    std::unique_lock lock(state_);
    for (;;) {
      made_.wait(lock, [&] {
        return ready_.contains(delivered_) || end_ == delivered_ || failure_.has_value();
      });
      if (failure_) return std::unexpected(*failure_);
      auto found = ready_.find(delivered_);
      if (found == ready_.end()) return endStatus_;
      std::pair<Item, Made> ready = std::move(found->second);
      ready_.erase(found);
      lock.unlock();
      Status sunk = Hand(sink, ready.first, ready.second);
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

  // Ends the batch from a worker with `error`, the first such error winning.
  void Abort(Error error) noexcept {
    const std::lock_guard lock(state_);
    if (!failure_) failure_ = std::move(error);
    stopped_ = true;
    room_.notify_all();
    made_.notify_all();
  }

 private:
  // The next item with its position, or nullopt once the batch has ended.
  std::optional<std::pair<std::uint64_t, Item>> Take() {
    // Held through the call of next_, so that its calls come one at a time and in order; the
    // state stays free meanwhile, so delivery goes on while next_ waits for input.
    const std::lock_guard taking(take_);
    {
      std::unique_lock lock(state_);
      room_.wait(lock, [&] { return stopped_ || end_ || taken_ - delivered_ < window_; });
      if (stopped_ || end_) return std::nullopt;
    }
    auto taken = Guarded(next_);
    const std::lock_guard lock(state_);
    if (stopped_) return std::nullopt;
    std::optional<Item> item = taken ? std::move(*taken) : std::nullopt;
    if (!item) {
      end_ = taken_;
      if (!taken) endStatus_ = std::unexpected(taken.error());
      made_.notify_one();
      return std::nullopt;
    }
    return std::pair{taken_++, std::move(*item)};
  }

  const Next<Item>& next_;
  const Make<Item, Made>& make_;
  const std::uint64_t window_;

  std::mutex take_;
  std::mutex state_;
  std::condition_variable room_;  // an address was handed on, or the batch stopped
  std::condition_variable made_;  // an address is ready, or the input has ended
  std::uint64_t taken_ = 0;
  std::uint64_t delivered_ = 0;
  bool stopped_ = false;
  std::optional<std::uint64_t> end_;  // the number of items, once next_ has ended
  Status endStatus_;                  // and the error it ended with, if any
  std::optional<Error> failure_;      // what ended the batch on a worker, if anything did
  std::map<std::uint64_t, std::pair<Item, Made>> ready_;
};

// Every item that `next` yields through `make` on `jobs` threads (0 counts as 1; with 1
// everything runs on the calling thread), each handed to `sink` in order, as GenerateAddresses
// describes.
template <class Item, class Made>
Status RunOrdered(const Next<Item>& next, const Make<Item, Made>& make, unsigned jobs,
                  const Sink<Item, Made>& sink) {
  if (jobs <= 1) return RunInline(next, make, sink);
  Batch<Item, Made> batch(next, make, jobs);
  Status result;
  {
    std::vector<std::jthread> workers;
    try {
      workers.reserve(jobs);
      for (unsigned i = 0; i < jobs; ++i) workers.emplace_back([&batch] { batch.Work(); });
    } catch (const std::exception&) {
      // Out of threads or memory for them: go on with those already running.
    }
    if (workers.empty()) return RunInline(next, make, sink);
    result = Guarded([&] { return batch.Deliver(sink); });
    batch.Stop();
  }  // the workers end here
  return result;
}

}  // namespace

Status GenerateAddresses(const NextCoordinate& next, std::int64_t bits, unsigned jobs,
                         const AddressSink& sink) {
  return RunOrdered<Coordinate, Result<AddressInfo>>(
      next,
      [bits](const Coordinate& coordinate) {
        return GenerateAddress(coordinate.lat, coordinate.lon, bits);
      },
      jobs,
      [&sink](const Coordinate&, Result<AddressInfo>& address) -> Status {
        if (!address) return std::unexpected(address.error());
        return sink(*address);
      });
}

Status LocateAddresses(const CellLocator& locator, const NextRecord& next, unsigned jobs,
                       const LocationSink& sink) {
  return RunOrdered<AddressInfo, Result<SafeLatitudeLongitude>>(
      next, [&locator](const AddressInfo& info) { return LocateAddress(locator, info); }, jobs,
      [&sink](const AddressInfo& info, Result<SafeLatitudeLongitude>& cell) {
        return sink(info, cell);
      });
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
