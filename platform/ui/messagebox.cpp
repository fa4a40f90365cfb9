#include "platform/ui/messagebox.h"

#include "platform/ui/dialogbuilder.h"
#include "platform/ui/windowimplbase.h"

namespace {

// Icons are taken from the program's image folder when it has them; a
// missing image leaves its place empty.
constexpr const char* kSkin = R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="380,190" caption="0,0,0,36" roundcorner="4,4">
  <Font id="0" name="Noto Sans CJK SC" size="14" default="true"/>
  <Font id="1" name="Noto Sans CJK SC" size="14" bold="true"/>
  <VerticalLayout bkcolor="#FFFFFFFF" bordercolor="#FFB9C0C7" bordersize="1">
    <HorizontalLayout height="36" bkcolor="#FFF2F4F6">
      <Label name="titleLab" font="1" textcolor="#FF333333" padding="14,0,14,0" endellipsis="true"/>
    </HorizontalLayout>
    <HorizontalLayout height="94" padding="24,14,20,0">
      <VerticalLayout name="iconBox" width="40" visible="false">
        <Control/>
        <Control name="icon" width="40" height="40"/>
        <Control/>
      </VerticalLayout>
      <Text name="msgText" textcolor="#FF333333" padding="14,0,0,0" align="left" valign="vcenter" wordbreak="true" endellipsis="true"/>
    </HorizontalLayout>
    <Control/>
    <HorizontalLayout height="32" padding="0,0,16,14">
      <Control/>
      <Button name="okBtn" width="88" text="确定" textcolor="#FFFFFFFF" bkcolor="#FF1CB177" hotbkcolor="#FF17A06B" borderround="4,4"/>
    </HorizontalLayout>
  </VerticalLayout>
</Window>
)";

const char* IconOf(UINT type) {
  switch (type & 0xF0) {
    case MB_ICONERROR:
      return "../img/icon_error.png";
    case MB_ICONWARNING:
      return "../img/icon_warning.png";
    case MB_ICONINFORMATION:
      return "../img/icon_success.png";
    default:
      return nullptr;
  }
}

class CMessageBoxWnd : public WindowImplBase {
 public:
  LPCTSTR GetWindowClassName() const override { return "#32770"; }
  CDuiString GetSkinFile() override { return ""; }

  void SetContent(const std::string& text, const std::string& caption, UINT type) {
    if (CControlUI* title = m_pm.FindControl("titleLab")) title->SetText(caption);
    if (CControlUI* msg = m_pm.FindControl("msgText")) {
      msg->SetText(text);
      msg->SetToolTip(text);
    }
    const char* icon = IconOf(type);
    CControlUI* box = m_pm.FindControl("iconBox");
    CControlUI* image = m_pm.FindControl("icon");
    if (icon && box && image) {
      image->SetBkImage(icon);
      box->SetVisible(true);
    }
  }

  void Notify(TNotifyUI& msg) override {
    if (msg.sType == DUI_MSGTYPE_CLICK && msg.pSender && msg.pSender->GetName() == "okBtn") Close(IDOK);
    WindowImplBase::Notify(msg);
  }

 protected:
  LRESULT OnCreate(UINT, WPARAM, LPARAM, bool& bHandled) override {
    bHandled = true;
    m_pm.Init(m_hWnd);
    m_pm.AddPreMessageFilter(this);
    CDialogBuilder builder;
    CControlUI* root = builder.CreateFromString(kSkin, this, &m_pm);
    if (!root) {
      m_pm.RemovePreMessageFilter(this);
      return -1;
    }
    m_pm.AttachDialog(root);
    m_pm.AddNotifier(this);
    return 0;
  }

  LRESULT OnKeyDown(UINT, WPARAM wParam, LPARAM, bool& bHandled) override {
    bHandled = wParam == VK_RETURN || wParam == VK_ESCAPE;
    if (bHandled) Close(IDOK);
    return 0;
  }

  void OnFinalMessage(HWND hWnd) override {
    WindowImplBase::OnFinalMessage(hWnd);
    delete this;
  }
};

}  // namespace

int MessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type) {
  auto* box = new CMessageBoxWnd;  // deletes itself once its window is gone
  // A box that cannot be made is destroyed inside Create, and the object
  // with it.
  if (!box->Create(owner, caption.c_str(), WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0)) return 0;
  box->SetContent(text, caption, type);
  box->ShowModal();
  return IDOK;
}
