// Answer intake: speaking packages (103) become scoring items, listening
// answer files (104) are remembered for the upload, the exam information
// (113) is recorded, and the end of an exam's scoring (115) cleans up.
#include <rapidjson/document.h>

#include <filesystem>
#include <system_error>

#include "base/jsondoc.h"
#include "Davizevo/daylog.h"
#include "Davizevo/evaluatemanager.h"
#include "Davizevo/helpers.h"

namespace {

// The files below a folder, depth first.
void GetFolderFiles(const std::string& folder, std::vector<std::string>* files) {
  // With the error code passed in, a folder that cannot be opened gives an empty walk instead of
  // an exception; the list stays empty and MakeSpeakItems then reports that there is no answer
  // file.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.is_directory(error)) {
      GetFolderFiles(entry.path().string(), files);
    } else {
      files->push_back(entry.path().string());
    }
  }
}

// The key of a recording: "1_3.wav" gives "3"; "" when the name has no
// second part.
std::string RecordingKey(const std::string& fileName) {
  // The last four characters are cut off as the extension, so a shorter name has no stem. In
  // "2_5_x.wav" the stem is "2_5_x" with underscores at 1 and 3, which gives "5"; with one
  // underscore the key runs to the end of the stem.
  if (fileName.size() < 4) return "";
  std::string stem = fileName.substr(0, fileName.size() - 4);
  size_t first = stem.find('_');
  if (first == std::string::npos) return "";
  size_t second = stem.find('_', first + 1);
  return stem.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
}

}  // namespace

AnswerItemFile ReadAnswerItemFile(const std::string& text) {
  AnswerItemFile item;
  rapidjson::Document doc;
  if (!ParseJsonBounded(text, doc) || !doc.IsArray()) {
    item.problem = "Array==NULL";
    return item;
  }
  if (doc.Empty() || !doc[0].IsObject()) {
    item.problem = "Object==NULL";
    return item;
  }
  const rapidjson::Value& first = doc[0];
  if (!first.HasMember("model_type") || !first["model_type"].IsString()) {
    item.problem = "String1==NULL";
    return item;
  }
  // MakeSpeakItems compares the problem text of this case to decide whether it still logs the
  // model type, so the text must change in both places together.
  if (!first.HasMember("model_id") || !first["model_id"].IsString()) {
    item.problem = "String2==NULL";
    return item;
  }
  item.modelId = first["model_id"].GetString();
  const rapidjson::Value* list = first.HasMember("ques_list") ? &first["ques_list"] : nullptr;
  // A missing or non-text entry leaves recordingName unset without making the file unusable,
  // because only a model with a single reference text needs it; MakeSpeakItems refuses the package
  // at that point.
  if (list != nullptr && list->IsObject() && list->HasMember(item.modelId.c_str()) &&
      (*list)[item.modelId.c_str()].IsString()) {
    item.recordingName = (*list)[item.modelId.c_str()].GetString();
  }
  item.hasOtherList = first.HasMember("other_list") && first["other_list"].IsArray() && !first["other_list"].Empty();
  return item;
}

// Loads each package in a task of its own, since loading may wait for the reference answers and
// the receive thread has to stay free for further messages. The task keeps a reference to the
// student's PackStatus, which the table holds by unique_ptr, so the object does not move when
// other students are added.
void EvaluateManager::OnRecvSpeakAnswer(const wire::Bytes& msg) {
  LogInfo("收到监考机传来的口语信息");
  auto job = proto::EvaluateJob::Decode(msg);
  if (!job) return;
  if (!IsSafeExamNo(job->exam_no)) {
    LogInfo("考试编号不合法，口语信息丢弃");
    return;
  }
  PackStatus& pack = Pack(std::to_string(job->uid), job->exam_no);
  // Raised before the task starts, so that ExamSettled cannot find the exam settled between the
  // arrival of the package and the start of its loading.
  ++pack.loadingPackages;
  // The package belongs to the round it came in, however late it loads: a
  // retraining that comes after it makes it the earlier round's.
  const bool started = threads_.Start([this, job = *job, &pack, round = pack.Round()] {
    LoadSpeakAnswer(job, round);
    --pack.loadingPackages;
  });
  // Without a task nothing else would lower the count, and the end of the exam would wait for this
  // package forever.
  if (!started) --pack.loadingPackages;
}

