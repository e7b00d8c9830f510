#pragma once
// tinctora studio: grade live in a browser through the real plug-in.

#include <string>
#include <vector>

#include "devhost/grading/plugin.h"
#include "devhost/grading/settings.h"

namespace devhost
{
struct StudioOptions
{
    SettingSources settings;         // the grade the page opens with
    int port         = 0;            // 0 lets the system choose a free port
    std::string bind = "127.0.0.1";  // anything but loopback is exposed deliberately
};

// Serves until SIGINT or SIGTERM, then stops cleanly.
void StudioCommand(const Plugin& plugin, const std::vector<std::string>& inputs, const StudioOptions& options);
}  // namespace devhost
