// The storage's XML error replies:
//   <Error><Code>...</Code><Message>...</Message><RequestId>...</RequestId></Error>
#pragma once

#include <string>

namespace oss_xml {

struct ErrorReply {
  std::string code;
  std::string message;
  std::string request_id;
};

// False when the text is not an <Error> document; then out is left empty.
bool ParseErrorReply(const std::string& body, ErrorReply* out);

}  // namespace oss_xml
