// The inline markup of labels turned into what the painter understands.
#include <gtest/gtest.h>

#include "platform/ui/paintmanager.h"
#include "platform/ui/textmarkup.h"

namespace {

struct Case {
  const char* in;
  const char* pango;
  const char* plain;
};

TEST(UiInlineMarkup, BecomesPangoMarkupAndPlainText) {
  TFontInfo big;
  big.sFontName = "Noto Sans CJK SC";
  big.iSize = 20;
  auto fontOf = [&](int id) -> const TFontInfo* { return id == 2 ? &big : nullptr; };
  const Case cases[] = {
      {"合计人数：<c #FCAC34><b>12</b></c>   |", "合计人数：<span foreground=\"#FCAC34\"><b>12</b></span>   |",
       "合计人数：12   |"},
      {"<c #ff0200>断开</c>", "<span foreground=\"#ff0200\">断开</span>", "断开"},
      {"a<n>b", "a\nb", "a\nb"},
      {"<f 2>大</f>小", "<span font_desc=\"Noto Sans CJK SC Bold 20px\">大</span>小", "大小"},
      {"<f 9>x</f>", "<span>x</span>", "x"},
      // Not ours, malformed or unbalanced: shown as written / closed safely.
      {"1 < 2 & 3 > 2", "1 &lt; 2 &amp; 3 &gt; 2", "1 < 2 & 3 > 2"},
      {"<c red>x</c>", "&lt;c red&gt;x", "<c red>x"},
      {"<b>open", "<b>open</b>", "open"},
      {"close</b>", "close", "close"},
      {"<c #FF112233>x</c>", "<span foreground=\"#112233\">x</span>", "x"},
  };
  for (const Case& c : cases) {
    std::string pango = InlineMarkupToPango(c.in, fontOf);
    if (std::string(c.in) == "<f 2>大</f>小") {
      // The font description text is pango's; only its parts are ours.
      EXPECT_NE(pango.find("Noto Sans CJK SC"), std::string::npos) << pango;
      EXPECT_NE(pango.find("20px"), std::string::npos) << pango;
    } else {
      EXPECT_EQ(pango, c.pango) << c.in;
    }
    EXPECT_EQ(StripInlineMarkup(c.in), c.plain) << c.in;
  }
}

}  // namespace