// Makes the items first and compares the round afterwards, because the student may train again
// while MakeSpeakItems waits for the reference answers. Items queued by then stay queued, but they
// carry the round they were stamped with and can be told from those of the new round.
bool EvaluateManager::LoadSpeakAnswer(const proto::EvaluateJob& job, int round) {
  std::string why;
  const int made = MakeSpeakItems(job, round, &why);
  PackStatus& pack = Pack(std::to_string(job.uid), job.exam_no);
  if (pack.Round() != round) {
    // Nothing of an earlier round marks the new one, its failures included.
    LogInfo("学生已重新训练，此答案包不计入本轮，uid=" + std::to_string(job.uid) +
            ", modelId=" + std::to_string(job.model_id));
    return made > 0;
  }
  if (made > 0) {
    // A package of the model that failed before is replaced by this one.
    pack.MarkScored(PackageAnswerKey(job));
    return true;
  }
  FailPackage(job, why);
  return false;
}

// A package that gives nothing to score is a failed answer like one the
// service refused: the console hears of it by its model, so that its package
// goes to the storage, and the student is not reported scored.
void EvaluateManager::FailPackage(const proto::EvaluateJob& job, const std::string& why) {
  const std::string folder = GetAnswerPath(options_.programDir, job);
  LogInfo("答案包无法评分，uid=" + std::to_string(job.uid) + ", modelId=" + std::to_string(job.model_id) + "：" + why);
  Pack(std::to_string(job.uid), job.exam_no).MarkUnscored(PackageAnswerKey(job));
  proto::StudentEvaluateStatus record;
  record.uid = job.uid;
  record.model_id = job.model_id;
  record.exam_no = job.exam_no;
  // The record names the package by its folder: exam id 7, exam number "A1", content 3, uid 12 and
  // model 5 give "7_A1_3_12_5.zip".
  record.file_name = std::filesystem::path(folder).filename().string() + ".zip";
  record.status = 0;
  record.report_type = 2;
  record.err_code = local_error::kUnloadablePackage;
  SendFailureRecord(record);
}

// Uid 12 and model 5 give "12_5_package", shaped like the other unscored answers but with a word
// in place of the answer id. FailPackage sets this key and LoadSpeakAnswer clears it, so both must
// build it here or a later good package would not lift the failure.
std::string EvaluateManager::PackageAnswerKey(const proto::EvaluateJob& job) {
  return std::to_string(job.uid) + "_" + std::to_string(job.model_id) + "_package";
}

