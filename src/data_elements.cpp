// The list of a data file's elements: the arena their names and values
// are stored in, the copying of each element as Mini-XML reads it, and
// what a check notes of each.

#include <algorithm>
#include <cstring>
#include <string_view>

#include "xml_input.h"
#include "xml_load.h"

namespace {

// size bytes of the arena, aligned for a pointer (a list of names) and so
// for the offsets.
char *AllocateData(DataElements *data, size_t size) {
  const size_t kChunk = 256 * 1024;
  const size_t kAlign = alignof(const char *);
  size = (size + kAlign - 1) & ~(kAlign - 1);
  if (data->chunks.empty() || data->chunk_size - data->chunk_used < size) {
    size_t chunk_size = std::max(kChunk, size);
    data->chunks.emplace_back(new char[chunk_size]);
    data->chunk_size = chunk_size;
    data->chunk_used = 0;
  }
  char *bytes = data->chunks.back().get() + data->chunk_used;
  data->chunk_used += size;
  return bytes;
}

// name, stored once.
const char *InternName(DataElements *data, const char *name) {
  std::string_view view(name);
  auto found = data->name_numbers.find(view);
  if (found != data->name_numbers.end()) return data->names[found->second];
  char *copy = AllocateData(data, view.size() + 1);
  std::memcpy(copy, name, view.size() + 1);
  uint32_t number = static_cast<uint32_t>(data->names.size());
  data->names.push_back(copy);
  data->name_numbers.emplace(std::string_view(copy, view.size()), number);
  return copy;
}

// The stored name of attribute i: records mostly list the attributes of
// the record before them, in the same order.
const char *InternAttributeName(DataElements *data, size_t i, const char *name) {
  if (i < data->recent_list_size && std::strcmp(data->recent_list[i], name) == 0)
    return data->recent_list[i];
  return InternName(data, name);
}

// The shared list of the names in data->list: the last element's when it
// is the same, else one listed before, else a new one.
const char *const *ShareNameList(DataElements *data) {
  const size_t count = data->list.size();
  if (count == 0) return nullptr;
  if (count == data->recent_list_size &&
      std::memcmp(data->recent_list, data->list.data(), count * sizeof(const char *)) == 0)
    return data->recent_list;
  std::string_view key(reinterpret_cast<const char *>(data->list.data()),
                       count * sizeof(const char *));
  auto found = data->name_lists.find(key);
  const char *const *list;
  if (found != data->name_lists.end()) {
    list = found->second;
  } else {
    char *bytes = AllocateData(data, key.size());
    std::memcpy(bytes, key.data(), key.size());
    list = reinterpret_cast<const char *const *>(bytes);
    data->name_lists.emplace(std::string_view(bytes, key.size()), list);
  }
  data->recent_list = list;
  data->recent_list_size = count;
  return list;
}

// Notes the element just copied: where its start tag ended, its parent.
// The open elements are kept in a stack of their own, each with its index.
void NoteElement(mxml_node_t *node, Load *load) {
  DataElementNotes *notes = load->notes;
  auto index = static_cast<uint32_t>(load->data->elements.size() - 1);
  uint32_t parent = DataElementNotes::kNoParent;
  if (!notes->open.empty() && notes->open.back().first == mxmlGetParent(node))
    parent = notes->open.back().second;
  notes->ends.push_back(StreamOffset(*load));
  notes->parents.push_back(parent);
  notes->texts.push_back(false);
  notes->open.emplace_back(node, index);
}

// Notes an element's end, and text (a word, or a CDATA section) in the
// element that holds it.
void NoteContent(mxml_node_t *node, mxml_sax_event_t event, Load *load) {
  auto &open = load->notes->open;
  if (open.empty()) return;
  if (event == MXML_SAX_ELEMENT_CLOSE) {
    if (open.back().first == node) open.pop_back();
    return;
  }
  bool text = event == MXML_SAX_CDATA;
  if (event == MXML_SAX_DATA && mxmlGetType(node) == MXML_TEXT) {
    const char *word = mxmlGetText(node, nullptr);
    text = word != nullptr && *word != '\0';
  }
  if (text && open.back().first == mxmlGetParent(node))
    load->notes->texts[open.back().second] = true;
}

}  // namespace

// Copies each element below the top node into the list as its start tag
// is read; Mini-XML then deletes the node when its parent closes.  A node
// without a parent is retained at every event, as a tree load keeps it:
// Mini-XML reads its top-level nodes after the callback returns (for the
// top node it returns, and to refuse a second root).  Text without a
// parent (after a root element without a declaration has closed) is the
// exception: it never becomes the top node, and a tree load loses it.
void CopyElement(mxml_node_t *node, mxml_sax_event_t event, void *data) {
  if (node == nullptr) return;
  if (mxmlGetParent(node) == nullptr) {
    if (event != MXML_SAX_DATA) mxmlRetain(node);
    return;
  }
  Load *load = static_cast<Load *>(data);
  if (load->notes != nullptr && event != MXML_SAX_ELEMENT_OPEN)
    return NoteContent(node, event, load);
  if (event != MXML_SAX_ELEMENT_OPEN) return;
  DataElements *file = load->data;
  DataElement element;
  element.name = InternName(file, mxmlGetElement(node));
  element.attribute_count = mxmlElementGetAttrCount(node);
  size_t count = static_cast<size_t>(element.attribute_count);
  size_t values = 0;
  // One pass over the node's attributes: each is looked up, measured and
  // its name interned once, then the offsets and values are copied.
  file->value_sizes.resize(count);
  file->values.resize(count);
  file->list.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const char *name = nullptr;
    const char *value = mxmlElementGetAttrByIndex(node, static_cast<int>(i), &name);
    if (value == nullptr) value = "";
    file->values[i] = value;
    file->value_sizes[i] = std::strlen(value) + 1;
    file->list[i] = InternAttributeName(file, i, name != nullptr ? name : "");
    values += file->value_sizes[i];
  }
  element.attribute_names = ShareNameList(file);
  element.value_bytes = static_cast<uint32_t>(values);
  const size_t offset_size = HasShortDataOffsets(&element) ? 2 : 4;
  char *block = AllocateData(file, count * offset_size + values);
  char *bytes = block + count * offset_size;
  uint32_t offset = 0;
  for (size_t i = 0; i < count; ++i) {
    if (offset_size == 2) {
      uint16_t narrow = static_cast<uint16_t>(offset);
      std::memcpy(block + 2 * i, &narrow, sizeof narrow);
    } else {
      std::memcpy(block + 4 * i, &offset, sizeof offset);
    }
    std::memcpy(bytes + offset, file->values[i], file->value_sizes[i]);
    offset += static_cast<uint32_t>(file->value_sizes[i]);
  }
  element.values = block;
  file->elements.push_back(element);
  if (load->notes != nullptr) NoteElement(node, load);
}

void FreeDataElements(DataElements *data) {
  data->elements.clear();
  data->elements.shrink_to_fit();
  data->names.clear();
  data->name_numbers.clear();
  data->name_lists.clear();
  data->recent_list = nullptr;
  data->recent_list_size = 0;
  data->chunks.clear();
  data->chunk_used = 0;
  data->chunk_size = 0;
}
