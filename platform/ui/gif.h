// CGifAnimUI: an animated GIF (bkimage names the file); the frames advance on
// a control timer while the control is visible.
#pragma once

#include <memory>

#include "platform/ui/control.h"

struct GifFrames;

class CGifAnimUI : public CControlUI {
 public:
  CGifAnimUI();
  ~CGifAnimUI() override;
  const char* GetClass() const override { return "GifAnimUI"; }
  void* GetInterface(const std::string& name) override;

  void SetVisible(bool bVisible = true) override;
  void SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit = true) override;
  void PlayGif();
  void StopGif();
  int GetFrameCount();
  int GetCurrentFrame() const { return m_nFrame; }

  void DoEvent(TEventUI& event) override;
  void PaintBkImage(cairo_t* cr) override;
  bool SetAttribute(const std::string& name, const std::string& value) override;

 private:
  bool LoadFrames();
  static constexpr UINT_PTR kFrameTimer = 0x6F1;

  std::unique_ptr<GifFrames> m_frames;
  bool m_bLoadTried = false;
  bool m_bPlaying = false;
  bool m_bAutoPlay = true;
  int m_nFrame = 0;
};
