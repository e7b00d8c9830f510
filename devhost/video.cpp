/*
 * Decodes videos into RGBA, texel or Y'CbCr frames and encodes such frames into a video, using
 * FFmpeg's libraries. OpenFrameSource and OpenFrameSink choose between the reader and writer here
 * and the image-sequence ones. The reader decodes one picture while it is constructed, to learn
 * the real format, and holds it for the first read. The writer takes over that format and sets up
 * its streams before writing the header. Sound and subtitle packets met while decoding wait in a
 * locked queue that the writer empties after each picture. Finish must be called last, to flush
 * the encoders and commit the output.
 */
#include "devhost/video.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/csp.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "devhost/ffmpeg_compat.h"
#include "devhost/plugin.h"
#include "devhost/sequence.h"
#include "devhost/settings.h"

namespace devhost
{
namespace
{
const char* const VIDEO_EXTENSIONS[] = {".mp4", ".mov", ".m4v", ".mkv", ".webm", ".avi", ".mpg", ".mpeg", ".ts",
                                        ".m2ts", ".mts", ".mxf", ".flv", ".3gp", ".ogv", ".wmv", ".gif", ".y4m",
                                        ".nut"};

// ---------------------------------------------------------------------------
// FFmpeg's messages are kept, not printed: the last error line completes ours.
// ---------------------------------------------------------------------------
// Reading and writing run on threads of their own, and the libraries' threads log too.
std::mutex g_lastLibraryErrorLock;
// One string for the whole process, so readers and writers share it; QuietLibraries empties it
// whenever one of them is constructed.
std::string g_lastLibraryError;

// Installed as FFmpeg's log callback, so it may run on whichever thread logs. A later error
// replaces an earlier one, and AvErrorWithDetail reads what is left.
void KeepLibraryMessage(void* context, int level, const char* format, va_list arguments)
{
    // FFmpeg's levels grow as messages matter less: a warning (24) is above AV_LOG_ERROR (16) and
    // is dropped, while a fatal error (8) passes.
    if (level > AV_LOG_ERROR)
        return;
    int prefix = 1;
    char line[1024];
    // A message longer than the buffer is cut to fit and still ends in a null, so Trim can take it
    // as a string. Blank messages are skipped below, so that they do not wipe out a useful one.
    av_log_format_line2(context, level, format, arguments, line, sizeof line, &prefix);
    std::string text = Trim(line);
    if (!text.empty())
    {
        const std::lock_guard<std::mutex> lock(g_lastLibraryErrorLock);
        g_lastLibraryError = text;
    }
}

void QuietLibraries()
{
    // A static set by a lambda is initialised once even when two threads arrive together, so the
    // callback is installed a single time for the process.
    static const bool once = [] {
        av_log_set_callback(KeepLibraryMessage);
        return true;
    }();
    (void)once;
    const std::lock_guard<std::mutex> lock(g_lastLibraryErrorLock);
    // Emptied for a new reader or writer, so that an error left by an earlier file is not quoted
    // with this one's.
    g_lastLibraryError.clear();
}

std::string AvError(int code)
{
    // av_strerror writes a generic text even for a code it does not know, so the buffer can be
    // returned without testing the result.
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// The library's own explanation, when the error code alone says little.
std::string AvErrorWithDetail(int code)
{
    std::string text = AvError(code);
    const std::lock_guard<std::mutex> lock(g_lastLibraryErrorLock);
    // A full disk, refused access and a missing file explain themselves, and the kept line may be
    // about something else. Other codes, such as the one for invalid data, say little alone and
    // get the line in brackets.
    if (!g_lastLibraryError.empty() && code != AVERROR(ENOSPC) && code != AVERROR(EACCES) &&
        code != AVERROR(ENOENT))
        text += " (" + g_lastLibraryError + ")";
    return text;
}

// These closers let unique_ptr free FFmpeg's objects when an exception leaves a constructor, too.
// unique_ptr does not call them for null. Where the library wants a pointer to the pointer, the
// address of the by-value parameter serves.
struct InputCloser
{
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct OutputCloser
{
    void operator()(AVFormatContext* c) const
    {
        // avformat_free_context leaves the file open, so it is closed first, as when construction
        // throws after avio_open. After Finish pb is already null, and formats flagged
        // AVFMT_NOFILE handle their own input and output.
        if (c->pb != nullptr && !(c->oformat->flags & AVFMT_NOFILE))
            avio_closep(&c->pb);
        avformat_free_context(c);
    }
};
struct CodecCloser
{
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree
{
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree
{
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScalerFree
{
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct GraphFree
{
    void operator()(AVFilterGraph* g) const { avfilter_graph_free(&g); }
};
// Holds the options an encoder left unread, which have to be freed also when an exception is
// thrown about them.
struct DictionaryFree
{
    void operator()(AVDictionary* d) const { av_dict_free(&d); }
};
using InputPtr  = std::unique_ptr<AVFormatContext, InputCloser>;
using OutputPtr = std::unique_ptr<AVFormatContext, OutputCloser>;
using CodecPtr  = std::unique_ptr<AVCodecContext, CodecCloser>;
using FramePtr  = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using ScalerPtr = std::unique_ptr<SwsContext, ScalerFree>;
using GraphPtr  = std::unique_ptr<AVFilterGraph, GraphFree>;

AVRational Av(Rational r) { return {r.num, r.den}; }
Rational Ours(AVRational r) { return {r.num, r.den}; }

bool EndsWith(const std::string& text, const std::string& end)
{
    // The sizes are compared first: with a text shorter than the ending, the subtraction would
    // wrap to a huge position and compare would throw.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Builds the label used in warnings and errors, such as "audio stream 1 (aac)". The index counts
// from 0, as FFmpeg's does, and a type FFmpeg has no name for is called data.
std::string StreamName(const AVStream* stream)
{
    const char* type = av_get_media_type_string(stream->codecpar->codec_type);
    std::string what = avcodec_get_name(stream->codecpar->codec_id);
    // An attachment (a font in an MKV) has no codec to speak of: its file name and type say what it is.
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_ATTACHMENT)
    {
        const AVDictionaryEntry* file = av_dict_get(stream->metadata, "filename", nullptr, 0);
        const AVDictionaryEntry* mime = av_dict_get(stream->metadata, "mimetype", nullptr, 0);
        what = std::string(file != nullptr ? file->value : "no file name") + (mime != nullptr ? ", " : "") +
               (mime != nullptr ? mime->value : "");
    }
    return std::string(type != nullptr ? type : "data") + " stream " + std::to_string(stream->index) + " (" + what +
           ")";
}

// ---------------------------------------------------------------------------
// Colour: the input's own tags, else what players assume for its size.
// ---------------------------------------------------------------------------
bool IsFullRangeFormat(AVPixelFormat format)
{
    return format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P ||
           format == AV_PIX_FMT_YUVJ440P || format == AV_PIX_FMT_YUVJ411P;
}

// The same layout without the deprecated full-range marker; the range travels as a tag.
AVPixelFormat WithoutFullRangeMarker(AVPixelFormat format)
{
    // A marked format and its plain twin store the same samples, so nothing has to be converted.
    // Formats without the marker, RGB included, come back unchanged.
    switch (format)
    {
    case AV_PIX_FMT_YUVJ420P: return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: return AV_PIX_FMT_YUV411P;
    default: return format;
    }
}

bool IsRgb(AVPixelFormat format)
{
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    return d != nullptr && (d->flags & AV_PIX_FMT_FLAG_RGB) != 0;
}

// Fills in the tags that are unspecified or reserved, so a tagged input keeps its own. Untagged
// 1920 x 1080 YUV gets BT.709 for matrix, primaries and curve; 720 x 576 gets the BT.470BG matrix
// and primaries; 720 x 480 gets SMPTE 170M.
void ResolveColour(StreamFormat& f, int codedWidth, int codedHeight)
{
    const auto format = static_cast<AVPixelFormat>(f.pixelFormat);
    const bool rgb    = IsRgb(format);
    // The coded size is tested, not the upright one: a 720 x 576 picture shown turned is 576 x
    // 720, and its height of 720 would pass for HD.
    const bool hd     = codedWidth >= 1280 || codedHeight > 576;
    const bool pal    = !hd && (codedHeight == 576 || codedHeight == 288);
    if (f.colourMatrix == AVCOL_SPC_UNSPECIFIED || f.colourMatrix == AVCOL_SPC_RESERVED)
        f.colourMatrix = rgb ? AVCOL_SPC_RGB : hd ? AVCOL_SPC_BT709 : pal ? AVCOL_SPC_BT470BG : AVCOL_SPC_SMPTE170M;
    if (f.colourRange == AVCOL_RANGE_UNSPECIFIED)
        f.colourRange = rgb || IsFullRangeFormat(format) ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    if (f.primaries == AVCOL_PRI_UNSPECIFIED || f.primaries == AVCOL_PRI_RESERVED)
        f.primaries = hd || rgb ? AVCOL_PRI_BT709 : pal ? AVCOL_PRI_BT470BG : AVCOL_PRI_SMPTE170M;
    if (f.transferCurve == AVCOL_TRC_UNSPECIFIED || f.transferCurve == AVCOL_TRC_RESERVED)
        f.transferCurve = rgb ? AVCOL_TRC_IEC61966_2_1 : hd ? AVCOL_TRC_BT709 : AVCOL_TRC_SMPTE170M;
}

// YUV <-> RGB with the given matrix and range on the YUV side; RGB is full range.
void SetConversionColour(SwsContext* scaler, int matrix, bool yuvIsSource, bool fullRange)
{
    // BT.2020 with constant luminance cannot be done with a plain matrix, so the coefficients of
    // its non-constant form are used for it.
    const int* coefficients = sws_getCoefficients(matrix == AVCOL_SPC_BT2020_CL ? AVCOL_SPC_BT2020_NCL : matrix);
    // The ranges go in as source, then destination, so the flag of the YUV side changes place with
    // the direction. Brightness 0, and contrast and saturation of 1 << 16, which is 1.0 in 16.16
    // fixed point, leave the values unadjusted.
    if (yuvIsSource)
        sws_setColorspaceDetails(scaler, coefficients, fullRange ? 1 : 0, coefficients, 1, 0, 1 << 16, 1 << 16);
    else
        sws_setColorspaceDetails(scaler, coefficients, 1, coefficients, fullRange ? 1 : 0, 0, 1 << 16, 1 << 16);
}

// The planes of `format` as the host's own conversions take them: planar Y'CbCr of 8
// to 16 bits in native words, chroma halved at most, with a known matrix. None
// otherwise: swscale converts those.
std::optional<YuvPlanes> YuvPlanesOf(AVPixelFormat format, int width, int height, int matrix, bool fullRange)
{
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    constexpr uint64_t OTHER_LAYOUTS = AV_PIX_FMT_FLAG_BE | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM |
                                       AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_FLOAT |
                                       AV_PIX_FMT_FLAG_BAYER;
    // Grey has fewer than three components and 4:1:1 has a chroma shift of 2, so both are turned
    // away here, along with unknown formats and empty sizes.
    if (d == nullptr || (d->flags & OTHER_LAYOUTS) != 0 || (d->flags & AV_PIX_FMT_FLAG_PLANAR) == 0 ||
        d->nb_components < 3 || d->log2_chroma_w > 1 || d->log2_chroma_h > 1 || width <= 0 || height <= 0)
        return std::nullopt;
    const int bits = d->comp[0].depth;
    if (bits < 8 || bits > 16)
        return std::nullopt;
    for (int c = 0; c < d->nb_components; ++c)
    {
        const AVComponentDescriptor& k = d->comp[c];
        // Component c must fill plane c alone, with its bits at the low end and no gaps. yuv420p10
        // passes with depth 10, shift 0 and step 2. NV12 fails because its two chroma components
        // share plane 1, with a step of 2.
        if (k.plane != c || k.depth != bits || k.shift != 0 || k.offset != 0 || k.step != (bits > 8 ? 2 : 1))
            return std::nullopt;
    }
    // Null for a matrix without luma weights, such as RGB or an unspecified one, and then no
    // planes are offered. For BT.709 the weights are 0.2126 for red and 0.0722 for blue.
    const AVLumaCoefficients* luma = av_csp_luma_coeffs_from_avcsp(
        static_cast<AVColorSpace>(matrix == AVCOL_SPC_BT2020_CL ? AVCOL_SPC_BT2020_NCL : matrix));
    if (luma == nullptr)
        return std::nullopt;
    YuvPlanes p;
    p.width        = uint32_t(width);
    p.height       = uint32_t(height);
    p.chromaShiftX = d->log2_chroma_w;
    p.chromaShiftY = d->log2_chroma_h;
    p.bits         = bits;
    p.alpha        = d->nb_components == 4;
    p.fullRange    = fullRange;
    p.kr           = float(av_q2d(luma->cr));
    p.kb           = float(av_q2d(luma->cb));
    return p;
}

// Each plane of `picture` into `planes`, one after another with no gap.
void CopyPlanesOut(const AVFrame& picture, const YuvPlanes& p, uint8_t* planes)
{
    for (int k = 0; k < p.PlaneCount(); ++k)
    {
        // FFmpeg may pad its rows, so linesize can exceed what a row needs, while the host's
        // planes use exactly rowBytes. With two-byte samples, a luma row of 1920 pixels is 3840
        // bytes.
        const int rowBytes = int(p.PlaneWidth(k)) * p.SampleBytes();
        av_image_copy_plane(planes + p.PlaneOffset(k), rowBytes, picture.data[k], picture.linesize[k], rowBytes,
                            int(p.PlaneHeight(k)));
    }
}

// The reverse of CopyPlanesOut. The picture must be writable and in the layout that p describes;
// its own linesize is used, so padded rows are stepped over correctly.
void CopyPlanesIn(const uint8_t* planes, const YuvPlanes& p, AVFrame& picture)
{
    for (int k = 0; k < p.PlaneCount(); ++k)
    {
        const int rowBytes = int(p.PlaneWidth(k)) * p.SampleBytes();
        av_image_copy_plane(picture.data[k], picture.linesize[k], planes + p.PlaneOffset(k), rowBytes, rowBytes,
                            int(p.PlaneHeight(k)));
    }
}

// Pictures keep their size, so the flags only choose how subsampled chroma is resampled:
// each chroma sample is spread over the pixels it covers on the way in and those pixels
// are averaged on the way out. The pair undoes itself, so a clip graded with no change
// keeps its chroma instead of softening it with every generation.
const int READ_SCALER_FLAGS  = SWS_POINT | SWS_ACCURATE_RND;
const int WRITE_SCALER_FLAGS = SWS_AREA | SWS_ACCURATE_RND;

// ---------------------------------------------------------------------------
// Rotation and mirroring from the display matrix, as ffmpeg's autorotation does.
// ---------------------------------------------------------------------------
Orientation OrientationOf(const int32_t* matrix, const std::string& path)
{
    Orientation o;
    if (matrix == nullptr)
        return o;
    // The library gives the counter-clockwise angle; negated, it is the clockwise turn that shows
    // the picture upright.
    double theta = -std::round(av_display_rotation_get(matrix));
    // Brings the angle into 0 to 360: a library reading of 90 became -90 above and is 270 after
    // this. A degenerate matrix yields NaN, which matches none of the comparisons and so reaches
    // the error at the end.
    theta -= 360.0 * std::floor(theta / 360.0 + 0.9 / 360.0);
    // At a quarter turn the sign of matrix[3] tells a plain turn from one that is mirrored as
    // well. The plain clockwise turn takes output pixel (x, y) from source column y and row h - 1
    // - x, which is transpose with flipY.
    if (std::fabs(theta - 90.0) < 1.0)
        o = matrix[3] > 0 ? Orientation{true, false, false} : Orientation{true, false, true};
    else if (std::fabs(theta - 180.0) < 1.0)
        o = {false, matrix[0] < 0, matrix[4] < 0};
    else if (std::fabs(theta - 270.0) < 1.0)
        o = matrix[3] < 0 ? Orientation{true, true, true} : Orientation{true, true, false};
    else if (std::fabs(theta) < 1.0)
        o.flipY = matrix[4] < 0;
    else
        throw HostError("cannot read " + path + ": it is to be shown turned by " + FormatValue(float(theta)) +
                        " degrees; only quarter turns are supported");
    return o;
}

// swscale's packed 16-bit RGB conversions are plain C that looks the pixel format up
// for every pixel (about 50 ms a 1080p frame each way); its planar ones are several
// times faster. 16-bit RGBA therefore goes through planes, in swscale's order: G, B, R,
// then A when there is one.
class RgbPlanes16
{
public:
    // Sets the size and makes room for width x height samples in each plane. Growing may move the
    // samples, so pointers from Channel or Describe have to be fetched again afterwards.
    void Shape(uint32_t width, uint32_t height, bool alpha)
    {
        width_  = width;
        height_ = height;
        alpha_  = alpha;
        samples_.resize(size_t(width) * height * (alpha ? 4 : 3));
    }
    AVPixelFormat Format() const { return alpha_ ? AV_PIX_FMT_GBRAP16 : AV_PIX_FMT_GBRP16; }
    uint32_t Width() const { return width_; }
    uint32_t Height() const { return height_; }
    // The plane of RGBA channel `c` (0 R, 1 G, 2 B, 3 A); null for A without alpha.
    uint16_t* Channel(int c) { return HasChannel(c) ? samples_.data() + ChannelOffset(c) : nullptr; }
    const uint16_t* Channel(int c) const { return HasChannel(c) ? samples_.data() + ChannelOffset(c) : nullptr; }
    // swscale's view of the planes.
    void Describe(uint8_t* planes[4], int strides[4])
    {
        // Without alpha the fourth plane gets a null pointer and stride 0. Strides are in bytes,
        // two for a sample, while the offsets into samples_ count samples.
        for (int k = 0; k < 4; ++k)
        {
            const bool used = k < 3 || alpha_;
            planes[k]  = used ? reinterpret_cast<uint8_t*>(samples_.data() + size_t(k) * width_ * height_) : nullptr;
            strides[k] = used ? static_cast<int>(width_ * 2) : 0;
        }
    }

private:
    bool HasChannel(int c) const { return c != 3 || alpha_; }
    size_t ChannelOffset(int c) const
    {
        // Indexed by channel, this gives the plane. With 4 x 2 pixels a plane is 8 samples, so
        // green starts at 0, blue at 8, red at 16 and alpha at 24.
        static constexpr size_t PLANE_OF_CHANNEL[4] = {2, 0, 1, 3};
        return PLANE_OF_CHANNEL[c] * width_ * height_;
    }

    std::vector<uint16_t> samples_;
    uint32_t width_ = 0, height_ = 0;
    bool alpha_ = false;
};

// `count` RGBA pixels from plane samples `step` apart; alpha 65535 without an alpha plane.
// Upright rows (step 1) get loops of their own, which the compiler vectorises.
void InterleaveRow(const uint16_t* r, const uint16_t* g, const uint16_t* b, const uint16_t* a, ptrdiff_t step,
                   ptrdiff_t count, uint16_t* out)
{
    if (step == 1 && a == nullptr)
        for (ptrdiff_t x = 0; x < count; ++x)
        {
            out[4 * x]     = r[x];
            out[4 * x + 1] = g[x];
            out[4 * x + 2] = b[x];
            out[4 * x + 3] = 65535;
        }
    else if (step == 1)
        for (ptrdiff_t x = 0; x < count; ++x)
        {
            out[4 * x]     = r[x];
            out[4 * x + 1] = g[x];
            out[4 * x + 2] = b[x];
            out[4 * x + 3] = a[x];
        }
    else
        for (ptrdiff_t x = 0, k = 0; x < count; ++x, k += step)
        {
            // k walks through the source by step: -1 for a mirrored row, and plus or minus the
            // source width when a column becomes a row. Alpha is tested for each pixel here, so
            // this loop serves pictures with and without it.
            out[4 * x]     = r[k];
            out[4 * x + 1] = g[k];
            out[4 * x + 2] = b[k];
            out[4 * x + 3] = a ? a[k] : 65535;
        }
}

// The planes as RGBA rows of the picture turned by `o` (its width and height swap when
// it transposes), from `firstRow` on, `rowStride` samples apart; alpha 65535 without an
// alpha plane.
void PlanesToRgba(const RgbPlanes16& p, Orientation o, uint16_t* firstRow, ptrdiff_t rowStride)
{
    const auto w = static_cast<ptrdiff_t>(p.Width()), h = static_cast<ptrdiff_t>(p.Height());
    // In a transposing turn an output row runs along a source column: a 1920 x 1080 source gives
    // 1920 rows of 1080 pixels.
    const ptrdiff_t rows = o.transpose ? w : h, columns = o.transpose ? h : w;
    const uint16_t *r = p.Channel(0), *g = p.Channel(1), *b = p.Channel(2), *a = p.Channel(3);
    for (ptrdiff_t y = 0; y < rows; ++y)
    {
        // Source sample of output pixel x: first + x * step.
        ptrdiff_t first, step;
        if (!o.transpose)
        {
            first = (o.flipY ? h - 1 - y : y) * w + (o.flipX ? w - 1 : 0);
            step  = o.flipX ? -1 : 1;
        }
        else
        {
            // Output row y is source column y, or column w - 1 - y with flipX; flipY starts at the
            // bottom row and steps upwards. For a 4 x 2 source turned clockwise, row 0 has first 4
            // and step -4, so it takes sample 4 and then sample 0.
            first = (o.flipX ? w - 1 - y : y) + (o.flipY ? (h - 1) * w : 0);
            step  = o.flipY ? -w : w;
        }
        // A missing alpha plane must stay null on the way through, because InterleaveRow tells by
        // the pointer whether to write 65535.
        InterleaveRow(r + first, g + first, b + first, a ? a + first : nullptr, step, columns,
                      firstRow + rowStride * y);
    }
}

// RGBA rows (from `firstRow`, `rowStride` samples apart) into planes of their size.
void RgbaToPlanes(const uint16_t* firstRow, ptrdiff_t rowStride, RgbPlanes16& p)
{
    // p has to be shaped beforehand, since its size decides how much is read. With firstRow at the
    // last row in memory and a negative rowStride, rows stored bottom first come out upright.
    uint16_t *r = p.Channel(0), *g = p.Channel(1), *b = p.Channel(2), *a = p.Channel(3);
    const size_t w = p.Width();
    for (size_t y = 0; y < p.Height(); ++y)
    {
        const uint16_t* in = firstRow + rowStride * static_cast<ptrdiff_t>(y);
        const size_t row   = y * w;
        for (size_t x = 0; x < w; ++x)
        {
            r[row + x] = in[4 * x];
            g[row + x] = in[4 * x + 1];
            b[row + x] = in[4 * x + 2];
        }
        // Alpha has a loop of its own, which keeps the test out of the colour loop. Without an
        // alpha plane the fourth sample is dropped.
        if (a != nullptr)
            for (size_t x = 0; x < w; ++x)
                a[row + x] = in[4 * x + 3];
    }
}

// The 16-bit form of an 8-bit planar YUV layout, or none. swscale narrows 16-bit values
// to 8 bits through an ordered dither pattern, which the encoder then spends bits and
// time on; written at 16 bits and rounded by RoundToEightBits, each sample is the
// nearest 8-bit code instead. Limited-range 16-bit YUV is 8-bit YUV times 256.
AVPixelFormat SixteenBitLayoutOf(AVPixelFormat format)
{
    // Layouts not listed here, such as RGB and those of 10 bits, give AV_PIX_FMT_NONE, and the
    // writer then has swscale produce them directly.
    switch (format)
    {
    case AV_PIX_FMT_YUV420P: return AV_PIX_FMT_YUV420P16;
    case AV_PIX_FMT_YUV422P: return AV_PIX_FMT_YUV422P16;
    case AV_PIX_FMT_YUV444P: return AV_PIX_FMT_YUV444P16;
    case AV_PIX_FMT_YUVA420P: return AV_PIX_FMT_YUVA420P16;
    case AV_PIX_FMT_YUVA422P: return AV_PIX_FMT_YUVA422P16;
    case AV_PIX_FMT_YUVA444P: return AV_PIX_FMT_YUVA444P16;
    default: return AV_PIX_FMT_NONE;
    }
}

// `wide` (a SixteenBitLayoutOf layout) rounded into `narrow`, plane by plane.
void RoundToEightBits(const AVFrame& wide, AVFrame& narrow)
{
    const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(narrow.format));
    for (int plane = 0; plane < layout->nb_components; ++plane)
    {
        const bool chroma = plane == 1 || plane == 2;
        // AV_CEIL_RSHIFT rounds up: in 4:2:0 a width of 5 has 3 chroma samples in a row, and a
        // plain shift would miss the last. Planes 0 and 3, luma and alpha, have the full size.
        const int w = chroma ? AV_CEIL_RSHIFT(narrow.width, layout->log2_chroma_w) : narrow.width;
        const int h = chroma ? AV_CEIL_RSHIFT(narrow.height, layout->log2_chroma_h) : narrow.height;
        for (int y = 0; y < h; ++y)
        {
            const auto* from = reinterpret_cast<const uint16_t*>(wide.data[plane] + ptrdiff_t(y) * wide.linesize[plane]);
            uint8_t* to      = narrow.data[plane] + ptrdiff_t(y) * narrow.linesize[plane];
            // Adding 128 before the shift rounds to the nearest code: 60160, which is 235 x 256,
            // gives 235, and 60288 gives 236. 65535 would come out as 256, so the result is held
            // at 255.
            for (int x = 0; x < w; ++x)
                to[x] = static_cast<uint8_t>(std::min(255u, (unsigned(from[x]) + 128u) >> 8));
        }
    }
}

// ---------------------------------------------------------------------------
// Reading a video
// ---------------------------------------------------------------------------
// VP8 and VP9 keep alpha in a side channel that only libvpx's decoders read; WebM
// marks such a track with alpha_mode.
const AVCodec* DecoderKeepingAlpha(const AVStream& stream, const AVCodec* codec, const std::string& path)
{
    const AVDictionaryEntry* alpha = av_dict_get(stream.metadata, "alpha_mode", nullptr, 0);
    // Without the mark, the decoder that av_find_best_stream chose is kept.
    if (alpha == nullptr || std::string(alpha->value) != "1")
        return codec;
    const char* name = codec->id == AV_CODEC_ID_VP9 ? "libvpx-vp9" : codec->id == AV_CODEC_ID_VP8 ? "libvpx" : nullptr;
    // Null both when the marked track is neither VP8 nor VP9 and when FFmpeg was built without
    // libvpx. Either way decoding goes on with the first decoder, after the warning.
    if (const AVCodec* withAlpha = name != nullptr ? avcodec_find_decoder_by_name(name) : nullptr)
        return withAlpha;
    std::fprintf(stderr, "tinctora: warning: %s: its alpha cannot be decoded here (no libvpx decoder); it is dropped\n",
                 path.c_str());
    return codec;
}

// The time code of the first frame: a tag of the picture, of a QuickTime time-code
// track, or of the whole file.
std::string TimecodeOf(const AVFormatContext& input, const AVStream& video)
{
    // The picture's own tag wins, then the first stream that has one, then the file's, so the tag
    // closest to the picture is used. With none, the result is an empty string.
    if (const AVDictionaryEntry* tag = av_dict_get(video.metadata, "timecode", nullptr, 0))
        return tag->value;
    for (unsigned i = 0; i < input.nb_streams; ++i)
        if (const AVDictionaryEntry* tag = av_dict_get(input.streams[i]->metadata, "timecode", nullptr, 0))
            return tag->value;
    if (const AVDictionaryEntry* tag = av_dict_get(input.metadata, "timecode", nullptr, 0))
        return tag->value;
    return {};
}

bool IsTimecodeTrack(const AVStream& stream)
{
    // FFmpeg presents a QuickTime time-code track as a data stream with this tag.
    // RouteOtherStreams uses the test to pass over such a track when the picture already carries
    // the time code.
    return stream.codecpar->codec_type == AVMEDIA_TYPE_DATA && stream.codecpar->codec_tag == MKTAG('t', 'm', 'c', 'd');
}

bool IsHdrTransfer(int transfer)
{
    // PQ and HLG count as HDR here; wide primaries with an ordinary curve do not.
    return transfer == AVCOL_TRC_SMPTE2084 || transfer == AVCOL_TRC_ARIB_STD_B67;
}

// The largest picture a decoder may make within the limits.
int64_t MaxPixels(const SizeLimits& limits)
{
    // Widened to 64 bits before multiplying: a side of 65536 squared would wrap to 0 in 32 bits.
    // The smallest bound wins, and INT_MAX is the most FFmpeg's max_pixels option accepts.
    const uint64_t byTexture = uint64_t{limits.texture} * limits.texture;
    const uint64_t byMemory  = limits.memoryBytes / ClipBytesPerPixel(false);
    return static_cast<int64_t>(std::min<uint64_t>({byTexture, byMemory, uint64_t{INT_MAX}}));
}

// Decodes one video stream and hands its pictures out in order. The constructor decodes the first
// picture, so format_ describes what the decoder really produces before a frame is asked for.
// Read, ReadTexels and ReadPlanes follow the same course: take the held picture or receive the
// next, stamp the frame, convert or copy, release the picture. On the way, packets of other
// streams are queued for a VideoWriter.
class VideoReader : public FrameSource
{
public:
    VideoReader(const std::string& path, const SizeLimits& limits) : path_(path)
    {
        QuietLibraries();
        AVFormatContext* raw = nullptr;
        int ret              = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
        // When opening fails, avformat_open_input has already freed what it allocated, so raw is
        // handed to its closer after this test.
        if (ret < 0)
            throw HostError("cannot read " + path + ": " + AvErrorWithDetail(ret));
        input_.reset(raw);
        // No decoder, not even the probing ones, makes a picture larger than the limits.
        const int64_t maxPixels = MaxPixels(limits);
        std::vector<AVDictionary*> probing(raw->nb_streams, nullptr);
        for (AVDictionary*& options : probing)
            av_dict_set_int(&options, "max_pixels", maxPixels, 0);
        // The dictionaries come back with the entries that were not used. They are freed before
        // ret is tested, since the exception would otherwise leave them behind.
        ret = avformat_find_stream_info(raw, probing.data());
        for (AVDictionary*& options : probing)
            av_dict_free(&options);
        if (ret < 0)
            throw HostError("cannot read " + path + ": " + AvErrorWithDetail(ret));
        const AVCodec* codec = nullptr;
        index_               = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
        // This code means there is a video stream but nothing to decode it with, so it gets a
        // message of its own before the general test for negative results.
        if (index_ == AVERROR_DECODER_NOT_FOUND)
            throw HostError("cannot read " + path + ": no decoder for its video");
        if (index_ < 0)
            throw HostError("cannot read " + path + ": it has no video stream");
        const AVStream* stream = raw->streams[index_];
        // Checks the size in the header before a decoder is opened; max_pixels then bounds the
        // size the decoder itself finds. A negative header size counts as 0 instead of wrapping to
        // a huge number.
        CheckPictureSize(path, uint64_t(std::max(stream->codecpar->width, 0)),
                         uint64_t(std::max(stream->codecpar->height, 0)), ClipBytesPerPixel(false), limits);
        codec = DecoderKeepingAlpha(*stream, codec, path);

        decoder_.reset(avcodec_alloc_context3(codec));
        if (!decoder_ || avcodec_parameters_to_context(decoder_.get(), stream->codecpar) < 0)
            throw HostError("cannot read " + path + ": out of memory");
        // The time base of the packets is not among the copied parameters, and the decoder needs
        // it to make sense of their times and durations.
        decoder_->pkt_timebase = stream->time_base;
        // Zero lets FFmpeg choose the number of threads. Threaded decoding returns pictures some
        // packets late, which Receive handles by feeding packets until one comes out.
        decoder_->thread_count = 0;
        decoder_->max_pixels   = maxPixels;
        if ((ret = avcodec_open2(decoder_.get(), codec, nullptr)) < 0)
            throw HostError("cannot read " + path + ": " + AvErrorWithDetail(ret));
        decoded_.reset(av_frame_alloc());
        packet_.reset(av_packet_alloc());
        if (!decoded_ || !packet_)
            throw HostError("cannot read " + path + ": out of memory");

        // Without a display matrix the pointer is null, which OrientationOf takes as upright. An
        // angle it cannot handle is refused here, before a picture is decoded.
        orientation_ = OrientationOf(
            reinterpret_cast<const int32_t*>(ffmpeg::StreamSideData(*stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr)),
            path);
        // The size and format are those of the first decoded picture, not the header's.
        if (!Receive())
            throw HostError("cannot read " + path + ": it has no frames");
        // The first read takes this picture instead of calling Receive, which would overwrite it
        // and lose the first frame.
        held_ = true;

        const auto pixelFormat           = static_cast<AVPixelFormat>(decoded_->format);
        const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(pixelFormat);
        if (layout == nullptr)
            throw HostError("cannot read " + path + ": unknown pixel format");
        // The coded size is kept beside the upright one: conversions work on decoded rows, while
        // the caller sees the turned picture. 1920 x 1080 turned by 90 degrees is offered as 1080
        // x 1920.
        codedWidth_            = decoded_->width;
        codedHeight_           = decoded_->height;
        format_.width          = static_cast<uint32_t>(orientation_.transpose ? codedHeight_ : codedWidth_);
        format_.height         = static_cast<uint32_t>(orientation_.transpose ? codedWidth_ : codedHeight_);
        format_.bits           = (layout->flags & AV_PIX_FMT_FLAG_FLOAT) ? 32 : layout->comp[0].depth;
        format_.alpha          = (layout->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
        format_.timeBase       = Ours(stream->time_base);
        // The average rate is preferred and the base rate is the fallback. When neither is usable,
        // format_.frameRate becomes 25, but rate stays as found, so that no frame count or span is
        // worked out from an assumed rate.
        AVRational rate        = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
        format_.frameRate      = rate.num > 0 && rate.den > 0 ? Ours(rate) : Rational{25, 1};
        format_.codec          = avcodec_get_name(stream->codecpar->codec_id);
        format_.codecId        = stream->codecpar->codec_id;
        format_.profile        = stream->codecpar->profile;
        format_.pixelFormat    = pixelFormat;
        // For the four colour tags, what the decoder reports for the picture wins over the
        // stream's header. ResolveColour then fills what both leave open.
        format_.colourMatrix   = decoded_->colorspace != AVCOL_SPC_UNSPECIFIED ? decoded_->colorspace
                                                                                : stream->codecpar->color_space;
        format_.colourRange    = decoded_->color_range != AVCOL_RANGE_UNSPECIFIED ? decoded_->color_range
                                                                                  : stream->codecpar->color_range;
        format_.primaries      = decoded_->color_primaries != AVCOL_PRI_UNSPECIFIED
                                     ? decoded_->color_primaries
                                     : stream->codecpar->color_primaries;
        format_.transferCurve  = decoded_->color_trc != AVCOL_TRC_UNSPECIFIED ? decoded_->color_trc
                                                                              : stream->codecpar->color_trc;
        ResolveColour(format_, codedWidth_, codedHeight_);
        // Comes after ResolveColour because an unspecified matrix has no luma weights, and
        // YuvPlanesOf would then offer no planes.
        yuvPlanes_ = YuvPlanesOf(pixelFormat, codedWidth_, codedHeight_, format_.colourMatrix,
                                 format_.colourRange == AVCOL_RANGE_JPEG);
        if (yuvPlanes_)
            yuvPlanes_->turn = orientation_;
        // A quarter turn swaps the sides of a pixel as well, so 4:3 becomes 3:4. An unknown aspect
        // has numerator 0 and is left alone, as inverting it would put the 0 in the denominator.
        AVRational aspect = av_guess_sample_aspect_ratio(raw, const_cast<AVStream*>(stream), decoded_.get());
        if (orientation_.transpose && aspect.num > 0)
            aspect = av_inv_q(aspect);
        format_.sampleAspect = Ours(aspect);
        // The header's field order is used when it names an interlaced one. Otherwise the flags of
        // the first picture decide, and if that is progressive the header's value stands, unknown
        // or progressive.
        format_.fieldOrder   = stream->codecpar->field_order > AV_FIELD_PROGRESSIVE ? stream->codecpar->field_order
                               : ffmpeg::IsInterlaced(*decoded_) ? (ffmpeg::TopFieldFirst(*decoded_) ? AV_FIELD_TT : AV_FIELD_BB)
                                                                 : stream->codecpar->field_order;
        format_.timecode     = TimecodeOf(*raw, *stream);
        // Looks into decoded_ for side data the container lacks, so it has to run while the first
        // picture is still held.
        KeepHdrMetadata(*stream);

        // Length, for the progress line and for ramps.
        int64_t length = stream->duration;
        if (length == AV_NOPTS_VALUE && raw->duration != AV_NOPTS_VALUE)
            length = av_rescale_q(raw->duration, AV_TIME_BASE_Q, stream->time_base);
        // The container's own frame count is preferred to one estimated from the length; the
        // estimate for 10 s at 25 frames per second is 250.
        if (stream->nb_frames > 0)
            format_.frames = stream->nb_frames;
        else if (length != AV_NOPTS_VALUE && rate.num > 0)
            format_.frames = av_rescale_q(length, stream->time_base, av_inv_q(rate));
        // A first picture without a time is timed 0, as Stamp times it.
        firstPts_ = Timestamp() != AV_NOPTS_VALUE ? Timestamp() : 0;
        if (length != AV_NOPTS_VALUE && rate.num > 0)
        {
            // The distance from the first picture's time to the last one's, which Stamp uses for
            // the position. 100 frames at 25 per second in a 1/25 time base give 0 + 100 - 1 - 0 =
            // 99, so the last frame, at 99, lands on 1.0.
            const int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : firstPts_;
            span_ = start + length - av_rescale_q(1, av_inv_q(rate), stream->time_base) - firstPts_;
        }
        AnnouncePictureEnd(*raw, *stream);
    }

    // HDR10's mastering display and light levels, from the container or the first
    // picture; the plug-in grades the code values as they are, which is said.
    void KeepHdrMetadata(const AVStream& stream)
    {
        // The container's copy is preferred to the picture's. With neither, the vector stays
        // empty, which the writer takes as nothing to pass on.
        auto keep = [&](AVPacketSideDataType streamType, AVFrameSideDataType frameType, std::vector<uint8_t>& into) {
            size_t size         = 0;
            const uint8_t* data = ffmpeg::StreamSideData(stream, streamType, &size);
            if (data == nullptr)
                if (const AVFrameSideData* side = av_frame_get_side_data(decoded_.get(), frameType))
                {
                    data = side->data;
                    size = side->size;
                }
            if (data != nullptr)
                into.assign(data, data + size);
        };
        keep(AV_PKT_DATA_MASTERING_DISPLAY_METADATA, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA,
             format_.masteringDisplay);
        keep(AV_PKT_DATA_CONTENT_LIGHT_LEVEL, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL, format_.contentLight);
        if (IsHdrTransfer(format_.transferCurve))
            std::fprintf(stderr,
                         "tinctora: warning: %s: HDR video (%s): the plug-in grades display-referred SDR values "
                         "0..1, so its %s code values are graded as they are, not converted; the output keeps the "
                         "transfer, primaries and HDR10 metadata\n",
                         path_.c_str(), av_color_transfer_name(static_cast<AVColorTransferCharacteristic>(format_.transferCurve)),
                         format_.transferCurve == AVCOL_TRC_SMPTE2084 ? "PQ" : "HLG");
    }

    // Where the picture should end, to tell a clip cut short: the stream's own length is
    // exact; Matroska tags a track with the time its last frame ends; the container's
    // length may include sound that runs on past the picture, so it is taken with slack.
    void AnnouncePictureEnd(const AVFormatContext& input, const AVStream& stream)
    {
        timeBase_             = stream.time_base;
        const AVRational rate = format_.frameRate.num > 0 ? Av(format_.frameRate) : AVRational{25, 1};
        // Two frames of slack, 0.08 s at 25 frames per second, so that small differences between
        // the announced and the decoded timing do not count as a loss.
        lengthSlack_          = av_rescale_q(2, av_inv_q(rate), stream.time_base);
        const int64_t start   = stream.start_time != AV_NOPTS_VALUE ? stream.start_time : firstPts_;
        int64_t tagged        = 0;
        const AVDictionaryEntry* tag = av_dict_get(stream.metadata, "DURATION", nullptr, 0);
        if (stream.duration != AV_NOPTS_VALUE)
            announcedEnd_ = start + stream.duration;
        else if (tag != nullptr && av_parse_time(&tagged, tag->value, 1) == 0 && tagged > 0)
            announcedEnd_ = av_rescale_q(tagged, AV_TIME_BASE_Q, stream.time_base);
        else if (input.duration != AV_NOPTS_VALUE)
        {
            // Half a second of slack at the least for this vaguer length. One unit of {1, 2} is
            // that half second in stream ticks, 45000 in a 1/90000 time base.
            announcedEnd_ = start + av_rescale_q(input.duration, AV_TIME_BASE_Q, stream.time_base);
            lengthSlack_  = std::max(lengthSlack_, av_rescale_q(1, {1, 2}, stream.time_base));
        }
    }

    std::string Shortfall() const override
    {
        // An empty result means that no loss was noticed. It is to be asked after the last frame:
        // decodedEnd_ grows as frames are read, and before the end the unread rest would be
        // reported as missing.
        std::string lost;
        if (damaged_ > 0)
            lost = std::to_string(damaged_) + " damaged packets skipped";
        // With a 1/1000 time base and 25 frames per second the slack is 80. If 10000 is announced,
        // frames ending at 9920 pass, and frames ending at 9900 are reported.
        if (announcedEnd_ != AV_NOPTS_VALUE && decodedEnd_ + lengthSlack_ < announcedEnd_)
        {
            char span[160];
            std::snprintf(span, sizeof span, "decoded %lld frames, up to %.3f s of the %.3f s%s the container announces",
                          static_cast<long long>(count_), double(decodedEnd_) * av_q2d(timeBase_),
                          double(announcedEnd_) * av_q2d(timeBase_),
                          format_.frames > 0 ? (" (" + std::to_string(format_.frames) + " frames)").c_str() : "");
            lost += (lost.empty() ? "" : "; ") + std::string(span);
        }
        return lost;
    }

    // The counts run over the pictures read so far. For a single 1920 x 1080 picture of 2073600
    // pixels, 2073 outside the range go unmentioned and 2074 are reported.
    std::string RangeNote() const override
    {
        // Compression leaves a few codes past the legal range at sharp edges of any
        // clip: said from one pixel in a thousand, where the picture itself holds them.
        if (outsideLegal_ == 0 || outsideLegal_ * 1000 < lumaPixels_)
            return {};
        // lowestLuma_ and highestLuma_ record values outside the range alone. With nothing but
        // super-whites from 240 to 250, the lowest would be 240; taking the legal limits into
        // account prints 16 to 250 instead.
        return std::to_string(outsideLegal_) + " of " + std::to_string(lumaPixels_) + " pixels hold " +
               std::to_string(lumaBits_) +
               "-bit luma outside the legal range " + std::to_string(legalLow_) + " to " + std::to_string(legalHigh_) +
               " (from " + std::to_string(std::min(lowestLuma_, legalLow_)) + " to " +
               std::to_string(std::max(highestLuma_, legalHigh_)) +
               "): super-whites and sub-blacks, which the conversion to the plug-in's RGB 0..1 clips";
    }

    // Gives packed 16-bit RGBA, top row first, whatever the depth of the input. Four samples of
    // two bytes make the stride of 8 bytes a pixel. At the end of the stream it returns false with
    // frame untouched.
    bool Read(Frame& frame) override
    {
        if (!held_ && !Receive())
            return false;
        held_ = false;
        Image& image = frame.image;
        SetShape(image);
        image.floats.clear();
        image.codes.resize(image.Pixels() * 4);
        // Has to come before ConvertPicture, which releases decoded_ and its times with it.
        Stamp(frame);
        ConvertPicture(AV_PIX_FMT_RGBA64, reinterpret_cast<uint8_t*>(image.codes.data()),
                       static_cast<ptrdiff_t>(image.width) * 8);
        return true;
    }

    bool ReadsTexels(TexelFormat format) const override
    {
        // Eight-bit texels are declined for pictures with alpha because the swscale route in
        // ReadTexels premultiplies the texels as 16-bit values.
        return format == TexelFormat::Unorm16 || (format == TexelFormat::Unorm8 && !format_.alpha);
    }

    // Writes into the caller's memory by one of two routes: planar Y'CbCr through YuvToTexels,
    // other layouts through swscale. The memory must hold a whole upright picture of the given
    // format, and ReadsTexels tells beforehand which formats will do.
    bool ReadTexels(Frame& frame, TexelFormat format, void* texels) override
    {
        if (!held_ && !Receive())
            return false;
        held_ = false;
        SetShape(frame.image);
        Stamp(frame);
        if (yuvPlanes_)
        {
            CheckCodedSize();
            CountLumaOutsideLegalRange();
            // This may be the reader's own converted picture instead of decoded_. Either way it is
            // used up before decoded_ is released and before a later call overwrites it.
            const AVFrame& picture = InFirstLayout();
            YuvToTexels(*yuvPlanes_, picture.data, picture.linesize, format, texels);
            av_frame_unref(decoded_.get());
            return true;
        }
        // Straight into the texels, bottom row first.
        const auto rowBytes = static_cast<ptrdiff_t>(TexelBytes(format) * format_.width);
        // The start of the last row in memory. With the negative stride the picture's top row
        // lands there and its bottom row at the start of texels.
        auto* bottomRow     = static_cast<uint8_t*>(texels) + rowBytes * (format_.height - 1);
        ConvertPicture(format == TexelFormat::Unorm8 ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGBA64, bottomRow, -rowBytes);
        if (format_.alpha)
            ToPremultiplied16(static_cast<uint16_t*>(texels), frame.image.Pixels(), 65535,
                              static_cast<uint16_t*>(texels));
        return true;
    }

    std::optional<YuvPlanes> OfferPlanes() override
    {
        if (!yuvPlanes_)
            std::fprintf(stderr, "tinctora: note: %s: its %s frames are converted to RGB on the CPU\n", path_.c_str(),
                         av_get_pix_fmt_name(static_cast<AVPixelFormat>(format_.pixelFormat)));
        return yuvPlanes_;
    }

    // To be called only after OfferPlanes has returned a layout, since yuvPlanes_ is used without
    // a test. planes receives the picture as coded, not turned; the turn travels in the layout.
    bool ReadPlanes(Frame& frame, void* planes) override
    {
        if (!held_ && !Receive())
            return false;
        held_ = false;
        SetShape(frame.image);
        Stamp(frame);
        CheckCodedSize();
        CountLumaOutsideLegalRange();
        CopyPlanesOut(InFirstLayout(), *yuvPlanes_, static_cast<uint8_t*>(planes));
        av_frame_unref(decoded_.get());
        return true;
    }

    AVFormatContext* Input() const { return input_.get(); }
    int VideoIndex() const { return index_; }
    // Packets of the other streams are kept for a writer until it says it needs none.
    // The reader and the writer run on threads of their own: both sides lock.
    void DropOtherPackets()
    {
        // Called when nothing will take these packets. From then on Receive frees them as they
        // come, instead of letting the queue grow with the length of the file.
        const std::lock_guard<std::mutex> lock(othersMutex_);
        keepOthers_ = false;
        others_.clear();
    }
    // The packets kept so far, handed over; the reader goes on with an empty list.
    std::deque<PacketPtr> TakeOtherPackets()
    {
        // Swapping keeps the lock short: the writer can mux or transcode the packets taken while
        // the reader goes on queuing new ones.
        std::deque<PacketPtr> taken;
        const std::lock_guard<std::mutex> lock(othersMutex_);
        taken.swap(others_);
        return taken;
    }

private:
    bool KeepsOtherPackets()
    {
        const std::lock_guard<std::mutex> lock(othersMutex_);
        return keepOthers_;
    }

    int64_t Timestamp() const
    {
        // The decoder's best effort draws on both presentation and decoding times, so it can fill
        // in where a file leaves some out. The result may still be AV_NOPTS_VALUE, which Stamp
        // deals with.
        return decoded_->best_effort_timestamp != AV_NOPTS_VALUE ? decoded_->best_effort_timestamp : decoded_->pts;
    }

    // The next decoded picture into decoded_; false at the end.
    bool Receive()
    {
        // Asks the decoder for a picture first and feeds it a packet when it answers EAGAIN. As
        // the decoder has just been emptied when a packet is sent, the send is not turned away for
        // lack of room.
        for (;;)
        {
            int ret = avcodec_receive_frame(decoder_.get(), decoded_.get());
            if (ret == 0)
                return true;
            if (ret == AVERROR_EOF)
                return false;
            // Damaged data is counted and passed over, whether it shows up here or when the packet
            // is sent. Shortfall reports the number.
            if (ret == AVERROR_INVALIDDATA)
            {
                ++damaged_;
                continue;
            }
            if (ret != AVERROR(EAGAIN))
                throw HostError("cannot read " + path_ + ": " + AvErrorWithDetail(ret));
            // After the flush there is nothing more to feed, so a decoder that still asks for data
            // is treated as finished.
            if (inputEnded_)
                return false;
            ret = av_read_frame(input_.get(), packet_.get());
            if (ret == AVERROR_EOF)
            {
                inputEnded_ = true;
                // A null packet tells the decoder to drain: pictures held back for reordering or
                // by its threads still come out, and then AVERROR_EOF ends the loop.
                avcodec_send_packet(decoder_.get(), nullptr);
                continue;
            }
            if (ret < 0)
                throw HostError("cannot read " + path_ + ": " + AvErrorWithDetail(ret));
            if (packet_->stream_index == index_)
            {
                ret = avcodec_send_packet(decoder_.get(), packet_.get());
                // The decoder keeps a reference of its own where it needs one, so the packet is
                // emptied here for av_read_frame to fill again.
                av_packet_unref(packet_.get());
                if (ret == AVERROR_INVALIDDATA)
                    ++damaged_;
                else if (ret < 0)
                    throw HostError("cannot read " + path_ + ": " + AvErrorWithDetail(ret));
            }
            else if (KeepsOtherPackets())
            {
                PacketPtr kept(av_packet_alloc());
                if (!kept)
                    throw HostError("cannot read " + path_ + ": out of memory");
                // Moves the data without copying and leaves packet_ blank for the next read.
                av_packet_move_ref(kept.get(), packet_.get());
                const std::lock_guard<std::mutex> lock(othersMutex_);
                others_.push_back(std::move(kept));
            }
            else
                av_packet_unref(packet_.get());
        }
    }

    void SetShape(Image& image) const
    {
        image.width    = format_.width;
        image.height   = format_.height;
        image.depth    = Depth::U16;
        image.hasAlpha = format_.alpha;
    }

    // The decoded picture, upright, as packed `rgba` (RGBA or RGBA64) rows from
    // `firstRow`, `rowStride` bytes apart (negative: upwards).
    void ConvertPicture(AVPixelFormat rgba, uint8_t* firstRow, ptrdiff_t rowStride)
    {
        CheckCodedSize();
        const int w = decoded_->width, h = decoded_->height;
        const bool wide = rgba == AV_PIX_FMT_RGBA64;
        // 16-bit output goes by way of planes_, where PlanesToRgba turns and packs in one pass.
        // 8-bit output goes straight into the rows when the picture is upright, and through rgba_
        // when it has to be turned.
        if (wide)
            planes_.Shape(uint32_t(w), uint32_t(h), format_.alpha);
        // Counted on the decoded samples, since after the conversion the values in question have
        // been clipped.
        CountLumaOutsideLegalRange();
        const auto pixelFormat = static_cast<AVPixelFormat>(decoded_->format);
        const AVPixelFormat output = wide ? planes_.Format() : rgba;
        // The scaler is rebuilt when the picture's format or the wanted output changes. The size
        // need not be compared, as CheckCodedSize has already refused a different one.
        if (pixelFormat != scalerFormat_ || output != scalerOutput_)
        {
            scaler_.reset(sws_getContext(w, h, pixelFormat, w, h, output, READ_SCALER_FLAGS, nullptr, nullptr, nullptr));
            if (!scaler_)
                throw HostError("cannot read " + path_ + ": no conversion from " +
                                av_get_pix_fmt_name(pixelFormat) + " to RGB");
            // Without this swscale would apply its default coefficients, those of BT.601, and the
            // colours of HD video would shift. RGB input has no matrix to set.
            if (!IsRgb(pixelFormat))
                SetConversionColour(scaler_.get(), format_.colourMatrix, true,
                                    format_.colourRange == AVCOL_RANGE_JPEG);
            scalerFormat_ = pixelFormat;
            scalerOutput_ = output;
        }
        const Orientation o = orientation_;
        if (wide)
        {
            uint8_t* planes[4];
            int strides[4];
            planes_.Describe(planes, strides);
            sws_scale(scaler_.get(), decoded_->data, decoded_->linesize, 0, h, planes, strides);
            // rowStride is in bytes and PlanesToRgba counts 16-bit samples, hence the half. It
            // stays negative for rows written upwards.
            PlanesToRgba(planes_, o, reinterpret_cast<uint16_t*>(firstRow), rowStride / 2);
            av_frame_unref(decoded_.get());
            return;
        }
        if (!o.transpose && !o.flipX && !o.flipY)
        {
            uint8_t* planes[4] = {firstRow, nullptr, nullptr, nullptr};
            int strides[4]     = {static_cast<int>(rowStride), 0, 0, 0};
            sws_scale(scaler_.get(), decoded_->data, decoded_->linesize, 0, h, planes, strides);
            av_frame_unref(decoded_.get());
            return;
        }
        const size_t pixelBytes = 4;
        rgba_.resize(size_t(w) * size_t(h) * pixelBytes);
        uint8_t* planes[4] = {rgba_.data(), nullptr, nullptr, nullptr};
        int strides[4]     = {static_cast<int>(size_t(w) * pixelBytes), 0, 0, 0};
        sws_scale(scaler_.get(), decoded_->data, decoded_->linesize, 0, h, planes, strides);
        // Goes through the upright pixels and looks up where each comes from: u and v are the
        // source column and row before mirroring. In a clockwise turn, pixel (0, 0) comes from
        // column 0 and row h - 1, the same rule as in PlanesToRgba.
        for (uint32_t y = 0; y < format_.height; ++y)
            for (uint32_t x = 0; x < format_.width; ++x)
            {
                const uint32_t u  = o.transpose ? y : x;
                const uint32_t v  = o.transpose ? x : y;
                const uint32_t sx = o.flipX ? uint32_t(w) - 1 - u : u;
                const uint32_t sy = o.flipY ? uint32_t(h) - 1 - v : v;
                std::memcpy(firstRow + rowStride * y + ptrdiff_t(x * pixelBytes),
                            &rgba_[(size_t(sy) * size_t(w) + sx) * pixelBytes], pixelBytes);
            }
        av_frame_unref(decoded_.get());
    }

    void CheckCodedSize() const
    {
        // Sizes of images, planes and scalers were all settled from the first picture, so a change
        // midway ends the reading instead of running past those buffers.
        const int w = decoded_->width, h = decoded_->height;
        if (w != codedWidth_ || h != codedHeight_)
            throw HostError("cannot read " + path_ + ": the picture size changes from " +
                            std::to_string(codedWidth_) + " x " + std::to_string(codedHeight_) + " to " +
                            std::to_string(w) + " x " + std::to_string(h) + " in mid-stream");
    }

    // The decoded picture in the layout of the first one, which the planes were offered
    // in: a stream whose pixel format changes midway is converted back to it.
    const AVFrame& InFirstLayout()
    {
        const auto first = static_cast<AVPixelFormat>(format_.pixelFormat);
        if (decoded_->format == first)
            return *decoded_;
        const auto now = static_cast<AVPixelFormat>(decoded_->format);
        // Made at the first change of format and reused after that; a stream that keeps its format
        // does without it. The copy is overwritten by the next converted picture.
        if (!relaidOut_)
        {
            relaidOut_.reset(av_frame_alloc());
            if (!relaidOut_)
                throw HostError("cannot read " + path_ + ": out of memory");
            relaidOut_->format = first;
            relaidOut_->width  = codedWidth_;
            relaidOut_->height = codedHeight_;
            if (av_frame_get_buffer(relaidOut_.get(), 0) < 0)
                throw HostError("cannot read " + path_ + ": out of memory");
        }
        // Rebuilt when a further format turns up. When the stream returns to its first format no
        // conversion is needed, and this scaler is kept in case the other format comes back.
        if (now != relayoutFrom_)
        {
            relayout_.reset(sws_getContext(codedWidth_, codedHeight_, now, codedWidth_, codedHeight_, first,
                                           SWS_POINT | SWS_ACCURATE_RND, nullptr, nullptr, nullptr));
            if (!relayout_)
                throw HostError("cannot read " + path_ + ": its pixel format changes midway to " +
                                av_get_pix_fmt_name(now) + ", which cannot be converted");
            relayoutFrom_ = now;
        }
        sws_scale(relayout_.get(), decoded_->data, decoded_->linesize, 0, codedHeight_, relaidOut_->data,
                  relaidOut_->linesize);
        return *relaidOut_;
    }

    // Limited-range luma above 235 or below 16 (at 8 bits): super-whites and sub-blacks,
    // which the conversion to RGB 0..1 clips.
    void CountLumaOutsideLegalRange()
    {
        const auto pixelFormat           = static_cast<AVPixelFormat>(decoded_->format);
        const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(pixelFormat);
        if (layout == nullptr || IsRgb(pixelFormat) || format_.colourRange == AVCOL_RANGE_JPEG ||
            (layout->flags & (AV_PIX_FMT_FLAG_FLOAT | AV_PIX_FMT_FLAG_BE | AV_PIX_FMT_FLAG_PAL)) != 0 ||
            layout->nb_components < 3 || layout->comp[0].plane != 0 || layout->comp[0].step > 2 ||
            layout->comp[0].offset != 0 || layout->comp[0].shift != 0)
            return;
        const int bits = layout->comp[0].depth;
        // The limits grow with the depth: 16 and 235 at 8 bits become 64 and 940 at 10 bits.
        legalLow_      = 16u << (bits - 8);
        legalHigh_     = 235u << (bits - 8);
        lumaBits_      = bits;
        lumaPixels_ += uint64_t(decoded_->width) * uint64_t(decoded_->height);
        for (int y = 0; y < decoded_->height; ++y)
        {
            const uint8_t* row = decoded_->data[0] + ptrdiff_t(y) * decoded_->linesize[0];
            for (int x = 0; x < decoded_->width; ++x)
            {
                const uint32_t v = bits > 8 ? reinterpret_cast<const uint16_t*>(row)[x] : row[x];
                if (v < legalLow_ || v > legalHigh_)
                {
                    ++outsideLegal_;
                    lowestLuma_  = std::min(lowestLuma_, v);
                    highestLuma_ = std::max(highestLuma_, v);
                }
            }
        }
    }

    // The timing of the decoded picture, before ConvertPicture lets it go.
    void Stamp(Frame& frame)
    {
        int64_t pts        = Timestamp();
        // Where this picture would start if it simply followed the last one. At least one tick is
        // added, so that a missing duration does not give two pictures the same time; the very
        // first one gets 0.
        const int64_t next = lastPts_ == AV_NOPTS_VALUE ? 0 : lastPts_ + std::max<int64_t>(1, lastDuration_);
        if (pts == AV_NOPTS_VALUE)
        {
            pts        = next;
            guessedRun_ = true;
        }
        else
        {
            // Frames without a time (a muxer that could not write negative ones) were
            // timed from 0 on; the timed frames after them follow on, keeping their spacing.
            if (guessedRun_ && pts + timeShift_ < next)
                timeShift_ = next - pts;
            // timeShift_ stays in force after the run. Two untimed frames of 40 ticks are given 0
            // and 40, so the next time is 80; a timed frame at 0 then sets the shift to 80 and is
            // stamped 80, and one at 40 becomes 120.
            guessedRun_ = false;
            pts += timeShift_;
        }
        lastPts_       = pts;
        lastDuration_  = ffmpeg::FrameDuration(*decoded_);
        frame.pts      = pts;
        frame.duration = ffmpeg::FrameDuration(*decoded_);
        // The furthest end so far, as a picture with an irregular time may end before an earlier
        // one. Shortfall compares it with announcedEnd_.
        decodedEnd_    = std::max(decodedEnd_, pts + std::max<int64_t>(frame.duration, 0));
        frame.number   = ++count_;
        // Goes by time where the length is known, so variable frame rates advance evenly, and is
        // clamped because a clip can run past its announced length. Otherwise it goes by count:
        // frame 51 of 101 is 50 / 100 = 0.5.
        if (span_ > 0)
            frame.position = std::clamp(double(pts - firstPts_) / double(span_), 0.0, 1.0);
        else
            frame.position = format_.frames > 1 ? std::min(1.0, double(count_ - 1) / double(format_.frames - 1)) : 0;
    }

    std::string path_;
    InputPtr input_;
    CodecPtr decoder_;
    // Holds one picture at most, from Receive until a read releases it.
    FramePtr decoded_;
    PacketPtr packet_;
    ScalerPtr scaler_;
    AVPixelFormat scalerFormat_ = AV_PIX_FMT_NONE, scalerOutput_ = AV_PIX_FMT_NONE;
    RgbPlanes16 planes_;          // 16-bit pictures on their way to RGBA64
    std::vector<uint8_t> rgba_;   // turned 8-bit pictures on their way to RGBA
    std::optional<YuvPlanes> yuvPlanes_;  // of the first picture, where its layout is planar Y'CbCr
    ScalerPtr relayout_;          // back to the first picture's pixel format
    AVPixelFormat relayoutFrom_ = AV_PIX_FMT_NONE;
    FramePtr relaidOut_;
    int index_ = -1;
    Orientation orientation_;
    int codedWidth_ = 0, codedHeight_ = 0;
    // keepOthers_ starts true because Receive can meet sound packets before the first picture,
    // while the constructor runs and no writer exists yet.
    bool held_ = false, inputEnded_ = false, keepOthers_ = true;
    std::mutex othersMutex_;  // guards keepOthers_ and others_
    std::deque<PacketPtr> others_;
    int64_t count_ = 0, damaged_ = 0;
    int64_t firstPts_ = 0, span_ = 0;
    // Where the picture should end by the container, and where the decoded frames end.
    int64_t announcedEnd_ = AV_NOPTS_VALUE, decodedEnd_ = INT64_MIN, lengthSlack_ = 0;
    AVRational timeBase_{1, 1};
    // The time and duration last given out, with timeShift_ included, so that Stamp continues from
    // what the caller has seen.
    int64_t lastPts_ = AV_NOPTS_VALUE, lastDuration_ = 0;
    int64_t timeShift_ = 0;    // added to the times after a run of frames without one
    bool guessedRun_   = false;
    uint64_t outsideLegal_ = 0, lumaPixels_ = 0;
    // The lowest starts at the top and the highest at the bottom, so the first value found outside
    // the range replaces them.
    uint32_t legalLow_ = 0, legalHigh_ = 0, lowestLuma_ = UINT32_MAX, highestLuma_ = 0;
    int lumaBits_ = 8;
};

// ---------------------------------------------------------------------------
// Choosing the video encoder
// ---------------------------------------------------------------------------
// The encoder this host uses for a codec, with settings it knows give good quality.
const AVCodec* PreferredEncoder(AVCodecID id)
{
    // A null result can mean that there is no preference or that this FFmpeg was built without the
    // named encoder. ChooseEncoder then goes on to its next choice in both cases.
    const char* name = nullptr;
    switch (id)
    {
    case AV_CODEC_ID_H264: name = "libx264"; break;
    case AV_CODEC_ID_HEVC: name = "libx265"; break;
    case AV_CODEC_ID_PRORES: name = "prores_ks"; break;
    case AV_CODEC_ID_VP9: name = "libvpx-vp9"; break;
    case AV_CODEC_ID_VP8: name = "libvpx"; break;
    case AV_CODEC_ID_MPEG4: name = "mpeg4"; break;
    case AV_CODEC_ID_MJPEG: name = "mjpeg"; break;
    case AV_CODEC_ID_MPEG2VIDEO: name = "mpeg2video"; break;
    case AV_CODEC_ID_DNXHD: return nullptr;  // needs one of its fixed bit rates per size
    default:
    {
        // Lossless codecs stay lossless.
        const AVCodecDescriptor* d = avcodec_descriptor_get(id);
        // FFV1, for one, is purely lossless and passes. JPEG 2000 has a lossy mode as well, so it
        // is not taken: its encoder might not run losslessly by default.
        if (d != nullptr && (d->props & AV_CODEC_PROP_LOSSLESS) && !(d->props & AV_CODEC_PROP_LOSSY))
            return avcodec_find_encoder(id);
        return nullptr;
    }
    }
    return avcodec_find_encoder_by_name(name);
}

bool QuantiserScaled(AVCodecID id)
{
    // These codecs are given a fixed quantiser through SetQuantiser, because they have no crf
    // setting and would otherwise aim at a default bit rate. OpenVideoEncoder also asks this when
    // it chooses a time base.
    return id == AV_CODEC_ID_MPEG4 || id == AV_CODEC_ID_MJPEG || id == AV_CODEC_ID_MPEG2VIDEO ||
           id == AV_CODEC_ID_MPEG1VIDEO || id == AV_CODEC_ID_MSMPEG4V3 || id == AV_CODEC_ID_H263P;
}

bool Holds(const AVOutputFormat* container, AVCodecID id)
{
    // FFmpeg answers 1 for yes, 0 for no and a negative code when the muxer cannot tell. A codec
    // is picked automatically on a clear yes alone.
    return avformat_query_codec(container, id, FF_COMPLIANCE_NORMAL) == 1;
}

const AVCodec* ChooseEncoder(const AVOutputFormat* container, const StreamFormat& source, const VideoOptions& options,
                             const std::string& path)
{
    // A codec asked for by name is either used or refused with an error; it is not replaced by
    // another.
    if (!options.codec.empty())
    {
        const AVCodec* codec = avcodec_find_encoder_by_name(options.codec.c_str());
        if (codec == nullptr || codec->type != AVMEDIA_TYPE_VIDEO)
            throw UsageError("--codec " + options.codec + ": no such video encoder (ffmpeg -encoders lists them)");
        // Refusing takes a clear no. Where the muxer cannot tell, the user's choice is tried,
        // unlike in Holds.
        if (avformat_query_codec(container, codec->id, FF_COMPLIANCE_NORMAL) == 0)
            throw UsageError("--codec " + options.codec + ": a " + container->name + " file (" + path +
                             ") cannot hold " + avcodec_get_name(codec->id));
        return codec;
    }
    const auto sourceCodec = static_cast<AVCodecID>(source.codecId);
    const std::string name = container->name;
    // AVI has no presentation timestamps: codecs that reorder frames fit it badly.
    const bool reorders = sourceCodec == AV_CODEC_ID_H264 || sourceCodec == AV_CODEC_ID_HEVC ||
                          sourceCodec == AV_CODEC_ID_VP9 || sourceCodec == AV_CODEC_ID_AV1;
    // The input's own codec comes first. Failing that, input deeper than 8 bits gets ProRes in
    // .mov, or HEVC where the container's default is H.264, so that its depth can be kept. 10-bit
    // ProRes going to such a container thus ends at libx265, if that is built in.
    if (sourceCodec != AV_CODEC_ID_NONE && Holds(container, sourceCodec) && !(name == "avi" && reorders))
        if (const AVCodec* same = PreferredEncoder(sourceCodec))
            return same;
    if (source.bits > 8 && name == "mov")
        if (const AVCodec* prores = avcodec_find_encoder_by_name("prores_ks"))
            return prores;
    if (source.bits > 8 && container->video_codec == AV_CODEC_ID_H264 && Holds(container, AV_CODEC_ID_HEVC))
        if (const AVCodec* hevc = avcodec_find_encoder_by_name("libx265"))
            return hevc;
    if (const AVCodec* codec = PreferredEncoder(container->video_codec))
        return codec;
    // Reached when PreferredEncoder has no answer for the container's default codec; whatever
    // encoder FFmpeg has for it is then used.
    if (const AVCodec* codec = avcodec_find_encoder(container->video_codec))
        return codec;
    throw HostError("cannot write " + path + ": no video encoder for a " + name + " file");
}

AVPixelFormat DesiredPixelFormat(const AVCodec* codec, const StreamFormat& source, int proresProfile)
{
    const auto sourceFormat = static_cast<AVPixelFormat>(source.pixelFormat);
    // The same codec can usually take the input's layout again, so chroma is not resampled
    // needlessly. The result is a wish: OpenVideoEncoder looks for the nearest format that the
    // encoder lists.
    if (sourceFormat != AV_PIX_FMT_NONE && codec->id == source.codecId)
        return WithoutFullRangeMarker(sourceFormat);
    const bool deep = source.bits > 8;
    // Profiles from 4 up are the 4:4:4 ones, which can hold alpha; those below are 4:2:2 and
    // cannot.
    if (codec->id == AV_CODEC_ID_PRORES)
        return proresProfile >= 4 ? (source.alpha ? AV_PIX_FMT_YUVA444P10 : AV_PIX_FMT_YUV444P10)
                                  : AV_PIX_FMT_YUV422P10;
    const AVCodecDescriptor* d = avcodec_descriptor_get(codec->id);
    if (d != nullptr && (d->props & AV_CODEC_PROP_LOSSLESS) && !(d->props & AV_CODEC_PROP_LOSSY))
    {
        if (sourceFormat != AV_PIX_FMT_NONE)
            return WithoutFullRangeMarker(sourceFormat);
        // A source without a pixel format is a set of images. It stays RGB here, with alpha and 16
        // bits a channel where the source has them.
        return source.alpha ? (deep ? AV_PIX_FMT_RGBA64 : AV_PIX_FMT_RGBA) : (deep ? AV_PIX_FMT_RGB48 : AV_PIX_FMT_RGB24);
    }
    // Delivery codecs: 4:2:0, which every player takes.
    if (source.alpha)
        return deep ? AV_PIX_FMT_YUVA420P10 : AV_PIX_FMT_YUVA420P;
    return deep ? AV_PIX_FMT_YUV420P10 : AV_PIX_FMT_YUV420P;
}

// Takes an encoded packet in the given time base, for the given output stream.
using MuxFunction = std::function<void(AVPacket*, AVRational, int)>;

// ---------------------------------------------------------------------------
// Audio that the output container cannot take as it is: decoded, resampled and
// encoded with the container's own audio codec.
// ---------------------------------------------------------------------------
class AudioTranscoder
{
public:
    // The order of the steps matters: the decoder supplies rate and channels, the encoder is
    // opened with them, the filter graph joins the two and needs the encoder's frame size, and the
    // stream is described from the opened encoder. It adds a stream to output, so it has to run
    // before the header is written.
    AudioTranscoder(const AVStream* in, const AVCodec* codec, AVFormatContext* output, const std::string& path)
        : path_(path), inTimeBase_(in->time_base)
    {
        const AVCodec* decoderCodec = avcodec_find_decoder(in->codecpar->codec_id);
        // The allocation accepts a null codec, so a missing decoder can be tested together with
        // the other failures on the next line.
        decoder_.reset(avcodec_alloc_context3(decoderCodec));
        if (decoderCodec == nullptr || !decoder_ || avcodec_parameters_to_context(decoder_.get(), in->codecpar) < 0)
            throw HostError("cannot write " + path + ": no decoder for " + StreamName(in));
        decoder_->pkt_timebase = in->time_base;
        Check(avcodec_open2(decoder_.get(), decoderCodec, nullptr));
        // Some files give a number of channels without saying which speakers they are for. The
        // filter graph is set up with a named layout, so the usual one for that number is assumed,
        // stereo for 2. The count is saved first, since the uninit clears it.
        if (decoder_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        {
            const int channels = decoder_->ch_layout.nb_channels;
            av_channel_layout_uninit(&decoder_->ch_layout);
            av_channel_layout_default(&decoder_->ch_layout, channels);
        }

        encoder_.reset(avcodec_alloc_context3(codec));
        if (!encoder_)
            throw HostError("cannot write " + path + ": out of memory");
        int rate = decoder_->sample_rate;
        // Keeps the input's rate if the encoder lists it and otherwise takes the highest listed.
        // 44100 against 48000, 24000 and 16000 gives 48000. Against 48000, 44100 and 32000 it
        // gives 44100, because once the match is found the second test fails.
        if (codec->supported_samplerates != nullptr)
        {
            int best = 0;
            for (const int* r = codec->supported_samplerates; *r != 0; ++r)
                if (*r == decoder_->sample_rate || (best != decoder_->sample_rate && *r > best))
                    best = *r;
            rate = best;
        }
        encoder_->sample_rate = rate;
        // The first format the encoder lists will do, since the filter graph converts to it.
        encoder_->sample_fmt  = codec->sample_fmts != nullptr ? codec->sample_fmts[0] : decoder_->sample_fmt;
        Check(av_channel_layout_copy(&encoder_->ch_layout, &decoder_->ch_layout));
        // 64 kbit/s for a channel, counting at least two: mono and stereo get 128 kbit/s and six
        // channels get 384.
        encoder_->bit_rate  = 64000 * std::max(2, encoder_->ch_layout.nb_channels);
        encoder_->time_base = {1, rate};
        // Containers such as MP4 store the codec's set-up data once in their header, so the
        // encoder must not put it into the packets instead.
        if (output->oformat->flags & AVFMT_GLOBALHEADER)
            encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        Check(avcodec_open2(encoder_.get(), codec, nullptr));

        BuildFilters();
        stream_ = avformat_new_stream(output, nullptr);
        if (stream_ == nullptr)
            throw HostError("cannot write " + path + ": out of memory");
        // Taken after avcodec_open2, which fills in the set-up data and frame size that the
        // container records.
        Check(avcodec_parameters_from_context(stream_->codecpar, encoder_.get()));
        stream_->time_base   = encoder_->time_base;
        stream_->disposition = in->disposition;
        av_dict_copy(&stream_->metadata, in->metadata, 0);
        frame_.reset(av_frame_alloc());
        packet_.reset(av_packet_alloc());
    }

    // One packet of the input stream; null at the end. `mux` takes each encoded packet.
    void Send(AVPacket* packet, const MuxFunction& mux)
    {
        // Takes one packet through decoder, filters and encoder. The decoder is emptied after each
        // packet, so the next send has room. Damaged packets are passed over instead of ending the
        // job.
        int ret = avcodec_send_packet(decoder_.get(), packet);
        if (ret < 0 && ret != AVERROR_INVALIDDATA && ret != AVERROR_EOF)
            Check(ret);
        while ((ret = avcodec_receive_frame(decoder_.get(), frame_.get())) >= 0 || ret == AVERROR_INVALIDDATA)
        {
            if (ret < 0)
                continue;
            // The filters and the encoder work from pts, and the decoder's best estimate fills in
            // times that the file leaves out.
            frame_->pts = frame_->best_effort_timestamp;
            // The source filter takes over the frame's data and leaves frame_ blank, so Pull can
            // use the same frame for what comes out of the graph.
            Check(av_buffersrc_add_frame(source_, frame_.get()));
            Pull(mux);
        }
        if (packet == nullptr)
        {
            // The end is passed down in the same order as the sound: the filters are flushed
            // first, so that samples held by the resampler reach the encoder before it is flushed
            // in turn. Nothing may be sent after this.
            Check(av_buffersrc_add_frame(source_, nullptr));
            Pull(mux);
            Check(avcodec_send_frame(encoder_.get(), nullptr));
            Drain(mux);
        }
    }

    int StreamIndex() const { return stream_->index; }
    const char* CodecName() const { return encoder_->codec->name; }

private:
    void Check(int ret) const
    {
        if (ret < 0)
            throw HostError("cannot write " + path_ + ": audio: " + AvErrorWithDetail(ret));
    }

    void BuildFilters()
    {
        graph_.reset(avfilter_graph_alloc());
        char layout[128];
        av_channel_layout_describe(&decoder_->ch_layout, layout, sizeof layout);
        char args[512];
        // The source filter has to be told in advance what the decoder will deliver; times stay in
        // the input stream's time base until Pull converts them.
        std::snprintf(args, sizeof args, "time_base=%d/%d:sample_rate=%d:sample_fmt=%s:channel_layout=%s",
                      inTimeBase_.num, inTimeBase_.den, decoder_->sample_rate,
                      av_get_sample_fmt_name(decoder_->sample_fmt), layout);
        Check(avfilter_graph_create_filter(&source_, avfilter_get_by_name("abuffer"), "in", args, nullptr,
                                           graph_.get()));
        Check(avfilter_graph_create_filter(&sink_, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr,
                                           graph_.get()));
        char outLayout[128];
        av_channel_layout_describe(&encoder_->ch_layout, outLayout, sizeof outLayout);
        std::snprintf(args, sizeof args, "aresample=%d,aformat=sample_fmts=%s:channel_layouts=%s",
                      encoder_->sample_rate, av_get_sample_fmt_name(encoder_->sample_fmt), outLayout);
        AVFilterInOut* outputs = avfilter_inout_alloc();
        AVFilterInOut* inputs  = avfilter_inout_alloc();
        // The lists are named from outside the parsed chain: source_ is an output that feeds the
        // chain's open input, "in", and sink_ is an input that takes the chain's open output,
        // "out".
        outputs->name          = av_strdup("in");
        outputs->filter_ctx    = source_;
        inputs->name           = av_strdup("out");
        inputs->filter_ctx     = sink_;
        int ret                = avfilter_graph_parse_ptr(graph_.get(), args, &inputs, &outputs, nullptr);
        // Both lists are freed before ret is checked, because Check may throw. Their duplicated
        // names go with them.
        avfilter_inout_free(&inputs);
        avfilter_inout_free(&outputs);
        Check(ret);
        Check(avfilter_graph_config(graph_.get(), nullptr));
        // An encoder such as AAC wants frames of a fixed number of samples, 1024 for plain AAC.
        // The sink then regroups the sound into such blocks, whatever sizes the decoder gave. PCM
        // encoders take frames of varying size and skip this.
        if (!(encoder_->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) && encoder_->frame_size > 0)
            av_buffersink_set_frame_size(sink_, static_cast<unsigned>(encoder_->frame_size));
    }

    void Pull(const MuxFunction& mux)
    {
        for (;;)
        {
            int ret = av_buffersink_get_frame(sink_, frame_.get());
            if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
                return;
            Check(ret);
            // The sink has a time base of its own, while the encoder counts samples: at 48000 Hz,
            // half a second is 24000.
            if (frame_->pts != AV_NOPTS_VALUE)
                frame_->pts = av_rescale_q(frame_->pts, av_buffersink_get_time_base(sink_), encoder_->time_base);
            ret = avcodec_send_frame(encoder_.get(), frame_.get());
            av_frame_unref(frame_.get());
            Check(ret);
            Drain(mux);
        }
    }

    void Drain(const MuxFunction& mux)
    {
        for (;;)
        {
            int ret = avcodec_receive_packet(encoder_.get(), packet_.get());
            if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
                return;
            Check(ret);
            // mux converts the times for the output stream and hands the data to the muxer, which
            // leaves packet_ blank for the next round.
            mux(packet_.get(), encoder_->time_base, stream_->index);
        }
    }

    std::string path_;
    AVRational inTimeBase_;
    CodecPtr decoder_, encoder_;
    GraphPtr graph_;
    // Both filter contexts belong to graph_ and the stream belongs to the output context, so plain
    // pointers are enough and none of them is freed here.
    AVFilterContext* source_ = nullptr;
    AVFilterContext* sink_   = nullptr;
    AVStream* stream_        = nullptr;
    FramePtr frame_;
    PacketPtr packet_;
};

// ---------------------------------------------------------------------------
// Writing a video
// ---------------------------------------------------------------------------
class VideoWriter : public FrameSink
{
public:
    // Sets up in a fixed order: container, video encoder with its stream, streams for sound and
    // subtitles, the file, the header. The header describes the streams, so they have to exist by
    // then. reader_ is null when the source is not a VideoReader, and then there are no other
    // streams, metadata or chapters to carry over.
    VideoWriter(const std::string& path, FrameSource& source, const VideoOptions& options)
        : path_(path), pending_(path), sourceFormat_(source.Format()), reader_(dynamic_cast<VideoReader*>(&source))
    {
        QuietLibraries();
        const AVOutputFormat* container = av_guess_format(nullptr, path.c_str(), nullptr);
        if (container == nullptr)
            throw HostError("cannot write " + path + ": no video format for its extension");
        AVFormatContext* raw = nullptr;
        // The container was found from the final path and is passed in, so the temporary file's
        // name plays no part in choosing the format.
        if (avformat_alloc_output_context2(&raw, container, nullptr, pending_.TempPath().c_str()) < 0 || !raw)
            throw HostError("cannot write " + path + ": out of memory");
        output_.reset(raw);

        OpenVideoEncoder(container, options);
        if (reader_ != nullptr)
            RouteOtherStreams(container);

        int ret = avio_open(&raw->pb, pending_.TempPath().c_str(), AVIO_FLAG_WRITE);
        if (ret < 0)
            throw HostError("cannot write " + path + ": " + AvError(ret));
        AVDictionary* muxerOptions = nullptr;
        // The muxer may change the streams' time bases here. Mux therefore reads the time base
        // from the stream for each packet and does not rely on the one that was asked for.
        ret = avformat_write_header(raw, &muxerOptions);
        av_dict_free(&muxerOptions);
        if (ret < 0)
            throw HostError("cannot write " + path + ": " + AvErrorWithDetail(ret));
    }

    void Write(const Frame& frame) override
    {
        ToScaledFrame(frame.image);
        SendPicture(frame);
    }

    bool WritesTexels(TexelFormat format) const override
    {
        // Padding is done in ToScaledFrame alone, so a picture that needs it has to come through
        // Write. Floats go that way too, since WriteTexels handles integer texels.
        return format != TexelFormat::Float32 && paddedWidth_ == width_ && paddedHeight_ == height_;
    }

    bool EightBitOutput() const override { return outputBits_ == 8 && WritesTexels(TexelFormat::Unorm8); }

    std::optional<YuvPlanes> OfferPlanes() override
    {
        if (!yuvPlanes_)
            std::fprintf(stderr, "tinctora: note: %s: its %s frames are converted from RGB on the CPU\n",
                         path_.c_str(), av_get_pix_fmt_name(encoder_->pix_fmt));
        return yuvPlanes_;
    }

    void WritePlanes(const Frame& frame, const void* planes) override
    {
        // The encoder may still hold the last picture for lookahead or reordering. In that case
        // picture_ gets a new buffer, so the queued picture is not altered. The same call stands
        // before the other places that fill picture_.
        Check(av_frame_make_writable(picture_.get()));
        CopyPlanesIn(static_cast<const uint8_t*>(planes), *yuvPlanes_, *picture_);
        SendPicture(frame);
    }

    void WriteTexels(const Frame& frame, TexelFormat format, void* texels) override
    {
        if (yuvPlanes_)
        {
            Check(av_frame_make_writable(picture_.get()));
            TexelsToYuv(texels, format, *yuvPlanes_, picture_->data, picture_->linesize);
            SendPicture(frame);
            return;
        }
        const size_t pixels = size_t(width_) * height_;
        // Texels come bottom row first: read upwards from the last row.
        const auto rowBytes = static_cast<ptrdiff_t>(TexelBytes(format) * width_);
        const auto* lastRow = static_cast<const uint8_t*>(texels) + rowBytes * (height_ - 1);
        if (format == TexelFormat::Unorm16)
        {
            // The texels are changed in place: the conversion to the encoder's format takes
            // straight alpha. Afterwards the caller's buffer no longer holds premultiplied values.
            UnpremultiplyInPlace(static_cast<uint16_t*>(texels), pixels);
            // Half the row's bytes is its length in 16-bit samples, and the minus sign reads
            // upwards. planes_ has the padded size, which equals the picture's here because
            // WritesTexels refuses padded output.
            RgbaToPlanes(reinterpret_cast<const uint16_t*>(lastRow), -rowBytes / 2, planes_);
            ScalePlanes();
            SendPicture(frame);
            return;
        }
        UnpremultiplyInPlace(static_cast<uint8_t*>(texels), pixels);
        // Made at first use, since a writer fed with planes, 16-bit texels or whole images does
        // without it.
        if (!texelScaler_)
        {
            texelScaler_.reset(sws_getContext(encoder_->width, encoder_->height, AV_PIX_FMT_RGBA, encoder_->width,
                                              encoder_->height, encoder_->pix_fmt, WRITE_SCALER_FLAGS, nullptr, nullptr,
                                              nullptr));
            if (!texelScaler_)
                throw HostError("cannot write " + path_ + ": no conversion from RGB to " +
                                av_get_pix_fmt_name(encoder_->pix_fmt));
            if (!IsRgb(encoder_->pix_fmt))
                SetConversionColour(texelScaler_.get(), matrix_, false, fullRange_);
        }
        const uint8_t* planes[4] = {lastRow, nullptr, nullptr, nullptr};
        const int strides[4]     = {static_cast<int>(-rowBytes), 0, 0, 0};
        Check(av_frame_make_writable(picture_.get()));
        sws_scale(texelScaler_.get(), planes, strides, 0, static_cast<int>(height_), picture_->data,
                  picture_->linesize);
        SendPicture(frame);
    }

    // planes_ into picture_, in the encoder's format.
    void ScalePlanes()
    {
        uint8_t* planes[4];
        int strides[4];
        planes_.Describe(planes, strides);
        Check(av_frame_make_writable(picture_.get()));
        // widePicture_ is not given to the encoder, so nobody else can be holding it and it needs
        // no check before being overwritten.
        AVFrame* target = widePicture_ ? widePicture_.get() : picture_.get();
        sws_scale(scaler_.get(), planes, strides, 0, static_cast<int>(paddedHeight_), target->data,
                  target->linesize);
        if (widePicture_)
            RoundToEightBits(*widePicture_, *picture_);
    }

    // Encodes picture_ with the frame's timing.
    void SendPicture(const Frame& frame)
    {
        const AVRational from = Av(sourceFormat_.timeBase);
        // Rounds to the nearest tick. The second flag passes the two extreme values through
        // unscaled, and AV_NOPTS_VALUE is the lower of them.
        int64_t pts           = av_rescale_q_rnd(frame.pts, from, encoder_->time_base,
                                       static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
        // Encoders and muxers take times that only go forward; frames that go back stay,
        // one tick after the last.
        if (lastPts_ != AV_NOPTS_VALUE && pts <= lastPts_)
        {
            // When time is counted in frames, two close times can round to the same tick through
            // no fault of the input, so the warning is limited to the other case and given once.
            if (!frameRateTiming_ && !backwardsWarned_)
                std::fprintf(stderr,
                             "tinctora: warning: %s: the input's frame times go back at frame %lld; such frames are "
                             "written just after the one before\n",
                             path_.c_str(), static_cast<long long>(frame.number));
            backwardsWarned_ = backwardsWarned_ || !frameRateTiming_;
            // Times of 10, 12, 11 and 13 are written as 10, 12, 13 and 14.
            pts              = lastPts_ + 1;
        }
        lastPts_      = pts;
        picture_->pts = pts;
        // The times sent are strictly increasing, so a key is not used twice. DrainEncoder removes
        // the entry when the packet with that time comes out. A duration that would round to 0 is
        // raised to one tick.
        if (frame.duration > 0)
            durations_[pts] = std::max<int64_t>(1, av_rescale_q(frame.duration, from, encoder_->time_base));
        int ret = avcodec_send_frame(encoder_.get(), picture_.get());
        if (ret < 0)
            throw HostError("cannot write " + path_ + ": " + AvErrorWithDetail(ret));
        DrainEncoder();
        // Passing sound on after each picture keeps the reader's queue short and lets the muxer
        // interleave it with the video.
        PassOtherPackets();
    }

    void Finish() override
    {
        // The order counts: flush the video encoder, pass on the packets still waiting, flush the
        // audio transcoders, then write the trailer, after which no packet may follow.
        int ret = avcodec_send_frame(encoder_.get(), nullptr);
        if (ret < 0)
            throw HostError("cannot write " + path_ + ": " + AvErrorWithDetail(ret));
        DrainEncoder();
        PassOtherPackets();
        for (Route& route : routes_)
            if (route.audio)
                route.audio->Send(nullptr, Muxer());
        AVFormatContext* output = output_.get();
        Check(av_write_trailer(output));
        // avio_closep does not report a failed last flush: it is checked here.
        avio_flush(output->pb);
        Check(output->pb->error);
        // Closing sets pb to null, so OutputCloser does not close the file a second time. The
        // commit comes last: a write that failed has thrown before it.
        Check(avio_closep(&output->pb));
        pending_.Commit();
    }

private:
    // Indexed by input stream. With out at -1 and no transcoder, packets are dropped, which is the
    // state of the video stream and of streams that are not carried over.
    struct Route
    {
        int out = -1;  // output stream of a copied stream
        std::unique_ptr<AudioTranscoder> audio;
    };

    void Check(int ret) const
    {
        if (ret < 0)
            throw HostError("cannot write " + path_ + ": " + AvErrorWithDetail(ret));
    }

    MuxFunction Muxer()
    {
        return [this](AVPacket* packet, AVRational from, int stream) { Mux(packet, from, stream); };
    }

    void Mux(AVPacket* packet, AVRational from, int stream)
    {
        // Packets arrive numbered and timed for their source, and both are changed to suit the
        // output stream. pos is a byte position in the input file, so it is marked unknown.
        packet->stream_index = stream;
        packet->pos          = -1;
        av_packet_rescale_ts(packet, from, output_->streams[stream]->time_base);
        // Takes over the packet's data and leaves the packet blank, so callers can reuse it. The
        // muxer may hold packets back to order the streams by decoding time.
        Check(av_interleaved_write_frame(output_.get(), packet));
    }

    // Prepares everything the pictures need, from settings and pixel format to the encoder, the
    // output stream, the frames and the scalers. Fields of the encoder have to be set before
    // avcodec_open2, and the stream's parameters are read from it after that.
    void OpenVideoEncoder(const AVOutputFormat* container, const VideoOptions& options)
    {
        const AVCodec* codec = ChooseEncoder(container, sourceFormat_, options, path_);
        const std::string codecName = codec->name;
        encoder_.reset(avcodec_alloc_context3(codec));
        picture_.reset(av_frame_alloc());
        if (!encoder_ || !picture_)
            throw HostError("cannot write " + path_ + ": out of memory");

        // Quality settings known to be good; the user's options come after and win.
        std::map<std::string, std::string> settings;
        int proresProfile = 3;  // HQ
        if (codecName == "libx264")
            settings = {{"crf", "18"}};
        else if (codecName == "libx265")
            settings = {{"crf", "18"}, {"x265-params", "log-level=error"}};
        else if (codecName == "libvpx-vp9")
            settings = {{"crf", "24"}, {"b", "0"}, {"row-mt", "1"}, {"deadline", "good"}, {"cpu-used", "4"}};
        else if (codecName == "libvpx")
            settings = {{"crf", "10"}, {"b", "4M"}};
        else if (codecName == "prores_ks")
        {
            // ProRes input keeps its profile from 0 to 5. Other input with alpha gets 4, the
            // lowest profile that can hold it.
            if (sourceFormat_.codecId == AV_CODEC_ID_PRORES && sourceFormat_.profile >= 0 &&
                sourceFormat_.profile <= 5)
                proresProfile = sourceFormat_.profile;
            else if (sourceFormat_.alpha)
                proresProfile = 4;
            settings = {{"profile", std::to_string(proresProfile)}, {"vendor", "apl0"}};
        }
        // On these encoders' scale a low quantiser means high quality. An --encoder-option q=N,
        // handled further down, overwrites it.
        if (QuantiserScaled(codec->id))
            SetQuantiser(2);
        // Set whatever the codec is. An encoder without such an option leaves it unread, and that
        // is reported after avcodec_open2.
        if (!options.crf.empty())
            settings["crf"] = options.crf;
        for (const std::string& option : options.encoderOptions)
        {
            const size_t equals = option.find('=');
            if (equals == std::string::npos || equals == 0)
                throw UsageError("--encoder-option " + option + ": expected KEY=VALUE");
            const std::string key = option.substr(0, equals), value = option.substr(equals + 1);
            // q is not an option of the encoder but a flag and a field of its context, so it is
            // dealt with here and kept out of the settings.
            if (key == "q")
            {
                char* end      = nullptr;
                const double q = std::strtod(value.c_str(), &end);
                // The first test catches text with no number at all, the second trailing
                // characters, as in 3x.
                if (end == value.c_str() || *end != '\0' || q < 0)
                    throw UsageError("--encoder-option " + option + ": q takes a number");
                SetQuantiser(q);
            }
            else
                settings[key] = value;
        }

        // Pixel format: the input's where the codec stays, else what players take.
        AVPixelFormat format = AV_PIX_FMT_NONE;
        if (!options.pixelFormat.empty())
        {
            format = av_get_pix_fmt(options.pixelFormat.c_str());
            if (format == AV_PIX_FMT_NONE)
                throw UsageError("--pix-fmt " + options.pixelFormat + ": no such pixel format (ffmpeg -pix_fmts)");
            // A null list means the encoder does not say what it takes; the check is then left to
            // avcodec_open2.
            if (codec->pix_fmts != nullptr &&
                std::find(codec->pix_fmts, codec->pix_fmts + PixelFormatCount(codec), format) ==
                    codec->pix_fmts + PixelFormatCount(codec))
                throw UsageError("--pix-fmt " + options.pixelFormat + ": " + codecName + " does not take it");
        }
        else
        {
            const AVPixelFormat desired = DesiredPixelFormat(codec, sourceFormat_, proresProfile);
            int loss = 0;
            // The encoder may not list the wanted format. FFmpeg then picks the listed one that
            // loses least, and is told whether alpha counts.
            format   = codec->pix_fmts != nullptr
                           ? avcodec_find_best_pix_fmt_of_list(codec->pix_fmts, desired, sourceFormat_.alpha, &loss)
                           : desired;
            const int depth = av_pix_fmt_desc_get(format)->comp[0].depth;
            // 32-bit float input is counted as 16 bits, so writing it at 16 bits brings no
            // warning, while 10 or 8 bits do. Nothing is said when the codec stays that of the
            // input.
            if (sourceFormat_.bits > 8 && depth < std::min(sourceFormat_.bits, 16) && codec->id != sourceFormat_.codecId)
                std::fprintf(stderr,
                             "tinctora: warning: %s: %s writes %s, so the %d-bit input becomes %d-bit "
                             "(--codec and --pix-fmt choose others)\n",
                             path_.c_str(), codecName.c_str(), av_get_pix_fmt_name(format), sourceFormat_.bits,
                             depth);
        }
        const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(format);
        outputBits_                      = layout->comp[0].depth;
        if (sourceFormat_.alpha && !(layout->flags & AV_PIX_FMT_FLAG_ALPHA))
            std::fprintf(stderr, "tinctora: warning: %s: %s in %s has no alpha; it is dropped\n", path_.c_str(),
                         av_get_pix_fmt_name(format), codecName.c_str());

        // Subsampled chroma needs even sizes: the picture is padded by repeating its edge.
        width_  = sourceFormat_.width;
        height_ = sourceFormat_.height;
        // In 4:2:0, 1921 x 1081 becomes 1922 x 1082. In 4:2:2, where only the width is halved, it
        // becomes 1922 x 1081. ToScaledFrame fills the added column and row.
        paddedWidth_  = width_ + ((layout->log2_chroma_w > 0 && width_ % 2 != 0) ? 1 : 0);
        paddedHeight_ = height_ + ((layout->log2_chroma_h > 0 && height_ % 2 != 0) ? 1 : 0);
        if (paddedWidth_ != width_ || paddedHeight_ != height_)
            std::fprintf(stderr,
                         "tinctora: warning: %s: %s needs even sizes; %u x %u is padded to %u x %u by repeating "
                         "the last %s\n",
                         path_.c_str(), av_get_pix_fmt_name(format), width_, height_, paddedWidth_, paddedHeight_,
                         paddedWidth_ != width_ && paddedHeight_ != height_ ? "column and row"
                         : paddedWidth_ != width_                           ? "column"
                                                                            : "row");

        AVCodecContext* encoder = encoder_.get();
        encoder->width          = static_cast<int>(paddedWidth_);
        encoder->height         = static_cast<int>(paddedHeight_);
        encoder->pix_fmt        = format;
        encoder->framerate      = Av(sourceFormat_.frameRate);
        encoder->sample_aspect_ratio = Av(sourceFormat_.sampleAspect);
        // Time stamps stay those of the input, unless the format counts in frames.
        AVRational timeBase = Av(sourceFormat_.timeBase);
        // AVI counts frames, and MPEG-4 has 16 bits for the denominator of its time base, so
        // 1/90000 does not fit. Time is then counted in frames: at 25 per second, a time of 3600
        // in 1/90000 becomes 1.
        frameRateTiming_ = std::string(container->name) == "avi" || (QuantiserScaled(codec->id) && timeBase.den > 65535);
        if (frameRateTiming_)
            timeBase = av_inv_q(encoder->framerate);
        encoder->time_base = timeBase;

        // Colour tags: those the input has or is taken to have; pictures are sRGB.
        const bool rgbOut = (layout->flags & AV_PIX_FMT_FLAG_RGB) != 0;
        const bool pictureSource = sourceFormat_.pixelFormat == AV_PIX_FMT_NONE ||
                                   IsRgb(static_cast<AVPixelFormat>(sourceFormat_.pixelFormat));
        // RGB output needs no matrix, and RGB input written as YUV gets BT.709. YUV input keeps
        // the matrix it was decoded with, so going to RGB and back uses the same one.
        matrix_    = rgbOut ? AVCOL_SPC_RGB
                     : pictureSource ? AVCOL_SPC_BT709
                                     : static_cast<AVColorSpace>(sourceFormat_.colourMatrix);
        // The tags below, both scalers and the offered planes use this same range and matrix. If
        // they differed, a player would decode the samples with the wrong levels or colours.
        fullRange_ = rgbOut || (!pictureSource && sourceFormat_.colourRange == AVCOL_RANGE_JPEG);
        encoder->colorspace      = matrix_;
        encoder->color_range     = fullRange_ ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
        encoder->color_primaries = sourceFormat_.pixelFormat == AV_PIX_FMT_NONE
                                       ? AVCOL_PRI_BT709
                                       : static_cast<AVColorPrimaries>(sourceFormat_.primaries);
        encoder->color_trc       = sourceFormat_.pixelFormat == AV_PIX_FMT_NONE
                                       ? AVCOL_TRC_IEC61966_2_1
                                       : static_cast<AVColorTransferCharacteristic>(sourceFormat_.transferCurve);
        if (output_->oformat->flags & AVFMT_GLOBALHEADER)
            encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

        // Has to run before avcodec_open2, which reads the flags and the field order.
        KeepFieldOrder(*encoder, codecName);
        if (codecName == "libx265")
            AddHdr10Parameters(settings["x265-params"]);

        AVDictionary* dictionary = nullptr;
        for (const auto& [key, value] : settings)
            av_dict_set(&dictionary, key.c_str(), value.c_str(), 0);
        std::unique_ptr<AVDictionary, DictionaryFree> unused(nullptr);
        int ret = avcodec_open2(encoder, codec, &dictionary);
        // avcodec_open2 puts the options it did not recognise in place of the dictionary it was
        // given, so ownership is taken after the call and before the first throw.
        unused.reset(dictionary);
        if (ret < 0)
            throw HostError("cannot write " + path_ + ": " + codecName + " refused its settings: " +
                            AvErrorWithDetail(ret));
        // What is left is an option this encoder does not know. It is an error, so that a misspelt
        // setting does not pass unnoticed, and the message names --crf if the value came from
        // there.
        if (const AVDictionaryEntry* left = av_dict_get(dictionary, "", nullptr, AV_DICT_IGNORE_SUFFIX))
        {
            const std::string key = left->key;
            const std::string given = key == "crf" && !options.crf.empty() ? "--crf " + options.crf
                                                                          : "--encoder-option " + key + "=" + left->value;
            throw UsageError(given + ": " + codecName + " has no option " + key);
        }

        stream_ = avformat_new_stream(output_.get(), nullptr);
        if (stream_ == nullptr || avcodec_parameters_from_context(stream_->codecpar, encoder) < 0)
            throw HostError("cannot write " + path_ + ": out of memory");
        stream_->time_base           = encoder->time_base;
        stream_->avg_frame_rate      = encoder->framerate;
        stream_->sample_aspect_ratio = encoder->sample_aspect_ratio;
        const std::string containerName = container->name;
        if (codec->id == AV_CODEC_ID_HEVC && (containerName == "mp4" || containerName == "mov"))
            stream_->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');  // the tag Apple's players require
        CopyHdrSideData();
        if (!sourceFormat_.timecode.empty())
            av_dict_set(&stream_->metadata, "timecode", sourceFormat_.timecode.c_str(), 0);

        // One frame is reused for the whole clip: its size, colour and field tags stay, while
        // samples and pts change with each picture.
        picture_->format = format;
        picture_->width  = encoder->width;
        picture_->height = encoder->height;
        picture_->color_range     = encoder->color_range;
        picture_->colorspace      = encoder->colorspace;
        picture_->color_primaries = encoder->color_primaries;
        picture_->color_trc       = encoder->color_trc;
        picture_->sample_aspect_ratio = encoder->sample_aspect_ratio;
        ffmpeg::SetFields(*picture_, (encoder->flags & AV_CODEC_FLAG_INTERLACED_DCT) != 0,
                          encoder->field_order == AV_FIELD_TT || encoder->field_order == AV_FIELD_TB);
        if (av_frame_get_buffer(picture_.get(), 0) < 0)
            throw HostError("cannot write " + path_ + ": out of memory");
        // Comes before the scaler is made, because planes_.Format depends on whether there is an
        // alpha plane.
        planes_.Shape(paddedWidth_, paddedHeight_, (layout->flags & AV_PIX_FMT_FLAG_ALPHA) != 0);
        // Full-range output skips the 16-bit detour: there 255 corresponds to 65535, a factor of
        // 257, and the division by 256 in RoundToEightBits would not give the nearest code.
        const AVPixelFormat wide = fullRange_ ? AV_PIX_FMT_NONE : SixteenBitLayoutOf(format);
        if (wide != AV_PIX_FMT_NONE)
        {
            widePicture_.reset(av_frame_alloc());
            if (!widePicture_)
                throw HostError("cannot write " + path_ + ": out of memory");
            widePicture_->format = wide;
            widePicture_->width  = encoder->width;
            widePicture_->height = encoder->height;
            if (av_frame_get_buffer(widePicture_.get(), 0) < 0)
                throw HostError("cannot write " + path_ + ": out of memory");
        }
        scaler_.reset(sws_getContext(encoder->width, encoder->height, planes_.Format(), encoder->width,
                                     encoder->height, wide != AV_PIX_FMT_NONE ? wide : format, WRITE_SCALER_FLAGS,
                                     nullptr, nullptr, nullptr));
        if (!scaler_)
            throw HostError("cannot write " + path_ + ": no conversion from RGB to " + av_get_pix_fmt_name(format));
        if (!rgbOut)
            SetConversionColour(scaler_.get(), matrix_, false, fullRange_);
        // Planes are offered for unpadded pictures alone; WritePlanes copies them as they are and
        // does not fill an added column or row.
        if (paddedWidth_ == width_ && paddedHeight_ == height_)
            yuvPlanes_ = YuvPlanesOf(format, int(width_), int(height_), matrix_, fullRange_);

        if (reader_ != nullptr)
        {
            const AVFormatContext* input = reader_->Input();
            av_dict_copy(&output_->metadata, input->metadata, 0);
            // These describe the input file and not its content, and the output gets its own.
            // Setting a null value deletes the entry.
            for (const char* key : {"encoder", "major_brand", "minor_version", "compatible_brands"})
                av_dict_set(&output_->metadata, key, nullptr, 0);
            const AVStream* video = input->streams[reader_->VideoIndex()];
            // Picked by name, so that entries describing the old track, such as DURATION or
            // alpha_mode, do not come along.
            for (const char* key : {"language", "title", "handler_name"})
                if (const AVDictionaryEntry* e = av_dict_get(video->metadata, key, nullptr, 0))
                    av_dict_set(&stream_->metadata, key, e->value, 0);
            CopyChapters(*input);
        }
    }

    // The input's chapters, with their titles, as ffmpeg copies them; timestamps are kept,
    // so their times stay as they are. The output context owns and frees them.
    void CopyChapters(const AVFormatContext& input)
    {
        if (input.nb_chapters == 0)
            return;
        auto** chapters = static_cast<AVChapter**>(av_calloc(input.nb_chapters, sizeof(AVChapter*)));
        if (chapters == nullptr)
            throw HostError("cannot write " + path_ + ": out of memory");
        output_->chapters = chapters;
        for (unsigned k = 0; k < input.nb_chapters; ++k)
        {
            const AVChapter& from = *input.chapters[k];
            auto* to = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
            if (to == nullptr)
                throw HostError("cannot write " + path_ + ": out of memory");
            // Counted as soon as it is attached, so that freeing the output also frees a chapter
            // whose metadata then fails to copy.
            chapters[output_->nb_chapters++] = to;  // the output's from here on
            to->id        = from.id;
            to->time_base = from.time_base;
            to->start     = from.start;
            to->end       = from.end;
            if (av_dict_copy(&to->metadata, from.metadata, 0) < 0)
                throw HostError("cannot write " + path_ + ": out of memory");
        }
    }

    static size_t PixelFormatCount(const AVCodec* codec)
    {
        size_t n = 0;
        // The list has no stored length and ends with AV_PIX_FMT_NONE. The caller has already
        // tested it for null.
        while (codec->pix_fmts[n] != AV_PIX_FMT_NONE)
            ++n;
        return n;
    }

    void SetQuantiser(double q)
    {
        encoder_->flags |= AV_CODEC_FLAG_QSCALE;
        // FFmpeg stores the quantiser multiplied by FF_QP2LAMBDA, which is 118: 2 becomes 236 and
        // 2.5 becomes 295.
        encoder_->global_quality = static_cast<int>(std::lround(q * FF_QP2LAMBDA));
    }

    // Interlaced input stays interlaced where the encoder codes fields; lossless and
    // intra-only codecs keep the lines as they are and are tagged with the field order.
    void KeepFieldOrder(AVCodecContext& encoder, const std::string& codecName)
    {
        const int order = sourceFormat_.fieldOrder;
        // Unknown and progressive are the two lowest values of the field order, and neither needs
        // anything done.
        if (order <= AV_FIELD_PROGRESSIVE)
            return;
        static const char* const FIELD_CODERS[] = {"libx264", "mpeg2video", "prores_ks", "prores_aw", "dnxhd"};
        const AVCodecDescriptor* d = avcodec_descriptor_get(encoder.codec_id);
        const bool lossless = d != nullptr && (d->props & AV_CODEC_PROP_LOSSLESS) && !(d->props & AV_CODEC_PROP_LOSSY);
        const bool fields   = std::any_of(std::begin(FIELD_CODERS), std::end(FIELD_CODERS),
                                          [&](const char* name) { return codecName == name; });
        if (!fields && !lossless)
        {
            std::fprintf(stderr,
                         "tinctora: warning: %s: the input is interlaced and %s does not code fields; it is written "
                         "progressive (--codec libx264 or prores_ks keep the fields)\n",
                         path_.c_str(), codecName.c_str());
            return;
        }
        encoder.field_order = static_cast<AVFieldOrder>(order);
        // A lossless encoder gets the tag alone. Encoders that code fields also get the flags for
        // interlaced transform and motion search, and OpenVideoEncoder later marks picture_ as
        // interlaced by the first of them.
        if (fields)
            encoder.flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
    }

    // libx265 writes HDR10's metadata into the stream only from its own parameters.
    void AddHdr10Parameters(std::string& parameters) const
    {
        // Values the user gave through x265-params win; a second set beside them could contradict
        // them.
        if (parameters.find("master-display") != std::string::npos || parameters.find("max-cll") != std::string::npos)
            return;
        std::string add;
        if (sourceFormat_.masteringDisplay.size() >= sizeof(AVMasteringDisplayMetadata))
        {
            // The side data is a copy of FFmpeg's struct as plain bytes. A block shorter than the
            // struct is ignored, and memcpy into a local avoids relying on the alignment of the
            // byte buffer.
            AVMasteringDisplayMetadata m;
            std::memcpy(&m, sourceFormat_.masteringDisplay.data(), sizeof m);
            if (m.has_primaries && m.has_luminance)
            {
                // Chromaticities in 0.00002, luminance in 0.0001 cd/m2; green, blue, red.
                auto xy = [&](const AVRational* p) {
                    // The red of BT.2020, 0.708 and 0.292, becomes (35400,14600).
                    return "(" + std::to_string(std::lround(av_q2d(p[0]) * 50000)) + "," +
                           std::to_string(std::lround(av_q2d(p[1]) * 50000)) + ")";
                };
                // FFmpeg keeps the primaries as red, green, blue, so the order needed here is 1,
                // 2, 0. A peak of 1000 cd/m2 is written as 10000000.
                add += "master-display=G" + xy(m.display_primaries[1]) + "B" + xy(m.display_primaries[2]) + "R" +
                       xy(m.display_primaries[0]) + "WP" + xy(m.white_point) + "L(" +
                       std::to_string(std::lround(av_q2d(m.max_luminance) * 10000)) + "," +
                       std::to_string(std::lround(av_q2d(m.min_luminance) * 10000)) + ")";
            }
        }
        if (sourceFormat_.contentLight.size() >= sizeof(AVContentLightMetadata))
        {
            AVContentLightMetadata light;
            std::memcpy(&light, sourceFormat_.contentLight.data(), sizeof light);
            add += std::string(add.empty() ? "" : ":") + "max-cll=" + std::to_string(light.MaxCLL) + "," +
                   std::to_string(light.MaxFALL);
        }
        // x265 separates its parameters with colons. With the default settings the result begins
        // log-level=error:hdr10=1: and the new values follow.
        if (!add.empty())
            parameters += (parameters.empty() ? "hdr10=1:" : ":hdr10=1:") + add;
    }

    // The container's own record of HDR10 (Matroska's colour element, MP4's mdcv and clli).
    void CopyHdrSideData()
    {
        auto copy = [&](AVPacketSideDataType type, const std::vector<uint8_t>& data) {
            if (data.empty())
                return;
            // The block belongs to the stream. It is filled during construction, before the header
            // that records it is written.
            uint8_t* into = ffmpeg::NewStreamSideData(*stream_, type, data.size());
            if (into == nullptr)
                throw HostError("cannot write " + path_ + ": out of memory");
            std::memcpy(into, data.data(), data.size());
        };
        copy(AV_PKT_DATA_MASTERING_DISPLAY_METADATA, sourceFormat_.masteringDisplay);
        copy(AV_PKT_DATA_CONTENT_LIGHT_LEVEL, sourceFormat_.contentLight);
    }

    // Audio and subtitles: copied when the container takes their codec, audio
    // re-encoded with the container's codec otherwise; anything else is an error.
    void RouteOtherStreams(const AVOutputFormat* container)
    {
        const AVFormatContext* input = reader_->Input();
        // Sized to the input's streams, so that PassOtherPackets can look up a route by the
        // packet's stream index. Streams skipped below keep the default Route, which drops their
        // packets.
        routes_.resize(input->nb_streams);
        bool any = false;
        for (unsigned i = 0; i < input->nb_streams; ++i)
        {
            const AVStream* in = input->streams[i];
            const AVMediaType type = in->codecpar->codec_type;
            if (static_cast<int>(i) == reader_->VideoIndex())
                continue;
            if (IsTimecodeTrack(*in) && !sourceFormat_.timecode.empty())
                continue;  // carried as the picture's time code
            if (type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_SUBTITLE)
            {
                std::fprintf(stderr, "tinctora: warning: %s: %s is not carried over\n", path_.c_str(),
                             StreamName(in).c_str());
                continue;
            }
            any = true;
            const int fits = avformat_query_codec(container, in->codecpar->codec_id, FF_COMPLIANCE_NORMAL);
            // A negative answer means the muxer cannot tell. If it has no table of codec tags
            // either, the stream is copied and the muxer is left to object.
            if (fits == 1 || (fits < 0 && container->codec_tag == nullptr))
            {
                AVStream* out = avformat_new_stream(output_.get(), nullptr);
                if (out == nullptr || avcodec_parameters_copy(out->codecpar, in->codecpar) < 0)
                    throw HostError("cannot write " + path_ + ": out of memory");
                // A tag from the input's container may mean nothing in the output's; 0 lets the
                // muxer choose its own.
                out->codecpar->codec_tag = 0;
                out->time_base           = in->time_base;
                out->disposition         = in->disposition;
                av_dict_copy(&out->metadata, in->metadata, 0);
                routes_[i].out = out->index;
                continue;
            }
            // Subtitles are not converted, so those the container cannot hold end in the error
            // below, as does audio for which there is no encoder.
            const AVCodec* audio = type == AVMEDIA_TYPE_AUDIO ? avcodec_find_encoder(container->audio_codec) : nullptr;
            if (audio == nullptr)
                throw HostError("cannot write " + path_ + ": a " + container->name + " file cannot hold " +
                                StreamName(in));
            routes_[i].audio = std::make_unique<AudioTranscoder>(in, audio, output_.get(), path_);
            std::fprintf(stderr, "tinctora: note: %s: %s is re-encoded as %s, which a %s file can hold\n",
                         path_.c_str(), StreamName(in).c_str(), routes_[i].audio->CodecName(), container->name);
        }
        // With nothing to carry over, the reader need not queue packets for this writer.
        if (!any)
            reader_->DropOtherPackets();
    }

    void PassOtherPackets()
    {
        if (reader_ == nullptr)
            return;
        const AVFormatContext* input = reader_->Input();
        // The queue is taken once, at the start of the loop. Packets the reader adds meanwhile
        // wait for the next call.
        for (PacketPtr& packet : reader_->TakeOtherPackets())
        {
            Route& route = routes_[static_cast<size_t>(packet->stream_index)];
            const AVRational from = input->streams[packet->stream_index]->time_base;
            if (route.out >= 0)
                Mux(packet.get(), from, route.out);
            else if (route.audio)
                route.audio->Send(packet.get(), Muxer());
        }
    }

    void DrainEncoder()
    {
        PacketPtr packet(av_packet_alloc());
        // An encoder with lookahead may return nothing for the first pictures and several packets
        // at the end. Packets come in decoding order, so their pts, not their sequence, tells
        // which picture they belong to.
        for (;;)
        {
            int ret = avcodec_receive_packet(encoder_.get(), packet.get());
            if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
                return;
            Check(ret);
            // The encoder does not carry frame durations; the last frame keeps its own.
            if (auto d = durations_.find(packet->pts); d != durations_.end())
            {
                packet->duration = d->second;
                durations_.erase(d);
            }
            Mux(packet.get(), encoder_->time_base, stream_->index);
        }
    }

    // Straight RGBA at any depth to 16-bit planes, padded, then to the encoder's format.
    void ToScaledFrame(const Image& image)
    {
        // The alpha pointer is null when the output format has no alpha; that channel's value is
        // then worked out and dropped.
        uint16_t* channels[4] = {planes_.Channel(0), planes_.Channel(1), planes_.Channel(2), planes_.Channel(3)};
        for (uint32_t y = 0; y < paddedHeight_; ++y)
            for (uint32_t x = 0; x < paddedWidth_; ++x)
            {
                // Coordinates beyond the picture are held at its last column and row, which makes
                // the padding: with a width of 1921, x = 1921 reads column 1920 again.
                const size_t from = (size_t(std::min(y, height_ - 1)) * width_ + std::min(x, width_ - 1)) * 4;
                const size_t to   = size_t(y) * paddedWidth_ + x;
                for (size_t c = 0; c < 4; ++c)
                {
                    // The depths are brought to 0..65535. An 8-bit code is multiplied by 257, so
                    // 255 gives 65535 and 128 gives 32896; 16-bit codes pass unchanged.
                    uint16_t value;
                    if (image.IsFloat())
                    {
                        const float v = image.floats[from + c];
                        // Said once for each writer, however many samples are out of range; the
                        // clamp below does the clipping.
                        if (!(v >= 0.0f && v <= 1.0f) && !clipWarned_)
                        {
                            clipWarned_ = true;
                            std::fprintf(stderr, "tinctora: warning: %s: values outside 0..1 are clipped\n",
                                         path_.c_str());
                        }
                        // Rounds to the nearest code: 0.5 is 32767.5 on this scale and becomes
                        // 32768.
                        value = static_cast<uint16_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 65535.0f));
                    }
                    else
                        value = static_cast<uint16_t>(image.depth == Depth::U8 ? image.codes[from + c] * 257u
                                                                               : image.codes[from + c]);
                    if (channels[c] != nullptr)
                        channels[c][to] = value;
                }
            }
        ScalePlanes();
    }

    std::string path_;
    // Declared before output_ and therefore destroyed after it, so the file is closed by the time
    // pending_ goes.
    PendingOutput pending_;
    StreamFormat sourceFormat_;
    // Not owned: the source has to outlive the writer, which calls on it until Finish is done.
    VideoReader* reader_;
    OutputPtr output_;
    CodecPtr encoder_;
    AVStream* stream_ = nullptr;
    FramePtr picture_;
    ScalerPtr scaler_;       // from planes_, to widePicture_ when there is one, else to picture_
    FramePtr widePicture_;   // the 16-bit layout of an 8-bit limited-range picture_
    ScalerPtr texelScaler_;  // from 8-bit RGBA texels
    int outputBits_                 = 8;
    AVColorSpace matrix_ = AVCOL_SPC_BT709;
    bool fullRange_      = false;
    std::optional<YuvPlanes> yuvPlanes_;  // of the encoder's pictures, where they are planar Y'CbCr
    uint32_t width_ = 0, height_ = 0, paddedWidth_ = 0, paddedHeight_ = 0;
    RgbPlanes16 planes_;  // the padded picture on its way to the encoder
    bool frameRateTiming_ = false, clipWarned_ = false, backwardsWarned_ = false;
    int64_t lastPts_ = AV_NOPTS_VALUE;
    // From pts to duration, both in the encoder's time base, for pictures whose packets have not
    // come out yet.
    std::map<int64_t, int64_t> durations_;
    std::vector<Route> routes_;
};

Rational SequenceRate(const VideoOptions& options)
{
    // Without --fps a sequence runs at 25 frames per second. FFmpeg's parser takes decimals,
    // fractions and names, and a rate of zero or less is refused as well.
    if (options.fps.empty())
        return {25, 1};
    AVRational rate{0, 1};
    if (av_parse_video_rate(&rate, options.fps.c_str()) < 0 || rate.num <= 0 || rate.den <= 0)
        throw UsageError("--fps " + options.fps + ": not a frame rate (24, 29.97, 30000/1001, ntsc)");
    return Ours(rate);
}
}  // namespace

bool IsVideoFile(const std::string& path)
{
    // Judged by the ending alone, without opening the file. The path is lowered first, so CLIP.MP4
    // counts as a video.
    const std::string lower = Lower(path);
    for (const char* ext : VIDEO_EXTENSIONS)
        if (EndsWith(lower, ext))
            return true;
    return false;
}

bool IsVideoPath(const std::string& path) { return IsVideoFile(path) || ParseSequencePattern(path).has_value(); }

// The four defaults from here on serve sources and sinks without the matching ability. Reaching
// one means that OfferPlanes, ReadsTexels or WritesTexels was not heeded, which is an error in the
// program and not in the input.
bool FrameSource::ReadPlanes(Frame&, void*)
{
    throw HostError("internal: this source offers no planes");
}

void FrameSink::WritePlanes(const Frame&, const void*)
{
    throw HostError("internal: this sink takes no planes");
}

bool FrameSource::ReadTexels(Frame&, TexelFormat, void*)
{
    throw HostError("internal: this source does not read texels");
}

void FrameSink::WriteTexels(const Frame&, TexelFormat, void*)
{
    throw HostError("internal: this sink does not write texels");
}

std::unique_ptr<FrameSource> OpenFrameSource(const std::string& path, const VideoOptions& options,
                                             const SizeLimits& limits)
{
    if (IsVideoFile(path))
    {
        if (!options.fps.empty())
            throw UsageError("--fps sets the rate of an image sequence; " + path + " is a video and keeps its timing");
        return std::make_unique<VideoReader>(path, limits);
    }
    // The path must be one that IsVideoPath accepts: the parsed pattern is used without testing
    // whether there is one.
    return OpenSequenceSource(path, *ParseSequencePattern(path), SequenceRate(options), limits);
}

std::unique_ptr<FrameSink> OpenFrameSink(const std::string& path, FrameSource& source, const VideoOptions& options)
{
    if (IsVideoFile(path))
        return std::make_unique<VideoWriter>(path, source, options);
    // Options that could have no effect on an image sequence are refused instead of being ignored.
    if (options.EncoderGiven())
        throw UsageError("--codec, --crf, --pix-fmt and --encoder-option are for a video output; " + path +
                         " is an image sequence");
    if (!options.fps.empty())
        throw UsageError("--fps times an image sequence made into a video; " + path + " is an image sequence");
    if (auto* reader = dynamic_cast<VideoReader*>(&source))
    {
        // No VideoWriter will take the packets, so the reader stops queuing them before the rest
        // of the clip is decoded.
        reader->DropOtherPackets();
        for (unsigned i = 0; i < reader->Input()->nb_streams; ++i)
            if (reader->Input()->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            {
                std::fprintf(stderr, "tinctora: warning: %s: an image sequence holds no sound; the audio is left out\n",
                             path.c_str());
                // One warning will do, however many sound tracks there are.
                break;
            }
    }
    return OpenSequenceSink(path, *ParseSequencePattern(path), source.Format());
}

std::string VideoLibraryVersions()
{
    // av_version_info speaks for the library that is running, while LIBAVFORMAT_IDENT comes from
    // the headers used in compiling, so the two can differ.
    return std::string("FFmpeg libraries ") + av_version_info() + " (libavformat " + LIBAVFORMAT_IDENT + ")";
}
}  // namespace devhost
