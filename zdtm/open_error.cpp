// Why a box could not be opened, in result codes and words (see
// open_error.h).

#include "open_error.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "zdtm.h"

namespace zdtm {

// The result code for a failed open, create or write: the one place an
// errno value becomes what the C caller sees.
int CodeFor(int error) {
  switch (error) {
    case 0:
      return ZDTM_OK;
    case ENOENT:
    case ENOTDIR:
      return ZDTM_DRIVE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EWOULDBLOCK:
      return ZDTM_PROTECTED;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
    case ENOMEM:
    case EMFILE:
    case ENFILE:
    case EIO:  // the storage failed to keep what was written
      return ZDTM_NO_MEMORY;
    default:
      return ZDTM_FILE_NOT_FOUND;
  }
}

bool Refuse(OpenError *error, int code, std::string message) {
  error->code = code;
  error->message = std::move(message);
  return false;
}
bool RefuseErrno(OpenError *error, int error_number) {
  return Refuse(error, CodeFor(error_number), std::strerror(error_number));
}

bool RefuseOpen(OpenError *error, const OpenRefusal &refusal) {
  switch (refusal.why) {
    case OpenRefusal::kErrno:
      break;
    case OpenRefusal::kNoSuchFile:
      return Refuse(error, ZDTM_FILE_NOT_FOUND, "no such file");
    case OpenRefusal::kNotAFile:
      return Refuse(error, ZDTM_FILE_NOT_FOUND, "not a box (not a regular file)");
    case OpenRefusal::kInUse:
      return Refuse(error, ZDTM_PROTECTED, "in use");
    case OpenRefusal::kKeepsChanging:
      return Refuse(error, ZDTM_FILE_NOT_FOUND, "cannot be opened");
  }
  return RefuseErrno(error, refusal.error);
}

}  // namespace zdtm
