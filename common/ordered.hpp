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
// The most results delivery takes out at once.
inline constexpr std::size_t kMostAtOnce = 64;
// The most bytes of input lines that wait for a worker (beyond the first of them).
inline constexpr std::size_t kMostQueuedBytes = std::size_t{8} << 20;

// The bytes an item holds beyond its own size: its line's, when it carries one.
template <class Item>
std::size_t HeldBytes(const Item& item) {
  if constexpr (requires { item.line.size(); }) {
    return item.line.size();
  } else {
    return 0;
  }
}

// The state shared by the calling thread, which hands the results on in order, and the workers,
// which take the items from `next` and make the results. A worker that finds the queue of items
// running low fills it up again, one call of `next` at a time, before it takes an item: the
// others go on with what is queued meanwhile, and no thread beyond the workers needs a core.
//
// Workers are started as items come, one more each time an item is queued that no idle worker
// waits for, up to `jobs` and never more than the items taken: a run of one item on a thousand
// jobs starts one thread.
template <class Item, class Made>
class Batch {
 public:
  Batch(const Next<Item>& next, const Make<Item, Made>& make, unsigned jobs)
      // One slow item (a prime draw takes a geometric number of candidates) must not hold the
      // other threads up: they may run this far ahead of the one awaited. The bound keeps the
      // results held meanwhile to a few MiB even for 4096-bit addresses on a thousand threads.
      : next_(next),
        make_(make),
        window_(std::min<std::uint64_t>(128ULL * jobs, std::max<std::uint64_t>(kMaxAhead, jobs))),
        // Items wait for a worker eight a thread at the most (within half the window), and
        // lines no more than kMostQueuedBytes of them. The queue is filled up again once a
        // quarter of it is taken: a worker reads many items at once, and the others have the
        // rest to go on with meanwhile.
        queued_(std::min<std::uint64_t>(8ULL * jobs, window_ / 2)),
        refill_(queued_ - queued_ / 4),
        jobs_(jobs),
        slots_(window_) {}

  // Starts the first worker with the first item, taken on the calling thread so that an empty
  // input starts none; false when no thread can be had, and the item is given back.
  [[nodiscard]] bool Start(Item& first) {
    const std::lock_guard lock(state_);
    queuedBytes_ += HeldBytes(first);
    queue_.emplace_back(taken_++, std::move(first));
    if (Spawn()) return true;
    first = std::move(queue_.front().second);
    queue_.clear();
    queuedBytes_ = 0;
    taken_ = 0;
    return false;
  }

  // Waits for the workers to end, once the run has stopped: no worker starts after that.
  void Join() {
    std::vector<std::jthread> workers;
    {
      const std::lock_guard lock(state_);
      workers = std::move(workers_);
    }
    workers.clear();
  }

  void Work() noexcept {
    try {
      // One hold of the state between two items: the result handed in, the next item taken.
      std::unique_lock lock(state_);
      for (;;) {
        ++idle_;
        work_.wait(lock, [&] { return stopped_ || !queue_.empty() || end_ || MayFill(); });
        --idle_;
        if (stopped_) return;
        if (MayFill()) {
          Fill(lock);
          continue;
        }
        if (queue_.empty()) return;  // the input has ended
        std::pair<std::uint64_t, Item> job = std::move(queue_.front());
        queue_.pop_front();
        queuedBytes_ -= HeldBytes(job.second);
        lock.unlock();
        Made made = Guarded([&] { return make_(job.second); });
        lock.lock();
        if (stopped_) return;
        Slot(job.first).emplace(std::move(job.second), std::move(made));
        // Delivery waits for one result only, so only that one wakes it.
        if (job.first == delivered_) made_.notify_one();
      }
    } catch (...) {  // the run's own bookkeeping found no memory
      Abort(Caught());
    }
  }

  // Hands the results on in order, all those ready in a row taken out at once, so that delivery
  // waits, and is woken, once for many results rather than once a result.
  Status Deliver(const Sink<Item, Made>& sink) {
    std::vector<std::pair<Item, Made>> run;
    run.reserve(kMostAtOnce);
    std::unique_lock lock(state_);
    for (;;) {
      made_.wait(lock,
                 [&] { return Ready(delivered_) || end_ == delivered_ || failure_.has_value(); });
      if (failure_) return std::unexpected(*failure_);
      if (!Ready(delivered_)) return endStatus_;
      for (std::uint64_t i = delivered_; i < taken_ && run.size() < kMostAtOnce; ++i) {
        std::optional<std::pair<Item, Made>>& slot = Slot(i);
        if (!slot) break;
        run.push_back(std::move(*slot));
        slot.reset();
      }
      lock.unlock();
      for (std::pair<Item, Made>& ready : run) {
        if (Status sunk = Hand(sink, ready.first, ready.second); !sunk) return sunk;
      }
      lock.lock();
      delivered_ += run.size();
      run.clear();
      // Workers that wait for room in the window may fill the queue again.
      if (MayFill()) work_.notify_one();
    }
  }

