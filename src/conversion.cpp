#include "conversion.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "card_writer.h"
#include "map_path.h"
#include "xml_input.h"

// Held for the whole run: until the process ends, and visibly so to leak
// checkers.
DataElements DataFile;
mxml_node_t *MapTree = nullptr;

namespace {

// Reports why the XML file at path cannot be opened (the path, a colon and
// the system's error text), or the line of a file refused for what its
// bytes hold.  Returns whether it could be opened.
bool ReportLoad(const char *path, int open_error, const LoadFault &fault) {
  if (open_error != 0) {
    errno = open_error;
    std::perror(path);
  }
  if (fault.kind != LoadFault::kNone)
    std::fprintf(stderr, "%s\n", DescribeLoadFault(path, fault).c_str());
  return open_error == 0;
}

// Reads the data file at path into DataFile; false when it yields no
// elements (as a load yielding no tree).
bool LoadDataFile(const char *path, bool *opened) {
  int open_error = 0;
  LoadFault fault;
  bool loaded = LoadDataElements(path, &open_error, &DataFile, &fault);
  *opened = ReportLoad(path, open_error, fault);
  return loaded;
}

// Loads the map file at path into a tree.
mxml_node_t *LoadMapFile(const char *path, bool *opened) {
  int open_error = 0;
  LoadFault fault;
  mxml_node_t *tree = LoadTree(path, &open_error, nullptr, &fault);
  *opened = ReportLoad(path, open_error, fault);
  return tree;
}

// The errno of the first write to standard output that failed (EBADF for
// one closed from the start), or 0.  glibc drops its buffer after a failed
// write and a later one succeeds, so the error is looked for after every
// line, the card writer's included.
int OutputError = 0;

//
// Only this thread writes to standard output (the library's sync thread
// never does), so its error flag is read without taking the stream's lock.
void NoteOutputError() {
  if (OutputError == 0 && ferror_unlocked(stdout)) OutputError = errno != 0 ? errno : EIO;
}

// Builds one card from one record element.  No failure here stops the run.
void ConvertRecord(const DataElement *record, mxml_node_t *templ) {
  errno = 0;
  if (!CreateSystemCard()) {
    std::printf("err: CreateSystemCard\n");
    NoteOutputError();
    return;
  }
  for (int i = 0; i < record->attribute_count; ++i) {
    const char *name = GetDataAttributeName(record, i);
    errno = 0;
    if (!WriteAttribute(record, templ, name))
      std::printf("err: WriteAttribute, attr-name=%s\n", name);
    NoteOutputError();
  }
  errno = 0;
  if (!WriteDTMAttributes()) std::printf("err: WriteDTMAttributes\n");
  NoteOutputError();
  errno = 0;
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
  // A reader that has gone (a pager quit, "| head -1") makes a write fail
  // with EPIPE instead of ending the import half done: the records are
  // stored all the same and the lost lines end the run with status 1.
  std::signal(SIGPIPE, SIG_IGN);
  if (argc != 3) {
    std::fputs("Usage: boxfill filename.xml dtm-filename.box\n", stderr);
    return 1;
  }
  const char *data_path = argv[1];
  // Looked at before the box is opened: the library puts /dev/null on a
  // closed standard descriptor, where the lines would vanish unnoticed.
  if (fcntl(STDOUT_FILENO, F_GETFD) < 0) OutputError = EBADF;
  BoxHandle = _BoxOpen(argv[2]);

  bool opened = false;
  bool data_loaded = LoadDataFile(data_path, &opened);
  if (!opened) return 1;
  std::string map_path = MakeMapPath(data_path);
  MapTree = LoadMapFile(map_path.c_str(), &opened);
  if (!opened) return 1;

  if (!data_loaded) {
    std::fputs("Unable to read XML file!\n", stderr);
    return 1;
  }
  mxml_node_t *templ = FindTemplate(MapTree);
  if (templ == nullptr) {
    std::fputs("Unable to find first element in XML Map tree!\n", stderr);
    return 1;
  }

  const char *record_name = mxmlGetElement(templ);
  size_t count = DataFile.elements.size();
  const char *stored_name = FindDataName(DataFile, record_name);
  for (size_t record = FindNextDataRecord(DataFile, 0, stored_name); record < count;
       record = FindNextDataRecord(DataFile, record + 1, stored_name))
    ConvertRecord(&DataFile.elements[record], templ);

  CloseDTM();
  return FinishOutput(0);
}
