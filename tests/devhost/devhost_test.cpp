// The tinctora program end to end: its outputs checked pixel by pixel, against the
// input and against the same grade driven straight through plugMain.

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/plugin_interface.h"
#include "tests/support/egl_context.h"
#include "tests/support/plugin_library.h"

#include "tests/support/run_program.h"


namespace
{
namespace fs = std::filesystem;

// An image as code values, channel-interleaved, top row first.
struct Pixels
{
    int width = 0, height = 0, channels = 0;
    int bits = 8;
    std::vector<uint16_t> values;
    uint16_t& at(int x, int y, int c) { return values[(size_t(y) * width + x) * channels + c]; }
};

void WriteImage(const std::string& path, const Pixels& p)
{
    auto out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out) << OIIO::geterror();
    OIIO::ImageSpec spec(p.width, p.height, p.channels, p.bits == 8 ? OIIO::TypeDesc::UINT8 : OIIO::TypeDesc::UINT16);
    if (p.channels == 4)
    {
        spec.alpha_channel = 3;
        spec.attribute("oiio:UnassociatedAlpha", 1);
    }
    ASSERT_TRUE(out->open(path, spec)) << out->geterror();
    std::vector<uint8_t> bytes(p.values.begin(), p.values.end());
    ASSERT_TRUE(p.bits == 8 ? out->write_image(OIIO::TypeDesc::UINT8, bytes.data())
                            : out->write_image(OIIO::TypeDesc::UINT16, p.values.data()));
    ASSERT_TRUE(out->close());
}

Pixels ReadImage(const std::string& path)
{
    Pixels p;
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(path, &config);
    EXPECT_TRUE(in) << OIIO::geterror();
    if (!in)
        return p;
    const OIIO::ImageSpec& spec = in->spec();
    p.width    = spec.width;
    p.height   = spec.height;
    p.channels = spec.nchannels;
    p.bits     = spec.format == OIIO::TypeDesc::UINT8 ? 8 : 16;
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

// Colour that varies in every channel, with alpha from 1 to 255 (or opaque).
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

class Devhost : public ::testing::Test
{
protected:
    std::string dir;

    void SetUp() override
    {
        char pattern[] = "/tmp/tinctora-devhost-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string Path(const std::string& name) const { return dir + "/" + name; }

    RunResult Tinctora(std::vector<std::string> args, const std::vector<std::string>& env = {}) const
    {
        args.insert(args.begin(), TINCTORA_DEVHOST_PATH);
        return RunProgram(args, dir, env);
    }

    // Files a failed run must not leave: the output, and no temporary of it.
    void ExpectNothingWritten(const std::string& output) const
    {
        EXPECT_FALSE(fs::exists(output)) << output;
        for (const auto& entry : fs::directory_iterator(dir))
            EXPECT_EQ(entry.path().filename().string().rfind(".tinctora-", 0), std::string::npos)
                << entry.path();
    }
};

bool HaveFfmpeg()
{
    return std::system("command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1") == 0;
}

// ---------------------------------------------------------------------------
// A small host of the test's own: the same grade straight through plugMain.
// ---------------------------------------------------------------------------
struct Param
{
    std::string name;
    float value;
};

uint64_t BitsOf(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Grades an 8-bit straight-alpha RGBA image; answers 8-bit straight RGBA.
std::vector<uint16_t> GradeDirectly(const Pixels& image, const std::vector<Param>& params)
{
    PluginLibrary plugin(TINCTORA_PLUGIN_PATH);
    EXPECT_TRUE(plugin.Loaded());
    TestGlContext context;
    if (!CreateTestGlContext(context) || !MakeTestGlContextCurrent(context))
        return {};
    const int w = image.width, h = image.height;
    uint32_t viewport[4] = {0, 0, uint32_t(w), uint32_t(h)};
    void* instance = reinterpret_cast<void*>(plugin(18, FromPointer(viewport)));
    EXPECT_NE(reinterpret_cast<uint64_t>(instance), PLUG_FAILURE);
    for (const Param& p : params)
    {
        uint32_t index = 0;
        while (index < 84 && std::string(reinterpret_cast<const char*>(plugin(5, index))) != p.name)
            ++index;
        EXPECT_LT(index, 84u) << p.name;
        ParamSetRecord record{index, BitsOf(p.value)};
        EXPECT_EQ(plugin(8, FromPointer(&record), instance), PLUG_SUCCESS);
    }

    // Premultiplied 16-bit texels, GL's bottom row first.
    std::vector<uint16_t> texels(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const uint16_t* s = &image.values[(size_t(y) * w + x) * 4];
            uint16_t* t       = &texels[(size_t(h - 1 - y) * w + x) * 4];
            const double a    = s[3] / 255.0;
            for (int c = 0; c < 3; ++c)
                t[c] = static_cast<uint16_t>(std::lround(s[c] / 255.0 * a * 65535.0));
            t[3] = static_cast<uint16_t>(std::lround(a * 65535.0));
        }
    GLuint textures[2], framebuffer;
    glGenTextures(2, textures);
    for (GLuint t : textures)
    {
        glBindTexture(GL_TEXTURE_2D, t);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16, w, h, 0, GL_RGBA, GL_UNSIGNED_SHORT,
                     t == textures[0] ? texels.data() : nullptr);
    }
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures[1], 0);
    glViewport(0, 0, w, h);
    InputTextureRecord input{uint32_t(w), uint32_t(h), uint32_t(w), uint32_t(h), textures[0]};
    InputTextureRecord* inputs[1] = {&input};
    ProcessOpenGlRecord frame{1, inputs, framebuffer};
    EXPECT_EQ(plugin(17, FromPointer(&frame), instance), PLUG_SUCCESS);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_SHORT, texels.data());
    plugin(19, 0, instance);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(2, textures);
    DestroyTestGlContext(context);

    std::vector<uint16_t> result(texels.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const uint16_t* t = &texels[(size_t(h - 1 - y) * w + x) * 4];
            uint16_t* r       = &result[(size_t(y) * w + x) * 4];
            for (int c = 0; c < 3; ++c)
                r[c] = t[3] == 0 ? 0 : static_cast<uint16_t>(std::lround(std::min(1.0, double(t[c]) / t[3]) * 255));
            r[3] = static_cast<uint16_t>(std::lround(t[3] / 257.0));
        }
    return result;
}
}  // namespace

