// Runs the about and options windows modally, owned by `parent`; each is made, run and destroyed
// in one go.
#pragma once

#include "platform/window/Message.h"

class CAppContext;

void RunAboutWindow(CAppContext& context, zeva::platform::HWND parent);
void RunConfigWindow(zeva::platform::HWND parent);
