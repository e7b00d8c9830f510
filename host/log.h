#pragma once
// The log channel to the host: one process-wide callback and one message buffer.

using LogCallback = void (*)(const char* message);

constexpr const char* LOG_PREFIX = "Qelvo Tinctora: ";
constexpr int LOG_BUFFER_SIZE    = 1024;  // at most 1023 characters and a terminating zero

// Set-up failure messages (the first text of the three is empty).
constexpr const char* MSG_VERTEX_SHADER_FAILED   = "vertex shader failed: ";
constexpr const char* MSG_FRAGMENT_SHADER_FAILED = "fragment shader failed: ";
constexpr const char* MSG_LINK_FAILED            = "link failed: ";
constexpr const char* MSG_UNIFORM_NOT_FOUND      = "uniform block not found";
constexpr const char* MSG_GL_NOT_AVAILABLE       = "OpenGL 4.1 entry points not available";
constexpr const char* MSG_LUT_FRAMEBUFFER        = "LUT framebuffer incomplete";

// Composes LOG_PREFIX + first + second (either may be null) and hands it to the
// installed callback, if any. Cut silently at 1023 characters.
void LogMessage(const char* first, const char* second);
