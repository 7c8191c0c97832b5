#include "conversion.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "card_writer.h"
#include "map_path.h"
#include "xml_input.h"

// Held for the whole run: until the process ends, and visibly so to leak
// checkers.
mxml_node_t *DataTree = nullptr;
mxml_node_t *MapTree = nullptr;

namespace {

// Loads the XML file at path, or reports why it cannot be opened (the path,
// a colon and the system's error text) and sets *opened to false.  A file
// refused for what its bytes hold has its own line.
mxml_node_t *LoadInput(const char *path, bool *opened) {
  int open_error = 0;
  LoadFault fault;
  mxml_node_t *tree = LoadTree(path, &open_error, nullptr, &fault);
  *opened = open_error == 0;
  if (!*opened) {
    errno = open_error;
    std::perror(path);
  }
  if (fault.kind != LoadFault::kNone)
    std::fprintf(stderr, "%s\n", DescribeLoadFault(path, fault).c_str());
  return tree;
}

// The errno of the first write to standard output that failed, or 0.
// glibc drops its buffer after a failed write and a later one succeeds, so
// the error is looked for after every line, the card writer's included.
int OutputError = 0;

void NoteOutputError() {
  if (OutputError == 0 && std::ferror(stdout)) OutputError = errno != 0 ? errno : EIO;
}

// Builds one card from one record element.  No failure here stops the run.
void ConvertRecord(mxml_node_t *record, mxml_node_t *templ) {
  errno = 0;
  if (!CreateSystemCard()) {
    std::printf("err: CreateSystemCard\n");
    NoteOutputError();
    return;
  }
  int count = mxmlElementGetAttrCount(record);
  for (int i = 0; i < count; ++i) {
    const char *name = nullptr;
    mxmlElementGetAttrByIndex(record, i, &name);
    if (name == nullptr) continue;
    errno = 0;
    if (!WriteAttribute(record, templ, name))
      std::printf("err: WriteAttribute, attr-name=%s\n", name);
    NoteOutputError();
  }
  errno = 0;
  if (!WriteDTMAttributes()) std::printf("err: WriteDTMAttributes\n");
  if (!CreateCard()) std::printf("err: CreateCard\n");
  NoteOutputError();
}

// A run whose lines to standard output were lost ends with status 1: the
// user was not told of the records that failed.
int FinishOutput(int status) {
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) NoteOutputError();
  if (OutputError == 0) return status;
  std::fprintf(stderr, "boxfill: write error: %s\n", std::strerror(OutputError));
  return 1;
}

}  // namespace

int RunBoxfill(int argc, char **argv) {
  OutputError = 0;
  std::clearerr(stdout);
  if (argc != 3) {
    std::fputs("Usage: boxfill filename.xml dtm-filename.box\n", stderr);
    return 1;
  }
  const char *data_path = argv[1];
  BoxHandle = _BoxOpen(argv[2]);

  bool opened = false;
  DataTree = LoadInput(data_path, &opened);
  if (!opened) return 1;
  std::string map_path = MakeMapPath(data_path);
  MapTree = LoadInput(map_path.c_str(), &opened);
  if (!opened) return 1;

  if (DataTree == nullptr) {
    std::fputs("Unable to read XML file!\n", stderr);
    return 1;
  }
  mxml_node_t *templ = FindTemplate(MapTree);
  if (templ == nullptr) {
    std::fputs("Unable to find first element in XML Map tree!\n", stderr);
    return 1;
  }

  const char *record_name = mxmlGetElement(templ);
  for (mxml_node_t *record = FindNextRecord(DataTree, DataTree, record_name); record != nullptr;
       record = FindNextRecord(DataTree, record, record_name))
    ConvertRecord(record, templ);

  CloseDTM();
  return FinishOutput(0);
}
