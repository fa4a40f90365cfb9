// How the programs parse JSON that comes from outside: the web service's
// replies, students' messages and files, item files of answer packages, the
// speech service's results.
#pragma once

#include <rapidjson/document.h>
#include <rapidjson/encodedstream.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <string>

// Parses text into doc; false on a parse error. The iterative parser keeps
// its state on the heap, so input nested however deep cannot exhaust the
// stack. (Documents keep their values in a memory pool, so freeing a deep
// one does not recurse either.)
inline bool ParseJson(const std::string& text, rapidjson::Document& doc) {
  doc.Parse<rapidjson::kParseIterativeFlag>(text.c_str(), text.size());
  return !doc.HasParseError();
}

// Deeper than anything the programs exchange, shallow enough for the writer
// (Accept) and deep copies, which recurse once per level, on any thread.
constexpr unsigned kJsonDepthLimit = 256;

namespace jsondoc_detail {

// Hands the parser's events on to the document and stops the parse when
// arrays and objects nest deeper than the limit.
class DepthBound {
 public:
  DepthBound(rapidjson::Document& doc, unsigned limit) : doc_(doc), limit_(limit) {}
  bool Null() { return doc_.Null(); }
  bool Bool(bool b) { return doc_.Bool(b); }
  bool Int(int i) { return doc_.Int(i); }
  bool Uint(unsigned i) { return doc_.Uint(i); }
  bool Int64(int64_t i) { return doc_.Int64(i); }
  bool Uint64(uint64_t i) { return doc_.Uint64(i); }
  bool Double(double d) { return doc_.Double(d); }
  bool RawNumber(const char* s, rapidjson::SizeType n, bool copy) { return doc_.RawNumber(s, n, copy); }
  bool String(const char* s, rapidjson::SizeType n, bool copy) { return doc_.String(s, n, copy); }
  bool Key(const char* s, rapidjson::SizeType n, bool copy) { return doc_.Key(s, n, copy); }
  bool StartObject() { return ++depth_ <= limit_ && doc_.StartObject(); }
  bool EndObject(rapidjson::SizeType members) {
    --depth_;
    return doc_.EndObject(members);
  }
  bool StartArray() { return ++depth_ <= limit_ && doc_.StartArray(); }
  bool EndArray(rapidjson::SizeType elements) {
    --depth_;
    return doc_.EndArray(elements);
  }

 private:
  rapidjson::Document& doc_;
  unsigned limit_;
  unsigned depth_ = 0;
};

}  // namespace jsondoc_detail

// As ParseJson, for readers that write or copy what they read: a text whose
// arrays and objects nest deeper than maxDepth is refused like a parse error,
// and doc is then null.
inline bool ParseJsonBounded(const std::string& text, rapidjson::Document& doc, unsigned maxDepth = kJsonDepthLimit) {
  bool parsed = false;
  auto generate = [&](rapidjson::Document& target) {
    rapidjson::MemoryStream bytes(text.data(), text.size());
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> in(bytes);
    jsondoc_detail::DepthBound bound(target, maxDepth);
    rapidjson::Reader reader;
    parsed = !reader.Parse<rapidjson::kParseIterativeFlag>(in, bound).IsError();
    return parsed;
  };
  doc.Populate(generate);
  if (!parsed) doc.SetNull();
  return parsed;
}
