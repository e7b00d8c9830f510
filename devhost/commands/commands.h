#pragma once
// The sub-commands of tinctora. Each throws HostError or UsageError on failure.

#include <optional>
#include <string>
#include <vector>

#include "devhost/texels.h"
#include "devhost/media/output_place.h"
#include "devhost/grading/plugin.h"
#include "devhost/grading/settings.h"
#include "devhost/media/video.h"

namespace devhost
{
struct GradeOptions
{
    std::vector<std::string> presets;  // applied first, in order
    std::vector<std::string> sets;     // "NAME=VALUE", applied after the presets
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

// The presets, then the --set values, as the commands apply them.
std::vector<Setting> CollectSettings(const Plugin& plugin, const GradeOptions& options);
// Texels an image travels in: float for float or linear images, else 16-bit.
TexelFormat FormatFor(const Image& image, Transfer transfer);
// The texels `tinctora grade` gives such a picture by default, where it reads opaque 8-bit
// colour as rows for 8-bit texels; FormatFor's otherwise. For those who must show the
// same pixels as it writes.
TexelFormat GradeFormatFor(const Image& image, Transfer transfer);
// The .cube file of the grade on an n-point lattice, with a GL context current.
// `settings` hold no spatial or monitoring parameter.
std::string CubeText(const Plugin& plugin, const std::vector<Setting>& settings, int n);

void InfoCommand(const Plugin& plugin);
void GradeCommand(const Plugin& plugin, const std::string& in, const std::string& out, const GradeOptions& options);
// `lut` (also called `cube`): the grade as a LUT in the format of OUT's extension.
void LutCommand(const Plugin& plugin, const std::string& out, const GradeOptions& options);
void LooksCommand(const Plugin& plugin, const std::string& in, const std::string& out, const GradeOptions& options);
void ChartCommand(const std::string& out, const GradeOptions& options);
}  // namespace devhost