// ---------------------------------------------------------------------------
// grade on images
// ---------------------------------------------------------------------------

TEST_F(Devhost, DefaultGradeGivesBackTheInputExactlyAtEachDepth)
{
    struct Case
    {
        const char* file;
        int channels, bits;
    };
    for (const Case& c : {Case{"rgba8.png", 4, 8}, Case{"rgb8.tif", 3, 8}, Case{"rgba16.png", 4, 16},
                          Case{"rgb16.tif", 3, 16}})
    {
        SCOPED_TRACE(c.file);
        Pixels input = TestImage(24, 16, c.channels, c.bits);
        if (c.channels == 4 && c.bits == 8)
        {
            // A fully transparent pixel has no colour left once premultiplied.
            input.at(0, 0, 3) = 0;
        }
        WriteImage(Path(c.file), input);
        const std::string out = Path(std::string("out-") + c.file);
        RunResult r           = Tinctora({"grade", Path(c.file), out});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        Pixels output = ReadImage(out);
        ASSERT_EQ(output.channels, c.channels);
        ASSERT_EQ(output.bits, c.bits);
        if (c.channels == 4 && c.bits == 8)
            input.at(0, 0, 0) = input.at(0, 0, 1) = input.at(0, 0, 2) = 0;
        size_t differing = 0;
        for (size_t i = 0; i < input.values.size(); ++i)
            differing += input.values[i] != output.values[i];
        EXPECT_EQ(differing, 0u);
    }
}

TEST_F(Devhost, GradeEqualsTheSameGradeDrivenThroughPlugMain)
{
    struct Case
    {
        std::vector<std::string> sets;
        std::vector<Param> params;
    };
    const std::vector<Case> cases = {
        {{"saturation=150"}, {{"Saturation", 150}}},
        {{"Look=Film Print", "Vignette=-60", "Lift Level=20"}, {{"Look", 4}, {"Vignette", -60}, {"Lift Level", 20}}},
        // Zebra stripes run diagonally: a frame uploaded upside down shows them mirrored.
        {{"Exposure=1.5", "Zebra=on", "Zebra Level=70"}, {{"Exposure", 1.5f}, {"Zebra", 1}, {"Zebra Level", 70}}},
    };
    const Pixels input = TestImage(40, 30, 4, 8);
    WriteImage(Path("in.png"), input);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.sets[0]);
        std::vector<std::string> args = {"grade", Path("in.png"), Path("out.png")};
        for (const std::string& s : c.sets)
            args.insert(args.end(), {"--set", s});
        RunResult r = Tinctora(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const Pixels graded              = ReadImage(Path("out.png"));
        const std::vector<uint16_t> want = GradeDirectly(input, c.params);
        ASSERT_EQ(graded.values.size(), want.size());
        int worst = 0;
        size_t changed = 0;
        for (size_t i = 0; i < want.size(); ++i)
        {
            worst = std::max(worst, std::abs(int(graded.values[i]) - int(want[i])));
            changed += graded.values[i] != input.values[i];
        }
        EXPECT_LE(worst, 1);  // both round the same 16-bit texels, each in its own way
        EXPECT_GT(changed, want.size() / 4) << "the grade did not change the picture";
    }
}

