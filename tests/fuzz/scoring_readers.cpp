// The scoring process's readers, all on the same text: a speaking package's
// answer file, the reference answers and model configuration, the web
// service's status and upload replies, and the student's listening answers
// and other list as the answer document copies them.
#include <cstdint>
#include <string>

#include "Davizevo/answerdocument.h"
#include "Davizevo/curlupload.h"
#include "Davizevo/evaluatemanager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  ReadAnswerItemFile(text);
  GetResponseStatus(text);
  ParseStandardAnswer(text);
  ParseModelConfig(text, "E1");
  CCurlUpload::CheckResponse(text);
  AnswerDocumentInput in;
  in.singleModels.push_back({"12", "3", "result", text});
  in.listeningText = text;
  BuildAnswerDocument(in);
  return 0;
}
