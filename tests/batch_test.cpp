#include "ovrin/common/batch.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ovrin/common/check.hpp"
#include "ovrin/platform/cores.hpp"

namespace ovrin {
namespace {

// 64-bit primes keep the many addresses cheap; the size makes no difference to the order.
constexpr std::int64_t kBits = 64;

// A coordinate of its own cell for each position: about 1.1 km apart along the meridian.
Coordinate At(std::size_t i) { return {-60 + 0.01 * static_cast<double>(i), 10}; }

ed25519::Point LocationPointAt(std::size_t i) {
  auto cell = AddressCell(At(i).lat, At(i).lon);
  return *LocationPoint(*cell);  // NOLINT(bugprone-unchecked-optional-access): never fails
}

// Which coordinate a record was made for, by its location point.
bool MadeFor(const AddressInfo& info, std::size_t i) {
  return CheckAddress(info, At(i).lat, At(i).lon) == true;
}

// Yields At(0) ... At(n-1) and watches that its calls never overlap.
struct Coordinates {
  explicit Coordinates(std::size_t n, std::optional<std::size_t> failAt = std::nullopt)
      : n(n), failAt(failAt) {}
  Result<std::optional<Coordinate>> operator()() {
    if (inside.exchange(true)) overlapped = true;
    const std::size_t i = calls++;
    Result<std::optional<Coordinate>> result =
        i == failAt ? Result<std::optional<Coordinate>>(Fail("bad line " + std::to_string(i)))
        : i < n     ? Result<std::optional<Coordinate>>(At(i))
                    : Result<std::optional<Coordinate>>(std::nullopt);
    inside = false;
    return result;
  }
  std::size_t n;
  std::optional<std::size_t> failAt;
  std::atomic<std::size_t> calls{0};
  std::atomic<bool> inside{false};
  std::atomic<bool> overlapped{false};
};

TEST(GenerateAddresses, KeepsTheOrderOnManyThreads) {
  constexpr std::size_t kCount = 200;
  Coordinates next(kCount);
  std::vector<AddressInfo> records;
  std::vector<std::thread::id> sinkThreads;
  const Status status =
      GenerateAddresses(std::ref(next), kBits, 8, [&](const AddressInfo& info) -> Status {
        records.push_back(info);
        sinkThreads.push_back(std::this_thread::get_id());
        return {};
      });
  ASSERT_TRUE(status.has_value()) << status.error().message;
  ASSERT_EQ(records.size(), kCount);
  for (std::size_t i = 0; i < kCount; ++i) {
    const ed25519::Group group;
    const auto key =
        group.Decode({reinterpret_cast<const std::uint8_t*>(records[i].PublicKey.data()), 32});
    const auto commitment = group.Decode(
        {reinterpret_cast<const std::uint8_t*>(records[i].LocationCommitment.data()), 32});
    ASSERT_TRUE(key && commitment);
    EXPECT_TRUE(CommitsTo(*key, *commitment, LocationPointAt(i))) << "record " << i;
  }
  for (const auto& id : sinkThreads) EXPECT_EQ(id, std::this_thread::get_id());
  EXPECT_FALSE(next.overlapped);
  EXPECT_EQ(next.calls, kCount + 1);  // the last call said there were no more
}

// The threads of this process now, as the kernel counts them.
std::size_t ThreadsNow() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Threads:")) return std::stoul(line.substr(8));
  }
  return 0;
}

// Workers start as the items come: never more than there are items, nor than the jobs.
TEST(GenerateAddresses, StartsNoMoreThreadsThanItems) {
  const struct {
    std::size_t items;
    unsigned jobs;
    std::size_t most;  // workers beside the calling thread
  } cases[] = {{0, 1024, 0}, {1, 1024, 1}, {3, 1024, 3}, {40, 4, 4}};
  // A thread started and ended first: a sanitizer's runtime starts one of its own with it.
  std::thread([] {}).join();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.items);
    const std::size_t before = ThreadsNow();
    std::atomic<std::size_t> seen{before};
    const auto look = [&] {
      const std::size_t now = ThreadsNow();
      for (std::size_t was = seen; now > was && !seen.compare_exchange_weak(was, now);) {
      }
    };
    std::size_t calls = 0, sunk = 0;
    const Status status = GenerateAddresses(
        [&]() -> Result<std::optional<Coordinate>> {
          look();
          return calls < c.items ? std::optional(At(calls++)) : std::nullopt;
        },
        kBits, c.jobs,
        [&](const AddressInfo& info) -> Status {
          look();
          EXPECT_TRUE(MadeFor(info, sunk++));
          return {};
        });
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(sunk, c.items);
    EXPECT_LE(seen - before, c.most);
  }
}

