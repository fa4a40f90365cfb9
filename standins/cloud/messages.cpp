#include "standins/cloud/messages.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cctype>

#include "standins/cloud/digest.h"

namespace cloud {
namespace {

using Value = rapidjson::Value;

std::string toJson(const Value& v) {
  rapidjson::StringBuffer buf;
  rapidjson::Writer<rapidjson::StringBuffer> w(buf);
  v.Accept(w);
  return buf.GetString();
}

const Value* member(const Value& obj, const char* name) {
  if (!obj.IsObject()) return nullptr;
  auto it = obj.FindMember(name);
  return it == obj.MemberEnd() ? nullptr : &it->value;
}

const char* stringMember(const Value& obj, const char* name) {
  const Value* v = member(obj, name);
  return v && v->IsString() ? v->GetString() : nullptr;
}

bool isDecimal(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Checks "applicationId", "timestamp" and "sig" of an app block.
// Returns the problem and its errId, or an empty text.
std::string checkAppBlock(const Value& app, const Credentials& creds, std::string& appId, std::string& timestamp,
                          bool& sigOk, int& errId) {
  errId = 41001;
  const char* id = stringMember(app, "applicationId");
  const char* ts = stringMember(app, "timestamp");
  const char* sig = stringMember(app, "sig");
  if (!id || !*id) return "app.applicationId missing or empty";
  if (!ts || !isDecimal(ts)) return "app.timestamp is not decimal text";
  if (!sig) return "app.sig missing";
  appId = id;
  timestamp = ts;
  sigOk = signatureFor(id, ts, creds.secretKey) == sig;
  errId = 41002;
  if (!creds.appKey.empty() && appId != creds.appKey) return "unknown applicationId " + appId;
  if (!sigOk) return "app.sig does not match";
  errId = 0;
  return {};
}

std::string checkSdkBlock(const Value& sdk) {
  static const char* numbers[] = {"version", "source", "protocol"};
  static const char* texts[] = {"arch", "os", "os_version", "product"};
  if (!sdk.IsObject()) return "param.sdk is not an object";
  for (const char* n : numbers) {
    const Value* v = member(sdk, n);
    if (!v || !v->IsInt()) return std::string("param.sdk.") + n + " is not a number";
  }
  for (const char* t : texts)
    if (!stringMember(sdk, t)) return std::string("param.sdk.") + t + " is not a text";
  return {};
}

std::string checkAudioBlock(const Value& audio, StartInfo& info) {
  if (!audio.IsObject()) return "param.audio is not an object";
  const char* type = stringMember(audio, "audioType");
  if (!type) return "param.audio.audioType missing";
  info.audioType = type;
  if (info.audioType != "wav" && info.audioType != "ogg") return {};
  const Value* rate = member(audio, "sampleRate");
  const Value* channel = member(audio, "channel");
  const Value* bytes = member(audio, "sampleBytes");
  if (!rate || !rate->IsInt() || (rate->GetInt() != 8000 && rate->GetInt() != 16000))
    return "param.audio.sampleRate is not 8000 or 16000";
  if (!channel || !channel->IsInt() || channel->GetInt() != 1) return "param.audio.channel is not 1";
  if (!bytes || !bytes->IsInt() || bytes->GetInt() != 2) return "param.audio.sampleBytes is not 2";
  info.sampleRate = rate->GetInt();
  return {};
}

}  // namespace

std::string signatureFor(std::string_view appKey, std::string_view timestamp, std::string_view secretKey) {
  std::string text(appKey);
  text += timestamp;
  text += secretKey;
  return sha1Hex(text);
}

ConnectInfo checkConnectMessage(std::string_view text, const Credentials& creds) {
  ConnectInfo info;
  info.errId = 41001;
  rapidjson::Document doc;
  doc.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
  if (doc.HasParseError() || !doc.IsObject()) {
    info.problem = "connect message is not a JSON object";
    return info;
  }
  const char* cmd = stringMember(doc, "cmd");
  if (!cmd || std::string_view(cmd) != "connect") {
    info.problem = "first message is not cmd \"connect\"";
    return info;
  }
  const Value* param = member(doc, "param");
  const Value* sdk = param ? member(*param, "sdk") : nullptr;
  const Value* app = param ? member(*param, "app") : nullptr;
  if (!sdk || !app || !app->IsObject()) {
    info.problem = "connect message lacks param.sdk or param.app";
    return info;
  }
  info.sdkJson = toJson(*sdk);
  info.problem = checkSdkBlock(*sdk);
  if (!info.problem.empty()) return info;
  info.problem = checkAppBlock(*app, creds, info.applicationId, info.timestamp, info.sigOk, info.errId);
  info.ok = info.problem.empty();
  return info;
}

StartInfo checkStartMessage(std::string_view text, const ConnectInfo& connect, const Credentials& creds) {
  StartInfo info;
  info.errId = 41003;
  rapidjson::Document doc;
  doc.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
  if (doc.HasParseError() || !doc.IsObject()) {
    info.problem = "start message is not a JSON object";
    return info;
  }
  const char* cmd = stringMember(doc, "cmd");
  const Value* param = member(doc, "param");
  if (!cmd || std::string_view(cmd) != "start" || !param || !param->IsObject()) {
    info.problem = "message is not cmd \"start\" with a param object";
    return info;
  }
  info.paramJson = toJson(*param);
  const Value* request = member(*param, "request");
  if (!request || !request->IsObject()) {
    info.problem = "param.request missing";
    return info;
  }
  info.requestJson = toJson(*request);
  const char* tokenId = stringMember(*request, "tokenId");
  if (tokenId) info.tokenId = tokenId;
  const char* coreType = stringMember(*request, "coreType");
  if (!coreType) {
    info.problem = "param.request.coreType missing";
    return info;
  }
  info.coreType = coreType;
  if (!tokenId) {
    info.problem = "param.request.tokenId missing";
    return info;
  }
  const char* refText = stringMember(*request, "refText");
  if (refText) info.refText = refText;
  const Value* app = member(*param, "app");
  if (!app || !app->IsObject()) {
    info.problem = "param.app missing";
    return info;
  }
  std::string appId, timestamp;
  int errId = 0;
  info.problem = checkAppBlock(*app, creds, appId, timestamp, info.sigOk, errId);
  if (!info.problem.empty()) {
    info.errId = errId == 41001 ? 41003 : errId;
    return info;
  }
  if (appId != connect.applicationId) {
    info.errId = 41002;
    info.problem = "start applicationId differs from the connect message's";
    return info;
  }
  const Value* audio = member(*param, "audio");
  if (!audio) {
    info.problem = "param.audio missing";
    return info;
  }
  info.problem = checkAudioBlock(*audio, info);
  if (!info.problem.empty()) return info;
  if (info.audioType != "wav" && info.audioType != "ogg") {
    info.errId = 41005;
    info.problem = "audio type \"" + info.audioType + "\" is not supported";
    return info;
  }
  info.ok = true;
  info.errId = 0;
  return info;
}

}  // namespace cloud
