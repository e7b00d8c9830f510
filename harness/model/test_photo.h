#pragma once
// The bundled test photograph (a face crop of the astronaut portrait, opaque 8-bit RGB)
// as a premultiplied float frame; an empty image when the file cannot be read.

#include "harness/model/pixel_model.h"

ModelImage LoadTestPhoto();
