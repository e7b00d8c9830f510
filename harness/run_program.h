#pragma once
// Runs a program as a user would, for tests of command-line tools: stdin from
// /dev/null, stdout and stderr captured through files in a scratch folder; or left
// running in the background with its stdout read as it comes.

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <utility>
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

// Whether `name` is an executable file in a folder of PATH (as the shell's `command -v`
// finds a program).
bool HaveProgram(const std::string& name);

// Environment entries that preload `library` into the program. A program built with
// AddressSanitizer then accepts a library ahead of its runtime (the other options in
// ASAN_OPTIONS are kept).
std::vector<std::string> PreloadEnvironment(const std::string& library);

// The whole file as text; empty when it cannot be read.
std::string ReadText(const std::string& path);

// A program running in the background with the test's environment, stdin and stderr,
// its stdout a pipe read here. Killed, if still running, when destroyed.
class BackgroundProgram
{
public:
    explicit BackgroundProgram(const std::vector<std::string>& args);  // args[0] is a path
    ~BackgroundProgram();
    BackgroundProgram(const BackgroundProgram&)            = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

    // The next line of its output with its newline; empty at the end of the output.
    std::string ReadLine();
    // Sends `signal` and waits for the program: its exit status (128 + signal when the
    // signal killed it; -1 when it never ran) and the rest of its output.
    std::pair<int, std::string> Stop(int signal);

private:
    pid_t pid_    = -1;
    FILE* output_ = nullptr;
    bool stopped_ = false;
};
