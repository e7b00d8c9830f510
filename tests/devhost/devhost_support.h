#pragma once
// What the tests of the tinctora program share: fixtures that run it in a scratch folder
// as a user runs it, pictures written and read through OpenImageIO, clips made and
// checked with ffmpeg and ffprobe, and the same grade driven straight through plugMain.

#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "harness/run_program.h"
#include "harness/scratch_folder.h"

namespace fs = std::filesystem;

// An image as code values, channel-interleaved, top row first.
struct Pixels
{
    int width = 0, height = 0, channels = 0;
    int bits = 8;
    std::vector<uint16_t> values;
    uint16_t& at(int x, int y, int c) { return values[(size_t(y) * width + x) * channels + c]; }
};

// `describe` adds metadata to the file's header.
void WriteImage(const std::string& path, const Pixels& p, const std::function<void(OIIO::ImageSpec&)>& describe = {});
Pixels ReadImage(const std::string& path, OIIO::ImageSpec* header = nullptr);
// Colour that varies in every channel, with alpha from 1 to 255 (or opaque).
Pixels TestImage(int width, int height, int channels, int bits);

struct Param
{
    std::string name;
    float value;
};

// The same grade straight through plugMain, on the shared test host's frame. Grades an
// 8-bit straight-alpha RGBA image; answers 8-bit straight RGBA.
std::vector<uint16_t> GradeDirectly(const Pixels& image, const std::vector<Param>& params);

// The arguments as one line, for traces.
std::string Shown(const std::vector<std::string>& args);

bool HaveFfmpeg();  // and ffprobe

class Devhost : public ScratchFolder
{
protected:
    RunResult Tinctora(std::vector<std::string> args, const std::vector<std::string>& env = {}) const;

    // No output and no temporary file or folder of one, anywhere under the test folder.
    void ExpectNothingWritten(const std::string& output) const;
};

// Clips and frames made with ffmpeg, outputs checked with ffprobe and ffmpeg (skipped
// without them). The default grade leaves every pixel as it is, so outputs compare with
// inputs.
class VideoIo : public Devhost
{
protected:
    void SetUp() override;

    // Runs a shell command (ffmpeg making an input); its messages are shown on failure.
    void Shell(const std::string& command) const;

    // ffmpeg with the usual quiet, overwrite prefix.
    void Ffmpeg(const std::string& arguments) const { Shell("ffmpeg -nostdin -v error -y " + arguments); }

    // ffprobe's csv answer for `entries` ("stream=codec_name,pix_fmt"), one line a stream.
    std::string Probe(const std::string& file, const std::string& entries, const std::string& select = "") const;

    // The first frame as ffmpeg shows it (autorotated, by its colour tags), 8-bit RGB
    // unless `pixelFormat` names another layout.
    std::vector<uint8_t> FirstFrame(const std::string& file, const std::string& filter = "",
                                    const std::string& pixelFormat = "rgb24") const;
};

double MeanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

// Four flat quadrants of distinct colours: any turn or mirror moves them.
void WriteQuadrants(const std::string& path, int width, int height, int channels, OIIO::TypeDesc type,
                    float top = 1.0f);

struct Picture
{
    OIIO::ImageSpec header;
    std::vector<float> values;
};

Picture ReadPicture(const std::string& path);
