/*
 * Gives the tests their inputs and their reference results. Synthetic pictures are written through
 * OpenImageIO, the program or a shell command runs in the scratch folder, and the outputs are read
 * back as integer codes, floats or raw ffmpeg frames for comparison. A second path grades the same
 * pixels by calling the plug-in directly in an OpenGL context, which gives a result to hold
 * against the program's. Alpha is kept straight in files and is premultiplied only on the way into
 * the plug-in. Most helpers report trouble through gtest expectations and then return something
 * empty.
 */
#include "tests/devhost/devhost_support.h"

#include <algorithm>
#include <cmath>

#include "host/plugin_interface.h"
#include "harness/egl_context.h"
#include "harness/plugin_library.h"
#include "harness/test_host.h"

// The ASSERT lines leave this function but not the test that called it, so after a failed write
// the caller goes on, with the failure already recorded.
void WriteImage(const std::string& path, const Pixels& p, const std::function<void(OIIO::ImageSpec&)>& describe)
{
    auto out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out) << OIIO::geterror();
    OIIO::ImageSpec header(p.width, p.height, p.channels, p.bits == 8 ? OIIO::TypeDesc::UINT8 : OIIO::TypeDesc::UINT16);
    if (p.channels == 4 || p.channels == 2)
    {
        // Two channels mean grey and alpha, four mean RGB and alpha; either way alpha is the last.
        // The attribute says the colour is not multiplied by alpha, since OpenImageIO would
        // otherwise take it as premultiplied and change the codes.
        header.alpha_channel = p.channels - 1;
        header.attribute("oiio:UnassociatedAlpha", 1);
    }
    // Runs after the defaults and before open, so a caller can override them and its metadata
    // still reaches the file.
    if (describe)
        describe(header);
    ASSERT_TRUE(out->open(path, header)) << out->geterror();
    std::vector<uint8_t> bytes(p.values.begin(), p.values.end());
    ASSERT_TRUE(p.bits == 8 ? out->write_image(OIIO::TypeDesc::UINT8, bytes.data())
                            : out->write_image(OIIO::TypeDesc::UINT16, p.values.data()));
    ASSERT_TRUE(out->close());
}

Pixels ReadImage(const std::string& path, OIIO::ImageSpec* header)
{
    Pixels p;
    OIIO::ImageSpec config, read;
    // Asks the reader to leave straight alpha alone; by default OpenImageIO multiplies colour by
    // alpha and low-alpha codes would not survive.
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::create(path, false, &config);
    EXPECT_TRUE(in) << OIIO::geterror();
    if (!in)
        return p;
    const bool opened = in->open(path, read, config);
    EXPECT_TRUE(opened) << in->geterror();
    if (!opened)
        return p;
    if (header != nullptr)
        *header = read;
    p.width    = read.width;
    p.height   = read.height;
    p.channels = read.nchannels;
    // Any format other than 8-bit is reported as 16 and converted to it by read_image.
    p.bits     = read.format == OIIO::TypeDesc::UINT8 ? 8 : 16;
    p.values.resize(size_t(p.width) * p.height * p.channels);
    if (p.bits == 8)
    {
        std::vector<uint8_t> bytes(p.values.size());
        EXPECT_TRUE(in->read_image(0, 0, 0, p.channels, OIIO::TypeDesc::UINT8, bytes.data()));
        std::copy(bytes.begin(), bytes.end(), p.values.begin());
    }
    else
        EXPECT_TRUE(in->read_image(0, 0, 0, p.channels, OIIO::TypeDesc::UINT16, p.values.data()));
    return p;
}

// Needs at least three channels, as it writes 0 to 2 unconditionally. At 8 bits pixel (1, 0) gets
// red 40503 % 256 = 55, green 613 % 256 = 101, blue 101 and alpha 1 + 13 = 14.
Pixels TestImage(int width, int height, int channels, int bits)
{
    Pixels p{width, height, channels, bits, {}};
    p.values.resize(size_t(width) * height * channels);
    const uint32_t max = bits == 8 ? 255 : 65535;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            p.at(x, y, 0) = static_cast<uint16_t>((uint32_t(x) * 40503u + y * 977u) % (max + 1));
            p.at(x, y, 1) = static_cast<uint16_t>((uint32_t(y) * 30011u + x * 613u) % (max + 1));
            p.at(x, y, 2) = static_cast<uint16_t>((uint32_t(x * y) * 7919u + 101u) % (max + 1));
            if (channels == 4)
                p.at(x, y, 3) = bits == 8 ? static_cast<uint16_t>(1 + (x * 13 + y * 29) % 255) : 65535;
        }
    return p;
}

