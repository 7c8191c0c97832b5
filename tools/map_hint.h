// Why the map of a data file was not found where the import looks: the
// map path is cut at the first '.' of the whole data path, which may lie
// in a directory name, and the map the user meant may lie beside the data.

#ifndef TOOLS_MAP_HINT_H_
#define TOOLS_MAP_HINT_H_

#include <string>

// For a data path whose map path (MakeMapPath) names no file: words on the
// cut inside a directory name, naming the map beside the data file when
// one is there; "" when the cut lies in the file's own name.
std::string ExplainMissingMap(const std::string &data_path);

#endif  // TOOLS_MAP_HINT_H_
