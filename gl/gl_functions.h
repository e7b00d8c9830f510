/*
 * Calls OpenGL through a table of function pointers, with one macro list as the single source for
 * the pointer fields, their count and the lookups. LoadGlFunctions expands the list into a local
 * table and copies it into the shared one only when no pointer is null. After that, GL calls go
 * through the table as gl.DrawArrays(...) and the like. CreateInstanceGl loads the table before it
 * makes any GL object, and ReleaseInstanceGl tests the loaded flag before it deletes one.
 */
#pragma once
// The OpenGL entry points of the list below (45), resolved once per process, all or nothing.

#include "gl/gl_api.h"

// Each row is X(return type, name, parameter list), and the macro passed as X decides what the row
// becomes. Names omit the "gl" prefix because the loader adds it: CreateShader is looked up as
// "glCreateShader". The parentheses around the parameters keep their commas from splitting the
// macro argument. A lookup yields a bare address that is cast to the row's type, so the compiler
// cannot catch a wrong signature. A new row also becomes a requirement: if its name cannot be
// resolved, loading fails as a whole. A // comment inside the list would swallow the rows after
// it, since the backslashes join the lines first.
#define TINCTORA_GL_FUNCTION_LIST(X)                                                                                 \
    X(GLuint, CreateShader, (GLenum type))                                                                           \
    X(void, ShaderSource, (GLuint shader, GLsizei count, const GLchar* const* string, const GLint* length))          \
    X(void, CompileShader, (GLuint shader))                                                                          \
    X(void, GetShaderiv, (GLuint shader, GLenum pname, GLint * params))                                              \
    X(void, GetShaderInfoLog, (GLuint shader, GLsizei bufSize, GLsizei * length, GLchar * infoLog))                  \
    X(void, DeleteShader, (GLuint shader))                                                                           \
    X(GLuint, CreateProgram, (void))                                                                                 \
    X(void, AttachShader, (GLuint program, GLuint shader))                                                           \
    X(void, DetachShader, (GLuint program, GLuint shader))                                                           \
    X(void, BindAttribLocation, (GLuint program, GLuint index, const GLchar* name))                                  \
    X(void, LinkProgram, (GLuint program))                                                                           \
    X(void, GetProgramiv, (GLuint program, GLenum pname, GLint * params))                                            \
    X(void, GetProgramInfoLog, (GLuint program, GLsizei bufSize, GLsizei * length, GLchar * infoLog))                \
    X(void, DeleteProgram, (GLuint program))                                                                         \
    X(GLboolean, IsProgram, (GLuint program))                                                                        \
    X(void, UseProgram, (GLuint program))                                                                            \
    X(GLint, GetUniformLocation, (GLuint program, const GLchar* name))                                               \
    X(void, Uniform1i, (GLint location, GLint v0))                                                                   \
    X(void, Uniform4fv, (GLint location, GLsizei count, const GLfloat* value))                                       \
    X(void, GenVertexArrays, (GLsizei n, GLuint * arrays))                                                           \
    X(void, BindVertexArray, (GLuint array))                                                                         \
    X(void, DeleteVertexArrays, (GLsizei n, const GLuint* arrays))                                                   \
    X(void, GenBuffers, (GLsizei n, GLuint * buffers))                                                               \
    X(void, BindBuffer, (GLenum target, GLuint buffer))                                                              \
    X(void, BufferData, (GLenum target, GLsizeiptr size, const void* data, GLenum usage))                            \
    X(void, DeleteBuffers, (GLsizei n, const GLuint* buffers))                                                       \
    X(void, EnableVertexAttribArray, (GLuint index))                                                                 \
    X(void, VertexAttribPointer,                                                                                     \
      (GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride, const void* pointer))            \
    X(void, ActiveTexture, (GLenum texture))                                                                         \
    X(void, BindTexture, (GLenum target, GLuint texture))                                                            \
    X(void, DrawArrays, (GLenum mode, GLint first, GLsizei count))                                                   \
    X(void, GenTextures, (GLsizei n, GLuint * textures))                                                             \
    X(void, DeleteTextures, (GLsizei n, const GLuint* textures))                                                     \
    X(void, TexImage2D,                                                                                              \
      (GLenum target, GLint level, GLint internalformat, GLsizei width, GLsizei height, GLint border, GLenum format, \
       GLenum type, const void* pixels))                                                                             \
    X(void, TexParameteri, (GLenum target, GLenum pname, GLint param))                                               \
    X(void, GenFramebuffers, (GLsizei n, GLuint * framebuffers))                                                     \
    X(void, DeleteFramebuffers, (GLsizei n, const GLuint* framebuffers))                                             \
    X(void, BindFramebuffer, (GLenum target, GLuint framebuffer))                                                    \
    X(void, FramebufferTexture2D, (GLenum target, GLenum attachment, GLenum textarget, GLuint texture, GLint level)) \
    X(GLenum, CheckFramebufferStatus, (GLenum target))                                                               \
    X(void, Viewport, (GLint x, GLint y, GLsizei width, GLsizei height))                                             \
    X(void, GetIntegerv, (GLenum pname, GLint * data))                                                               \
    X(GLboolean, IsEnabled, (GLenum cap))                                                                            \
    X(void, Enable, (GLenum cap))                                                                                    \
    X(void, Disable, (GLenum cap))

// The object must start zeroed, as both the shared table and the loader's local one do, so that a
// null pointer means unresolved and loaded reads 0. The struct holds plain pointers and one
// integer, so the finished local table is published by a single assignment. That assignment takes
// no lock.
struct GlFunctions
{
// The CreateShader row becomes GLuint(TINCTORA_GL_API* CreateShader)(GLenum type). The calling
// convention has to be part of the pointer type: on 32-bit Windows a call through a pointer
// without __stdcall would leave the stack unbalanced. On other platforms the macro is empty.
#define TINCTORA_GL_FIELD(ret, name, args) ret(TINCTORA_GL_API* name) args;
    TINCTORA_GL_FUNCTION_LIST(TINCTORA_GL_FIELD)
#undef TINCTORA_GL_FIELD
    int32_t loaded;  // 1 once all 45 resolved; never cleared
};

// A row's contents are ignored here; it only adds one term to the sum.
#define TINCTORA_GL_COUNT(ret, name, args) +1
// Expands to 0 +1 +1 and so on, one +1 per row, which gives 45 at compile time. The constant
// follows the list by itself, while the 45 written in comments has to be changed by hand.
constexpr int GL_FUNCTION_COUNT = 0 TINCTORA_GL_FUNCTION_LIST(TINCTORA_GL_COUNT);
#undef TINCTORA_GL_COUNT

// The process-wide table. Fields are called only after LoadGlFunctions returned 1.
extern GlFunctions gl;

// Address of one entry point: the driver's lookup first; its answers 0, 1, 2, 3 and
// -1 mean "ask the module's export table" instead. Null when neither has it.
void* ResolveGlFunction(const char* name);

// 1 when the table is complete (resolving all 45 names on the first success), else 0
// with the table left untouched.
int LoadGlFunctions();
