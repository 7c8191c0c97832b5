// Why a box could not be opened: a result code of zdtm.h and a message for
// people, for a writer's open and a reader's alike, and the one place an
// errno value becomes a result code.

#ifndef ZDTM_OPEN_ERROR_H_
#define ZDTM_OPEN_ERROR_H_

#include <string>

#include "box_file.h"

namespace zdtm {

struct OpenError {
  int code = 0;
  std::string message;
};

// The result code for a failed open, create or write's errno value.
int CodeFor(int error);

// Fill in an OpenError; false, for a caller to return.
bool Refuse(OpenError *error, int code, std::string message);
// The errno value's code and its words.
bool RefuseErrno(OpenError *error, int error_number);
// What OpenLocked refused.
bool RefuseOpen(OpenError *error, const OpenRefusal &refusal);

}  // namespace zdtm

#endif  // ZDTM_OPEN_ERROR_H_