// Scans the package folder, reads its answer file, waits for the reference answers and then takes
// one of two ways: a model with a reference text gives one item, a model without gives one item
// for each keyed recording. Each return of 0 leaves the reason in *why, which LoadSpeakAnswer
// passes on to FailPackage.
int EvaluateManager::MakeSpeakItems(const proto::EvaluateJob& job, int round, std::string* why) {
  const std::string folder = GetAnswerPath(options_.programDir, job);
  LogInfo("openPath:" + folder);
  std::vector<std::string> files;
  GetFolderFiles(folder, &files);
  LogInfo("containFiles.size:" + std::to_string(files.size()));
  std::string ansPath;
  std::map<std::string, std::string> recordings;
  for (const std::string& path : files) {
    std::string name = std::filesystem::path(path).filename().string();
    // The test looks for "txt" anywhere in the name, and the last match of the walk becomes the
    // answer file. Recordings are kept by key, so of "1_3.wav" and "2_3.wav" only the one visited
    // later remains, under "3".
    if (name.find("txt") != std::string::npos) {
      ansPath = path;
    } else if (name.find("wav") != std::string::npos) {
      std::string key = RecordingKey(name);
      if (!key.empty()) recordings[key] = path;
    }
  }
  LogInfo("ansPath:" + ansPath);
  std::string text;
  if (ansPath.empty() || !ReadAnswerText(ansPath, &text)) {
    *why = "ansFp==NULL";
    LogInfo(*why);
    return 0;
  }
  const AnswerItemFile item = ReadAnswerItemFile(text);
  if (!item.problem.empty()) {
    // The model type is logged once the file's own model type was found.
    if (item.problem == "String2==NULL") LogInfo("modelType=" + std::to_string(job.model_type));
    *why = item.problem;
    LogInfo(*why);
    return 0;
  }
  LogInfo("modelType=" + std::to_string(job.model_type));
  const std::string& modelId = item.modelId;
  LogInfo("modelId=" + modelId);
  // Must come before the lookup: a package can arrive while the fetches of message 101 are still
  // running. The wait is bounded, so the lookup below can still find nothing.
  WaitForReferenceAnswers();
  StandardAnswer answer;
  {
    MutexLock guard(lock_);
    // A model that is not in the table yields a blank answer; its empty text leads to the list
    // branch, which refuses the package for want of an answer list.
    answer = m_standardAnswerMap[job.exam_no][modelId];
  }
  LogInfo("content.ansText=" + answer.ansText);
  LogInfo("content.anslist=" + answer.anslist);
  if (answer.ansText.empty()) return PushAnswerListItems(job, round, recordings, why);
  if (!answer.anslist.empty()) {
    *why = "参考答案既有答案文本又有答案列表";
    return 0;
  }
  if (!item.recordingName) {
    *why = "ques_list 中没有该题的录音";
    return 0;
  }
  const std::string& recordingName = *item.recordingName;
  // The name comes out of the answer file and becomes part of a path, so it is refused when it
  // holds a slash or "..", which could lead out of the package folder.
  if (recordingName.find('/') != std::string::npos || recordingName.find("..") != std::string::npos) {
    *why = "录音文件名不合法：" + recordingName;
    LogInfo(*why);
    return 0;
  }
  if (item.hasOtherList) {
    m_otherListPathMap.Set(std::to_string(job.uid) + "_" + std::to_string(job.model_id), ansPath);
  }
  const std::string recording = folder + "/" + recordingName + ".wav";
  // This lookup serves only the log line; the item gets the path built from the folder and the
  // recording name.
  auto found = recordings.find(recordingName);
  LogInfo("audioMap地址：" + (found == recordings.end() ? std::string() : found->second));
  PushAnswerTextItem(job, round, recording);
  return 1;
}

// Fills in what the items of a package have in common. The caller still has to set the answer id,
// reference text, recording path, core type, pool flag and list mark, and to stamp the item before
// handing it over.
EvaluateAnswerItem EvaluateManager::MakeItem(const proto::EvaluateJob& job, const StandardAnswer& answer) {
  EvaluateAnswerItem info;
  info.uid = std::to_string(job.uid);
  info.examNo = job.exam_no;
  info.modelId = answer.modelId;
  info.modelType = answer.modelType;
  return info;
}

