// Why a map was not found (see map_hint.h).

#include "map_hint.h"

#include <unistd.h>

#include "map_path.h"

namespace boxtools {

namespace {

// The data file's own name holds a '.' before its extension, where the map
// path is cut (at cut): said, naming the map cut at the extension instead
// when it is there.
std::string ExplainDottedName(const std::string &data_path, size_t cut) {
  size_t name_start = data_path.rfind('/');
  name_start = name_start == std::string::npos ? 0 : name_start + 1;
  size_t extension = data_path.rfind('.');
  if (extension == cut) return "";  // one '.' only: the cut is at the extension
  std::string text = "the map path is cut at the first '.' of the data file's name " +
                     data_path.substr(name_start) + ", not at its extension";
  std::string meant = data_path.substr(0, extension) + "Map.xml";
  if (access(meant.c_str(), F_OK) == 0)
    text += "; " + meant + " is there: save it as " + MakeMapPath(data_path) +
            ", or give the data file a name without '.' before its extension";
  return text;
}

}  // namespace

std::string ExplainMissingMap(const std::string &data_path) {
  const std::string suffix = "Map.xml";
  const std::string map_path = MakeMapPath(data_path);
  if (map_path.size() < suffix.size()) return "";
  size_t cut = map_path.size() - suffix.size();  // where the data path was cut
  size_t slash = data_path.find('/', cut);
  if (cut >= data_path.size()) return "";
  if (slash == std::string::npos) return ExplainDottedName(data_path, cut);
  size_t name_start = data_path.rfind('/', cut);
  name_start = name_start == std::string::npos ? 0 : name_start + 1;
  std::string text =
      "the map path is cut at the first '.' of the whole data path, inside the "
      "directory name " +
      data_path.substr(name_start, slash - name_start);
  size_t last_slash = data_path.rfind('/');
  std::string beside =
      data_path.substr(0, last_slash + 1) + MakeMapPath(data_path.substr(last_slash + 1));
  if (access(beside.c_str(), F_OK) == 0)
    text += "; " + beside + " is there: run the import from " +
            data_path.substr(0, last_slash == 0 ? 1 : last_slash) +
            " with the data file's own name, or use a directory without '.'";
  return text;
}

}  // namespace boxtools
