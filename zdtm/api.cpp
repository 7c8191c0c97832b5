// The library's C calls: a table of open boxes behind integer handles.
//
// A handle is a positive index into the table.  A box that cannot be opened
// gets the negated result code as its handle, so every later call with it
// answers that code.  No exception leaves a call: running out of memory
// answers ZDTM_NO_MEMORY.

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "box.h"
#include "zdtm.h"

namespace {

std::vector<std::unique_ptr<zdtm::Box>> open_boxes;

// The box a handle names, or null with *code set to the answer for it.
zdtm::Box *Lookup(int handle, int *code) {
  if (handle <= 0) {
    switch (-handle) {
      case ZDTM_DRIVE_NOT_FOUND:
      case ZDTM_PROTECTED:
      case ZDTM_NO_MEMORY:
        *code = -handle;
        break;
      default:
        *code = ZDTM_FILE_NOT_FOUND;
    }
    return nullptr;
  }
  size_t index = static_cast<size_t>(handle) - 1;
  if (index >= open_boxes.size() || !open_boxes[index]) {
    *code = ZDTM_FILE_NOT_FOUND;
    return nullptr;
  }
  return open_boxes[index].get();
}

struct Key {
  uint16_t number;
  uint32_t tag;
};

Key ReadKey(const void *key) {
  const unsigned char *bytes = static_cast<const unsigned char *>(key);
  Key result;
  result.number = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
  std::memcpy(&result.tag, bytes + 2, 4);
  return result;
}

// Runs call on the box that handle names, turning a failed allocation into
// ZDTM_NO_MEMORY.
template <typename Call>
int WithBox(int handle, Call call) {
  int code = ZDTM_OK;
  zdtm::Box *box = Lookup(handle, &code);
  if (box == nullptr) return code;
  try {
    return call(box);
  } catch (const std::bad_alloc &) {
    return ZDTM_NO_MEMORY;
  } catch (...) {
    return ZDTM_FILE_NOT_FOUND;
  }
}

}  // namespace

extern "C" {

int _BoxOpen(const char *path) {
  if (path == nullptr) return -ZDTM_FILE_NOT_FOUND;
  try {
    zdtm::OpenError error;
    std::unique_ptr<zdtm::Box> box = zdtm::Box::Open(path, zdtm::Box::kReadWrite, &error);
    if (!box) return -error.code;
    for (size_t i = 0; i < open_boxes.size(); ++i) {
      if (!open_boxes[i]) {
        open_boxes[i] = std::move(box);
        return static_cast<int>(i + 1);
      }
    }
    open_boxes.push_back(std::move(box));
    return static_cast<int>(open_boxes.size());
  } catch (...) {
    return -ZDTM_NO_MEMORY;
  }
}

int _BoxClose(int box) {
  int code = ZDTM_OK;
  if (Lookup(box, &code) == nullptr) return code;
  std::unique_ptr<zdtm::Box> &slot = open_boxes[static_cast<size_t>(box) - 1];
  try {
    code = slot->Close();
  } catch (...) {
    code = ZDTM_NO_MEMORY;
  }
  slot.reset();
  return code;
}

int _CardCreate(int box, void *key) {
  return WithBox(box, [key](zdtm::Box *b) {
    if (key == nullptr) return ZDTM_DATA_NOT_FOUND;
    return b->Create(ReadKey(key).number);
  });
}

int _CardDelete(int box, unsigned short number) {
  return WithBox(box, [number](zdtm::Box *b) { return b->Delete(number); });
}

int _CardWrite(int box, void *key, const void *data, unsigned int length) {
  return WithBox(box, [=](zdtm::Box *b) {
    if (key == nullptr || (data == nullptr && length > 0)) return ZDTM_DATA_NOT_FOUND;
    Key k = ReadKey(key);
    return b->Write(k.number, k.tag, data == nullptr ? "" : data, length);
  });
}

int _CardCopy(int box, unsigned short source, unsigned short *destination) {
  return WithBox(box, [=](zdtm::Box *b) {
    if (destination == nullptr) return ZDTM_DATA_NOT_FOUND;
    return b->Copy(source, destination);
  });
}

}  // extern "C"
