// Scoring results: each ended answer is booked per student; after message
// 118 and the student's last pending answer, the answer document goes to the
// upload queue as the call substuanswer.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <rapidjson/document.h>

#include "base/jsondoc.h"
#include "Davizevo/answerdocument.h"
#include "Davizevo/daylog.h"
#include "Davizevo/evaluatemanager.h"
#include "Davizevo/helpers.h"

bool ReadAnswerText(const std::string& path, std::string* text);

std::string PackKey(const std::string& uid, const std::string& examNo) { return uid + "|" + examNo; }

std::vector<int32_t> DocumentModels(const std::string& document) {
  std::vector<int32_t> models;
  rapidjson::Document doc;
  if (!ParseJsonBounded(document, doc) || !doc.IsObject() || !doc.HasMember("data") || !doc["data"].IsArray()) {
    return models;
  }
  for (const auto& entry : doc["data"].GetArray()) {
    if (!entry.IsObject() || !entry.HasMember("model_id") || !entry["model_id"].IsString()) continue;
    const int32_t model = AtoI(entry["model_id"].GetString());
    if (model != 0 && std::find(models.begin(), models.end(), model) == models.end()) models.push_back(model);
  }
  return models;
}

int PackStatus::MarkUnscored(const std::string& answer) {
  MutexLock guard(unscoredLock_);
  unscoredAnswers_.insert(answer);
  return static_cast<int>(unscoredAnswers_.size());
}

int PackStatus::MarkScored(const std::string& answer) {
  MutexLock guard(unscoredLock_);
  unscoredAnswers_.erase(answer);
  return static_cast<int>(unscoredAnswers_.size());
}

int PackStatus::UnscoredCount() {
  MutexLock guard(unscoredLock_);
  return static_cast<int>(unscoredAnswers_.size());
}

void PackStatus::ForgetUnscored() {
  MutexLock guard(unscoredLock_);
  unscoredAnswers_.clear();
}

void PackStatus::StartNewRound() {
  MutexLock guard(unscoredLock_);
  unscoredAnswers_.clear();
  ++round_;
  // The earlier round's late results are nobody's: they start no upload.
  lateUploadRound = -1;
}

int PackStatus::Round() {
  MutexLock guard(unscoredLock_);
  return round_;
}

int PackStatus::NextTakeOfRound(const std::string& answer, int round) {
  MutexLock guard(unscoredLock_);
  return round == round_ ? ++takes_[answer] : 0;
}

bool PackStatus::IsLatest(const std::string& answer, int round, int take) {
  MutexLock guard(unscoredLock_);
  auto it = takes_.find(answer);
  return round == round_ && (it == takes_.end() || it->second == take);
}

PackStatus& EvaluateManager::Pack(const std::string& uid, const std::string& examNo) {
  MutexLock guard(lock_);
  auto& slot = map_uid_packstatus[PackKey(uid, examNo)];
  if (!slot) slot = std::make_unique<PackStatus>();
  return *slot;
}

void EvaluateManager::CountPending(const EvaluateAnswerItem& info) {
  int now = ++Pack(info.uid, info.examNo).cntEvaluatedPackNum;
  LogInfo(info.uid + ", 等待评分答案包数cntEvaluatedPackNum is: " + std::to_string(now));
}

bool EvaluateManager::SendFailureRecord(const proto::StudentEvaluateStatus& record) {
  bool sent = SendStudentStatus(record.uid, record, false);
  SendEvaluateMsg(sent, record.exam_no, record);
  return sent;
}

bool EvaluateManager::IsTestMode() {
  MutexLock guard(lock_);
  return m_testMode;
}

bool EvaluateManager::Outdated(const EvaluateAnswerItem& info) {
  return !Pack(info.uid, info.examNo).IsLatest(info.uid + "_" + info.modelId + "_" + info.ansId, info.round, info.take);
}

