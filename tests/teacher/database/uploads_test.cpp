#include <gtest/gtest.h>

#include "tests/teacher/database/db_fixture.h"

namespace {

using DbUploads = DbTest;

UploadData MakeUpload(int uid, const std::string& fileName, int examNum = 1, const std::string& examNo = "N1",
                      int status = 0) {
  UploadData u;
  u.exam_id = 7;
  u.exam_num = examNum;
  u.exam_no = examNo;
  u.uid = uid;
  u.file_name = fileName;
  u.upload_dir = "oss/N1";
  u.upload_type = 2;
  u.status = status;
  return u;
}

TEST_F(DbUploads, SamePackageTwiceKeepsOneRowWhateverTheLetterCase) {
  EXPECT_TRUE(db.AddUploadRecordExplain(MakeUpload(5, "7_N1_3_5_9.zip")));
  EXPECT_FALSE(db.AddUploadRecordExplain(MakeUpload(5, "7_N1_3_5_9.ZIP")));
  LogCapture log;
  EXPECT_TRUE(db.InsertUploadReocrd(MakeUpload(5, "7_n1_3_5_9.Zip")));
  EXPECT_EQ(log.Count("InsertUploadReocrd return, uid=5"), 1);
  EXPECT_EQ(Scalar("select count(*) from upload_record;"), 1);

  // Any other key field makes it another package.
  EXPECT_TRUE(db.AddUploadRecordExplain(MakeUpload(6, "7_N1_3_5_9.zip")));
  EXPECT_TRUE(db.AddUploadRecordExplain(MakeUpload(5, "7_N1_3_5_9.zip", 2)));
  EXPECT_TRUE(db.AddUploadRecordExplain(MakeUpload(5, "7_N1_3_5_9.zip", 1, "N2")));
  EXPECT_EQ(Scalar("select count(*) from upload_record;"), 4);
}

// Students name their files; "_" and "%" in a name are letters, not
// wildcards, and quotes are letters too.
TEST_F(DbUploads, FileNamesAreComparedWholeNotAsPatterns) {
  struct Case {
    const char* stored;
    const char* added;
    bool isNew;
  };
  const Case cases[] = {
      {"axb.zip", "a_b.zip", true},    {"anything.zip", "%.zip", true}, {"a_b.zip", "a_b.zip", false},
      {"100%.zip", "100%.zip", false}, {"it's.zip", "it's.zip", false}, {"x';--.zip", "x';--.zip", false},
      {"x';--.zip", "x';--.zi", true}, {"name.zip", "name.zip ", true},
  };
  int uid = 1;
  int rows = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stored) + " then " + c.added);
    ASSERT_TRUE(db.AddUploadRecordExplain(MakeUpload(uid, c.stored)));
    EXPECT_EQ(db.AddUploadRecordExplain(MakeUpload(uid, c.added)), c.isNew);
    rows += c.isNew ? 2 : 1;
    ++uid;
  }
  EXPECT_EQ(Scalar("select count(*) from upload_record;"), rows);
  EXPECT_EQ(Scalar("select count(*) from upload_record where file_name = 'x'';--.zip';"), 2);
}

TEST_F(DbUploads, HostileExamNumberIsMatchedLiterally) {
  const std::string examNo = "N' or '1'='1";
  ASSERT_TRUE(db.AddUploadRecordExplain(MakeUpload(5, "f.zip", 1, examNo)));
  EXPECT_FALSE(db.AddUploadRecordExplain(MakeUpload(5, "f.zip", 1, examNo)));
  EXPECT_TRUE(db.AddUploadRecordExplain(MakeUpload(5, "f.zip", 1, "N")));

  ASSERT_TRUE(db.UpdateUploadRecordByExamIdNo("7", examNo, "1"));
  EXPECT_EQ(Scalar("select status from upload_record where exam_no = 'N';"), 0);
  EXPECT_EQ(Scalar("select status from upload_record where exam_no <> 'N';"), 1);
}

TEST_F(DbUploads, MarkingOneFileUploadedComparesItsNameExactly) {
  ASSERT_TRUE(db.InsertUploadReocrd(MakeUpload(5, "a_b.zip")));
  ASSERT_TRUE(db.InsertUploadReocrd(MakeUpload(5, "axb.zip")));

  EXPECT_FALSE(db.UpdateUploadRecord(MakeUpload(0, "a_b.zip")));
  EXPECT_FALSE(db.UpdateUploadRecord(MakeUpload(-1, "a_b.zip")));
  EXPECT_EQ(Scalar("select count(*) from upload_record where status = 1;"), 0);

  EXPECT_TRUE(db.UpdateUploadRecord(MakeUpload(5, "a_b.zip")));
  EXPECT_EQ(Text("select group_concat(file_name) from upload_record where status = 1;"), "a_b.zip");
}