TEST_F(Devhost, PresetFileAndSetsApplyInOrder)
{
    const Pixels input = TestImage(16, 12, 4, 8);
    WriteImage(Path("in.png"), input);
    {
        std::ofstream preset(Path("warm.preset"));
        preset << "# warm and punchy\n\n  Temperature = 40   # warmer\nSaturation=10\nLOOK = cinema rich\n";
    }
    // --set comes after the preset, so Saturation ends at 150.
    RunResult r = Tinctora({"grade", Path("in.png"), Path("a.png"), "--preset", Path("warm.preset"), "--set",
                            "Saturation=150"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<uint16_t> want =
        GradeDirectly(input, {{"Temperature", 40}, {"Saturation", 150}, {"Look", 2}});
    const Pixels graded = ReadImage(Path("a.png"));
    ASSERT_EQ(graded.values.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        ASSERT_LE(std::abs(int(graded.values[i]) - int(want[i])), 1) << "value " << i;
}

// ---------------------------------------------------------------------------
// Bad input: one clear line, the right status, no output left behind.
// ---------------------------------------------------------------------------

TEST_F(Devhost, BadInputGivesItsErrorAndStatusAndWritesNothing)
{
    WriteImage(Path("in.png"), TestImage(8, 8, 4, 8));
    {
        std::ofstream(Path("text.png")) << "not an image\n";
    }
    struct Case
    {
        std::vector<std::string> args;
        std::vector<std::string> env;
        int status;
        std::string message;
    };
    const std::string in = Path("in.png"), out = Path("out.png");
    const std::vector<Case> cases = {
        {{"grade", in, out, "--set", "Saturaton=120"}, {}, 2, "unknown parameter \"Saturaton\"; nearest: \"Saturation\""},
        {{"grade", in, out, "--set", "Look=Film Prin"}, {}, 2, "\"Film Prin\" is not an option of \"Look\""},
        {{"grade", in, out, "--set", "Exposure=lots"}, {}, 2, "\"lots\" is not a number"},
        {{"grade", in, out, "--set", "Exposure"}, {}, 2, "expected NAME=VALUE"},
        {{"grade", in, out, "--preset", Path("missing.preset")}, {}, 1, "cannot read preset"},
        {{"grade", in, out, "--ramp", "Exposure=0:1"}, {}, 2, "is a single image"},
        {{"grade", Path("missing.png"), out}, {}, 1, "cannot read " + Path("missing.png")},
        {{"grade", Path("text.png"), out}, {}, 1, "cannot read " + Path("text.png")},
        {{"grade", in, Path("out.unknownformat")}, {}, 1, "cannot write " + Path("out.unknownformat")},
        {{"grade", in, Path("no/such/folder/out.png")}, {}, 1, "cannot write"},
        {{"grade", in, Path("out.mp4")}, {}, 2, "a video or image sequence goes to a video"},
        {{"grade", Path("clip.mp4"), Path("out.mp4")}, {}, 1, "cannot read " + Path("clip.mp4")},
        {{"grade", in, out}, {"__EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent.json"}, 1, "no OpenGL context"},
        {{"--plugin", TINCTORA_NOT_A_PLUGIN, "grade", in, out}, {}, 1, "exports no plugMain"},
        {{"grade", in, out}, {std::string("TINCTORA_PLUGIN=") + TINCTORA_NOT_A_PLUGIN}, 1, "exports no plugMain"},
        {{"--plugin", Path("text.png"), "info"}, {}, 1, "cannot load plug-in"},
        {{"--plugin", TINCTORA_FAILING_PLUGIN, "grade", in, out}, {}, 1,
         "instantiate-GL failed): Failing Effect: no GPU budget left for this instance"},
        {{"cube", Path("out.cube"), "--size", "17"}, {}, 2, "--size must be 33 or 65"},
        {{"frobnicate"}, {}, 2, "unknown command"},
        {{"grade", in}, {}, 2, "usage: tinctora grade IN OUT"},
        {{"info", "--bogus"}, {}, 2, "unknown option --bogus"},
    };
    for (const Case& c : cases)
    {
        std::string shown;
        for (const std::string& a : c.args)
            shown += a + " ";
        SCOPED_TRACE(shown);
        RunResult r = Tinctora(c.args, c.env);
        EXPECT_EQ(r.exitCode, c.status) << r.err;
        EXPECT_NE(r.err.find("tinctora: error: " ), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // One line of error, after any plug-in log lines.
        const std::string errorPart = r.err.substr(r.err.find("tinctora: error: "));
        EXPECT_EQ(std::count(errorPart.begin(), errorPart.end(), '\n'), 1) << r.err;
        ExpectNothingWritten(out);
        ExpectNothingWritten(Path("out.cube"));
    }
}

TEST_F(Devhost, OutOfRangeValuesAreClampedWithAWarningNamingTheStoredValue)
{
    WriteImage(Path("in.png"), TestImage(8, 8, 4, 8));
    struct Case
    {
        std::string set, warning;
    };
    for (const Case& c : {Case{"Exposure=10", "\"Exposure\" = 10 is outside -4 to 4; clamped to 4"},
                          Case{"Saturation=-5", "\"Saturation\" = -5 is outside 0 to 200; clamped to 0"},
                          Case{"Look=9", "\"Look\" = 9 is outside 0 to 6; clamped to 6 (Concert LED)"},
                          Case{"Look=2.5", "\"Look\" = 2.5 was stored as 3 (Broadcast HD)"}})
    {
        SCOPED_TRACE(c.set);
        RunResult r = Tinctora({"grade", Path("in.png"), Path("out.png"), "--set", c.set});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.err.find("tinctora: warning: --set " + c.set + ": " + c.warning), std::string::npos) << r.err;
        EXPECT_TRUE(fs::exists(Path("out.png")));
    }
}

// ---------------------------------------------------------------------------
// cube
// ---------------------------------------------------------------------------

struct Cube
{
    int size = 0;
    std::vector<std::string> header;
    std::vector<std::array<double, 3>> values;
};

Cube ReadCube(const std::string& path)
{
    Cube cube;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line))
    {
        if (line.empty() || line[0] == '#')
            continue;
        if (std::isalpha(static_cast<unsigned char>(line[0])))
        {
            cube.header.push_back(line);
            if (line.rfind("LUT_3D_SIZE ", 0) == 0)
                cube.size = std::stoi(line.substr(12));
            continue;
        }
        std::istringstream fields(line);
        std::array<double, 3> v{};
        std::string extra;
        EXPECT_TRUE(fields >> v[0] >> v[1] >> v[2]) << line;
        EXPECT_FALSE(fields >> extra) << line;
        cube.values.push_back(v);
    }
    return cube;
}

TEST_F(Devhost, CubeOfTheDefaultGradeIsTheLatticeItselfRedFastest)
{
    for (int n : {33, 65})
    {
        SCOPED_TRACE(n);
        const std::string out = Path("id.cube");
        RunResult r           = Tinctora({"cube", out, "--size", std::to_string(n)});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        Cube cube = ReadCube(out);
        EXPECT_EQ(cube.size, n);
        EXPECT_NE(std::find(cube.header.begin(), cube.header.end(), "DOMAIN_MIN 0.0 0.0 0.0"), cube.header.end());
        EXPECT_NE(std::find(cube.header.begin(), cube.header.end(), "DOMAIN_MAX 1.0 1.0 1.0"), cube.header.end());
        ASSERT_EQ(cube.values.size(), size_t(n) * n * n);
        double worst = 0;
        for (size_t i = 0; i < cube.values.size(); ++i)
        {
            const double expect[3] = {double(i % n) / (n - 1), double(i / n % n) / (n - 1),
                                      double(i / (n * n)) / (n - 1)};
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(cube.values[i][size_t(c)] - expect[c]));
        }
        EXPECT_LT(worst, 2e-6);
    }
}

