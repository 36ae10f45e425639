#include "ovrin/common/record.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "test_text.hpp"

namespace ovrin {
namespace {

constexpr std::int64_t kBits = 64;

// Bytes 0, 1, ... 31 and 255, 254, ... 224, in hexadecimal.
constexpr const char* kRisingHex =
    "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
constexpr const char* kFallingHex =
    "fffefdfcfbfaf9f8f7f6f5f4f3f2f1f0efeeedecebeae9e8e7e6e5e4e3e2e1e0";

std::string Join(std::initializer_list<std::string_view> pieces) {
  std::string joined;
  for (const std::string_view piece : pieces) joined.append(piece);
  return joined;
}

AddressInfo Fixed(std::string proof) {
  AddressInfo info;
  for (int i = 0; i < 32; ++i) {
    info.PublicKey += static_cast<char>(i);
    info.LocationCommitment += static_cast<char>(255 - i);
  }
  info.ZKPProof = std::move(proof);
  return info;
}

// nlohmann-json writes the same object, key for key: an independent writer of the same line.
std::string Reference(const AddressInfo& info) {
  nlohmann::ordered_json object;
  object["publicKey"] = testing::Hex(info.PublicKey);
  object["locationCommitment"] = testing::Hex(info.LocationCommitment);
  object["zkpProof"] = info.ZKPProof;
  return object.dump();
}

TEST(RecordJson, TheDeclaredKeysInOrderOnOneLine) {
  EXPECT_EQ(RecordJson(Fixed("1f|0")), std::string(R"({"publicKey":")") + kRisingHex +
                                           R"(","locationCommitment":")" + kFallingHex +
                                           R"(","zkpProof":"1f|0"})");
  for (std::int64_t bits : {kBits, std::int64_t{256}}) {
    const auto address = GenerateAddress(1.5, 2.5, bits);
    ASSERT_TRUE(address.has_value());
    EXPECT_EQ(RecordJson(*address), Reference(*address));
  }
}

TEST(RecordJson, EscapesAProofTextAsJsonDoes) {
  for (const char* proof : {"a\"b", "back\\slash", "tab\there\nline\r", "\x01\x1f\x7f", "",
                            "caf\xc3\xa9 \xe2\x82\xac"}) {
    const AddressInfo info = Fixed(proof);
    EXPECT_EQ(RecordJson(info), Reference(info)) << proof;
  }
}

TEST(ParseRecordJson, ReadsBackWhatIsWrittenAndKeepsTheProofText) {
  const auto address = GenerateAddress(-33.8568, 151.2153, kBits);
  ASSERT_TRUE(address.has_value());
  EXPECT_EQ(ParseRecordJson(RecordJson(*address)), *address);

  const AddressInfo fixed = Fixed("00Ab|C");
  const std::string rising(kRisingHex), falling(kFallingHex);
  std::string upper = falling;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& text : {
           Join({R"({"publicKey":")", rising, R"(","locationCommitment":")", falling,
                 R"(","zkpProof":"00Ab|C"})"}),
           Join({" \t{\"zkpProof\" : \"00Ab|C\", \"locationCommitment\":\"", upper,
                 R"(","publicKey":")", rising, "\"}\r\n"}),
           Join({R"({"name":"tower","publicKey":")", rising,
                 R"(","nested":{"a":[1,{"a":2,"a":3}]},"locationCommitment":")", falling,
                 R"(","zkpProof":"00Ab|C","n":null})"}),
           // What the record does not hold is not looked into, however deep.
           Join({R"({"publicKey":")", rising, R"(","locationCommitment":")", falling,
                 R"(","deep":)", std::string(10000, '['), std::string(10000, ']'),
                 R"(,"zkpProof":"00Ab|C"})"}),
       }) {
    const auto record = ParseRecordJson(text);
    ASSERT_TRUE(record.has_value()) << text << ": " << record.error().message;
    EXPECT_EQ(*record, fixed) << text;
  }
}

