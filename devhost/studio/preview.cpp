/*
 * Grades a picture through the plug-in and turns pictures into PNG, JPEG or raw pixels held in
 * memory. GradeFrame draws once and derives two results from the same read-back: a picture at the
 * source's depth and straight floats for measuring. The encoders start from RGBA codes, with float
 * pictures first brought to 16 bits, and both JPEG paths end in EncodeJpegRows. ScopesCommand runs
 * the whole chain for one file, from the checks through the grade to the written panel.
 */
#include "devhost/studio/preview.h"

#include "devhost/media/image_reader.h"
#include "devhost/media/image_writer.h"
#include "devhost/media/pending_output.h"
#include "devhost/media/output_place.h"
#include "devhost/media/size_limits.h"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include "devhost/commands/scopes.h"

namespace devhost
{
void GradeFrame(Instance& instance, FrameTarget& target, const Image& source, Transfer transfer, GradedFrame& frame,
                bool uploaded)
{
    frame.graded.resize(target.FrameBytes());
    // With `uploaded` set, the conversion and upload are skipped and `source` gives only its size
    // and kind, so the caller must know that the target's input is this very picture.
    if (!uploaded)
    {
        frame.texels.resize(target.FrameBytes());
        ImageToTexels(source, transfer, target.Format(), frame.texels.data(), frame.scratch);
        target.Upload(frame.texels.data());
    }
    target.Redraw(instance, frame.graded.data(), target.Format());

    Image& image   = frame.image;
    image.width    = source.width;
    image.height   = source.height;
    image.depth    = source.depth;
    image.hasAlpha = source.hasAlpha;
    image.grey     = source.grey;
    // A float picture is shown in the plug-in's sRGB encoding, as a browser displays it;
    // linear values would look dark.
    image.transfer = source.IsFloat() ? Transfer::Srgb : source.transfer;
    // An integer picture is converted back with the same `transfer` as its upload, which may
    // differ from source.transfer when the caller overrides it.
    TexelsToImage(frame.graded.data(), target.Format(), source.IsFloat() ? Transfer::Srgb : transfer, image,
                  frame.scratch);

    // The read-back itself, un-premultiplied, before any rounding to the picture's depth.
    const size_t width = source.width;
    // DrawSettled moves this vector into the scopes job, so it may arrive empty; the loops below
    // write every element.
    frame.precise.resize(source.Pixels() * 4);
    for (uint32_t y = 0; y < source.height; ++y)
    {
        // The read-back has its bottom row first, so rows are flipped here: with height 3 and
        // width 2, output row 0 starts at component 16, the last row. The offset counts
        // components, not bytes, hence the casts before indexing.
        const size_t row = size_t(source.height - 1 - y) * width * 4;
        float* out       = &frame.precise[size_t(y) * width * 4];
        for (size_t i = 0; i < width * 4; i += 4)
        {
            float t[4];
            if (target.Format() == TexelFormat::Float32)
                std::copy_n(reinterpret_cast<const float*>(frame.graded.data()) + row + i, 4, t);
            else if (target.Format() == TexelFormat::Unorm8)
                for (int c = 0; c < 4; ++c)
                    t[c] = float(frame.graded[row + i + size_t(c)]) / 255.0f;
            else
                for (int c = 0; c < 4; ++c)
                    t[c] = float(reinterpret_cast<const uint16_t*>(frame.graded.data())[row + i + size_t(c)]) / 65535.0f;
            const float a = t[3];
            // Colour comes back multiplied by alpha: 0.25 at alpha 0.5 becomes 0.5. Zero alpha
            // gives black instead of a division by zero, and results above 1 are kept.
            for (int c = 0; c < 3; ++c)
                out[i + size_t(c)] = a > 0.0f ? t[c] / a : 0.0f;
            out[i + 3] = a;
        }
    }
}

namespace
{
// The image's code values (floats clamped to 0..1) at 16 bits, RGBA.
std::vector<uint16_t> SixteenBitCodes(const Image& image)
{
    const std::vector<float> values = StraightFloats(image);
    std::vector<uint16_t> codes(values.size());
    // Clamping comes before scaling because 1.7 would exceed 16 bits and wrap in the cast; it
    // becomes 65535, and 0.5 becomes 32768.
    for (size_t i = 0; i < values.size(); ++i)
        codes[i] = static_cast<uint16_t>(std::lround(std::clamp(values[i], 0.0f, 1.0f) * 65535.0f));
    return codes;
}

// The image's RGBA code values: its own, or a float image's at 16 bits in `converted`.
const std::vector<uint16_t>& CodesOf(const Image& image, std::vector<uint16_t>& converted)
{
    if (!image.IsFloat())
        return image.codes;
    // The returned reference points into either `image` or `converted`, so both must outlive its
    // use.
    converted = SixteenBitCodes(image);
    return converted;
}

// The first `channels` of each RGBA pixel at 8 bits, rounded from the image's depth.
std::string EightBitPixels(const Image& image, size_t channels)
{
    std::vector<uint16_t> converted;
    const std::vector<uint16_t>& codes = CodesOf(image, converted);
    std::string pixels(image.Pixels() * channels, '\0');
    const auto narrow = [&](auto toByte) {
        for (size_t i = 0, out = 0; i < image.Pixels(); ++i)
            for (size_t c = 0; c < channels; ++c, ++out)
                pixels[out] = static_cast<char>(toByte(uint32_t{codes[i * 4 + c]}));
    };
    // 8-bit codes pass unchanged. For 16 bits, adding 32767 before the division rounds to nearest:
    // 128 gives 0, 129 gives 1 and 65535 gives 255.
    if (image.depth == Depth::U8)
        narrow([](uint32_t code) { return code; });
    else
        narrow([](uint32_t code) { return (code * 255 + 32767) / 65535; });
    return pixels;
}

// libjpeg reports a failure through this, which returns to the encoder's setjmp.
struct JpegFailure
{
    // Must stay the first member: JpegFailed casts libjpeg's pointer to it back to the whole
    // JpegFailure.
    jpeg_error_mgr manager;
    std::jmp_buf back;
};

// Must not return, since libjpeg cannot go on after an error; its default handler would end the
// process.
[[noreturn]] void JpegFailed(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegFailure*>(info->err)->back, 1);
}
}  // namespace

