/*
 * Checks that FileMd5Hex gives a file's MD5 in lowercase hex, and an empty string for a missing
 * file.
 */
#include "Student/filemd5.h"

#include <gtest/gtest.h>

#include "tests/support/tempdir.h"

namespace {

using testsupport::TempDir;

TEST(StudentMd5, Md5OfWholeAndMiddle) {
  TempDir dir;
  dir.Write("empty", "");
  dir.Write("abc", "abc");
  EXPECT_EQ(FileMd5Hex(dir / "empty"), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(FileMd5Hex(dir / "abc"), "900150983cd24fb0d6963f7d28e17f72");
  // Length 16 takes characters 8 to 23 of the 32; 20 gives nothing.
  EXPECT_EQ(FileMd5Hex(dir / "abc", 16), "3cd24fb0d6963f7d");
  EXPECT_EQ(FileMd5Hex(dir / "abc", 20), "");
  EXPECT_EQ(FileMd5Hex(dir / "nothing"), "");
}

}  // namespace
