/*
 * Checks the Unicode code against two kinds of evidence: data files installed under
 * /usr/share/unicode and cases written by hand. The table tests run the Python generator as a
 * child process in a temporary directory and judge it by its exit status, its captured messages
 * and the file it writes. The decoding and printability tests call the library directly. Tests
 * that read installed data skip themselves when the file they look for is absent, so the
 * handwritten cases still run on a machine without it.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "ovrin/platform/unicode.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path kDataDir = "/usr/share/unicode";
const fs::path kUnicodeData = kDataDir / "UnicodeData.txt";

// Reads in binary mode so sizes and line endings stay exact. A file that cannot be opened yields
// an empty string, not an error.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The stream is a temporary, closed and flushed at the end of the statement, so a generator
// started afterwards sees the whole text.
void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The shell expands nothing inside single quotes, so only the quote itself needs care: it closes
// the string, adds an escaped quote and reopens it. For example, it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& s) {
  std::string quoted = "'";
  for (char c : s) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs the table generator on `data`, writing to `output` and its messages to `messages`, and
// returns its exit status (-1 when it did not exit normally).
int RunGenerator(const fs::path& data, const fs::path& output, const fs::path& messages) {
  const fs::path script = fs::path(OVRIN_SOURCE_DIR) / "tools" / "gen_unicode_table.py";
  const std::string command = "python3 " + ShellQuote(script) + " " + ShellQuote(data) + " -o " +
                              ShellQuote(output) + " 2>" + ShellQuote(messages);
  // NOLINTNEXTLINE(cert-env33-c): a fixed command line; the paths in it are quoted.
  const int status = std::system(command.c_str());
  // std::system returns a wait status, not the exit code itself, so it has to be unpacked before
  // it can be compared with 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class TempDir {
 public:
  // mkdtemp replaces the X's in place, so it needs a writable buffer holding the pattern.
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "unicode_test.XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  // Runs even when a failed ASSERT returns early from the test, so the directory does not outlive
  // it.
  ~TempDir() { fs::remove_all(path_); }
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(UnicodeTable, MatchesTableRegeneratedFromInstalledData) {
  if (!fs::exists(kUnicodeData)) GTEST_SKIP() << kUnicodeData << " is not installed";
  TempDir dir;
  const fs::path output = dir.path() / "unicode_table.cpp";
  ASSERT_EQ(RunGenerator(kUnicodeData, output, dir.path() / "messages"), 0)
      << ReadFile(dir.path() / "messages");

  std::istringstream generated(ReadFile(output));
  std::istringstream checked_in(
      ReadFile(fs::path(OVRIN_SOURCE_DIR) / "platform" / "unicode_table.cpp"));
  std::string want, have;
  // Both streams advance once per pass, which keeps the lines paired. The ASSERTs stop at the
  // first difference; otherwise one inserted line would report every line after it.
  for (int line = 1;; ++line) {
    const bool more_generated = static_cast<bool>(std::getline(generated, want));
    const bool more_checked_in = static_cast<bool>(std::getline(checked_in, have));
    ASSERT_EQ(more_generated, more_checked_in) << "files differ in length at line " << line;
    if (!more_generated) break;
    ASSERT_EQ(have, want) << "platform/unicode_table.cpp differs at line " << line;
  }
  // getline hides a difference in the final newline.
  EXPECT_EQ(ReadFile(output).size(),
            fs::file_size(fs::path(OVRIN_SOURCE_DIR) / "platform" / "unicode_table.cpp"));
}

TEST(UnicodeTable, GeneratorRefusesDataOfAnotherVersion) {
  if (!fs::exists(kUnicodeData)) GTEST_SKIP() << kUnicodeData << " is not installed";
  const std::string data = ReadFile(kUnicodeData);
  // Returns an edit to be applied later, so it captures copies: the strings built for the
  // arguments are gone by then. The new line goes just after the newline that ends the anchor's
  // line.
  const auto insert_after = [](const std::string& anchor, const std::string& line) {
    return [=](std::string text) {
      return text.insert(text.find('\n', text.find(anchor)) + 1, line + "\n");
    };
  };
  // The leading newline in the search ties the match to the start of a line, and the + 1 keeps
  // that newline. With "a\n1FAE8;x\nb", at is 2 and 8 characters go, leaving "a\nb".
  const auto drop_line = [](const std::string& start) {
    return [=](std::string text) {
      const std::size_t at = text.find("\n" + start) + 1;
      return text.erase(at, text.find('\n', at) + 1 - at);
    };
  };
  const auto unchanged = [](std::string text) { return text; };
  struct Case {
    const char* name;
    std::function<std::string(std::string)> edit;
    const char* derived_age_header;  // a DerivedAge.txt beside the data, or none
    bool accepted;
  };
  // The accepted rows are controls: they show that neither copying the data nor having a
  // DerivedAge.txt beside it causes a refusal.
  const Case cases[] = {
      {"an unchanged copy", unchanged, nullptr, true},
      {"an unchanged copy beside its own DerivedAge.txt", unchanged, "# DerivedAge-15.0.0.txt",
       true},
      {"U+2FFC added, first assigned in 15.1",
       insert_after(
           "2FFB;",
           "2FFC;IDEOGRAPHIC DESCRIPTION CHARACTER SURROUND FROM RIGHT;So;0;ON;;;;;N;;;;;"),
       nullptr, false},
      {"U+1FAE8 removed, as before 15.0", drop_line("1FAE8;"), nullptr, false},
      {"beside a DerivedAge.txt of 16.0.0", unchanged, "# DerivedAge-16.0.0.txt", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh directory for each case keeps an earlier DerivedAge.txt or table from affecting the
    // next result.
    TempDir dir;
    WriteFile(dir.path() / "UnicodeData.txt", c.edit(data));
    if (c.derived_age_header != nullptr) {
      WriteFile(dir.path() / "DerivedAge.txt", std::string(c.derived_age_header) + "\n");
    }
    const fs::path output = dir.path() / "table.cpp";
    const int status =
        RunGenerator(dir.path() / "UnicodeData.txt", output, dir.path() / "messages");
    const std::string messages = ReadFile(dir.path() / "messages");
    if (c.accepted) {
      EXPECT_EQ(status, 0) << messages;
    } else {
      EXPECT_NE(status, 0);
      EXPECT_FALSE(fs::exists(output)) << "a refused file must leave no table behind";
      // Requiring the version in the message tells a refusal from another failure, such as python3
      // not starting.
      EXPECT_NE(messages.find("15.0.0"), std::string::npos) << messages;
    }
  }
}

// The edges of RFC 3629's table: each first and last well-formed sequence of a lead byte's
// range, and the overlong, surrogate, out-of-range and cut-short forms beside them.
TEST(Unicode, NextUtf8TakesWellFormedSequencesOnly) {
  // Length 0 with code point 0 means no sequence, while a real NUL has length 1; its row gives an
  // explicit size because a plain literal would end at the NUL. As an overlong example, E0 9F BF
  // carries 0x1F and 0x3F, which make 0x7FF, a value that fits in two bytes.
  const struct {
    std::string_view text;
    std::size_t length;
    char32_t codePoint;
  } cases[] = {
      {"", 0, 0},
      {"A", 1, 0x41},
      {std::string_view("\0", 1), 1, 0},
      {"\x7f", 1, 0x7F},
      {"\xc2\x80", 2, 0x80},
      {"\xdf\xbf", 2, 0x7FF},
      {"\xc1\xbf", 0, 0},  // overlong
      {"\xe0\xa0\x80", 3, 0x800},
      {"\xe0\x9f\xbf", 0, 0},  // overlong
      {"\xed\x9f\xbf", 3, 0xD7FF},
      {"\xed\xa0\x80", 0, 0},  // a surrogate
      {"\xef\xbf\xbf", 3, 0xFFFF},
      {"\xf0\x90\x80\x80", 4, 0x10000},
      {"\xf0\x8f\xbf\xbf", 0, 0},  // overlong
      {"\xf4\x8f\xbf\xbf", 4, 0x10FFFF},
      {"\xf4\x90\x80\x80", 0, 0},  // above U+10FFFF
      {"\xf5\x80\x80\x80", 0, 0},
      {"\x80", 0, 0},          // a continuation byte alone
      {"\xe2\x82", 0, 0},      // cut short
      {"\xe2\x82\x41", 0, 0},  // a continuation missing
  };
  for (const auto& c : cases) {
    const ovrin::unicode::Utf8Sequence next = ovrin::unicode::NextUtf8(c.text);
    EXPECT_EQ(next.length, c.length) << testing::PrintToString(std::string(c.text));
    EXPECT_EQ(next.codePoint, c.codePoint);
    // Each case is one sequence or none.
    EXPECT_EQ(ovrin::unicode::IsUtf8(c.text), c.length == c.text.size());
  }
  // Here several sequences follow one another. The second string ends after two of the euro sign's
  // three bytes, so a valid beginning is not enough.
  EXPECT_TRUE(ovrin::unicode::IsUtf8("caf\xc3\xa9 \xe2\x82\xac"));
  EXPECT_FALSE(ovrin::unicode::IsUtf8("caf\xc3\xa9 \xe2\x82"));
}

TEST(Unicode, IsPrintableAtCategoryBoundaries) {
  struct Case {
    char32_t cp;
    bool printable;
    const char* what;
  };
  // Rows mostly sit on either side of a change in the answer. U+1FAE8 and U+2FFC together pin the
  // table to 15.0: older data would fail the first, newer data the second.
  const Case cases[] = {
      {0x001F, false, "control"},
      {0x0020, true, "space, the one printable separator"},
      {0x007E, true, "tilde"},
      {0x007F, false, "delete"},
      {0x0085, false, "next line, a C1 control"},
      {0x00A0, false, "no-break space"},
      {0x00A1, true, "inverted exclamation mark"},
      {0x00AD, false, "soft hyphen"},
      {0x00AE, true, "registered sign"},
      {0x00FF, true, "last of Latin-1"},
      {0x0100, true, "first above Latin-1"},
      {0x0378, false, "unassigned"},
      {0x0600, false, "Arabic number sign, a format character"},
      {0x0606, true, "Arabic-Indic cube root, a math symbol"},
      {0x200B, false, "zero width space, a format character"},
      {0x2028, false, "line separator"},
      {0x2029, false, "paragraph separator"},
      {0x3000, false, "ideographic space"},
      {0x4E00, true, "first of the CJK ideograph range"},
      {0x9FFF, true, "last of the CJK ideograph range"},
      {0xAC00, true, "first Hangul syllable"},
      {0xD7A3, true, "last Hangul syllable"},
      {0xD7A4, false, "unassigned after the Hangul syllables"},
      {0xD800, false, "surrogate"},
      {0xE000, false, "private use"},
      {0xFFFD, true, "replacement character"},
      {0xFFFE, false, "noncharacter"},
      {0x1F600, true, "grinning face"},
      {0x1FAE8, true, "shaking face, new in 15.0"},
      {0x31350, true, "first of CJK extension H, new in 15.0"},
      {0x2FFC, false, "assigned only from 15.1 on"},
      {0xE0001, false, "language tag, a format character"},
      {0xE0100, true, "variation selector 17, a mark"},
      {0xF0000, false, "plane 15 private use"},
      {0x10FFFF, false, "noncharacter, the last code point"},
      {0x110000, false, "beyond Unicode"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ovrin::unicode::IsPrintable(c.cp), c.printable)
        << "U+" << std::hex << static_cast<unsigned long>(c.cp) << " " << c.what;
  }
}

// The printable rule restated through the general categories: L, M, N, P and S, and the blank.
// DerivedGeneralCategory.txt lists the categories as ranges, independently of UnicodeData.txt.
TEST(Unicode, IsPrintableAgreesWithDerivedGeneralCategory) {
  const fs::path derived = kDataDir / "extracted" / "DerivedGeneralCategory.txt";
  std::ifstream in(derived);
  if (!in) GTEST_SKIP() << derived << " is not installed";
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  // Missing data skips the test, but data of another version fails it, since its categories could
  // differ legitimately.
  ASSERT_EQ(line, "# DerivedGeneralCategory-15.0.0.txt");

  // One entry per code point up to U+10FFFF. Those that no accepted range covers stay false.
  std::vector<bool> printable(0x110000, false);
  // The blank is a separator, a class the loop passes over, so it is set by hand.
  printable[0x20] = true;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const std::size_t semicolon = line.find(';');
    ASSERT_NE(semicolon, std::string::npos) << line;
    const std::string range = line.substr(0, semicolon);
    // For "0041..005A ; Lu", dots is 4 and the range runs from 0x41 to 0x5A; stoul stops at the
    // padding. Without dots, substr takes the whole field and first serves as last too.
    const std::size_t dots = range.find("..");
    const unsigned long first = std::stoul(range.substr(0, dots), nullptr, 16);
    const unsigned long last =
        dots == std::string::npos ? first : std::stoul(range.substr(dots + 2), nullptr, 16);
    // Keeps the writes below inside the vector.
    ASSERT_LE(last, 0x10FFFFul) << line;
    // The first letter of the category is its class, so Lu counts as L.
    const char category_class = line[line.find_first_not_of(' ', semicolon + 1)];
    if (std::string_view("LMNPS").find(category_class) == std::string_view::npos) continue;
    for (unsigned long cp = first; cp <= last; ++cp) printable[cp] = true;
  }
  int mismatches = 0;
  // Stops after ten mismatches, so a wholly wrong table does not flood the log.
  for (char32_t cp = 0; cp < 0x110000 && mismatches < 10; ++cp) {
    if (ovrin::unicode::IsPrintable(cp) != printable[cp]) {
      ++mismatches;
      ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned long>(cp) << " should be "
                    << (printable[cp] ? "printable" : "not printable");
    }
  }
}

}  // namespace
