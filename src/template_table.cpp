#include "template_table.h"

#include <cstring>
#include <utility>

namespace {

// The template table: the fields of template_element, in its attribute
// order, with their tags and values worked out once rather than at every
// field write.  Only the element's address is kept, to tell a new template
// from the last; CloseDTM forgets it at the end of a run (boxfill keeps its
// trees until it exits), and boxdump's export before it frees the map.
const mxml_node_t *template_element = nullptr;
std::vector<TemplateField> template_fields;
size_t template_hint = 0;

}  // namespace

const std::vector<TemplateField> &ReadTemplate(mxml_node_t *templ) {
  if (templ == template_element) return template_fields;
  template_fields.clear();
  int count = mxmlElementGetAttrCount(templ);
  for (int i = 0; i < count; ++i) {
    const char *name = nullptr;
    const char *value = mxmlElementGetAttrByIndex(templ, i, &name);
    if (name == nullptr) continue;
    TemplateField field;
    field.name = name;
    field.value = value != nullptr ? value : "";
    field.found_name = nullptr;
    std::memset(field.tag, 0, sizeof field.tag);
    std::memcpy(field.tag, field.value.data(), strnlen(field.value.c_str(), sizeof field.tag));
    template_fields.push_back(std::move(field));
  }
  template_element = templ;
  template_hint = 0;
  return template_fields;
}

// The search starts where the previous one ended, as the record's does;
// a name found there before, by address, is the field at once.
const TemplateField *FindTemplateField(mxml_node_t *templ, const char *name) {
  if (templ != template_element) ReadTemplate(templ);
  size_t count = template_fields.size();
  if (template_hint < count && template_fields[template_hint].found_name == name)
    return &template_fields[template_hint++];
  for (size_t k = 0, i = template_hint < count ? template_hint : 0; k < count;
       ++k, i = i + 1 < count ? i + 1 : 0) {
    TemplateField &field = template_fields[i];
    if (field.found_name == name || std::strcmp(field.name.c_str(), name) == 0) {
      field.found_name = name;
      template_hint = i + 1;
      return &field;
    }
  }
  return nullptr;
}

void ForgetTemplate() {
  template_element = nullptr;
  template_fields.clear();
}
