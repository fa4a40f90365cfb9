// CDialogBuilder reads a skin (XML) and builds its control tree.
//
// Skin format: a root <Window size="w,h" caption="l,t,r,b" sizebox="l,t,r,b"
// roundcorner="cx,cy" mininfo="w,h" maxinfo="w,h" bktrans=".." ...> holding
// <Font id=".." name=".." size=".." bold=".." default=".."/> entries,
// <Include source="other.xml"/> (the other file's controls inserted here) and
// exactly one root control. A template skin (rows of a list) may instead have
// the control itself as its root element. Elements are named after control
// classes without the C prefix and UI suffix (Button, VerticalLayout, ...).
//
// Attributes (an unknown one is an error):
//   every control: name text tooltip visible enabled mouse userdata tag font
//     bkcolor bkimage bordercolor bordersize borderround width height
//     minwidth maxwidth minheight maxheight padding float pos keyboard cursor
//   containers (Container, *Layout, List, Combo, rows): inset childpadding
//     vscrollbar hscrollbar; HorizontalLayout (and ListHeader, ListContainerElement):
//     stretch; TileLayout: columns itemsize; TabLayout: selectedid
//   Label, Text, Button, Option, CheckBox, Edit, Progress, ListHeaderItem:
//     align valign textcolor disabledtextcolor textpadding showhtml
//     endellipsis multiline wordbreak autocalcwidth
//   Button (and Option, CheckBox): normalimage hotimage pushedimage
//     disabledimage focusedimage hottextcolor pushedtextcolor hotbkcolor
//   Option, CheckBox: group selected selectedimage selectedhotimage
//     selectedtextcolor selectedbkcolor
//   Edit: password passwordchar maxchar readonly nativebkcolor focusbordercolor
//   Progress: hor min max value foreimage forecolor; Slider also thumbsize
//     thumbimage step
//   List: header ("hidden") headerbkcolor itemtextcolor itembkcolor
//     itemselectedbkcolor itemselectedtextcolor itemhotbkcolor itemlinecolor
//     itemfont itemalign; ListLabelElement, ListContainerElement: selected
//   Combo: dropboxsize textcolor textpadding normalimage
//   Gif: bkimage (the .gif) autoplay
// Colours are "#RRGGBB", "#AARRGGBB" or "0xAARRGGBB"; rectangles "l,t,r,b";
// images "file='x.png' source='l,t,r,b' dest='l,t,r,b' corner='l,t,r,b'" or
// a bare file name, taken from the skin folder, then from its ../img.
//
// Errors - a missing or malformed file, an unknown element or attribute, a
// bad Include - are logged with the file and line ("<file>:<line>: ...") and
// make Create return nullptr; GetLastError() gives the same text.
#pragma once

#include <string>

#include "platform/ui/control.h"

class CPaintManagerUI;

class CDialogBuilder {
 public:
  // skin: a file name relative to the resource path, or an absolute path.
  // When pManager is given, the root's window settings (size, caption, fonts,
  // ...) go to it and the tree is initialised in it; when pParent is given
  // the new tree is added to it.
  CControlUI* Create(const std::string& skin, const char* type = nullptr, IDialogBuilderCallback* pCallback = nullptr,
                     CPaintManagerUI* pManager = nullptr, CControlUI* pParent = nullptr);
  // The same from XML text (errors name the file as "<string>").
  CControlUI* CreateFromString(const std::string& xml, IDialogBuilderCallback* pCallback = nullptr,
                               CPaintManagerUI* pManager = nullptr, CControlUI* pParent = nullptr);
  const std::string& GetLastError() const { return m_error; }

  // A new control of a skin element name ("Button" -> CButtonUI); nullptr
  // for an unknown name.
  static CControlUI* CreateControlByName(const std::string& element);

 private:
  std::string m_error;
};
