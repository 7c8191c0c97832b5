#include "dump_format.h"

#include <gtest/gtest.h>

TEST(DumpFormatTest, EscapeValue) {
  const struct {
    std::string value, shown;
  } cases[] = {
      {"John Smith", "John Smith"},
      {std::string("\0", 1), "\\x00"},
      {"say \"hi\" \\ bye", "say \\\"hi\\\" \\\\ bye"},
      {"tab\there\n\x7f", "tab\\x09here\\x0a\\x7f"},
      {"Zo\xc3\xab \xe6\x9d\xb1 \xf0\x9f\x98\x80", "Zo\xc3\xab \xe6\x9d\xb1 \xf0\x9f\x98\x80"},
      {"\xc3", "\\xc3"},                      // cut short
      {"\xc0\xaf", "\\xc0\\xaf"},             // overlong
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},    // surrogate
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // past U+10FFFF
      {"\x80z", "\\x80z"},                    // stray continuation
  };
  for (const auto &c : cases) EXPECT_EQ(zdtm::EscapeValue(c.value), c.shown) << c.shown;
}

TEST(DumpFormatTest, EscapeTag) {
  EXPECT_EQ(zdtm::EscapeTag("NAME"), "NAME");
  EXPECT_EQ(zdtm::EscapeTag(std::string("AB\0\0", 4)), "AB\\x00\\x00");
  EXPECT_EQ(zdtm::EscapeTag("a \"\\"), "a\\x20\\x22\\x5c");
  EXPECT_EQ(zdtm::EscapeTag("\xc3\xa9~!"), "\\xc3\\xa9~!");
}
