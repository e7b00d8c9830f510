#pragma once
// The numbers shared with the fragment programs and the CPU model, as C++ constants
// (color/shared_constants.def).

#define SHARED_FLOAT(name, value) inline constexpr float name = value##f;
#define SHARED_VEC3(name, x, y, z) inline constexpr float name[3] = {x##f, y##f, z##f};
#include "color/shared_constants.def"
#undef SHARED_FLOAT
#undef SHARED_VEC3
