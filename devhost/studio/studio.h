#pragma once
// tinctora studio: grade live in a browser through the real plug-in.

#include <string>
#include <vector>

#include "devhost/commands/commands.h"

namespace devhost
{
// Serves until SIGINT or SIGTERM, then stops cleanly.
void StudioCommand(const Plugin& plugin, const std::vector<std::string>& inputs, const GradeOptions& options);
}  // namespace devhost
