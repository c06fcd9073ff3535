// File: platform/duilib/dialog_builder.h
//
// Builds a window's controls from a skin file of the kit's skin language (UTF-8 XML):
//
//   <Window size="664,480" maxinfo="664,596" caption="0,0,0,48" transparent="true"
//           shadow="true" shadowsize="2" shadowposition="1,1" shadowcolor="#ff333333">
//     <Font id="0" name="微软雅黑" size="16" bold="false"/>
//     <VerticalLayout name="main_card" bkimage="img/bkg_main.png"> ... </VerticalLayout>
//   </Window>
//
// The Window element's attributes and Font elements go to the paint manager; its first
// control element becomes the root. Control elements: Control, Container, VerticalLayout,
// HorizontalLayout, Label, Button, Option, Edit, Progress (attributes: see each control's
// header). Other elements are offered to the callback; without a control from it they are
// left out with everything inside them. Controls marked resourcetext="true" take their
// text from the text query when it answers.
//
// The skin is a file name in the kit's resources (CPaintManagerUI), or the XML text itself
// when it starts with "<". Create() returns nullptr when the file is missing, is not
// well-formed XML, or has no Window element with a control in it.
//
// Thread-safety: UI thread only.
#pragma once

#include <memory>
#include <string_view>

#include "platform/duilib/control_ui.h"
#include "platform/duilib/paint_manager_ui.h"
#include "platform/duilib/ui_notify.h"

namespace DuiLib {

class CDialogBuilder {
 public:
  std::unique_ptr<CControlUI> Create(std::u16string_view skin, IDialogBuilderCallback* callback,
                                     CPaintManagerUI* manager,
                                     IQueryControlText* text_query = nullptr);
};

}  // namespace DuiLib
