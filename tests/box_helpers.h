// Helpers for tests of the card-box library.

#ifndef BOXFILL_TESTS_BOX_HELPERS_H_
#define BOXFILL_TESTS_BOX_HELPERS_H_

#include <string>

// A card key for card number with tag (four bytes).
struct TestKey {
  unsigned char bytes[8];
  TestKey(unsigned short number, const char *tag);
};

// The box at path as boxdump shows it, or "error: <message>" when it cannot
// be opened for reading.
std::string DumpBox(const std::string &path);

// Puts one card through the library the way boxfill does: system card,
// fields, "ATTR", copy, delete.  Returns the copy's result code.
int AddCard(int box, const std::string &name, const std::string &phone);

long FileSize(const std::string &path);

#endif  // BOXFILL_TESTS_BOX_HELPERS_H_
