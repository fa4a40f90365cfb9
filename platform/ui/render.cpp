/*
 * Turns rectangles, colours, image strings and text into cairo and pango calls. An image string is
 * parsed, its path resolved, the decoded surface taken from a cache shared by all threads under a
 * mutex, and the result blitted whole or in nine parts. Drawing and measuring text both build
 * their layout in MakeLayout, so measured sizes follow the same font, markup and wrapping rules as
 * the drawn text. Cached surfaces belong to the cache, while each layout is released by the method
 * that asked for it.
 */
#include "platform/ui/render.h"

#include <cairo.h>
#include <pango/pangocairo.h>
#include <stb_image.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/ui/paintmanager.h"
#include "platform/ui/textmarkup.h"

namespace {

// Guards g_images, both for lookups and while a file is being decoded.
std::mutex g_cacheMutex;
std::map<std::string, cairo_surface_t*> g_images;

// Writes the rectangle only when all four numbers are read, so a malformed value leaves the
// default of the caller.
bool ParseRectValue(const std::string& v, RECT* rc) {
  long a[4];
  if (std::sscanf(v.c_str(), "%ld,%ld,%ld,%ld", &a[0], &a[1], &a[2], &a[3]) != 4) return false;
  *rc = RECT{a[0], a[1], a[2], a[3]};
  return true;
}

bool FileExists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Adds a rectangle with elliptical corners to the path, clockwise from the top right; cairo joins
// the arcs with straight lines. Each corner is a unit circle under a scaled matrix, and restoring
// the matrix afterwards does not disturb the path already built.
void RoundRectPath(cairo_t* cr, double x, double y, double w, double h, double rx, double ry) {
  // Radii stop at half the side, otherwise opposite corners would overlap.
  rx = std::min(rx, w / 2);
  ry = std::min(ry, h / 2);
  if (rx <= 0 || ry <= 0) {
    cairo_rectangle(cr, x, y, w, h);
    return;
  }
  // Keeps cairo from drawing a line from an earlier current point to the first arc.
  cairo_new_sub_path(cr);
  cairo_save(cr);
  cairo_translate(cr, x + w - rx, y + ry);
  cairo_scale(cr, rx, ry);
  cairo_arc(cr, 0, 0, 1, -G_PI / 2, 0);
  cairo_restore(cr);
  cairo_save(cr);
  cairo_translate(cr, x + w - rx, y + h - ry);
  cairo_scale(cr, rx, ry);
  cairo_arc(cr, 0, 0, 1, 0, G_PI / 2);
  cairo_restore(cr);
  cairo_save(cr);
  cairo_translate(cr, x + rx, y + h - ry);
  cairo_scale(cr, rx, ry);
  cairo_arc(cr, 0, 0, 1, G_PI / 2, G_PI);
  cairo_restore(cr);
  cairo_save(cr);
  cairo_translate(cr, x + rx, y + ry);
  cairo_scale(cr, rx, ry);
  cairo_arc(cr, 0, 0, 1, G_PI, 3 * G_PI / 2);
  cairo_restore(cr);
  cairo_close_path(cr);
}

// Copies src (a part of the image) scaled into dst.
void Blit(cairo_t* cr, cairo_surface_t* img, const RECT& src, const RECT& dst, double alpha) {
  double sw = src.right - src.left, sh = src.bottom - src.top;
  double dw = dst.right - dst.left, dh = dst.bottom - dst.top;
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
  cairo_save(cr);
  cairo_rectangle(cr, dst.left, dst.top, dw, dh);
  cairo_clip(cr);
  cairo_translate(cr, dst.left, dst.top);
  cairo_scale(cr, dw / sw, dh / sh);
  // Offsets in source pixels, after the scaling: a source of 10..30 drawn 40 wide is scaled by 2,
  // and the offset of -10 puts its pixel 10 at the left edge of dst.
  cairo_set_source_surface(cr, img, -src.left, -src.top);
  // Filter and extend belong to the source pattern, so they must be set after the source. Padding
  // repeats the edge pixels, where scaling would otherwise blend in transparency.
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_paint_with_alpha(cr, alpha);
  cairo_restore(cr);
}

// The caller frees the result. The absolute size makes iSize count pixels rather than points,
// independent of the screen resolution.
PangoFontDescription* MakeFont(const TFontInfo& f) {
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_family(d, f.sFontName.c_str());
  pango_font_description_set_absolute_size(d, f.iSize * PANGO_SCALE);
  if (f.bBold) pango_font_description_set_weight(d, PANGO_WEIGHT_BOLD);
  if (f.bItalic) pango_font_description_set_style(d, PANGO_STYLE_ITALIC);
  return d;
}

const TFontInfo& FontOf(CPaintManagerUI* pm, int font) {
  static const TFontInfo fallback;
  return pm ? pm->GetFontInfo(font) : fallback;
}

// Narrows a wrapped layout to the least width that keeps its number of
// lines: its lines come out as even as that number allows.
void BalanceLines(PangoLayout* layout, int width) {
  const int lines = pango_layout_get_line_count(layout);
  if (lines < 2) return;
  // Binary search where fits is known to keep the line count and tooNarrow is taken not to. If two
  // lines need 180 of 300 pixels, it tries 150 (too narrow), 225 and 187 (fit), and goes on until
  // the two are 179 and 180.
  int fits = width, tooNarrow = 0;
  while (fits - tooNarrow > 1) {
    const int mid = (fits + tooNarrow) / 2;
    pango_layout_set_width(layout, mid * PANGO_SCALE);
    if (pango_layout_get_line_count(layout) == lines)
      fits = mid;
    else
      tooNarrow = mid;
  }
  // The last width tried may have been too narrow, so the one that fits is set again.
  pango_layout_set_width(layout, fits * PANGO_SCALE);
}

// A layout of text in font with the style's wrapping and alignment.
PangoLayout* MakeLayout(cairo_t* cr, CPaintManagerUI* pm, const std::string& text, int font, UINT style, bool bHtml,
                        int width) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  const TFontInfo& fi = FontOf(pm, font);
  PangoFontDescription* desc = MakeFont(fi);
  pango_layout_set_font_description(layout, desc);
  pango_font_description_free(desc);
  if (fi.bUnderline) {
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
  }
  bool set = false;
  if (bHtml) {
    std::string markup =
        InlineMarkupToPango(text, [pm](int id) -> const TFontInfo* { return pm ? &pm->GetFontInfo(id) : nullptr; });
    // Checked first because pango_layout_set_markup reports bad markup only as a warning; on
    // failure the text is shown with its markup stripped.
    if (pango_parse_markup(markup.c_str(), -1, 0, nullptr, nullptr, nullptr, nullptr)) {
      pango_layout_set_markup(layout, markup.c_str(), -1);
      set = true;
    }
  }
  if (!set) {
    pango_layout_set_text(layout, bHtml ? StripInlineMarkup(text).c_str() : text.c_str(), -1);
    // Shows line breaks in the text as a symbol instead of starting a new line.
    if ((style & DT_SINGLELINE) && !(style & DT_WORDBREAK)) pango_layout_set_single_paragraph_mode(layout, TRUE);
  }
  // Wrapping takes precedence over the ellipsis when both styles are given. Balancing comes after
  // the width and wrap mode, since it counts the lines they produce.
  if (width > 0 && (style & DT_WORDBREAK)) {
    pango_layout_set_width(layout, width * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    if (style & DT_BALANCED) BalanceLines(layout, width);
  } else if (width > 0 && (style & DT_END_ELLIPSIS)) {
    pango_layout_set_width(layout, width * PANGO_SCALE);
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  }
  if (style & DT_CENTER)
    pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
  else if (style & DT_RIGHT)
    pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT);
  return layout;
}