TEST_F(Devhost, CubeOfAGradeIsFiniteKeepsGreysAndLeavesOutSpatialParameters)
{
    RunResult plain = Tinctora({"cube", Path("a.cube"), "--set", "Saturation=170", "--set", "Exposure=0.5"});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    RunResult spatial = Tinctora({"cube", Path("b.cube"), "--set", "Saturation=170", "--set", "Exposure=0.5",
                                  "--set", "Sharpen=80", "--set", "Vignette=-50", "--set", "View=Split Compare",
                                  "--set", "Zebra=on"});
    ASSERT_EQ(spatial.exitCode, 0) << spatial.err;
    for (const char* name : {"Sharpen", "Vignette", "View", "Zebra"})
        EXPECT_NE(spatial.err.find(std::string("\"") + name + "\" depends on the pixel's place or only serves "
                                                              "monitoring; a LUT cannot represent it, ignored"),
                  std::string::npos)
            << spatial.err;
    EXPECT_EQ(ReadText(Path("a.cube")), ReadText(Path("b.cube")));

    Cube cube = ReadCube(Path("a.cube"));
    ASSERT_EQ(cube.size, 33);
    ASSERT_EQ(cube.values.size(), 33u * 33 * 33);
    for (const auto& v : cube.values)
        for (double x : v)
            ASSERT_TRUE(std::isfinite(x) && x >= 0.0 && x <= 1.0) << x;
    // Saturation leaves greys grey; exposure lifts them.
    for (int k = 1; k < 33; ++k)
    {
        const auto& v = cube.values[size_t(k) * (1 + 33 + 33 * 33)];
        EXPECT_NEAR(v[0], v[1], 2e-3);
        EXPECT_NEAR(v[1], v[2], 2e-3);
        EXPECT_GT(v[1], k / 32.0 - 1e-3);
    }
    // A muted red moves away from grey: more saturated.
    const size_t mutedRed = 24 + 16 * 33 + 16 * 33 * 33;
    const auto& v         = cube.values[mutedRed];
    EXPECT_GT(v[0] - (v[1] + v[2]) / 2, (24.0 - 16.0) / 32 * 1.2);
}

