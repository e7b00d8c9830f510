#include "devhost/image.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "devhost/plugin.h"

namespace devhost
{
namespace
{
// Temporary names that a signal handler removes; plain characters so that the
// handler only calls unlink.
constexpr int MAX_PENDING = 8;
char g_pending[MAX_PENDING][4096];

void RemovePendingAndExit(int signal)
{
    for (auto& path : g_pending)
        if (path[0] != '\0')
            unlink(path);
    _exit(128 + signal);
}

uint32_t RoundDiv(uint64_t numerator, uint64_t denominator)
{
    return static_cast<uint32_t>((2 * numerator + denominator) / (2 * denominator));
}

}  // namespace

std::string Folder(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string FileName(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
void InstallSignalHandlers()
{
    struct sigaction action = {};
    action.sa_handler = RemovePendingAndExit;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    // A child that quits early must give an error on write, not end this program.
    signal(SIGPIPE, SIG_IGN);
}

PendingOutput::PendingOutput(const std::string& finalPath) : final_(finalPath)
{
    // The extension stays last: writers pick the file format by it.
    temp_ = Folder(finalPath) + "/.tinctora-" + std::to_string(getpid()) + "-" + FileName(finalPath);
    for (int i = 0; i < MAX_PENDING; ++i)
        if (g_pending[i][0] == '\0' && temp_.size() < sizeof g_pending[i])
        {
            std::memcpy(g_pending[i], temp_.c_str(), temp_.size() + 1);
            slot_ = i;
            break;
        }
}

PendingOutput::~PendingOutput()
{
    if (!committed_)
        unlink(temp_.c_str());
    if (slot_ >= 0)
        g_pending[slot_][0] = '\0';
}

void PendingOutput::Commit()
{
    if (std::rename(temp_.c_str(), final_.c_str()) != 0)
        throw HostError("cannot write " + final_ + ": " + std::strerror(errno));
    committed_ = true;
}

void ToPremultiplied16(const uint16_t* straight, size_t pixels, uint32_t maxCode, uint16_t* texels)
{
    const uint64_t m = maxCode;
    for (size_t i = 0; i < pixels; ++i)
    {
        const uint16_t* s = straight + 4 * i;
        uint16_t* t       = texels + 4 * i;
        const uint64_t a  = s[3];
        // round(c/m * a/m * 65535), in integers so that no value lands on the wrong side.
        for (int c = 0; c < 3; ++c)
            t[c] = static_cast<uint16_t>(RoundDiv(s[c] * a * 65535u, m * m));
        t[3] = static_cast<uint16_t>(RoundDiv(a * 65535u, m));
    }
}

void FromPremultiplied16(const uint16_t* texels, size_t pixels, uint32_t maxCode, uint16_t* straight)
{
    const uint64_t m = maxCode;
    for (size_t i = 0; i < pixels; ++i)
    {
        const uint16_t* t = texels + 4 * i;
        uint16_t* s       = straight + 4 * i;
        const uint64_t a  = t[3];
        for (int c = 0; c < 3; ++c)
            s[c] = a == 0 ? 0 : static_cast<uint16_t>(std::min<uint64_t>(RoundDiv(t[c] * m, a), m));
        s[3] = static_cast<uint16_t>(RoundDiv(a * m, 65535u));
    }
}

void ToPremultipliedFloat(const float* straight, size_t pixels, float* texels)
{
    for (size_t i = 0; i < pixels; ++i)
    {
        const float a = straight[4 * i + 3];
        for (int c = 0; c < 3; ++c)
            texels[4 * i + c] = straight[4 * i + c] * a;
        texels[4 * i + 3] = a;
    }
}

void FromPremultipliedFloat(const float* texels, size_t pixels, float* straight)
{
    for (size_t i = 0; i < pixels; ++i)
    {
        const float a = texels[4 * i + 3];
        for (int c = 0; c < 3; ++c)
            straight[4 * i + c] = a > 0.0f ? texels[4 * i + c] / a : 0.0f;
        straight[4 * i + 3] = a;
    }
}

Image BlankLike(const Image& like, uint32_t width, uint32_t height)
{
    Image image;
    image.width    = width;
    image.height   = height;
    image.depth    = like.depth;
    image.hasAlpha = like.hasAlpha;
    if (image.IsFloat())
        image.floats.assign(image.Pixels() * 4, 0.0f);
    else
        image.codes.assign(image.Pixels() * 4, 0);
    return image;
}

namespace
{
// Straight RGBA as floats 0..1, whatever the depth.
std::vector<float> AsFloats(const Image& image)
{
    if (image.IsFloat())
        return image.floats;
    std::vector<float> values(image.codes.size());
    for (size_t k = 0; k < values.size(); ++k)
        values[k] = static_cast<float>(image.codes[k]) / static_cast<float>(image.MaxCode());
    return values;
}

void FromFloats(Image& image, const std::vector<float>& values)
{
    if (image.IsFloat())
    {
        image.floats = values;
        return;
    }
    const float m = static_cast<float>(image.MaxCode());
    image.codes.resize(values.size());
    for (size_t k = 0; k < values.size(); ++k)
        image.codes[k] = static_cast<uint16_t>(std::lround(std::clamp(values[k], 0.0f, 1.0f) * m));
}
}  // namespace

Image Downscaled(const Image& image, uint32_t maxWidth)
{
    if (image.width <= maxWidth || maxWidth == 0)
        return image;
    const uint32_t width  = maxWidth;
    const uint32_t height = std::max<uint32_t>(1, static_cast<uint32_t>(
                                                      std::lround(double(image.height) * width / image.width)));
    std::vector<float> source = AsFloats(image);
    std::vector<float> premultiplied(source.size());
    ToPremultipliedFloat(source.data(), image.Pixels(), premultiplied.data());
    Image result = BlankLike(image, width, height);
    std::vector<float> target(result.Pixels() * 4);
    for (uint32_t y = 0; y < height; ++y)
    {
        const uint32_t y0 = static_cast<uint32_t>(uint64_t{y} * image.height / height);
        const uint32_t y1 = std::max(y0 + 1, static_cast<uint32_t>(uint64_t{y + 1} * image.height / height));
        for (uint32_t x = 0; x < width; ++x)
        {
            const uint32_t x0 = static_cast<uint32_t>(uint64_t{x} * image.width / width);
            const uint32_t x1 = std::max(x0 + 1, static_cast<uint32_t>(uint64_t{x + 1} * image.width / width));
            double sum[4] = {};
            for (uint32_t sy = y0; sy < y1; ++sy)
                for (uint32_t sx = x0; sx < x1; ++sx)
                    for (int c = 0; c < 4; ++c)
                        sum[c] += premultiplied[(size_t{sy} * image.width + sx) * 4 + static_cast<size_t>(c)];
            const double count = double(y1 - y0) * (x1 - x0);
            for (int c = 0; c < 4; ++c)
                target[(size_t{y} * width + x) * 4 + static_cast<size_t>(c)] = static_cast<float>(sum[c] / count);
        }
    }
    std::vector<float> straight(target.size());
    FromPremultipliedFloat(target.data(), result.Pixels(), straight.data());
    FromFloats(result, straight);
    return result;
}

void Paste(Image& sheet, const Image& tile, uint32_t x, uint32_t y)
{
    for (uint32_t row = 0; row < tile.height && y + row < sheet.height; ++row)
        for (uint32_t col = 0; col < tile.width && x + col < sheet.width; ++col)
        {
            const size_t from = (size_t{row} * tile.width + col) * 4;
            const size_t to   = (size_t{y + row} * sheet.width + x + col) * 4;
            for (size_t c = 0; c < 4; ++c)
            {
                if (sheet.IsFloat())
                    sheet.floats[to + c] = tile.floats[from + c];
                else
                    sheet.codes[to + c] = tile.codes[from + c];
            }
        }
}

bool DrawLabels(Image& image, const std::vector<Label>& labels, int fontSize)
{
    OIIO::ImageBuf buffer(OIIO::ImageSpec(static_cast<int>(image.width), static_cast<int>(image.height), 4,
                                          OIIO::TypeDesc::FLOAT));
    std::vector<float> values = AsFloats(image);
    buffer.set_pixels(buffer.roi(), OIIO::TypeDesc::FLOAT, values.data());
    const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    for (const Label& label : labels)
        if (!OIIO::ImageBufAlgo::render_text(buffer, label.x, label.y, label.text, fontSize, "DejaVuSans", white))
        {
            OIIO::geterror();  // consumed: missing labels are not an error
            return false;
        }
    buffer.get_pixels(buffer.roi(), OIIO::TypeDesc::FLOAT, values.data());
    FromFloats(image, values);
    return true;
}

std::optional<Transfer> ParseTransferChoice(const std::string& text)
{
    if (text == "auto")
        return std::nullopt;
    if (text == "srgb")
        return Transfer::Srgb;
    if (text == "linear")
        return Transfer::Linear;
    throw UsageError("--input-transfer must be auto, srgb or linear, not \"" + text + "\"");
}

Image ReadImage(const std::string& path)
{
    // Straight alpha stays straight: premultiplying is this host's job, at 16 bits.
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(path, &config);
    if (!in)
    {
        std::string why = OIIO::geterror();
        throw HostError("cannot read " + path + ": " + (why.empty() ? "unreadable or unsupported file" : why));
    }
    const OIIO::ImageSpec spec = in->spec();
    const int channels         = spec.nchannels;
    if (spec.width <= 0 || spec.height <= 0 || channels <= 0 || spec.depth > 1)
        throw HostError("cannot read " + path + ": not a 2-D image");

    Image image;
    image.width  = static_cast<uint32_t>(spec.width);
    image.height = static_cast<uint32_t>(spec.height);
    switch (spec.format.basetype)
    {
    case OIIO::TypeDesc::UINT8:
    case OIIO::TypeDesc::INT8: image.depth = Depth::U8; break;
    case OIIO::TypeDesc::HALF: image.depth = Depth::Half; break;
    case OIIO::TypeDesc::FLOAT:
    case OIIO::TypeDesc::DOUBLE: image.depth = Depth::Float; break;
    default: image.depth = Depth::U16; break;
    }
    int alpha = spec.alpha_channel;
    if (alpha < 0 && (channels == 2 || channels == 4))
        alpha = channels - 1;
    image.hasAlpha       = alpha >= 0;
    const bool straight  = spec.get_int_attribute("oiio:UnassociatedAlpha", 0) != 0;
    const int colourLast = std::min(channels, 3) - 1;
    auto source          = [&](int c) { return channels < 3 ? 0 : std::min(c, colourLast); };

    const size_t pixels = image.Pixels();
    if (image.IsFloat())
    {
        std::vector<float> data(pixels * static_cast<size_t>(channels));
        if (!in->read_image(0, 0, 0, channels, OIIO::TypeDesc::FLOAT, data.data()))
            throw HostError("cannot read " + path + ": " + in->geterror());
        image.floats.resize(pixels * 4);
        for (size_t i = 0; i < pixels; ++i)
        {
            const float* p = &data[i * static_cast<size_t>(channels)];
            for (int c = 0; c < 3; ++c)
                image.floats[4 * i + c] = p[source(c)];
            image.floats[4 * i + 3] = alpha >= 0 ? p[alpha] : 1.0f;
        }
        if (image.hasAlpha && !straight)
        {
            std::vector<float> premultiplied = image.floats;
            FromPremultipliedFloat(premultiplied.data(), pixels, image.floats.data());
        }
    }
    else
    {
        const bool eight = image.depth == Depth::U8;
        std::vector<uint16_t> data(pixels * static_cast<size_t>(channels));
        bool ok = eight ? in->read_image(0, 0, 0, channels, OIIO::TypeDesc::UINT8,
                                         reinterpret_cast<uint8_t*>(data.data()))
                        : in->read_image(0, 0, 0, channels, OIIO::TypeDesc::UINT16, data.data());
        if (!ok)
            throw HostError("cannot read " + path + ": " + in->geterror());
        const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
        auto at = [&](size_t k) -> uint16_t { return eight ? bytes[k] : data[k]; };
        image.codes.resize(pixels * 4);
        for (size_t i = 0; i < pixels; ++i)
        {
            const size_t base = i * static_cast<size_t>(channels);
            for (int c = 0; c < 3; ++c)
                image.codes[4 * i + c] = at(base + static_cast<size_t>(source(c)));
            image.codes[4 * i + 3] =
                alpha >= 0 ? at(base + static_cast<size_t>(alpha)) : static_cast<uint16_t>(image.MaxCode());
        }
        if (image.hasAlpha && !straight)
        {
            // Stored premultiplied: bring it to straight values at the file's depth.
            std::vector<uint16_t> texels(pixels * 4);
            for (size_t k = 0; k < texels.size(); ++k)
                texels[k] = static_cast<uint16_t>(RoundDiv(uint64_t{image.codes[k]} * 65535u, image.MaxCode()));
            FromPremultiplied16(texels.data(), pixels, image.MaxCode(), image.codes.data());
        }
    }
    in->close();
    return image;
}

void WriteImage(const Image& image, const std::string& path)
{
    PendingOutput pending(path);
    auto out = OIIO::ImageOutput::create(pending.TempPath());
    if (!out)
    {
        std::string why = OIIO::geterror();
        throw HostError("cannot write " + path + ": " + (why.empty() ? "unsupported file type" : why));
    }
    const bool premultipliedFile = std::string(out->format_name()) == "openexr";
    const bool alpha = image.hasAlpha && out->supports("alpha");
    if (image.hasAlpha && !alpha)
        std::fprintf(stderr, "tinctora: warning: %s files have no alpha; it is dropped\n", out->format_name());
    const int channels = alpha ? 4 : 3;

    OIIO::TypeDesc type = OIIO::TypeDesc::UINT8;
    switch (image.depth)
    {
    case Depth::U8: type = OIIO::TypeDesc::UINT8; break;
    case Depth::U16: type = OIIO::TypeDesc::UINT16; break;
    case Depth::Half: type = OIIO::TypeDesc::HALF; break;
    case Depth::Float: type = OIIO::TypeDesc::FLOAT; break;
    }
    OIIO::ImageSpec spec(static_cast<int>(image.width), static_cast<int>(image.height), channels, type);
    if (alpha)
    {
        spec.alpha_channel = 3;
        if (!premultipliedFile)
            spec.attribute("oiio:UnassociatedAlpha", 1);
    }
    if (!out->open(pending.TempPath(), spec))
        throw HostError("cannot write " + path + ": " + out->geterror());

    const size_t pixels = image.Pixels();
    bool ok = false;
    if (image.IsFloat() || premultipliedFile)
    {
        std::vector<float> rgba(pixels * 4);
        if (image.IsFloat())
            rgba = image.floats;
        else
            for (size_t k = 0; k < rgba.size(); ++k)
                rgba[k] = static_cast<float>(image.codes[k]) / static_cast<float>(image.MaxCode());
        if (alpha && premultipliedFile)
        {
            std::vector<float> straight = rgba;
            ToPremultipliedFloat(straight.data(), pixels, rgba.data());
        }
        std::vector<float> data(pixels * static_cast<size_t>(channels));
        for (size_t i = 0; i < pixels; ++i)
            for (int c = 0; c < channels; ++c)
                data[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] = rgba[4 * i + static_cast<size_t>(c)];
        ok = out->write_image(OIIO::TypeDesc::FLOAT, data.data());
    }
    else
    {
        std::vector<uint16_t> data(pixels * static_cast<size_t>(channels));
        for (size_t i = 0; i < pixels; ++i)
            for (int c = 0; c < channels; ++c)
                data[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] = image.codes[4 * i + static_cast<size_t>(c)];
        if (image.depth == Depth::U8)
        {
            std::vector<uint8_t> bytes(data.begin(), data.end());
            ok = out->write_image(OIIO::TypeDesc::UINT8, bytes.data());
        }
        else
            ok = out->write_image(OIIO::TypeDesc::UINT16, data.data());
    }
    if (!ok || !out->close())
        throw HostError("cannot write " + path + ": " + out->geterror());
    out.reset();
    pending.Commit();
}
}  // namespace devhost
