// Reference answers and the question-type configuration: message 101, the
// calls getkyanswer and getmodelconfig, their bounded retries and messages
// 102 and 116.
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <chrono>

#include "base/jsondoc.h"
#include "Davizevo/daylog.h"
#include "Davizevo/evaluatemanager.h"
#include "Davizevo/helpers.h"

namespace {

// Retries after the first request: failures 1 to 3 each start another one, the fourth gives up.
constexpr int kAnswerRetries = 3;
// How long a package waits for the reference answers being fetched: longer
// than the fetch's four tries take.
constexpr std::chrono::seconds kReferenceWait{90};

// Gives the number 7 and the string "7" the same text, so that map keys match whichever form the
// server sends. A missing member or another type gives an empty string.
std::string GetJsonString(const rapidjson::Value& row, const char* name) {
  if (!row.IsObject() || !row.HasMember(name)) return "";
  const rapidjson::Value& v = row[name];
  if (v.IsString()) return v.GetString();
  if (v.IsInt()) return std::to_string(v.GetInt());
  return "";
}

int32_t GetJsonInt(const rapidjson::Value& row, const char* name) {
  if (!row.IsObject() || !row.HasMember(name)) return 0;
  const rapidjson::Value& v = row[name];
  if (v.IsInt()) return v.GetInt();
  if (v.IsString()) return AtoI(v.GetString());
  return 0;
}

// The order of the checks matters: rapidjson allows HasMember on objects only, and a member may be
// read only once it is known to exist.
bool DataRows(rapidjson::Document& doc, const std::string& reply) {
  return ParseJsonBounded(reply, doc) && doc.IsObject() && doc.HasMember("data") && doc["data"].IsArray();
}

}  // namespace

// An empty or unreadable reply counts as status 1, so a failed transfer takes the same retry path
// as an error reported by the server. 0 is success.
int GetResponseStatus(const std::string& reply) {
  if (reply.empty()) return 1;
  rapidjson::Document doc;
  if (!ParseJsonBounded(reply, doc) || !doc.IsObject() || !doc.HasMember("status") || !doc["status"].IsInt()) return 1;
  return doc["status"].GetInt();
}

std::vector<StandardAnswer> ParseStandardAnswer(const std::string& reply) {
  std::vector<StandardAnswer> out;
  rapidjson::Document doc;
  if (!DataRows(doc, reply)) return out;
  for (const auto& row : doc["data"].GetArray()) {
    StandardAnswer answer;
    answer.modelId = GetJsonString(row, "model_id");
    answer.modelType = GetJsonString(row, "model_type");
    // A row with answer_text is settled by it, even when its value is unusable and gives an empty
    // text; answer_list is looked at only without it.
    if (row.IsObject() && row.HasMember("answer_text")) {
      answer.ansText = GetJsonString(row, "answer_text");
    } else if (row.IsObject() && row.HasMember("answer_list") && row["answer_list"].IsObject()) {
      // The object is written out again under its own name: {"1":"a"} is kept as
      // {"answer_list":{"1":"a"}}.
      rapidjson::StringBuffer buffer;
      rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
      w.StartObject();
      w.Key("answer_list");
      row["answer_list"].Accept(w);
      w.EndObject();
      answer.anslist = buffer.GetString();
    }
    out.push_back(answer);
  }
  return out;
}

ModelConfigTable ParseModelConfig(const std::string& reply, const std::string& examNo) {
  ModelConfigTable table;
  rapidjson::Document doc;
  if (!DataRows(doc, reply)) return table;
  auto& entries = table[examNo];
  for (const auto& row : doc["data"].GetArray()) {
    // model_id 12 and ques_id "3" give the key "12_3"; a missing number becomes 0.
    std::string key = std::to_string(GetJsonInt(row, "model_id")) + "_" + std::to_string(GetJsonInt(row, "ques_id"));
    // emplace keeps the first row when a key occurs twice.
    entries.emplace(key,
                    std::make_pair(GetJsonString(row, "score_type"), std::to_string(GetJsonInt(row, "response_type"))));
  }
  return table;
}

void EvaluateManager::OnRecvStandardAnswerInfo(const wire::Bytes& msg) {
  LogInfo("收到监考机传来的获取标准答案所需信息");
  auto info = proto::EvalAnswerInfo::Decode(msg);
  if (!info) return;
  if (!IsSafeExamNo(info->request_id)) {
    LogInfo("考试编号不合法，消息丢弃");
    return;
  }
  // Registered before the token is first logged below.
  AddLogSecret(info->token);
  {
    MutexLock guard(lock_);
    m_examNo = info->request_id;
    m_examIdMap[m_examNo] = std::to_string(info->exam_id);
    m_tokenMap[m_examNo] = info->token;
    m_answerRetryCount = 0;
    m_configRetryCount = 0;
    // Both flags go up before the calls start. Raised later, they could overwrite the clearing
    // done by a quick reply, and packages would wait for the full time limit.
    answersFetching_ = true;
    configFetching_ = true;
  }
  LogInfo("ExamId：" + std::to_string(info->exam_id));
  LogInfo("允许登录时的ExamNo：" + info->request_id);
  LogInfo("Token：" + info->token);
  FetchStandardAnswer();
  FetchModelConfig();
}

