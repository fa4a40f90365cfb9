// Scoring one answer: the start request, feeding the recording to an engine
// and the engine's result.
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "base/jsondoc.h"
#include "Davizevo/daylog.h"
#include "Davizevo/helpers.h"
#include "Davizevo/resultkind.h"
#include "Davizevo/voxemevaluate.h"

namespace {

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

void String(JsonWriter& w, const std::string& text) {
  w.String(text.c_str(), static_cast<rapidjson::SizeType>(text.size()));
}

constexpr int kNetworkError = 20009;
constexpr int kServiceTimeout = 20013;
constexpr int kNetworkTries = 3;
constexpr const char* kNoRunYet = "\x01";

}  // namespace

std::string GetModelTypeName(int modelType) {
  switch (modelType) {
    case 1:
      return "朗读";
    case 2:
      return "情景对话";
    case 3:
      return "口头表达";
    case 4:
      return "情景反应";
    case 5:
      return "听短文回答问题";
    case 6:
      return "信息转述";
    case 7:
      return "听选信息";
    case 8:
      return "回答问题";
    case 9:
      return "询问信息";
    case 10:
      return "单词";
    case 11:
      return "句子";
    case 201:
      return "模仿朗读";
    case 202:
      return "角色扮演";
    case 203:
      return "情景问答";
    case 204:
      return "听后记录转述";
    default:
      return "";
  }
}

std::string BuildStartRequest(const EvaluateAnswerItem& info) {
  rapidjson::StringBuffer out;
  JsonWriter w(out);
  w.StartObject();
  w.Key("coreProvideType");
  w.String("cloud");
  w.Key("app");
  w.StartObject();
  w.Key("userId");
  w.String("examClient");
  w.EndObject();
  w.Key("audio");
  w.StartObject();
  w.Key("audioType");
  w.String("wav");
  w.Key("sampleRate");
  w.Int(16000);
  w.Key("channel");
  w.Int(1);
  w.Key("sampleBytes");
  w.Int(2);
  w.EndObject();
  w.Key("request");
  w.StartObject();
  bool open = info.coreType.compare(0, 4, "open") == 0;
  w.Key("coreType");
  String(w, open ? std::string("open.eval") : info.coreType + ".eval");
  w.Key("refText");
  String(w, info.refText);
  if (open) {
    // "open" without a number after "-" asks for question type 0.
    size_t dash = info.coreType.find('-');
    w.Key("qType");
    w.Int(dash == std::string::npos ? 0 : AtoI(info.coreType.substr(dash + 1)));
  }
  w.Key("attachAudioUrl");
  w.Int(1);
  w.EndObject();
  w.EndObject();
  return out.GetString();
}

std::string BuildEngineConfig(const SiteKeys& keys, const std::string& time) {
  // The time text is pasted as it was read: it is the configuration's
  // service time-out, a bare JSON value.
  rapidjson::StringBuffer out;
  JsonWriter w(out);
  w.StartObject();
  w.Key("appKey");
  String(w, keys.appKey);
  w.Key("secretKey");
  String(w, keys.secretKey);
  w.EndObject();
  std::string text = out.GetString();
  text.pop_back();
  return text + ",\"cloud\":{\"enable\":1,\"serverTimeout\":" + time + "}}";
}

void CVoxemEvaluate::BuildStartParam(EvaluateAnswerItem info) {
  EvaluateQueueItem item{BuildStartRequest(info), info};
  LogInfo("评分文本：" + item.request);
  LogInfo("音频地址：" + info.audioPath);
  if (info.counted && sink_ != nullptr) sink_->CountPending(info);
  pushQueue(item);
}

FILE* CVoxemEvaluate::OpenAudio(const std::string& path) {
  // A recording that is still being written or moved may not open at once;
  // it gets a bounded number of tries so that the thread never spins on it.
  for (int attempt = 1; attempt <= options_.audioOpenTries; ++attempt) {
    FILE* file = std::fopen(path.c_str(), "rb+");
    if (file != nullptr) return file;
    LogInfo("打开音频失败，第" + std::to_string(attempt) + "次：" + path);
    if (attempt < options_.audioOpenTries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(options_.audioRetryDelayMs));
    }
  }
  return nullptr;
}

