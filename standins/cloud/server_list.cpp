#include "standins/cloud/server_list.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace cloud {

std::string serverListBody(const Behaviour& b, const std::vector<std::string>& extraServers, uint16_t ownPort) {
  if (b.serverList == ListShape::NotJson) return "server list unavailable\n";
  rapidjson::StringBuffer buf;
  rapidjson::Writer<rapidjson::StringBuffer> w(buf);
  w.StartObject();
  w.Key("timeout");
  w.Int(b.listTimeoutMs);
  w.Key("ping");
  w.String("");
  w.Key("log");
  w.String("");
  w.Key("logurl");
  w.String("");
  if (b.serverList == ListShape::Ok) {
    w.Key("serverList");
    w.StartArray();
    for (const std::string& s : extraServers) w.String(("ws://" + s).c_str());
    w.String(("ws://127.0.0.1:" + std::to_string(ownPort)).c_str());
    w.EndArray();
  }
  w.EndObject();
  return buf.GetString();
}

std::string serverListReply(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace cloud
