#include "harness/model/test_photo.h"

#include <cmath>
#include <fstream>
#include <limits>
#include <string>

// The photograph: 8-bit RGB, opaque, read from a binary PPM.
ModelImage LoadTestPhoto()
{
    ModelImage im;
    std::ifstream in(TINCTORA_SOURCE_DIR "/tests/data/astronaut_face.ppm", std::ios::binary);
    std::string magic;
    int maxValue = 0;
    in >> magic >> im.width >> im.height >> maxValue;
    in.get();
    if (magic != "P6" || maxValue != 255 || im.width <= 0 || im.height <= 0)
        return ModelImage{};
    std::vector<unsigned char> bytes(static_cast<size_t>(im.width) * im.height * 3);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!in)
        return ModelImage{};
    im.allocWidth  = im.width;
    im.allocHeight = im.height;
    im.rgba.resize(static_cast<size_t>(im.width) * im.height * 4);
    for (size_t i = 0; i < static_cast<size_t>(im.width) * im.height; ++i)
    {
        for (int c = 0; c < 3; ++c)
            im.rgba[i * 4 + c] = static_cast<float>(bytes[i * 3 + c]) / 255.0f;
        im.rgba[i * 4 + 3] = 1.0f;
    }
    return im;
}

// A small premultiplied frame of 24 x 16 pixels in a 32 x 20 texture: colour ramps,
// an alpha ramp, a transparent block, colour above alpha, values above 1, NaN and
// infinity (left out for filtered reads: filtering a NaN texel is the texture unit's
// business, GLSL leaves NaN arithmetic undefined). The padding holds a loud colour
// that no read may reach.
ModelImage SyntheticTestFrame(bool nonFinite)
{
    ModelImage im;
    im.width = 24, im.height = 16, im.allocWidth = 32, im.allocHeight = 20;
    im.rgba.assign(static_cast<size_t>(im.allocWidth) * im.allocHeight * 4, 0.0f);
    for (int y = 0; y < im.allocHeight; ++y)
        for (int x = 0; x < im.allocWidth; ++x)
        {
            float* p = &im.rgba[(static_cast<size_t>(y) * im.allocWidth + x) * 4];
            if (x >= im.width || y >= im.height)
            {
                p[0] = 5.0f, p[1] = -3.0f, p[2] = 9.0f, p[3] = 1.0f;
                continue;
            }
            float a = y < 4 ? 1.0f : 0.25f + 0.75f * static_cast<float>(x % 5) / 4.0f;
            float r = static_cast<float>(x) / 23.0f, g = static_cast<float>(y) / 15.0f;
            float b = 0.5f + 0.5f * std::sin(static_cast<float>(x * 3 + y));
            p[0] = r * a, p[1] = g * a, p[2] = b * a, p[3] = a;
            if (x >= 8 && x < 12 && y >= 6 && y < 10)  // transparent block
                p[0] = p[1] = p[2] = p[3] = 0.0f;
            if (x == 14 && y == 8)  // colour above alpha
                p[0] = 0.9f, p[1] = 0.2f, p[2] = 0.6f, p[3] = 0.3f;
            if (x == 3 && y == 12)  // values above 1
                p[0] = 1.5f, p[1] = 2.0f, p[2] = 0.5f, p[3] = 1.0f;
            if (x == 5 && y == 5)  // skin
                p[0] = 0.85f * a, p[1] = 0.64f * a, p[2] = 0.52f * a;
            if (!nonFinite)
                continue;
            if (x == 20 && y == 3)
                p[0] = std::numeric_limits<float>::quiet_NaN();
            if (x == 21 && y == 3)
                p[1] = std::numeric_limits<float>::infinity(), p[3] = -std::numeric_limits<float>::infinity();
            if (x == 22 && y == 14)
                p[3] = std::numeric_limits<float>::quiet_NaN();
        }
    return im;
}
