// Why the map of a data file was not found where the import looks: the
// map path is cut at the first '.' of the whole data path, which may lie
// in a directory name or before the extension in the file's own name, and
// the map the user meant may lie beside the data.

#ifndef TOOLS_MAP_HINT_H_
#define TOOLS_MAP_HINT_H_

#include <string>

namespace boxtools {

// For a data path whose map path (MakeMapPath) names no file: words on the
// cut inside a directory name, or before the extension of the file's own
// name, naming the map the user probably meant when one is there; "" when
// the cut lies at the file's extension.
std::string ExplainMissingMap(const std::string &data_path);

}  // namespace boxtools

#endif  // TOOLS_MAP_HINT_H_
