/*
 * Runs a four-step place picker: province, city, borough, school. A click on an item asks the
 * server for the next level's list, and the reply returns as a window message that is parsed into
 * items, laid out as buttons and added to that level's tab. A button's tag encodes its level and
 * its user data holds the place id, so the click handler needs no separate lookup. The chosen
 * names live in global strings shared with the login window, and they also decide which tab
 * headers are enabled, so they must be updated before a tab is selected.
 */
#include "teacher/program/placewnd.h"

#include <glog/logging.h>
#include <rapidjson/document.h>

#include <memory>

#include "base/curlmulti.h"
#include "platform/win/codepage.h"
#include "teacher/foundation/globalstate.h"
#include "teacher/program/loginstate.h"
#include "teacher/foundation/msgcb.h"
#include "teacher/replies/replyjson.h"
#include "teacher/replies/replyparse.h"
#include "teacher/remote/webcalls.h"

namespace {

constexpr int kWidth = 290;
constexpr int kDefaultHeight = 106;
constexpr int kItemHeight = 23;
constexpr DWORD_COLOR kWhite = 0xFFFFFFFF;
constexpr DWORD_COLOR kGreenText = 0xFF1CB177;
constexpr DWORD_COLOR kItemText = 0xFF666666;
constexpr DWORD_COLOR kItemHotBk = 0xFF40BB8A;
constexpr DWORD_COLOR kHeaderBk = 0xFFF7F7F7;
constexpr DWORD_COLOR kBorderBk = 0xFFECECEC;
constexpr const char* kPushedImage = "../img/press_color.png";
constexpr const char* kRequestFailedText = "请求失败，请重试";

// Tag ranges of the four levels.
constexpr int kTagLow[4] = {100, 1000, 2000, 3000};
constexpr int kTagHigh[4] = {498, 1998, 2998, 3998};

// Gives the level encoded in a tag, or -1 when no range holds it. Tag 302 is a province (level 0)
// and 1007 a city (level 1); Notify relies on -1 to tell other controls from list items.
int LevelOfTag(int tag) {
  for (int level = 0; level < 4; ++level) {
    if (tag >= kTagLow[level] && tag <= kTagHigh[level]) return level;
  }
  return -1;
}

// The letter group of a province key: 1 A-G, 2 H-K, 3 L-S, 4 T-Z, 0 none.
int LetterGroup(const std::string& key) {
  // The whole string is compared, not just its first letter, so this expects keys of one capital
  // letter. An empty key or a lowercase one falls through to 0.
  if (key >= "A" && key <= "G") return 1;
  if (key >= "H" && key <= "K") return 2;
  if (key >= "L" && key <= "S") return 3;
  if (key >= "T" && key <= "Z") return 4;
  return 0;
}

// Text members only; anything else leaves the element out.
bool ReadItem(const rapidjson::Value& element, PlaceItem* item, std::string* key) {
  if (!element.IsObject()) return false;
  auto id = element.FindMember("id");
  auto name = element.FindMember("name");
  if (id == element.MemberEnd() || !id->value.IsString()) return false;
  if (name == element.MemberEnd() || !name->value.IsString()) return false;
  item->id = Utf8ToAnsi(id->value.GetString());
  item->name = Utf8ToAnsi(name->value.GetString());
  // The key is optional: a missing or non-text one becomes empty and does not reject the element
  // here. ParseProvinceList then drops it, because an empty key has no letter group.
  if (key != nullptr) {
    auto k = element.FindMember("key");
    *key = k != element.MemberEnd() && k->value.IsString() ? k->value.GetString() : "";
  }
  return true;
}

// Returns true only for a JSON object with a "data" array, so callers may index doc["data"]
// afterwards without checking. The values belong to the document, which must outlive references to
// them.
bool ParseDataArray(const std::string& reply, rapidjson::Document* doc) {
  doc->Parse(reply.c_str(), reply.size());
  if (doc->HasParseError() || !doc->IsObject()) return false;
  const rapidjson::Value& root = *doc;
  auto data = root.FindMember("data");
  return data != root.MemberEnd() && data->value.IsArray();
}

// The error text of a failed place-list reply.
std::string PlaceErrorText(const std::string& reply) {
  // Two readers of the envelope share this name; the one of the browser
  // subsystem gives the text of a failed reply.
  std::string text = static_cast<std::string (*)(std::string)>(&ParseResponseJson)(reply);
  // A reply without a message of its own still has to show the teacher something, so the fixed
  // text stands in.
  if (text.empty() || reply.empty()) return kRequestFailedText;
  return text;
}

// The index into both name tables is the level, 0 for province to 3 for school, the same index
// used for m_headers, m_lists and m_selected.
const char* const kHeaderNames[4] = {"provinceBtn", "cityBtn", "boroughBtn", "schoolBtn"};
const char* const kListNames[4] = {"provinceVer", "cityVer", "boroughVer", "schoolVer"};

}  // namespace