TEST(ParseRecordJson, RefusesWhatIsNotARecord) {
  const std::string keys = std::string(R"("publicKey":")") + kRisingHex +
                           R"(","locationCommitment":")" + kFallingHex + R"(")";
  const struct {
    std::string text;
    std::string message;
  } refused[] = {
      {"",
       "not a JSON object: parse error at line 1, column 1: syntax error while parsing value "
       "- unexpected end of input; expected '[', '{', or a literal"},
      {"[1]", "not a JSON object"},
      {"\"text\"", "not a JSON object"},
      {"{" + keys + R"(,"zkpProof":"1|2"} x)",
       "not a JSON object: parse error at line 1, column 187: syntax error while parsing value - "
       "invalid literal; expected end of input"},
      {"{" + keys + R"(,"zkpProof":"1|2")",
       "not a JSON object: parse error at line 1, column 185: syntax error while parsing object "
       "- unexpected end of input; expected '}'"},
      {"{\"publicKey\":\"\xff\"}",
       "not a JSON object: parse error at line 1, column 15: syntax error while parsing value - "
       "invalid string: ill-formed UTF-8 byte"},
      {R"({"n":1e400})", "not a JSON object: number overflow parsing '1e400'"},
      // The parser takes a NUL byte for the end of the input: nothing may follow the object.
      {"{" + keys + R"(,"zkpProof":"1|2"})" + std::string("\0{}", 3),
       "not a JSON object: parse error at line 1, column 186: syntax error while parsing value - "
       "unexpected NUL byte; expected end of input"},
      {"{" + keys + ",\n\"zkpProof\":\"1|2\"} " + std::string(1, '\0'),
       "not a JSON object: parse error at line 2, column 19: syntax error while parsing value - "
       "unexpected NUL byte; expected end of input"},
      {"{" + keys + "}", "no \"zkpProof\""},
      {R"({"zkpProof":"1|2"})", "no \"publicKey\""},
      {"{" + keys + R"(,"zkpProof":12})", "\"zkpProof\" is not a string"},
      {"{" + keys + R"(,"zkpProof":["1|2"]})", "\"zkpProof\" is not a string"},
      {R"({"publicKey":null})", "\"publicKey\" is not a string"},
      {R"({"locationCommitment":{"x":"y"}})", "\"locationCommitment\" is not a string"},
      {"{" + keys + R"(,"zkpProof":"1|2","publicKey":"00"})", "duplicate key \"publicKey\""},
      {R"({"a":1,"a":2})", "duplicate key \"a\""},
      {R"({"publicKey":"0001","locationCommitment":"00","zkpProof":"1|2"})",
       "publicKey: expected 64 hexadecimal digits, got 4"},
      {R"({"publicKey":")" + std::string(kRisingHex) +
           R"(","locationCommitment":"zz","zkpProof":"1|2"})",
       "locationCommitment: expected 64 hexadecimal digits, got 2"},
      {"{" + keys + R"(,"zkpProof":"12"})",
       "zkpProof: expected <r>|<P>, each 1 to 1024 hexadecimal digits"},
      {"{" + keys + R"(,"zkpProof":"|2"})",
       "zkpProof: expected <r>|<P>, each 1 to 1024 hexadecimal digits"},
      {"{" + keys + R"(,"zkpProof":"1|2|3"})",
       "zkpProof: expected <r>|<P>, each 1 to 1024 hexadecimal digits"},
      {"{" + keys + R"(,"zkpProof":"1|g"})",
       "zkpProof: expected <r>|<P>, each 1 to 1024 hexadecimal digits"},
      {"{" + keys + R"(,"zkpProof":"1|)" + std::string(1025, 'f') + "\"}",
       "zkpProof: expected <r>|<P>, each 1 to 1024 hexadecimal digits"},
  };
  for (const auto& c : refused) {
    const auto record = ParseRecordJson(c.text);
    ASSERT_FALSE(record.has_value()) << c.text;
    EXPECT_EQ(record.error().message, c.message) << c.text;
  }
  // The longest halves a prime of the largest size leaves.
  const std::string longest(kMaxProofDigits, 'f');
  EXPECT_TRUE(ParseRecordJson("{" + keys + R"(,"zkpProof":")" + longest + "|" + longest + "\"}"));
}

TEST(ValidateRecord, TwoEncodingsOfTheirSizeAndAProofText) {
  EXPECT_TRUE(ValidateRecord(Fixed("1f|0")));
  AddressInfo shortKey = Fixed("1f|0");
  shortKey.PublicKey.pop_back();
  AddressInfo longCommitment = Fixed("1f|0");
  longCommitment.LocationCommitment += 'x';
  const struct {
    AddressInfo info;
    const char* message;
  } refused[] = {
      {shortKey, "public key: expected 32 bytes, got 31"},
      {longCommitment, "location commitment: expected 32 bytes, got 33"},
      {Fixed(""), "zkp proof: expected <r>|<P>, each 1 to 1024 hexadecimal digits"},
      {Fixed("1f|0 "), "zkp proof: expected <r>|<P>, each 1 to 1024 hexadecimal digits"},
  };
  for (const auto& c : refused) EXPECT_EQ(ValidateRecord(c.info).error().message, c.message);
}

}  // namespace
}  // namespace ovrin
