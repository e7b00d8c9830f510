#pragma once
// Set-up failures of the GL layer are told through a function its caller passes in
// (the plug-in's log channel): a first text naming the failure and a second with its
// detail, either possibly empty. The texts are the GL layer's own.

using FailureReport = void (*)(const char* first, const char* second);

constexpr const char* MSG_VERTEX_SHADER_FAILED   = "vertex shader failed: ";
constexpr const char* MSG_FRAGMENT_SHADER_FAILED = "fragment shader failed: ";
constexpr const char* MSG_LINK_FAILED            = "link failed: ";
constexpr const char* MSG_UNIFORM_NOT_FOUND      = "uniform block not found";
constexpr const char* MSG_GL_NOT_AVAILABLE       = "OpenGL 4.1 entry points not available";
constexpr const char* MSG_LUT_FRAMEBUFFER        = "LUT framebuffer incomplete";
// Followed by the variant's name and the failure.
constexpr const char* MSG_PIXEL_VARIANT_FAILED = "per-pixel variant not built, the full program takes its place: ";