TEST(GenerateAddresses, OneJobRunsOnTheCallingThread) {
  for (unsigned jobs : {0U, 1U}) {
    std::vector<std::thread::id> nextThreads;
    std::size_t calls = 0;
    std::size_t sunk = 0;
    const Status status = GenerateAddresses(
        [&]() -> Result<std::optional<Coordinate>> {
          nextThreads.push_back(std::this_thread::get_id());
          return calls++ < 3 ? std::optional(At(calls)) : std::nullopt;
        },
        kBits, jobs,
        [&](const AddressInfo& info) -> Status {
          EXPECT_TRUE(MadeFor(info, ++sunk));
          return {};
        });
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(sunk, 3U);
    for (const auto& id : nextThreads) EXPECT_EQ(id, std::this_thread::get_id());
  }
}

TEST(GenerateAddresses, AnInputErrorComesAfterEveryAddressBeforeIt) {
  for (unsigned jobs : {1U, 4U}) {
    Coordinates next(100, 37);
    std::size_t sunk = 0;
    const Status status =
        GenerateAddresses(std::ref(next), kBits, jobs, [&](const AddressInfo& info) -> Status {
          EXPECT_TRUE(MadeFor(info, sunk++));
          return {};
        });
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message, "bad line 37");
    EXPECT_EQ(sunk, 37U) << jobs << " jobs";
    EXPECT_EQ(next.calls, 38U) << "no call after the error";
  }
}

TEST(GenerateAddresses, ASinkErrorStopsTheBatch) {
  for (unsigned jobs : {1U, 4U}) {
    Coordinates next(1000);
    std::size_t sunk = 0;
    const Status status = GenerateAddresses(
        std::ref(next), kBits, jobs,
        [&](const AddressInfo&) -> Status { return ++sunk == 5 ? Fail("output full") : Status{}; });
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message, "output full");
    EXPECT_EQ(sunk, 5U);
    EXPECT_LT(next.calls, 1000U) << jobs << " jobs: the input is not read to its end";
  }
}

// An exception from either end, as the standard library's allocations throw: on a worker it
// would end the process, and it must reach the caller as an error instead.
TEST(GenerateAddresses, AnExceptionIsAnError) {
  for (unsigned jobs : {1U, 4U}) {
    SCOPED_TRACE(std::to_string(jobs) + " jobs");
    Coordinates coordinates(100);
    std::size_t sunk = 0;
    const Status outOfMemory = GenerateAddresses(
        [&]() -> Result<std::optional<Coordinate>> {
          if (coordinates.calls == 37) throw std::bad_alloc();
          return coordinates();
        },
        kBits, jobs,
        [&](const AddressInfo& info) -> Status {
          EXPECT_TRUE(MadeFor(info, sunk++));
          return {};
        });
    ASSERT_FALSE(outOfMemory.has_value());
    EXPECT_EQ(outOfMemory.error().message, "out of memory");
    EXPECT_EQ(sunk, 37U) << "every address before the failed call";

    Coordinates more(1000);
    const Status thrown = GenerateAddresses(
        std::ref(more), kBits, jobs,
        [&](const AddressInfo&) -> Status { throw std::runtime_error("the sink broke"); });
    ASSERT_FALSE(thrown.has_value());
    EXPECT_EQ(thrown.error().message, "the sink broke");
    EXPECT_LT(more.calls, 1000U);
  }
}

