#include "platform/ui/textmarkup.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/ui/paintmanager.h"
#include "platform/ui/render.h"

std::string EscapeForPango(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

namespace {
bool IsHexColor(const std::string& s) {
  if (s.size() != 7 && s.size() != 9) return false;
  if (s[0] != '#') return false;
  for (size_t i = 1; i < s.size(); ++i)
    if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

struct Tag {
  bool closing = false;
  std::string name;
  std::string arg;
};

// Reads a tag at text[pos] ('<'); returns its length, 0 when it is none of ours.
size_t ReadTag(const std::string& text, size_t pos, Tag* tag) {
  size_t end = text.find('>', pos);
  if (end == std::string::npos) return 0;
  std::string body = text.substr(pos + 1, end - pos - 1);
  if (body.empty()) return 0;
  tag->closing = body[0] == '/';
  if (tag->closing) body = body.substr(1);
  size_t sp = body.find(' ');
  tag->name = body.substr(0, sp);
  tag->arg = sp == std::string::npos ? "" : body.substr(sp + 1);
  while (!tag->arg.empty() && tag->arg[0] == ' ') tag->arg.erase(0, 1);
  const std::string& n = tag->name;
  if (n != "c" && n != "b" && n != "f" && n != "n" && n != "i" && n != "u") return 0;
  if (tag->closing && (!tag->arg.empty() || n == "n")) return 0;
  if (!tag->closing) {
    if (n == "c" && !IsHexColor(tag->arg)) return 0;
    if (n == "f" && (tag->arg.empty() || !std::isdigit(static_cast<unsigned char>(tag->arg[0])))) return 0;
    if ((n == "b" || n == "n" || n == "i" || n == "u") && !tag->arg.empty()) return 0;
  }
  return end - pos + 1;
}
}  // namespace

std::string InlineMarkupToPango(const std::string& text, const std::function<const TFontInfo*(int)>& fontOf) {
  std::string out;
  std::vector<std::string> open;  // tag names, innermost last
  size_t i = 0;
  while (i < text.size()) {
    Tag tag;
    size_t len = text[i] == '<' ? ReadTag(text, i, &tag) : 0;
    if (len == 0) {
      size_t next = text.find('<', i + 1);
      if (next == std::string::npos) next = text.size();
      out += EscapeForPango(text.substr(i, next - i));
      i = next;
      continue;
    }
    i += len;
    if (tag.name == "n") {
      out += "\n";
    } else if (tag.closing) {
      if (!open.empty() && open.back() == tag.name) {
        out += (tag.name == "b" || tag.name == "i" || tag.name == "u") ? "</" + tag.name + ">" : "</span>";
        open.pop_back();
      }
      // A closing tag that closes nothing is dropped.
    } else if (tag.name == "c") {
      std::string color = tag.arg.size() == 9 ? "#" + tag.arg.substr(3) : tag.arg;
      out += "<span foreground=\"" + color + "\">";
      open.push_back("c");
    } else if (tag.name == "f") {
      const TFontInfo* f = fontOf ? fontOf(std::atoi(tag.arg.c_str())) : nullptr;
      out += f ? "<span font_desc=\"" + EscapeForPango(FontDescription(*f)) + "\">" : "<span>";
      open.push_back("f");
    } else {
      out += "<" + tag.name + ">";
      open.push_back(tag.name);
    }
  }
  while (!open.empty()) {
    const std::string& n = open.back();
    out += (n == "b" || n == "i" || n == "u") ? "</" + n + ">" : "</span>";
    open.pop_back();
  }
  return out;
}

std::string StripInlineMarkup(const std::string& text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    Tag tag;
    size_t len = text[i] == '<' ? ReadTag(text, i, &tag) : 0;
    if (len == 0) {
      out += text[i++];
      continue;
    }
    if (tag.name == "n") out += "\n";
    i += len;
  }
  return out;
}
