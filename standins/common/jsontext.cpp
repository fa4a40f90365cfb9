#include "standins/common/jsontext.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace standin {

std::string JsonText(const rapidjson::Value& value) {
  rapidjson::StringBuffer buf;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buf);
  value.Accept(writer);
  return std::string(buf.GetString(), buf.GetSize());
}

bool LooksLikeText(const std::string& data) {
  size_t i = 0;
  while (i < data.size()) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    if (c == 0) return false;
    int follow = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (follow < 0 || i + follow >= data.size()) return false;
    for (int k = 1; k <= follow; ++k) {
      if ((static_cast<unsigned char>(data[i + k]) >> 6) != 2) return false;
    }
    i += follow + 1;
  }
  return true;
}

void AddText(rapidjson::Document& doc, const char* name, const std::string& value) {
  auto& a = doc.GetAllocator();
  doc.AddMember(rapidjson::Value(name, a), rapidjson::Value(value.c_str(), a), a);
}

rapidjson::Document TimedRecord() {
  rapidjson::Document doc(rapidjson::kObjectType);
  doc.AddMember("t",
                static_cast<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count()),
                doc.GetAllocator());
  return doc;
}

void AppendJsonLine(const std::string& path, const rapidjson::Value& value) {
  if (FILE* f = fopen(path.c_str(), "a")) {
    fprintf(f, "%s\n", JsonText(value).c_str());
    fclose(f);
  }
}

}  // namespace standin