void CVoxemEvaluate::EvaluateAnswer(EvaluateEngine* slot) {
  {
    MutexLock guard(slot->runLock);
    // No library id is this text: a late callback of the slot's last run
    // finds itself stale until the new run has its id.
    slot->runId = kNoRunYet;
    slot->answerEnded = false;
    slot->openShares = 2;  // the feeding here and the final callback
  }
  FILE* file = OpenAudio(slot->info.audioPath);
  if (file == nullptr) {
    FailAnswer(slot, local_error::kNoAudio, "音频文件无法打开");
    slot->openShares = 1;
    EndShare(slot);
    return;
  }
  int started = StartRun(slot);
  if (started == 0) {
    slot->started = true;
    char piece[1024];
    size_t got = 0;
    while ((got = std::fread(piece, 1, sizeof piece, file)) > 0) {
      options_.api.feed(slot->handle, piece, static_cast<int>(got));
    }
  }
  if (slot->handle != nullptr) options_.api.stop(slot->handle);
  slot->started = false;
  LogInfo("fclose file：" + slot->info.audioPath);
  std::fclose(file);
  if (started != 0) {
    // No result will come for an evaluation that did not start.
    FailAnswer(slot, local_error::kNoEngine, slot->handle == nullptr ? "引擎不存在" : "引擎启动失败");
    slot->openShares = 1;
  }
  EndShare(slot);
}

int CVoxemEvaluate::StartRun(EvaluateEngine* slot) {
  if (slot->handle == nullptr) return -1;
  // The callback of the new run waits for its id here.
  MutexLock guard(slot->runLock);
  char id[64] = {};
  int started = options_.api.start(slot->handle, slot->request.c_str(), id, &evaluateResultCallback, slot);
  slot->runId = started == 0 ? std::string(id, strnlen(id, sizeof id)) : kNoRunYet;
  return started;
}

int CVoxemEvaluate::evaluateResultCallback(const void* usrdata, const char* id, int type, const void* message,
                                           int size) {
  auto* slot = static_cast<EvaluateEngine*>(const_cast<void*>(usrdata));
  CVoxemEvaluate* self = Instance();
  std::string text;
  if (message != nullptr && size > 0) text.assign(static_cast<const char*>(message), static_cast<size_t>(size));
  LogInfo("进入评分回调函数");
  if (self == nullptr || slot == nullptr) return 0;
  if (type == 0) {
    LogInfo("评分数据返回：" + text);
    LogInfo("回调返回无效数据");
    return 0;
  }
  if (type != 1) {
    // A binary piece (or a ping the service sent while the result is
    // awaited) is no result: the library keeps waiting for the result, and
    // ends the run with its service time-out when none comes.
    LogInfo("评分数据返回：(" + std::to_string(size) + " 字节非文本数据)");
    LogInfo("回调的数据不是jsonObject");
    return 0;
  }
  LogInfo("评分数据返回：" + text);
  MutexLock guard(slot->runLock);
  const std::string runId = id == nullptr ? std::string() : std::string(id);
  if (!slot->runId.empty() && slot->runId != runId) {
    LogInfo("评分回调不属于当前评分，忽略，id=" + runId);
    return 0;
  }
  self->HandleResult(slot, text);
  return 0;
}

