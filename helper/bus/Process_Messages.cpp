/*
 * Keeps one process-wide callback, empty until set, so a call before that does nothing.
 */
#include "helper/bus/Process_Messages.h"

#include <utility>

namespace {
std::function<void()>& hook()
{
    static std::function<void()> h;
    return h;
}
}  // namespace

void Process_Messages()
{
    if (auto& h = hook()) h();
}

void Set_Process_Messages(std::function<void()> h) { hook() = std::move(h); }
