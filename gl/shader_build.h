#pragma once
// Compiling and linking the effect's GL programs. Needs a current context and a
// loaded GlFunctions. Failures are reported once and leave no GL object behind.

#include "gl/failure_report.h"
#include "gl/gl_api.h"

constexpr int SHADER_INFO_LOG_SIZE = 768;  // GL is given 767 of it

// A compiled shader object of `stage`, or 0.
GLuint CompileShader(GLenum stage, const char* source, FailureReport report);

// A program of the shared vertex stage and `fragmentSource`, with the location of
// the uniform array `arrayName` written to `location`; 0 on failure.
GLuint BuildProgram(const char* fragmentSource, const char* arrayName, GLint* location, FailureReport report);