// Goes over the recordings twice: the first pass only checks, the second queues. A result of 0
// therefore means that nothing was queued; with recordings "1", "2" and "3" and no text for "3",
// the first two are not queued either.
int EvaluateManager::PushAnswerListItems(const proto::EvaluateJob& job, int round,
                                         const std::map<std::string, std::string>& recordings, std::string* why) {
  StandardAnswer answer;
  {
    MutexLock guard(lock_);
    answer = m_standardAnswerMap[job.exam_no][std::to_string(job.model_id)];
  }
  m_ansLimitMap.Set(std::to_string(job.model_id), static_cast<int>(recordings.size()));
  rapidjson::Document list;
  if (!ParseJsonBounded(answer.anslist, list) || !list.IsObject() || !list.HasMember("answer_list") ||
      !list["answer_list"].IsObject()) {
    *why = "没有参考答案";
    return 0;
  }
  if (recordings.empty()) {
    *why = "答案包中没有录音";
    return 0;
  }
  // Every recording needs its reference text: a package is scored whole or
  // not at all, since it goes to the storage whole.
  const rapidjson::Value& texts = list["answer_list"];
  for (const auto& [key, path] : recordings) {
    if (!texts.HasMember(key.c_str()) || !texts[key.c_str()].IsString()) {
      *why = "录音" + key + "没有参考答案";
      return 0;
    }
  }
  for (const auto& [key, path] : recordings) {
    EvaluateAnswerItem info = MakeItem(job, answer);
    info.ansId = key;
    info.refText = texts[key.c_str()].GetString();
    info.audioPath = path;
    {
      MutexLock guard(lock_);
      // The configuration is keyed by model and answer id, so recording "3" of model 5 reads
      // "5_3". A missing entry gives an empty core type and pool flag.
      auto pair = m_modelConfigMap[job.exam_no][info.modelId + "_" + key];
      info.coreType = pair.first;
      info.poolFlag = pair.second;
    }
    info.answerList = true;
    // The round and recording number have to be in the item before it is handed to the scoring
    // side, since they decide later whether its result is still the current one.
    StampItem(info, round);
    if (evaluate_) evaluate_->BuildStartParam(info);
  }
  return static_cast<int>(recordings.size());
}

// Queues the single item of a model with one reference text. Its answer id is fixed at "0", so
// model 5 takes its core type and pool flag from the entry "5_0".
void EvaluateManager::PushAnswerTextItem(const proto::EvaluateJob& job, int round, const std::string& recording) {
  StandardAnswer answer;
  {
    MutexLock guard(lock_);
    answer = m_standardAnswerMap[job.exam_no][std::to_string(job.model_id)];
  }
  EvaluateAnswerItem info = MakeItem(job, answer);
  info.ansId = "0";
  info.refText = answer.ansText;
  info.audioPath = recording;
  {
    MutexLock guard(lock_);
    auto pair = m_modelConfigMap[job.exam_no][info.modelId + "_0"];
    info.coreType = pair.first;
    info.poolFlag = pair.second;
  }
  info.answerList = false;
  StampItem(info, round);
  if (evaluate_) evaluate_->BuildStartParam(info);
}

// Only works out and remembers where the listening answers lie, such as "5.txt" in the package
// folder for model 5; the file is not opened here. A later message for the same student and exam
// replaces the path.
void EvaluateManager::OnRecvListenAnswer(const wire::Bytes& msg) {
  auto job = proto::EvaluateJob::Decode(msg);
  if (!job) return;
  if (!IsSafeExamNo(job->exam_no)) {
    LogInfo("考试编号不合法，听力信息丢弃");
    return;
  }
  const std::string path = GetAnswerPath(options_.programDir, *job) + "/" + std::to_string(job->model_id) + ".txt";
  LogInfo("收到监考机传来的听力信息, examId=" + std::to_string(job->exam_id) + ", examNo=" + job->exam_no +
          ", modelId=" + std::to_string(job->model_id) + ", uid=" + std::to_string(job->uid));
  MutexLock guard(lock_);
  m_listenAnsPathMap[job->exam_no][std::to_string(job->uid)] = path;
}

