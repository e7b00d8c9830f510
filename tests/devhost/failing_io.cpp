// Loaded with LD_PRELOAD into a program under test: makes one kind of file operation
// on files under one folder fail, as a full disk, a refused permission or a failing
// device would, or raises a signal there (an interrupt in the middle of writing).
//
//   TINCTORA_FAIL_UNDER   folder whose files are affected
//   TINCTORA_FAIL_AT      open (for writing), write, fsync, close or rename (to a name there)
//   TINCTORA_FAIL_ERRNO   the error number the call fails with
//   TINCTORA_FAIL_AFTER   write only: bytes that still succeed first (default 0)
//   TINCTORA_FAIL_SIGNAL  raise this signal instead of failing

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace
{
constexpr int MAX_FD = 4096;
bool g_affected[MAX_FD];
long g_written[MAX_FD];

bool Affects(const char* path)
{
    const char* under = std::getenv("TINCTORA_FAIL_UNDER");
    return under != nullptr && path != nullptr && std::strncmp(path, under, std::strlen(under)) == 0;
}

bool AffectedFd(int fd) { return fd >= 0 && fd < MAX_FD && g_affected[fd]; }

bool FailsAt(const char* step)
{
    const char* at = std::getenv("TINCTORA_FAIL_AT");
    return at != nullptr && std::strcmp(at, step) == 0;
}

// Fails the call (answering -1) or raises the signal asked for.
int Fail()
{
    if (const char* sig = std::getenv("TINCTORA_FAIL_SIGNAL"))
        raise(std::atoi(sig));
    const char* number = std::getenv("TINCTORA_FAIL_ERRNO");
    errno              = number != nullptr ? std::atoi(number) : EIO;
    return -1;
}

template <typename F>
F Next(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

mode_t ModeOf(int flags, va_list args)
{
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

int Opened(int fd, const char* path)
{
    if (fd >= 0 && fd < MAX_FD)
    {
        g_affected[fd] = Affects(path);
        g_written[fd]  = 0;
    }
    return fd;
}

bool RefusesOpen(const char* path, int flags)
{
    return (flags & O_ACCMODE) != O_RDONLY && Affects(path) && FailsAt("open");
}
}  // namespace

extern "C"
{
    int open(const char* path, int flags, ...)
    {
        va_list args;
        va_start(args, flags);
        const mode_t mode = ModeOf(flags, args);
        va_end(args);
        if (RefusesOpen(path, flags))
            return Fail();
        static auto next = Next<int (*)(const char*, int, ...)>("open");
        return Opened(next(path, flags, mode), path);
    }

    int open64(const char* path, int flags, ...)
    {
        va_list args;
        va_start(args, flags);
        const mode_t mode = ModeOf(flags, args);
        va_end(args);
        if (RefusesOpen(path, flags))
            return Fail();
        static auto next = Next<int (*)(const char*, int, ...)>("open64");
        return Opened(next(path, flags, mode), path);
    }

    int openat(int dir, const char* path, int flags, ...)
    {
        va_list args;
        va_start(args, flags);
        const mode_t mode = ModeOf(flags, args);
        va_end(args);
        if (RefusesOpen(path, flags))
            return Fail();
        static auto next = Next<int (*)(int, const char*, int, ...)>("openat");
        return Opened(next(dir, path, flags, mode), path);
    }

    ssize_t write(int fd, const void* data, size_t size)
    {
        static auto next = Next<ssize_t (*)(int, const void*, size_t)>("write");
        if (AffectedFd(fd) && FailsAt("write"))
        {
            const char* after = std::getenv("TINCTORA_FAIL_AFTER");
            const long budget = (after != nullptr ? std::atol(after) : 0) - g_written[fd];
            if (budget <= 0)
                return Fail();
            size = std::min(size, static_cast<size_t>(budget));
        }
        const ssize_t written = next(fd, data, size);
        if (written > 0 && fd >= 0 && fd < MAX_FD)
            g_written[fd] += written;
        return written;
    }

    int fsync(int fd)
    {
        static auto next = Next<int (*)(int)>("fsync");
        if (AffectedFd(fd) && FailsAt("fsync"))
            return Fail();
        return next(fd);
    }

    int fdatasync(int fd)
    {
        static auto next = Next<int (*)(int)>("fdatasync");
        if (AffectedFd(fd) && FailsAt("fsync"))
            return Fail();
        return next(fd);
    }

    // Closes, then reports the error, as a network file system reports a failed flush.
    int close(int fd)
    {
        static auto next    = Next<int (*)(int)>("close");
        const bool affected = AffectedFd(fd);
        if (fd >= 0 && fd < MAX_FD)
            g_affected[fd] = false;
        const int result = next(fd);
        if (result == 0 && affected && FailsAt("close"))
            return Fail();
        return result;
    }

    int rename(const char* from, const char* to)
    {
        static auto next = Next<int (*)(const char*, const char*)>("rename");
        if (Affects(to) && FailsAt("rename"))
            return Fail();
        return next(from, to);
    }
}
