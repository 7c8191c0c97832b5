// The floor of any boxfill run: what it must do with Mini-XML alone.  Loads
// the data file and the map file, finds the template, and walks every record
// element reading each attribute's name and value.  No card-box call.
//
//   floor DATA.xml MAP.xml

#include <mxml.h>

#include <cstdio>
#include <cstring>

namespace {

mxml_node_t *Load(const char *path) {
  FILE *file = std::fopen(path, "r");
  if (file == nullptr) {
    std::perror(path);
    return nullptr;
  }
  mxml_node_t *tree = mxmlLoadFile(nullptr, file, MXML_NO_CALLBACK);
  std::fclose(file);
  return tree;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fputs("usage: floor DATA.xml MAP.xml\n", stderr);
    return 2;
  }
  mxml_node_t *data = Load(argv[1]);
  mxml_node_t *map = Load(argv[2]);
  if (data == nullptr || map == nullptr) return 1;
  mxml_node_t *templ = mxmlFindElement(map, map, nullptr, nullptr, nullptr, MXML_DESCEND);
  while (templ != nullptr && mxmlElementGetAttrCount(templ) == 0)
    templ = mxmlFindElement(templ, map, nullptr, nullptr, nullptr, MXML_DESCEND);
  if (templ == nullptr) return 1;
  const char *name = mxmlGetElement(templ);

  unsigned long records = 0, bytes = 0;
  for (mxml_node_t *record = mxmlFindElement(data, data, name, nullptr, nullptr, MXML_DESCEND);
       record != nullptr;
       record = mxmlFindElement(record, data, name, nullptr, nullptr, MXML_DESCEND)) {
    ++records;
    int count = mxmlElementGetAttrCount(record);
    for (int i = 0; i < count; ++i) {
      const char *attr = nullptr;
      const char *value = mxmlElementGetAttrByIndex(record, i, &attr);
      bytes += std::strlen(attr) + (value ? std::strlen(value) : 0);
    }
  }
  std::printf("%lu records, %lu bytes\n", records, bytes);
  return 0;
}
