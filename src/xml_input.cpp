#include "xml_input.h"

#include <cerrno>
#include <cstdio>

namespace {

struct SAXLoad {
  FILE *file;
  ElementEnds *ends;
};

// Keeps every node, as a load without SAX does, and notes where each
// element's start tag ended.
void KeepNode(mxml_node_t *node, mxml_sax_event_t event, void *data) {
  if (event == MXML_SAX_ELEMENT_CLOSE) return;
  mxmlRetain(node);
  if (event == MXML_SAX_ELEMENT_OPEN) {
    SAXLoad *load = static_cast<SAXLoad *>(data);
    (*load->ends)[node] = std::ftell(load->file);
  }
}

// The file being loaded, for FindLoadOffset.
FILE *Loading = nullptr;

}  // namespace

long FindLoadOffset() { return Loading != nullptr ? std::ftell(Loading) : -1; }

mxml_node_t *LoadTree(const char *path, int *open_error, ElementEnds *ends) {
  FILE *file = std::fopen(path, "r");
  if (file == nullptr) {
    *open_error = errno;
    return nullptr;
  }
  *open_error = 0;
  Loading = file;
  mxml_node_t *tree = nullptr;
  if (ends == nullptr) {
    tree = mxmlLoadFile(nullptr, file, MXML_NO_CALLBACK);
  } else {
    SAXLoad load = {file, ends};
    tree = mxmlSAXLoadFile(nullptr, file, MXML_NO_CALLBACK, KeepNode, &load);
    if (tree == nullptr) ends->clear();
  }
  Loading = nullptr;
  std::fclose(file);
  return tree;
}

mxml_node_t *FindTemplate(mxml_node_t *map_tree) {
  mxml_node_t *node = mxmlFindElement(map_tree, map_tree, nullptr, nullptr, nullptr, MXML_DESCEND);
  while (node != nullptr && mxmlElementGetAttrCount(node) == 0)
    node = mxmlFindElement(node, map_tree, nullptr, nullptr, nullptr, MXML_DESCEND);
  return node;
}

mxml_node_t *FindNextRecord(mxml_node_t *data_tree, mxml_node_t *node, const char *record_name) {
  return mxmlFindElement(node, data_tree, record_name, nullptr, nullptr, MXML_DESCEND);
}