// Without a GL context the answer is empty, so a caller must compare sizes before it indexes.
std::vector<uint16_t> GradeDirectly(const Pixels& image, const std::vector<Param>& params)
{
    PluginLibrary plugin(TINCTORA_PLUGIN_PATH);
    EXPECT_TRUE(plugin.Loaded());
    TestGlContext context;
    if (!CreateTestGlContext(context) || !MakeTestGlContextCurrent(context))
        return {};
    const int w = image.width, h = image.height;
    uint32_t viewport[4] = {0, 0, uint32_t(w), uint32_t(h)};
    void* instance       = reinterpret_cast<void*>(plugin(CODE_INSTANTIATE_GL, FromPointer(viewport)));
    EXPECT_NE(reinterpret_cast<uint64_t>(instance), PLUG_FAILURE);
    for (const Param& p : params)
    {
        uint32_t index = 0;
        // Parameters are found by exact name, capitals included; an unknown name ends the search
        // at 84 and fails the check below.
        while (index < 84 &&
               std::string(reinterpret_cast<const char*>(plugin(CODE_GET_PARAMETER_NAME, index))) != p.name)
            ++index;
        EXPECT_LT(index, 84u) << p.name;
        ParamSetRecord record{index, FromFloat(p.value)};
        EXPECT_EQ(plugin(CODE_SET_PARAMETER, FromPointer(&record), instance), PLUG_SUCCESS);
    }

    // Premultiplied 16-bit texels, GL's bottom row first.
    std::vector<uint16_t> texels(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const uint16_t* s = &image.values[(size_t(y) * w + x) * 4];
            // Rows are flipped here and flipped back at the end: with 30 rows, image row 0 becomes
            // texel row 29.
            uint16_t* t       = &texels[(size_t(h - 1 - y) * w + x) * 4];
            const double a    = s[3] / 255.0;
            for (int c = 0; c < 3; ++c)
                t[c] = static_cast<uint16_t>(std::lround(s[c] / 255.0 * a * 65535.0));
            t[3] = static_cast<uint16_t>(std::lround(a * 65535.0));
        }
    TestFrame frame;
    frame.CreateRgba16(w, h, texels);
    frame.BindOutput();
    EXPECT_EQ(plugin(CODE_PROCESS_OPENGL, FromPointer(&frame.record), instance), PLUG_SUCCESS);
    texels = frame.ReadOutputRgba16();
    // The instance and the frame go while their context still exists; the context is destroyed
    // last.
    plugin(CODE_DEINSTANTIATE_GL, 0, instance);
    frame.Destroy();
    DestroyTestGlContext(context);

    std::vector<uint16_t> result(texels.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const uint16_t* t = &texels[(size_t(h - 1 - y) * w + x) * 4];
            uint16_t* r       = &result[(size_t(y) * w + x) * 4];
            // Undoes the premultiplication. Zero alpha gives black instead of a division by zero,
            // and the minimum stops a colour that exceeds its alpha from passing 255.
            for (int c = 0; c < 3; ++c)
                r[c] = t[3] == 0 ? 0 : static_cast<uint16_t>(std::lround(std::min(1.0, double(t[c]) / t[3]) * 255));
            r[3] = static_cast<uint16_t>(std::lround(t[3] / 257.0));
        }
    return result;
}

std::string Shown(const std::vector<std::string>& args)
{
    std::string shown;
    for (const std::string& a : args)
        shown += a + " ";
    return shown;
}

bool HaveFfmpeg() { return HaveProgram("ffmpeg") && HaveProgram("ffprobe"); }

// The arguments are taken by value so their strings can be moved in behind the program's path.
RunResult Devhost::Tinctora(std::vector<std::string> args, const std::vector<std::string>& env) const
{
    std::vector<std::string> command = {TINCTORA_DEVHOST_PATH};
    command.insert(command.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
    return RunProgram(command, dir, env);
}

void Devhost::ExpectNothingWritten(const std::string& output) const
{
    EXPECT_FALSE(fs::exists(output)) << output;
    // rfind at position 0 matches a prefix and nothing later in the name. The walk is recursive,
    // so temporaries in subfolders are found too.
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string().rfind(".tinctora-", 0), std::string::npos) << entry.path();
}

