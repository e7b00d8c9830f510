// The tinctora program end to end: its outputs checked pixel by pixel, against the
// input and against the same grade driven straight through plugMain.

#include <gtest/gtest.h>
#include <unistd.h>

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/plugin_interface.h"
#include "harness/egl_context.h"
#include "harness/plugin_library.h"
#include "harness/run_program.h"
#include "harness/scratch_folder.h"
#include "harness/test_host.h"


namespace
{
namespace fs = std::filesystem;

// An image as code values, channel-interleaved, top row first.
struct Pixels
{
    int width = 0, height = 0, channels = 0;
    // Code depth of the values, 8 or 16. It decides the file's sample type on writing and the
    // largest code in generated pictures; the storage is 16 bits wide in both cases.
    int bits = 8;
    std::vector<uint16_t> values;
    // Nothing checks the range here. With width 5 and 3 channels, at(2, 1, 0) is (1 * 5 + 2) * 3 =
    // index 21. The widening to size_t comes first so that the product is not computed in int.
    uint16_t& at(int x, int y, int c) { return values[(size_t(y) * width + x) * channels + c]; }
};

// `describe` adds metadata to the file's header.
void WriteImage(const std::string& path, const Pixels& p, const std::function<void(OIIO::ImageSpec&)>& describe = {})
{
    // The file name's extension chooses the writer, so a test picks the format by naming the file.
    // A failed ASSERT ends this helper only; the calling test carries on with the failure
    // recorded.
    auto out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out) << OIIO::geterror();
    OIIO::ImageSpec header(p.width, p.height, p.channels, p.bits == 8 ? OIIO::TypeDesc::UINT8 : OIIO::TypeDesc::UINT16);
    if (p.channels == 4 || p.channels == 2)
    {
        // Alpha is the last channel for grey with alpha and for RGBA alike. Marking it
        // unassociated keeps OpenImageIO from taking the colour for premultiplied and dividing it
        // by alpha as it writes, which would alter the codes a test compares later.
        header.alpha_channel = p.channels - 1;
        header.attribute("oiio:UnassociatedAlpha", 1);
    }
    // The callback sees a header that is already filled in and not yet written: it can add or
    // replace attributes, and whatever it sets goes into the file when it is opened.
    if (describe)
        describe(header);
    ASSERT_TRUE(out->open(path, header)) << out->geterror();
    // An 8-bit file needs a packed byte buffer, so the values are narrowed here. The copy is also
    // made for 16-bit pictures, where the writer below takes the original values.
    std::vector<uint8_t> bytes(p.values.begin(), p.values.end());
    ASSERT_TRUE(p.bits == 8 ? out->write_image(OIIO::TypeDesc::UINT8, bytes.data())
                            : out->write_image(OIIO::TypeDesc::UINT16, p.values.data()));
    // Some of the data may reach the disk no earlier than here, so closing is checked like
    // writing.
    ASSERT_TRUE(out->close());
}

Pixels ReadImage(const std::string& path, OIIO::ImageSpec* header = nullptr)
{
    Pixels p;
    OIIO::ImageSpec config, read;
    // Without this hint OpenImageIO hands out colour multiplied by alpha. A colour of 200 under
    // alpha 14 would come back as about 11, and exact comparison with the input would be lost.
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::create(path, false, &config);
    EXPECT_TRUE(in) << OIIO::geterror();
    // On failure the caller gets an empty Pixels with width 0. Tests that go on to index values
    // therefore assert the size or the channel count first.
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
    // Float and half files also count as 16 bits here, and OpenImageIO scales them to integers on
    // reading. Tests that need values above 1 or linear light use ReadFloatImage instead.
    p.bits     = read.format == OIIO::TypeDesc::UINT8 ? 8 : 16;
    p.values.resize(size_t(p.width) * p.height * p.channels);
    if (p.bits == 8)
    {
        std::vector<uint8_t> bytes(p.values.size());
        EXPECT_TRUE(in->read_image(0, 0, 0, p.channels, OIIO::TypeDesc::UINT8, bytes.data()));
        // The codes are widened without scaling, so 255 stays 255 and an 8-bit picture compares
        // directly with the input it was made from.
        std::copy(bytes.begin(), bytes.end(), p.values.begin());
    }
    else
        EXPECT_TRUE(in->read_image(0, 0, 0, p.channels, OIIO::TypeDesc::UINT16, p.values.data()));
    return p;
}