// Opens an exam under its number and carries over what is stored under the number in request_id:
// exam id, token, configuration and reference answers. All tables change under one hold of lock_,
// so that other threads never see an exam that is only half switched.
void EvaluateManager::OnRecvExamInfo(const wire::Bytes& msg) {
  LogInfo("监考机开始考试，收到监考机传来的考试信息");
  auto info = proto::EvalExamInfo::Decode(msg);
  if (!info) return;
  const std::string examNo = info->exam_no;
  const std::string oldExamNo = info->request_id;
  if (!IsSafeExamNo(examNo)) {
    LogInfo("考试编号不合法，考试信息丢弃");
    return;
  }
  std::string examId;
  {
    MutexLock guard(lock_);
    m_examNo = examNo;
    // OnRecvEvaluateEnd notes this count and FinishEvaluateEnd compares it, which is how an end
    // that had to wait finds out that the number was opened again.
    ++examOpened_[examNo];
    m_testMode = info->test_mode;
    m_totalAnsNumMap[examNo] = info->ans_num;
    m_totalStudentNumMap[examNo] = info->student_count;
    m_schoolIdMap[examNo] = std::to_string(info->school_id);
    m_teacherIdMap[examNo] = std::to_string(info->teacher_uid);
    m_contentIdMap[examNo] = std::to_string(info->content_id);
    m_examNumMap[examNo] = info->exam_num;
    m_examNameMap[examNo] = info->exam_name;
    // With old number "T1" and new number "23", the entry of "T1" ends up under "23" and "T1" is
    // gone. When both numbers are equal the erase must be skipped, or it would remove the entry
    // just written. If the old number has no entry, the new one is set to an empty value.
    auto move = [&](auto& table) {
      auto copy = table.count(oldExamNo) ? table[oldExamNo] : typename std::decay_t<decltype(table)>::mapped_type{};
      table[examNo] = copy;
      if (examNo != oldExamNo) table.erase(oldExamNo);
    };
    move(m_examIdMap);
    move(m_tokenMap);
    move(m_modelConfigMap);
    move(m_standardAnswerMap);
    examId = m_examIdMap[examNo];
  }
  LogInfo("totalAnsNum：" + std::to_string(info->ans_num));
  LogInfo("totalStudentNum：" + std::to_string(info->student_count));
  LogInfo("ExamNum：" + std::to_string(info->exam_num));
  LogInfo("schoolId：" + std::to_string(info->school_id));
  LogInfo("teacherId：" + std::to_string(info->teacher_uid));
  LogInfo("ExamId：" + examId);
  LogInfo("ExamNo：" + examNo);
  LogInfo("ExamName：" + info->exam_name);
  LogInfo("ContentId：" + std::to_string(info->content_id));
  LogInfo("oldExamNo：" + oldExamNo);
}

// Drops the reference answers, configuration, results and listening paths of one exam. The
// PackStatus objects themselves stay in the table, because running tasks may hold references to
// them; only their unscored answers are cleared.
void EvaluateManager::Reset(const std::string& examNo) {
  MutexLock guard(lock_);
  m_standardAnswerMap.erase(examNo);
  m_modelConfigMap.erase(examNo);
  m_ansResultMap.erase(examNo);
  m_shortModelMap.erase(examNo);
  {
    // Taken while lock_ is held, in the order the class declares; taking the two the other way
    // round elsewhere could deadlock.
    MutexLock ans(m_ansLock);
    m_ansIdMap.erase(examNo);
  }
  m_longModelMap.erase(examNo);
  m_listenAnsPathMap.erase(examNo);
  // The exam's results are gone, and with them what was missing from them.
  const std::string suffix = PackKey("", examNo);
  for (auto& [key, pack] : map_uid_packstatus) {
    // A key belongs to the exam when it ends with what PackKey gives for an empty uid. The length
    // is compared first because the sizes are unsigned and the subtraction would wrap round for a
    // shorter key.
    if (key.size() >= suffix.size() && key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0) {
      pack->ForgetUnscored();
    }
  }
  LogInfo("EvaluateManager::Reset");
}