void CVoxemEvaluate::HandleResult(EvaluateEngine* slot, const std::string& message) {
  // Final and partial as the library told them apart: a text it passed on
  // as partial is never taken for the end of the answer.
  const ResultKind kind = KindOfResult(message);
  rapidjson::Document doc;
  if (!ParseJsonBounded(message, doc) || !doc.IsObject()) {
    LogInfo("回调的数据不是jsonObject");
    if (kind.object && kind.partial && !kind.error) {
      LogInfo("中间评分结果无法读取，忽略，继续等待最终结果");
      return;
    }
    // Any other text the library hands on may have been the final result or
    // an error: the answer ends here, unscored.
    if (FailAnswer(slot, local_error::kUnreadableResult, "评分结果无法读取")) {
      EndShare(slot);
      LogInfo("执行完回调后" + PoolSizes());
    }
    return;
  }
  bool hasError = doc.HasMember("errId");
  if (!hasError && !kind.final) {
    LogInfo("中间评分结果，继续等待最终结果");
    return;
  }
  if (slot->answerEnded.exchange(true)) return;  // a second final result of one run
  EvaluateAnswerItem info = slot->info;
  info.success = true;
  info.score = 0.0f;
  if (!hasError) {
    if (sink_ != nullptr) sink_->OnEvaluateResult(info, message);
    EndShare(slot);
    LogInfo("执行完回调后" + PoolSizes());
    return;
  }
  info.success = false;
  const rapidjson::Value& errValue = doc["errId"];
  int errId = errValue.IsString() ? AtoI(errValue.GetString()) : errValue.IsInt() ? errValue.GetInt() : 0;
  proto::StudentEvaluateStatus record = FailureRecord(info, errId);
  if (sink_ != nullptr && sink_->Outdated(info)) {
    // Recorded again or trained again meanwhile: neither retried nor told.
    LogInfo("评分失败的答案已被新的作答取代，不再重试或上报，学生uid=" + info.uid + ", errId=" + std::to_string(errId));
  } else if (errId == kNetworkError || errId == kServiceTimeout) {
    LogInfo("评分因网络失败，学生uid=" + info.uid);
    int tries = AtoI(info.retryCount);
    if (tries < kNetworkTries) {
      info.retryCount = std::to_string(tries + 1);
      info.counted = false;
      BuildStartParam(info);
      EndShare(slot);
      LogInfo("网络原因重试后仍失败" + PoolSizes());
      return;
    }
    bool sent = sink_ != nullptr && sink_->SendFailureRecord(record);
    LogInfo("评分因网络失败, 向监考机发送评分异常, bRet = " + std::to_string(sent ? 1 : 0));
    if (sink_ != nullptr && !sink_->IsTestMode()) sink_->SendWarning(info, errId);
  } else if (sink_ != nullptr) {
    std::string call = sink_->WarningCall(info, errId);
    if (!sink_->IsTestMode()) sink_->SendWarning(info, errId);
    LogInfo("Sonvar评分失败，学生uid=" + info.uid + ", errId=" + std::to_string(errId));
    LogInfo("Sonvar评分失败，request=" + call);
    if (sink_->TrainingEnded(info)) {
      LogInfo("Sonvar评分失败且已结束此次训练");
    } else {
      sink_->SendFailureRecord(record);
      LogInfo("Sonvar评分失败,向监考机发送评分异常");
    }
  }
  if (sink_ != nullptr) sink_->OnEvaluateResult(info, message);
  EndShare(slot);
  LogInfo("执行完回调后" + PoolSizes());
}

proto::StudentEvaluateStatus CVoxemEvaluate::FailureRecord(const EvaluateAnswerItem& info, int errId) const {
  proto::StudentEvaluateStatus record;
  record.uid = AtoI(info.uid);
  record.model_id = AtoI(info.modelId);
  record.exam_no = info.examNo;
  record.file_name = ParentFolderName(info.audioPath) + ".zip";
  record.status = 0;
  record.report_type = 2;
  record.err_code = errId;
  return record;
}

// An answer that cannot be scored for a local reason ends like one the
// service refused: a failure record, and its pending count lowered.
bool CVoxemEvaluate::FailAnswer(EvaluateEngine* slot, int errId, const std::string& why) {
  if (slot->answerEnded.exchange(true)) return false;
  EvaluateAnswerItem info = slot->info;
  info.success = false;
  LogInfo("评分失败，学生uid=" + info.uid + ", modelId=" + info.modelId + ", ansId=" + info.ansId + "：" + why);
  if (sink_ != nullptr) {
    if (!sink_->Outdated(info)) sink_->SendFailureRecord(FailureRecord(info, errId));
    std::string result = "{\"errId\":" + std::to_string(errId) + ",\"error\":\"" + why + "\"}";
    sink_->OnEvaluateResult(info, result);
  }
  return true;
}
