/*
 * Starts child programs with posix_spawn, either waiting for them with output captured in files,
 * or leaving them running behind a pipe. ArgumentArray builds the exec arrays and ExitCode decodes
 * the wait status for both. In BackgroundProgram, stopped_ records that Stop has already reaped
 * the child, so the destructor neither signals nor waits for that pid again.
 */
#include "harness/run_program.h"

#include <cstdlib>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

extern char** environ;

namespace
{
// A null-terminated array of the strings' characters, for exec.
std::vector<char*> ArgumentArray(const std::vector<std::string>& strings)
{
    // The pointers borrow the strings' storage, so `strings` must outlive the array and stay
    // unchanged.
    std::vector<char*> array;
    for (const std::string& s : strings)
        array.push_back(const_cast<char*>(s.c_str()));
    array.push_back(nullptr);
    return array;
}

// An exit with 3 gives 3; death by signal 9 gives 137.
int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }
}  // namespace

std::string ReadText(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<std::string> PreloadEnvironment(const std::string& library)
{
    const char* asan    = std::getenv("ASAN_OPTIONS");
    std::string options = asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : std::string();
    return {"LD_PRELOAD=" + library, "ASAN_OPTIONS=" + options + "verify_asan_link_order=0"};
}

RunResult RunProgram(const std::vector<std::string>& args, const std::string& dir, const std::vector<std::string>& env)
{
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e)
    {
        std::string entry = *e;
        bool replaced     = false;
        // The comparison includes the '=', so replacing PATH leaves a variable such as PATHEXT
        // alone.
        for (const std::string& extra : env)
            replaced |= entry.substr(0, entry.find('=') + 1) == extra.substr(0, extra.find('=') + 1);
        if (!replaced)
            environment.push_back(entry);
    }
    environment.insert(environment.end(), env.begin(), env.end());
    std::vector<char*> argv = ArgumentArray(args), envp = ArgumentArray(environment);

    const std::string outPath = dir + "/.stdout", errPath = dir + "/.stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Files cannot fill up and block the child as an undrained pipe could while the parent waits.
    // Their names are fixed, so concurrent runs need different folders.
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    RunResult r;
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data()) == 0)
    {
        int status = 0;
        waitpid(pid, &status, 0);
        r.exitCode = ExitCode(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    r.out = ReadText(outPath);
    r.err = ReadText(errPath);
    std::remove(outPath.c_str());
    std::remove(errPath.c_str());
    return r;
}

bool HaveProgram(const std::string& name)
{
    if (name.find('/') != std::string::npos)
        return access(name.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');)
    {
        // An empty PATH element means the current folder: "/usr/bin::/bin" also tries "./name".
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        struct stat info
        {
        };
        // Folders often carry the execute permission too, hence the test for a regular file.
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

BackgroundProgram::BackgroundProgram(const std::vector<std::string>& args)
{
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return;
    // The copy on stdout stays open across exec; both ends of the pipe close.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> argv = ArgumentArray(args);
    if (posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, argv.data(), environ) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end, or reads would never reach the end of the output after
    // the child exits.
    close(out[1]);
    output_ = fdopen(out[0], "r");
    // After a successful fdopen the stream owns the descriptor, so it is closed directly only on
    // failure.
    if (output_ == nullptr)
        close(out[0]);
}

BackgroundProgram::~BackgroundProgram()
{
    if (pid_ > 0 && !stopped_)
    {
        // SIGKILL cannot be caught or ignored, so the wait that reaps the child does not depend on
        // its cooperation.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (output_ != nullptr)
        fclose(output_);
}

std::string BackgroundProgram::ReadLine()
{
    std::string line;
    char part[512];
    // One fgets takes at most 511 characters, so longer lines are joined: 1200 characters and a
    // newline need three reads. A last line without a newline is returned as it is.
    while (output_ != nullptr && (line.empty() || line.back() != '\n') &&
           std::fgets(part, sizeof part, output_) != nullptr)
        line += part;
    return line;
}

std::pair<int, std::string> BackgroundProgram::Stop(int signal)
{
    int exitCode = -1;
    if (pid_ > 0 && !stopped_)
    {
        int status = 0;
        kill(pid_, signal);
        waitpid(pid_, &status, 0);
        stopped_ = true;
        exitCode = ExitCode(status);
    }
    std::string rest;
    // Output still in the pipe stays readable after the child has gone. A blank line arrives as a
    // newline, not as an empty string, so it does not end the loop.
    for (std::string line = ReadLine(); !line.empty(); line = ReadLine())
        rest += line;
    return {exitCode, rest};
}