void EvaluateManager::StampItem(EvaluateAnswerItem& info, int round) {
  PackStatus& pack = Pack(info.uid, info.examNo);
  info.round = round;
  // An item of a round that is over takes no number from the new round's
  // recordings of the same answer: it is outdated by its round alone.
  info.take = pack.NextTakeOfRound(info.uid + "_" + info.modelId + "_" + info.ansId, round);
}

bool EvaluateManager::TrainingEnded(const EvaluateAnswerItem& info) {
  MutexLock guard(lock_);
  return !m_shortModelMap[info.examNo][info.uid].empty() && m_longModelMap[info.examNo][info.uid].empty();
}

WebCall EvaluateManager::BuildWarning(const EvaluateAnswerItem& info, int errId) {
  WebCall call;
  call.name = "warningemail";
  std::string message = "题目Id：" + info.modelId + "   题目类型(" + info.modelType + ")：" +
                        GetModelTypeName(AtoI(info.modelType)) + "   问题Id：" + info.ansId + "   SonvarerrId：" +
                        std::to_string(errId);
  MutexLock guard(lock_);
  call.Add("type", "unusual_st")
      .Add("exam_id", m_examIdMap[info.examNo])
      .Add("exam_no", m_examNo)
      .Add("_token", m_tokenMap[info.examNo])
      .Add("student_id", info.uid)
      .Add("err_msg", message);
  return call;
}

std::string EvaluateManager::WarningCall(const EvaluateAnswerItem& info, int errId) {
  return BuildWarning(info, errId).EncodedText();
}

void EvaluateManager::SendWarning(const EvaluateAnswerItem& info, int errId) {
  // The reply is only logged (by the web client).
  CCurlMulti::asyncCallCb(
      BuildWarning(info, errId), [](CurlRequest* record) { delete record; }, 0);
}

void EvaluateManager::OnEvaluateResult(const EvaluateAnswerItem& info, const std::string& result) {
  PackStatus& pack = Pack(info.uid, info.examNo);
  // Counted as booking before it stops being pending, so that no wait sees
  // the student settled while this result is not in his tables yet.
  ++pack.booking;
  int left = --pack.cntEvaluatedPackNum;
  LogInfo("进入评分结果处理函数");
  LogInfo("uid = " + info.uid + ", cntEvaluatedPackNum is: " + std::to_string(left));
  const std::string wholeId = info.uid + "_" + info.modelId + "_" + info.ansId;
  const std::string searchAnsId = info.uid + "_" + info.modelId;
  LogInfo("评分完成，wholeId=" + wholeId + ", searchAnsId = " + searchAnsId);
  if (!pack.IsLatest(wholeId, info.round, info.take)) {
    // The answer was recorded again, or the student trained again: only the
    // latest recording's outcome counts.
    LogInfo("答案已重新作答或重新训练，旧的评分结果不计入，wholeId=" + wholeId);
  } else {
    BookOutcome(pack, info, result);
  }
  {
    MutexLock guard(lock_);
    LogInfo("短答案题型数量:" + std::to_string(m_shortModelMap[info.examNo][info.uid].size()));
    LogInfo("长答案题型数量:" + std::to_string(m_longModelMap[info.examNo][info.uid].size()));
    LogInfo(std::string("听力题数量:") + (m_listenAnsPathMap[info.examNo].count(info.uid) ? "1" : "0"));
    LogInfo("总题目数量:" + std::to_string(m_totalAnsNumMap[info.examNo]));
  }
  // The student's 118 wait gave up before this result: now that the last one
  // is in, the whole document goes up again. Counted as building before it
  // stops booking, so that the exam never looks settled in between.
  ++pack.building;
  --pack.booking;
  left = pack.cntEvaluatedPackNum.load();
  int lateRound = -1;
  if (left <= 0 && pack.loadingPackages == 0 && pack.booking == 0 && pack.bFinishSubmit &&
      (lateRound = pack.lateUploadRound.exchange(-1)) >= 0) {
    LogInfo("迟到的评分结果已全部返回，重新上传，uid=" + info.uid);
    const bool started = threads_.Start([this, &pack, uid = info.uid, examNo = info.examNo, lateRound] {
      SendAnsToServer(uid, examNo, lateRound);
      --pack.building;
    });
    if (started) return;
  }
  --pack.building;
}

