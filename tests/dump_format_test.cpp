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
      {"\xc3", "\\xc3"},                             // cut short
      {"\xc0\xaf", "\\xc0\\xaf"},                    // overlong
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},           // surrogate
      {"\xed\xbf\xbf", "\\xed\\xbf\\xbf"},           // surrogate, the last
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // past U+10FFFF
      {"\x80z", "\\x80z"},                           // stray continuation
      // The first and last code points next to what is refused, as themselves.
      {"\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xf0\x90\x80\x80\xf4\x8f\xbf\xbf",
       "\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"},
      // C1 controls and bidirectional formatting characters, byte by byte;
      // their neighbours as themselves.
      {"a\xc2\x80"
       "b\xc2\x9b",
       "a\\xc2\\x80b\\xc2\\x9b"},                       // U+0080, U+009B
      {"\xc2\x9f\xc2\xa0\x7e", "\\xc2\\x9f\xc2\xa0~"},  // U+009F, U+00A0
      {"\xd8\x9c\xd8\x9b", "\\xd8\\x9c\xd8\x9b"},       // U+061C, U+061B
      {"\xe2\x80\x8e\xe2\x80\x8f\xe2\x80\x8d",
       "\\xe2\\x80\\x8e\\xe2\\x80\\x8f\xe2\x80\x8d"},  // U+200E, U+200F, U+200D
      {"\xe2\x80\xa9\xe2\x80\xaa\xe2\x80\xae\xe2\x80\xaf",
       "\xe2\x80\xa9\\xe2\\x80\\xaa\\xe2\\x80\\xae\xe2\x80\xaf"},  // U+2029, U+202A, U+202E, U+202F
      {"\xe2\x81\xa5\xe2\x81\xa6\xe2\x81\xa9\xe2\x81\xaa",
       "\xe2\x81\xa5\\xe2\\x81\\xa6\\xe2\\x81\\xa9\xe2\x81\xaa"},  // U+2065, U+2066, U+2069, U+206A
  };
  for (const auto &c : cases) EXPECT_EQ(boxtools::EscapeValue(c.value), c.shown) << c.shown;
}

TEST(DumpFormatTest, EscapeTag) {
  EXPECT_EQ(boxtools::EscapeTag("NAME"), "NAME");
  EXPECT_EQ(boxtools::EscapeTag(std::string("AB\0\0", 4)), "AB\\x00\\x00");
  EXPECT_EQ(boxtools::EscapeTag("a \"\\"), "a\\x20\\x22\\x5c");
  EXPECT_EQ(boxtools::EscapeTag("\xc3\xa9~!"), "\\xc3\\xa9~!");
}
