#include "ovrin/platform/blake3.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "test_text.hpp"

namespace {

namespace b3 = ovrin::blake3;
using Bytes = std::vector<std::uint8_t>;
using ovrin::testing::Hex;

constexpr const char* kB3sum = "/usr/bin/b3sum";

// The input the data file was made from: byte i is i mod 251.
Bytes Pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i % 251);
  return b;
}

std::string HashHex(std::span<const std::uint8_t> input, std::size_t out_len) {
  Bytes out(out_len);
  b3::Hash(input, out);
  return Hex(out);
}

std::string FinalizeHex(const b3::Hasher& hasher, std::size_t out_len) {
  Bytes out(out_len);
  hasher.Finalize(out);
  return Hex(out);
}

struct Vector {
  std::size_t length;
  std::string hex;  // 131 output bytes
};

std::vector<Vector> LoadVectors() {
  std::ifstream in(OVRIN_TEST_DATA_DIR "/blake3_vectors.txt");
  std::vector<Vector> vectors;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    Vector v;
    fields >> v.length >> v.hex;
    vectors.push_back(v);
  }
  return vectors;
}

const std::vector<Vector>& Vectors() {
  static const std::vector<Vector> vectors = LoadVectors();
  return vectors;
}

TEST(Blake3, DataFileIsIntact) {
  std::vector<std::size_t> lengths;
  for (const Vector& v : Vectors()) {
    lengths.push_back(v.length);
    EXPECT_EQ(v.hex.size(), 2 * 131u) << "length " << v.length;
  }
  // Chosen to straddle block, chunk and tree-merge boundaries; a lost line loses coverage.
  EXPECT_EQ(lengths, (std::vector<std::size_t>{0, 1, 63, 64, 65, 1023, 1024, 1025, 2048, 2049, 3072,
                                               8193, 31744, 102400}));
  // Published vector prefixes, independent of the tool that wrote the file.
  ASSERT_FALSE(Vectors().empty());
  EXPECT_EQ(Vectors().front().hex.substr(0, 16), "af1349b9f5f9a1a6");
  for (const Vector& v : Vectors()) {
    if (v.length == 1023) {
      EXPECT_EQ(v.hex.substr(0, 16), "10108970eeda3eb9");
    }
  }
}

TEST(Blake3, KnownAnswersAtEveryOutputLength) {
  // 32 is the default hash; 64/65 cross the first output-block boundary; 131 is three blocks.
  const std::size_t kOutLens[] = {0, 1, b3::kOutLen, 63, 64, 65, 128, 131};
  for (const Vector& v : Vectors()) {
    Bytes input = Pattern(v.length);
    for (std::size_t out_len : kOutLens) {
      EXPECT_EQ(HashHex(input, out_len), v.hex.substr(0, 2 * out_len))
          << "input length " << v.length << ", output length " << out_len;
    }
  }
}

// Finalizes at every table length along one stream, so each result also shows that the earlier
// Finalize calls left the state alone.
TEST(Blake3, IncrementalUpdatesMatchKnownAnswers) {
  const std::vector<std::vector<std::size_t>> kPieceCycles = {
      {1}, {7}, {64}, {1023}, {1025}, {0, 63, 1, 1024, 7, 2048, 65}};
  ASSERT_FALSE(Vectors().empty());
  const Bytes input = Pattern(Vectors().back().length);
  for (const auto& cycle : kPieceCycles) {
    b3::Hasher hasher;
    std::size_t fed = 0;
    std::size_t piece = 0;
    for (const Vector& v : Vectors()) {
      while (fed < v.length) {
        std::size_t take = std::min(cycle[piece++ % cycle.size()], v.length - fed);
        hasher.Update(std::span(input).subspan(fed, take));
        fed += take;
      }
      EXPECT_EQ(FinalizeHex(hasher, 131), v.hex)
          << "length " << v.length << ", first piece size " << cycle.front();
    }
  }
}

TEST(Blake3Reference, MatchesB3sumOnRandomInputs) {
  if (!std::filesystem::exists(kB3sum)) GTEST_SKIP() << kB3sum << " is not installed";
  const std::filesystem::path path =
      std::filesystem::path(testing::TempDir()) / ("blake3_input_" + std::to_string(getpid()));
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<std::size_t> length_dist(0, std::size_t{20} * 1024);
  std::uniform_int_distribution<int> byte_dist(0, 255);
  for (int round = 0; round < 8; ++round) {
    Bytes input(length_dist(rng));
    for (std::uint8_t& b : input) b = static_cast<std::uint8_t>(byte_dist(rng));
    {
      std::ofstream file(path, std::ios::binary);
      file.write(reinterpret_cast<const char*>(input.data()),
                 static_cast<std::streamsize>(input.size()));
      ASSERT_TRUE(file.good());
    }
    const std::string command =
        std::string(kB3sum) + " --length 64 --no-names '" + path.string() + "'";
    // NOLINTNEXTLINE(cert-env33-c): b3sum is the reference; only the temporary file name varies.
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string expected;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) expected += buffer;
    ASSERT_EQ(pclose(pipe), 0) << command;
    while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r')) {
      expected.pop_back();
    }
    EXPECT_EQ(HashHex(input, 64), expected) << "input length " << input.size();
  }
  std::filesystem::remove(path);
}

}  // namespace