// While the sink holds the first address back, the input is read no further ahead than the
// batch's window (128 a thread), however long the sink takes.
TEST(GenerateAddresses, ReadsNoFurtherAheadThanItsWindow) {
  Coordinates next(1000);
  std::size_t sunk = 0;
  std::size_t readMeanwhile = 0;
  const Status status =
      GenerateAddresses(std::ref(next), kBits, 2, [&](const AddressInfo& info) -> Status {
        EXPECT_TRUE(MadeFor(info, sunk));
        if (sunk++ == 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          readMeanwhile = next.calls;
        }
        return {};
      });
  EXPECT_TRUE(status.has_value());
  EXPECT_EQ(sunk, 1000U);
  EXPECT_GT(readMeanwhile, 1U);
  EXPECT_LE(readMeanwhile, 256U);
  EXPECT_FALSE(next.overlapped);
}

TEST(GenerateAddresses, NoCoordinatesNoAddresses) {
  for (unsigned jobs : {1U, 3U}) {
    Coordinates next(0);
    bool sunk = false;
    const Status status = GenerateAddresses(std::ref(next), kBits, jobs, [&](const AddressInfo&) {
      sunk = true;
      return Status{};
    });
    EXPECT_TRUE(status.has_value());
    EXPECT_FALSE(sunk);
  }
}

std::vector<Coordinate> CoordinatesUpTo(std::size_t n) {
  std::vector<Coordinate> coordinates;
  for (std::size_t i = 0; i < n; ++i) coordinates.push_back(At(i));
  return coordinates;
}

TEST(GenerateAddressesOfVector, InTheirOrderWithProgressOnTheCallingThread) {
  const std::vector<Coordinate> coordinates = CoordinatesUpTo(60);
  const auto caller = std::this_thread::get_id();
  for (unsigned jobs : {0U, 1U, 4U, 1000U}) {
    std::vector<std::size_t> done;
    const auto records = GenerateAddresses(coordinates, kBits, jobs, [&](std::size_t count) {
      EXPECT_EQ(std::this_thread::get_id(), caller);
      done.push_back(count);
      return Status{};
    });
    ASSERT_TRUE(records.has_value()) << records.error().message;
    ASSERT_EQ(records->size(), coordinates.size());
    for (std::size_t i = 0; i < records->size(); ++i) {
      EXPECT_TRUE(MadeFor((*records)[i], i)) << jobs << " jobs, record " << i;
    }
    ASSERT_EQ(done.size(), coordinates.size());
    for (std::size_t i = 0; i < done.size(); ++i) EXPECT_EQ(done[i], i + 1);
  }
}

TEST(GenerateAddressesOfVector, AProgressErrorEndsTheBatch) {
  const std::vector<Coordinate> coordinates = CoordinatesUpTo(500);
  for (unsigned jobs : {1U, 4U}) {
    std::size_t calls = 0;
    const auto records = GenerateAddresses(coordinates, kBits, jobs, [&](std::size_t count) {
      ++calls;
      return count == 3 ? Fail("interrupted") : Status{};
    });
    ASSERT_FALSE(records.has_value());
    EXPECT_EQ(records.error().message, "interrupted");
    EXPECT_EQ(calls, 3U) << jobs << " jobs";
  }
}

TEST(GenerateAddressesOfVector, NoCoordinatesNoAddresses) {
  const auto records = GenerateAddresses(std::span<const Coordinate>{}, kBits, 8);
  ASSERT_TRUE(records.has_value());
  EXPECT_TRUE(records->empty());
}

TEST(CheckJobs, FromOneToTheMost) {
  for (std::int64_t jobs : {1, 1024}) EXPECT_TRUE(CheckJobs(jobs)) << jobs;
  EXPECT_EQ(CheckJobs(0).error().message, "0 is outside [1, 1024]");
  EXPECT_EQ(CheckJobs(-1).error().message, "-1 is outside [1, 1024]");
  EXPECT_EQ(CheckJobs(1025).error().message, "1025 is outside [1, 1024]");
}

// A process narrowed to one core (taskset, a container's CPU set) defaults to one thread.
TEST(AvailableCores, FollowsTheAffinity) {
  EXPECT_GE(AvailableCores(), 1U);
  std::thread([] {
    cpu_set_t all;
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(AvailableCores(), static_cast<unsigned>(CPU_COUNT(&all)));
    int first = 0;
    while (!CPU_ISSET(first, &all)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(AvailableCores(), 1U);
  }).join();
}

}  // namespace
}  // namespace ovrin
