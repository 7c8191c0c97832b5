/*
 * Works out the map file's path from the text alone.
 */
#include "map_path.h"

std::string MakeMapPath(const std::string &data_path) {
  std::string map_path = data_path;
  // Without this skip, "../a.xml" would be cut to nothing; it gives "../aMap.xml".
  std::string::size_type start = map_path.find_first_not_of('.');
  if (start != std::string::npos) {
    std::string::size_type dot = map_path.find('.', start);
    if (dot != std::string::npos) map_path.erase(dot);
  }
  return map_path + "Map.xml";
}
