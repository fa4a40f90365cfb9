// Reading skins: what a good skin gives the window and the controls, and how
// every kind of bad skin is refused (file and line named, no window, no crash).
#include <gtest/gtest.h>

#include "tests/platform/ui/ui_test_support.h"

namespace {

class UiSkinTest : public ::testing::Test {
 protected:
  void SetUp() override { UseTestSkins(); }
};

TEST_F(UiSkinTest, WindowSettingsFontsAndControlsComeFromTheSkin) {
  RecordingWindow w("form.xml");
  HWND h = Open(w);
  ASSERT_NE(h, 0u);
  RECT rc;
  ::GetClientRect(h, &rc);
  EXPECT_EQ(rc.right, 400);
  EXPECT_EQ(rc.bottom, 300);
  EXPECT_EQ(w.m_pm.GetCaptionRect().bottom, 40);
  EXPECT_EQ(w.m_pm.GetRoundCorner().cx, 6);
  EXPECT_EQ(w.m_pm.GetMinInfo().cx, 300);
  EXPECT_EQ(w.m_pm.GetSizeBox().left, 4);
  EXPECT_TRUE(w.m_pm.GetFontInfo(1).bBold);
  EXPECT_EQ(w.m_pm.GetFontInfo(1).iSize, 12);
  EXPECT_EQ(w.m_pm.GetSkinFile(), "form.xml");

  struct Expect {
    const char* name;
    const char* cls;
  } cases[] = {{"titleLab", "LabelUI"},         {"titleText", "TextUI"},     {"closeBtn", "ButtonUI"},
               {"nameEdit", "EditUI"},          {"optA", "OptionUI"},        {"check", "CheckBoxUI"},
               {"title", "HorizontalLayoutUI"}, {"root", "VerticalLayoutUI"}};
  for (const auto& c : cases) {
    CControlUI* control = w.m_pm.FindControl(c.name);
    ASSERT_NE(control, nullptr) << c.name;
    EXPECT_STREQ(control->GetClass(), c.cls) << c.name;
  }
  EXPECT_EQ(w.Find<CLabelUI>("titleLab")->GetText(), "标题");
  EXPECT_TRUE(w.Find<COptionUI>("optA")->IsSelected());
  EXPECT_FALSE(w.Find<CButtonUI>("offBtn")->IsEnabled());
  // Layout: fixed heights and paddings place the controls.
  EXPECT_EQ(w.Find<CControlUI>("title")->GetPos().bottom, 40);
  RECT edit = w.Find<CControlUI>("nameEdit")->GetPos();
  EXPECT_EQ(edit.left, 10);
  EXPECT_EQ(edit.top, 50);
  EXPECT_EQ(edit.right, 390);
  // "windowinit" comes once, on the first paint.
  EXPECT_EQ(w.Of("windowinit").size(), 1u);
  w.Close();
  Pump();
}

TEST_F(UiSkinTest, IncludedSkinControlsAreInsertedInPlace) {
  RecordingWindow w("outer.xml");
  ASSERT_NE(Open(w), 0u);
  auto* root = w.Find<CContainerUI>("outerRoot");
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->GetCount(), 2);
  EXPECT_EQ(root->GetItemAt(0)->GetName(), "innerBox");
  EXPECT_EQ(root->GetItemAt(1)->GetName(), "afterInclude");
  EXPECT_NE(w.m_pm.FindControl("innerBtn"), nullptr);
  w.Close();
  Pump();
}

TEST_F(UiSkinTest, TemplateSkinMayHaveItsControlAsRoot) {
  CDialogBuilder builder;
  CControlUI* row = builder.Create("row.xml");
  ASSERT_NE(row, nullptr) << builder.GetLastError();
  EXPECT_STREQ(row->GetClass(), "ListContainerElementUI");
  EXPECT_NE(FindControlByName(row, "std_name"), nullptr);
  delete row;
}

TEST_F(UiSkinTest, AttributesCanBeSetByNameAfterwards) {
  CLabelUI label;
  EXPECT_TRUE(label.SetAttributeList("text=\"x\" align=\"center|vcenter\" height='30' textcolor=\"#FF0000\""));
  EXPECT_EQ(label.GetText(), "x");
  EXPECT_EQ(label.GetFixedHeight(), 30);
  EXPECT_EQ(label.GetTextColor(), 0xFFFF0000u);
  EXPECT_TRUE(label.GetTextStyle() & DT_CENTER);
  EXPECT_FALSE(label.SetAttribute("nosuchthing", "1"));
  EXPECT_FALSE(label.SetAttribute("bkcolor", "#12345Z"));
}

struct BadSkin {
  const char* file;
  const char* where;  // "<file>:<line>:" part the message must hold
  const char* what;
};

class UiBadSkinTest : public UiSkinTest, public ::testing::WithParamInterface<BadSkin> {};

TEST_P(UiBadSkinTest, IsRefusedWithFileAndLineAndNoWindowIsLeft) {
  const BadSkin& bad = GetParam();
  CDialogBuilder builder;
  CPaintManagerUI pm;
  EXPECT_EQ(builder.Create(bad.file, nullptr, nullptr, &pm), nullptr);
  EXPECT_NE(builder.GetLastError().find(bad.where), std::string::npos) << builder.GetLastError();
  EXPECT_NE(builder.GetLastError().find(bad.what), std::string::npos) << builder.GetLastError();

  bool finalized = false;
  auto* w = new RecordingWindow(bad.file, "BadSkinWindow");
  w->finalFlag = &finalized;
  w->deleteOnFinal = true;
  EXPECT_EQ(w->Create(0, "bad", UI_WNDSTYLE_DIALOG, 0), 0u);
  EXPECT_TRUE(finalized);  // the failed window went through its normal end
  EXPECT_EQ(::FindWindow("BadSkinWindow", nullptr), 0u);
  Pump();
}

INSTANTIATE_TEST_SUITE_P(Ui, UiBadSkinTest,
                         ::testing::Values(BadSkin{"no_such_skin.xml", "no_such_skin.xml:0:", "cannot be opened"},
                                           BadSkin{"malformed.xml", "malformed.xml:", "malformed skin"},
                                           BadSkin{"bad_class.xml",
                                                   "bad_class.xml:5:", "unknown control class <Blinker>"},
                                           BadSkin{"bad_attr.xml", "bad_attr.xml:5:", "\"colour\""},
                                           BadSkin{"bad_value.xml", "bad_value.xml:5:", "#GG0000"},
                                           BadSkin{"bad_include.xml", "missing_part.xml:0:", "bad_include.xml:4"}));

TEST_F(UiSkinTest, MalformedSkinNamesTheLineOfTheMismatch) {
  CDialogBuilder builder;
  EXPECT_EQ(builder.Create("malformed.xml"), nullptr);
  // <Label> opened on line 4 is closed by </VerticalLayout> on line 5.
  EXPECT_NE(builder.GetLastError().find("malformed.xml:5:"), std::string::npos) << builder.GetLastError();
}

TEST_F(UiSkinTest, FailedSkinAddsNothingToTheParent) {
  CVerticalLayoutUI parent;
  CDialogBuilder builder;
  EXPECT_EQ(builder.CreateFromString("<HorizontalLayout><Label/><Nope/></HorizontalLayout>", nullptr, nullptr, &parent),
            nullptr);
  EXPECT_EQ(parent.GetCount(), 0);
  EXPECT_NE(builder.GetLastError().find("<string>:1:"), std::string::npos) << builder.GetLastError();
}

}  // namespace
