#pragma once
// Giving up privilege once the I/O ports are granted: the ioperm bitmap
// stays with the thread, so nothing more is needed to read the sensors.
#include <string>

struct Capability_Sets {
    unsigned long long effective = 0, permitted = 0, inheritable = 0, ambient = 0, bounding = 0;
};

// Every capability out of every set of the calling thread, and no way back
// through exec (no_new_privs). The bounding set can only be emptied with
// CAP_SETPCAP (root has it; a binary given only cap_sys_rawio does not), so
// there it stays as it was, inert with no_new_privs and nothing permitted.
// A group that a set-group-id bit gave is given back too.
// Returns one line for the log when something could not be dropped.
std::string Drop_All_Capabilities();
// The same but for the group: what is left to do needs it alone (the
// kernel's adapter's node, opened next).
std::string Drop_Capabilities_Keeping_Group();
// One capability out of the effective, permitted and inheritable sets, for
// good: the work that needed it is done. "" when gone, or never held.
std::string Drop_Capability(int cap);

// The calling thread's sets as /proc shows them.
Capability_Sets Read_Capability_Sets();