void VideoIo::SetUp()
{
    // The skip returns before the scratch folder is set up, and gtest then does not run the test
    // body.
    if (!HaveFfmpeg())
        GTEST_SKIP() << "the ffmpeg and ffprobe programs make and check the clips";
    Devhost::SetUp();
}

void VideoIo::Shell(const std::string& command) const
{
    const RunResult r = RunProgram({"sh", "-c", command}, dir);
    ASSERT_EQ(r.exitCode, 0) << command << "\n" << r.out << r.err;
}

std::string VideoIo::Probe(const std::string& file, const std::string& entries, const std::string& select) const
{
    std::vector<std::string> args = {"ffprobe", "-v", "error"};
    if (!select.empty())
        args.insert(args.end(), {"-select_streams", select});
    // "p=0" drops the section name that would otherwise start each csv line.
    args.insert(args.end(), {"-show_entries", entries, "-of", "csv=p=0", file});
    const RunResult r = RunProgram(args, dir);
    EXPECT_EQ(r.exitCode, 0) << Shown(args) << "\n" << r.err;
    return r.out;
}

std::vector<uint8_t> VideoIo::FirstFrame(const std::string& file, const std::string& filter,
                                         const std::string& pixelFormat) const
{
    // One fixed file name serves all calls; -y lets ffmpeg replace the frame of the call before.
    const std::string out         = Path("frame.raw");
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", file, "-frames:v", "1"};
    if (!filter.empty())
        args.insert(args.end(), {"-vf", filter});
    args.insert(args.end(), {"-f", "rawvideo", "-pix_fmt", pixelFormat, out});
    const RunResult r = RunProgram(args, dir);
    EXPECT_EQ(r.exitCode, 0) << Shown(args) << "\n" << r.err;
    const std::string bytes = ReadText(out);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

double MeanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    EXPECT_EQ(a.size(), b.size());
    // Pictures that cannot be compared get a difference so large that any sensible upper limit on
    // it fails.
    if (a.empty() || a.size() != b.size())
        return 1e9;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += std::abs(int(a[i]) - int(b[i]));
    return sum / double(a.size());
}

void WriteQuadrants(const std::string& path, int width, int height, int channels, OIIO::TypeDesc type, float top)
{
    const float colours[4][4] = {
        {0.9f, 0.1f, 0.1f, 1.0f}, {0.1f, 0.8f, 0.2f, 0.5f}, {0.2f, 0.2f, 0.9f, 0.25f}, {0.9f, 0.9f, 0.2f, 1.0f}};
    std::vector<float> pixels(size_t(width) * height * channels);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c)
            {
                // Numbers the quadrants 0 and 1 along the top, 2 and 3 along the bottom. In a 4 x
                // 4 picture pixel (3, 0) gives 0 * 2 + 6 / 4 = 1.
                const int quadrant = (y * 2 / height) * 2 + x * 2 / width;
                float v            = colours[quadrant][c];
                if (c < 3 && quadrant == 3)
                    v *= top;  // values above 1 in float files
                // A ripple of 0 to 0.006 makes neighbouring pixels differ slightly without hiding
                // which quadrant they belong to.
                pixels[(size_t(y) * width + x) * channels + c] = v + 0.001f * float((x + y) % 7);
            }
    auto out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out) << OIIO::geterror();
    OIIO::ImageSpec header(width, height, channels, type);
    if (channels == 4)
    {
        header.alpha_channel = 3;
        header.attribute("oiio:UnassociatedAlpha", 1);
    }
    ASSERT_TRUE(out->open(path, header)) << out->geterror();
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()));
    ASSERT_TRUE(out->close());
}

// Values come back as floats, unclipped, together with the header, so one reader serves integer
// and float files.
Picture ReadPicture(const std::string& path)
{
    Picture p;
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::create(path, false, &config);
    EXPECT_TRUE(in) << path << ": " << OIIO::geterror();
    if (!in)
        return p;
    const bool opened = in->open(path, p.header, config);
    EXPECT_TRUE(opened) << path << ": " << in->geterror();
    if (!opened)
        return p;
    p.values.resize(size_t(p.header.width) * p.header.height * p.header.nchannels);
    EXPECT_TRUE(in->read_image(0, 0, 0, p.header.nchannels, OIIO::TypeDesc::FLOAT, p.values.data()));
    return p;
}