std::string EncodePng(const Image& image, bool fast)
{
    std::vector<unsigned char> bytes;
    // Declared before `out`, as `bytes` is, so that both outlive the writer that sends its output
    // through them.
    OIIO::Filesystem::IOVecOutput proxy(bytes);
    const bool sixteen = image.depth != Depth::U8;
    const int channels = image.hasAlpha ? 4 : 3;
    OIIO::ImageSpec header(int(image.width), int(image.height), channels,
                           sixteen ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::UINT8);
    // The codes are straight; without this the library would take them as premultiplied and divide
    // by alpha.
    if (channels == 4)
        header.attribute("oiio:UnassociatedAlpha", 1);
    header.attribute("png:compressionLevel", fast ? 0 : 6);
    // No row filter when fast: zlib then has half the work, and the picture stays lossless.
    if (fast)
        header.attribute("png:filter", 0x08);  // PNG_FILTER_NONE
    void* proxyPointer = &proxy;
    header.attribute("oiio:ioproxy", OIIO::TypeDesc::PTR, &proxyPointer);
    // The name only selects the PNG writer by its extension; the proxy receives the data.
    std::unique_ptr<OIIO::ImageOutput> out = OIIO::ImageOutput::create("preview.png");
    if (!out || !out->open("preview.png", header))
        throw HostError(std::string("cannot encode a PNG: ") + (out ? out->geterror() : OIIO::geterror()));
    std::vector<uint16_t> converted;
    const std::vector<uint16_t>& codes = CodesOf(image, converted);
    // RGBA in memory; the file takes the first `channels` of each pixel.
    std::vector<uint8_t> narrow;
    const void* data = codes.data();
    if (!sixteen)
    {
        narrow.assign(codes.begin(), codes.end());
        data = narrow.data();
    }
    // Steps over all four samples, 8 bytes or 4, even when three channels are written; a packed
    // stride would take alpha for the next pixel's red.
    const OIIO::stride_t pixelStride = 4 * (sixteen ? 2 : 1);
    if (!out->write_image(sixteen ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::UINT8, data, pixelStride) ||
        !out->close())
        throw HostError(std::string("cannot encode a PNG: ") + out->geterror());
    return std::string(bytes.begin(), bytes.end());
}