// Measuring needs a context but no pixels, so a 1x1 surface is enough. Each thread keeps its own,
// as a cairo context must not be used by two threads at once.
cairo_t* MeasureContext() {
  thread_local cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  thread_local cairo_t* cr = cairo_create(surface);
  return cr;
}

}  // namespace

std::string FontDescription(const TFontInfo& font) {
  PangoFontDescription* d = MakeFont(font);
  char* s = pango_font_description_to_string(d);
  std::string out = s;
  g_free(s);
  pango_font_description_free(d);
  return out;
}

TDrawInfo CRenderEngine::ParseImageString(const std::string& image) {
  TDrawInfo info;
  if (image.empty()) return info;
  // Without any '=' the whole string is the file name; a name containing '=' has to be written as
  // file='...'.
  if (image.find('=') == std::string::npos) {
    info.sFile = image;
    info.bValid = true;
    return info;
  }
  size_t i = 0;
  // Reads one key='value' pair per round. In "file='a.png' fade='128'" the '=' is at 4 and the
  // closing quote at 11, so the value is the 5 characters from 6 and the next round starts at 12.
  // Malformed text ends the loop but keeps the pairs already read; unknown keys are skipped.
  while (i < image.size()) {
    while (i < image.size() && image[i] == ' ') ++i;
    size_t eq = image.find('=', i);
    if (eq == std::string::npos || eq + 1 >= image.size()) break;
    std::string key = image.substr(i, eq - i);
    char q = image[eq + 1];
    if (q != '\'' && q != '"') break;
    size_t end = image.find(q, eq + 2);
    if (end == std::string::npos) break;
    std::string val = image.substr(eq + 2, end - eq - 2);
    if (key == "file" || key == "res")
      info.sFile = val;
    else if (key == "source" || key == "src")
      ParseRectValue(val, &info.rcSource);
    else if (key == "dest")
      ParseRectValue(val, &info.rcDest);
    else if (key == "corner")
      ParseRectValue(val, &info.rcCorner);
    else if (key == "fade")
      info.uFade = std::atoi(val.c_str());
    i = end + 1;
  }
  info.bValid = !info.sFile.empty();
  return info;
}

