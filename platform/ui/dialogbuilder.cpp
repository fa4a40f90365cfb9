#include "platform/ui/dialogbuilder.h"

#include <mxml.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/ui/combo.h"
#include "platform/ui/container.h"
#include "platform/ui/edit.h"
#include "platform/ui/gif.h"
#include "platform/ui/label.h"
#include "platform/ui/list.h"
#include "platform/ui/paintmanager.h"
#include "platform/ui/progress.h"

namespace {

// mxml reports errors through one process-wide callback.
std::mutex g_mxmlMutex;
std::string g_mxmlError;
void CollectMxmlError(const char* message) {
  if (g_mxmlError.empty()) g_mxmlError = message ? message : "XML error";
}

constexpr int kMaxIncludeDepth = 8;

// Line of every element start in document order, counted the way mxml makes
// nodes (declarations and comments are nodes too), so the n-th element node of
// the tree began on lines[n].
std::vector<int> ElementLines(const std::string& text) {
  std::vector<int> lines;
  int line = 1;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\n') {
      ++line;
      continue;
    }
    if (c != '<' || i + 1 >= text.size() || text[i + 1] == '/') continue;
    lines.push_back(line);
    std::string terminator;
    if (text.compare(i, 4, "<!--") == 0)
      terminator = "-->";
    else if (text.compare(i, 9, "<![CDATA[") == 0)
      terminator = "]]>";
    if (!terminator.empty()) {
      size_t end = text.find(terminator, i);
      if (end == std::string::npos) break;
      for (size_t j = i; j < end; ++j)
        if (text[j] == '\n') ++line;
      i = end + terminator.size() - 1;
    }
  }
  return lines;
}

bool IsMarkupNode(const char* name) { return name && (name[0] == '?' || name[0] == '!'); }

struct Source {
  std::string path;
  std::vector<int> lines;
  std::vector<mxml_node_t*> order;  // element nodes in document order
  int LineOf(mxml_node_t* node) const {
    for (size_t i = 0; i < order.size(); ++i)
      if (order[i] == node) return i < lines.size() ? lines[i] : 0;
    return 0;
  }
};

class SkinReader {
 public:
  SkinReader(IDialogBuilderCallback* cb, CPaintManagerUI* pm) : cb_(cb), pm_(pm) {}

  // Builds the controls of one file or text; root gets the first top-level
  // control (when parent is null) or every top-level control goes to parent.
  bool ReadText(const std::string& text, const std::string& path, CControlUI* parent, CControlUI** root, int depth);
  bool ReadFile(const std::string& file, CControlUI* parent, CControlUI** root, int depth);
  const std::string& Error() const { return error_; }
  bool SawWindow() const { return sawWindow_; }

 private:
  bool Fail(const Source& src, mxml_node_t* node, const std::string& message) {
    std::ostringstream out;
    out << src.path << ":" << (node ? src.LineOf(node) : 0) << ": " << message;
    error_ = out.str();
    return false;
  }
  bool ApplyWindow(const Source& src, mxml_node_t* node);
  bool AddFont(const Source& src, mxml_node_t* node);
  bool BuildChildren(const Source& src, mxml_node_t* node, CControlUI* parent, CControlUI** root, int depth);
  bool BuildControl(const Source& src, mxml_node_t* node, CControlUI* parent, CControlUI** root, int depth);

  IDialogBuilderCallback* cb_;
  CPaintManagerUI* pm_;
  std::string error_;
  bool sawWindow_ = false;
};

std::string ResolveSkinPath(const std::string& file) {
  if (!file.empty() && file[0] == '/') return file;
  return CPaintManagerUI::GetResourcePath() + "/" + file;
}

bool SkinReader::ReadFile(const std::string& file, CControlUI* parent, CControlUI** root, int depth) {
  std::string path = ResolveSkinPath(file);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error_ = path + ":0: skin file cannot be opened";
    return false;
  }
  std::stringstream buf;
  buf << in.rdbuf();
  return ReadText(buf.str(), path, parent, root, depth);
}

