// The report sink: takes the crash and information reports that arrive as
// multipart forms and hands their parts to the record.
#pragma once

#include <string>
#include <vector>

#include "standins/web/httpin.h"

namespace standin {

struct FormPart {
  std::string name;
  std::string filename;      // empty for a plain field
  std::string content_type;  // as the part gave it, may be empty
  std::string content;
};

class ReportSink {
 public:
  static constexpr const char* kPath = "/report";

  // A POST of a multipart form is answered 200 with a short text naming the
  // number of parts; anything else 400 or 405. *parts_json gets the parts as
  // a JSON array for the record: name, filename, content_type and either
  // "text" (valid UTF-8) or "size" and "md5" of the content.
  HttpOut Handle(const HttpIn& in, bool multipart, const std::vector<FormPart>& parts, std::string* parts_json) const;
};

}  // namespace standin
