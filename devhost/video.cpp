#include "devhost/video.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "devhost/plugin.h"
#include "devhost/settings.h"

extern char** environ;

namespace devhost
{
namespace
{
const char* const VIDEO_EXTENSIONS[] = {".mp4", ".mov", ".m4v", ".mkv", ".webm", ".avi", ".mpg", ".mpeg", ".ts",
                                        ".gif", ".y4m", ".nut"};

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool OnPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    if (path == nullptr)
        return false;
    std::string dirs = path;
    size_t start     = 0;
    while (start <= dirs.size())
    {
        size_t end      = dirs.find(':', start);
        std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (dir.empty())
            dir = ".";
        std::string candidate = dir + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0)
            return true;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return false;
}

std::string ReadAll(int fd)
{
    std::string text;
    char buffer[4096];
    for (;;)
    {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0)
            text.append(buffer, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    return text;
}

double ParseRate(const std::string& rate)
{
    size_t slash = rate.find('/');
    double num   = std::atof(rate.substr(0, slash).c_str());
    double den   = slash == std::string::npos ? 1.0 : std::atof(rate.substr(slash + 1).c_str());
    return den > 0.0 ? num / den : 0.0;
}

std::string Unquote(const std::string& text)
{
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        return text.substr(1, text.size() - 2);
    return text;
}
}  // namespace

bool IsSequencePattern(const std::string& path) { return path.find('%') != std::string::npos; }

bool IsVideoPath(const std::string& path)
{
    if (IsSequencePattern(path))
        return true;
    const std::string lower = Lower(path);
    for (const char* ext : VIDEO_EXTENSIONS)
        if (EndsWith(lower, ext))
            return true;
    return false;
}

void RequireFfmpeg()
{
    for (const char* program : {"ffmpeg", "ffprobe"})
        if (!OnPath(program))
            throw HostError(std::string("video needs the ") + program +
                            " program, which is not on PATH (Debian package ffmpeg)");
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, bool writeToChild) : name_(argv.at(0))
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        throw HostError("cannot start " + name_ + ": " + std::strerror(errno));
    FILE* errors = std::tmpfile();
    errFd_       = errors != nullptr ? dup(fileno(errors)) : -1;
    if (errors != nullptr)
        std::fclose(errors);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (writeToChild)
    {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    else
    {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    }
    if (errFd_ >= 0)
        posix_spawn_file_actions_adddup2(&actions, errFd_, STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);

    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int failed = posix_spawnp(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(writeToChild ? pipeFds[0] : pipeFds[1]);
    fd_ = writeToChild ? pipeFds[1] : pipeFds[0];
    if (failed != 0)
    {
        pid_ = -1;
        close(fd_);
        fd_ = -1;
        throw HostError("cannot start " + name_ + ": " + std::strerror(failed));
    }
}

ChildProcess::~ChildProcess()
{
    if (fd_ >= 0)
        close(fd_);
    if (pid_ > 0)
    {
        // Given up on: it must not go on writing a file that will not be used.
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    if (errFd_ >= 0)
        close(errFd_);
}

std::string ChildProcess::ErrorLine() const
{
    if (errFd_ < 0 || lseek(errFd_, 0, SEEK_SET) != 0)
        return {};
    std::string text = ReadAll(errFd_);
    std::string last;
    size_t start = 0;
    while (start < text.size())
    {
        size_t end       = text.find('\n', start);
        std::string line = Trim(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (!line.empty())
            last = line;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return last;
}

std::string ChildProcess::ReadToEnd() { return ReadAll(fd_); }

bool ChildProcess::ReadExactly(void* data, size_t size)
{
    auto* bytes = static_cast<char*>(data);
    size_t done = 0;
    while (done < size)
    {
        ssize_t n = read(fd_, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw HostError("reading from " + name_ + ": " + std::strerror(errno));
        if (n == 0)
        {
            if (done == 0)
                return false;
            throw HostError(name_ + " ended in the middle of a frame");
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

void ChildProcess::WriteAll(const void* data, size_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    size_t done       = 0;
    while (done < size)
    {
        ssize_t n = write(fd_, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            // The encoder quit: its own message says why.
            close(fd_);
            fd_ = -1;
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_             = -1;
            std::string line = ErrorLine();
            throw HostError(name_ + " stopped taking frames" + (line.empty() ? "" : ": " + line));
        }
        done += static_cast<size_t>(n);
    }
}

void ChildProcess::Finish()
{
    if (fd_ >= 0)
    {
        close(fd_);
        fd_ = -1;
    }
    int status = 0;
    while (pid_ > 0 && waitpid(pid_, &status, 0) < 0 && errno == EINTR)
    {
    }
    pid_ = -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    {
        std::string line = ErrorLine();
        throw HostError(name_ + " failed" + (line.empty() ? "" : ": " + line));
    }
}

VideoInfo ProbeVideo(const std::string& path)
{
    ChildProcess probe({"ffprobe", "-v", "error", "-show_entries",
                        "stream=codec_type,width,height,r_frame_rate,nb_frames:format=duration", "-of", "flat",
                        path},
                       false);
    std::string text = probe.ReadToEnd();
    try
    {
        probe.Finish();
    }
    catch (const HostError& error)
    {
        throw HostError("cannot read " + path + ": " + error.what());
    }

    std::map<std::string, std::string> fields;
    size_t start = 0;
    while (start < text.size())
    {
        size_t end       = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        size_t equals    = line.find('=');
        if (equals != std::string::npos)
            fields[line.substr(0, equals)] = Unquote(line.substr(equals + 1));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    VideoInfo info;
    int video = -1;
    for (int i = 0; fields.count("streams.stream." + std::to_string(i) + ".codec_type") != 0; ++i)
    {
        const std::string type = fields["streams.stream." + std::to_string(i) + ".codec_type"];
        if (type == "video" && video < 0)
            video = i;
        if (type == "audio")
            info.hasAudio = true;
    }
    if (video < 0)
        throw HostError("cannot read " + path + ": no video stream");
    const std::string prefix = "streams.stream." + std::to_string(video) + ".";
    info.width               = static_cast<uint32_t>(std::atoi(fields[prefix + "width"].c_str()));
    info.height              = static_cast<uint32_t>(std::atoi(fields[prefix + "height"].c_str()));
    if (info.width == 0 || info.height == 0)
        throw HostError("cannot read " + path + ": the video stream has no size");
    const std::string rate = fields[prefix + "r_frame_rate"];
    if (ParseRate(rate) > 0.0)
    {
        info.rate = rate;
        info.fps  = ParseRate(rate);
    }
    const std::string frames = fields[prefix + "nb_frames"];
    if (!frames.empty() && frames != "N/A" && std::atoll(frames.c_str()) > 0)
        info.frames = std::atoll(frames.c_str());
    else if (double duration = std::atof(fields["format.duration"].c_str()); duration > 0.0)
        info.frames = std::llround(duration * info.fps);
    return info;
}

namespace
{
std::vector<std::string> ReaderArguments(const std::string& path)
{
    return {"ffmpeg", "-v",   "error",    "-nostdin", "-i",       path, "-map", "0:v:0", "-fps_mode", "passthrough",
            "-f",     "rawvideo", "-pix_fmt", "rgba", "-"};
}

std::vector<std::string> WriterArguments(const std::string& path, const VideoInfo& info, const std::string& audioFrom)
{
    const std::string size = std::to_string(info.width) + "x" + std::to_string(info.height);
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgba", "-s", size,
                                     "-framerate", info.rate, "-i", "-"};
    const bool sequence = IsSequencePattern(path);
    if (info.hasAudio && !sequence)
        args.insert(args.end(), {"-i", audioFrom, "-map", "0:v:0", "-map", "1:a?", "-c:a", "copy"});
    else
        args.insert(args.end(), {"-map", "0:v:0"});
    const std::string lower = Lower(path);
    for (const char* ext : {".mp4", ".mov", ".m4v", ".mkv"})
        if (EndsWith(lower, ext))
        {
            // Players expect 4:2:0; ffmpeg would pick 4:4:4 for RGBA input.
            args.insert(args.end(), {"-crf", "18"});
            if (info.width % 2 == 0 && info.height % 2 == 0)
                args.insert(args.end(), {"-pix_fmt", "yuv420p"});
        }
    if (sequence)
        args.insert(args.end(), {"-f", "image2"});
    args.push_back(path);
    return args;
}
}  // namespace

FrameReader::FrameReader(const std::string& path, const VideoInfo& info)
    : frameBytes_(static_cast<size_t>(info.width) * info.height * 4), child_(ReaderArguments(path), false)
{
}

bool FrameReader::Read(std::vector<uint8_t>& frame)
{
    frame.resize(frameBytes_);
    return child_.ReadExactly(frame.data(), frame.size());
}

FrameWriter::FrameWriter(const std::string& path, const VideoInfo& info, const std::string& audioFrom)
    : child_(WriterArguments(path, info, audioFrom), true)
{
}

void FrameWriter::Write(const std::vector<uint8_t>& frame) { child_.WriteAll(frame.data(), frame.size()); }
}  // namespace devhost
