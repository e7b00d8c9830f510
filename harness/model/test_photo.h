#pragma once
// Test frames. The bundled test photograph (a face crop of the astronaut portrait, opaque 8-bit RGB)
// as a premultiplied float frame; an empty image when the file cannot be read.

#include "harness/model/pixel_model.h"

ModelImage LoadTestPhoto();

// A small premultiplied frame of 24 x 16 pixels in a 32 x 20 texture with ramps,
// transparency, colour above alpha, values above 1 and (with `nonFinite`) NaN and
// infinities; the padding holds a loud colour that no read may reach.
ModelImage SyntheticTestFrame(bool nonFinite = true);
