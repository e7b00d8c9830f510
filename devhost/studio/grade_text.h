#pragma once
// A studio grade as text to take away: the changed settings (a preset of them is
// PresetText's) and the `tinctora grade` command line that repeats them.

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

// The `tinctora grade` command that grades `input` with the values, quoted for a shell.
std::string GradeCommandLine(const Plugin& plugin, const InputInfo& input, const std::vector<float>& values);
}  // namespace devhost