TEST_F(DbUploads, WholeStudentAndWholeSessionUpdates) {
  // uid 5 in session (1, N1) with two files, in session (2, N2) with one;
  // uid 6 in session (1, N1); one file of session 1 already uploaded.
  for (const UploadData& u : {MakeUpload(5, "a.zip"), MakeUpload(5, "b.zip"), MakeUpload(5, "c.zip", 2, "N2"),
                              MakeUpload(6, "d.zip"), MakeUpload(6, "e.zip", 1, "N1", 1)})
    ASSERT_TRUE(db.InsertUploadReocrd(u));

  ASSERT_TRUE(db.UpdateAllStuLocalUploadRecord(MakeUpload(5, "", 1, "N1")));
  EXPECT_EQ(Text("select group_concat(file_name) from (select file_name from upload_record "
                 "where status = 1 order by file_name);"),
            "a.zip,b.zip,e.zip");

  ASSERT_TRUE(db.UpdateUploadRecordByExamIdNo("7", "N2", "2"));
  EXPECT_EQ(Scalar("select status from upload_record where file_name = 'c.zip';"), 1);
  EXPECT_EQ(Scalar("select status from upload_record where file_name = 'd.zip';"), 0);

  LogCapture log;
  ASSERT_TRUE(db.DeleteAllStuLocalUploadRecord(MakeUpload(5, "", 1, "N1")));
  EXPECT_EQ(log.Count("DeleteAllStuLocalUploadRecord success，uid = 5, examNum = 1, examNo = N1"), 1);
  EXPECT_EQ(Text("select group_concat(file_name) from (select file_name from upload_record "
                 "order by file_name);"),
            "c.zip,d.zip,e.zip");
}

TEST_F(DbUploads, ListsCountsAndStatistics) {
  for (const UploadData& u :
       {MakeUpload(5, "a.zip", 2, "N2", 1), MakeUpload(5, "b.zip", 1, "N1", 0), MakeUpload(6, "c.zip", 2, "N2", 0),
        MakeUpload(6, "d.zip", 2, "N2", 1), MakeUpload(7, "e.zip", 1, "N1", 1)})
    ASSERT_TRUE(db.InsertUploadReocrd(u));
  UploadData other = MakeUpload(5, "x.zip");
  other.exam_id = 8;
  ASSERT_TRUE(db.InsertUploadReocrd(other));

  std::vector<UploadData> all = db.GetUploadRecords("7", false);
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all.front().exam_num, 1);
  EXPECT_EQ(all.back().exam_num, 2);
  EXPECT_EQ(all.front().upload_dir, "oss/N1");
  EXPECT_EQ(all.front().upload_type, 2);
  std::vector<UploadData> pending = db.GetUploadRecords("7", true);
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0].file_name, "b.zip");
  EXPECT_EQ(pending[1].file_name, "c.zip");

  EXPECT_EQ(db.GetUploadCount("7"), UploadCount(3, 5));
  EXPECT_EQ(db.GetUploadCount("9"), UploadCount(0, 0));
  db.Close();  // an empty id must not reach the database at all
  EXPECT_EQ(db.GetUploadCount(""), UploadCount(0, 0));
  ASSERT_TRUE(db.Open(folder.Path()));

  std::vector<UploadRecord> stats = db.GetUploadStats("7");
  ASSERT_EQ(stats.size(), 2u);
  struct Expect {
    const char* examNo;
    int examNum, students, uploaded, total;
  };
  const Expect expected[] = {{"N1", 1, 2, 1, 2}, {"N2", 2, 2, 2, 3}};
  for (size_t i = 0; i < stats.size(); ++i) {
    EXPECT_EQ(stats[i].exam_id, 7);
    EXPECT_EQ(stats[i].exam_no, expected[i].examNo);
    EXPECT_EQ(stats[i].exam_num, expected[i].examNum);
    EXPECT_EQ(stats[i].stu_num, expected[i].students);
    EXPECT_EQ(stats[i].upload_num, expected[i].uploaded);
    EXPECT_EQ(stats[i].upload_total, expected[i].total);
  }
}

}  // namespace
