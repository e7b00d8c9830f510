#pragma once
// The log channel to the host: one process-wide callback and one message buffer.

#include "host/plugin_interface.h"

constexpr const char* LOG_PREFIX = "Qelvo Tinctora: ";
constexpr int LOG_BUFFER_SIZE    = 1024;  // at most 1023 characters and a terminating zero

// Composes LOG_PREFIX + first + second (either may be null) and hands it to the
// installed callback, if any. Cut silently at 1023 characters.
void LogMessage(const char* first, const char* second);
