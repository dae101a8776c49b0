#pragma once
// The hook through which long bus waits let the user interface handle its
// pending events. The window sets it; without a user interface it does nothing.
#include <functional>

void Process_Messages();
void Set_Process_Messages(std::function<void()> hook);