std::string CRenderEngine::ResolveImagePath(const std::string& file) {
  if (file.empty()) return file;
  if (file[0] == '/') return file;
  std::string base = CPaintManagerUI::GetResourcePath();
  std::string p = base + "/" + file;
  if (FileExists(p)) return p;
  std::string img = base + "/../img/" + file;
  if (FileExists(img)) return img;
  // Neither place has the file; the resource path is returned so that the load error names it.
  return p;
}

// The lock is held while decoding, so two threads asking for the same path decode it once. The
// cache owns the surface: callers must not destroy it, nor keep it across FlushImageCache without
// a reference of their own.
cairo_surface_t* CRenderEngine::LoadImage(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_cacheMutex);
  auto it = g_images.find(path);
  if (it != g_images.end()) return it->second;
  int w = 0, h = 0, comp = 0;
  // The 4 forces RGBA output whatever channels the file has.
  stbi_uc* data = stbi_load(path.c_str(), &w, &h, &comp, 4);
  cairo_surface_t* s = nullptr;
  if (data) {
    s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    unsigned char* dst = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < h; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(dst + y * stride);
      for (int x = 0; x < w; ++x) {
        const stbi_uc* p = data + (static_cast<size_t>(y) * w + x) * 4;
        uint32_t a = p[3];
        // Cairo wants colours premultiplied by alpha in one native-endian word: red 200 at alpha
        // 128 is stored as 200 * 128 / 255 = 100.
        row[x] = (a << 24) | ((p[0] * a / 255) << 16) | ((p[1] * a / 255) << 8) | (p[2] * a / 255);
      }
    }
    // Cairo must be told that the pixels were written behind its back.
    cairo_surface_mark_dirty(s);
    stbi_image_free(data);
  } else {
    std::fprintf(stderr, "ui: cannot read image %s: %s\n", path.c_str(), stbi_failure_reason());
  }
  g_images[path] = s;  // failures are remembered too, so they are reported once
  return s;
}

// Remembered failures go as well, so a file that was missing is tried again.
void CRenderEngine::FlushImageCache() {
  std::lock_guard<std::mutex> lock(g_cacheMutex);
  for (auto& [path, s] : g_images)
    if (s) cairo_surface_destroy(s);
  g_images.clear();
}