CPlaceWnd::CPlaceWnd(CControlUI* ownerRoot) : CBaseWnd(kConsoleWindow), m_ownerRoot(ownerRoot) {}

void CPlaceWnd::OnFinalMessage(HWND hWnd) {
  (void)hWnd;
  if (g_hPlaceWnd.load() == m_hWnd) g_hPlaceWnd = 0;
  // The object frees itself with its window, so it has to be created with new, and pointers to it
  // are dead from here on.
  delete this;
}

// ---- parsing and layout ----------------------------------------------------------

std::vector<PlaceItem> CPlaceWnd::ParseList(const std::string& reply, int kind) {
  std::vector<PlaceItem> items;
  rapidjson::Document doc;
  if (!ParseDataArray(reply, &doc)) return items;
  const rapidjson::Value& data = doc["data"];
  for (rapidjson::SizeType i = 0; i < data.Size(); ++i) {
    PlaceItem item;
    if (!ReadItem(data[i], &item, nullptr)) continue;
    // The tag uses the position in the reply, not in the result, so skipped elements leave gaps:
    // with kind 1, element 4 gets 1004 even if element 2 was unreadable.
    item.tag = static_cast<int>(i) + 1000 * kind;
    items.push_back(item);
  }
  return items;
}

std::vector<PlaceItem> CPlaceWnd::ParseProvinceList(const std::string& reply) {
  std::vector<PlaceItem> items;
  rapidjson::Document doc;
  if (!ParseDataArray(reply, &doc)) return items;
  // Indexed by letter group 1 to 4; slot 0 stays unused because group 0 is skipped before
  // counting.
  int counts[5] = {0, 0, 0, 0, 0};
  for (const rapidjson::Value& element : doc["data"].GetArray()) {
    PlaceItem item;
    std::string key;
    if (!ReadItem(element, &item, &key)) continue;
    const int group = LetterGroup(key);
    if (group == 0) continue;
    // The third province of group 3 gets 302. LayoutProvinces recovers the group as tag / 100,
    // which holds as long as a group has no more than 100 entries.
    item.tag = group * 100 + counts[group]++;
    items.push_back(item);
  }
  return items;
}

// Estimates the button width in pixels from the text: 6 per GBK byte plus 16 of margin, so a name
// of 8 bytes is 64 wide.
int CPlaceWnd::ItemWidth(const std::string& name) { return 6 * static_cast<int>(GbkByteLength(name)) + 16; }

// Flows the buttons in rows and starts a new row for the next letter group. Items keep the order
// of the reply, so they are expected to arrive sorted by group. With four 64-wide items in group
// 1, x runs 56, 122, 188, then 254 + 64 passes 264 and the fourth wraps to y 27; the first item of
// group 2 then lands at y 70 with its label at 76.
PlaceLayout CPlaceWnd::LayoutProvinces(const std::vector<PlaceItem>& items) {
  PlaceLayout layout;
  long x = 56;
  long y = 0;
  int previousGroup = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    const int width = ItemWidth(items[i].name);
    const int group = items[i].tag / 100;
    if (i > 0) {
      if (group >= 2 && group <= 4 && previousGroup == group - 1) {
        x = 56;
        y += 43;
        layout.labelTops[group - 2] = y + 6;
      } else if (x + width > 264) {
        x = 56;
        y += 27;
      }
    }
    layout.positions.push_back(POINT{x, y});
    x += width + 2;
    previousGroup = group;
  }
  // Here y is the top of the last row, so the fixed 110 covers that row and the rest of the
  // window; a last row at 27 gives 137.
  layout.height = static_cast<int>(y) + 110;
  return layout;
}