void EvaluateManager::BookOutcome(PackStatus& pack, const EvaluateAnswerItem& info, const std::string& result) {
  const std::string wholeId = info.uid + "_" + info.modelId + "_" + info.ansId;
  const std::string searchAnsId = info.uid + "_" + info.modelId;
  // The answer's last ending decides: scored again, it is no longer missing.
  const int unscored = info.success ? pack.MarkScored(wholeId) : pack.MarkUnscored(wholeId);
  if (!info.success) {
    // An error text is no score: it is kept out of the student's document,
    // and so is whatever an earlier recording of the answer scored.
    LogInfo("答案未评分，不计入评分结果，wholeId=" + wholeId + ", 未评分答案数=" + std::to_string(unscored));
    DropResult(info);
  } else if (info.answerList) {
    size_t scored = 0;
    {
      MutexLock guard(lock_);
      m_ansResultMap[info.examNo][wholeId] = result;
    }
    {
      MutexLock guard(m_ansLock);
      auto& ids = m_ansIdMap[info.examNo][searchAnsId];
      if (std::find(ids.begin(), ids.end(), info.ansId) == ids.end()) ids.push_back(info.ansId);
      scored = ids.size();
    }
    int limit = m_ansLimitMap.Get(info.modelId);
    LogInfo("limit=" + std::to_string(limit) + ", ansVecSize=" + std::to_string(scored));
    if (static_cast<int>(scored) == limit) {
      MutexLock guard(lock_);
      auto& models = m_shortModelMap[info.examNo][info.uid];
      const std::string key = info.modelId + "_" + info.modelType;
      if (std::find(models.begin(), models.end(), key) == models.end()) models.push_back(key);
    }
  } else {
    MutexLock guard(lock_);
    m_longModelMap[info.examNo][info.uid][info.modelId + "_" + info.modelType] = result;
  }
}

void EvaluateManager::DropResult(const EvaluateAnswerItem& info) {
  const std::string key = info.modelId + "_" + info.modelType;
  MutexLock guard(lock_);
  if (!info.answerList) {
    m_longModelMap[info.examNo][info.uid].erase(key);
    return;
  }
  m_ansResultMap[info.examNo].erase(info.uid + "_" + info.modelId + "_" + info.ansId);
  // A model goes up only with all its answers scored.
  auto& models = m_shortModelMap[info.examNo][info.uid];
  models.erase(std::remove(models.begin(), models.end(), key), models.end());
  MutexLock ans(m_ansLock);
  auto& ids = m_ansIdMap[info.examNo][info.uid + "_" + info.modelId];
  ids.erase(std::remove(ids.begin(), ids.end(), info.ansId), ids.end());
}

void EvaluateManager::ForgetStudentResults(const std::string& uid, const std::string& examNo) {
  const std::string prefix = uid + "_";
  auto forget = [&](auto& table) {
    for (auto it = table.begin(); it != table.end();) {
      it = it->first.compare(0, prefix.size(), prefix) == 0 ? table.erase(it) : std::next(it);
    }
  };
  MutexLock guard(lock_);
  m_shortModelMap[examNo][uid].clear();
  m_longModelMap[examNo][uid].clear();
  m_listenAnsPathMap[examNo].erase(uid);
  forget(m_ansResultMap[examNo]);
  MutexLock ans(m_ansLock);
  forget(m_ansIdMap[examNo]);
}

void EvaluateManager::OnFinishSubmit(const wire::Bytes& msg) {
  auto finish = proto::EvalStuFinish::Decode(msg);
  if (!finish) return;
  if (!IsSafeExamNo(finish->exam_no)) {
    LogInfo("考试编号不合法，交卷消息丢弃");
    return;
  }
  // The wait runs on a thread of its own: the link goes on reading meanwhile.
  const std::string uid = std::to_string(finish->uid);
  PackStatus& pack = Pack(uid, finish->exam_no);
  ++pack.building;
  const bool started = threads_.Start([this, &pack, uid, examNo = finish->exam_no, round = pack.Round()] {
    WaitAndUpload(uid, examNo, round);
    --pack.building;
  });
  if (!started) --pack.building;
}

