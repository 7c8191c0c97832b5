// A first map for a data file: the record element (of the elements with
// attributes, one whose instances repeat, holding the most attribute
// values that are not language tags; or one named), each attribute any of
// its records has, with a distinct four-byte tag made from its name, the
// namespace declarations of the data's root element, and a comment with
// the counts and the other elements it might have been.  Saved as the
// data file's map, it lets an import store every attribute of every
// record.

#ifndef TOOLS_DRAFT_MAP_H_
#define TOOLS_DRAFT_MAP_H_

#include <mxml.h>

#include <string>

namespace boxtools {

// The map file's text for the data tree (loaded as the import loads it),
// whose file is at data_path; element names the record element, or is
// null.  False with *error set when no element has attributes, or none of
// them is named element (naming those that differ only in letter case).
bool DraftMap(mxml_node_t *data_tree, const std::string &data_path, const char *element,
              std::string *map, std::string *error);

}  // namespace boxtools

#endif  // TOOLS_DRAFT_MAP_H_
