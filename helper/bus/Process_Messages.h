#pragma once
// The hook through which long bus waits let their caller look at what came
// meanwhile. The bus helper's loop sets it, to take a stop between two
// cycles; without one (the console tool) it does nothing.
#include <functional>

void Process_Messages();
void Set_Process_Messages(std::function<void()> hook);
