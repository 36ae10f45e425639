// Batches of box proofs of version 2, and verification of records of either version, on the
// library's one runner (its rules: ovrin/common/batch.hpp and boxproof.hpp's batches).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ovrin/boxproof/boxproof.hpp"
#include "ovrin/boxproof/v2.hpp"
#include "ovrin/boxproof/verdict.hpp"
#include "ovrin/error.hpp"

namespace ovrin::boxproof {

namespace v2 {

// One record of ProveBoxes with the key it is proved for and its witness.
struct ProvedBox {
  KeyPair key;
  Record record;
  Witness witness;
};
using ProvedSink = std::function<Status(const ProvedBox&)>;

// v2::ProveBox for every position that `next` yields, in `box` and bound to `context`: for `key`
// when one is given, otherwise each for a fresh key; with `blindings`, every record reuses those
// commitments' blindings (they are then linkable to the record they came from). The failures
// end the batch as boxproof::ProveBoxes's do.
[[nodiscard]] Status ProveBoxes(const NextPosition& next, const Box& box,
                                std::span<const std::uint8_t> context, unsigned jobs,
                                const ProvedSink& sink, const KeyPair* key = nullptr,
                                const Blindings* blindings = nullptr);

}  // namespace v2

// One record line of either version, and the opening to check against it, if any, of the same
// version (both must outlive the batch; a version 1 opening is refused as Version for a version
// 2 record, and the other way round).
struct AnyBoxLine {
  std::string line;
  const Opening* opening = nullptr;
  const v2::Opening* openingV2 = nullptr;
};
using NextAnyBoxLine = std::function<Result<std::optional<AnyBoxLine>>()>;

// What VerifyAnyBoxes finds of one line: the record's public parts when it parsed (the context
// owned here), the verdict, and the opened position when an opening held.
struct AnyVerdict {
  std::optional<std::array<std::uint8_t, 32>> publicKey;
  std::vector<std::uint8_t> context;
  Box box;
  BoxStatus status;
  std::optional<OpenedPosition> opened;

  // The verdict line (verdict.hpp) for the line numbered `line`.
  [[nodiscard]] std::string Line(std::uint64_t line) const;
};
using AnyVerdictSink = std::function<Status(const AnyVerdict&)>;

// The verdict of every line that `next` yields, in order, under `policy`; each version's record
// is judged by its own verifier, version 2's in batches of up to 64 lines by v2::VerifyBoxes
// (weights from random::Current()), and every version 2 opening against `nonce`. Only the error
// of `next` or `sink` ends the batch.
[[nodiscard]] Status VerifyAnyBoxes(const NextAnyBoxLine& next, unsigned jobs,
                                    const ContextPolicy& policy,
                                    std::span<const std::uint8_t> nonce,
                                    const AnyVerdictSink& sink);

}  // namespace ovrin::boxproof
