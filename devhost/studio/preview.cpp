#include "devhost/studio/preview.h"

#include "devhost/output_place.h"
#include "devhost/size_limits.h"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>

#include <cstdio>
#include <functional>

#include "devhost/scopes.h"

namespace devhost
{
void GradeFrame(Instance& instance, FrameTarget& target, const Image& source, Transfer transfer, GradedFrame& frame)
{
    frame.texels.resize(target.FrameBytes());
    frame.graded.resize(target.FrameBytes());
    ImageToTexels(source, transfer, target.Format(), frame.texels.data(), frame.scratch);
    target.Process(instance, frame.texels.data(), frame.graded.data());

    Image& image   = frame.image;
    image.width    = source.width;
    image.height   = source.height;
    image.depth    = source.depth;
    image.hasAlpha = source.hasAlpha;
    image.grey     = source.grey;
    // A float picture is shown in the plug-in's sRGB encoding, as a browser displays it;
    // linear values would look dark.
    image.transfer = source.IsFloat() ? Transfer::Srgb : source.transfer;
    TexelsToImage(frame.graded.data(), target.Format(), source.IsFloat() ? Transfer::Srgb : transfer, image,
                  frame.scratch);

    // The read-back itself, un-premultiplied, before any rounding to the picture's depth.
    const size_t width = source.width;
    frame.precise.resize(source.Pixels() * 4);
    for (uint32_t y = 0; y < source.height; ++y)
    {
        const size_t row = size_t(source.height - 1 - y) * width * 4;
        float* out       = &frame.precise[size_t(y) * width * 4];
        for (size_t i = 0; i < width * 4; i += 4)
        {
            float t[4];
            if (target.Format() == TexelFormat::Float32)
                std::copy_n(reinterpret_cast<const float*>(frame.graded.data()) + row + i, 4, t);
            else
                for (int c = 0; c < 4; ++c)
                    t[c] = float(reinterpret_cast<const uint16_t*>(frame.graded.data())[row + i + size_t(c)]) / 65535.0f;
            const float a = t[3];
            for (int c = 0; c < 3; ++c)
                out[i + size_t(c)] = a > 0.0f ? t[c] / a : 0.0f;
            out[i + 3] = a;
        }
    }
}

namespace
{
// `name` picks the format; `sixteen` and `channels` are what the file holds.
std::string Encode(const Image& image, const char* name, bool sixteen, int channels,
                   const std::function<void(OIIO::ImageSpec&)>& options)
{
    std::vector<unsigned char> bytes;
    OIIO::Filesystem::IOVecOutput proxy(bytes);
    OIIO::ImageSpec header(int(image.width), int(image.height), channels,
                           sixteen ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::UINT8);
    if (channels == 4)
        header.attribute("oiio:UnassociatedAlpha", 1);
    options(header);
    void* proxyPointer = &proxy;
    header.attribute("oiio:ioproxy", OIIO::TypeDesc::PTR, &proxyPointer);
    std::unique_ptr<OIIO::ImageOutput> out = OIIO::ImageOutput::create(name);
    if (!out || !out->open(name, header))
        throw HostError(std::string("cannot encode ") + name + ": " + (out ? out->geterror() : OIIO::geterror()));

    std::vector<uint16_t> codes;
    const std::vector<uint16_t>* source = &image.codes;
    if (image.IsFloat())
    {
        const std::vector<float> values = StraightFloats(image);
        codes.resize(values.size());
        for (size_t i = 0; i < values.size(); ++i)
            codes[i] = static_cast<uint16_t>(std::lround(std::clamp(values[i], 0.0f, 1.0f) * 65535.0f));
        source = &codes;
    }
    // RGBA in memory; the file takes the first `channels` of each pixel.
    std::vector<uint8_t> narrow;
    const void* data = source->data();
    if (!sixteen)
    {
        narrow.resize(source->size());
        if (image.depth == Depth::U8)
            std::copy(source->begin(), source->end(), narrow.begin());
        else
            for (size_t i = 0; i < source->size(); ++i)
                narrow[i] = static_cast<uint8_t>((uint32_t((*source)[i]) * 255 + 32767) / 65535);
        data = narrow.data();
    }
    const OIIO::stride_t pixelStride = 4 * (sixteen ? 2 : 1);
    if (!out->write_image(sixteen ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::UINT8, data, pixelStride) ||
        !out->close())
        throw HostError(std::string("cannot encode ") + name + ": " + out->geterror());
    return std::string(bytes.begin(), bytes.end());
}
}  // namespace

std::string EncodePng(const Image& image, bool fast)
{
    return Encode(image, "preview.png", image.depth != Depth::U8, image.hasAlpha ? 4 : 3,
                  [fast](OIIO::ImageSpec& header) { header.attribute("png:compressionLevel", fast ? 1 : 6); });
}

std::string EncodeJpeg(const Image& image, int quality)
{
    return Encode(image, "preview.jpg", false, 3,
                  [quality](OIIO::ImageSpec& header) { header.attribute("Compression", "jpeg:" + std::to_string(quality)); });
}

void ScopesCommand(const Plugin& plugin, const std::string& in, const std::string& out, const GradeOptions& options)
{
    CheckOutputPlace(out, {in}, options.overwrite);
    const std::vector<Setting> settings = CollectSettings(plugin, options);
    CheckImageOutput(out);
    GlContext gl;
    const ImageHeader header = ReadImageHeader(in);
    CheckPictureSize(in, header.width, header.height, StillBytesPerPixel(header.isFloat), CurrentSizeLimits());
    PendingOutput pending(out);
    pending.Reserve();
    const Image image       = ReadImage(in);
    const Transfer transfer = options.inputTransfer.value_or(image.transfer);
    Instance instance(plugin, image.width, image.height);
    ApplySettings(instance, settings);
    FrameTarget target(FormatFor(image, transfer), image.width, image.height);
    GradedFrame graded;
    GradeFrame(instance, target, image, transfer, graded);
    Image panel = DrawScopes(graded.precise.data(), image.width, image.height);
    LabelScopes(panel);
    WriteImage(panel, pending);
    pending.Commit();
    std::printf("wrote %s: scopes of %s graded (%u x %u): luma waveform, RGB parade, vectorscope, histogram\n",
                out.c_str(), in.c_str(), image.width, image.height);
}
}  // namespace devhost
