// The converter declares the card-box library's six calls itself, in
// card_box.h, for a device's library comes without a header; the stand-in
// declares them in zdtm.h.  Each header is read into a namespace of its
// own: a call that either lacks, or declares with another type, stops this
// file from compiling.  (Both headers include nothing, so nothing else is
// drawn into the namespaces.)

#include <gtest/gtest.h>

#include <type_traits>

namespace converter {
#include "card_box.h"
}  // namespace converter

namespace library {
#include "zdtm.h"
}  // namespace library

namespace {

#define SAME_DECLARATION(call)                                                      \
  static_assert(std::is_same_v<decltype(converter::call), decltype(library::call)>, \
                #call " is declared alike in card_box.h and zdtm.h")

SAME_DECLARATION(_BoxOpen);
SAME_DECLARATION(_BoxClose);
SAME_DECLARATION(_CardCreate);
SAME_DECLARATION(_CardDelete);
SAME_DECLARATION(_CardWrite);
SAME_DECLARATION(_CardCopy);

#undef SAME_DECLARATION

// Declarations with C linkage in two namespaces name one function: the
// converter's calls reach the library's own.
TEST(DeclarationsTest, BothHeadersNameTheSameCalls) {
  EXPECT_EQ(&converter::_BoxOpen, &library::_BoxOpen);
  EXPECT_EQ(&converter::_BoxClose, &library::_BoxClose);
  EXPECT_EQ(&converter::_CardCreate, &library::_CardCreate);
  EXPECT_EQ(&converter::_CardDelete, &library::_CardDelete);
  EXPECT_EQ(&converter::_CardWrite, &library::_CardWrite);
  EXPECT_EQ(&converter::_CardCopy, &library::_CardCopy);
}

}  // namespace
