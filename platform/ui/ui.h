// The window toolkit in one include: controls, skins, paint manager, windows.
#pragma once

#include "platform/ui/combo.h"
#include "platform/ui/container.h"
#include "platform/ui/control.h"
#include "platform/ui/dialogbuilder.h"
#include "platform/ui/edit.h"
#include "platform/ui/gif.h"
#include "platform/ui/label.h"
#include "platform/ui/list.h"
#include "platform/ui/native.h"
#include "platform/ui/paintmanager.h"
#include "platform/ui/progress.h"
#include "platform/ui/render.h"
#include "platform/ui/uidefs.h"
#include "platform/ui/window.h"
#include "platform/ui/windowimplbase.h"
