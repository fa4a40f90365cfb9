// Drawing primitives of the controls, on cairo with pango for text and
// stb_image for images (PNG, JPEG, BMP, GIF). Images are cached by path.
#pragma once

#include <string>

#include "platform/ui/uidefs.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;
class CPaintManagerUI;
struct TFontInfo;

// An image attribute: "file='a.png' source='l,t,r,b' dest='l,t,r,b'
// corner='l,t,r,b' fade='255'" or just a file name; "src" is the same as
// "source".
struct TDrawInfo {
  std::string sFile;
  RECT rcSource;  // all 0: the whole image
  RECT rcDest;    // all 0: the whole control
  RECT rcCorner;  // nine-patch borders kept unscaled
  int uFade = 255;
  bool bValid = false;
};

class CRenderEngine {
 public:
  static TDrawInfo ParseImageString(const std::string& image);
  // Resolves a skin-relative image path: absolute paths as they are, else the
  // resource path, then the resource path's sibling "img" folder.
  static std::string ResolveImagePath(const std::string& file);
  // The cached image (ARGB32 surface), nullptr when it cannot be read.
  static cairo_surface_t* LoadImage(const std::string& path);
  static void DrawColor(cairo_t* cr, const RECT& rc, DWORD_COLOR color);
  static void DrawRoundColor(cairo_t* cr, const RECT& rc, SIZE round, DWORD_COLOR color);
  static void DrawRect(cairo_t* cr, const RECT& rc, int size, DWORD_COLOR color, SIZE round = SIZE{});
  // A straight line of the given width between two points.
  static void DrawLine(cairo_t* cr, double x1, double y1, double x2, double y2, int width, DWORD_COLOR color);
  // Draws an image description into rcItem; false when the file is missing.
  static bool DrawImageString(cairo_t* cr, const RECT& rcItem, const std::string& image);
  static void DrawSurface(cairo_t* cr, cairo_surface_t* img, const RECT& rcDest, const RECT& rcSource,
                          const RECT& rcCorner, int fade);
  // Text in a rectangle with DT_* style; bHtml for the inline markup.
  static void DrawText(cairo_t* cr, CPaintManagerUI* pm, const RECT& rc, const std::string& text, DWORD_COLOR color,
                       int font, UINT style, bool bHtml);
  static SIZE GetTextSize(CPaintManagerUI* pm, const std::string& text, int font, UINT style, bool bHtml,
                          int maxWidth = -1);
  // Pixel x of the boundary before character index (for carets).
  static int GetCharX(CPaintManagerUI* pm, const std::string& text, int font, long charIndex);
  // Character index nearest to pixel x.
  static long GetCharAt(CPaintManagerUI* pm, const std::string& text, int font, int x);
  static void SetSourceColor(cairo_t* cr, DWORD_COLOR color);
  // Drops cached images (tests, skin changes).
  static void FlushImageCache();
};

// Pango font description text of a font ("Noto Sans CJK SC Bold 14px").
std::string FontDescription(const TFontInfo& font);
