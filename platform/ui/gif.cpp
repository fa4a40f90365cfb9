#include "platform/ui/gif.h"

#include <cairo.h>
#include <stb_image.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/ui/paintmanager.h"
#include "platform/ui/render.h"

struct GifFrames {
  std::vector<cairo_surface_t*> frames;
  std::vector<int> delays;  // ms
  ~GifFrames() {
    for (cairo_surface_t* s : frames) cairo_surface_destroy(s);
  }
};

CGifAnimUI::CGifAnimUI() = default;

CGifAnimUI::~CGifAnimUI() {
  if (m_pManager) m_pManager->KillTimer(this, kFrameTimer);
}

void* CGifAnimUI::GetInterface(const std::string& name) {
  if (name == "GifAnim") return this;
  return CControlUI::GetInterface(name);
}

bool CGifAnimUI::LoadFrames() {
  if (m_frames) return true;
  if (m_bLoadTried || m_sBkImage.empty()) return false;
  m_bLoadTried = true;
  TDrawInfo info = CRenderEngine::ParseImageString(m_sBkImage);
  std::ifstream in(CRenderEngine::ResolveImagePath(info.sFile), std::ios::binary);
  if (!in) return false;
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int* delays = nullptr;
  int w = 0, h = 0, count = 0, comp = 0;
  stbi_uc* data =
      stbi_load_gif_from_memory(bytes.data(), static_cast<int>(bytes.size()), &delays, &w, &h, &count, &comp, 4);
  if (!data) return false;
  auto frames = std::make_unique<GifFrames>();
  for (int f = 0; f < count; ++f) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    unsigned char* dst = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    const stbi_uc* src = data + static_cast<size_t>(f) * w * h * 4;
    for (int y = 0; y < h; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(dst + y * stride);
      for (int x = 0; x < w; ++x) {
        const stbi_uc* p = src + (static_cast<size_t>(y) * w + x) * 4;
        uint32_t a = p[3];
        row[x] = (a << 24) | ((p[0] * a / 255) << 16) | ((p[1] * a / 255) << 8) | (p[2] * a / 255);
      }
    }
    cairo_surface_mark_dirty(s);
    frames->frames.push_back(s);
    frames->delays.push_back(delays && delays[f] > 0 ? delays[f] : 100);
  }
  stbi_image_free(data);
  free(delays);
  m_frames = std::move(frames);
  return !m_frames->frames.empty();
}

int CGifAnimUI::GetFrameCount() {
  LoadFrames();
  return m_frames ? static_cast<int>(m_frames->frames.size()) : 0;
}

void CGifAnimUI::SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit) {
  CControlUI::SetManager(pManager, pParent, bInit);
  if (m_pManager && m_bAutoPlay && IsVisible()) PlayGif();
}

void CGifAnimUI::SetVisible(bool bVisible) {
  CControlUI::SetVisible(bVisible);
  if (IsVisible() && m_bAutoPlay)
    PlayGif();
  else
    StopGif();
}

void CGifAnimUI::PlayGif() {
  if (!m_pManager || m_bPlaying || GetFrameCount() < 2) return;
  m_bPlaying = true;
  m_pManager->SetTimer(this, kFrameTimer, static_cast<UINT>(m_frames->delays[static_cast<size_t>(m_nFrame)]));
}

void CGifAnimUI::StopGif() {
  if (!m_bPlaying) return;
  m_bPlaying = false;
  if (m_pManager) m_pManager->KillTimer(this, kFrameTimer);
}

void CGifAnimUI::DoEvent(TEventUI& event) {
  if (event.Type == UIEVENT_TIMER && event.wParam == kFrameTimer) {
    if (!m_frames || m_frames->frames.empty()) return;
    m_nFrame = (m_nFrame + 1) % static_cast<int>(m_frames->frames.size());
    Invalidate();
    m_pManager->SetTimer(this, kFrameTimer, static_cast<UINT>(m_frames->delays[static_cast<size_t>(m_nFrame)]));
    return;
  }
  CControlUI::DoEvent(event);
}

void CGifAnimUI::PaintBkImage(cairo_t* cr) {
  if (!LoadFrames()) return;
  cairo_surface_t* s = m_frames->frames[static_cast<size_t>(m_nFrame)];
  RECT src{0, 0, cairo_image_surface_get_width(s), cairo_image_surface_get_height(s)};
  CRenderEngine::DrawSurface(cr, s, m_rcItem, src, RECT{}, 255);
}

bool CGifAnimUI::SetAttribute(const std::string& name, const std::string& value) {
  if (name == "autoplay") {
    m_bAutoPlay = ParseBool(value);
    return true;
  }
  if (name == "bkimage") {
    m_frames.reset();
    m_bLoadTried = false;
    m_nFrame = 0;
  }
  return CControlUI::SetAttribute(name, value);
}
