#pragma once
// Videos and image sequences through the ffmpeg and ffprobe programs: frames travel
// as raw 8-bit RGBA through pipes.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace devhost
{
// A path ffmpeg should handle: a sequence pattern ("%04d") or a video container.
bool IsVideoPath(const std::string& path);
bool IsSequencePattern(const std::string& path);

struct VideoInfo
{
    uint32_t width = 0, height = 0;
    std::string rate = "25";  // frame rate as ffmpeg writes it, "30000/1001"
    double fps = 25.0;
    int64_t frames = -1;      // -1 when the container does not tell
    bool hasAudio = false;
};

// HostError naming the missing program when ffmpeg or ffprobe is not on PATH.
void RequireFfmpeg();
VideoInfo ProbeVideo(const std::string& path);

// A child process with one end of a pipe; its stderr is kept for the error message.
class ChildProcess
{
public:
    // `writeToChild`: the pipe feeds the child's stdin, else it carries its stdout.
    ChildProcess(const std::vector<std::string>& argv, bool writeToChild);
    ~ChildProcess();
    ChildProcess(const ChildProcess&)            = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Reads exactly `size` bytes; false at a clean end of stream before any byte.
    bool ReadExactly(void* data, size_t size);
    std::string ReadToEnd();
    void WriteAll(const void* data, size_t size);
    // Closes the pipe, waits, and throws HostError with the child's last error line
    // unless it exited with status 0.
    void Finish();

private:
    std::string ErrorLine() const;
    std::string name_;
    pid_t pid_ = -1;
    int fd_ = -1;
    int errFd_ = -1;
};

class FrameReader
{
public:
    FrameReader(const std::string& path, const VideoInfo& info);
    bool Read(std::vector<uint8_t>& frame);  // false at the end
    void Finish() { child_.Finish(); }

private:
    size_t frameBytes_;
    ChildProcess child_;
};

class FrameWriter
{
public:
    // Encodes to `path` (a file, or a sequence pattern), taking the audio of `audioFrom`.
    FrameWriter(const std::string& path, const VideoInfo& info, const std::string& audioFrom);
    void Write(const std::vector<uint8_t>& frame);
    void Finish() { child_.Finish(); }

private:
    ChildProcess child_;
};
}  // namespace devhost