bool SkinReader::ReadText(const std::string& text, const std::string& path, CControlUI* parent, CControlUI** root,
                          int depth) {
  mxml_node_t* tree = nullptr;
  std::string parseError;
  {
    std::lock_guard<std::mutex> lock(g_mxmlMutex);
    g_mxmlError.clear();
    mxmlSetErrorCallback(CollectMxmlError);
    tree = mxmlLoadString(nullptr, text.c_str(), MXML_OPAQUE_CALLBACK);
    parseError = g_mxmlError;
    mxmlSetErrorCallback(nullptr);
  }
  Source src;
  src.path = path;
  if (!tree || !parseError.empty()) {
    if (tree) mxmlDelete(tree);
    // mxml says "... on line N."; put the line where the others have it.
    int line = 0;
    size_t at = parseError.rfind("on line ");
    if (at != std::string::npos) line = std::atoi(parseError.c_str() + at + 8);
    error_ = path + ":" + std::to_string(line) + ": malformed skin: " + (parseError.empty() ? "no XML" : parseError);
    return false;
  }
  src.lines = ElementLines(text);
  for (mxml_node_t* n = tree; n; n = mxmlWalkNext(n, tree, MXML_DESCEND))
    if (mxmlGetType(n) == MXML_ELEMENT) src.order.push_back(n);

  // The first element that is not a declaration or comment is the root.
  mxml_node_t* top = nullptr;
  for (mxml_node_t* n : src.order)
    if (!IsMarkupNode(mxmlGetElement(n))) {
      top = n;
      break;
    }
  bool ok;
  if (!top) {
    ok = Fail(src, nullptr, "skin has no root element");
  } else if (std::string(mxmlGetElement(top)) == "Window") {
    if (depth == 0) sawWindow_ = true;
    ok = ApplyWindow(src, top) && BuildChildren(src, top, parent, root, depth);
  } else {
    ok = BuildControl(src, top, parent, root, depth);
  }
  mxmlDelete(tree);
  return ok;
}

bool SkinReader::ApplyWindow(const Source& src, mxml_node_t* node) {
  SIZE size{-1, -1};
  for (int i = 0; i < mxmlElementGetAttrCount(node); ++i) {
    const char* name = nullptr;
    const char* value = mxmlElementGetAttrByIndex(node, i, &name);
    std::string n = name ? name : "", v = value ? value : "";
    long a[4] = {0, 0, 0, 0};
    int count = std::sscanf(v.c_str(), "%ld,%ld,%ld,%ld", &a[0], &a[1], &a[2], &a[3]);
    bool ok = true;
    if (n == "size" || n == "mininfo" || n == "maxinfo" || n == "roundcorner") {
      ok = count >= 2;
      if (ok && pm_) {
        // The size resizes the window (WM_SIZE): it goes last, when the
        // window's other settings (round corners) are known.
        if (n == "size")
          size = SIZE{a[0], a[1]};
        else if (n == "mininfo")
          pm_->SetMinInfo(static_cast<int>(a[0]), static_cast<int>(a[1]));
        else if (n == "maxinfo")
          pm_->SetMaxInfo(static_cast<int>(a[0]), static_cast<int>(a[1]));
        else
          pm_->SetRoundCorner(static_cast<int>(a[0]), static_cast<int>(a[1]));
      }
    } else if (n == "caption" || n == "sizebox") {
      ok = count == 4;
      if (ok && pm_) {
        RECT rc{a[0], a[1], a[2], a[3]};
        if (n == "caption")
          pm_->SetCaptionRect(rc);
        else
          pm_->SetSizeBox(rc);
      }
    } else if (n == "defaultfontcolor" || n == "textcolor") {
      std::string hex = v.size() > 1 && v[0] == '#' ? v.substr(1) : v;
      ok = !hex.empty() && hex.size() <= 8;
      if (ok && pm_) {
        DWORD_COLOR c = static_cast<DWORD_COLOR>(std::strtoul(hex.c_str(), nullptr, 16));
        if (hex.size() <= 6) c |= 0xFF000000u;
        pm_->SetDefaultTextColor(c);
      }
    } else if (n == "bktrans" || n == "alpha" || n == "showdirty" || n == "title") {
      // no meaning on this platform
    } else {
      return Fail(src, node, "unknown attribute \"" + n + "\" of <Window>");
    }
    if (!ok) return Fail(src, node, "bad value \"" + v + "\" of attribute \"" + n + "\" of <Window>");
  }
  if (pm_ && size.cx >= 0) pm_->SetInitSize(static_cast<int>(size.cx), static_cast<int>(size.cy));
  return true;
}

