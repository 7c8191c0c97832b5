#ifndef BOXFILL_MAP_PATH_H_
#define BOXFILL_MAP_PATH_H_

#include <string>

// The path of the map file that belongs to a data file: the data path cut
// at its first '.' after any leading '.' characters, with "Map.xml"
// appended.  "dir/list.xml" gives "dir/listMap.xml".
std::string MakeMapPath(const std::string &data_path);

#endif  // BOXFILL_MAP_PATH_H_
