// The scoring link's bytes as the scoring process reads and writes them,
// written out by hand.
#include <gtest/gtest.h>

#include "protocol/command.h"
#include "protocol/scoring.h"

namespace {

// Writes the lowest byte first: 280 becomes 18 01 00 00 in hex. The cast to unsigned makes -1 four
// FF bytes. The caller's buffer must already reach at + 4.
void PutI32(wire::Bytes& b, size_t at, int32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}
// The terminating zero is not written; the callers' zero-filled buffers supply it.
void PutText(wire::Bytes& b, size_t at, const char* text) {
  for (size_t i = 0; text[i] != 0; ++i) b[at + i] = static_cast<uint8_t>(text[i]);
}

// Types with no size of their own, such as 999 and -1, give 8, the same as 114, 117 and 119.
TEST(ScoringLinkBytes, WhatTheScoringProcessReadsOfEachType) {
  struct Case {
    int32_t type;
    size_t size;
  } cases[] = {{101, 236}, {103, 56}, {104, 56}, {113, 280}, {115, 36}, {118, 28},
               {119, 8},   {207, 16}, {114, 8},  {117, 8},   {999, 8},  {-1, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(proto::ScoringInboundSize(c.type), c.size);
  }
}

// The texts start at 28, 48 and 68, so each of the first two has 20 bytes up to the next. The same
// message is decoded again with byte 276 cleared, which shows that this byte alone switches
// test_mode.
TEST(ScoringLinkBytes, ExamInformationFromTheConsoleWithItsTestByte) {
  wire::Bytes msg(280, 0);
  PutI32(msg, 0, 113);
  PutI32(msg, 8, 30);     // totalAnsNum
  PutI32(msg, 12, 40);    // totalStudentNum
  PutI32(msg, 16, 1001);  // schoolId
  PutI32(msg, 20, 5001);  // teacherId
  PutI32(msg, 24, 2);     // ExamNum
  PutText(msg, 28, "E2026A");
  PutText(msg, 48, "E2026O");
  PutText(msg, 68, "Mid-term");
  PutI32(msg, 272, 8801);
  msg[276] = 1;
  auto info = proto::EvalExamInfo::Decode(msg);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->ans_num, 30);
  EXPECT_EQ(info->student_count, 40);
  EXPECT_EQ(info->exam_num, 2);
  EXPECT_EQ(info->exam_no, "E2026A");
  EXPECT_EQ(info->request_id, "E2026O");
  EXPECT_EQ(info->exam_name, "Mid-term");
  EXPECT_EQ(info->content_id, 8801);
  EXPECT_TRUE(info->test_mode);
  msg[276] = 0;
  EXPECT_FALSE(proto::EvalExamInfo::Decode(msg)->test_mode);
}

// The comparison covers all 280 bytes, so a value written anywhere but at 0, 24, 28 and 68 fails
// the test.
TEST(ScoringLinkBytes, ExamInformationBackCarriesThreeFields) {
  proto::EvalExamInfo info;
  info.exam_num = 3;
  info.exam_no = "E7";
  info.exam_name = "Quiz";
  wire::Bytes expected(280, 0);
  PutI32(expected, 0, 113);
  PutI32(expected, 24, 3);
  PutText(expected, 28, "E7");
  PutText(expected, 68, "Quiz");
  EXPECT_EQ(info.Encode(), expected);
}

// The uid is expected twice, at 4 and at 8. The status of 0 has no line of its own below, since
// the buffer starts as zeros.
TEST(ScoringLinkBytes, FailureRecordOfOneAnswer) {
  proto::StudentEvaluateStatus record;
  record.uid = 7001;
  record.model_id = 13;
  record.exam_no = "E1";
  record.file_name = "9001_E1_8801_7001_13.zip";
  record.status = 0;
  record.report_type = 2;
  record.err_code = 20009;
  wire::Bytes expected(348, 0);
  PutI32(expected, 0, 114);
  PutI32(expected, 4, 7001);
  PutI32(expected, 8, 7001);
  PutI32(expected, 12, 13);
  PutText(expected, 16, "E1");
  PutText(expected, 136, "9001_E1_8801_7001_13.zip");
  PutI32(expected, 340, 2);
  PutI32(expected, 344, 20009);
  EXPECT_EQ(record.Encode(), expected);
}

}  // namespace
