// Many box proofs at once, made or verified by the library's ordered runner.
#include <algorithm>
#include <optional>
#include <utility>

#include "boxproof/internal.hpp"
#include "common/ordered.hpp"
#include "ovrin/boxproof/boxproof.hpp"
#include "ovrin/platform/ed25519.hpp"
#include "platform/ct.hpp"

namespace ovrin::boxproof {

Result<KeyPair> DrawKeyPair() {
  const ed25519::Group group;
  auto secret = group.RandomScalar();
  if (!secret) return Wrap("cannot draw a key", secret.error());
  KeyPair key{*secret, group.BaseMul(*secret).Bytes()};
  // Every record proved for the key publishes it.
  ct::Declassify(key.publicKey.data(), key.publicKey.size());
  return key;
}

namespace detail {

BoxResult<ProvedBox> ProveForKey(const Position& position, const Box& box,
                                 std::span<const std::uint8_t> context, const KeyPair* key) {
  std::optional<KeyPair> fresh;
  if (key == nullptr) {
    auto drawn = DrawKeyPair();
    if (!drawn) return Refuse(Reason::Random, std::move(drawn.error().message));
    key = &fresh.emplace(std::move(*drawn));
  }
  const ProveOptions options{.publicKey = &key->publicKey};
  auto proved =
      ProveBox(key->secretKey.Bytes(), position, box, context, random::Current(), options);
  if (!proved) return std::unexpected(std::move(proved.error()));
  return ProvedBox{*key, std::move(proved->record), proved->opening};
}

}  // namespace detail

Status ProveBoxes(const NextPosition& next, const Box& box, std::span<const std::uint8_t> context,
                  unsigned jobs, const ProvedSink& sink, const KeyPair* key) {
  const auto make = [&](const Position& position) -> Result<ProvedBox> {
    auto proved = detail::ProveForKey(position, box, context, key);
    if (!proved) return std::unexpected(proved.error().ToError());
    return std::move(*proved);
  };
  return ordered::Run<Position, Result<ProvedBox>>(
      next, make, jobs, [&sink](const Position&, Result<ProvedBox>& proved) -> Status {
        if (!proved) return std::unexpected(proved.error());
        return sink(*proved);
      });
}

Status VerifyBoxes(const NextBoxLine& next, unsigned jobs,
                   std::optional<std::span<const std::uint8_t>> expected,
                   const BoxVerdictSink& sink) {
  // The line is parsed where it is verified and not kept: a verdict ahead of the one awaited
  // holds its record only.
  const auto make = [&](BoxLine& item) -> Result<BoxVerdict> {
    BoxVerdict verdict{.record = Record::Parse(std::exchange(item.line, {})),
                       .status = {},
                       .opening = item.opening};
    if (!verdict.record) {
      verdict.status = std::unexpected(verdict.record.error());
    } else {
      verdict.status = VerifyBox(*verdict.record, expected);
      if (verdict.status && item.opening != nullptr) {
        verdict.status = detail::CheckOpened(*verdict.record, *item.opening);
      }
    }
    return verdict;
  };
  return ordered::Run<BoxLine, Result<BoxVerdict>>(
      next, make, jobs, [&sink](const BoxLine&, Result<BoxVerdict>& verdict) -> Status {
        if (!verdict) return std::unexpected(verdict.error());
        return sink(*verdict);
      });
}

std::vector<BoxStatus> VerifyBoxes(std::span<const std::string_view> lines, unsigned jobs,
                                   std::optional<std::span<const std::uint8_t>> expected) {
  // Each slot is refused until its verdict comes; the message fits a string's own buffer, so
  // that filling the slots allocates nothing beyond the vector.
  std::vector<BoxStatus> results(lines.size(), detail::Refuse(Reason::Format, "not verified"));
  std::size_t taken = 0, done = 0;
  const NextBoxLine next = [&]() -> Result<std::optional<BoxLine>> {
    if (taken == lines.size()) return std::nullopt;
    return BoxLine{.line = std::string(lines[taken++]), .opening = nullptr};
  };
  const BoxVerdictSink sink = [&](const BoxVerdict& verdict) -> Status {
    results[done++] = verdict.status;
    return {};
  };
  const auto threads =
      static_cast<unsigned>(std::clamp<std::size_t>(lines.size(), 1, std::max(jobs, 1U)));
  (void)VerifyBoxes(next, threads, expected, sink);
  return results;
}

}  // namespace ovrin::boxproof
