// The top level of a result text, read without building it: the iterative
// reader keeps its state on the heap, and nothing below the top level is
// kept, so no nesting is too deep for it.
#include "Davizevo/resultkind.h"

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <cctype>

namespace {

bool IsEofName(const char* name, rapidjson::SizeType size) {
  static const char kEof[] = "eof";
  if (size != 3) return false;
  for (rapidjson::SizeType i = 0; i < size; ++i) {
    if (std::tolower(static_cast<unsigned char>(name[i])) != kEof[i]) return false;
  }
  return true;
}

class TopLevel : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TopLevel> {
 public:
  explicit TopLevel(ResultKind* kind) : kind_(kind) {}

  bool Default() { return Value(false); }
  bool Bool(bool b) { return Value(b); }
  bool Int(int i) { return Value(i != 0); }
  bool Uint(unsigned i) { return Value(i != 0); }
  bool Int64(int64_t i) { return Value(i != 0); }
  bool Uint64(uint64_t i) { return Value(i != 0); }
  bool Double(double d) { return Value(d != 0.0); }
  bool Key(const char* name, rapidjson::SizeType size, bool) {
    if (depth_ == 1) {
      nextIsEof_ = !eofSeen_ && IsEofName(name, size);
      if (size == 5 && std::string(name, size) == "errId") kind_->error = true;
    }
    return true;
  }
  bool StartObject() {
    if (depth_ == 0) topIsObject_ = true;
    Value(false);
    ++depth_;
    return true;
  }
  bool EndObject(rapidjson::SizeType) {
    --depth_;
    return true;
  }
  bool StartArray() {
    Value(false);
    ++depth_;
    return true;
  }
  bool EndArray(rapidjson::SizeType) {
    --depth_;
    return true;
  }
  bool topIsObject() const { return topIsObject_; }

 private:
  // A value that begins at the top level of the object; only the one of the
  // first "eof" counts.
  bool Value(bool nonZero) {
    if (depth_ == 1 && nextIsEof_) {
      eofSeen_ = true;
      nextIsEof_ = false;
      kind_->final = nonZero;
      kind_->partial = !nonZero;
    }
    return true;
  }

  ResultKind* kind_;
  unsigned depth_ = 0;
  bool topIsObject_ = false;
  bool nextIsEof_ = false;
  bool eofSeen_ = false;
};

}  // namespace

ResultKind KindOfResult(const std::string& text) {
  ResultKind kind;
  TopLevel handler(&kind);
  rapidjson::MemoryStream in(text.data(), text.size());
  rapidjson::Reader reader;
  const bool read =
      !reader.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseStopWhenDoneFlag>(in, handler).IsError();
  if (!read || !handler.topIsObject()) return ResultKind{};
  kind.object = true;
  return kind;
}
