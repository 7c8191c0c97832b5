// A first map for a data file: the record element (the element with
// attributes that occurs most often, or one named), each attribute any of
// its records has, with a distinct four-byte tag made from its name, and a
// comment with the counts.  Saved as the data file's map, it lets an
// import store every attribute of every record.

#ifndef TOOLS_DRAFT_MAP_H_
#define TOOLS_DRAFT_MAP_H_

#include <mxml.h>

#include <string>

// The map file's text for the data tree (loaded as the import loads it),
// whose file is at data_path; element names the record element, or is
// null.  False with *error set when no element has attributes, or none of
// them is named element.
bool DraftMap(mxml_node_t *data_tree, const std::string &data_path, const char *element,
              std::string *map, std::string *error);

#endif  // TOOLS_DRAFT_MAP_H_
