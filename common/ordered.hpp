// The library's one parallel runner: items taken one at a time from a source, made into their
// results on several threads, and handed on in the order of the items on the calling thread,
// with the memory held ahead bounded. GenerateAddresses, LocateAddresses, ProveBoxes and
// VerifyBoxes are each this runner with their own items and results.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "ovrin/error.hpp"
#include "ovrin/platform/panic.hpp"

namespace ovrin::ordered {

// The error an exception stands for, from inside its handler. The library throws nothing, so it
// is the standard library's (out of memory, say) or one of the caller's functions'. Making it
// allocates nothing.
[[nodiscard]] Error Caught() noexcept;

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

// What the runner works on: `next` yields the items (nullopt at the end, or an error that ends
// the run), `make` turns one into its result on any thread (a result that can stand for an
// error, which an exception in `make` becomes; it may take what it needs out of the item), and
// `sink` takes each item, as `make` left it, with its result on the calling thread, in the
// order of the items.
template <class Item>
using Next = std::function<Result<std::optional<Item>>()>;
template <class Item, class Made>
using Make = std::function<Made(Item&)>;
template <class Item, class Made>
using Sink = std::function<Status(const Item&, Made&)>;

namespace detail {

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
    auto taken = Guarded(next);
    if (!taken) return std::unexpected(taken.error());
    std::optional<Item>& item = *taken;
    if (!item) return {};
    Made made = Guarded([&] { return make(*item); });
    if (auto sunk = Hand(sink, *item, made); !sunk) return sunk;
  }
}

// The most results made ahead of the one awaited, unless there are more threads than that.
inline constexpr std::uint64_t kMaxAhead = 2048;

// The state shared by the calling thread, which hands the results on in order, the reader,
// which takes the items from `next` one after another, and the workers, which make the results.
// The reader has a thread of its own so that no worker waits while another calls `next` (a CSV
// row's parse, say), and delivery goes on while `next` waits for input.
template <class Item, class Made>
class Batch {
 public:
  Batch(const Next<Item>& next, const Make<Item, Made>& make, unsigned jobs)
      // One slow item (a prime draw takes a geometric number of candidates) must not hold the
      // other threads up: they may run this far ahead of the one awaited. The bound keeps the
      // results held meanwhile to a few MiB even for 4096-bit addresses on a thousand threads.
      : next_(next),
        make_(make),
        window_(std::min<std::uint64_t>(32ULL * jobs, std::max<std::uint64_t>(kMaxAhead, jobs))),
        // Items wait for a worker one a thread at the most: an item may be a whole input line.
        queued_(jobs) {}

  void Read() noexcept {
    try {
      for (;;) {
        {
          std::unique_lock lock(state_);
          room_.wait(lock, [&] {
            return stopped_ || (taken_ - delivered_ < window_ && queue_.size() < queued_);
          });
          if (stopped_) return;
        }
        // The state stays free meanwhile: workers and delivery go on while next_ runs.
        auto taken = Guarded(next_);
        const std::lock_guard lock(state_);
        if (stopped_) return;
        std::optional<Item>* item = taken ? &*taken : nullptr;
        if (item == nullptr || !*item) {
          end_ = taken_;
          if (!taken) endStatus_ = std::unexpected(taken.error());
          work_.notify_all();
          made_.notify_one();
          return;
        }
        queue_.emplace_back(taken_++, std::move(**item));
        work_.notify_one();
      }
    } catch (...) {  // the run's own bookkeeping found no memory
      Abort(Caught());
    }
  }

  void Work() noexcept {
    try {
      for (;;) {
        std::optional<std::pair<std::uint64_t, Item>> job;
        {
          std::unique_lock lock(state_);
          work_.wait(lock, [&] { return stopped_ || !queue_.empty() || end_; });
          if (stopped_ || queue_.empty()) return;
          job.emplace(std::move(queue_.front()));
          queue_.pop_front();
          room_.notify_one();
        }
        Made made = Guarded([&] { return make_(job->second); });
        const std::lock_guard lock(state_);
        if (stopped_) return;
        ready_.emplace(job->first, std::pair{std::move(job->second), std::move(made)});
        made_.notify_one();
      }
    } catch (...) {  // the run's own bookkeeping found no memory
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
      room_.notify_one();
    }
  }

  void Stop() {
    const std::lock_guard lock(state_);
    stopped_ = true;
    room_.notify_all();
    work_.notify_all();
  }

  // Ends the run from a worker or the reader with `error`, the first such error winning.
  void Abort(Error error) noexcept {
    const std::lock_guard lock(state_);
    if (!failure_) failure_ = std::move(error);
    stopped_ = true;
    room_.notify_all();
    work_.notify_all();
    made_.notify_all();
  }

 private:
  const Next<Item>& next_;
  const Make<Item, Made>& make_;
  const std::uint64_t window_;
  const std::size_t queued_;

  std::mutex state_;
  std::condition_variable room_;  // the reader may take another item, or the run stopped
  std::condition_variable work_;  // an item waits for a worker, the input ended, or a stop
  std::condition_variable made_;  // a result is ready, or the input has ended
  std::uint64_t taken_ = 0;
  std::uint64_t delivered_ = 0;
  bool stopped_ = false;
  std::optional<std::uint64_t> end_;  // the number of items, once next_ has ended
  Status endStatus_;                  // and the error it ended with, if any
  std::optional<Error> failure_;      // what ended the run on a worker, if anything did
  std::deque<std::pair<std::uint64_t, Item>> queue_;  // taken, not yet given to a worker
  std::map<std::uint64_t, std::pair<Item, Made>> ready_;
};

}  // namespace detail

// Every item that `next` yields through `make` on `jobs` threads (0 counts as 1; with 1
// everything runs on the calling thread), each handed to `sink` in order.
//
// `next` is called one call at a time, in order (on a thread of the run's own); `sink` on the
// calling thread only, while later results are still being made, at most a few thousand ahead
// of the one it awaits (32 a thread, 2048 in all, or one a thread beyond that). When `next`
// reports an error, every item taken before it still reaches `sink`, then the error is
// returned; when `sink` fails, nothing more reaches it and its error is returned. Either way
// `next` is not called again, and the call returns once a call of `next` that is still running
// has returned and the threads have ended. Nothing throws out of it: an exception from `next`,
// `make` or `sink` is an error of that call, and one in the run's own bookkeeping on a worker
// thread ends the run with it. A fatal stop on one of the threads waits for a call of `sink` in
// progress to return (PanicHold), so that whatever `sink` writes is whole.
template <class Item, class Made>
Status Run(const Next<Item>& next, const Make<Item, Made>& make, unsigned jobs,
           const Sink<Item, Made>& sink) {
  if (jobs <= 1) return detail::RunInline(next, make, sink);
  detail::Batch<Item, Made> batch(next, make, jobs);
  Status result;
  {
    std::vector<std::jthread> workers;
    std::jthread reader;  // none until it is started
    try {
      workers.reserve(jobs);
      for (unsigned i = 0; i < jobs; ++i) workers.emplace_back([&batch] { batch.Work(); });
      reader = std::jthread([&batch] { batch.Read(); });
    } catch (const std::exception&) {
      // Out of threads or memory for them: go on with the workers already running, as long as
      // there is a reader to give them items.
    }
    if (!reader.joinable()) {
      batch.Stop();
      workers.clear();  // none has taken an item: only the reader gives them out
      return detail::RunInline(next, make, sink);
    }
    result = Guarded([&] { return batch.Deliver(sink); });
    batch.Stop();
    reader.join();
  }  // the workers end here
  return result;
}

}  // namespace ovrin::ordered