// Finishes the exam at once when nothing of it is in progress, and otherwise leaves that to a
// waiting task, so the receive thread is not held up and can still take in messages.
void EvaluateManager::OnRecvEvaluateEnd(const wire::Bytes& msg) {
  LogInfo("收到监考机传来的评分结束消息");
  auto end = proto::EvalEndInfo::Decode(msg);
  if (!end) return;
  if (!IsSafeExamNo(end->exam_no)) {
    // The number names a folder that is deleted below: nothing is done.
    LogInfo("考试编号不合法，评分结束消息丢弃");
    return;
  }
  int opened = 0;
  {
    MutexLock guard(lock_);
    // The insertion fails when an end of this exam is already waiting, so a repeated message
    // starts no second clean-up. FinishEvaluateEnd takes the mark away again.
    if (!endingExams_.insert(end->exam_no).second) {
      LogInfo("评分结束已在等待答案评分完成，examNo=" + end->exam_no);
      return;
    }
    // If the count is 2 here and a new exam information raises it to 3 during the wait,
    // FinishEvaluateEnd sees the difference and keeps the data.
    opened = examOpened_[end->exam_no];
  }
  if (ExamSettled(end->exam_no)) {
    FinishEvaluateEnd(*end, opened);
    return;
  }
  // Answers of the exam are still being scored: their results, their
  // recordings and the students' earlier results stay until they are in.
  LogInfo("考试仍有答案在评分，评分全部结束后再清除，examNo=" + end->exam_no);
  // When no task can be started the mark has to go, or each later end message for this exam would
  // be dropped as a repetition.
  if (!threads_.Start([this, ending = *end, opened] { EndWhenSettled(ending, opened); })) {
    MutexLock guard(lock_);
    endingExams_.erase(end->exam_no);
  }
}

// True only if no student of the exam has a package loading, an answer pending, a result being
// booked or a document being built; an exam without students in the table counts as settled. It
// takes lock_ itself, so the caller must not hold it, and the answer holds only for the moment of
// the scan.
bool EvaluateManager::ExamSettled(const std::string& examNo) {
  const std::string suffix = PackKey("", examNo);
  MutexLock guard(lock_);
  for (const auto& [key, pack] : map_uid_packstatus) {
    if (key.size() < suffix.size() || key.compare(key.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
    if (pack->cntEvaluatedPackNum > 0 || pack->loadingPackages > 0 || pack->booking > 0 || pack->building > 0) {
      return false;
    }
  }
  return true;
}

// Looks again every 100 ms with lock_ free in between, so that the results it waits for can be
// booked. The wait has no time limit of its own; it ends when the exam settles or the process
// stops.
void EvaluateManager::EndWhenSettled(const proto::EvalEndInfo& end, int opened) {
  while (!ExamSettled(end.exam_no)) {
    // The process ends: what is in flight is left as it is.
    if (Pause(100)) return;
  }
  FinishEvaluateEnd(end, opened);
}

// Runs either on the receive thread or in the waiting task. The mark is removed and the open count
// compared under one hold of the lock, and the exam information is sent whether or not the data is
// cleared.
void EvaluateManager::FinishEvaluateEnd(const proto::EvalEndInfo& end, int opened) {
  bool reopened;
  {
    MutexLock guard(lock_);
    endingExams_.erase(end.exam_no);
    reopened = examOpened_[end.exam_no] != opened;
  }
  if (reopened) {
    // The exam number was opened again meanwhile: what it holds now is the
    // new session's.
    LogInfo("考试编号已重新开始，保留其评分数据，examNo=" + end.exam_no);
    SendExamInfo(end.exam_no);
    return;
  }
  if (upload_) upload_->Reset(end.exam_no);
  Reset(end.exam_no);
  SendExamInfo(end.exam_no);
  // The same folder that GetAnswerPath puts the packages in. The exam number was checked by
  // OnRecvEvaluateEnd before it could reach this path.
  const std::string examFolder = options_.programDir + "/upload/" + std::to_string(end.exam_id) + "/" + end.exam_no;
  std::error_code error;
  // The paths are collected first and deleted after the walk, so that the directory does not
  // change under its iterator.
  std::vector<std::string> doomed;
  for (const auto& entry : std::filesystem::directory_iterator(examFolder, error)) {
    const std::string name = entry.path().filename().string();
    if (name == end.exam_no) continue;
    // Packed files stay and unpacked folders go: "7_A1_3_12_5.zip" is kept while "7_A1_3_12_5" is
    // deleted. A folder whose own name ends in ".zip" is deleted as well.
    if (entry.path().extension() == ".zip" && !entry.is_directory(error)) continue;
    doomed.push_back(entry.path().string());
  }
  for (const std::string& path : doomed) DeleteAnsFile(path);
}
