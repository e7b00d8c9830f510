#pragma once
// A studio grade as text to take away: the preset file and the `tinctora grade` command
// line that repeat it.

#include <string>
#include <vector>

#include "devhost/grading/plugin.h"
#include "devhost/grading/settings.h"
#include "devhost/studio/inputs.h"

namespace devhost
{
// The parameters whose value (by parameter index) differs from its default, in parameter
// order; without the spatial and monitoring ones when `lutOnly`.
std::vector<Setting> ChangedSettings(const Plugin& plugin, const std::vector<float>& values, bool lutOnly);

// The preset file of the values: a comment header, then each changed parameter.
std::string StudioPresetText(const Plugin& plugin, const std::vector<float>& values);

// The `tinctora grade` command that grades `input` with the values, quoted for a shell.
std::string GradeCommandLine(const Plugin& plugin, const InputInfo& input, const std::vector<float>& values);
}  // namespace devhost