std::string ShownPixels(const Image& image)
{
    // DrawSettled sets the preview's `channels` by the same alpha test, so the two must change
    // together.
    return EightBitPixels(image, image.hasAlpha ? 4 : 3);
}

std::string EncodeJpeg(const Image& image, int quality)
{
    // Four channels even though alpha is dropped, because EncodeJpegRows steps four bytes a pixel.
    const std::string rgba = EightBitPixels(image, 4);
    return EncodeJpegRows(reinterpret_cast<const uint8_t*>(rgba.data()), image.width, image.height, false, quality);
}

std::string EncodeJpegRows(const uint8_t* rgba, uint32_t width, uint32_t height, bool bottomFirst, int quality)
{
    jpeg_compress_struct info{};
    JpegFailure failure{};
    // Set before jpeg_create_compress, which can already fail; error_exit is replaced afterwards
    // because jpeg_std_error fills in the defaults.
    info.err                  = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = JpegFailed;
    unsigned char* buffer     = nullptr;
    unsigned long size        = 0;
    // Up to jpeg_finish_compress nothing holds a C++ object that longjmp would skip.
    if (setjmp(failure.back) != 0)
    {
        jpeg_destroy_compress(&info);
        std::free(buffer);
        throw HostError("cannot encode a JPEG of " + std::to_string(width) + " x " + std::to_string(height));
    }
    jpeg_create_compress(&info);
    // Given a null buffer, libjpeg allocates its own and grows it as needed; it is ours to release
    // with free.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width      = width;
    info.image_height     = height;
    info.input_components = 4;
    info.in_color_space   = JCS_EXT_RGBX;  // libjpeg-turbo skips the fourth byte
    // Needs in_color_space already set, and must precede jpeg_set_quality, whose tables it would
    // otherwise overwrite.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    info.optimize_coding = FALSE;
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height)
    {
        // jpeg_write_scanlines advances next_scanline; for height 3 with `bottomFirst`, the rows
        // are read as 2, 1, 0.
        const uint32_t row = bottomFirst ? height - 1 - info.next_scanline : info.next_scanline;
        JSAMPROW line      = const_cast<JSAMPROW>(rgba + size_t{row} * width * 4);
        jpeg_write_scanlines(&info, &line, 1);
    }
    jpeg_finish_compress(&info);
    // jpeg_finish_compress has flushed the data and set `size`; the copy must come before the
    // free.
    std::string encoded(reinterpret_cast<const char*>(buffer), size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return encoded;
}

void ScopesCommand(const Plugin& plugin, const std::string& in, const std::string& out, const GradeOptions& options)
{
    CheckOutputPlace(out, {in}, options.overwrite);
    const std::vector<Setting> settings = CollectSettings(plugin, options);
    CheckImageOutput(out);
    // Created before the instance and target, so it is destroyed after them.
    GlContext gl;
    const ImageHeader header = ReadImageHeader(in);
    // Judged from the header alone, so an oversized picture is refused before its pixels are read.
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
    // Measured from the precise floats, not the picture rounded to its own depth.
    Image panel = DrawScopes(graded.precise.data(), image.width, image.height);
    LabelScopes(panel);
    WriteImage(panel, pending);
    // Reached only when all before it succeeded; an exception on the way leaves the output
    // uncommitted.
    pending.Commit();
    std::printf("wrote %s: scopes of %s graded (%u x %u): luma waveform, RGB parade, vectorscope, histogram\n",
                out.c_str(), in.c_str(), image.width, image.height);
}
}  // namespace devhost