bool SkinReader::AddFont(const Source& src, mxml_node_t* node) {
  TFontInfo font;
  int id = -1;
  bool isDefault = false;
  for (int i = 0; i < mxmlElementGetAttrCount(node); ++i) {
    const char* name = nullptr;
    const char* value = mxmlElementGetAttrByIndex(node, i, &name);
    std::string n = name ? name : "", v = value ? value : "";
    bool flag = v == "true" || v == "1";
    if (n == "id")
      id = std::atoi(v.c_str());
    else if (n == "name")
      font.sFontName = v;
    else if (n == "size")
      font.iSize = std::atoi(v.c_str());
    else if (n == "bold")
      font.bBold = flag;
    else if (n == "underline")
      font.bUnderline = flag;
    else if (n == "italic")
      font.bItalic = flag;
    else if (n == "default")
      isDefault = flag;
    else if (n == "shared") {
    } else
      return Fail(src, node, "unknown attribute \"" + n + "\" of <Font>");
  }
  if (font.iSize <= 0) return Fail(src, node, "<Font> needs a positive size");
  if (pm_) pm_->AddFont(id, font, isDefault);
  return true;
}

bool SkinReader::BuildChildren(const Source& src, mxml_node_t* node, CControlUI* parent, CControlUI** root, int depth) {
  for (mxml_node_t* child = mxmlGetFirstChild(node); child; child = mxmlGetNextSibling(child)) {
    if (mxmlGetType(child) != MXML_ELEMENT) continue;
    const char* name = mxmlGetElement(child);
    if (IsMarkupNode(name)) continue;
    std::string n = name;
    if (n == "Font") {
      if (!AddFont(src, child)) return false;
      continue;
    }
    if (n == "Default" || n == "Image") continue;  // style defaults and image lists are not used
    if (!parent && *root) return Fail(src, child, "a skin has one root control; <" + n + "> is a second one");
    if (!BuildControl(src, child, parent, root, depth)) return false;
  }
  return true;
}

bool SkinReader::BuildControl(const Source& src, mxml_node_t* node, CControlUI* parent, CControlUI** root, int depth) {
  std::string element = mxmlGetElement(node);
  if (element == "Include") {
    const char* source = mxmlElementGetAttr(node, "source");
    if (!source || !*source) return Fail(src, node, "<Include> needs a source");
    if (depth >= kMaxIncludeDepth) return Fail(src, node, "<Include> nested too deeply");
    SkinReader inner(cb_, pm_);
    if (!inner.ReadFile(source, parent, root, depth + 1)) {
      error_ = inner.Error() + " (included from " + src.path + ":" + std::to_string(src.LineOf(node)) + ")";
      return false;
    }
    return true;
  }
  CControlUI* control = CDialogBuilder::CreateControlByName(element);
  if (!control && cb_) control = cb_->CreateControl(element.c_str());
  if (!control) return Fail(src, node, "unknown control class <" + element + ">");
  if (parent) {
    auto* container = static_cast<CContainerUI*>(parent->GetInterface("Container"));
    if (!container) {
      delete control;
      return Fail(src, node, "<" + element + "> is inside a control that cannot hold controls");
    }
    container->Add(control);  // the parent destroys it when the skin fails later
  } else {
    *root = control;
  }
  for (int i = 0; i < mxmlElementGetAttrCount(node); ++i) {
    const char* name = nullptr;
    const char* value = mxmlElementGetAttrByIndex(node, i, &name);
    std::string n = name ? name : "", v = value ? value : "";
    if (!control->SetAttribute(n, v))
      return Fail(src, node,
                  "attribute \"" + n + "\" of <" + element + "> is unknown or its value \"" + v + "\" is not valid");
  }
  for (mxml_node_t* child = mxmlGetFirstChild(node); child; child = mxmlGetNextSibling(child)) {
    if (mxmlGetType(child) != MXML_ELEMENT || IsMarkupNode(mxmlGetElement(child))) continue;
    if (!control->GetInterface("Container")) return Fail(src, child, "<" + element + "> cannot hold controls");
    CControlUI* unused = nullptr;
    if (!BuildControl(src, child, control, &unused, depth)) return false;
  }
  return true;
}

}  // namespace

