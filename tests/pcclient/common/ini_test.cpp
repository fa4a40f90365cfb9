#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "pcclient/common/helpers.h"
#include "tests/pcclient/common/tempdir.h"

namespace fs = std::filesystem;
using namespace smallprog;

namespace {

TEST(SmallIni, MissingVersionIniBesideTheProgramReadsTheDefault) {
  const std::string version = GetModuleDir() + "/version.ini";
  fs::remove(version);
  EXPECT_EQ(ReadIniString("Register", "Register", "0", ""), "0");
  WriteIniString("Register", "Register", "1", "");
  EXPECT_EQ(ReadIniString("Register", "Register", "0", version), "1");
  fs::remove(version);
}

TEST(SmallIni, EmptyValueReadsAsTheDefaultAndWritesCreateTheFile) {
  TempDir dir;
  const std::string file = dir / "config.ini";
  WriteIniString("current", "vevidaz", "", file);
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(ReadIniString("current", "vevidaz", "none", file), "none");
  WriteIniString("current", "vevidaz", "Zuvuva_v3.2.5", file);
  WriteIniString("running", "update", "1", file);
  EXPECT_EQ(ReadIniString("current", "vevidaz", "none", file), "Zuvuva_v3.2.5");
  EXPECT_EQ(ReadIniString("running", "update", "0", file), "1");
}

TEST(SmallIni, LongValuesAreCutTo1023Bytes) {
  TempDir dir;
  WriteIniString("s", "k", std::string(1500, 'q'), dir / "a.ini");
  EXPECT_EQ(ReadIniString("s", "k", "", dir / "a.ini"), std::string(1023, 'q'));
}

TEST(SmallIni, AFailedWriteIsSilent) {
  TempDir dir;
  WriteIniString("s", "k", "v", dir / "missing/a.ini");
  EXPECT_EQ(ReadIniString("s", "k", "dflt", dir / "missing/a.ini"), "dflt");
}

}  // namespace
