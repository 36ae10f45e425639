// Version 2's batches, and verification of either version's records, on the ordered runner.
#include "ovrin/boxproof/batches.hpp"

#include <utility>

#include "boxproof/internal.hpp"
#include "boxproof/v2_internal.hpp"
#include "common/ordered.hpp"

namespace ovrin::boxproof {
namespace {

// Lines verified together: enough that a batch of version 2 records costs a few verifies per
// record, few enough that the verdicts follow the input closely.
constexpr std::size_t kChunk = 64;

struct Chunk {
  std::vector<AnyBoxLine> lines;
};

AnyVerdict Judged(const Record& record, BoxStatus status, const Opening* opening) {
  AnyVerdict verdict{.publicKey = record.publicKey,
                     .context = record.context,
                     .box = record.box,
                     .status = std::move(status),
                     .opened = std::nullopt};
  if (verdict.status && opening != nullptr) {
    verdict.opened = OpenedPosition{opening->lat, opening->lon};
  }
  return verdict;
}

AnyVerdict Refused(BoxError error) {
  return {.publicKey = std::nullopt,
          .context = {},
          .box = {},
          .status = std::unexpected(std::move(error)),
          .opened = std::nullopt};
}

AnyVerdict VerifyFirst(const AnyBoxLine& item, const ContextPolicy& policy) {
  auto record = Record::Parse(item.line);
  if (!record) return Refused(std::move(record.error()));
  BoxStatus status = VerifyBox(*record, policy);
  if (status && item.openingV2 != nullptr) {
    status = detail::Refuse(Reason::Version, "the opening is of version 2, the record of 1");
  } else if (status && item.opening != nullptr) {
    status = detail::CheckOpened(*record, *item.opening);
  }
  return Judged(*record, std::move(status), item.opening);
}

std::vector<AnyVerdict> VerifyChunk(Chunk& chunk, const ContextPolicy& policy,
                                    std::span<const std::uint8_t> nonce) {
  std::vector<AnyVerdict> verdicts(chunk.lines.size());
  std::vector<v2::Record> second;
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < chunk.lines.size(); ++i) {
    const AnyBoxLine& item = chunk.lines[i];
    auto version = LineVersion(item.line);
    if (!version || *version != 2) {
      // Version 1's parser names every other version, and a line without one, as such.
      verdicts[i] = VerifyFirst(item, policy);
      continue;
    }
    auto record = v2::Record::Parse(item.line);
    if (!record) {
      verdicts[i] = Refused(std::move(record.error()));
      continue;
    }
    second.push_back(std::move(*record));
    at.push_back(i);
  }
  std::vector<BoxStatus> statuses = v2::VerifyBoxes(second, policy);
  for (std::size_t k = 0; k < second.size(); ++k) {
    const AnyBoxLine& item = chunk.lines[at[k]];
    BoxStatus& status = statuses[k];
    if (status && item.opening != nullptr) {
      status = detail::Refuse(Reason::Version, "the opening is of version 1, the record of 2");
    } else if (status && item.openingV2 != nullptr) {
      status = v2::detail::CheckOpened(second[k], *item.openingV2, nonce);
    }
    AnyVerdict& verdict = verdicts[at[k]];
    verdict = {.publicKey = second[k].publicKey,
               .context = std::move(second[k].context),
               .box = second[k].box,
               .status = std::move(status),
               .opened = std::nullopt};
    if (verdict.status && item.openingV2 != nullptr) {
      verdict.opened = OpenedPosition{item.openingV2->lat, item.openingV2->lon};
    }
  }
  // The lines are not kept once judged.
  chunk.lines.clear();
  return verdicts;
}

}  // namespace

std::string AnyVerdict::Line(std::uint64_t line) const {
  std::optional<VerdictRecord> record;
  if (publicKey) record = VerdictRecord{.publicKey = *publicKey, .context = context, .box = box};
  return VerdictLine(record ? &*record : nullptr, status, opened ? &*opened : nullptr, line);
}

Status VerifyAnyBoxes(const NextAnyBoxLine& next, unsigned jobs, const ContextPolicy& policy,
                      std::span<const std::uint8_t> nonce, const AnyVerdictSink& sink) {
  // An error of `next` comes after the lines read before it.
  std::optional<Error> failed;
  bool ended = false;
  const ordered::Next<Chunk> chunks = [&]() -> Result<std::optional<Chunk>> {
    if (failed) return std::unexpected(*failed);
    if (ended) return std::nullopt;
    Chunk chunk;
    while (chunk.lines.size() < kChunk) {
      auto line = next();
      if (!line) {
        failed = std::move(line.error());
        break;
      }
      if (!*line) {
        ended = true;
        break;
      }
      chunk.lines.push_back(std::move(**line));
    }
    if (chunk.lines.empty()) {
      if (failed) return std::unexpected(*failed);
      return std::nullopt;
    }
    return chunk;
  };
  using Verdicts = Result<std::vector<AnyVerdict>>;
  const ordered::Make<Chunk, Verdicts> make = [&](Chunk& chunk) -> Verdicts {
    return VerifyChunk(chunk, policy, nonce);
  };
  return ordered::Run<Chunk, Verdicts>(chunks, make, jobs,
                                       [&sink](const Chunk&, Verdicts& verdicts) -> Status {
                                         if (!verdicts) return std::unexpected(verdicts.error());
                                         for (const AnyVerdict& verdict : *verdicts) {
                                           if (Status handed = sink(verdict); !handed)
                                             return handed;
                                         }
                                         return {};
                                       });
}

namespace v2 {

Status ProveBoxes(const NextPosition& next, const Box& box, std::span<const std::uint8_t> context,
                  unsigned jobs, const ProvedSink& sink, const KeyPair* key,
                  const Blindings* blindings) {
  const auto make = [&](const Position& position) -> Result<ProvedBox> {
    std::optional<KeyPair> fresh;
    const KeyPair* used = key;
    if (used == nullptr) {
      auto drawn = DrawKeyPair();
      if (!drawn) return std::unexpected(drawn.error());
      used = &fresh.emplace(std::move(*drawn));
    }
    const ProveOptions options{.blindings = blindings, .publicKey = &used->publicKey};
    auto proved =
        ProveBox(used->secretKey.Bytes(), position, box, context, random::Current(), options);
    if (!proved) return std::unexpected(proved.error().ToError());
    return ProvedBox{*used, std::move(proved->record), std::move(proved->witness)};
  };
  return ordered::Run<Position, Result<ProvedBox>>(
      next, make, jobs, [&sink](const Position&, Result<ProvedBox>& proved) -> Status {
        if (!proved) return std::unexpected(proved.error());
        return sink(*proved);
      });
}

}  // namespace v2
}  // namespace ovrin::boxproof
