#include "devhost/studio/preview.h"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>

#include <cstdio>

#include "devhost/scopes.h"

namespace devhost
{
GradedFrame GradeFrame(Instance& instance, FrameTarget& target, const Image& source, Transfer transfer)
{
    std::vector<unsigned char> texels(target.FrameBytes()), graded(target.FrameBytes());
    std::vector<float> scratch;
    ImageToTexels(source, transfer, target.Format(), texels.data(), scratch);
    target.Process(instance, texels.data(), graded.data());

    GradedFrame frame{source, {}};
    TexelsToImage(graded.data(), target.Format(), transfer, frame.image, scratch);
    // The read-back itself, before any rounding to the picture's depth.
    Image precise = BlankLike(source, source.width, source.height);
    if (target.Format() != TexelFormat::Float32)
        precise.depth = Depth::U16;
    TexelsToImage(graded.data(), target.Format(), Transfer::Srgb, precise, scratch);
    frame.precise = StraightFloats(precise);
    return frame;
}

std::string EncodePng(const Image& image, bool fast)
{
    std::vector<unsigned char> bytes;
    OIIO::Filesystem::IOVecOutput proxy(bytes);
    const bool sixteen = image.depth != Depth::U8;
    const int channels = image.hasAlpha ? 4 : 3;
    OIIO::ImageSpec header(int(image.width), int(image.height), channels,
                           sixteen ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::UINT8);
    if (image.hasAlpha)
        header.attribute("oiio:UnassociatedAlpha", 1);
    header.attribute("png:compressionLevel", fast ? 1 : 6);
    void* proxyPointer = &proxy;
    header.attribute("oiio:ioproxy", OIIO::TypeDesc::PTR, &proxyPointer);
    std::unique_ptr<OIIO::ImageOutput> out = OIIO::ImageOutput::create("preview.png");
    if (!out || !out->open("preview.png", header))
        throw HostError("cannot encode a PNG: " + (out ? out->geterror() : OIIO::geterror()));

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
        narrow.assign(source->begin(), source->end());
        data = narrow.data();
    }
    const OIIO::stride_t pixelStride = 4 * (sixteen ? 2 : 1);
    if (!out->write_image(sixteen ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::UINT8, data, pixelStride) ||
        !out->close())
        throw HostError("cannot encode a PNG: " + out->geterror());
    return std::string(bytes.begin(), bytes.end());
}

void ScopesCommand(const Plugin& plugin, const std::string& in, const std::string& out, const GradeOptions& options)
{
    const std::vector<Setting> settings = CollectSettings(plugin, options);
    CheckImageOutput(out);
    PendingOutput pending(out);
    pending.Reserve();
    const Image image       = ReadImage(in);
    const Transfer transfer = options.inputTransfer.value_or(image.transfer);
    GlContext gl;
    Instance instance(plugin, image.width, image.height);
    ApplySettings(instance, settings);
    FrameTarget target(FormatFor(image, transfer), image.width, image.height);
    const GradedFrame graded = GradeFrame(instance, target, image, transfer);
    Image panel = DrawScopes(graded.precise.data(), image.width, image.height);
    LabelScopes(panel);
    WriteImage(panel, pending);
    pending.Commit();
    std::printf("wrote %s: scopes of %s graded (%u x %u): luma waveform, RGB parade, vectorscope, histogram\n",
                out.c_str(), in.c_str(), image.width, image.height);
}
}  // namespace devhost
