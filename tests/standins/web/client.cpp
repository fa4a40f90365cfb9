#include "tests/standins/web/client.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace standin_test {

std::unique_ptr<httplib::Client> ClientFor(const std::string& base) {
  auto client = std::make_unique<httplib::Client>(base);
  if (base.rfind("https://", 0) == 0) {
    client->set_ca_cert_path((TestCaDir() + "/ca.pem").c_str());
    client->enable_server_certificate_verification(true);
  }
  client->set_read_timeout(10, 0);
  return client;
}

namespace {

Reply From(const httplib::Result& result) {
  Reply r;
  if (!result) return r;
  r.ok = true;
  r.status = result->status;
  r.body = result->body;
  r.headers = result->headers;
  return r;
}

}  // namespace

Reply Get(const std::string& base, const std::string& target) { return From(ClientFor(base)->Get(target.c_str())); }

Reply Post(const std::string& base, const std::string& target, const std::string& body,
           const std::string& content_type) {
  return From(ClientFor(base)->Post(target.c_str(), body, content_type.c_str()));
}

Reply Call(const std::string& base, const std::string& call_text) {
  return Get(base, "/dorozi/api/common?_version=1.4&_call=" + call_text);
}

std::vector<std::string> HeldRequests(const std::string& base) {
  std::vector<std::string> calls;
  auto doc = Parse(Get(base, "/__control").body);
  if (!doc.IsObject() || !doc.HasMember("held") || !doc["held"].IsArray()) return calls;
  for (const auto& held : doc["held"].GetArray()) {
    std::string call = held["call"].GetString();
    calls.push_back(call.empty() ? held["path"].GetString() : call);
  }
  return calls;
}

bool WaitHeld(const std::string& base, const std::string& call, int timeoutMs) {
  return testsupport::WaitUntil(
      [&] {
        for (const auto& held : HeldRequests(base)) {
          if (held == call) return true;
        }
        return false;
      },
      timeoutMs);
}

int Release(const std::string& base, const std::string& match) {
  rapidjson::Document body(rapidjson::kObjectType);
  body.AddMember("release", rapidjson::Value(match.c_str(), body.GetAllocator()), body.GetAllocator());
  rapidjson::StringBuffer text;
  rapidjson::Writer<rapidjson::StringBuffer> writer(text);
  body.Accept(writer);
  auto doc = Parse(Post(base, "/__control", text.GetString(), "application/json").body);
  if (!doc.IsObject() || !doc.HasMember("released") || !doc["released"].IsInt()) return -1;
  return doc["released"].GetInt();
}

rapidjson::Document Parse(const std::string& text) {
  rapidjson::Document doc;
  doc.Parse(text.c_str(), text.size());
  if (doc.HasParseError()) doc.SetNull();
  return doc;
}

}  // namespace standin_test
