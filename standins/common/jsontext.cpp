#include "standins/common/jsontext.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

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

}  // namespace standin