// ---------------------------------------------------------------------------
// looks, chart, info
// ---------------------------------------------------------------------------

TEST_F(Devhost, LooksSheetHasTheOriginalAndEveryLookInTheOrderItPrints)
{
    const Pixels input = TestImage(40, 30, 3, 8);
    WriteImage(Path("in.png"), input);
    RunResult r = Tinctora({"looks", Path("in.png"), Path("sheet.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("row 1: Original | Off | Cinema Soft | Cinema Rich"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("row 2: Broadcast HD | Film Print | Natural Skin | Concert LED"), std::string::npos) << r.out;
    Pixels sheet = ReadImage(Path("sheet.png"));
    // Four columns and two rows of 40 x 30 tiles with 8-pixel gaps and a label strip.
    const int gap = 8, label = 28;
    ASSERT_EQ(sheet.width, 4 * 40 + 5 * gap);
    ASSERT_EQ(sheet.height, 2 * (30 + label) + 3 * gap);
    auto tileDiffers = [&](int column, int row) {
        const int x0 = gap + column * (40 + gap), y0 = gap + row * (30 + label + gap);
        size_t differing = 0;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x)
                for (int c = 0; c < 3; ++c)
                    differing += sheet.at(x0 + x, y0 + y, c) != input.values[(size_t(y) * 40 + x) * 3 + c];
        return differing;
    };
    EXPECT_EQ(tileDiffers(0, 0), 0u);  // Original
    EXPECT_EQ(tileDiffers(1, 0), 0u);  // look Off at full amount changes nothing
    for (int k = 2; k < 8; ++k)
        EXPECT_GT(tileDiffers(k % 4, k / 4), 40u * 30) << "tile " << k;
}

TEST_F(Devhost, ChartHasItsBandsAndATransparentGradient)
{
    RunResult r = Tinctora({"chart", Path("chart.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Pixels chart = ReadImage(Path("chart.png"));
    ASSERT_EQ(chart.width, 768);
    ASSERT_EQ(chart.height, 480);
    ASSERT_EQ(chart.channels, 4);
    EXPECT_EQ(chart.bits, 16);
    // Grey ramp from black to white, opaque.
    EXPECT_EQ(chart.at(0, 10, 0), 0);
    EXPECT_EQ(chart.at(767, 10, 1), 65535);
    EXPECT_EQ(chart.at(300, 10, 0), chart.at(300, 10, 2));
    EXPECT_EQ(chart.at(300, 10, 3), 65535);
    // Saturated red among the primaries; the last band fades in from transparent.
    EXPECT_EQ(chart.at(40, 330, 0), 65535);
    EXPECT_EQ(chart.at(40, 330, 1), 0);
    EXPECT_EQ(chart.at(0, 470, 3), 0);
    EXPECT_EQ(chart.at(767, 470, 3), 65535);
}

TEST_F(Devhost, InfoListsIdentityAndEveryParameterAsThePluginReportsIt)
{
    RunResult r = Tinctora({"info"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const char* expected :
         {"Qelvo Tinctora (short name Tinctora)", "identifier   QTN1", "effect, FFGL API 2.1", "version      1.1",
          "parameters (84)",
          "0  Look           Camera Look     option    0..6         0 (Off)        0 Off, 1 Cinema Soft, 2 Cinema "
          "Rich, 3 Broadcast HD, 4 Film Print, 5 Natural Skin, 6 Concert LED",
          "4  Exposure       Tone            standard  -4..4        0\n",
          "35  Lift Hue       Lift (Shadows)  standard  0..360       0\n",
          "79  View           Output          option    0..2         0 (Graded)     0 Graded, 1 Split Compare, 2 "
          "Original",
          "81  Zebra          Output          boolean   off/on       off\n",
          "83  Amount         Output          standard  0..100       100\n"})
        EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
}

// ---------------------------------------------------------------------------
// videos and image sequences through ffmpeg
// ---------------------------------------------------------------------------

TEST_F(Devhost, SequenceWithDefaultsComesBackIdenticalAndAClipKeepsRateAndAudio)
{
    if (!HaveFfmpeg())
        GTEST_SKIP() << "ffmpeg is not installed";
    const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc=size=32x24:rate=12 -frames:v 6 " + Path("f%02d.png") +
                             " && ffmpeg -v error -y -f lavfi -i testsrc=size=32x24:rate=12 -f lavfi -i "
                             "sine=frequency=440 -t 1 -shortest -c:v libx264 -pix_fmt yuv420p -c:a aac " +
                             Path("clip.mp4");
    ASSERT_EQ(std::system(make.c_str()), 0);
    fs::create_directory(Path("out"));

    RunResult r = Tinctora({"grade", Path("f%02d.png"), Path("out/g%02d.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("graded 6 frames"), std::string::npos) << r.out;
    for (int i = 1; i <= 6; ++i)
    {
        char name[16];
        std::snprintf(name, sizeof name, "%02d.png", i);
        Pixels a = ReadImage(Path(std::string("f") + name)), b = ReadImage(Path(std::string("out/g") + name));
        ASSERT_EQ(a.values.size() / a.channels, b.values.size() / b.channels);
        for (size_t p = 0; p < a.values.size() / a.channels; ++p)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(a.values[p * a.channels + c], b.values[p * b.channels + c]) << name;
    }

    r = Tinctora({"grade", Path("clip.mp4"), Path("graded.mp4"), "--ramp", "Saturation=0:200"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.find("frame "), std::string::npos) << "no progress line when stderr is no terminal";
    const std::string probe = "ffprobe -v error -show_entries stream=codec_type,r_frame_rate,nb_frames -of csv=p=0 " +
                              Path("graded.mp4") + " > " + Path("probe.txt");
    ASSERT_EQ(std::system(probe.c_str()), 0);
    const std::string streams = ReadText(Path("probe.txt"));
    EXPECT_NE(streams.find("video,12/1,12"), std::string::npos) << streams;
    EXPECT_NE(streams.find("audio"), std::string::npos) << streams;

    // The ramp starts at no saturation: the first frame is grey.
    const std::string first = "ffmpeg -v error -y -i " + Path("graded.mp4") + " -frames:v 1 " + Path("first.png");
    ASSERT_EQ(std::system(first.c_str()), 0);
    Pixels frame = ReadImage(Path("first.png"));
    int spread   = 0;
    for (size_t p = 0; p < frame.values.size() / frame.channels; ++p)
    {
        const uint16_t* v = &frame.values[p * frame.channels];
        spread = std::max({spread, std::abs(v[0] - v[1]), std::abs(v[1] - v[2])});
    }
    EXPECT_LE(spread, 12);  // chroma subsampling and compression, no colour
}
