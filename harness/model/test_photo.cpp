#include "harness/model/test_photo.h"

#include <fstream>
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
