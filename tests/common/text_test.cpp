#include "common/text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace orvo {
namespace {

using namespace std::string_literals;

using TTrim = std::string_view (*)(std::string_view);

// Each trim on texts that tell the character sets apart: a tab, a vertical tab and a NUL are
// control characters but no blanks, DEL and the bytes of UTF-8 characters are neither.
TEST(Text, EachTrimDropsItsOwnCharactersAndNoOthers) {
  struct Case {
    const char* name;
    TTrim trim;
    std::string text;
    std::string want;
  };
  const std::string utf8 = "\xC3\xA9t\xC3\xA9";  // "été": bytes above 127 at both ends
  const Case cases[] = {
      {"controls", TrimControls, " \t\r\n\v\f\x1F a b \r\n\x01"s + '\0', "a b"},
      {"controls", TrimControls,
       "\x7F"
       "a\x7F",
       "\x7F"
       "a\x7F"},
      {"controls", TrimControls, utf8, utf8},
      {"controls", TrimControls, "\x01\x02 ", ""},
      {"controls at the end", TrimControlsRight, " \ta b\t\x1F ", " \ta b"},
      {"whitespace", TrimWhitespace, " \t\r\n a b \n\r\t ", "a b"},
      {"whitespace", TrimWhitespace, "\v a \f", "\v a \f"},
      {"whitespace", TrimWhitespace,
       "\x01"
       "a ",
       "\x01"
       "a"},
      {"blanks", TrimBlanks, "  SIMPLE  ", "SIMPLE"},
      {"blanks", TrimBlanks, "\tBAYERPAT \r", "\tBAYERPAT \r"},
      {"ini blanks", TrimIniBlanks, " \t[Sensor] \t\r\r", "[Sensor]"},
      {"ini blanks", TrimIniBlanks, "\rKey \r", "\rKey"},
      {"ini blanks", TrimIniBlanks, "\nKey\n", "\nKey\n"},
      {"ini blanks", TrimIniBlanks, "\r \t", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.trim(c.text), c.want) << c.name << ": \"" << c.text << "\"";
  }
  for (const TTrim trim :
       {TrimControls, TrimControlsRight, TrimWhitespace, TrimBlanks, TrimIniBlanks}) {
    EXPECT_EQ(trim(""), "");
  }
}

TEST(Text, OneLineTurnsEveryLineBreakIntoABar) {
  const std::pair<std::string, std::string> cases[] = {
      {"no break", "no break"},
      {"a\r\nb\rc\nd", "a | b | c | d"},
      {"\n\r", " |  | "},  // LF CR is two breaks, not one
      {"\r\n\r\n", " |  | "},
      {"end\r", "end | "},
      {"", ""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(OneLine(text), want) << text;
}

// The letters change case; '@', '[', '`' and '{', the neighbours of the letter ranges, and bytes
// above 127 do not.
TEST(Text, CaseOfAsciiLettersOnly) {
  EXPECT_EQ(AsciiLower("AZaz@[`{\xC3\x89"), "azaz@[`{\xC3\x89");
  EXPECT_EQ(AsciiUpper("AZaz@[`{\xC3\xA9"), "AZAZ@[`{\xC3\xA9");
  const struct {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"Sensor", "sENSOR", true},
      {".FITS", ".fits", true},
      {"", "", true},
      {"[", "{", false},
      {"@", "`", false},
      {"abc", "abcd", false},
      {"\xC3\xA9", "\xC3\x89", false},
  };
  for (const auto& c : cases) EXPECT_EQ(EqualsIgnoreCase(c.a, c.b), c.equal) << c.a << " " << c.b;
}

}  // namespace
}  // namespace orvo
