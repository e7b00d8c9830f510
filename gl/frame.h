#pragma once
// The per-frame path of process-OpenGL.

#include <cstdint>

#include "color/uniforms.h"
#include "gl/gl_api.h"

struct EffectInstance;

constexpr int LATTICE_FINE   = 65;
constexpr int LATTICE_COARSE = 33;
// A coarse atlas is rebaked fine once its bake is this many frames old.
constexpr uint32_t SETTLE_FRAMES = 9;

// contentExtent = (W / HW', H / HH'), texelSize = (1 / HW', 1 / HH') and frameSize = (W, H), where HW' and HH'
// are the allocated size, or the content size when the host reports less.
void SetSizeUniforms(PixelUniforms& pixel, uint32_t width, uint32_t height, uint32_t hardwareWidth,
                     uint32_t hardwareHeight);

// Renders the instance's LUT atlas on an n-point lattice, then rebinds the host's
// framebuffer and restores viewport, blending and scissor.
void BakeLut(EffectInstance& instance, GLuint hostFramebuffer, int n);
