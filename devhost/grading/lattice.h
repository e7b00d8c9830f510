#pragma once
// The grade on a lattice of colours through the plug-in, for the LUT files.

#include <string>
#include <vector>

#include "devhost/grading/plugin.h"
#include "devhost/grading/settings.h"
#include "devhost/media/outputs/lut_files.h"

namespace devhost
{
// Grades the lattice through a new instance of the plug-in with `settings` applied
// (none of them spatial: see IsSpatialOrMonitoring). A GL context must be current.
// The points go through the plug-in in tiles of at most 1024 x 1024 texels, well
// inside any GL texture limit, whatever the size.
Lattice GradeLattice(const Plugin& plugin, const std::vector<Setting>& settings, int size);

// The .cube file of the grade on an n-point lattice, with a GL context current.
// `settings` hold no spatial or monitoring parameter.
std::string CubeText(const Plugin& plugin, const std::vector<Setting>& settings, int n);
}  // namespace devhost
