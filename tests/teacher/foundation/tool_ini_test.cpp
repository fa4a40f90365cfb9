/*
 * Checks reading and writing of ini values, where a read takes section, key, default and file name
 * and a write takes the value in place of the default. A read cannot fail visibly: a missing file,
 * a missing key and an empty value give the default. A write returns nonzero on success and 0 on
 * failure.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "teacher/foundation/settingsfiles.h"
#include "teacher/foundation/tool.h"
#include "tests/teacher/foundation/tempdir.h"

namespace {

TEST(IniValues, DefaultsForMissingFilesKeysAndEmptyValues) {
  TempDir dir;
  const std::string history = dir / "history.ini";
  // A fresh install: no history.ini at all.
  EXPECT_EQ(GetIniValue("login", "school_id", "0", history), "0");
  EXPECT_EQ(GetIniValue("login", "teacher_name", "", history), "");
  EXPECT_EQ(StringToInt(GetIniValue("config", "port", "", history)), 0);
  // Reading must not create the file as a side effect.
  EXPECT_FALSE(std::filesystem::exists(history));

  WriteFile(history,
            "[login]\r\nschool_id=0\r\nschool_name=\r\nteacher_name=王老师\r\n"
            "[config]\r\nport=30003\r\n[upload]\r\nupload_flag=\r\n");
  // The lines end in \r\n, so this also shows that the \r is not left in the value.
  EXPECT_EQ(GetIniValue("login", "school_id", "0", history), "0");
  EXPECT_EQ(GetIniValue("login", "school_name", "none", history), "none");  // empty reads as default
  EXPECT_EQ(GetIniValue("login", "teacher_name", "", history), "王老师");
  EXPECT_EQ(StringToInt(GetIniValue("config", "port", "", history)), 30003);
  EXPECT_EQ(GetIniValue("upload", "upload_flag", "0", history), "0");
  EXPECT_EQ(GetIniValue("LOGIN", "School_Id", "x", history), "0");  // names ignore case
}

TEST(IniValues, WriteCreatesFileAndKeepsOtherKeys) {
  TempDir dir;
  const std::string history = dir / "history.ini";
  EXPECT_NE(SetIniValue("config", "port", "6000", history), 0);
  EXPECT_NE(SetIniValue("exam", "exam_id", "123", history), 0);
  // Replaces the first port in place of adding a second; the exam section written in between stays
  // as it was.
  EXPECT_NE(SetIniValue("config", "port", "30001", history), 0);
  EXPECT_EQ(GetIniValue("config", "port", "", history), "30001");
  EXPECT_EQ(GetIniValue("exam", "exam_id", "", history), "123");

  // [upload] keys are reset to empty and "0", never deleted.
  EXPECT_NE(SetIniValue("upload", "exam_id", "", history), 0);
  // After such a reset a reader sees its own default, so an emptied key and a missing one look the
  // same.
  EXPECT_EQ(GetIniValue("upload", "exam_id", "dflt", history), "dflt");
}

TEST(IniValues, LongValuesComeBackCutTo1023Bytes) {
  TempDir dir;
  const std::string file = dir / "setting.ini";
  ASSERT_NE(SetIniValue("s", "k", std::string(2000, 'v'), file), 0);
  // A longer value is shortened without an error: of the 2000 bytes written, the last 977 do not
  // come back.
  EXPECT_EQ(GetIniValue("s", "k", "", file), std::string(1023, 'v'));
}

TEST(IniValues, WriteIntoAFolderThatDoesNotExistFails) {
  TempDir dir;
  // The file is created when needed, but not the folder it belongs in.
  EXPECT_EQ(SetIniValue("s", "k", "v", dir / "missing/history.ini"), 0);
}

TEST(IniValues, EmptyFileNameMeansVersionIniBesideTheProgram) {
  const std::string version = GetExeDir() + "/version.ini";
  // The file lies beside the test program and not in a temporary folder, so one left by an earlier
  // run would hide the default; it is removed again at the end.
  std::filesystem::remove(version);
  EXPECT_EQ(GetIniValue("current", "vureziva", kDefaultVersionTag, ""), "Zuvuva_v3.2.5");
  ASSERT_NE(SetIniValue("running", "main", "1", ""), 0);
  EXPECT_TRUE(std::filesystem::exists(version));
  // Reading by the full path proves where the write with an empty name went.
  EXPECT_EQ(GetIniValue("running", "main", "0", version), "1");
  std::filesystem::remove(version);
  EXPECT_EQ(HistoryIniPath(), GetExeDir() + "/history.ini");
}

}  // namespace