// Colour that varies in every channel, with alpha from 1 to 255 (or opaque).
Pixels TestImage(int width, int height, int channels, int bits)
{
    // The pattern is fixed arithmetic, so repeated calls give the same picture and a test can
    // rebuild its input. Channels 0 to 2 are written unconditionally: the function is for pictures
    // of three or more channels.
    Pixels p{width, height, channels, bits, {}};
    p.values.resize(size_t(width) * height * channels);
    // One more than this is the modulus, 256 or 65536, so a remainder always fits the depth. At 16
    // bits pixel (2, 0) gets red 81006 % 65536 = 15470.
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

// The scratch folder supplies dir and Path(); this adds running the program in it and looking for
// what a failed run left there.
class Devhost : public ScratchFolder
{
protected:
    RunResult Tinctora(std::vector<std::string> args, const std::vector<std::string>& env = {}) const
    {
        // The vector is a copy of its own, so the program's path can be put in front without
        // touching the caller's arguments.
        args.insert(args.begin(), TINCTORA_DEVHOST_PATH);
        return RunProgram(args, dir, env);
    }

    // Files a failed run must not leave: the output, and no temporary of it.
    void ExpectNothingWritten(const std::string& output) const
    {
        EXPECT_FALSE(fs::exists(output)) << output;
        // Looks at the folder's own entries and not below them. Tests that write into a subfolder
        // check that the subfolder is empty themselves. rfind with position 0 compares the start
        // of the name only.
        for (const auto& entry : fs::directory_iterator(dir))
            EXPECT_EQ(entry.path().filename().string().rfind(".tinctora-", 0), std::string::npos)
                << entry.path();
    }
};

bool HaveFfmpeg()
{
    // The shell joins the two lookups with &&, so the status is 0 when both programs are on the
    // path; a single one is not enough for the clips.
    return std::system("command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1") == 0;
}

// ---------------------------------------------------------------------------
// The same grade straight through plugMain, on the shared test host's frame.
// ---------------------------------------------------------------------------
struct Param
{
    // Spelled exactly as the plug-in reports it, since GradeDirectly compares with case. The
    // program's own --set accepts other capitals, as "saturation=150" below shows.
    std::string name;
    // In the parameter's own units: 150 for a saturation, the option's index for a choice (Film
    // Print is 4), 1 for a switch that is on.
    float value;
};

// Grades an 8-bit straight-alpha RGBA image; answers 8-bit straight RGBA.
std::vector<uint16_t> GradeDirectly(const Pixels& image, const std::vector<Param>& params)
{
    // The library object lives to the end of the function, so the plug-in stays available for the
    // calls below, the last of which removes the instance.
    PluginLibrary plugin(TINCTORA_PLUGIN_PATH);
    EXPECT_TRUE(plugin.Loaded());
    TestGlContext context;
    // The GL calls below need a current context. Without one the result is empty, and the size
    // check in the calling test turns that into a failure.
    if (!CreateTestGlContext(context) || !MakeTestGlContextCurrent(context))
        return {};
    const int w = image.width, h = image.height;
    uint32_t viewport[4] = {0, 0, uint32_t(w), uint32_t(h)};
    void* instance = reinterpret_cast<void*>(plugin(CODE_INSTANTIATE_GL, FromPointer(viewport)));
    EXPECT_NE(reinterpret_cast<uint64_t>(instance), PLUG_FAILURE);
    for (const Param& p : params)
    {
        uint32_t index = 0;
        // A linear search over the 84 parameters that info also counts. An index of 84 means no
        // name matched, which the next check reports with the name that was asked for.
        while (index < 84 && std::string(reinterpret_cast<const char*>(plugin(CODE_GET_PARAMETER_NAME, index))) != p.name)
            ++index;
        EXPECT_LT(index, 84u) << p.name;
        // The value travels as a float packed into the record's field. Parameters are set in the
        // order given, so a later entry for the same name would be the one in force.
        ParamSetRecord record{index, FromFloat(p.value)};
        EXPECT_EQ(plugin(CODE_SET_PARAMETER, FromPointer(&record), instance), PLUG_SUCCESS);
    }

    // Premultiplied 16-bit texels, GL's bottom row first.
    std::vector<uint16_t> texels(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const uint16_t* s = &image.values[(size_t(y) * w + x) * 4];
            uint16_t* t       = &texels[(size_t(h - 1 - y) * w + x) * 4];
            // Straight 8-bit colour becomes premultiplied 16-bit. Colour 200 under alpha 128 gives
            // 200 / 255 * 128 / 255 * 65535 = 25801 and alpha 128 * 257 = 32896; the way back
            // gives 25801 / 32896 * 255 = 200 again.
            const double a    = s[3] / 255.0;
            for (int c = 0; c < 3; ++c)
                t[c] = static_cast<uint16_t>(std::lround(s[c] / 255.0 * a * 65535.0));
            t[3] = static_cast<uint16_t>(std::lround(a * 65535.0));
        }
    TestFrame frame;
    frame.CreateRgba16(w, h, texels);
    // The output has to be bound before the plug-in is asked to draw, and it is read back while
    // the context and the frame still exist.
    frame.BindOutput();
    EXPECT_EQ(plugin(CODE_PROCESS_OPENGL, FromPointer(&frame.record), instance), PLUG_SUCCESS);
    texels = frame.ReadOutputRgba16();
    // Order of release: the instance first, with its context still current, then the frame's GL
    // objects, and the context last.
    plugin(CODE_DEINSTANTIATE_GL, 0, instance);
    frame.Destroy();
    DestroyTestGlContext(context);

    std::vector<uint16_t> result(texels.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const uint16_t* t = &texels[(size_t(h - 1 - y) * w + x) * 4];
            uint16_t* r       = &result[(size_t(y) * w + x) * 4];
            for (int c = 0; c < 3; ++c)
                r[c] = t[3] == 0 ? 0 : static_cast<uint16_t>(std::lround(std::min(1.0, double(t[c]) / t[3]) * 255));
            // 65535 / 257 is 255, so this is the inverse of the scaling used on the way in.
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
    // The four files pair three and four channels with 8 and 16 bits. The sample type and the
    // channel count must survive the trip along with the values.
    for (const Case& c : {Case{"rgba8.png", 4, 8}, Case{"rgb8.tif", 3, 8}, Case{"rgba16.png", 4, 16},
                          Case{"rgb16.tif", 3, 16}})
    {
        SCOPED_TRACE(c.file);
        // Alpha starts at 1 in the 8-bit RGBA picture and is opaque in the 16-bit one, so the
        // pixel cleared below is the single one whose colour cannot be recovered.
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
        // The expectation is adjusted after the run: the transparent pixel should come back black,
        // and its three neighbours in the value array, red, green and blue, are cleared in the
        // reference to match.
        if (c.channels == 4 && c.bits == 8)
            input.at(0, 0, 0) = input.at(0, 0, 1) = input.at(0, 0, 2) = 0;
        // Differences are counted instead of asserted one at a time, so a failure shows how much
        // of the picture is wrong and not one message a value.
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
    // The two columns describe one grade twice, as a user types it and as numbers for the plug-in.
    // "Look=Film Print" must end as option 4 and "Zebra=on" as 1, so the program's parsing of
    // names is tested along with its pixels.
    const std::vector<Case> cases = {
        {{"saturation=150"}, {{"Saturation", 150}}},
        {{"Look=Film Print", "Vignette=-60", "Lift Level=20"}, {{"Look", 4}, {"Vignette", -60}, {"Lift Level", 20}}},
        // Zebra stripes run diagonally: a frame uploaded upside down shows them mirrored.
        {{"Exposure=1.5", "Zebra=on", "Zebra Level=70"}, {{"Exposure", 1.5f}, {"Zebra", 1}, {"Zebra Level", 70}}},
    };
    // The picture is 40 x 30 and not square, so that exchanged width and height cannot go
    // unnoticed.
    const Pixels input = TestImage(40, 30, 4, 8);
    WriteImage(Path("in.png"), input);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.sets[0]);
        // The cases reuse one output name; -y allows the file of the case before to be replaced.
        std::vector<std::string> args = {"grade", "-y", Path("in.png"), Path("out.png")};
        for (const std::string& s : c.sets)
            args.insert(args.end(), {"--set", s});
        RunResult r = Tinctora(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const Pixels graded              = ReadImage(Path("out.png"));
        const std::vector<uint16_t> want = GradeDirectly(input, c.params);
        // Has to come before the loop: an empty reference, as GradeDirectly gives without a GL
        // context, would otherwise pass without a single comparison.
        ASSERT_EQ(graded.values.size(), want.size());
        int worst = 0;
        size_t changed = 0;
        for (size_t i = 0; i < want.size(); ++i)
        {
            worst = std::max(worst, std::abs(int(graded.values[i]) - int(want[i])));
            changed += graded.values[i] != input.values[i];
        }
        EXPECT_LE(worst, 1);  // both round the same 16-bit texels, each in its own way
        // Guards against two paths that agree because neither did anything: more than 1200 of the
        // 4800 values must differ from the input.
        EXPECT_GT(changed, want.size() / 4) << "the grade did not change the picture";
    }
}

TEST_F(Devhost, OpaqueStillsGradeAsTheSixteenBitFramesDoWithinOneCode)
{
    // Opaque 8-bit colour goes to the GPU as 8-bit texels and 16-bit as it is read; both
    // against 16-bit texels from straight RGBA (--gpu-depth 16), with diagonal zebra
    // stripes and a vignette to show a frame turned or mirrored on the way.
    struct Case
    {
        const char* file;
        // The largest difference allowed, in codes of the file's depth: one code at 8 bits, none
        // at 16, where both runs must agree exactly.
        int bits, worst;
    };
    // Shared by both runs, so the upload format is the one thing that differs between them.
    const std::vector<std::string> sets = {"--set", "Look=Film Print", "--set", "Contrast=60", "--set",
                                           "Saturation=180", "--set", "Vignette=-60", "--set", "Zebra=on",
                                           "--set", "Zebra Level=70"};
    for (const Case& c : {Case{"rgb8.png", 8, 1}, Case{"rgb16.png", 16, 0}, Case{"rgb8.tif", 8, 1}})
    {
        SCOPED_TRACE(c.file);
        // 61 x 37 RGB makes rows of 183 bytes at 8 bits. That is no multiple of four, GL's default
        // row alignment, so an upload that forgot the alignment would come out skewed.
        Pixels input{61, 37, 3, c.bits, {}};
        input.values.resize(size_t(input.width) * input.height * 3);
        const double max = c.bits == 8 ? 255.0 : 65535.0;
        for (int y = 0; y < input.height; ++y)
            for (int x = 0; x < input.width; ++x)
            {
                // Dividing by the size less one makes the last column and row exactly 1. Red rises
                // to the right, green rises downward and blue falls towards the last corner, so
                // the four corners have four different colours.
                const double u = x / double(input.width - 1), v = y / double(input.height - 1);
                input.at(x, y, 0) = static_cast<uint16_t>(std::lround(u * max));
                input.at(x, y, 1) = static_cast<uint16_t>(std::lround(v * max));
                input.at(x, y, 2) = static_cast<uint16_t>(std::lround((1.0 - u * v) * max));
            }
        // The input itself is opaque three-channel data, which is what lets the default run choose
        // a shorter texel format than the one forced by --gpu-depth.
        WriteImage(Path(c.file), input);
        std::vector<std::string> byDefault = {"grade", Path(c.file), Path(std::string("short-") + c.file)};
        std::vector<std::string> sixteen   = {"grade", Path(c.file), Path(std::string("long-") + c.file),
                                              "--gpu-depth", "16"};
        byDefault.insert(byDefault.end(), sets.begin(), sets.end());
        sixteen.insert(sixteen.end(), sets.begin(), sets.end());
        for (const auto& args : {byDefault, sixteen})
        {
            const RunResult r = Tinctora(args);
            ASSERT_EQ(r.exitCode, 0) << r.err;
        }
        const Pixels got  = ReadImage(Path(std::string("short-") + c.file));
        const Pixels want = ReadImage(Path(std::string("long-") + c.file));
        ASSERT_EQ(got.channels, 3);
        ASSERT_EQ(got.bits, c.bits);
        ASSERT_EQ(got.values.size(), want.values.size());
        int worst      = 0;
        size_t changed = 0;
        for (size_t i = 0; i < want.values.size(); ++i)
        {
            // The default run is measured against the forced 16-bit run, and that one against the
            // input, so a grade that did nothing cannot pass as agreement.
            worst = std::max(worst, std::abs(int(got.values[i]) - int(want.values[i])));
            changed += want.values[i] != input.values[i];
        }
        EXPECT_LE(worst, c.worst);
        EXPECT_GT(changed, want.values.size() / 2) << "the grade did not change the picture";
    }
}

TEST_F(Devhost, PresetFileAndSetsApplyInOrder)
{
    const Pixels input = TestImage(16, 12, 4, 8);
    WriteImage(Path("in.png"), input);
    {
        std::ofstream preset(Path("warm.preset"));
        // The text tries what a hand-written preset may contain: a comment line, an empty line,
        // indentation, a comment after a value, no spaces around the equals sign and names in
        // other capitals.
        preset << "# warm and punchy\n\n  Temperature = 40   # warmer\nSaturation=10\nLOOK = cinema rich\n";
    }
    // --set comes after the preset, so Saturation ends at 150.
    RunResult r = Tinctora({"grade", Path("in.png"), Path("a.png"), "--preset", Path("warm.preset"), "--set",
                            "Saturation=150"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Saturation is 150 here and not the preset's 10, because the later setting replaces the
    // earlier one. "cinema rich" is option 2 of Look.
    const std::vector<uint16_t> want =
        GradeDirectly(input, {{"Temperature", 40}, {"Saturation", 150}, {"Look", 2}});
    const Pixels graded = ReadImage(Path("a.png"));
    ASSERT_EQ(graded.values.size(), want.size());
    // Stops at the first value that is off by more than one code and names its index, which avoids
    // hundreds of messages for one wrong setting.
    for (size_t i = 0; i < want.size(); ++i)
        ASSERT_LE(std::abs(int(graded.values[i]) - int(want[i])), 1) << "value " << i;
}

// ---------------------------------------------------------------------------
// Bad input: one clear line, the right status, no output left behind.
// ---------------------------------------------------------------------------

TEST_F(Devhost, BadInputGivesItsErrorAndStatusAndWritesNothing)
{
    // The input the cases share is valid, so an error in a case that names it comes from the other
    // arguments or the environment.
    WriteImage(Path("in.png"), TestImage(8, 8, 4, 8));
    {
        std::ofstream(Path("text.png")) << "not an image\n";
        // The explicit count of 16 carries the zero bytes in the literal into the file. A string
        // built without it would stop at the first of them and leave a file of five bytes.
        std::ofstream(Path("sound.wav")) << std::string("RIFF\x24\0\0\0WAVEfmt ", 16);
        // Ten bytes: the two of the UTF-16 mark and four letters of two bytes each. The program
        // has to recognise the encoding and say so, in place of complaining about an unknown
        // parameter name.
        std::ofstream(Path("utf16.preset")) << std::string("\xFF\xFEL\0o\0o\0k\0", 10);
    }
    struct Case
    {
        std::vector<std::string> args;
        // NAME=VALUE entries for this run. One case uses them to take the OpenGL driver away,
        // another to name the plug-in through the environment in place of --plugin.
        std::vector<std::string> env;
        // In the table 2 stands with a command line or preset text that is refused, and 1 with
        // files, plug-ins or a GL context that fail when used.
        int status;
        std::string message;
    };
    const std::string in = Path("in.png"), out = Path("out.png");
    // Misspelt names are worth testing for their answer, not just their refusal: "Saturaton" must
    // bring up "Saturation" as the nearest parameter.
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
        {{"grade", Path("sound.wav"), Path("out.mp4")}, {}, 1, "sound.wav: .wav files hold sound and no picture"},
        {{"grade", Path("sound.wav"), out}, {}, 1, "sound.wav: .wav files hold sound and no picture"},
        {{"grade", Path("clip.mp4"), Path("out.mp4")}, {}, 1, "cannot read " + Path("clip.mp4")},
        {{"grade", in, out}, {"__EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent.json"}, 1, "no OpenGL context"},
        {{"--plugin", TINCTORA_NOT_A_PLUGIN, "grade", in, out}, {}, 1, "exports no plugMain"},
        {{"grade", in, out}, {std::string("TINCTORA_PLUGIN=") + TINCTORA_NOT_A_PLUGIN}, 1, "exports no plugMain"},
        {{"--plugin", Path("text.png"), "info"}, {}, 1, "cannot load plug-in"},
        {{"--plugin", TINCTORA_FAILING_PLUGIN, "grade", in, out}, {}, 1,
         "instantiate-GL failed): Failing Effect: no GPU budget left for this instance"},
        {{"cube", Path("out.cube"), "--size", "130"}, {}, 2, "--size of a .cube file must be 2 to 129, not 130"},
        {{"frobnicate"}, {}, 2, "unknown command"},
        {{"grade", in}, {}, 2, "usage: tinctora grade IN OUT"},
        {{"info", "--bogus"}, {}, 2, "unknown option --bogus"},
        // The output's name is checked before any grading: a plug-in that cannot
        // grade is never reached.
        {{"--plugin", TINCTORA_FAILING_PLUGIN, "grade", in, Path("out.xyz")}, {}, 1,
         "cannot write " + Path("out.xyz") + ": no image format is written as \".xyz\""},
        {{"--plugin", TINCTORA_FAILING_PLUGIN, "looks", in, Path("sheet")}, {}, 1,
         "cannot write " + Path("sheet") + ": no extension to choose the file format by"},
        {{"--plugin", TINCTORA_FAILING_PLUGIN, "grade", in, Path("no/such/folder/out.png")}, {}, 1,
         "cannot write " + Path("no/such/folder/out.png") + ": No such file or directory"},
        {{"chart", Path("chart.xyz")}, {}, 1, "cannot write " + Path("chart.xyz")},
        {{"cube", Path("out.csp")}, {}, 2,
         "a LUT is written as .cube, .3dl, .clf or .png (Hald CLUT); " + Path("out.csp") + " has the extension .csp"},
        {{"cube", Path("out.cube"), "--ramp", "Exposure=0:1"}, {}, 2, "--ramp is not an option of cube"},
        {{"grade", in, out, "--input-transfer", "log"}, {}, 2, "--input-transfer must be auto, srgb or linear"},
        {{"grade", in, out, "--preset", Path("utf16.preset")}, {}, 2, "is UTF-16 text; save it as UTF-8"},
        {{"help", "frobnicate"}, {}, 2, "unknown command \"frobnicate\""},
    };
    for (const Case& c : cases)
    {
        std::string shown;
        for (const std::string& a : c.args)
            shown += a + " ";
        // Names the failing case by its arguments, since the checks below are the same lines for
        // the whole table.
        SCOPED_TRACE(shown);
        RunResult r = Tinctora(c.args, c.env);
        EXPECT_EQ(r.exitCode, c.status) << r.err;
        EXPECT_NE(r.err.find("tinctora: error: " ), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // One line of error, after any plug-in log lines.
        const std::string errorPart = r.err.substr(r.err.find("tinctora: error: "));
        // Counts from the error prefix onwards, because a plug-in may have logged lines before it.
        // One newline means the message is a single line and nothing follows it.
        EXPECT_EQ(std::count(errorPart.begin(), errorPart.end(), '\n'), 1) << r.err;
        // Checked in every round, although some cases name other outputs, because it also searches
        // the folder for temporaries.
        ExpectNothingWritten(out);
        ExpectNothingWritten(Path("out.cube"));
    }
}

// Clamping is a warning and not an error: status 0 and a finished picture. The last case is within
// the range 0 to 6 but falls between two options, so its warning names the option that was stored,
// 3, and speaks of no clamping.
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
        // The warning must begin with the setting as typed and go on with the stored value. For an
        // option the name follows the number, as in "clamped to 6 (Concert LED)", so a reader need
        // not look the index up.
        EXPECT_NE(r.err.find("tinctora: warning: --set " + c.set + ": " + c.warning), std::string::npos) << r.err;
        EXPECT_TRUE(fs::exists(Path("out.png")));
    }
}

// ---------------------------------------------------------------------------
// cube
// ---------------------------------------------------------------------------

struct Cube
{
    // Stays 0 when the file has no LUT_3D_SIZE line or cannot be opened, which the size checks in
    // the tests then report.
    int size = 0;
    std::vector<std::string> header;
    // Rows in file order. Red changes fastest, then green, then blue, so point (r, g, b) of a
    // lattice with n points a side is row r + g * n + b * n * n.
    std::vector<std::array<double, 3>> values;
};

// Sorts lines by their first character: empty and "#" lines are dropped, a letter starts a keyword
// line, and anything else must be a row of exactly three numbers.
Cube ReadCube(const std::string& path)
{
    Cube cube;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line))
    {
        if (line.empty() || line[0] == '#')
            continue;
        // The cast is required: isalpha is undefined for a negative char.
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
        // A fourth field means a malformed row. Trying to read one more word must fail for the row
        // to be accepted.
        EXPECT_FALSE(fields >> extra) << line;
        cube.values.push_back(v);
    }
    return cube;
}

