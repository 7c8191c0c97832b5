// Text that tests of every kind share, whichever card-box library they run
// against (header only, so that the recording library can use it too): the
// XML most cases are made of, bytes in hex as the recording library logs
// them, a text's lines, and a table row's name as a test name.

#ifndef BOXFILL_TESTS_TEST_TEXT_H_
#define BOXFILL_TESTS_TEST_TEXT_H_

#include <cctype>
#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

// The XML declaration a data or map file begins with, and the map most
// cases use: records named P whose attributes A and B become the fields
// NAME and TELE.
inline const std::string kDecl = "<?xml version=\"1.0\"?>\n";
inline const std::string kMap = kDecl + "<map><P A=\"NAME\" B=\"TELE\"/></map>\n";

// length bytes at data as lower-case hex digits, two a byte; "(null)" for
// a null pointer.
inline std::string Hex(const void *data, size_t length) {
  if (data == nullptr) return "(null)";
  static const char kDigits[] = "0123456789abcdef";
  const unsigned char *bytes = static_cast<const unsigned char *>(data);
  std::string hex;
  for (size_t i = 0; i < length; ++i) {
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 15];
  }
  return hex;
}
inline std::string Hex(const std::string &bytes) { return Hex(bytes.data(), bytes.size()); }

// The lines of text, without their line feeds.
inline std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A test name made of text for a table's row: each character that is not
// a letter or a digit becomes '_'.
inline std::string TestName(const std::string &text) {
  std::string name;
  for (char ch : text) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
}

// A command line's arguments as one line, for a row's SCOPED_TRACE.
inline std::string ArgsText(const std::vector<std::string> &args) {
  std::string text;
  for (const std::string &arg : args) text += (text.empty() ? "" : " ") + arg;
  return text.empty() ? "(no arguments)" : text;
}

// The name generator of a table of cases whose rows have a name:
// INSTANTIATE_TEST_SUITE_P(Cases, SomeTest, testing::ValuesIn(rows), RowName()).
struct RowName {
  template <typename ParamInfo>
  std::string operator()(const ParamInfo &info) const {
    return TestName(info.param.name);
  }
};

#endif  // BOXFILL_TESTS_TEST_TEXT_H_