void CRenderEngine::SetSourceColor(cairo_t* cr, DWORD_COLOR color) {
  double a = ((color >> 24) & 0xFF) / 255.0;
  // A colour written without alpha counts as opaque: 0x1CB177 is drawn solid, while 0 stays
  // transparent.
  if ((color >> 24) == 0 && (color & 0xFFFFFF) != 0) a = 1.0;
  cairo_set_source_rgba(cr, ((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0, (color & 0xFF) / 255.0, a);
}

void CRenderEngine::DrawLine(cairo_t* cr, double x1, double y1, double x2, double y2, int width, DWORD_COLOR color) {
  cairo_save(cr);
  cairo_set_line_width(cr, width);
  SetSourceColor(cr, color);
  cairo_move_to(cr, x1, y1);
  cairo_line_to(cr, x2, y2);
  cairo_stroke(cr);
  cairo_restore(cr);
}

void CRenderEngine::DrawColor(cairo_t* cr, const RECT& rc, DWORD_COLOR color) {
  if (color == 0) return;
  SetSourceColor(cr, color);
  cairo_rectangle(cr, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
  cairo_fill(cr);
}

// round holds the full width and height of the corner ellipse, so SIZE{4, 4} means a radius of 2.
void CRenderEngine::DrawRoundColor(cairo_t* cr, const RECT& rc, SIZE round, DWORD_COLOR color) {
  cairo_new_path(cr);
  RoundRectPath(cr, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, round.cx / 2.0, round.cy / 2.0);
  if (color == 0) return;  // the caller uses the path (a clip)
  SetSourceColor(cr, color);
  cairo_fill(cr);
}

void CRenderEngine::DrawRect(cairo_t* cr, const RECT& rc, int size, DWORD_COLOR color, SIZE round) {
  if (size <= 0 || color == 0) return;
  // A stroke is centred on its path, so the path moves in by half the line to keep the border
  // inside rc: for 0..100 and size 2 it runs 1..99 and covers 0..2 and 98..100.
  double half = size / 2.0;
  cairo_new_path(cr);
  RoundRectPath(cr, rc.left + half, rc.top + half, rc.right - rc.left - size, rc.bottom - rc.top - size, round.cx / 2.0,
                round.cy / 2.0);
  SetSourceColor(cr, color);
  cairo_set_line_width(cr, size);
  cairo_stroke(cr);
}

void CRenderEngine::DrawSurface(cairo_t* cr, cairo_surface_t* img, const RECT& rcDest, const RECT& rcSource,
                                const RECT& rcCorner, int fade) {
  double alpha = std::max(0, std::min(fade, 255)) / 255.0;
  const RECT& s = rcSource;
  const RECT& d = rcDest;
  const RECT& c = rcCorner;
  if (c.left == 0 && c.top == 0 && c.right == 0 && c.bottom == 0) {
    Blit(cr, img, s, d, alpha);
    return;
  }
  // Nine parts: corners unscaled, edges stretched in one direction.
  long sx[4] = {s.left, s.left + c.left, s.right - c.right, s.right};
  long sy[4] = {s.top, s.top + c.top, s.bottom - c.bottom, s.bottom};
  long dx[4] = {d.left, d.left + c.left, d.right - c.right, d.right};
  long dy[4] = {d.top, d.top + c.top, d.bottom - c.bottom, d.bottom};
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col)
      Blit(cr, img, RECT{sx[col], sy[row], sx[col + 1], sy[row + 1]}, RECT{dx[col], dy[row], dx[col + 1], dy[row + 1]},
           alpha);
}

bool CRenderEngine::DrawImageString(cairo_t* cr, const RECT& rcItem, const std::string& image) {
  TDrawInfo info = ParseImageString(image);
  if (!info.bValid) return false;
  cairo_surface_t* img = LoadImage(ResolveImagePath(info.sFile));
  if (!img) return false;
  RECT src = info.rcSource;
  if (src.left == 0 && src.top == 0 && src.right == 0 && src.bottom == 0)
    src = RECT{0, 0, cairo_image_surface_get_width(img), cairo_image_surface_get_height(img)};
  RECT dst = rcItem;
  const RECT& d = info.rcDest;
  // dest is relative to the top left of the control: left 5 and right 25 in a control at 100 give
  // 105..125.
  if (!(d.left == 0 && d.top == 0 && d.right == 0 && d.bottom == 0))
    dst = RECT{rcItem.left + d.left, rcItem.top + d.top, rcItem.left + d.right, rcItem.top + d.bottom};
  DrawSurface(cr, img, dst, src, info.rcCorner, info.uFade);
  return true;
}

void CRenderEngine::DrawText(cairo_t* cr, CPaintManagerUI* pm, const RECT& rc, const std::string& text,
                             DWORD_COLOR color, int font, UINT style, bool bHtml) {
  if (text.empty() || rc.right <= rc.left) return;
  int width = rc.right - rc.left;
  PangoLayout* layout = MakeLayout(cr, pm, text, font, style, bHtml, width);
  PangoRectangle logical;
  pango_layout_get_pixel_extents(layout, nullptr, &logical);
  double x = rc.left;
  // Not wrapped, or wrapped narrower than the rectangle (balanced): place
  // the block ourselves (pango aligns the lines in it).
  const int laidOut = pango_layout_get_width(layout) < 0 ? logical.width : PANGO_PIXELS(pango_layout_get_width(layout));
  if (style & DT_CENTER)
    x = rc.left + (width - laidOut) / 2.0;
  else if (style & DT_RIGHT)
    x = rc.right - laidOut;
  double y = rc.top;
  long height = rc.bottom - rc.top;
  if (style & DT_VCENTER)
    y = rc.top + (height - logical.height) / 2.0;
  else if (style & DT_BOTTOM)
    y = rc.bottom - logical.height;
  cairo_save(cr);
  cairo_rectangle(cr, rc.left, rc.top, width, height);
  cairo_clip(cr);
  // Colour 0 means unset here and gives black text.
  SetSourceColor(cr, color ? color : 0xFF000000);
  // Whole pixels keep the glyphs from blurring between two positions.
  cairo_move_to(cr, static_cast<int>(x), static_cast<int>(y));
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
  g_object_unref(layout);
}

// maxWidth counts only with DT_WORDBREAK; other text is measured at its natural width.
SIZE CRenderEngine::GetTextSize(CPaintManagerUI* pm, const std::string& text, int font, UINT style, bool bHtml,
                                int maxWidth) {
  PangoLayout* layout = MakeLayout(MeasureContext(), pm, text, font, style & ~DT_END_ELLIPSIS, bHtml,
                                   (style & DT_WORDBREAK) ? maxWidth : -1);
  PangoRectangle logical;
  pango_layout_get_pixel_extents(layout, nullptr, &logical);
  g_object_unref(layout);
  return SIZE{logical.width, logical.height};
}

int CRenderEngine::GetCharX(CPaintManagerUI* pm, const std::string& text, int font, long charIndex) {
  if (charIndex <= 0 || text.empty()) return 0;
  PangoLayout* layout = MakeLayout(MeasureContext(), pm, text, font, DT_SINGLELINE, false, -1);
  const char* s = text.c_str();
  // Pango indexes bytes while callers count characters, so the index is converted: with a two-byte
  // first letter, character 1 is byte 2. Indexes past the end are cut to the end of the text.
  const char* p = g_utf8_offset_to_pointer(s, std::min<long>(charIndex, g_utf8_strlen(s, -1)));
  PangoRectangle pos;
  pango_layout_index_to_pos(layout, static_cast<int>(p - s), &pos);
  g_object_unref(layout);
  return PANGO_PIXELS(pos.x);
}

long CRenderEngine::GetCharAt(CPaintManagerUI* pm, const std::string& text, int font, int x) {
  if (text.empty() || x <= 0) return 0;
  PangoLayout* layout = MakeLayout(MeasureContext(), pm, text, font, DT_SINGLELINE, false, -1);
  int index = 0, trailing = 0;
  pango_layout_xy_to_index(layout, x * PANGO_SCALE, 0, &index, &trailing);
  g_object_unref(layout);
  const char* s = text.c_str();
  // index is the byte where the hit character starts, and trailing is above 0 when x lies on its
  // far half. Adding it gives the boundary nearer to x, so a click on the right half puts the
  // caret after the character.
  long chars = g_utf8_pointer_to_offset(s, s + index) + trailing;
  return std::min<long>(chars, g_utf8_strlen(s, -1));
}