void EvaluateManager::WaitAndUpload(std::string uid, std::string examNo, int round) {
  PackStatus& pack = Pack(uid, examNo);
  pack.bFinishSubmit = true;
  const int bound = AtoI(options_.engines.longTime);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(bound > 0 ? bound : 0);
  auto pending = [&] { return pack.cntEvaluatedPackNum > 0 || pack.loadingPackages > 0 || pack.booking > 0; };
  while (pending() && std::chrono::steady_clock::now() < deadline) {
    if (Pause(100)) break;
  }
  if (pack.Round() != round) {
    // The student trained again meanwhile: this submission's answers are
    // forgotten, and the new round's end of answering posts the new ones.
    LogInfo("学生已重新训练，此次交卷不再上传，uid=" + uid);
    return;
  }
  const bool done = !pending();
  if (!done) pack.lateUploadRound = round;
  LogInfo("uid= " + uid + " start to upload, future_status is:" + (done ? "1" : "0"));
  LogInfo("map_uid_packstatus are:" + std::to_string(pack.cntEvaluatedPackNum.load()));
  {
    MutexLock guard(lock_);
    LogInfo("OnFinishSubmit::shortModelVec.size=" + std::to_string(m_shortModelMap[examNo][uid].size()) +
            ", longModelVec.size=" + std::to_string(m_longModelMap[examNo][uid].size()) +
            ", key(uid + pExamNo)=" + PackKey(uid, examNo));
  }
  SendAnsToServer(uid, examNo, round);
}

void EvaluateManager::OnRecvRetrain(const wire::Bytes& msg) {
  auto header = proto::TcpMsg::Decode(msg.data(), msg.size());
  if (!header) return;
  const std::string uid = std::to_string(header->uid);
  LogInfo("学生重新训练，通知评测清空作答结果！uid=" + uid);
  std::string examNo;
  {
    MutexLock guard(lock_);
    examNo = m_examNo;
  }
  if (examNo.empty()) return;
  // A new attempt starts from nothing: no result, failure or listening
  // answer of the earlier one goes into its document, and an item of the
  // earlier one that ends later is not booked. The round moves on first, so
  // that a document being built of the earlier round sees it (SendAnsToServer).
  Pack(uid, examNo).StartNewRound();
  ForgetStudentResults(uid, examNo);
}

