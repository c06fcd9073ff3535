// File: platform/duilib/duilib.h
//
// The window kit in one include: skinned windows built from the skin archive, their
// controls, notifications and modal loops (window_impl_base.h), and the shell's folder
// picker that runs on the kit (folder_picker.h). Tests add test_interface.h.
#pragma once

#include "platform/duilib/button_ui.h"
#include "platform/duilib/container_ui.h"
#include "platform/duilib/control_ui.h"
#include "platform/duilib/dialog_builder.h"
#include "platform/duilib/edit_ui.h"
#include "platform/duilib/folder_picker.h"
#include "platform/duilib/label_ui.h"
#include "platform/duilib/option_ui.h"
#include "platform/duilib/paint_manager_ui.h"
#include "platform/duilib/progress_ui.h"
#include "platform/duilib/ui_notify.h"
#include "platform/duilib/win_window.h"
#include "platform/duilib/window_impl_base.h"
