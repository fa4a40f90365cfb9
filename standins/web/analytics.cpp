#include "standins/web/analytics.h"

#include <rapidjson/document.h>

#include "standins/common/digest.h"

namespace standin {

namespace {

HttpOut Answer(int status, int code, const std::string& message) {
  HttpOut out;
  out.status = status;
  out.body = "{\"return_code\":" + std::to_string(code) + ",\"return_message\":\"" + message + "\"}";
  return out;
}

}  // namespace

HttpOut AnalyticsSink::Handle(const HttpIn& in, std::string* event) const {
  const std::string prefix = "data=";
  if (in.body.compare(0, prefix.size(), prefix) == 0) *event = FormDecode(in.body.substr(prefix.size()));
  if (in.method != "POST") return Answer(405, 405, "POST only");
  if (in.Header("Authorization") != "Basic " + Base64Encode(key_ + ":" + secret_)) {
    return Answer(401, 401, "unauthorized");
  }
  rapidjson::Document doc;
  doc.Parse<rapidjson::kParseIterativeFlag>(event->c_str(), event->size());
  if (event->empty() || doc.HasParseError() || !doc.IsObject() || !doc.HasMember("ak") || !doc["ak"].IsString() ||
      doc["ak"].GetString() != key_) {
    return Answer(400, 400, "bad event");
  }
  return Answer(200, 0, "success");
}

}  // namespace standin
