#pragma once
// Counts heap allocations made by this process while counting is switched on.
// The benchmark turns it on only around the frame it times; a GL driver call can
// be bracketed with AllocPause/AllocResume to keep the driver's own allocations
// apart from the plug-in's.

#include <cstdint>

// False in builds where the allocator cannot be replaced (sanitizers).
bool AllocCountingAvailable();

void AllocCountingOn();
void AllocCountingOff();
uint64_t AllocCount();  // allocations counted since the last AllocCountReset
void AllocCountReset();

// While paused (nesting allowed), allocations are counted as the driver's.
void AllocPause();
void AllocResume();
uint64_t AllocPausedCount();  // paused stretches and every other thread
