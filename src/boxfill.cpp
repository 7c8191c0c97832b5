// boxfill: stores every record of an XML data file as a new card of a box.
//
//   boxfill filename.xml dtm-filename.box
//
// The map file, found by a name made from the data file's, names the record
// element and gives each attribute its field tag.

#include <cstdio>
#include <string>

#include <mxml.h>

#include "card_writer.h"
#include "map_path.h"

// The two document trees, held for the whole run: until the process ends,
// and visibly so to leak checkers.
mxml_node_t *DataTree = nullptr;
mxml_node_t *MapTree = nullptr;

namespace {

// Loads the XML file at path into a tree, or returns null with *opened
// false when the file cannot be opened (after reporting why).  A file that
// opens but does not parse gives null with *opened true.
mxml_node_t *LoadTree(const char *path, bool *opened) {
  FILE *file = std::fopen(path, "r");
  *opened = file != nullptr;
  if (file == nullptr) {
    std::perror(path);
    return nullptr;
  }
  mxml_node_t *tree = mxmlLoadFile(nullptr, file, MXML_NO_CALLBACK);
  std::fclose(file);
  return tree;
}

// The first element of the map tree that has an attribute, or null.
mxml_node_t *FindTemplate(mxml_node_t *map_tree) {
  mxml_node_t *node = mxmlFindElement(map_tree, map_tree, nullptr, nullptr,
                                      nullptr, MXML_DESCEND);
  while (node != nullptr && mxmlElementGetAttrCount(node) == 0)
    node = mxmlFindElement(node, map_tree, nullptr, nullptr, nullptr,
                           MXML_DESCEND);
  return node;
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

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fputs("Usage: boxfill filename.xml dtm-filename.box\n", stderr);
    return 1;
  }
  const char *data_path = argv[1];
  BoxHandle = _BoxOpen(argv[2]);

  bool opened = false;
  DataTree = LoadTree(data_path, &opened);
  if (!opened) return 1;
  std::string map_path = MakeMapPath(data_path);
  MapTree = LoadTree(map_path.c_str(), &opened);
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
  for (mxml_node_t *record = mxmlFindElement(DataTree, DataTree, record_name,
                                             nullptr, nullptr, MXML_DESCEND);
       record != nullptr;
       record = mxmlFindElement(record, DataTree, record_name, nullptr,
                                nullptr, MXML_DESCEND))
    ConvertRecord(record, templ);

  CloseDTM();
  return 0;
}