void EvaluateManager::SendAnsToServer(const std::string& uid, const std::string& examNo, int round) {
  LogInfo("学生评分完成::SendAnsToServer, examNo=" + examNo + ", stuId=" + uid);
  PackStatus& pack = Pack(uid, examNo);
  // A retraining moves the student to the next round before it forgets his
  // results: while the round read under the tables' lock is still this one,
  // the tables hold this round's results.
  auto trainedAgain = [&] {
    if (pack.Round() == round) return false;
    LogInfo("学生已重新训练，此次交卷不再上传，uid=" + uid);
    return true;
  };
  AnswerDocumentInput in;
  std::string listenPath;
  {
    MutexLock guard(lock_);
    if (trainedAgain()) return;
    MutexLock ans(m_ansLock);
    for (const std::string& key : m_shortModelMap[examNo][uid]) {
      size_t cut = key.find('_');
      AnswerDocumentInput::ListModel model{key.substr(0, cut), cut == std::string::npos ? "" : key.substr(cut + 1), {}};
      for (const std::string& ansId : m_ansIdMap[examNo][uid + "_" + model.modelId]) {
        model.answers.emplace_back(ansId, m_ansResultMap[examNo][uid + "_" + model.modelId + "_" + ansId]);
      }
      in.listModels.push_back(std::move(model));
    }
    for (const auto& [key, result] : m_longModelMap[examNo][uid]) {
      size_t cut = key.find('_');
      in.singleModels.push_back({key.substr(0, cut), cut == std::string::npos ? "" : key.substr(cut + 1), result, ""});
    }
    auto listen = m_listenAnsPathMap[examNo].find(uid);
    if (listen != m_listenAnsPathMap[examNo].end()) listenPath = listen->second;
  }
  bool missingFile = false;
  for (auto& model : in.singleModels) {
    const std::string path = m_otherListPathMap.Get(uid + "_" + model.modelId);
    if (path.empty()) continue;
    if (!ReadAnswerText(path, &model.otherListText) || model.otherListText.empty()) {
      // What exists goes up; the other answers of this model are left out.
      LogInfo("other_list 文件无法打开：" + path);
      model.otherListText.clear();
      missingFile = true;
    }
  }
  if (!listenPath.empty()) {
    std::string text;
    if (ReadAnswerText(listenPath, &text)) {
      in.listeningText = text;
    } else {
      LogInfo("ansFp=NULL");
      missingFile = true;
    }
  }
  // Answers still being scored when the wait gave up are not in the
  // document either: until their results are in and uploaded again, the
  // student is not reported as scored.
  const int unscored = pack.UnscoredCount() + std::max(0, pack.cntEvaluatedPackNum.load()) +
                       std::max(0, pack.loadingPackages.load()) + std::max(0, pack.booking.load());
  const std::string document = BuildAnswerDocument(in);
  if (document.empty()) {
    LogInfo("fTransValue Array empty");
    {
      MutexLock guard(lock_);
      m_shortModelMap[examNo][uid].clear();
      m_longModelMap[examNo][uid].clear();
    }
    // A failure of the round before is none of the new round's.
    if (trainedAgain()) return;
    if (unscored > 0) {
      ReportUploadImpossible(uid, examNo, kScoringFailedText);
    } else if (missingFile) {
      ReportUploadImpossible(uid, examNo, "评分数据为空，请重新提交答案");
    }
    return;
  }
  UploadStudentAnswer(AtoI(uid), examNo, document, unscored, round);
}

// Nothing could be uploaded, because the student's files are gone or none of
// his answers was scored: the console hears it as a failed upload rather
// than nothing at all.
void EvaluateManager::ReportUploadImpossible(const std::string& uid, const std::string& examNo,
                                             const std::string& text) {
  LogInfo("没有可上传的评分结果，向监考机发送评分异常，uid=" + uid);
  proto::StudentEvaluateStatus record;
  record.uid = AtoI(uid);
  record.exam_no = examNo;
  record.status = 0;
  record.report_type = 1;
  record.msg = text;
  bool sent = SendStudentStatus(record.uid, record, true);
  SendEvaluateMsg(sent, examNo, record);
}

void EvaluateManager::UploadStudentAnswer(int32_t uid, const std::string& examNo, const std::string& document,
                                          int unscored, int round) {
  UploadTask task;
  task.unscored = unscored;
  // Checked again right before each try: a retraining that comes while the
  // document waits in the queue keeps it from being posted.
  task.current = [&pack = Pack(std::to_string(uid), examNo), round] { return pack.Round() == round; };
  bool testMode;
  {
    MutexLock guard(lock_);
    testMode = m_testMode;
    task.call.name = "substuanswer";
    task.call.Add("exam_id", m_examIdMap[examNo])
        .Add("exam_no", examNo)
        .Add("stu_id", std::to_string(uid))
        .Add("content_id", m_contentIdMap[examNo])
        .Add("engine_type", "vx")
        .Add("_token", m_tokenMap[examNo])
        .Add("client_version", kClientVersion);
    task.examId = AtoI(m_examIdMap[examNo]);
    task.examNum = m_examNumMap[examNo];
    LogInfo("开始上传评分结果，学生uid=" + std::to_string(uid) + ", examId=" + m_examIdMap[examNo] +
            ", examNo=" + examNo + (testMode ? ", 测试模式 sJson=" + document : std::string()));
  }
  task.postedModels = DocumentModels(document);
  task.body = "&answer=" + EncodeQueryValue(document);
  task.uid = uid;
  task.examNo = examNo;
  if (upload_) upload_->AddTask(std::move(task));
}
