#include "tests/standins/web/client.h"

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

rapidjson::Document Parse(const std::string& text) {
  rapidjson::Document doc;
  doc.Parse(text.c_str(), text.size());
  if (doc.HasParseError()) doc.SetNull();
  return doc;
}

}  // namespace standin_test