  void Stop() {
    const std::lock_guard lock(state_);
    stopped_ = true;
    work_.notify_all();
  }

  // Ends the run from a worker with `error`, the first such error winning.
  void Abort(Error error) noexcept {
    const std::lock_guard lock(state_);
    if (!failure_) failure_ = std::move(error);
    stopped_ = true;
    work_.notify_all();
    made_.notify_all();
  }

 private:
  // Whether a worker should fill the queue: no call of next_ running, the input not ended, the
  // queue down to its refill mark, and room in the window. Called with the state held, as are
  // the functions below.
  [[nodiscard]] bool MayFill() const {
    return !reading_ && !end_ && queue_.size() <= refill_ &&
           queuedBytes_ <= kMostQueuedBytes / 4 * 3 && taken_ - delivered_ < window_;
  }

  // Items from next_ into the queue until it is full, the window or the input ends, or the run
  // stops. The state is free while next_ runs, so that the other workers and delivery go on;
  // each item wakes a worker.
  void Fill(std::unique_lock<std::mutex>& lock) {
    reading_ = true;
    while (!stopped_ && queue_.size() < queued_ && queuedBytes_ < kMostQueuedBytes &&
           taken_ - delivered_ < window_) {
      lock.unlock();
      auto taken = Guarded(next_);
      lock.lock();
      if (stopped_) break;
      std::optional<Item>* item = taken ? &*taken : nullptr;
      if (item == nullptr || !*item) {
        end_ = taken_;
        if (!taken) endStatus_ = std::unexpected(taken.error());
        work_.notify_all();
        made_.notify_one();
        break;
      }
      queuedBytes_ += HeldBytes(**item);
      queue_.emplace_back(taken_++, std::move(**item));
      if (queue_.size() > idle_ && workers_.size() < std::min<std::uint64_t>(jobs_, taken_)) {
        (void)Spawn();
      }
      work_.notify_one();
    }
    reading_ = false;
  }

  // One more worker, with the state held; false when no thread can be had, and the run goes on
  // with those that run already.
  bool Spawn() {
    if (stopped_) return false;
    try {
      workers_.reserve(jobs_);
      workers_.emplace_back([this] { Work(); });
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }

  // The result of item `index`, once made; the window keeps two items in flight from sharing
  // one.
  [[nodiscard]] std::optional<std::pair<Item, Made>>& Slot(std::uint64_t index) {
    return slots_[index % window_];
  }
  [[nodiscard]] bool Ready(std::uint64_t index) {
    return index < taken_ && Slot(index).has_value();
  }

  const Next<Item>& next_;
  const Make<Item, Made>& make_;
  const std::uint64_t window_;
  const std::size_t queued_;
  const std::size_t refill_;
  const unsigned jobs_;

  std::mutex state_;
  std::condition_variable work_;  // an item waits, the queue may be filled, the input ended, or
                                  // a stop
  std::condition_variable made_;  // a result is ready, or the input has ended
  std::uint64_t taken_ = 0;
  std::uint64_t delivered_ = 0;
  bool stopped_ = false;
  bool reading_ = false;              // a call of next_ is running
  std::size_t queuedBytes_ = 0;       // of the lines in the queue
  std::optional<std::uint64_t> end_;  // the number of items, once next_ has ended
  Status endStatus_;                  // and the error it ended with, if any
  std::optional<Error> failure_;      // what ended the run on a worker, if anything did
  std::deque<std::pair<std::uint64_t, Item>> queue_;         // taken, not yet given to a worker
  std::vector<std::optional<std::pair<Item, Made>>> slots_;  // the window's results, made
  std::size_t idle_ = 0;                                     // workers waiting for work
  std::vector<std::jthread> workers_;  // last: they end before the state they share
};

}  // namespace detail

// Every item that `next` yields through `make` on `jobs` threads (0 counts as 1; with 1
// everything runs on the calling thread), each handed to `sink` in order.
//
// Threads are started as the items come, never more than there are items. `next` is called
// one call at a time, in order (the first on the calling thread, the others on the workers');
// `sink` on the calling thread only, while later results are still being made, at most a few
// thousand ahead of the one it awaits (128 a thread, 2048 in all, or one a thread beyond that).
// When `next` reports an error, every item taken before it still reaches `sink`, then the error is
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
  auto taken = Guarded(next);
  if (!taken) return std::unexpected(taken.error());
  std::optional<Item>& first = *taken;
  if (!first) return {};
  detail::Batch<Item, Made> batch(next, make, jobs);
  if (!batch.Start(*first)) {
    // Out of threads or memory for them: the calling thread does it all.
    Made made = Guarded([&] { return make(*first); });
    if (auto sunk = detail::Hand(sink, *first, made); !sunk) return sunk;
    return detail::RunInline(next, make, sink);
  }
  Status result = Guarded([&] { return batch.Deliver(sink); });
  batch.Stop();
  batch.Join();
  return result;
}

}  // namespace ovrin::ordered
