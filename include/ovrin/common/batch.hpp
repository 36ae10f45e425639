// Many addresses at once: generated on several threads, handed on in the order they were asked
// for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "ovrin/common/address.hpp"
#include "ovrin/common/latlon.hpp"
#include "ovrin/error.hpp"

namespace ovrin {

// Yields the coordinate of the next address, nullopt when there are no more, or an error that
// ends the batch (a bad input line, say).
using NextCoordinate = std::function<Result<std::optional<Coordinate>>()>;
// Takes each address, in the order of the coordinates; an error ends the batch.
using AddressSink = std::function<Status(const AddressInfo&)>;

// GenerateAddress(lat, lon, bits) for every coordinate that `next` yields, on `jobs` threads
// (0 counts as 1; with 1 everything runs on the calling thread). `next` is called one call at a
// time, in order, but on any of the threads; `sink` is called on the calling thread only, in
// the order of the coordinates, while later addresses are still being made.
//
// When `next` reports an error, every address asked for before it still reaches `sink`, then
// the error is returned; when `sink` or a generation fails, nothing more reaches `sink` and that
// error is returned. Either way `next` is not called again, and the call returns once a call of
// `next` that is still running has returned and the threads have ended. Nothing throws out of
// it: an exception from `next`, `sink` or a generation (std::bad_alloc, say) is an error of
// that call, and one in the batch's own bookkeeping on a worker thread ends the batch with it.
// A fatal stop on one of the threads waits for a call of `sink` in progress to return (see
// PanicHold), so that whatever `sink` writes is whole.
[[nodiscard]] Status GenerateAddresses(const NextCoordinate& next, std::int64_t bits, unsigned jobs,
                                       const AddressSink& sink);

// The most threads a batch is given by the programs and bindings; CheckJobs refuses any other
// number than 1 ... kMaxJobs, as "0 is outside [1, 1024]".
inline constexpr unsigned kMaxJobs = 1024;
[[nodiscard]] Status CheckJobs(std::int64_t jobs);

// Called on the calling thread after each address is stored, with the number stored so far; an
// error stops the batch and is returned (an embedding program's cancellation, say).
using BatchProgress = std::function<Status(std::size_t done)>;

// The addresses of `coordinates`, in their order, made on `jobs` threads but never more threads
// than coordinates (0 counts as 1). The first error ends the batch and is returned in place of
// the addresses.
[[nodiscard]] Result<std::vector<AddressInfo>> GenerateAddresses(
    std::span<const Coordinate> coordinates, std::int64_t bits, unsigned jobs,
    const BatchProgress& progress = {});

}  // namespace ovrin
