/*
 * Writes a computed 8-bit RGB picture and reads picture files back as 8-bit values, both through
 * OpenImageIO, so that a test can make its input and look at single pixels.
 */
#pragma once
// What the studio's tests share: a scratch folder and small pictures made in the test.

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "harness/scratch_folder.h"

// An 8-bit RGB picture: a hue sweep across, fading to grey downwards.
inline void WriteHueSweep(const std::string& path, int width, int height)
{
    std::vector<unsigned char> rgb(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            // At x = 0, y = 0 this gives h = 0 and s = 1, so c is (1, 0, 0) and the pixel becomes
            // (217, 38, 38).
            const double h = 6.0 * x / width, s = 1.0 - 0.8 * y / height;
            const double c[3] = {std::clamp(std::abs(h - 3.0) - 1.0, 0.0, 1.0),
                                 std::clamp(2.0 - std::abs(h - 2.0), 0.0, 1.0),
                                 std::clamp(2.0 - std::abs(h - 4.0), 0.0, 1.0)};
            for (int k = 0; k < 3; ++k)
                rgb[(size_t(y) * width + x) * 3 + k] =
                    static_cast<unsigned char>(std::lround(255.0 * (0.5 * (1 - s) + s * (0.15 + 0.7 * c[k]))));
        }
    auto out = OIIO::ImageOutput::create(path);
    // A failed ASSERT returns from this function only; the calling test goes on unless it checks
    // for the failure itself.
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->open(path, OIIO::ImageSpec(width, height, 3, OIIO::TypeDesc::UINT8)));
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, rgb.data()));
    ASSERT_TRUE(out->close());
}

struct Picture
{
    int width = 0, height = 0, channels = 0;
    std::vector<unsigned char> values;
    const unsigned char* at(int x, int y) const { return &values[(size_t(y) * width + x) * channels]; }
};

inline Picture ReadPicture(const std::string& path)
{
    Picture p;
    auto in = OIIO::ImageInput::open(path);
    // A file that cannot be opened gives a picture with width, height and channels 0.
    if (!in)
        return p;
    const OIIO::ImageSpec& spec = in->spec();
    p.width = spec.width, p.height = spec.height, p.channels = spec.nchannels;
    p.values.resize(size_t(p.width) * p.height * p.channels);
    in->read_image(0, 0, 0, p.channels, OIIO::TypeDesc::UINT8, p.values.data());
    return p;
}
