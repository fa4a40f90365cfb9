// The inline markup of label texts: <c #RRGGBB>coloured</c>, <b>bold</b>,
// <f n>font n of the window</f>, <n> a line break. Anything else, including
// a malformed tag, is shown as written.
#pragma once

#include <functional>
#include <string>

struct TFontInfo;

// Pango markup for a text in that markup; fontOf(n) describes font n.
std::string InlineMarkupToPango(const std::string& text, const std::function<const TFontInfo*(int)>& fontOf);
// The text with the tags removed (what a reader of the label sees).
std::string StripInlineMarkup(const std::string& text);
// Pango markup for a plain text (escapes &, <, >).
std::string EscapeForPango(const std::string& text);