PlaceLayout CPlaceWnd::LayoutFlow(const std::vector<PlaceItem>& items) {
  PlaceLayout layout;
  long x = 20;
  long y = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    const int width = ItemWidth(items[i].name);
    // The test on i keeps an overlong first item in the first row instead of leaving that row
    // blank. With 64-wide items x runs 20, 86, 152, and 218 + 64 exceeds 270, so three fit in a
    // row.
    if (i > 0 && x + width > 270) {
      x = 20;
      y += 27;
    }
    layout.positions.push_back(POINT{x, y});
    x += width + 2;
  }
  layout.height = static_cast<int>(y) + 110;
  return layout;
}

// Each school row takes 27 pixels, the 23 of the button plus 2 of padding above and below. Nine
// schools give exactly 326, and longer lists stay at that height.
int CPlaceWnd::SchoolTabHeight(size_t count) {
  const int height = 27 * static_cast<int>(count) + 83;
  return height > 326 ? 326 : height;
}

// ---- window ------------------------------------------------------------------------

void CPlaceWnd::InitWindow() {
  g_hPlaceWnd = m_hWnd;
  MoveToAnchor(-1);
  m_tab = static_cast<CTabLayoutUI*>(m_pm.FindControl("tab"));
  for (int i = 0; i < 4; ++i) {
    m_headers[i] = static_cast<CButtonUI*>(m_pm.FindControl(kHeaderNames[i]));
    m_lists[i] = static_cast<CContainerUI*>(m_pm.FindControl(kListNames[i]));
  }
  // The list is not available yet when this returns; it arrives later as WM_PLACEWND_CB with
  // ProvinceCb and is filled in by OnReply.
  WebCalls::SendProvinceList(m_hWnd);
  m_headers[0]->SetBkColor(kWhite);
  m_headers[0]->SetTextColor(kGreenText);
  if (CControlUI* border = m_pm.FindControl("broder_0")) border->SetBkColor(kWhite);
  m_tab->SelectItem(0);
  m_selected = {};
  g_placeProvinceStr = "";
  g_placeCityStr = "";
  g_placeBoroughStr = "";
  // A level can be opened only once its parent has been chosen; SelectTab enables these headers
  // later from the global name strings.
  for (int i = 1; i < 4; ++i) m_headers[i]->SetEnabled(false);
}

LRESULT CPlaceWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  // Losing the focus hides the picker rather than destroying it, so the filled lists and the
  // selection survive until it is shown again. The message stops here and does not reach the base
  // class.
  if (uMsg == WM_KILLFOCUS) {
    if (g_selectBtn2 != nullptr) g_selectBtn2->SetEnabled(true);
    ::ShowWindow(m_hWnd, SW_HIDE);
    return 0;
  }
  return CBaseWnd::HandleMessage(uMsg, wParam, lParam);
}

