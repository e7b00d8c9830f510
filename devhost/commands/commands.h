#pragma once
// The sub-commands of tinctora. Each throws HostError or UsageError on failure.

#include <optional>
#include <string>
#include <vector>

#include "devhost/grading/plugin.h"
#include "devhost/grading/settings.h"
#include "devhost/media/outputs/output_place.h"
#include "devhost/media/video/video.h"
#include "devhost/texels.h"

namespace devhost
{
struct GradeOptions
{
    SettingSources settings;
    std::vector<std::string> ramps;    // "NAME=FROM:TO", videos only
    std::optional<int> lutSize, lutLevel, lutBits;  // checked against the LUT format
    std::optional<Transfer> inputTransfer;  // none: chosen by the input's format
    VideoOptions video;                     // codec, quality and rate of videos and sequences
    bool eightBitFrames = false;            // --gpu-depth 8: 8-bit texels where a clip allows them
    std::optional<bool> planesOnGpu;        // --conversion gpu or cpu; none: by the renderer
    bool sixteenBitFrames = false;          // --gpu-depth 16: 16-bit texels for a still too
    Overwrite overwrite = Overwrite::Note;  // -y, -n: what happens to an output that exists
    std::optional<int> subimage;            // the one picture of a file of several to grade
    bool acceptDamage = false;              // a clip that lost frames is written, with a warning
    int studioPort = 0;                     // studio: 0 lets the system choose a free port
    std::string studioBind = "127.0.0.1";   // studio: anything but loopback is exposed deliberately
    std::string savePreset;                 // --save-preset: the settings in effect go there too
};

void InfoCommand(const Plugin& plugin);
void GradeCommand(const Plugin& plugin, const std::string& in, const std::string& out, const GradeOptions& options);
// `lut` (also called `cube`): the grade as a LUT in the format of OUT's extension.
void LutCommand(const Plugin& plugin, const std::string& out, const GradeOptions& options);
void LooksCommand(const Plugin& plugin, const std::string& in, const std::string& out, const GradeOptions& options);
// tinctora scopes IN OUT.png: the scopes panel of IN's grade.
void ScopesCommand(const Plugin& plugin, const std::string& in, const std::string& out, const GradeOptions& options);
void ChartCommand(const std::string& out, const GradeOptions& options);
}  // namespace devhost