CControlUI* CDialogBuilder::CreateControlByName(const std::string& e) {
  if (e == "Control") return new CControlUI;
  if (e == "Container") return new CContainerUI;
  if (e == "VerticalLayout") return new CVerticalLayoutUI;
  if (e == "HorizontalLayout") return new CHorizontalLayoutUI;
  if (e == "TileLayout") return new CTileLayoutUI;
  if (e == "TabLayout") return new CTabLayoutUI;
  if (e == "Label") return new CLabelUI;
  if (e == "Text") return new CTextUI;
  if (e == "Button") return new CButtonUI;
  if (e == "Option") return new COptionUI;
  if (e == "CheckBox") return new CCheckBoxUI;
  if (e == "Edit") return new CEditUI;
  if (e == "Combo") return new CComboUI;
  if (e == "List") return new CListUI;
  if (e == "ListHeader") return new CListHeaderUI;
  if (e == "ListHeaderItem") return new CListHeaderItemUI;
  if (e == "ListContainerElement") return new CListContainerElementUI;
  if (e == "ListLabelElement") return new CListLabelElementUI;
  if (e == "ListTextElement") return new CListTextElementUI;
  if (e == "Progress") return new CProgressUI;
  if (e == "Slider") return new CSliderUI;
  if (e == "Gif" || e == "GifAnim") return new CGifAnimUI;
  return nullptr;
}

static CControlUI* Finish(bool ok, CControlUI* root, CControlUI* parent, const std::string& error,
                          std::string* lastError) {
  *lastError = ok ? std::string() : error;
  if (!ok) {
    std::fprintf(stderr, "ui: %s\n", error.c_str());
    if (!parent) delete root;
    return nullptr;
  }
  return root;
}

CControlUI* CDialogBuilder::Create(const std::string& skin, const char* type, IDialogBuilderCallback* pCallback,
                                   CPaintManagerUI* pManager, CControlUI* pParent) {
  (void)type;
  SkinReader reader(pCallback, pManager);
  CControlUI* root = nullptr;
  size_t before = 0;
  auto* container = pParent ? static_cast<CContainerUI*>(pParent->GetInterface("Container")) : nullptr;
  if (container) before = static_cast<size_t>(container->GetCount());
  bool ok = reader.ReadFile(skin, container, &root, 0);
  if (!ok && container) {
    // Take back what the failed skin added to the parent.
    while (static_cast<size_t>(container->GetCount()) > before) container->RemoveAt(container->GetCount() - 1);
  }
  if (ok && container && !root) root = container->GetItemAt(static_cast<int>(before));
  if (ok && !root) {
    ok = false;
    reader = SkinReader(pCallback, pManager);
    m_error = ResolveSkinPath(skin) + ":0: skin has no control";
    std::fprintf(stderr, "ui: %s\n", m_error.c_str());
    return nullptr;
  }
  // Only a window's own skin names it (not the templates read later).
  if (ok && pManager && !pParent && reader.SawWindow()) pManager->SetSkinFile(skin);
  return Finish(ok, root, pParent, reader.Error(), &m_error);
}

CControlUI* CDialogBuilder::CreateFromString(const std::string& xml, IDialogBuilderCallback* pCallback,
                                             CPaintManagerUI* pManager, CControlUI* pParent) {
  SkinReader reader(pCallback, pManager);
  CControlUI* root = nullptr;
  auto* container = pParent ? static_cast<CContainerUI*>(pParent->GetInterface("Container")) : nullptr;
  size_t before = container ? static_cast<size_t>(container->GetCount()) : 0;
  bool ok = reader.ReadText(xml, "<string>", container, &root, 0);
  if (!ok && container)
    while (static_cast<size_t>(container->GetCount()) > before) container->RemoveAt(container->GetCount() - 1);
  if (ok && container && !root) root = container->GetItemAt(static_cast<int>(before));
  if (ok && !root) {
    m_error = "<string>:0: skin has no control";
    return nullptr;
  }
  return Finish(ok, root, pParent, reader.Error(), &m_error);
}
