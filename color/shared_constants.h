#pragma once
// The numbers shared with the fragment programs and the CPU model, as C++ constants
// (color/shared_constants.def).

#define SHARED_INT(name, value) inline constexpr int name = value;
#define SHARED_FLOAT(name, value) inline constexpr float name = value##f;
#define SHARED_VEC2(name, x, y) inline constexpr float name[2] = {x##f, y##f};
#define SHARED_VEC3(name, x, y, z) inline constexpr float name[3] = {x##f, y##f, z##f};
#include "color/shared_constants.def"
#undef SHARED_INT
#undef SHARED_FLOAT
#undef SHARED_VEC2
#undef SHARED_VEC3
