// The skin file format: XML (UTF-8) read by CDialogBuilder.
//
// A window's skin:
//   <Window size="800,480">                    the window's size (used when it is created with 0)
//     <Font id="8" name="WenQuanYi Micro Hei" size="16" bold="false"/>   fonts of the window
//     <VerticalLayout> ... </VerticalLayout>   the root control (the first control element)
//   </Window>
// A file built into an existing container has a control element (or a Window with one) at the
// top. "fonts.xml" in the skin folder holds the fonts all windows share, as Font elements under
// any top element; a window's own Font of the same id wins.
//
// Elements (names compared without case): VerticalLayout, HorizontalLayout, TabLayout,
// Container, Control, Label, Button, Option, CheckBox, Edit, RichEdit, Progress, List with one
// ListHeader of ListHeaderItem columns, ListTextElement. Any other name is asked of the
// window's CreateControl; when that gives nothing the element and its children are skipped.
//
// Attributes (unknown ones are ignored):
//   name                  the name FindControl looks for
//   pos="l,t,r,b"         fixed position inside the parent (with float="true") and fixed size
//   float="true"          placed at pos instead of by the parent's layout
//   width, height         fixed size
//   padding="l,t,r,b"     space around the control in its parent's layout
//   text                  text (rich-text markup with showhtml="true", see rich_text.h)
//   textcolor, bkcolor    "#AARRGGBB" or "#RRGGBB"
//   font                  font index
//   align                 left, center or right (valign: top, vcenter, bottom)
//   bkimage, foreimage    an image file of the skin folder, or "file='x.png' mask='0xAARRGGBB'"
//   visible, enabled      "true" or "false"
//   disabledtextcolor     the text's colour while disabled (labels and what derives from them)
//   Button:               pushedimage, pushedbkcolor (while pushed), disabledimage
//   Option/CheckBox:      group, selected; selectedimage, selectedbkcolor, selectedtextcolor
//                         (the look of a selected option, such as the selected tab item)
//   Progress:             min, max, value (foreimage covers the filled part)
//   List:                 itemselectedbkcolor (rows take the list's textcolor and font)
//   TabLayout:            selectedid
#pragma once

#include <string>

namespace skin {

class CControlUI;

// A new control for a built-in element name; null for any other name.
CControlUI* CreateBuiltinControl(const std::string& element);

}  // namespace skin
