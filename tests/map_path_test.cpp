/*
 * Checks, through a table of data paths, the map path that MakeMapPath derives from each.
 */
#include "map_path.h"

#include <gtest/gtest.h>

// Slashes do not limit the search: in "old.d/list.xml" the first dot is in the directory's name,
// so "oldMap.xml" is expected.
TEST(MapPathTest, CutsAtFirstDotAfterLeadingDots) {
  const std::string long_dir(1100, 'd');
  const struct {
    std::string data;
    std::string map;
  } cases[] = {
      {"list.xml", "listMap.xml"},
      {"dir/list.v2.xml", "dir/listMap.xml"},
      {"./list.xml", "./listMap.xml"},
      {"../in/list.xml", "../in/listMap.xml"},
      {"old.d/list.xml", "oldMap.xml"},
      {"dir/./list.xml", "dir/Map.xml"},
      {".hidden.xml", ".hiddenMap.xml"},
      {"list", "listMap.xml"},
      {"...", "...Map.xml"},
      {"", "Map.xml"},
      {long_dir + "/list.xml", long_dir + "/listMap.xml"},
  };
  for (const auto &c : cases) EXPECT_EQ(MakeMapPath(c.data), c.map) << c.data;
}