// A default grade changes nothing, so each row must equal its own lattice coordinates. That checks
// order, size and precision together, with no second implementation to compare with.
TEST_F(Devhost, CubeOfTheDefaultGradeIsTheLatticeItselfRedFastest)
{
    // 129 points a side go through the plug-in in several tiles.
    for (int n : {2, 33, 65, 129})
    {
        SCOPED_TRACE(n);
        const std::string out = Path("id.cube");
        RunResult r           = Tinctora({"cube", out, "--size", std::to_string(n)});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        Cube cube = ReadCube(out);
        EXPECT_EQ(cube.size, n);
        EXPECT_NE(std::find(cube.header.begin(), cube.header.end(), "DOMAIN_MIN 0.0 0.0 0.0"), cube.header.end());
        EXPECT_NE(std::find(cube.header.begin(), cube.header.end(), "DOMAIN_MAX 1.0 1.0 1.0"), cube.header.end());
        // For 129 points a side this is 2,146,689 rows; a tile lost or repeated on the way would
        // show here or in the comparison below.
        ASSERT_EQ(cube.values.size(), size_t(n) * n * n);
        double worst = 0;
        for (size_t i = 0; i < cube.values.size(); ++i)
        {
            // Splits the row number into its three digits in base n. For n = 33, row 1 is (1/32,
            // 0, 0), row 33 is (0, 1/32, 0) and row 1089 is (0, 0, 1/32).
            const double expect[3] = {double(i % n) / (n - 1), double(i / n % n) / (n - 1),
                                      double(i / (n * n)) / (n - 1)};
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(cube.values[i][size_t(c)] - expect[c]));
        }
        // Tighter than 16-bit codes allow: 0.5 falls half a code from the nearest one, which is an
        // error of about 7.6e-6. The values must therefore be carried with more precision than
        // that.
        EXPECT_LT(worst, 2e-6);
    }
}

TEST_F(Devhost, CubeOfAGradeIsFiniteKeepsGreysAndLeavesOutSpatialParameters)
{
    // Two exports with the same colour settings; the second adds four parameters that have no
    // meaning for a single colour.
    RunResult plain = Tinctora({"cube", Path("a.cube"), "--set", "Saturation=170", "--set", "Exposure=0.5"});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    RunResult spatial = Tinctora({"cube", Path("b.cube"), "--set", "Saturation=170", "--set", "Exposure=0.5",
                                  "--set", "Sharpen=80", "--set", "Vignette=-50", "--set", "View=Split Compare",
                                  "--set", "Zebra=on"});
    ASSERT_EQ(spatial.exitCode, 0) << spatial.err;
    // Each of the four must be named in a warning of its own, so that a user learns which part of
    // the look is missing from the LUT.
    for (const char* name : {"Sharpen", "Vignette", "View", "Zebra"})
        EXPECT_NE(spatial.err.find(std::string("\"") + name + "\" depends on the pixel's place or only serves "
                                                              "monitoring; a LUT cannot represent it, ignored"),
                  std::string::npos)
            << spatial.err;
    // Equality of the whole text, comments included: the ignored parameters may not show in the
    // header either.
    EXPECT_EQ(ReadText(Path("a.cube")), ReadText(Path("b.cube")));

    Cube cube = ReadCube(Path("a.cube"));
    // No --size was given, so this also fixes the default of 33 points a side.
    ASSERT_EQ(cube.size, 33);
    ASSERT_EQ(cube.values.size(), 33u * 33 * 33);
    for (const auto& v : cube.values)
        for (double x : v)
            ASSERT_TRUE(std::isfinite(x) && x >= 0.0 && x <= 1.0) << x;
    // Saturation leaves greys grey; exposure lifts them.
    for (int k = 1; k < 33; ++k)
    {
        // Equal steps in red, green and blue are 1 + 33 + 1089 = 1123 rows apart, which walks the
        // grey diagonal. The last step, 32 * 1123 = 35936, is the final row, white.
        const auto& v = cube.values[size_t(k) * (1 + 33 + 33 * 33)];
        EXPECT_NEAR(v[0], v[1], 2e-3);
        EXPECT_NEAR(v[1], v[2], 2e-3);
        // Exposure may not darken a grey. The small allowance is for the top of the scale, where a
        // value already at 1 has nowhere to go.
        EXPECT_GT(v[1], k / 32.0 - 1e-3);
    }
    // A muted red moves away from grey: more saturated.
    const size_t mutedRed = 24 + 16 * 33 + 16 * 33 * 33;
    const auto& v         = cube.values[mutedRed];
    // The input colour is 24/32 red with 16/32 in the other two, a distance of 0.25 from grey on
    // this measure. The grade has to widen it to more than 0.3.
    EXPECT_GT(v[0] - (v[1] + v[2]) / 2, (24.0 - 16.0) / 32 * 1.2);
}