// Places the picker 35 pixels below the top of the select button. Kind -1 only moves it and keeps
// its size; 0 to 3 also applies the height stored for that level, and other values fall back to
// the default height.
void CPlaceWnd::MoveToAnchor(int kind) {
  RECT owner{};
  ::GetWindowRect(g_hMainWnd.load(), &owner);
  const RECT anchor = g_selectBtn != nullptr ? g_selectBtn->GetPos() : RECT{};
  const int x = static_cast<int>(owner.left + anchor.left);
  const int y = static_cast<int>(owner.top + anchor.top + 35);
  if (kind == -1) {
    ::SetWindowPos(m_hWnd, 0, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    return;
  }
  const int height = kind >= 0 && kind <= 3 ? g_placeTabHeights[kind] : kDefaultHeight;
  ::SetWindowPos(m_hWnd, 0, x, y, kWidth, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void CPlaceWnd::SelectTab(CControlUI* header) {
  // All headers are reset first, so that exactly the matching one ends up highlighted without
  // tracking which was active before.
  for (int i = 0; i < 4; ++i) {
    if (CControlUI* border = m_pm.FindControl("broder_" + std::to_string(i))) border->SetBkColor(kBorderBk);
    m_headers[i]->SetBkColor(kHeaderBk);
    m_headers[i]->SetTextColor(kItemText);
  }
  for (int i = 0; i < 4; ++i) {
    if (m_headers[i] != header) continue;
    m_headers[i]->SetBkColor(kWhite);
    m_headers[i]->SetTextColor(kGreenText);
    if (CControlUI* border = m_pm.FindControl("broder_" + std::to_string(i))) border->SetBkColor(kWhite);
    m_tab->SelectItem(i);
  }
  // Each header depends on the name chosen one level up, so callers must set and clear the strings
  // before calling. After a province click the city header is enabled while borough and school are
  // disabled.
  m_headers[1]->SetEnabled(!g_placeProvinceStr.Get().empty());
  m_headers[2]->SetEnabled(!g_placeCityStr.Get().empty());
  m_headers[3]->SetEnabled(!g_placeBoroughStr.Get().empty());
}

bool CPlaceWnd::OnCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg != WM_PLACEWND_CB) return false;
  switch (static_cast<int>(wParam)) {
    case ProvinceCb:
      OnProvinceList(lParam);
      return true;
    case CityCb:
      OnCityList(lParam);
      return true;
    case BoroughCb:
      OnBoroughList(lParam);
      return true;
    case SchoolCb:
      OnSchoolList(lParam);
      return true;
    default:
      return false;
  }
}

void CPlaceWnd::OnProvinceList(LPARAM lParam) { OnReply(0, lParam); }
void CPlaceWnd::OnCityList(LPARAM lParam) { OnReply(1, lParam); }
void CPlaceWnd::OnBoroughList(LPARAM lParam) { OnReply(2, lParam); }
void CPlaceWnd::OnSchoolList(LPARAM lParam) { OnReply(3, lParam); }

void CPlaceWnd::OnReply(int level, LPARAM lParam) {
  // Takes ownership of the request carried by the message, so this must run only once per message;
  // the request is freed on every path out. Without a request the reply is treated as empty.
  std::unique_ptr<CurlRequest> request = TakePayload<CurlRequest>(lParam);
  const std::string reply = request ? request->response : std::string();
  request.reset();
  if (parseReplyStatus(reply) == 1) {
    OnFailedReply(level, reply);
    return;
  }
  const std::vector<PlaceItem> items = level == 0 ? ParseProvinceList(reply) : ParseList(reply, level);
  if (items.empty()) {
    ShowEmptyList(level);
    return;
  }
  if (level == 3) {
    FillSchoolList(items);
  } else {
    FillFloatingList(level, items);
  }
  // The fill step above has already stored this level's height, which MoveToAnchor reads to size
  // the window; moving first would apply the height of an earlier list.
  g_placeTabIndex = level;
  MoveToAnchor(level);
}

void CPlaceWnd::OnFailedReply(int level, const std::string& reply) {
  if (g_errLab != nullptr) g_errLab->SetText(PlaceErrorText(reply));
  // A failed school list leaves the picker open with only the error text set. For the other levels
  // it shrinks to the default height and hides.
  if (level == 3) return;
  g_placeTabHeights[level] = kDefaultHeight;
  g_placeTabIndex = level;
  ResizeClient(kWidth, kDefaultHeight);
  HidePicker();
}

void CPlaceWnd::ShowEmptyList(int level) {
  // Only the school level explains an empty result with a label. The label sits in the list like
  // an item, so the RemoveAll on the next borough click clears it.
  if (level == 3) {
    auto* label = new CLabelUI;
    label->SetText("该地区暂无学校信息");
    label->SetTextColor(kItemText);
    label->SetPadding(RECT{30, 4, 0, 0});
    label->SetFixedWidth(108);
    label->SetFixedHeight(12);
    label->SetFont(1);
    m_lists[3]->Add(label);
  }
  g_placeTabHeights[level] = kDefaultHeight;
  g_placeTabIndex = level;
  ResizeClient(kWidth, kDefaultHeight);
}

CButtonUI* CPlaceWnd::MakeItemButton(const PlaceItem& item) {
  auto* button = new CButtonUI;
  button->SetText(item.name);
  // Tag and user data are what OnItemClick reads back: the tag picks the level, the id goes into
  // the next request or becomes the school id.
  button->SetTag(static_cast<UINT_PTR>(item.tag));
  button->SetUserData(item.id);
  button->SetTextColor(kItemText);
  button->SetHotTextColor(kWhite);
  button->SetHotBkColor(kItemHotBk);
  button->SetPushedImage(kPushedImage);
  button->SetBorderRound(SIZE{3, 3});
  button->SetFixedHeight(kItemHeight);
  button->SetFixedWidth(ItemWidth(item.name));
  button->SetAttribute("align", "center");
  return button;
}

// Handles levels 0 to 2 with floating buttons at computed positions. It only appends, so the list
// must have been emptied beforehand, which OnItemClick does when it sends the request.
void CPlaceWnd::FillFloatingList(int level, const std::vector<PlaceItem>& items) {
  const PlaceLayout layout = level == 0 ? LayoutProvinces(items) : LayoutFlow(items);
  for (size_t i = 0; i < items.size(); ++i) {
    CButtonUI* button = MakeItemButton(items[i]);
    button->SetName(items[i].name);
    if (level == 0) button->SetBkColor(kWhite);
    button->SetFloat(true);
    button->SetFixedXY(SIZE{layout.positions[i].x, layout.positions[i].y});
    m_lists[level]->Add(button);
  }
  if (level == 0) {
    for (int g = 0; g < 3; ++g) {
      // A negative top means the layout opened no row for that group. Slot g belongs to letter
      // group g + 2, so slot 0 drives label_1 for H-K.
      if (layout.labelTops[g] < 0) continue;
      CControlUI* label = m_pm.FindControl("label_" + std::to_string(g + 1));
      if (label == nullptr) continue;
      // Only the vertical position is computed; the horizontal one is kept as the label already
      // has it.
      label->SetFixedXY(SIZE{label->GetFixedXY().cx, layout.labelTops[g]});
      label->SetFixedHeight(9);
      label->SetVisible(true);
    }
  }
  g_placeTabHeights[level] = layout.height;
}

void CPlaceWnd::FillSchoolList(const std::vector<PlaceItem>& items) {
  for (const PlaceItem& item : items) {
    CButtonUI* button = MakeItemButton(item);
    button->SetName(item.name);
    button->SetToolTip(item.name);
    button->SetPadding(RECT{21, 2, 0, 2});
    button->SetAttribute("align", "left");
    button->SetTextPadding(RECT{8, 0, 8, 0});
    // Reached from 43 GBK bytes on, as 6 * 43 + 16 is 274 while 42 bytes give 268. Such a name is
    // cut with an ellipsis, and the tooltip still shows it whole.
    if (ItemWidth(item.name) >= 270) {
      button->SetFixedWidth(269);
      button->SetTextPadding(RECT{4, 0, 10, 0});
      button->SetEndEllipsis(true);
    }
    m_lists[3]->Add(button);
  }
  g_placeTabHeights[3] = SchoolTabHeight(items.size());
}

void CPlaceWnd::MarkSelected(int level, CButtonUI* button) {
  CButtonUI* previous = m_selected[level];
  // The old button gets its normal colours back, except when the same button is clicked again. The
  // stored pointer must still refer to a live button here, hence ClearSelected after a list is
  // emptied.
  if (previous != nullptr && previous != button) {
    previous->SetTextColor(kItemText);
    previous->SetHotTextColor(kWhite);
    previous->SetBkColor(kWhite);
    previous->SetHotBkColor(kItemHotBk);
  }
  button->SetTextColor(kWhite);
  button->SetHotTextColor(kWhite);
  button->SetBkColor(kItemHotBk);
  m_selected[level] = button;
}

// Forgets the selection from this level downwards without touching the buttons, since RemoveAll
// may already have deleted them.
void CPlaceWnd::ClearSelected(int fromLevel) {
  for (int level = fromLevel; level < 4; ++level) m_selected[level] = nullptr;
}

void CPlaceWnd::ShowPathOnSelectBtn(const std::string& path) {
  if (g_selectBtn != nullptr) {
    g_selectBtn->SetText(path);
    g_selectBtn->SetToolTip(path);
  }
  if (g_selectLab != nullptr) g_selectLab->SetVisible(false);
}

void CPlaceWnd::HidePicker() { ::ShowWindow(m_hWnd, SW_HIDE); }

void CPlaceWnd::OnItemClick(CButtonUI* button) {
  const int level = LevelOfTag(static_cast<int>(button->GetTag()));
  const std::string id = button->GetUserData();
  const std::string name = button->GetText();
  switch (level) {
    case 0:
      WebCalls::SendCityList(m_hWnd, id);
      g_placeProvinceStr = name;
      ShowPathOnSelectBtn(name);
      // Choosing a province invalidates everything below it. The lower names are cleared before
      // SelectTab, which would otherwise leave the borough and school headers enabled from the
      // previous choice.
      g_placeCityStr = "";
      g_placeBoroughStr = "";
      g_placeSchoolStr = "";
      MarkSelected(0, button);
      SelectTab(m_headers[1]);
      m_lists[1]->RemoveAll();
      // Has to accompany the RemoveAll above: the city selection points into the emptied list, and
      // the deeper selections belong to the old province.
      ClearSelected(1);
      break;
    case 1:
      WebCalls::SendBoroughList(m_hWnd, id);
      g_placeCityStr = name;
      ShowPathOnSelectBtn(g_placeProvinceStr.Get() + "/" + name);
      g_placeBoroughStr = "";
      g_placeSchoolStr = "";
      MarkSelected(1, button);
      SelectTab(m_headers[2]);
      m_lists[2]->RemoveAll();
      ClearSelected(2);
      break;
    case 2:
      WebCalls::SendSchoolList(m_hWnd, id);
      g_placeBoroughStr = name;
      ShowPathOnSelectBtn(g_placeProvinceStr.Get() + "/" + g_placeCityStr.Get() + "/" + name);
      g_placeSchoolStr = "";
      MarkSelected(2, button);
      SelectTab(m_headers[3]);
      m_lists[3]->RemoveAll();
      ClearSelected(3);
      break;
    case 3:
      // The last level sends no request. It stores the school id and name, shows the school name
      // alone instead of the path, re-enables the second select button and hides the picker.
      g_schoolIdStr = id;
      MarkSelected(3, button);
      g_placeSchoolStr = name;
      ShowPathOnSelectBtn(name);
      if (g_selectBtn != nullptr) g_selectBtn->SetFocus();
      if (g_selectBtn2 != nullptr) g_selectBtn2->SetEnabled(true);
      HidePicker();
      break;
    default:
      break;
  }
}

void CPlaceWnd::Notify(TNotifyUI& msg) {
  if (msg.sType != DUI_MSGTYPE_CLICK || msg.pSender == nullptr) return;
  CControlUI* sender = msg.pSender;
  // Item tags are tested first, so a header or other control must not carry a tag inside the level
  // ranges. A tagged control that is not a button is ignored.
  if (LevelOfTag(static_cast<int>(sender->GetTag())) >= 0) {
    if (auto* button = static_cast<CButtonUI*>(sender->GetInterface("Button"))) OnItemClick(button);
    return;
  }
  for (int i = 0; i < 4; ++i) {
    if (sender != m_headers[i]) continue;
    // Going back to a header sends no request; it shows the list already filled and resizes the
    // window to the height remembered for that level.
    SelectTab(m_headers[i]);
    g_placeTabIndex = i;
    MoveToAnchor(i);
  }
}
