// Messages of the local link between the console and the scoring process.
// Same 8-byte TcpMsg header as the command channel, with its own types; one
// fixed total size per type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/wire.h"

enum EvaluateMsgType : int32_t {
  EvaluateAnswerInfo = 101,       // console -> scoring
  EvaluateAnswerFail = 102,       // scoring -> console
  EvaluateSpeakJob = 103,         // console -> scoring
  EvaluateListenJob = 104,        // console -> scoring
  EvaluateExamInfo = 113,         // both ways
  EvaluateStatus = 114,           // scoring -> console
  EvaluateFinish = 115,           // console -> scoring
  EvaluateModelConfigFail = 116,  // scoring -> console
  EvaluateHeartbeat = 117,        // scoring -> console
  EvaluateStuFinish = 118,        // console -> scoring
  EvaluateStuRetrain = 119,       // console -> scoring
  EvaluateStuTotals = 207,        // console -> scoring
};

namespace proto {

constexpr int kScoringFirstPort = 7000;
constexpr int kScoringLastPort = 7099;
// The scoring link's receive buffer: the largest message (113) fits whole.
constexpr size_t kScoringReceiveBuffer = 280;
// dwData of the WM_COPYDATA fallback that carries a StudentEvaluateStatus.
constexpr uintptr_t kEvaluateCopyDataKind = 1;

// Total size of a scoring-link message of `type`; 0 for a type the link
// does not know.
size_t ScoringMessageSize(int32_t type);
// What the scoring process reads of a console message of `type`: the fixed
// size of each type it knows, the 8-byte header alone for any other type.
size_t ScoringInboundSize(int32_t type);

struct EvalAnswerInfo {  // 101, 236 bytes
  static constexpr size_t kSize = 236;
  int32_t exam_id = 0;
  std::string request_id;
  std::string token;

  wire::Bytes Encode() const;
  static std::optional<EvalAnswerInfo> Decode(const wire::Bytes& msg);
};

struct EvaluateJob {  // 103 and 104, 56 bytes
  static constexpr size_t kSize = 56;
  int32_t type = EvaluateSpeakJob;
  int32_t uid = 0;
  int32_t exam_id = 0;
  int32_t model_type = 0;
  std::string exam_no;
  int32_t content_id = 0;
  int32_t model_id = 0;

  wire::Bytes Encode() const;
  static std::optional<EvaluateJob> Decode(const wire::Bytes& msg);
};

struct EvalExamInfo {  // 113, 280 bytes
  static constexpr size_t kSize = 280;
  int32_t ans_num = 0;
  int32_t student_count = 0;
  int32_t school_id = 0;
  int32_t teacher_uid = 0;
  int32_t exam_num = 0;
  std::string exam_no;
  std::string request_id;
  std::string exam_name;
  int32_t content_id = 0;
  bool test_mode = false;  // one byte after the content id

  wire::Bytes Encode() const;
  static std::optional<EvalExamInfo> Decode(const wire::Bytes& msg);
};

// What a StudentEvaluateStatus reports (its report_type).
constexpr int32_t kReportStudentUpload = 1;  // the student's answer document went up, or was given up
constexpr int32_t kReportAnswerFailed = 2;   // one answer could not be scored
constexpr int32_t kReportAnswerPosted = 3;   // one model's results are in a document the web service took

// The scoring process's record of one student's scoring state: the body of
// 114 and of the WM_COPYDATA fallback, 340 bytes.
struct StudentEvaluateStatus {
  static constexpr size_t kBodySize = 340;
  static constexpr size_t kSize = 348;
  int32_t uid = 0;
  int32_t model_id = 0;
  std::string exam_no;
  std::string msg;
  std::string file_name;
  uint8_t status = 0;
  int32_t report_type = 0;
  int32_t err_code = 0;

  wire::Bytes EncodeBody() const;
  wire::Bytes Encode() const;  // with the 114 header
  static std::optional<StudentEvaluateStatus> DecodeBody(const uint8_t* data, size_t size);
  // The record of a WM_COPYDATA: only with data word kEvaluateCopyDataKind
  // and exactly kBodySize bytes; anything else is no record.
  static std::optional<StudentEvaluateStatus> FromCopyData(uintptr_t data_word, const void* data, size_t size);
};

struct EvalEndInfo {  // 115, 36 bytes
  static constexpr size_t kSize = 36;
  int32_t exam_id = 0;
  std::string exam_no;

  wire::Bytes Encode() const;
  static std::optional<EvalEndInfo> Decode(const wire::Bytes& msg);
};

struct EvalStuFinish {  // 118, 28 bytes
  static constexpr size_t kSize = 28;
  int32_t uid = 0;
  std::string exam_no;

  wire::Bytes Encode() const;
  static std::optional<EvalStuFinish> Decode(const wire::Bytes& msg);
};

struct EvalStuTotals {  // 207, 16 bytes
  static constexpr size_t kSize = 16;
  int32_t uid = 0;
  int32_t exam_id = 0;
  int32_t total = 0;

  wire::Bytes Encode() const;
  static std::optional<EvalStuTotals> Decode(const wire::Bytes& msg);
};

}  // namespace proto
