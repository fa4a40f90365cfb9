#include "platform/oss/oss_xml.h"

#include <mxml.h>

namespace oss_xml {

namespace {

std::string ChildText(mxml_node_t* top, const char* name) {
  mxml_node_t* node = mxmlFindElement(top, top, name, nullptr, nullptr, MXML_DESCEND);
  if (node == nullptr) {
    return "";
  }
  std::string text;
  for (mxml_node_t* child = mxmlGetFirstChild(node); child != nullptr; child = mxmlGetNextSibling(child)) {
    const char* part = mxmlGetOpaque(child);
    if (part != nullptr) {
      text += part;
    }
  }
  return text;
}

}  // namespace

bool ParseErrorReply(const std::string& body, ErrorReply* out) {
  *out = ErrorReply{};
  if (body.empty()) {
    return false;
  }
  // A reply that is not XML is an ordinary outcome here, not worth a line on
  // standard error.
  mxmlSetErrorCallback([](const char*) {});
  mxml_node_t* tree = mxmlLoadString(nullptr, body.c_str(), MXML_OPAQUE_CALLBACK);
  if (tree == nullptr) {
    return false;
  }
  mxml_node_t* error = mxmlFindElement(tree, tree, "Error", nullptr, nullptr, MXML_DESCEND);
  bool found = error != nullptr;
  if (found) {
    out->code = ChildText(error, "Code");
    out->message = ChildText(error, "Message");
    out->request_id = ChildText(error, "RequestId");
  }
  mxmlDelete(tree);
  return found;
}

}  // namespace oss_xml
