#include "teacher/services/zhugeutil.h"

#include <glog/logging.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "base/curlmulti.h"
#include "platform/win/site.h"
#include "teacher/foundation/globalstate.h"
#include "teacher/foundation/settingsfiles.h"
#include "teacher/foundation/tool.h"

namespace {

constexpr const char* kDefaultAppKey = "9f0c27d4e815b3a6c7e02f49d1b8a563";
constexpr const char* kAnonymousUid = "000000";
// What the web client's analytics upload is told; nobody reads the reply.
constexpr UINT kZhugeMsg = 10;
constexpr WPARAM kZhugeWParam = 20;

// The analytics session of this run of the console; 0 until it begins.
std::atomic<int32_t>& Session() {
  static std::atomic<int32_t> id{0};
  return id;
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

void WriteText(Writer& writer, const std::string& text) {
  std::string utf8 = AnsiToUtf8(text);
  writer.String(utf8.c_str(), static_cast<rapidjson::SizeType>(utf8.size()));
}

void WriteMember(Writer& writer, const char* name, const std::string& value) {
  writer.Key(name);
  WriteText(writer, value);
}

}  // namespace

void ZhugeUtil::InitSession() {
  int32_t expected = 0;
  // Only the low 32 bits of the millisecond clock are kept.
  auto low = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(NowMs())));
  Session().compare_exchange_strong(expected, low);
}

int32_t ZhugeUtil::SessionId() { return Session().load(); }

void ZhugeUtil::TrackEvent(const std::string& eventName) { ZhuGe(eventName, nullptr, nullptr, 0); }

void ZhugeUtil::TrackEventProps(const std::string& eventName, const std::vector<std::string>& names,
                                const std::vector<std::string>& values, int count) {
  ZhuGe(eventName, &names, &values, count);
}

ZhugeEvent ZhugeUtil::MakeEvent(const std::string& eventName, const std::vector<std::string>* names,
                                const std::vector<std::string>* values, int count) {
  ZhugeEvent event;
  event.appKey = SiteSetting("analytics_app_key", kDefaultAppKey);
  event.timeMs = NowMs();
  event.name = eventName;
  event.uid = g_uidStr.Get();
  if (event.uid.empty()) event.uid = kAnonymousUid;
  event.session = SessionId();
  event.version = GetIniValue("current", "vureziva", kDefaultVersionTag, "");
  // The machine identity, never anything of the teacher's session token.
  event.deviceId = g_pcInfoStr.Get();
  if (names != nullptr && values != nullptr) {
    size_t n = std::min({static_cast<size_t>(std::max(count, 0)), names->size(), values->size()});
    for (size_t i = 0; i < n; ++i) event.props.emplace_back((*names)[i], (*values)[i]);
  }
  return event;
}

std::string ZhugeUtil::EventJson(const ZhugeEvent& event) {
  rapidjson::StringBuffer buffer;
  Writer writer(buffer);
  writer.StartObject();
  WriteMember(writer, "ak", event.appKey);
  WriteMember(writer, "dt", "evt");
  WriteMember(writer, "pl", "js");
  writer.Key("pr");
  writer.StartObject();
  writer.Key("$ct");
  writer.Int64(event.timeMs);
  WriteMember(writer, "$eid", event.name);
  WriteMember(writer, "$cuid", event.uid);
  writer.Key("$sid");
  writer.Int(event.session);
  WriteMember(writer, "$vn", event.version);
  WriteMember(writer, "$os", "windows");
  for (const auto& [name, value] : event.props) {
    std::string key = AnsiToUtf8(name);
    writer.Key(key.c_str(), static_cast<rapidjson::SizeType>(key.size()));
    WriteText(writer, value);
  }
  writer.EndObject();
  writer.Key("usr");
  writer.StartObject();
  WriteMember(writer, "did", event.deviceId);
  writer.EndObject();
  writer.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

void ZhugeUtil::ZhuGe(const std::string& eventName, const std::vector<std::string>* names,
                      const std::vector<std::string>* values, int count) {
  ZhugeEvent event = MakeEvent(eventName, names, values, count);
  LOG(INFO) << "ZhugeUtil::ZhuGe Data EventName = " << event.name;
  LOG(INFO) << "ZhugeUtil::ZhuGe Data version = " << event.version;
  for (const auto& prop : event.props) LOG(INFO) << "ZhugeUtil::ZhuGe Data Event Key Value = " << prop.first;
  CCurlMulti::postZhuge(EventJson(event), kZhugeMsg, kZhugeWParam);
}