// A bad option must be caught from the command line and the file name alone. The plug-in used here
// cannot make an instance, so a run that got as far as grading would end with its error and status
// 1 instead of 2.
TEST_F(Devhost, LutOptionsAFormatDoesNotTakeAreRefusedBeforeAnyGrading)
{
    struct Case
    {
        std::string file;
        std::vector<std::string> options;
        std::string message;
    };
    // Each format has its own limits, and the message states them with the value that was refused.
    // Options that belong to another format are answered with the option to use, as --level for a
    // Hald CLUT and --size for .cube.
    const std::vector<Case> cases = {
        {"out.cube", {"--size", "1"}, "--size of a .cube file must be 2 to 129, not 1"},
        {"out.clf", {"--size", "130"}, "--size of a .clf file must be 2 to 129, not 130"},
        {"out.cube", {"--size", "33.5"}, "--size must be a whole number, not \"33.5\""},
        {"out.3dl", {"--size", "20"}, "--size of a .3dl file must be 17, 33 or 65, not 20"},
        {"out.3dl", {"--bits", "8"}, "--bits of a .3dl file must be 10, 12 or 16, not 8"},
        {"out.clf", {"--bits", "12"}, "--bits of a .clf file (16: half float, 32: float) must be 16 or 32, not 12"},
        {"out.png", {"--bits", "12"}, "--bits of a Hald CLUT (.png) must be 8 or 16, not 12"},
        {"out.png", {"--level", "17"}, "--level of a Hald CLUT must be 2 to 16, not 17"},
        {"out.png", {"--size", "33"}, "--size is not for a Hald CLUT (.png): --level L gives it L*L points a side"},
        {"out.cube", {"--level", "8"}, "--level is for a Hald CLUT (.png); .cube files take --size"},
        {"out.cube", {"--bits", "16"}, "--bits is not for .cube files, which hold decimals"},
        {"out.tif", {}, "a LUT is written as .cube, .3dl, .clf or .png (Hald CLUT); " + Path("out.tif") +
                            " has the extension .tif"},
        {"out", {}, "a LUT is written as .cube, .3dl, .clf or .png (Hald CLUT); " + Path("out") + " has no extension"},
    };
    for (const Case& c : cases)
    {
        std::vector<std::string> args = {"--plugin", TINCTORA_FAILING_PLUGIN, "lut", Path(c.file)};
        args.insert(args.end(), c.options.begin(), c.options.end());
        SCOPED_TRACE(c.message);
        // The failing plug-in fails when an instance is made: a grade never starts.
        RunResult r = Tinctora(args);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        // The position must be 0: stderr starts with this message, so not even a log line of the
        // plug-in came before it.
        EXPECT_EQ(r.err.rfind("tinctora: error: " + c.message, 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        ExpectNothingWritten(Path(c.file));
    }
}

TEST_F(Devhost, EveryLutFormatNamesTheGradeInItsOwnCommentField)
{
    // Reads a picture's description through OpenImageIO. If the file cannot be opened the reason
    // is returned as the text, so it appears in the message of the check that then fails.
    auto description = [](const std::string& path) -> std::string {
        auto in = OIIO::ImageInput::open(path);
        return in ? std::string(in->spec().get_string_attribute("ImageDescription")) : "unreadable: " + OIIO::geterror();
    };
    struct Case
    {
        std::string file;
        std::string expected;  // in the file's comment or description
        // How to get at the comment text. The two text formats are read whole, while the PNG keeps
        // it in an image attribute that has to be decoded.
        std::function<std::string(const std::string&)> read;
    };
    const std::vector<Case> cases = {
        {"a.3dl", "# Look = Film Print\n# Saturation = 120\n", ReadText},
        {"a.clf", "<Description>Look = Film Print</Description>\n    <Description>Saturation = 120</Description>",
         ReadText},
        {"a.png", "Look = Film Print\nSaturation = 120", description},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        RunResult r = Tinctora({"lut", Path(c.file), "--set", "Look=Film Print", "--set", "Saturation=120"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string text = c.read(Path(c.file));
        // Shows the first 600 characters on failure, enough for the header without printing a
        // whole table of numbers.
        EXPECT_NE(text.find(c.expected), std::string::npos) << text.substr(0, 600);
        EXPECT_NE(text.find("grade, exported by tinctora"), std::string::npos) << text.substr(0, 600);
    }
    // A .3dl does not say its scale, and OpenColorIO infers it from the largest value.
    RunResult dark = Tinctora({"lut", Path("dark.3dl"), "--set", "Exposure=-4"});
    ASSERT_EQ(dark.exitCode, 0) << dark.err;
    // Exposure -4 leaves the largest entry under 2048, half of the 12-bit range, so a reader
    // judging by that entry could assume a smaller scale. The file is still written with status 0;
    // the warning is the point of the check.
    EXPECT_NE(dark.err.find("no value reaches 2048 of the 12-bit scale"), std::string::npos) << dark.err;
}

// ---------------------------------------------------------------------------
// looks, chart, info
// ---------------------------------------------------------------------------

TEST_F(Devhost, LooksSheetHasTheOriginalAndEveryLookInTheOrderItPrints)
{
    // An opaque RGB input, so tiles can be compared with it code by code without any alpha in
    // between.
    const Pixels input = TestImage(40, 30, 3, 8);
    WriteImage(Path("in.png"), input);
    RunResult r = Tinctora({"looks", Path("in.png"), Path("sheet.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The printed rows are the key to the sheet. The tile checks below rely on the same order,
    // with Original and Off in the first two places.
    EXPECT_NE(r.out.find("row 1: Original | Off | Cinema Soft | Cinema Rich"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("row 2: Broadcast HD | Film Print | Natural Skin | Concert LED"), std::string::npos) << r.out;
    Pixels sheet = ReadImage(Path("sheet.png"));
    // Four columns and two rows of 40 x 30 tiles with 8-pixel gaps and a label strip.
    const int gap = 8, label = 28;
    // 4 * 40 + 5 * 8 = 200 wide and 2 * 58 + 3 * 8 = 140 high: gaps run around the outside as well
    // as between the tiles.
    ASSERT_EQ(sheet.width, 4 * 40 + 5 * gap);
    ASSERT_EQ(sheet.height, 2 * (30 + label) + 3 * gap);
    // Counts the values in which one tile differs from the input. Tile (1, 1) starts at x = 8 + 48
    // = 56 and y = 8 + 66 = 74; the 28 rows of its label below the picture are not compared.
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
    // Tiles 2 to 7 are the looks that do something. Tile 5, for example, is column 1 of row 1,
    // Film Print. More than 1200 of its 3600 values must have changed.
    for (int k = 2; k < 8; ++k)
        EXPECT_GT(tileDiffers(k % 4, k / 4), 40u * 30) << "tile " << k;
}

TEST_F(Devhost, ChartHasItsBandsAndATransparentGradient)
{
    RunResult r = Tinctora({"chart", Path("chart.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Pixels chart = ReadImage(Path("chart.png"));
    // The size is part of the layout: 480 rows are five bands of 96, and the sample rows below are
    // chosen to fall inside the bands they test.
    ASSERT_EQ(chart.width, 768);
    ASSERT_EQ(chart.height, 480);
    ASSERT_EQ(chart.channels, 4);
    EXPECT_EQ(chart.bits, 16);
    // Grey ramp from black to white, opaque.
    EXPECT_EQ(chart.at(0, 10, 0), 0);
    // Row 10 lies in the first band. Its last column must reach the full 16-bit code, so the ramp
    // ends at white and not one step before it.
    EXPECT_EQ(chart.at(767, 10, 1), 65535);
    // A ramp point away from both ends, where equal red and blue show that it is neutral and not
    // merely clipped.
    EXPECT_EQ(chart.at(300, 10, 0), chart.at(300, 10, 2));
    EXPECT_EQ(chart.at(300, 10, 3), 65535);
    // Saturated red among the primaries; the last band fades in from transparent.
    EXPECT_EQ(chart.at(40, 330, 0), 65535);
    // Row 330 is in the fourth band, rows 288 to 383; a saturated primary has nothing in the other
    // channels.
    EXPECT_EQ(chart.at(40, 330, 1), 0);
    // Row 470 is in the fifth band, the one part of the chart that is not opaque: alpha runs from
    // 0 at the left edge to full at the right.
    EXPECT_EQ(chart.at(0, 470, 3), 0);
    EXPECT_EQ(chart.at(767, 470, 3), 65535);
}

TEST_F(Devhost, InfoListsIdentityAndEveryParameterAsThePluginReportsIt)
{
    RunResult r = Tinctora({"info"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Whole lines as printed, spacing included, so a change of column widths fails here as well.
    // Those that end in a newline also fix that nothing follows the default value; adjacent
    // literals are joined into one expected line.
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
    // Two inputs from ffmpeg's test pattern: six numbered PNG frames, and a clip of one second at
    // 12 frames a second with a sine tone as its sound.
    const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc=size=32x24:rate=12 -frames:v 6 " + Path("f%02d.png") +
                             " && ffmpeg -v error -y -f lavfi -i testsrc=size=32x24:rate=12 -f lavfi -i "
                             "sine=frequency=440 -t 1 -shortest -c:v libx264 -pix_fmt yuv420p -c:a aac " +
                             Path("clip.mp4");
    ASSERT_EQ(std::system(make.c_str()), 0);
    // The graded sequence goes into a folder of its own, made before the run.
    fs::create_directory(Path("out"));

    RunResult r = Tinctora({"grade", Path("f%02d.png"), Path("out/g%02d.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("graded 6 frames"), std::string::npos) << r.out;
    for (int i = 1; i <= 6; ++i)
    {
        char name[16];
        // The number is formatted as the %02d in the sequence names formats it, so i = 1 gives
        // f01.png and out/g01.png.
        std::snprintf(name, sizeof name, "%02d.png", i);
        Pixels a = ReadImage(Path(std::string("f") + name)), b = ReadImage(Path(std::string("out/g") + name));
        // Compares the number of pixels and not of values, because the two files may have
        // different channel counts.
        ASSERT_EQ(a.values.size() / a.channels, b.values.size() / b.channels);
        // Each picture is stepped through with its own channel count, and the first three channels
        // must agree exactly.
        for (size_t p = 0; p < a.values.size() / a.channels; ++p)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(a.values[p * a.channels + c], b.values[p * b.channels + c]) << name;
    }

    // The ramp moves saturation from 0 at the start to 200 at the end, which makes the first frame
    // easy to judge without a reference picture.
    r = Tinctora({"grade", Path("clip.mp4"), Path("graded.mp4"), "--ramp", "Saturation=0:200"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.find("frame "), std::string::npos) << "no progress line when stderr is no terminal";
    const std::string probe = "ffprobe -v error -show_entries stream=codec_type,r_frame_rate,nb_frames -of csv=p=0 " +
                              Path("graded.mp4") + " > " + Path("probe.txt");
    ASSERT_EQ(std::system(probe.c_str()), 0);
    const std::string streams = ReadText(Path("probe.txt"));
    // The line reads type, rate and frame count: 12 frames a second for one second are 12 frames,
    // so none may be dropped or doubled.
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
        // Keeps the largest gap between red and green or green and blue over all pixels. A neutral
        // pixel has none, and a colourful test pattern left ungraded would go far past the limit
        // below.
        spread = std::max({spread, std::abs(v[0] - v[1]), std::abs(v[1] - v[2])});
    }
    EXPECT_LE(spread, 12);  // chroma subsampling and compression, no colour
}

// ---------------------------------------------------------------------------
// Writes checked end to end
// ---------------------------------------------------------------------------

namespace
{
// Environment that makes one step of writing files under `folder` fail (tests/devhost/failing_io.cpp).
std::vector<std::string> FailingWrites(const std::string& folder, const std::string& step, int error, long after = 0)
{
    // Starts from the variables that load the failing library into the program and adds what it
    // should do. Callers pass the folder without a slash; it is added here.
    std::vector<std::string> env = PreloadEnvironment(TINCTORA_FAILING_IO);
    env.insert(env.end(), {"TINCTORA_FAIL_UNDER=" + folder + "/", "TINCTORA_FAIL_AT=" + step,
                           "TINCTORA_FAIL_ERRNO=" + std::to_string(error), "TINCTORA_FAIL_AFTER=" + std::to_string(after)});
    return env;
}

std::string Shown(const std::vector<std::string>& args)
{
    // Leaves a space after each argument, the last one too. The callers below rely on it when they
    // append a step name or more shell text.
    std::string shown;
    for (const std::string& a : args)
        shown += a + " ";
    return shown;
}
}  // namespace

// Walks through the steps of saving a file, opening, writing, syncing, closing and renaming, and
// lets one fail in each run. Whatever the step, the user must get the same kind of message and an
// empty folder.
TEST_F(Devhost, AFailedWriteNamesTheOutputAndTheSystemsReasonAndLeavesNothing)
{
    WriteImage(Path("in.png"), TestImage(64, 48, 3, 8));
    const std::string in = Path("in.png"), out = Path("out");
    // The outputs get a folder of their own because failures are set by folder: the input beside
    // it stays readable.
    fs::create_directory(out);
    struct Case
    {
        // The output path must be the last argument, as the check of the message takes it from
        // there.
        std::vector<std::string> args;
        std::string step;
        int error;
        long after;  // bytes written before a write fails
    };
    // A limit of 0 fails the first write; 1000 or 4096 fails one after part of the file is out,
    // which leaves a partly written temporary to clean up.
    const std::vector<Case> cases = {
        {{"grade", in, out + "/a.png"}, "write", ENOSPC, 0},
        {{"grade", in, out + "/a.png"}, "write", ENOSPC, 1000},
        {{"grade", in, out + "/a.tif"}, "open", EACCES, 0},
        {{"grade", in, out + "/a.jpg"}, "fsync", EIO, 0},
        {{"grade", in, out + "/a.exr"}, "close", EIO, 0},
        {{"grade", in, out + "/a.png"}, "rename", EACCES, 0},
        {{"chart", out + "/chart.png"}, "write", ENOSPC, 4096},
        {{"looks", in, out + "/sheet.png"}, "write", ENOSPC, 0},
        {{"cube", out + "/grade.cube"}, "write", ENOSPC, 1000},
        {{"cube", out + "/grade.cube"}, "fsync", ENOSPC, 0},
        {{"lut", out + "/grade.png"}, "write", ENOSPC, 1000},
        {{"lut", out + "/grade.clf"}, "close", EIO, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Shown(c.args) + c.step);
        RunResult r = Tinctora(c.args, FailingWrites(out, c.step, c.error, c.after));
        EXPECT_EQ(r.exitCode, 1) << r.err;
        // The reason is built with strerror from the same error number that was injected, so the
        // expected words are the system's and not a copy kept in the test.
        EXPECT_NE(r.err.find("tinctora: error: cannot write " + c.args.back() + ": " + std::strerror(c.error)),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.out, "") << "no success message";
        // The message after << is evaluated only when the check fails, that is when the folder has
        // an entry, so the iterator it reads is then valid.
        EXPECT_TRUE(fs::is_empty(out)) << fs::directory_iterator(out)->path();
        // Starts the next case with an empty folder, so that one leftover file is not reported
        // again for all the cases after it.
        fs::remove_all(out);
        fs::create_directory(out);
    }
}

TEST_F(Devhost, AFullDiskIsAnErrorAndLeavesNothing)
{
    // A 32 KiB file system of its own, mounted in a private namespace.
    const std::string small = Path("small");
    fs::create_directory(small);
    const std::string mount = "mount -t tmpfs -o size=32k tmpfs " + small;
    // Tries the mount once before anything depends on it. unshare -rm gives the shell a user and a
    // mount namespace in which it may mount without being root; where the system forbids that, the
    // test is skipped.
    RunResult probe         = RunProgram({"unshare", "-rm", "sh", "-c", mount + " && echo mounted"}, dir);
    if (probe.out != "mounted\n")
        GTEST_SKIP() << "no tmpfs can be mounted here: " << probe.err;
    // 200 * 200 pixels of four 16-bit channels are 320,000 bytes before compression, against 32
    // KiB of room.
    WriteImage(Path("in.png"), TestImage(200, 200, 4, 16));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"grade", Path("in.png"), small + "/out.png"},
          std::vector<std::string>{"chart", small + "/chart.png"},
          std::vector<std::string>{"cube", small + "/grade.cube", "--size", "65"}})
    {
        SCOPED_TRACE(Shown(args));
        // The mount disappears with the shell that made it, so the program, its status and the
        // listing of the folder all have to come from one script. The arguments are joined with
        // spaces and split again by the shell, which works as long as the paths contain no spaces.
        const std::string script = mount + " && " + TINCTORA_DEVHOST_PATH + " " + Shown(args) +
                                   "; echo status $?; ls -A " + small;
        RunResult r = RunProgram({"unshare", "-rm", "sh", "-c", script}, dir);
        // Finds the output operand: it is argument 2 for grade, which has an input before it, and
        // argument 1 for chart and cube.
        EXPECT_NE(r.err.find("tinctora: error: cannot write " + args[1 + (args[0] == "grade")] +
                             ": No space left on device"),
                  std::string::npos)
            << r.err;
        // ls prints nothing for an empty folder, so this one line proves three things: status 1,
        // no success message and no file left.
        EXPECT_EQ(r.out, "status 1\n") << "a success message, or files left behind";
    }
}

// The signal is raised from inside a write, when a temporary file exists. The program must remove
// it before it ends.
TEST_F(Devhost, InterruptedWhileWritingLeavesNothing)
{
    WriteImage(Path("in.png"), TestImage(64, 48, 3, 8));
    const std::string out = Path("out");
    fs::create_directory(out);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"grade", Path("in.png"), out + "/a.png"},
          std::vector<std::string>{"cube", out + "/grade.cube"}})
    {
        SCOPED_TRACE(Shown(args));
        // Error number 0 here, since the step is meant to raise a signal, which the variable added
        // next selects.
        std::vector<std::string> env = FailingWrites(out, "write", 0);
        env.push_back("TINCTORA_FAIL_SIGNAL=" + std::to_string(SIGINT));
        RunResult r = Tinctora(args, env);
        // 128 plus the signal number is the shell's convention for a program ended by a signal:
        // SIGINT is 2, so 130.
        EXPECT_EQ(r.exitCode, 128 + SIGINT) << r.err;
        EXPECT_TRUE(fs::is_empty(out)) << fs::directory_iterator(out)->path();
    }
}

TEST_F(Devhost, StandardOutputThatCannotBeWrittenIsAnError)
{
    // Writes to /dev/full fail with "no space left". Buffered output may not meet that before the
    // final flush, so the program has to check the flush as well as the printing to notice it.
    RunResult r = RunProgram({"sh", "-c", std::string(TINCTORA_DEVHOST_PATH) + " info > /dev/full"}, dir);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("tinctora: error: cannot write standard output: No space left on device"),
              std::string::npos)
        << r.err;
}

// ---------------------------------------------------------------------------
// Metadata, orientation, greyscale, damaged files
// ---------------------------------------------------------------------------

namespace
{
// A minimal ICC profile header (display class, XYZ connection space) with one tag.
std::vector<unsigned char> IccProfile(const char* colourSpace)
{
    // 128 bytes of header, 4 for the tag count, 12 for the one tag entry and 20 for its data make
    // 164. Bytes that are not set below stay zero.
    std::vector<unsigned char> icc(164, 0);
    // ICC numbers are big-endian whatever the machine: put(8, 0x02100000) stores the bytes 02 10
    // 00 00.
    auto put = [&](size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k)
            icc[at + size_t(k)] = static_cast<unsigned char>(v >> (24 - 8 * k));
    };
    put(0, uint32_t(icc.size()));
    put(8, 0x02100000);
    std::memcpy(&icc[12], "mntr", 4);
    // Copies exactly four bytes, so the caller's name must have four characters; "RGB " needs its
    // space.
    std::memcpy(&icc[16], colourSpace, 4);
    std::memcpy(&icc[20], "XYZ ", 4);
    std::memcpy(&icc[36], "acsp", 4);
    put(68, 0xF6D6), put(72, 0x10000), put(76, 0xD32D);  // D50
    put(128, 1);
    std::memcpy(&icc[132], "wtpt", 4);
    // The entry points at its data: it starts at byte 144, directly behind the tag table, and is
    // 20 bytes long, which ends at the profile's last byte.
    put(136, 144), put(140, 20);
    std::memcpy(&icc[144], "XYZ ", 4);
    // The white point again, now as the tag's own value, behind the type name and four reserved
    // bytes. The numbers are fixed point with 16 fraction bits, so 0x10000 is 1.0.
    put(152, 0xF6D6), put(156, 0x10000), put(160, 0xD32D);
    return icc;
}

// A header without a profile gives an empty vector, so "no profile" can be compared like any other
// value.
std::vector<unsigned char> ProfileOf(const OIIO::ImageSpec& header)
{
    const OIIO::ParamValue* p = header.find_attribute("ICCProfile");
    if (p == nullptr)
        return {};
    const auto* bytes = static_cast<const unsigned char*>(p->data());
    // The attribute is an array of bytes, so the size of its type is the length of the whole
    // profile.
    return {bytes, bytes + p->type().size()};
}

// The bytes of a JPEG's quantisation table segments, which libjpeg derives from the quality.
std::string QuantisationTables(const std::string& path)
{
    const std::string data = ReadText(path);
    std::string tables;
    for (size_t at = data.find("\xFF\xDB"); at != std::string::npos && at + 4 < data.size();
         at = data.find("\xFF\xDB", at + 2))
    {
        // The two bytes behind the marker hold the length, high byte first, and count themselves
        // but not the marker. Length 67 therefore means a segment of 69 bytes. The casts keep
        // bytes above 127 from turning negative.
        const size_t length = size_t(uint8_t(data[at + 2])) << 8 | uint8_t(data[at + 3]);
        tables += data.substr(at, length + 2);
        // Tables stand before the scan data, where the same two bytes would mean nothing. npos is
        // larger than any position, so a file without a scan marker does not end the loop here.
        if (data.find("\xFF\xDA") < at)
            break;
    }
    return tables;
}
}  // namespace

// Where the stored picture's first pixel, the end of its first row and the start of
// its last row appear once upright, in the words of the TIFF and EXIF standards
// ("the 0th row represents the visual right-hand side, the 0th column the top").
TEST_F(Devhost, ExifOrientationIsAppliedSoThePictureComesOutUpright)
{
    struct Point
    {
        int x, y;
    };
    struct Case
    {
        int orientation;
        Point first, rowEnd, lastRow;
    };
    // Two different odd sizes: a turn by 90 degrees changes the shape, and no row or column can be
    // mistaken for another.
    const int w = 5, h = 3;  // stored size; 5 to 8 come out 3 x 5
    // Three corners are enough to fix any turn or mirror. Orientation 6, for example, puts the
    // first stored pixel at the top right (2, 0), the end of its row at the bottom right (2, 4)
    // and the start of the last row at (0, 0).
    const std::vector<Case> cases = {
        {1, {0, 0}, {4, 0}, {0, 2}}, {2, {4, 0}, {0, 0}, {4, 2}}, {3, {4, 2}, {0, 2}, {4, 0}},
        {4, {0, 2}, {4, 2}, {0, 0}}, {5, {0, 0}, {0, 4}, {2, 0}}, {6, {2, 0}, {2, 4}, {0, 0}},
        {7, {2, 4}, {2, 0}, {0, 4}}, {8, {0, 4}, {0, 0}, {2, 4}},
    };
    const Pixels input = TestImage(w, h, 3, 8);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.orientation);
        const std::string in = Path("in" + std::to_string(c.orientation) + ".tif");
        // The tag is written over unturned pixels, as a camera held sideways does, so the program
        // alone has to do the turning.
        WriteImage(in, input, [&](OIIO::ImageSpec& header) { header.attribute("Orientation", c.orientation); });
        RunResult r = Tinctora({"grade", in, Path("out.tif")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        OIIO::ImageSpec header;
        Pixels output = ReadImage(Path("out.tif"), &header);
        // The pixels are upright now, so the tag must be 1 or absent. If the old value stayed,
        // viewers would apply it again.
        EXPECT_EQ(header.get_int_attribute("Orientation", 1), 1) << "turned twice by a viewer";
        const bool turned = c.orientation >= 5;
        ASSERT_EQ(output.width, turned ? h : w);
        ASSERT_EQ(output.height, turned ? w : h);
        for (int sy = 0; sy < h; ++sy)
            for (int sx = 0; sx < w; ++sx)
            {
                // Moves from the first corner along both edges. For orientation 6, stored pixel
                // (1, 2) lands at x = 2 + 0 + 2 * (0 - 2) / 2 = 0 and y = 0 + 1 * 4 / 4 + 0 = 1.
                // The divisions are exact, as each edge spans either 0 or the full distance.
                const int x = c.first.x + sx * (c.rowEnd.x - c.first.x) / (w - 1) +
                              sy * (c.lastRow.x - c.first.x) / (h - 1);
                const int y = c.first.y + sx * (c.rowEnd.y - c.first.y) / (w - 1) +
                              sy * (c.lastRow.y - c.first.y) / (h - 1);
                for (int ch = 0; ch < 3; ++ch)
                    ASSERT_EQ(output.at(x, y, ch), input.values[(size_t(sy) * w + sx) * 3 + ch])
                        << "stored " << sx << "," << sy;
            }
    }
}

// Saving a JPEG again should cost as little as possible: the encoder settings are taken from the
// input, and the descriptive data goes along. The same input is also written as TIFF, where the
// metadata must survive but JPEG settings have no place.
TEST_F(Devhost, JpegKeepsItsProfileExifResolutionCommentQualityAndSubsampling)
{
    struct Case
    {
        const char* subsampling;
        int quality;
    };
    const std::vector<unsigned char> profile = IccProfile("RGB ");
    // Three pairs of subsampling and quality, so that a program using fixed settings of its own
    // could match one of them at best.
    for (const Case& c : {Case{"4:4:4", 90}, Case{"4:2:2", 75}, Case{"4:2:0", 60}})
    {
        SCOPED_TRACE(c.subsampling);
        WriteImage(Path("in.jpg"), TestImage(32, 24, 3, 8), [&](OIIO::ImageSpec& header) {
            header.attribute("ICCProfile", OIIO::TypeDesc(OIIO::TypeDesc::UINT8, int(profile.size())), profile.data());
            header.attribute("jpeg:subsampling", c.subsampling);
            // OpenImageIO takes the quality as part of the compression name, for example
            // "jpeg:90".
            header.attribute("Compression", "jpeg:" + std::to_string(c.quality));
            header.attribute("XResolution", 300.0f);
            header.attribute("YResolution", 300.0f);
            header.attribute("ResolutionUnit", "in");
            header.attribute("ImageDescription", "harbour at dusk");
            header.attribute("Exif:LensModel", "Wide 26mm");
            header.attribute("Exif:DateTimeOriginal", "2024:05:01 10:00:00");
        });
        for (const char* out : {"out.jpg", "out.tif"})
        {
            SCOPED_TRACE(out);
            // Saturation is changed so the picture is really graded and encoded anew; the metadata
            // must come through that.
            RunResult r = Tinctora({"grade", "-y", Path("in.jpg"), Path(out), "--set", "Saturation=120"});
            ASSERT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(r.err, "");
            OIIO::ImageSpec header;
            ReadImage(Path(out), &header);
            EXPECT_EQ(ProfileOf(header), profile);
            EXPECT_EQ(header.get_float_attribute("XResolution"), 300.0f);
            EXPECT_EQ(header.get_float_attribute("YResolution"), 300.0f);
            EXPECT_EQ(header.get_string_attribute("ImageDescription"), "harbour at dusk");
            EXPECT_EQ(header.get_string_attribute("Exif:LensModel"), "Wide 26mm");
            EXPECT_EQ(header.get_string_attribute("Exif:DateTimeOriginal"), "2024:05:01 10:00:00");
        }
        OIIO::ImageSpec header;
        ReadImage(Path("out.jpg"), &header);
        EXPECT_EQ(header.get_string_attribute("jpeg:subsampling"), c.subsampling);
        // A JPEG does not store its quality as a number. Equal quantisation tables are the
        // evidence that the output was encoded with the input's.
        EXPECT_EQ(QuantisationTables(Path("out.jpg")), QuantisationTables(Path("in.jpg")));
    }

    // PNG holds the profile but no EXIF: said on stderr, not silently lost; the
    // profile comes back out of the PNG.
    RunResult r = Tinctora({"grade", Path("in.jpg"), Path("out.png")});
    // The input is the last one written by the loop, 4:2:0 at quality 60; its metadata is the same
    // as in the other rounds.
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("png files do not hold EXIF and IPTC data"), std::string::npos) << r.err;
    OIIO::ImageSpec png;
    ReadImage(Path("out.png"), &png);
    EXPECT_EQ(png.get_string_attribute("ImageDescription"), "harbour at dusk");
    // 300 dots an inch are 11811.02 a metre. Stored as the whole number 11811 they read back as
    // 299.9994, hence the tolerance.
    EXPECT_NEAR(png.get_float_attribute("XResolution"), 300.0f, 0.01f);  // PNG stores dots per metre
    // A second trip through the program turns the PNG into a JPEG, whose profile ProfileOf can
    // read; if the PNG had lost it, nothing would arrive here.
    r = Tinctora({"grade", Path("out.png"), Path("back.jpg")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    OIIO::ImageSpec header;
    ReadImage(Path("back.jpg"), &header);
    EXPECT_EQ(ProfileOf(header), profile);

    // A depth the format cannot hold is said, not silently cut.
    WriteImage(Path("in16.png"), TestImage(8, 8, 3, 16));
    // A 16-bit input meets a format with 8 bits. The run succeeds, and the warning names both
    // sample types.
    r = Tinctora({"grade", Path("in16.png"), Path("out16.jpg")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("jpeg files do not hold uint16 values; written as uint8"), std::string::npos) << r.err;
}

// A JPEG file with an XMP packet in its own segment after the start-of-image marker,
// as cameras and editors write it.
void AddXmpSegment(const std::string& path, const std::string& packet)
{
    // The whole file is in memory before the stream at the end opens the same path and truncates
    // it.
    const std::string bytes     = ReadText(path);
    // The name that marks the segment as XMP ends with a zero byte, which has to be appended
    // separately because a literal would drop it.
    const std::string signature = std::string("http://ns.adobe.com/xap/1.0/") + '\0';
    // The length field counts its own two bytes, the name and the packet, but not the marker. It
    // is 16 bits wide, so together they may not exceed 65535.
    const size_t size           = 2 + signature.size() + packet.size();
    const std::string segment   = std::string("\xFF\xE1") + char(size >> 8) + char(size & 0xFF) + signature + packet;
    // The first two bytes are the start-of-image marker; the new segment goes directly behind them
    // and the rest follows unchanged.
    std::ofstream(path, std::ios::binary) << bytes.substr(0, 2) + segment + bytes.substr(2);
}

// What exiftool, a reader independent of OpenImageIO, finds in a file: "[GROUP] Tag: value" lines.
std::string ExiftoolLines(const std::string& path, const std::string& dir)
{
    // The options ask for plain tag names, the group of each and duplicates too, so a tag held in
    // two places is listed twice.
    return RunProgram({"/usr/bin/exiftool", "-S", "-G1", "-a", path}, dir).out;
}

TEST_F(Devhost, MetadataIsKeptAsFarAsTheFormatHoldsItAndWhatIsLeftOutIsNamed)
{
    // The test needs this one external reader. Checking with the library that wrote the files
    // could hide a tag which that library alone understands.
    if (!fs::exists("/usr/bin/exiftool"))
        GTEST_SKIP() << "exiftool (Debian libimage-exiftool-perl) reads the outputs";
    WriteImage(Path("in.jpg"), TestImage(32, 24, 3, 8), [&](OIIO::ImageSpec& header) {
        header.attribute("Exif:LensModel", "Wide 26mm");
        header.attribute("GPS:LatitudeRef", "N");
        header.attribute("GPS:LongitudeRef", "E");
        // Degrees, minutes and seconds, so the latitude is 43 degrees 40 minutes 30 seconds, which
        // exiftool prints in the same form.
        const float latitude[3] = {43, 40, 30}, longitude[3] = {4, 37, 45};
        header.attribute("GPS:Latitude", OIIO::TypeDesc(OIIO::TypeDesc::FLOAT, 3), latitude);
        header.attribute("GPS:Longitude", OIIO::TypeDesc(OIIO::TypeDesc::FLOAT, 3), longitude);
        header.attribute("IPTC:City", "Arles");
        header.attribute("Keywords", "harbour");
    });
    // xmp:Label is a field OpenImageIO does not know: only the packet kept whole carries it.
    AddXmpSegment(Path("in.jpg"),
                  "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
                  "<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/'><xmp:Label>Reviewed</xmp:Label>"
                  "</rdf:Description></rdf:RDF></x:xmpmeta>");
    // OpenImageIO's JPEG writer puts the lens model in the first directory rather than the EXIF one.
    const std::vector<std::string> everything = {"] LensModel: Wide 26mm", "[GPS] GPSLatitude: 43 deg 40' 30.00\"",
                                                 "[GPS] GPSLongitudeRef: East", "[GPS] GPSVersionID: 2.2.0.0",
                                                 "[IPTC] City: Arles",
                                                 "[IPTC] Keywords: harbour", "[XMP-xmp] Label: Reviewed"};
    // Makes sure the hand-made segment is readable in the input. Otherwise a missing label in an
    // output would be blamed on the program.
    ASSERT_NE(ExiftoolLines(Path("in.jpg"), dir).find("[XMP-xmp] Label: Reviewed"), std::string::npos);
    struct Case
    {
        const char* in;
        const char* out;
        std::vector<std::string> kept;  // exiftool lines of the output
        std::string warning;            // "" when nothing is left out
    };
    // The order matters: the third case reads out.tif, which the second one wrote. It shows that
    // GPS data is announced as lost when the input is a TIFF, while IPTC and XMP still pass.
    for (const Case& c : {
             Case{"in.jpg", "out.jpg", everything, ""},
             Case{"in.jpg", "out.tif", everything, ""},
             Case{"out.tif", "again.tif", {"[IPTC] City: Arles", "[XMP-xmp] Label: Reviewed"},
                  "out.tif: its GPS data is not carried over"},
             Case{"in.jpg", "out.png", {}, "png files do not hold EXIF, GPS, IPTC and XMP data; it is left out"},
             Case{"in.jpg", "out.exr", {}, "openexr files do not hold XMP data; it is left out"},
         })
    {
        SCOPED_TRACE(c.out);
        RunResult r = Tinctora({"grade", Path(c.in), Path(c.out), "--set", "Saturation=120"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // An empty warning demands an empty stderr: where everything is kept, the program must not
        // claim a loss.
        if (c.warning.empty())
            EXPECT_EQ(r.err, "");
        else
            EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
        const std::string found = ExiftoolLines(Path(c.out), dir);
        for (const std::string& line : c.kept)
            EXPECT_NE(found.find(line + "\n"), std::string::npos) << line << "\n" << found;
    }
}

TEST_F(Devhost, GreyscaleStaysGreyscaleUnlessTheGradeGivesItColour)
{
    struct Case
    {
        const char* file;
        int channels, bits;
        std::vector<std::string> sets;
        // 3 marks the case that turns into a colour picture. The warnings and the fate of the grey
        // profile are derived from this number below.
        int channelsOut;
    };
    // Saturation, exposure, contrast and a lift level treat equal channels alike, so those
    // pictures stay grey. Temperature shifts red against blue, which one channel cannot hold.
    const std::vector<Case> cases = {
        {"g8.png", 1, 8, {}, 1},
        {"g16.tif", 1, 16, {"Saturation=150", "Exposure=0.5"}, 1},
        {"ga8.png", 2, 8, {"Contrast=20"}, 2},
        {"g8.jpg", 1, 8, {"Lift Level=10"}, 1},
        {"g8.tif", 1, 8, {"Temperature=60"}, 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.sets.size()));
        Pixels input{16, 8, c.channels, c.bits, {}};
        for (int i = 0; i < 16 * 8; ++i)
        {
            // A ramp over 128 pixels: 0 to 254 at 8 bits and 0 to 63500 at 16, so neither depth
            // overflows.
            input.values.push_back(static_cast<uint16_t>(i * (c.bits == 8 ? 2 : 500)));
            if (c.channels == 2)
                input.values.push_back(static_cast<uint16_t>(128 + i % 128));
        }
        const std::vector<unsigned char> grey = IccProfile("GRAY");
        WriteImage(Path(c.file), input, [&](OIIO::ImageSpec& header) {
            header.attribute("ICCProfile", OIIO::TypeDesc(OIIO::TypeDesc::UINT8, int(grey.size())), grey.data());
        });
        std::vector<std::string> args = {"grade", Path(c.file), Path(std::string("out-") + c.file)};
        for (const std::string& s : c.sets)
            args.insert(args.end(), {"--set", s});
        RunResult r = Tinctora(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        OIIO::ImageSpec header;
        const Pixels output = ReadImage(Path(std::string("out-") + c.file), &header);
        EXPECT_EQ(output.channels, c.channelsOut);
        EXPECT_EQ(output.bits, c.bits);
        if (c.sets.empty())
        {
            // Without any settings the values must be the same codes, not just the same number of
            // channels.
            EXPECT_EQ(output.values, input.values);
        }
        const bool becameColour = c.channelsOut == 3;
        // Comparing two truths checks both directions: the warning must appear when colour was
        // gained and must be absent otherwise.
        EXPECT_EQ(r.err.find("is written as RGB") != std::string::npos, becameColour) << r.err;
        // A grey profile stays with a grey picture and cannot describe a colour one.
        EXPECT_EQ(r.err.find("ICC profile is left out") != std::string::npos, becameColour) << r.err;
        if (std::string(c.file).find(".png") == std::string::npos)  // OpenImageIO 2.4 reads none from PNG
        {
            // A profile for grey data on an RGB file would be wrong, so the colour output must
            // have none, and a grey output must have the very bytes that went in.
            EXPECT_EQ(ProfileOf(header), becameColour ? std::vector<unsigned char>{} : grey);
        }
    }
}

TEST_F(Devhost, ADamagedInputIsAnErrorNotAPartlyGreyPicture)
{
    for (const char* name : {"cut.jpg", "cut.png", "cut.tif"})
    {
        SCOPED_TRACE(name);
        const std::string whole = Path(std::string("whole-") + name);
        WriteImage(whole, TestImage(64, 64, 3, 8));
        const std::string data = ReadText(whole);
        // Keeps the first two thirds of a good file: it starts like a proper picture and ends too
        // early. A reader that filled the missing rows with grey would produce an output, and that
        // must not happen.
        std::ofstream(Path(name), std::ios::binary) << data.substr(0, data.size() * 2 / 3);
        RunResult r = Tinctora({"grade", Path(name), Path("out.png")});
        EXPECT_EQ(r.exitCode, 1) << r.err;
        // The message has to name the damaged input, and status 1 marks it as a failure with a
        // file.
        EXPECT_NE(r.err.find("tinctora: error: cannot read " + Path(name)), std::string::npos) << r.err;
        ExpectNothingWritten(Path("out.png"));
    }
}

// ---------------------------------------------------------------------------
// Linear and HDR inputs
// ---------------------------------------------------------------------------

namespace
{
// Expects three values a pixel, width * height * 3 in all. They are always passed as floats; the
// type parameter is what OpenImageIO converts them to in the file, such as half.
void WriteFloatImage(const std::string& path, int width, int height, const std::vector<float>& rgb,
                     OIIO::TypeDesc type = OIIO::TypeDesc::FLOAT)
{
    auto out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out) << OIIO::geterror();
    ASSERT_TRUE(out->open(path, OIIO::ImageSpec(width, height, 3, type)));
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, rgb.data()));
    ASSERT_TRUE(out->close());
}

std::vector<float> ReadFloatImage(const std::string& path)
{
    auto in = OIIO::ImageInput::open(path);
    EXPECT_TRUE(in) << OIIO::geterror();
    if (!in)
        return {};
    // Sized for three channels whatever the file holds, and the read below asks for channels 0 to
    // 2, so an alpha channel is left out.
    std::vector<float> rgb(size_t(in->spec_dimensions(0).image_pixels()) * 3);
    EXPECT_TRUE(in->read_image(0, 0, 0, 3, OIIO::TypeDesc::FLOAT, rgb.data()));
    return rgb;
}

float Encode(float linear)
{
    return linear <= 0.0031308f ? linear * 12.92f : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
}

float Decode(float encoded)
{
    return encoded <= 0.04045f ? encoded / 12.92f : std::pow((encoded + 0.055f) / 1.055f, 2.4f);
}
}  // namespace

// An EXR holds linear light: the chart in one holds the PNG chart's colours decoded,
// and tinctora (reading EXR as linear) grades it as the same picture.
TEST_F(Devhost, ChartInAnExrHoldsLinearLightThatGradesAsTheSamePicture)
{
    for (const char* name : {"chart.png", "chart.exr"})
    {
        RunResult r = Tinctora({"chart", Path(name)});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // Skipping the five letters of "chart" leaves the extension, so the outputs are graded.png
        // and graded.exr.
        r = Tinctora({"grade", Path(name), Path(std::string("graded") + (name + 5)), "--set", "Saturation=150"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
    }
    OIIO::ImageSpec header;
    ReadImage(Path("chart.exr"), &header);
    // The file must also say that it is linear, since a reader has to know that before it can show
    // the colours correctly.
    EXPECT_EQ(header.get_string_attribute("oiio:ColorSpace"), "Linear");
    struct Case
    {
        const char* png;
        const char* exr;
    };
    // The first pair compares the charts as drawn, the second the same two after grading. If the
    // EXR were graded without being encoded first, the second pair would drift apart.
    for (const Case& c : {Case{"chart.png", "chart.exr"}, Case{"graded.png", "graded.exr"}})
    {
        SCOPED_TRACE(c.exr);
        Pixels encoded                  = ReadImage(Path(c.png));
        const std::vector<float> linear = ReadFloatImage(Path(c.exr));
        ASSERT_EQ(linear.size(), size_t(encoded.width) * encoded.height * 3);
        float worst = 0.0f;
        for (int y = 0; y < 4 * 96; ++y)  // the opaque bands
            for (int x = 0; x < encoded.width; ++x)
                for (int k = 0; k < 3; ++k)
                    worst = std::max(worst, std::abs(Encode(linear[(size_t(y) * encoded.width + x) * 3 + k]) -
                                                     encoded.at(x, y, k) / 65535.0f));
        EXPECT_LT(worst, 2e-3f);  // half floats against 16 bits
    }
}

// The plug-in grades sRGB-encoded values: a linear EXR graded must equal the same
// values encoded, graded as sRGB, and decoded.
TEST_F(Devhost, LinearInputsAreGradedInThePluginsEncodingAndComeBackLinear)
{
    const int w = 16, h = 8;
    std::vector<float> linear(size_t(w) * h * 3);
    for (size_t k = 0; k < linear.size(); ++k)
        linear[k] = float((k * 37) % 101) / 100.0f;
    WriteFloatImage(Path("in.exr"), w, h, linear, OIIO::TypeDesc::HALF);
    // The reference starts from what the half floats kept, not from the exact numbers, so their
    // rounding does not count as an error of the grade.
    const std::vector<float> stored = ReadFloatImage(Path("in.exr"));  // as half holds them
    std::vector<float> encoded(stored.size());
    std::transform(stored.begin(), stored.end(), encoded.begin(), Encode);
    // Two TIFF references: one with the values encoded, for runs that must treat the input as
    // linear, and one with the same numbers unchanged, for the run told to take them as sRGB.
    WriteFloatImage(Path("encoded.tif"), w, h, encoded);
    WriteFloatImage(Path("raw.tif"), w, h, stored);

    struct Case
    {
        std::vector<std::string> transfer;
        const char* sameAs;  // graded as sRGB
        bool decode;
    };
    const std::string grade[] = {"--set", "Saturation=150", "--set", "Contrast=25"};
    // The first two cases must agree with the same reference: leaving the choice to the program
    // has to mean linear for an EXR. The third overrides it, so nothing is encoded or decoded on
    // the way.
    for (const Case& c : {Case{{}, "encoded.tif", true}, Case{{"--input-transfer", "linear"}, "encoded.tif", true},
                          Case{{"--input-transfer", "srgb"}, "raw.tif", false}})
    {
        SCOPED_TRACE(c.transfer.empty() ? "auto" : c.transfer[1]);
        std::vector<std::string> args = {"grade", Path("in.exr"), Path("out.exr")};
        args.insert(args.end(), std::begin(grade), std::end(grade));
        args.insert(args.end(), c.transfer.begin(), c.transfer.end());
        RunResult r = Tinctora(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        args = {"grade", Path(c.sameAs), Path("reference.tif")};
        args.insert(args.end(), std::begin(grade), std::end(grade));
        r = Tinctora(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;

        const std::vector<float> got = ReadFloatImage(Path("out.exr")), reference = ReadFloatImage(Path("reference.tif"));
        ASSERT_EQ(got.size(), reference.size());
        float worst = 0.0f, moved = 0.0f;
        for (size_t k = 0; k < got.size(); ++k)
        {
            // The reference was graded in encoded form, so it is decoded before it is compared
            // with a linear output.
            const float want = c.decode ? Decode(reference[k]) : reference[k];
            // The error is relative, but to no less than 0.05. For a wanted value of 0.01 that
            // allows 0.0001, where a plain ratio would fail on tiny differences near black.
            worst            = std::max(worst, std::abs(got[k] - want) / std::max(want, 0.05f));
            moved            = std::max(moved, std::abs(got[k] - stored[k]));
        }
        EXPECT_LT(worst, 2e-3f) << "relative, half precision";
        // Agreement alone could also mean that no run graded anything, so some value has to have
        // moved clearly.
        EXPECT_GT(moved, 0.05f) << "the grade changed nothing";
    }
}

// The plug-in works within 0 to 1, so a real grade cannot keep brighter values, and the user is
// told. The default grade has nothing to do and must pass them through without loss or warning.
TEST_F(Devhost, ValuesAboveOneAreKeptWhenUngradedAndClippedWithAWarningWhenGraded)
{
    std::vector<float> hdr(8 * 4 * 3);
    for (size_t k = 0; k < hdr.size(); ++k)
        hdr[k] = float(k % 24) / 6.0f;  // 0 to 3.83: 12 of the 32 pixels have a channel past 1
    WriteFloatImage(Path("in.exr"), 8, 4, hdr, OIIO::TypeDesc::HALF);

    RunResult r = Tinctora({"grade", Path("in.exr"), Path("same.exr")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<float> same = ReadFloatImage(Path("same.exr"));
    ASSERT_EQ(same.size(), hdr.size());
    for (size_t k = 0; k < hdr.size(); ++k)
        EXPECT_NEAR(same[k], hdr[k], hdr[k] * 2e-3f) << k;

    r = Tinctora({"grade", Path("in.exr"), Path("graded.exr"), "--set", "Exposure=0.5"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("tinctora: warning: " + Path("in.exr") + ": the grade clipped"), std::string::npos) << r.err;
    for (float v : ReadFloatImage(Path("graded.exr")))
        EXPECT_LE(v, 1.0f + 1e-3f);

    // The contact sheet grades every look: one warning for all of them.
    r = Tinctora({"looks", Path("in.exr"), Path("sheet.exr")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Looks for the warning once, then again behind the first find; the second search has to come
    // back empty although several looks were graded.
    const size_t first = r.err.find("the grade clipped");
    EXPECT_NE(first, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("the grade clipped", first + 1), std::string::npos) << r.err;
}

// Three kinds of odd values are told apart: infinity and NaN are replaced by 0 and reported as no
// colour, while an ordinary 2.0 is just too bright and counts as clipped when a grade is applied.
TEST_F(Devhost, NonFiniteValuesAreNamedAsSuchAndNotCountedAsClipped)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    // Four pixels in a row. The first is plain, the others have infinity, 2.0 and NaN in their red
    // channel, which are the indices 3, 6 and 9 checked at the end.
    const std::vector<float> values = {0.5f, 0.5f, 0.5f, inf, 0.2f, 0.2f, 2.0f, 0.3f, 0.3f, nan, 0.1f, 0.1f};
    WriteFloatImage(Path("in.tif"), 4, 1, values, OIIO::TypeDesc::FLOAT);
    struct Case
    {
        std::vector<std::string> sets;
        bool clipped;  // the value 2 is clipped by a grade, kept by the identity
    };
    for (const Case& c : {Case{{}, false}, Case{{"--set", "Saturation=120"}, true}})
    {
        SCOPED_TRACE(c.clipped ? "graded" : "identity");
        std::vector<std::string> args = {"grade", "-y", Path("in.tif"), Path("out.tif")};
        args.insert(args.end(), c.sets.begin(), c.sets.end());
        const RunResult r = Tinctora(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.err.find("2 of 4 pixels hold NaN or infinity, which are no colour; the plug-in takes those values "
                             "as 0"),
                  std::string::npos)
            << r.err;
        // One pixel and not two: counting the infinity as clipped would report the same pixel
        // under both headings.
        EXPECT_EQ(r.err.find("clipped 1 of 4 pixels") != std::string::npos, c.clipped) << r.err;
        const std::vector<float> out = ReadFloatImage(Path("out.tif"));
        ASSERT_EQ(out.size(), values.size());
        // The replacement also happens with the default grade, so a picture that is otherwise
        // passed through unchanged still loses its NaN and infinity.
        EXPECT_EQ(out[3], 0.0f);
        EXPECT_EQ(out[9], 0.0f);
        EXPECT_EQ(out[6], c.clipped ? 1.0f : 2.0f);
    }
}

// ---------------------------------------------------------------------------
// Conventions of the command line, presets and LUTs
// ---------------------------------------------------------------------------

TEST_F(Devhost, VersionHelpAndEndOfOptionsWorkAsInOtherTools)
{
    struct Case
    {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> out;  // each in stdout
    };
    // The expected texts are fragments, a usage line and some option names, so the wording of the
    // help can change without breaking the test.
    const std::vector<Case> cases = {
        {{"--version"}, 0, {"tinctora ", "OpenImageIO ", "plug-in Qelvo Tinctora 1.1"}},
        {{"--help"}, 0, {"usage: tinctora", "cube OUT.cube", "--input-transfer"}},
        {{"help"}, 0, {"usage: tinctora"}},
        {{"help", "grade"}, 0, {"usage: tinctora grade IN OUT", "--ramp NAME=FROM:TO", "--input-transfer MODE"}},
        {{"grade", "--help"}, 0, {"usage: tinctora grade IN OUT"}},
        {{"cube", "-h"}, 0, {"usage: tinctora cube OUT.cube", "--size N"}},
        {{"help", "lut"}, 0, {"usage: tinctora lut OUT.cube|.3dl|.clf|.png", "--level L", "--bits N", "Hald CLUT"}},
        {{"--help", "looks"}, 0, {"usage: tinctora looks IN OUT"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Shown(c.args));
        RunResult r = Tinctora(c.args);
        EXPECT_EQ(r.exitCode, c.status) << r.err;
        // A request for help or the version is a normal run. Anything on stderr would also disturb
        // a script that collects errors.
        EXPECT_EQ(r.err, "");
        for (const std::string& text : c.out)
            EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
    }
    // Per-command help lists only that command's options.
    EXPECT_EQ(Tinctora({"help", "cube"}).out.find("--ramp"), std::string::npos);

    // After "--", names that start with a dash are files.
    WriteImage(Path("-in.png"), TestImage(8, 8, 3, 8));
    // Both operands must start with a dash, so they are given relative to the scratch folder,
    // which the shell enters first. With exec the shell is replaced, and the status that comes
    // back is the program's.
    RunResult r = RunProgram(
        {"sh", "-c", "cd " + dir + " && exec " + TINCTORA_DEVHOST_PATH + " grade --set Saturation=120 -- -in.png -out.png"},
        dir);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The file exists under its dashed name only if the program took the operand as an output and
    // not as an option.
    EXPECT_TRUE(fs::exists(Path("-out.png")));
}

TEST_F(Devhost, PresetWithAByteOrderMarkReadsAsWithout)
{
    const Pixels input = TestImage(16, 12, 3, 8);
    WriteImage(Path("in.png"), input);
    // The three bytes at the start are the UTF-8 mark, written by some editors. Look stands
    // directly behind them on purpose: if they were not removed they would become part of the
    // first name.
    std::ofstream(Path("bom.preset")) << "\xEF\xBB\xBFLook = Film Print\nSaturation = 130\n";
    RunResult r = Tinctora({"grade", Path("in.png"), Path("a.png"), "--preset", Path("bom.preset")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = Tinctora({"grade", Path("in.png"), Path("b.png"), "--set", "Look=Film Print", "--set", "Saturation=130"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Compares decoded values and not file bytes, so the test depends on the pictures alone.
    EXPECT_EQ(ReadImage(Path("a.png")).values, ReadImage(Path("b.png")).values);
}

// The header is meant to be read and typed again, so an option appears by its name, "Film Print",
// and not as the number 4 that the plug-in stores.
TEST_F(Devhost, CubeHeaderNamesOptionsAndSwitchesAsTheUserWritesThem)
{
    RunResult r = Tinctora({"cube", Path("a.cube"), "--set", "Look=Film Print", "--set", "Saturation=120", "--set",
                            "Look Amount=50"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string text = ReadText(Path("a.cube"));
    // The newline in each expected line makes sure that the value ends there, so 120 may not be
    // printed as 120.000.
    for (const char* line : {"# Look = Film Print\n", "# Saturation = 120\n", "# Look Amount = 50\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << text.substr(0, 300);
}

// A text file without its '#' lines (a LUT's comments name the settings as given).
std::string WithoutComments(const std::string& text)
{
    // Lines that start with "#" are dropped and each remaining line gets one newline. Texts that
    // differ in their comments, or in whether the last line ends with a newline, then compare
    // equal.
    std::istringstream lines(text);
    std::string kept, line;
    while (std::getline(lines, line))
        if (line.rfind('#', 0) != 0)
            kept += line + "\n";
    return kept;
}

// A saved preset has to be a full replacement for the arguments it came from: the second run uses
// nothing else and must produce the same output. Both a picture and a LUT are tried, since both
// commands can save one.
TEST_F(Devhost, SavedPresetGivesTheSameGradeAndItsRefusalsWriteNothing)
{
    WriteImage(Path("in.png"), TestImage(16, 12, 4, 8));
    // Saturation twice (the later wins), an option by name, a value the plug-in clamps
    // and a number that six digits would round.
    std::ofstream(Path("base.preset")) << "Saturation = 10\nLook = cinema rich\n\nSaturation = 130\n";
    const std::vector<std::string> sets = {"--set", "Contrast=500", "--set", "Exposure=0.1234567"};
    struct Case
    {
        // Kept without the output operand, as the two runs write to different files and append
        // their own.
        std::vector<std::string> command;  // before the output operand
        const char* first;                 // output with --save-preset
        const char* second;                // output with --preset of the saved file
    };
    for (const Case& c : {Case{{"grade", Path("in.png")}, "a.png", "b.png"}, Case{{"lut"}, "a.cube", "b.cube"}})
    {
        SCOPED_TRACE(c.first);
        std::vector<std::string> args = c.command;
        // The base preset comes before the settings, so the saved file has to hold the result of
        // both and not a copy of either.
        args.insert(args.end(), {Path(c.first), "--preset", Path("base.preset"), "--save-preset", Path("saved.preset")});
        args.insert(args.end(), sets.begin(), sets.end());
        RunResult r = Tinctora(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string saved = ReadText(Path("saved.preset"));
        EXPECT_EQ(saved.rfind("# ", 0), 0u) << saved;
        // The values are those in force after everything was applied: the later Saturation, the
        // option in the plug-in's capitals, Contrast 500 clamped to 100, and Exposure with all its
        // digits. The newline in front ties each match to the start of a line.
        for (const char* line : {"\nSaturation = 130\n", "\nLook = Cinema Rich\n", "\nContrast = 100\n",
                                 "\nExposure = 0.1234567\n"})
            EXPECT_NE(saved.find(line), std::string::npos) << line << saved;
        // The overridden setting may not be saved as well, since the file would then set one name
        // twice.
        EXPECT_EQ(saved.find("Saturation = 10\n"), std::string::npos) << saved;

        args = c.command;
        args.insert(args.end(), {Path(c.second), "--preset", Path("saved.preset")});
        r = Tinctora(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");  // the saved values are the stored ones: nothing is clamped again
        // Comments are left out of the comparison because they may describe the settings
        // differently; the data has to match.
        EXPECT_EQ(WithoutComments(ReadText(Path(c.second))), WithoutComments(ReadText(Path(c.first))));
        // Removed so that the second round has to write its own file and cannot pass on the one
        // from the first.
        fs::remove(Path("saved.preset"));
    }

    // Refused before any work, each leaving no preset behind.
    struct Refusal
    {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    std::ofstream(Path("kept.preset")) << "Saturation = 90\n";
    // Four reasons to refuse: the preset would be the output itself, would overwrite the preset
    // being read, would replace an existing file against -n, or rests on a setting that does not
    // exist. The third has status 1, as it depends on what is on the disk.
    for (const Refusal& c : {
             Refusal{{"lut", Path("c.cube"), "--save-preset", Path("c.cube")}, 2, "is the output itself"},
             Refusal{{"grade", Path("in.png"), Path("c.png"), "--preset", Path("kept.preset"), "--save-preset",
                      Path("kept.preset")},
                     2, "never writes over its input"},
             Refusal{{"-n", "lut", Path("c.cube"), "--save-preset", Path("kept.preset")}, 1, "-n never replaces"},
             Refusal{{"grade", Path("in.png"), Path("c.png"), "--save-preset", Path("new.preset"), "--set", "Bogus=1"},
                     2, "unknown parameter"},
         })
    {
        SCOPED_TRACE(c.message);
        RunResult r = Tinctora(c.args);
        EXPECT_EQ(r.exitCode, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // The existing preset must keep its text in all four cases, including the two that name it
        // as the place to save.
        EXPECT_EQ(ReadText(Path("kept.preset")), "Saturation = 90\n");
        ExpectNothingWritten(Path("new.preset"));
        ExpectNothingWritten(Path("c.png"));
    }
}

TEST_F(Devhost, PresetSettingANameTwiceWarnsNamingBothLines)
{
    WriteImage(Path("in.png"), TestImage(8, 8, 3, 8));
    struct Case
    {
        const char* text;
        std::vector<std::string> warnings;  // after "tinctora: warning: PRESET"
    };
    // A name set once is silent. In the second case the capitals differ and lines in between are
    // skipped, yet line numbers 2 and 5 must still be those of the file. Three settings of one
    // name give two warnings, each pairing a line with the one before it.
    for (const Case& c : {
             Case{"Saturation = 120\n", {}},
             Case{"# warm\nSaturation = 120\nLook = 1\n\nsaturation = 90\n",
                  {":2 and PRESET:5 both set \"Saturation\"; the later wins"}},
             Case{"Exposure = 1\nExposure = 2\nExposure = 3\n",
                  {":1 and PRESET:2 both set \"Exposure\"", ":2 and PRESET:3 both set \"Exposure\""}},
         })
    {
        SCOPED_TRACE(c.text);
        const std::string preset = Path("p.preset");
        std::ofstream(preset) << c.text;
        RunResult r = Tinctora({"grade", "-y", Path("in.png"), Path("out.png"), "--preset", preset});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // Taken by value, because the placeholder in the text is replaced before the search.
        for (std::string warning : c.warnings)
        {
            // The path of the preset is put in place of the six letters of PRESET. The path before
            // the first line number is added in the check itself, so the full text reads path:2
            // and path:5.
            warning.replace(warning.find("PRESET"), 6, preset);
            EXPECT_NE(r.err.find("tinctora: warning: " + preset + warning), std::string::npos) << r.err;
        }
        // One line for each expected warning and no more, which also makes the first case demand
        // an empty stderr.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), long(c.warnings.size())) << r.err;
    }
}
