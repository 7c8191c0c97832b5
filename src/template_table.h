// The template table: the template element's attributes as the card
// writer uses them (the attribute name each maps, its four tag bytes, its
// whole value), worked out once per template element rather than at every
// field write.  boxdump's export reads a map through it too, so that it
// names fields exactly as an import maps them back.

#ifndef BOXFILL_TEMPLATE_TABLE_H_
#define BOXFILL_TEMPLATE_TABLE_H_

#include <mxml.h>

#include <string>
#include <vector>

// One attribute of the template element as the card writer uses it: the
// attribute name it maps, the field tag it gives (the first four bytes of
// its value; a shorter value is followed by zero bytes) and its whole value,
// which the "DTM=" line shows.
struct TemplateField {
  std::string name;
  char tag[4];
  std::string value;
  const char *found_name;  // the name last found equal to it, by address
};

// The template element's attributes in list order.  The table is built
// once per template element and kept until the element asked for differs.
const std::vector<TemplateField> &ReadTemplate(mxml_node_t *templ);
// The template's field for attribute name, or null when the template has
// no attribute of that name: the one lookup WriteAttribute makes.  The
// address of the name last found for each field is kept, so that a name
// stored once (a data file's read as a stream) is matched without
// comparing its bytes; such names must therefore outlive the table, or
// ForgetTemplate be called before they are freed.
const TemplateField *FindTemplateField(mxml_node_t *templ, const char *name);

// Forgets the table.  Whoever frees the template element's tree, or the
// names looked up in it, calls it first, since a later tree or name may
// reuse the address.
void ForgetTemplate();

#endif  // BOXFILL_TEMPLATE_TABLE_H_