// Uses the exam that is current when the call is built, so a retry after a newer message 101
// carries the newer exam's id and token.
WebCall EvaluateManager::FetchCall(const char* name) {
  MutexLock guard(lock_);
  WebCall call;
  call.name = name;
  call.Add("exam_id", m_examIdMap[m_examNo]).Add("_token", m_tokenMap[m_examNo]);
  return call;
}

void EvaluateManager::FetchStandardAnswer() {
  WebCall call = FetchCall("getkyanswer");
  CCurlMulti::asyncCallCb(
      call,
      [this](CurlRequest* record) {
        // The callback owns the record and frees it on return. It also captures this, so the
        // manager must outlive its calls.
        std::unique_ptr<CurlRequest> owned(record);
        OnGetStandardAnswer(owned->response);
      },
      0);
  LogInfo("获取标准答案request=" + call.EncodedText());
}

void EvaluateManager::FetchModelConfig() {
  WebCall call = FetchCall("getmodelconfig");
  CCurlMulti::asyncCallCb(
      call,
      [this](CurlRequest* record) {
        std::unique_ptr<CurlRequest> owned(record);
        OnGetModelConfig(owned->response);
      },
      0);
  LogInfo("获取口语题型配置信息，request=" + call.EncodedText());
}

void EvaluateManager::WaitForReferenceAnswers() {
  const auto deadline = std::chrono::steady_clock::now() + kReferenceWait;
  // Locks for each look only, so that the reply handlers can take lock_ and clear the flags
  // between looks.
  auto fetching = [this] {
    MutexLock guard(lock_);
    return answersFetching_ || configFetching_;
  };
  if (!fetching()) return;
  LogInfo("参考答案获取中，答案包等待");
  // Returns without a result when time runs out or the pause is broken off, so the caller cannot
  // take it that the answers have arrived.
  while (fetching() && std::chrono::steady_clock::now() < deadline) {
    if (Pause(100)) return;
  }
}

void EvaluateManager::OnGetStandardAnswer(const std::string& reply) {
  if (GetResponseStatus(reply) == 0) {
    std::vector<StandardAnswer> answers = ParseStandardAnswer(reply);
    {
      MutexLock guard(lock_);
      // Stored in the same locked block that clears the flag: whoever sees the flag down finds the
      // answers in place. Of two rows with one model id the later stays.
      for (const auto& answer : answers) m_standardAnswerMap[m_examNo][answer.modelId] = answer;
      answersFetching_ = false;
    }
    LogInfo("获取标准答案成功，题型数=" + std::to_string(answers.size()));
    return;
  }
  LogInfo("获取标准答案失败");
  int count;
  {
    MutexLock guard(lock_);
    count = ++m_answerRetryCount;
  }
  // Counted before the test, so 1, 2 and 3 go on to a new request and 4 ends the fetch. The flag
  // stays up during the retries, which keeps waiting packages waiting.
  if (count > kAnswerRetries) {
    {
      MutexLock guard(lock_);
      answersFetching_ = false;
    }
    SendAnswerFetchFailed();
    LogInfo("即时评分获取标准答案重试三次都失败，通知监考机走离线评分");
    return;
  }
  WebCall call = FetchCall("getkyanswer");
  CCurlMulti::asyncCallCb(
      call,
      [this](CurlRequest* record) {
        std::unique_ptr<CurlRequest> owned(record);
        OnGetStandardAnswer(owned->response);
      },
      0);
  LogInfo("获取标准答案重试第" + std::to_string(count) + "次");
}

void EvaluateManager::OnGetModelConfig(const std::string& reply) {
  if (GetResponseStatus(reply) == 0) {
    {
      MutexLock guard(lock_);
      // Replaces the whole table, other exams' entries included. A reply with status 0 but no data
      // array leaves it empty.
      m_modelConfigMap = ParseModelConfig(reply, m_examNo);
      configFetching_ = false;
    }
    LogInfo("获取口语题型配置信息成功");
    return;
  }
  LogInfo("获取题型配置信息失败");
  int count;
  {
    MutexLock guard(lock_);
    // The old value is taken, unlike in OnGetStandardAnswer: the first failure gives 0 and one
    // more request, the second gives 1 and ends the fetch.
    count = m_configRetryCount++;
  }
  if (count != 0) {
    {
      MutexLock guard(lock_);
      configFetching_ = false;
    }
    SendModelConfigFailed();
    return;
  }
  WebCall call = FetchCall("getmodelconfig");
  CCurlMulti::asyncCallCb(
      call,
      [this](CurlRequest* record) {
        std::unique_ptr<CurlRequest> owned(record);
        OnGetModelConfig(owned->response);
      },
      0);
  LogInfo("第二次获取口语题型配置信息，request=" + call.EncodedText());
}
