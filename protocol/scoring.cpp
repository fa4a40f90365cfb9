#include "protocol/scoring.h"

#include "protocol/command.h"

namespace proto {

using wire::GetText;
using wire::PutText;
using wire::Reader;
using wire::Writer;

size_t ScoringMessageSize(int32_t type) {
  switch (type) {
    case EvaluateAnswerInfo:
      return EvalAnswerInfo::kSize;
    case EvaluateSpeakJob:
    case EvaluateListenJob:
      return EvaluateJob::kSize;
    case EvaluateExamInfo:
      return EvalExamInfo::kSize;
    case EvaluateStatus:
      return StudentEvaluateStatus::kSize;
    case EvaluateFinish:
      return EvalEndInfo::kSize;
    case EvaluateStuFinish:
      return EvalStuFinish::kSize;
    case EvaluateStuTotals:
      return EvalStuTotals::kSize;
    case EvaluateAnswerFail:
    case EvaluateModelConfigFail:
    case EvaluateHeartbeat:
    case EvaluateStuRetrain:
      return kHeaderSize;
    default:
      return 0;
  }
}

size_t ScoringInboundSize(int32_t type) {
  switch (type) {
    case EvaluateAnswerInfo:
      return EvalAnswerInfo::kSize;
    case EvaluateSpeakJob:
    case EvaluateListenJob:
      return EvaluateJob::kSize;
    case EvaluateExamInfo:
      return EvalExamInfo::kSize;
    case EvaluateFinish:
      return EvalEndInfo::kSize;
    case EvaluateStuFinish:
      return EvalStuFinish::kSize;
    case EvaluateStuTotals:
      return EvalStuTotals::kSize;
    default:
      return kHeaderSize;
  }
}

Bytes EvalAnswerInfo::Encode() const {
  Writer w(kSize);
  w.i32(0, EvaluateAnswerInfo).i32(4, 0).i32(8, exam_id);
  w.bytes_field(12, 20, request_id);
  w.bytes_field(32, 204, token);
  return w.take();
}

std::optional<EvalAnswerInfo> EvalAnswerInfo::Decode(const Bytes& msg) {
  if (msg.size() < kSize) return std::nullopt;
  Reader r(msg);
  return EvalAnswerInfo{r.i32(8), r.bytes_field(12, 20), r.bytes_field(32, 204)};
}

Bytes EvaluateJob::Encode() const {
  Writer w(kSize);
  w.i32(0, type).i32(4, uid).i32(8, exam_id).i32(12, model_type);
  PutText(w, 16, 20, exam_no);
  w.i32(36, content_id).i32(40, uid).i32(44, model_id).i32(48, type).i32(52, 0);
  return w.take();
}

std::optional<EvaluateJob> EvaluateJob::Decode(const Bytes& msg) {
  if (msg.size() < kSize) return std::nullopt;
  Reader r(msg);
  EvaluateJob j;
  j.type = r.i32(0);
  j.uid = r.i32(40);
  j.exam_id = r.i32(8);
  j.model_type = r.i32(12);
  j.exam_no = GetText(r, 16, 20);
  j.content_id = r.i32(36);
  j.model_id = r.i32(44);
  return j;
}

Bytes EvalExamInfo::Encode() const {
  Writer w(kSize);
  w.i32(0, EvaluateExamInfo).i32(4, 0);
  w.i32(8, ans_num).i32(12, student_count).i32(16, school_id).i32(20, teacher_uid).i32(24, exam_num);
  PutText(w, 28, 20, exam_no);
  w.bytes_field(48, 20, request_id);
  PutText(w, 68, 204, exam_name);
  w.i32(272, content_id).u8(276, test_mode ? 1 : 0);
  return w.take();
}

std::optional<EvalExamInfo> EvalExamInfo::Decode(const Bytes& msg) {
  if (msg.size() < kSize) return std::nullopt;
  Reader r(msg);
  EvalExamInfo m;
  m.ans_num = r.i32(8);
  m.student_count = r.i32(12);
  m.school_id = r.i32(16);
  m.teacher_uid = r.i32(20);
  m.exam_num = r.i32(24);
  m.exam_no = GetText(r, 28, 20);
  m.request_id = r.bytes_field(48, 20);
  m.exam_name = GetText(r, 68, 204);
  m.content_id = r.i32(272);
  m.test_mode = r.u8(276) != 0;
  return m;
}

Bytes StudentEvaluateStatus::EncodeBody() const {
  Writer w(kBodySize);
  w.i32(0, uid).i32(4, model_id);
  PutText(w, 8, 20, exam_no);
  PutText(w, 28, 100, msg);
  PutText(w, 128, 200, file_name);
  w.u8(329, status).i32(332, report_type).i32(336, err_code);
  return w.take();
}

Bytes StudentEvaluateStatus::Encode() const {
  Bytes body = EncodeBody();
  Bytes out = TcpMsg{EvaluateStatus, uid}.Encode();
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::optional<StudentEvaluateStatus> StudentEvaluateStatus::DecodeBody(const uint8_t* data, size_t size) {
  if (size < kBodySize) return std::nullopt;
  Reader r(data, size);
  StudentEvaluateStatus s;
  s.uid = r.i32(0);
  s.model_id = r.i32(4);
  s.exam_no = GetText(r, 8, 20);
  s.msg = GetText(r, 28, 100);
  s.file_name = GetText(r, 128, 200);
  s.status = r.u8(329);
  s.report_type = r.i32(332);
  s.err_code = r.i32(336);
  return s;
}

std::optional<StudentEvaluateStatus> StudentEvaluateStatus::FromCopyData(uintptr_t data_word, const void* data,
                                                                         size_t size) {
  if (data_word != kEvaluateCopyDataKind || data == nullptr || size != kBodySize) return std::nullopt;
  return DecodeBody(static_cast<const uint8_t*>(data), size);
}

Bytes EvalEndInfo::Encode() const {
  Writer w(kSize);
  w.i32(0, EvaluateFinish).i32(4, 0).i32(8, exam_id);
  PutText(w, 12, 24, exam_no);
  return w.take();
}

std::optional<EvalEndInfo> EvalEndInfo::Decode(const Bytes& msg) {
  if (msg.size() < kSize) return std::nullopt;
  Reader r(msg);
  return EvalEndInfo{r.i32(8), GetText(r, 12, 24)};
}

Bytes EvalStuFinish::Encode() const {
  Writer w(kSize);
  w.i32(0, EvaluateStuFinish).i32(4, uid);
  PutText(w, 8, 20, exam_no);
  return w.take();
}

std::optional<EvalStuFinish> EvalStuFinish::Decode(const Bytes& msg) {
  if (msg.size() < kSize) return std::nullopt;
  Reader r(msg);
  return EvalStuFinish{r.i32(4), GetText(r, 8, 20)};
}

Bytes EvalStuTotals::Encode() const {
  return Writer(kSize).i32(0, EvaluateStuTotals).i32(4, uid).i32(8, exam_id).i32(12, total).take();
}

std::optional<EvalStuTotals> EvalStuTotals::Decode(const Bytes& msg) {
  if (msg.size() < kSize) return std::nullopt;
  Reader r(msg);
  return EvalStuTotals{r.i32(4), r.i32(8), r.i32(12)};
}

}  // namespace proto
