/*
 * Runs part numbers and names through ExportFolderName: slashes, backslashes, colons and newlines
 * vanish, other dots stay, so "../../etc" becomes "....etc", while a bare ".." leaves nothing.
 */
#include "Student/exportname.h"

#include <gtest/gtest.h>

namespace {

TEST(ExportFolderName, PartAndNameWithNothingThatLeavesTheDesktop) {
  struct Case {
    int32_t part;
    const char* name;
    const char* folder;
  } cases[] = {
      {3, "张三", "第3场_张三"}, {1, "../../etc", "第1场_....etc"}, {2, "a/b\\c", "第2场_abc"},
      {4, "..", "第4场_"},       {5, "李\n四", "第5场_李四"},       {6, "C:王五", "第6场_C王五"},
  };
  for (const Case& c : cases) EXPECT_EQ(ExportFolderName(c.part, c.name), c.folder) << c.name;
}

}  // namespace
