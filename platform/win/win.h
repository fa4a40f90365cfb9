// Everything of the Windows stand-in in one include.
#pragma once

#include "platform/win/codepage.h"
#include "platform/win/mutex.h"
#include "platform/win/netinfo.h"
#include "platform/win/paths.h"
#include "platform/win/payload.h"
#include "platform/win/process.h"
#include "platform/win/profile.h"
#include "platform/win/site.h"
#include "platform/win/window.h"
