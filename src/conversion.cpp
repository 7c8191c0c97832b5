#include "conversion.h"

#include <cerrno>
#include <cstdio>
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
// a colon and the system's error text) and sets *opened to false.
mxml_node_t *LoadInput(const char *path, bool *opened) {
  int open_error = 0;
  mxml_node_t *tree = LoadTree(path, &open_error);
  *opened = open_error == 0;
  if (!*opened) {
    errno = open_error;
    std::perror(path);
  }
  return tree;
}

// Builds one card from one record element.  No failure here stops the run.
void ConvertRecord(mxml_node_t *record, mxml_node_t *templ) {
  if (!CreateSystemCard()) {
    std::printf("err: CreateSystemCard\n");
    return;
  }
  int count = mxmlElementGetAttrCount(record);
  for (int i = 0; i < count; ++i) {
    const char *name = nullptr;
    mxmlElementGetAttrByIndex(record, i, &name);
    if (name == nullptr) continue;
    if (!WriteAttribute(record, templ, name))
      std::printf("err: WriteAttribute, attr-name=%s\n", name);
  }
  if (!WriteDTMAttributes()) std::printf("err: WriteDTMAttributes\n");
  if (!CreateCard()) std::printf("err: CreateCard\n");
}

}  // namespace

int RunBoxfill(int argc, char **argv) {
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
  return 0;
}
