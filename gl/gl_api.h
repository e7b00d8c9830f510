#pragma once
// The few OpenGL types and constants the plug-in uses. The plug-in links against no
// GL library: every function is reached through GlFunctions.

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define TINCTORA_GL_API __stdcall
#else
#define TINCTORA_GL_API
#endif

using GLenum     = uint32_t;
using GLuint     = uint32_t;
using GLint      = int32_t;
using GLsizei    = int32_t;
using GLboolean  = uint8_t;
using GLchar     = char;
using GLfloat    = float;
using GLbitfield = uint32_t;
using GLsizeiptr = ptrdiff_t;

constexpr GLenum GL_TRIANGLES                   = 0x0004;
constexpr GLenum GL_FLOAT                       = 0x1406;
constexpr GLenum GL_RGBA                        = 0x1908;
constexpr GLenum GL_RGBA16F                     = 0x881A;
constexpr GLenum GL_TEXTURE_2D                  = 0x0DE1;
constexpr GLenum GL_TEXTURE0                    = 0x84C0;
constexpr GLenum GL_TEXTURE1                    = 0x84C1;
constexpr GLenum GL_TEXTURE_MIN_FILTER          = 0x2801;
constexpr GLenum GL_TEXTURE_MAG_FILTER          = 0x2800;
constexpr GLenum GL_TEXTURE_WRAP_S              = 0x2802;
constexpr GLenum GL_TEXTURE_WRAP_T              = 0x2803;
constexpr GLenum GL_NEAREST                     = 0x2600;
constexpr GLenum GL_CLAMP_TO_EDGE               = 0x812F;
constexpr GLenum GL_ARRAY_BUFFER                = 0x8892;
constexpr GLenum GL_STATIC_DRAW                 = 0x88E4;
constexpr GLenum GL_FRAMEBUFFER                 = 0x8D40;
constexpr GLenum GL_DRAW_FRAMEBUFFER            = 0x8CA9;
constexpr GLenum GL_READ_FRAMEBUFFER            = 0x8CA8;
constexpr GLenum GL_DRAW_FRAMEBUFFER_BINDING    = 0x8CA6;
constexpr GLenum GL_READ_FRAMEBUFFER_BINDING    = 0x8CAA;
constexpr GLenum GL_COLOR_ATTACHMENT0           = 0x8CE0;
constexpr GLenum GL_FRAMEBUFFER_COMPLETE        = 0x8CD5;
constexpr GLenum GL_VIEWPORT                    = 0x0BA2;
constexpr GLenum GL_SCISSOR_TEST                = 0x0C11;
constexpr GLenum GL_BLEND                       = 0x0BE2;
constexpr GLenum GL_VERTEX_SHADER               = 0x8B31;
constexpr GLenum GL_FRAGMENT_SHADER             = 0x8B30;
constexpr GLenum GL_COMPILE_STATUS              = 0x8B81;
constexpr GLenum GL_LINK_STATUS                 = 0x8B82;
