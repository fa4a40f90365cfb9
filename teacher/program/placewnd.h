// CPlaceWnd: the school picker that hangs under the login window's place
// button. Four tabs - province, city, borough, school - each filled from the
// web service; choosing an item asks for the next level, choosing a school
// leaves its id in g_schoolIdStr and hides the picker.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "teacher/windows/windowkind.h"

// One entry of a place list.
struct PlaceItem {
  int tag = 0;
  std::string id;
  std::string name;
};

// Where one item button of a floating list goes, and the tab's height.
struct PlaceLayout {
  std::vector<POINT> positions;
  // Top of the group labels "label_1" to "label_3" (-1: not moved).
  std::array<long, 3> labelTops{-1, -1, -1};
  int height = 106;
};

class CPlaceWnd : public CBaseWnd {
 public:
  explicit CPlaceWnd(CControlUI* ownerRoot);

  LPCTSTR GetWindowClassName() const override { return "CPlaceWnd"; }
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  CDuiString GetSkinFile() override { return "place_wnd.xml"; }
  void InitWindow() override;
  bool OnCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  void Notify(TNotifyUI& msg) override;

  // kind -1 moves only; 0 to 3 sizes to that tab's height; others to 106.
  void MoveToAnchor(int kind);
  void SelectTab(CControlUI* header);

  void OnProvinceList(LPARAM lParam);
  void OnCityList(LPARAM lParam);
  void OnBoroughList(LPARAM lParam);
  void OnSchoolList(LPARAM lParam);

  // Lists of a reply: the data array in reply order; tags 1000 x kind +
  // index; provinces by letter group (100, 200, 300, 400 + running count),
  // a key outside A to Z left out. Elements without a text id and name are
  // left out.
  static std::vector<PlaceItem> ParseList(const std::string& reply, int kind);
  static std::vector<PlaceItem> ParseProvinceList(const std::string& reply);
  // Width of an item button: 6 per GBK byte of the name, plus 16.
  static int ItemWidth(const std::string& name);
  static PlaceLayout LayoutProvinces(const std::vector<PlaceItem>& items);
  static PlaceLayout LayoutFlow(const std::vector<PlaceItem>& items);
  static int SchoolTabHeight(size_t count);

 protected:
  void OnFinalMessage(HWND hWnd) override;

 private:
  void OnReply(int level, LPARAM lParam);
  void OnFailedReply(int level, const std::string& reply);
  void FillFloatingList(int level, const std::vector<PlaceItem>& items);
  void FillSchoolList(const std::vector<PlaceItem>& items);
  void ShowEmptyList(int level);
  CButtonUI* MakeItemButton(const PlaceItem& item);
  void MarkSelected(int level, CButtonUI* button);
  void ClearSelected(int fromLevel);
  void OnItemClick(CButtonUI* button);
  void ShowPathOnSelectBtn(const std::string& path);
  void HidePicker();

  CControlUI* m_ownerRoot;
  CTabLayoutUI* m_tab = nullptr;
  std::array<CButtonUI*, 4> m_headers{};
  std::array<CContainerUI*, 4> m_lists{};
  std::array<CButtonUI*, 4> m_selected{};
};
