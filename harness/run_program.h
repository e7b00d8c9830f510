#pragma once
// Runs a program as a user would, for tests of command-line tools: stdin from
// /dev/null, stdout and stderr captured through files in a scratch folder.

#include <string>
#include <vector>

struct RunResult
{
    int exitCode = -1;  // 128 + signal when it was killed; -1 when it could not start
    std::string out, err;
};

// args[0] is a path, or a name looked up on PATH. Each "NAME=VALUE" of `env` replaces
// NAME in the environment or adds it. The capture files live briefly in `dir`.
RunResult RunProgram(const std::vector<std::string>& args, const std::string& dir,
                     const std::vector<std::string>& env = {});

// Environment entries that preload `library` into the program. A program built with
// AddressSanitizer then accepts a library ahead of its runtime (the other options in
// ASAN_OPTIONS are kept).
std::vector<std::string> PreloadEnvironment(const std::string& library);

// The whole file as text; empty when it cannot be read.
std::string ReadText(const std::string& path);
