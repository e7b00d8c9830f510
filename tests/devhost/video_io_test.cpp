// Videos and image sequences through the tinctora program: what comes out is checked
// with ffprobe, ffmpeg and OpenImageIO against what went in. Every input is made here,
// small and short.

#include <gtest/gtest.h>
#include <unistd.h>

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <csignal>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness/run_program.h"

namespace
{
namespace fs = std::filesystem;

// The default grade leaves every pixel as it is, so outputs compare with inputs.
class VideoIo : public ::testing::Test
{
protected:
    // The temporary folder of one test, without a trailing slash. It stays empty until SetUp has
    // created the folder, and TearDown relies on that.
    std::string dir;

    // Skips the test when either program is missing, before a folder is made, so a skipped test
    // leaves nothing on disk.
    void SetUp() override
    {
        if (std::system("command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "the ffmpeg and ffprobe programs make and check the clips";
        // A writable array, because mkdtemp replaces the six X in place with the characters of the
        // name it created.
        char pattern[] = "/tmp/tinctora-video-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    // googletest calls this even after SetUp has skipped or failed, so dir may still be empty
    // here.
    void TearDown() override
    {
        if (!dir.empty())
            fs::remove_all(dir);
    }

    // Joins the names and does nothing else: no file is created and nothing is quoted. A path used
    // in a shell command needs its own quotes if the name holds spaces or characters special to
    // the shell.
    std::string Path(const std::string& name) const { return dir + "/" + name; }

    // Runs the program under test with the given arguments and extra environment entries of the
    // form NAME=value. args is taken by value because the program's path is put in front of it.
    RunResult Tinctora(std::vector<std::string> args, const std::vector<std::string>& env = {}) const
    {
        args.insert(args.begin(), TINCTORA_DEVHOST_PATH);
        return RunProgram(args, dir, env);
    }

    // Runs a shell command (ffmpeg making an input); its messages go to a log shown on failure.
    void Shell(const std::string& command) const
    {
        const std::string log = Path("shell.log");
        // A failed ASSERT returns from this helper and not from the test that called it. The test
        // goes on, and its later checks may then fail for want of the input. The log is written
        // anew by each call, so it shows this command's messages alone.
        ASSERT_EQ(std::system((command + " >" + log + " 2>&1").c_str()), 0) << command << "\n" << ReadText(log);
    }

    // ffmpeg with the usual quiet, overwrite prefix.
    void Ffmpeg(const std::string& arguments) const { Shell("ffmpeg -nostdin -v error -y " + arguments); }

    // ffprobe's csv answer for `entries` ("stream=codec_name,pix_fmt"), one line a stream.
    std::string Probe(const std::string& file, const std::string& entries, const std::string& select = "") const
    {
        // One answer file serves all calls, which is fine as it is read before the function
        // returns. A second call overwrites it.
        const std::string out = Path("probe.txt");
        // csv=p=0 drops the section name from the lines, so a size comes back as "48,64" and a
        // newline. With select "v:0" the answer is limited to the first video stream; left empty,
        // all streams answer.
        const std::string command = "ffprobe -v error " + (select.empty() ? "" : "-select_streams " + select + " ") +
                                    "-show_entries " + entries + " -of csv=p=0 '" + file + "' >" + out;
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return ReadText(out);
    }

    // The first frame as ffmpeg shows it (autorotated, by its colour tags), 8-bit RGB
    // unless `pixelFormat` names another layout.
    std::vector<uint8_t> FirstFrame(const std::string& file, const std::string& filter = "",
                                    const std::string& pixelFormat = "rgb24") const
    {
        const std::string out = Path("frame.raw");
        // The raw output has no header, so the byte count follows from size and layout: 64 x 48 in
        // rgb24 gives 9216 bytes, in yuv420p 4608. A filter, when given, can force the matrix and
        // range used for reading.
        const std::string command = "ffmpeg -nostdin -v error -y -i '" + file + "' -frames:v 1 " +
                                    (filter.empty() ? "" : "-vf " + filter + " ") +
                                    "-f rawvideo -pix_fmt " + pixelFormat + " '" + out + "'";
        // A failure is recorded but does not stop the function, which has a value to return. The
        // size checks of the callers then meet an empty or older frame.raw.
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        const std::string bytes = ReadText(out);
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    }

    // No output and no temporary file or folder of one, anywhere under the test folder.
    void ExpectNothingWritten(const std::string& output) const
    {
        // The output is tested by its own name; the loop below looks through all subfolders for
        // names that begin with ".tinctora-", since rfind with position 0 matches at the start
        // alone.
        EXPECT_FALSE(fs::exists(output)) << output;
        for (const auto& entry : fs::recursive_directory_iterator(dir))
            EXPECT_EQ(entry.path().filename().string().rfind(".tinctora-", 0), std::string::npos) << entry.path();
    }
};

// Mean absolute difference per byte, in 8-bit codes: {10, 20} against {13, 19} gives (3 + 1) / 2 =
// 2. Inputs that are empty or of different length return 1e9, so a caller's upper limit fails too
// and there is no division by zero.
double MeanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    EXPECT_EQ(a.size(), b.size());
    if (a.empty() || a.size() != b.size())
        return 1e9;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += std::abs(int(a[i]) - int(b[i]));
    return sum / double(a.size());
}

// Four flat quadrants of distinct colours: any turn or mirror moves them.
void WriteQuadrants(const std::string& path, int width, int height, int channels, OIIO::TypeDesc type,
                    float top = 1.0f)
{
    // Red, green, blue and alpha of the quadrants in the order top left, top right, bottom left,
    // bottom right. Pictures with one or three channels use the first values of a row.
    const float colours[4][4] = {{0.9f, 0.1f, 0.1f, 1.0f}, {0.1f, 0.8f, 0.2f, 0.5f}, {0.2f, 0.2f, 0.9f, 0.25f},
                                 {0.9f, 0.9f, 0.2f, 1.0f}};
    std::vector<float> pixels(size_t(width) * height * channels);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c)
            {
                // Both divisions are integer and give 0 or 1. In a 64 x 48 picture pixel (40, 30)
                // has 30 * 2 / 48 = 1 and 40 * 2 / 64 = 1, so it lies in quadrant 3. The brackets
                // matter: y has to be reduced to 0 or 1 before it is doubled.
                const int quadrant = (y * 2 / height) * 2 + x * 2 / width;
                float v            = colours[quadrant][c];
                if (c < 3 && quadrant == 3)
                    v *= top;  // values above 1 in float files
                // Adds a fine diagonal ripple of 0 to 0.006, about one and a half 8-bit codes at
                // most, so the quadrants are not perfectly flat. It goes on alpha too; sums above
                // 1 are clipped by the integer formats and kept by the float ones.
                pixels[(size_t(y) * width + x) * channels + c] = v + 0.001f * float((x + y) % 7);
            }
    auto out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out) << OIIO::geterror();
    OIIO::ImageSpec header(width, height, channels, type);
    // The colours are not multiplied by alpha. The attribute tells OpenImageIO so, and without it
    // the writer would take them as premultiplied and change them for formats that store plain
    // colour.
    if (channels == 4)
    {
        header.alpha_channel = 3;
        header.attribute("oiio:UnassociatedAlpha", 1);
    }
    ASSERT_TRUE(out->open(path, header)) << out->geterror();
    // The pixels are handed over as float, and OpenImageIO converts them to the type in the
    // header.
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()));
    // Closing can still write data, so its result is checked as well.
    ASSERT_TRUE(out->close());
}

struct Picture
{
    // Size, channel count and sample type as the file states them.
    OIIO::ImageSpec header;
    // Samples as float in row order with channels interleaved, whatever the depth of the file:
    // integer samples are scaled to 0..1, float ones may lie above 1. Empty if the file could not
    // be opened.
    std::vector<float> values;
};

// Reads the first picture of a file. Failures are recorded with EXPECT because ASSERT cannot be
// used in a function that returns a value; the caller then gets a picture without values and has
// to compare sizes before it indexes them.
Picture ReadPicture(const std::string& path)
{
    Picture p;
    OIIO::ImageSpec config;
    // Asks for colour as stored, not multiplied by alpha, to match what WriteQuadrants put in.
    // Otherwise the half-transparent quadrant would read back darker.
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::create(path, false, &config);
    EXPECT_TRUE(in) << path << ": " << OIIO::geterror();
    if (!in)
        return p;
    const bool opened = in->open(path, p.header, config);
    EXPECT_TRUE(opened) << path << ": " << in->geterror();
    if (!opened)
        return p;
    // 32 x 24 pixels with 4 channels make 3072 floats. The size has to be set first, as read_image
    // writes straight into the buffer.
    p.values.resize(size_t(p.header.width) * p.header.height * p.header.nchannels);
    EXPECT_TRUE(in->read_image(0, 0, 0, p.header.nchannels, OIIO::TypeDesc::FLOAT, p.values.data()));
    return p;
}

// ---------------------------------------------------------------------------
// Video decode: autorotation and the true size, timestamps, audio
// ---------------------------------------------------------------------------

TEST_F(VideoIo, RotatedClipComesOutUprightAtItsShownSize)
{
    WriteQuadrants(Path("q.png"), 64, 48, 3, OIIO::TypeDesc::UINT8);
    // Y'CbCr planes turn in their conversion; RGB goes through swscale, then turns in
    // 8-bit or 16-bit texels.
    struct Layout
    {
        const char* file;
        const char* codec;
        // Passed on as --gpu-depth, so the two RGB clips are turned once in 8-bit and once in
        // 16-bit texels.
        const char* gpuDepth;
    };
    const Layout layouts[] = {{"plain.mp4", "-c:v libx264 -pix_fmt yuv420p", "16"},
                              {"rgb8.mov", "-c:v png -pix_fmt rgb24", "8"},
                              {"rgb16.mov", "-c:v png -pix_fmt rgb48be", "16"}};
    struct Case
    {
        const char* rotate;
        const char* size;  // as shown
    };
    for (const Layout& layout : layouts)
    {
        Ffmpeg("-loop 1 -framerate 12 -i " + Path("q.png") + " -frames:v 3 " + layout.codec + " " +
               Path(layout.file));
        // A quarter turn swaps the shown sides, 64 x 48 becoming 48 x 64, while 180 and 0 keep
        // them. The case without rotation checks that nothing is turned needlessly.
        for (const Case c : {Case{"90", "48,64"}, Case{"180", "64,48"}, Case{"270", "48,64"}, Case{"0", "64,48"}})
        {
            SCOPED_TRACE(std::string(layout.file) + " rotate=" + c.rotate);
            const std::string in = Path(std::string("r") + c.rotate + "-" + layout.file), out = Path("out.mp4");
            // The rotation is a display matrix in the container, the pictures stay 64 x 48.
            Ffmpeg("-i " + Path(layout.file) + " -c copy -metadata:s:v:0 rotate=" + c.rotate + " " + in);
            RunResult r = Tinctora({"grade", in, out, "--gpu-depth", layout.gpuDepth});
            ASSERT_EQ(r.exitCode, 0) << r.err;
            // The size is that of the coded pictures, so it proves that the frames were turned and
            // not just tagged again.
            EXPECT_EQ(Probe(out, "stream=width,height", "v:0"), std::string(c.size) + "\n");
            // Looks for any digit but zero: an answer that is empty or says 0 passes, and 90, 180
            // or -90 would not.
            EXPECT_EQ(Probe(out, "stream_side_data=rotation", "v:0").find_first_of("123456789"), std::string::npos)
                << "the pictures are upright, so no rotation is left to apply";
            // ffmpeg's own autorotated picture of the input; a wrong turn swaps whole quadrants.
            EXPECT_LT(MeanDifference(FirstFrame(out), FirstFrame(in)), 3.0);
        }
    }
}

TEST_F(VideoIo, VariableFrameRateAndSoundKeepTheirTimestamps)
{
    // 30 fps with a 0.5 s and a 0.3 s pause: 3.1 s of pictures in 36 frames.
    const std::string in = Path("vfr.mp4"), out = Path("out.mkv");
    // setpts moves frames 10 and later by 0.5 s and frames 30 and later by another 0.3 s. The step
    // from frame 9 to frame 10 is thus 1/30 + 0.5 = 0.533 s. -fps_mode vfr keeps ffmpeg from
    // filling the pauses with repeated frames.
    Ffmpeg("-f lavfi -i testsrc=size=64x48:rate=30 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 3.2 "
           "-vf \"trim=end_frame=36,setpts='PTS+if(gte(N,10),0.5/TB,0)+if(gte(N,30),0.3/TB,0)'\" "
           "-fps_mode vfr -c:v libx264 -pix_fmt yuv420p -c:a aac " + in);
    RunResult r = Tinctora({"grade", in, out});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("graded 36 frames"), std::string::npos) << r.out;

    // Collects the presentation times of the packets of one stream, in seconds and ascending.
    auto times = [&](const std::string& file, const char* select) {
        std::string text = Probe(file, "packet=pts_time", select);
        std::vector<double> values;
        for (size_t at = 0; at < text.size();)
        {
            // For a last line without a newline end is npos; substr then takes the rest of the
            // text, and the step below moves to the end and stops the loop.
            size_t end             = text.find('\n', at);
            const std::string line = text.substr(at, end - at);
            // Lines without a time stand for side data of the packet before.
            if (line.find_first_of("0123456789") != std::string::npos)
                values.push_back(std::atof(line.c_str()));
            at = end == std::string::npos ? text.size() : end + 1;
        }
        // Packets are stored in decoding order, and with B-frames that is not the order of
        // showing. Sorted lists can be compared frame by frame.
        std::sort(values.begin(), values.end());
        return values;
    };
    // Matroska may move everything by the sound's lead-in; what counts is each time
    // after the first picture's, pictures and sound alike.
    const std::vector<double> before = times(in, "v:0"), after = times(out, "v:0");
    // ASSERT, because the loop below indexes both lists and the differences from the first element
    // need one to exist.
    ASSERT_EQ(before.size(), 36u);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_NEAR(after[i] - after[0], before[i] - before[0], 0.0015) << "frame " << i;
    // 35 steps of 1/30 s plus the two pauses of 0.8 s together give 1.967 s between the first and
    // the last picture. This holds the output to the intended times and not just to what the input
    // file reports.
    EXPECT_NEAR(after.back() - after.front(), 35.0 / 30.0 + 0.8, 0.002);
    // The sound is measured from the first picture and not from the first sound packet, so a shift
    // of the sound against the picture would show.
    const std::vector<double> soundBefore = times(in, "a:0"), soundAfter = times(out, "a:0");
    ASSERT_EQ(soundAfter.size(), soundBefore.size());
    for (size_t i = 0; i < soundBefore.size(); ++i)
        EXPECT_NEAR(soundAfter[i] - after[0], soundBefore[i] - before[0], 0.0015) << "sound packet " << i;
}

// ---------------------------------------------------------------------------
// Colour: the input's matrix and range both ways, and the output tagged
// ---------------------------------------------------------------------------

TEST_F(VideoIo, ColourConversionFollowsTheInputAndTheOutputIsTagged)
{
    struct Case
    {
        const char* name;
        // Size of the input; for untagged clips it decides which matrix is assumed.
        const char* size;
        const char* encode;     // how the input's YUV is made and tagged
        const char* tags;       // expected: range, matrix, transfer, primaries
        // A filter that names the matrix and range for ffmpeg where the file carries no full set
        // of tags. Left empty, ffmpeg goes by the tags of the input.
        const char* reference;  // how to read the input's true colour
    };
    // The first two inputs carry no colour tags and differ in size: 1280 x 720 is to be read as
    // BT.709 and 64 x 48 as BT.601, which ffprobe calls smpte170m. The other two state their
    // matrix and range, and the output has to repeat them, BT.709 at the same small size included.
    const Case cases[] = {
        {"untagged HD is BT.709", "1280x720", "-vf scale=out_color_matrix=bt709:out_range=tv",
         "tv,bt709,bt709,bt709", "scale=in_color_matrix=bt709:in_range=tv"},
        {"untagged SD is BT.601", "64x48", "-vf scale=out_color_matrix=bt601:out_range=tv",
         "tv,smpte170m,smpte170m,smpte170m", "scale=in_color_matrix=bt601:in_range=tv"},
        {"tagged BT.709 full range", "64x48",
         "-vf scale=out_color_matrix=bt709:out_range=pc -color_range pc -colorspace bt709 -color_primaries bt709 "
         "-color_trc bt709",
         "pc,bt709,bt709,bt709", ""},
        {"tagged BT.2020 10-bit", "64x48",
         "-vf scale=out_color_matrix=bt2020:out_range=tv -colorspace bt2020nc -color_primaries bt2020 "
         "-color_trc bt2020-10 -pix_fmt yuv420p10le",
         "tv,bt2020nc,bt2020-10,bt2020", "scale=in_color_matrix=bt2020:in_range=tv"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string in = Path("colour.mp4"), out = Path("out.mp4");
        // A cyan whose YUV differs a lot between the matrices.
        Ffmpeg(std::string("-f lavfi -i color=c=0x0DD1B9:size=") + c.size + ":rate=25 -frames:v 2 " + c.encode +
               " -c:v libx264 " + (std::string(c.encode).find("pix_fmt") == std::string::npos ? "-pix_fmt yuv420p " : "") +
               in);
        RunResult r = Tinctora({"grade", in, out});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // ffprobe answers with range, matrix, transfer and primaries in that order, which is also
        // the order within the tags text.
        EXPECT_EQ(Probe(out, "stream=color_range,color_space,color_transfer,color_primaries", "v:0"),
                  std::string(c.tags) + "\n");
        // The input is read with the stated reference and the output by its own tags. Pixels that
        // were converted well but tagged wrongly would therefore differ here as much as a wrong
        // conversion.
        const std::vector<uint8_t> want = FirstFrame(in, c.reference), got = FirstFrame(out);
        EXPECT_LT(MeanDifference(got, want), 1.5);
    }
}

// ---------------------------------------------------------------------------
// The output codec, pixel format and depth
// ---------------------------------------------------------------------------

// Graded with no change, 4:2:0 keeps its chroma: each chroma sample is spread over its
// pixels on the way in and they are averaged on the way out, so a generation does not
// soften it.
TEST_F(VideoIo, AnUnchangedGradeKeepsSubsampledChroma)
{
    // Both sides are even, as 4:2:0 stores one chroma sample for two by two pixels.
    const int w = 256, h = 144;
    const std::string in = Path("in.mkv"), out = Path("out.mkv");
    // FFV1 is lossless, so the input adds no coding error of its own to the comparison below.
    Ffmpeg("-i '" TINCTORA_SOURCE_DIR "/samples/astronaut.png' -vf scale=256:144 -pix_fmt yuv420p -c:v ffv1 " + in);
    RunResult r = Tinctora({"grade", in, out});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<uint8_t> want = FirstFrame(in, "", "yuv420p"), got = FirstFrame(out, "", "yuv420p");
    // In yuv420p a frame has w * h luma bytes and two chroma planes of a quarter each: 36864 + 2 x
    // 9216 = 55296.
    ASSERT_EQ(want.size(), size_t(w * h * 3 / 2));
    ASSERT_EQ(got.size(), want.size());
    // The luma plane comes first, then the two chroma planes, so one iterator in each frame parts
    // brightness from colour.
    const auto lumaEnd = want.begin() + w * h, gotLumaEnd = got.begin() + w * h;
    // Luma and chroma have their own limits. Taken together, the larger luma plane would dilute an
    // error in the chroma to two thirds or less of its size.
    EXPECT_LT(MeanDifference({want.begin(), lumaEnd}, {got.begin(), gotLumaEnd}), 0.15);
    EXPECT_LT(MeanDifference({lumaEnd, want.end()}, {gotLumaEnd, got.end()}), 0.15);
}

// A graded flat colour is one code per plane in an 8-bit output: 16-bit frames are
// rounded to 8 bits, not narrowed through a dither pattern the encoder must then keep.
TEST_F(VideoIo, FlatColoursStayFlatInAnEightBitOutput)
{
    const int w = 64, h = 48;
    for (const char* colour : {"0x808080", "0x3060a0", "0xd0b090"})
    {
        SCOPED_TRACE(colour);
        const std::string in = Path("flat.mkv"), out = Path("out.mkv");
        Ffmpeg(std::string("-f lavfi -i color=c=") + colour + ":size=64x48:rate=12 -frames:v 1 -pix_fmt yuv420p "
               "-c:v ffv1 " + in);
        // The settings move the colour to values that need not fall on whole 8-bit codes, which is
        // where a dither pattern would appear.
        RunResult r = Tinctora({"grade", in, out, "--set", "Exposure=0.37", "--set", "Saturation=130"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::vector<uint8_t> got = FirstFrame(out, "", "yuv420p");
        ASSERT_EQ(got.size(), size_t(w * h * 3 / 2));
        // For 64 x 48 the first chroma plane starts at byte 3072 and the second 768 bytes later.
        const auto u = got.begin() + w * h, v = u + w * h / 4;
        // A plane is flat when as many samples equal its first one as it has samples. Which value
        // that is does not matter here, so a small shift in the colour passes.
        for (auto [first, last] : {std::pair{got.begin(), u}, std::pair{u, v}, std::pair{v, got.end()}})
            EXPECT_EQ(std::count(first, last, *first), last - first) << "plane " << (first - got.begin());
    }
}

// Each case makes a clip, grades it with the default settings and probes what the output stream
// has become. The container given by the output's name and the options decide together with the
// input: what the container can hold is kept, and the rest is replaced by a codec suited to it.
TEST_F(VideoIo, CodecPixelFormatAndDepthComeFromTheInputOrTheOptions)
{
    struct Case
    {
        const char* name;
        const char* make;  // ffmpeg output options for the input
        const char* in;
        const char* out;
        std::vector<std::string> options;
        const char* stream;   // codec_name,width,height,pix_fmt
        const char* warning;  // on stderr, or "" for none
    };
    // The two odd cases differ in the codec of the input. FFV1 into .mp4 becomes 4:2:0 H.264,
    // which needs even sides, so 63 x 47 grows to 64 x 48. H.264 in 4:4:4 going to .mkv keeps its
    // layout and so its odd size.
    const Case cases[] = {
        {"10-bit H.264 stays 10-bit", "-c:v libx264 -pix_fmt yuv420p10le", "in.mkv", "out.mp4", {},
         "h264,64,48,yuv420p10le", ""},
        {"ProRes stays ProRes in .mov, with its profile", "-c:v prores_ks -profile:v 3 -pix_fmt yuv422p10le",
         "in.mov", "out.mov", {}, "prores,64,48,yuv422p10le", ""},
        {"10-bit ProRes into .mp4 becomes 10-bit HEVC", "-c:v prores_ks -profile:v 2 -pix_fmt yuv422p10le",
         "in.mov", "out.mp4", {}, "hevc,64,48,yuv420p10le", ""},
        {".avi gets MPEG-4 part 2 at a fine quantiser", "-c:v libx264 -pix_fmt yuv420p", "in.mp4", "out.avi", {},
         "mpeg4,64,48,yuv420p", ""},
        {"odd 4:4:4 into .mp4 is padded to 4:2:0", "-c:v ffv1 -vf format=yuv444p,crop=63:47:0:0", "in.mkv",
         "out.mp4", {}, "h264,64,48,yuv420p", "63 x 47 is padded to 64 x 48"},
        {"odd 4:4:4 H.264 keeps its own layout", "-c:v libx264 -vf format=yuv444p,crop=63:47:0:0", "in.mkv",
         "out.mkv", {}, "h264,63,47,yuv444p", ""},
        {"--codec and --crf", "-c:v libx264 -pix_fmt yuv420p", "in.mp4", "out.mp4",
         {"--codec", "libx265", "--crf", "22", "--encoder-option", "preset=ultrafast"}, "hevc,64,48,yuv420p", ""},
        {"--pix-fmt", "-c:v libx264 -pix_fmt yuv420p", "in.mp4", "out.mkv", {"--pix-fmt", "yuv422p10le"},
         "h264,64,48,yuv422p10le", ""},
        {"--codec of a lossless codec", "-c:v libx264 -pix_fmt yuv420p", "in.mp4", "out.mkv", {"--codec", "ffv1"},
         "ffv1,64,48,yuv420p", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string in = Path(c.in), out = Path(c.out);
        // Four frames of a moving test pattern. The case's options come before the file name,
        // where ffmpeg applies them to the output.
        Ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=12 -frames:v 4 " + std::string(c.make) + " " + in);
        std::vector<std::string> args = {"grade", in, out};
        args.insert(args.end(), c.options.begin(), c.options.end());
        RunResult r = Tinctora(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // ffprobe prints the fields in its own order and not in the order asked: width and height
        // stand before pix_fmt in the expected text.
        EXPECT_EQ(Probe(out, "stream=codec_name,pix_fmt,width,height", "v:0"), std::string(c.stream) + "\n");
        if (*c.warning != '\0')
        {
            EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
        }
        else
        {
            // ProRes's ringing at testsrc2's sharp edges leaves sub-blacks, which are
            // rightly named; no other warning.
            std::istringstream lines(r.err);
            // Lines without the word "warning", such as notes, are let through.
            for (std::string line; std::getline(lines, line);)
                EXPECT_TRUE(line.find("warning") == std::string::npos ||
                            line.find("outside the legal range") != std::string::npos)
                    << line;
        }
        // Good quality whatever the codec: close to the input (padding aside).
        if (std::string(c.make).find("crop") == std::string::npos)
        {
            // Inputs made with a crop are left out: a padded output has 64 x 48 x 3 bytes against
            // 63 x 47 x 3, and MeanDifference treats different lengths as a failure.
            EXPECT_LT(MeanDifference(FirstFrame(out), FirstFrame(in)), 6.0);
        }
        // Several cases share these names. Without the removal the next run would find an older
        // output and report its replacement on stderr.
        fs::remove(in);
        fs::remove(out);
    }
    // ProRes keeps the input's profile.
    Ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=12 -frames:v 2 -c:v prores_ks -profile:v 1 " + Path("lt.mov"));
    // Profile 1 is the one ffprobe calls LT. The profiles used above say nothing about this, as
    // their checks stop at codec and pixel format.
    ASSERT_EQ(Tinctora({"grade", Path("lt.mov"), Path("lt-out.mov")}).exitCode, 0);
    EXPECT_EQ(Probe(Path("lt-out.mov"), "stream=profile", "v:0"), "LT\n");
}

// ---------------------------------------------------------------------------
// Audio and subtitles
// ---------------------------------------------------------------------------

TEST_F(VideoIo, SoundAndSubtitlesAreCopiedReencodedOrRefusedByName)
{
    {
        // The two streams live in a block of their own, so both files are closed and complete
        // before ffmpeg reads them.
        std::ofstream srt(Path("text.srt"));
        srt << "1\n00:00:00,000 --> 00:00:00,500\nHello\n";
        std::ofstream chapters(Path("chapters.txt"));
        chapters << ";FFMETADATA1\ntitle=Rushes\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=400\ntitle=Intro\n"
                    "[CHAPTER]\nTIMEBASE=1/1000\nSTART=400\nEND=1000\ntitle=Main\n";
    }
    // Inputs 0 to 3 become the streams of the same numbers: video, AAC sound, PCM sound and SubRip
    // text, and the messages below count them that way. Input 4 is not mapped; it supplies the
    // title and the chapters.
    Ffmpeg("-f lavfi -i testsrc=size=64x48:rate=12 -f lavfi -i sine=frequency=440 -f lavfi -i "
           "sine=frequency=880:sample_rate=8000 -i " + Path("text.srt") + " -i " + Path("chapters.txt") +
           " -map 0 -map 1 -map 2 -map 3 -map_metadata 4 -map_chapters 4 -t 1 -c:v libx264 -pix_fmt yuv420p "
           "-c:a:0 aac -c:a:1 pcm_s16le -c:s subrip -metadata:s:a:0 language=fin " + Path("in.mkv"));
    Ffmpeg("-f lavfi -i testsrc=size=64x48:rate=12 -f lavfi -i sine=frequency=440 -t 1 -c:v libx264 "
           "-pix_fmt yuv420p -c:a aac " + Path("in.mp4"));
    // The content does not matter, as ffmpeg attaches the file as it is. The mimetype is given
    // with it because the Matroska writer asks for one.
    std::ofstream(Path("font.ttf")) << "not much of a font";
    Ffmpeg("-i " + Path("in.mp4") + " -attach " + Path("font.ttf") + " -metadata:s:t mimetype=font/ttf -c copy " +
           Path("attached.mkv"));
    struct Case
    {
        const char* name;
        const char* in;
        const char* out;
        // Expected exit status. A case with a status other than 0 has no stream list, as no output
        // may exist.
        int status;
        const char* streams;  // codec_name,codec_type lines
        const char* message;  // on stderr
    };
    // The same input goes to Matroska, which can hold its four streams, and to MP4, where the
    // subtitle stops the run. A sound codec that does not fit is re-encoded with a message, and an
    // attachment is left out with one.
    const Case cases[] = {
        {"Matroska takes every stream as it is", "in.mkv", "out.mkv", 0,
         "h264,video\naac,audio\npcm_s16le,audio\nsubrip,subtitle\n", ""},
        {"WebM takes no AAC: it becomes Opus", "in.mp4", "out.webm", 0, "vp9,video\nopus,audio\n",
         "audio stream 1 (aac) is re-encoded as libopus"},
        {"an attachment is named by its file when left out", "attached.mkv", "attached-out.mkv", 0,
         "h264,video\naac,audio\n", "attachment stream 2 (font.ttf, font/ttf) is not carried over"},
        {"MP4 takes no SubRip", "in.mkv", "out.mp4", 1, "",
         "a mp4 file cannot hold subtitle stream 3 (subrip)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string out = Path(c.out);
        RunResult r = Tinctora({"grade", Path(c.in), out});
        ASSERT_EQ(r.exitCode, c.status) << r.err;
        // An empty message is found at position 0, so cases without one pass this line.
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // For a refused case the error has to name the output and nothing may be left on disk. The
        // checks after this block need an output, hence the continue.
        if (c.status != 0)
        {
            EXPECT_NE(r.err.find("cannot write " + out), std::string::npos) << r.err;
            ExpectNothingWritten(out);
            continue;
        }
        EXPECT_EQ(Probe(out, "stream=codec_type,codec_name"), c.streams);
        // The sound starts and ends where it did.
        auto span = [&](const std::string& file) {
            // Lines look like "0.981333,0.021333": a packet's time and its duration. The span runs
            // from the first time to the last time plus its duration, here 1.002666 s.
            std::string text = Probe(file, "packet=pts_time,duration_time", "a:0");
            // atof stops at the comma, so it reads the time from the start of the text without
            // cutting the line out.
            double first = std::atof(text.c_str());
            // Trailing newlines go first; otherwise the search for the last newline would find the
            // one at the end and return an empty line.
            text.erase(text.find_last_not_of('\n') + 1);
            const std::string last = text.substr(text.rfind('\n') + 1);
            const size_t comma     = last.find(',');
            return std::make_pair(first, std::atof(last.c_str()) + std::atof(last.substr(comma + 1).c_str()));
        };
        const auto before = span(Path(c.in)), after = span(out);
        // The start may move by 30 ms at most and the end by 50 ms, as re-encoded sound has
        // packets of another length than the input's.
        EXPECT_NEAR(after.first, before.first, 0.03);
        EXPECT_NEAR(after.second, before.second, 0.05);  // Opus pads its last frame
        // Language, chapters and title are checked for the Matroska copy of in.mkv, the one input
        // that was given them.
        if (std::string(c.out) == "out.mkv")
        {
            EXPECT_EQ(Probe(out, "stream_tags=language", "a:0"), "fin\n");
            // Chapters and the title, as ffmpeg copies them.
            const std::string chapters = "chapter=start_time,end_time:chapter_tags=title";
            // The chapter file counts in units of 1/1000 s, so START=400 and END=1000 appear as
            // 0.4 and 1.0 s.
            EXPECT_EQ(Probe(out, chapters), "0.000000,0.400000,Intro\n0.400000,1.000000,Main\n");
            EXPECT_EQ(Probe(out, "format_tags=title"), "Rushes\n");
        }
    }
}

// ---------------------------------------------------------------------------
// Image sequences
// ---------------------------------------------------------------------------

TEST_F(VideoIo, SequencesKeepDepthChannelsAndFrameNumbers)
{
    struct Case
    {
        // Shown by SCOPED_TRACE with a failure, to tell the cases apart.
        const char* name;
        const char* inPattern;  // printf form, for making the files
        const char* inArgument;
        // The notation given to the program, which may use # signs; outPattern is the printf form
        // of the same names, for finding the files afterwards.
        const char* outArgument;
        const char* outPattern;
        int first;
        int channels;
        OIIO::TypeDesc type;
        float top;  // largest colour value
    };
    // Each case pairs a sample type with its own channel count and first number. The numbers 98 to
    // 100 cross from two digits to three, and 0 is a valid start. The count of # signs is the
    // padding: ### turns 7 into 007.
    const Case cases[] = {
        {"16-bit TIFF from 1001, # out", "f.%04d.tif", "f.%04d.tif", "g.#.tif", "g.%04d.tif", 1001, 3,
         OIIO::TypeDesc::UINT16, 1.0f},
        {"half EXR with values above 1", "e_%d.exr", "e_%d.exr", "o_###.exr", "o_%03d.exr", 7, 3,
         OIIO::TypeDesc::HALF, 3.0f},
        {"8-bit PNG with alpha", "p%02d.png", "p%02d.png", "q%d.png", "q%d.png", 98, 4, OIIO::TypeDesc::UINT8,
         1.0f},
        {"grey 16-bit PNG", "m%03d.png", "m%03d.png", "n%03d.png", "n%03d.png", 0, 1, OIIO::TypeDesc::UINT16,
         1.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        char name[64];
        for (int k = 0; k < 3; ++k)
        {
            std::snprintf(name, sizeof name, c.inPattern, c.first + k);
            // The factor acts on the colours of the fourth quadrant alone. For the half EXR frames
            // it is 3.0, 3.1 and 3.2, so their brightest samples are about 2.7, 2.8 and 2.9 and
            // the order of the frames can be told from them.
            WriteQuadrants(Path(name), 32, 24, c.channels, c.type, c.top + 0.1f * float(k));
        }
        fs::create_directory(Path("out"));
        RunResult r = Tinctora({"grade", Path(c.inArgument), Path("out/") + c.outArgument});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find("graded 3 frames"), std::string::npos) << r.out;
        size_t files = 0;
        // Counts whatever lies in the folder, so temporary files left behind would count too.
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(Path("out")))
            ++files;
        EXPECT_EQ(files, 3u);
        for (int k = 0; k < 3; ++k)
        {
            char inName[64], outName[64];
            std::snprintf(inName, sizeof inName, c.inPattern, c.first + k);
            std::snprintf(outName, sizeof outName, c.outPattern, c.first + k);
            const Picture a = ReadPicture(Path(inName)), b = ReadPicture(Path("out/") + outName);
            // Grey has to stay one channel and alpha has to stay a fourth one; a writer that
            // turned everything into RGB would fail here before the values are compared.
            EXPECT_EQ(b.header.nchannels, c.channels) << outName;
            EXPECT_EQ(b.header.format, c.type) << outName;
            // The loop below indexes both lists by the same i, so unequal sizes have to end the
            // test first.
            ASSERT_EQ(a.values.size(), b.values.size()) << outName;
            // HALF allows an error in proportion to the value, about four times the largest
            // rounding error of a half float. For the integer types the limit is far below one
            // 16-bit step, so the codes have to be equal.
            for (size_t i = 0; i < a.values.size(); ++i)
                ASSERT_NEAR(b.values[i], a.values[i], c.type == OIIO::TypeDesc::HALF ? 2e-3 * a.values[i] : 1e-6)
                    << outName << " value " << i;
        }
        // Emptied between cases, since the file count above covers the whole folder.
        fs::remove_all(Path("out"));
    }
}

// A percent sign makes a pattern only together with digits and a d. Here it is followed by a dot,
// in the input as well as in the output, so both have to be taken as names of single files.
TEST_F(VideoIo, PercentOutsideAPlaceholderIsAPlainFileName)
{
    WriteQuadrants(Path("100%.png"), 16, 12, 3, OIIO::TypeDesc::UINT8);
    RunResult r = Tinctora({"grade", Path("100%.png"), Path("out 50%.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The size in brackets is part of the message for this single picture, and it shows that the
    // input was found under its literal name.
    EXPECT_NE(r.out.find("(16 x 12)"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(Path("out 50%.png")));
}

// Two numbered sequences are turned into clips whose codec, pixel format, rate and frame count are
// probed, and then one of the clips is turned back into frames. The steps share files: the frames
// at the end come from the clip.mp4 that the loop wrote last.
TEST_F(VideoIo, SequenceToVideoAndBack)
{
    for (int k = 1; k <= 5; ++k)
    {
        WriteQuadrants(Path("f" + std::to_string(k) + ".png"), 64, 48, 3, OIIO::TypeDesc::UINT8);
        WriteQuadrants(Path("d" + std::to_string(k) + ".tif"), 64, 48, 3, OIIO::TypeDesc::UINT16);
    }
    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        const char* out;
        const char* stream;  // codec_name,pix_fmt,r_frame_rate,nb_frames
    };
    // The depth of the frames and the container decide the codec: 8-bit frames into .mp4 give
    // 8-bit H.264, and 16-bit frames into .mov give 10-bit ProRes. The rate is 25 unless --fps
    // states one, and a fraction such as 30000/1001 has to come back unrounded.
    const Case cases[] = {
        {"8-bit frames at 25 fps by default", {"grade", Path("f%d.png"), Path("clip.mp4")}, "clip.mp4",
         "h264,yuv420p,25/1,5"},
        {"--fps as a fraction", {"grade", Path("f%d.png"), Path("clip.mp4"), "--fps", "30000/1001"}, "clip.mp4",
         "h264,yuv420p,30000/1001,5"},
        {"16-bit frames into .mov are 10-bit ProRes", {"grade", Path("d%d.tif"), Path("clip.mov"), "--fps", "24"},
         "clip.mov", "prores,yuv422p10le,24/1,5"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RunResult r = Tinctora(c.args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(Probe(Path(c.out), "stream=codec_name,pix_fmt,r_frame_rate,nb_frames", "v:0"),
                  std::string(c.stream) + "\n");
        // Pictures carry no video matrix of their own, so one is chosen and tagged. Without the
        // tag a player would guess from the small size and might take BT.601.
        EXPECT_EQ(Probe(Path(c.out), "stream=color_space,color_primaries", "v:0"), "bt709,bt709\n");
        // The pictures themselves, read back by ffmpeg with the tags.
        const std::string png = Path("f1.png");
        // f1.png also serves for the ProRes case, whose 16-bit TIFF frames hold the same picture.
        EXPECT_LT(MeanDifference(FirstFrame(Path(c.out)), FirstFrame(png)), 3.0);
    }

    // Back to frames, numbered from 1, 8-bit for an 8-bit video, RGB without alpha.
    fs::create_directory(Path("frames"));
    RunResult r = Tinctora({"grade", Path("clip.mp4"), Path("frames/v%03d.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (int k = 1; k <= 5; ++k)
    {
        char name[32];
        std::snprintf(name, sizeof name, "frames/v%03d.png", k);
        // The header alone is checked here: three channels and 8 bits in each of the five frames.
        const Picture p = ReadPicture(Path(name));
        EXPECT_EQ(p.header.nchannels, 3) << name;
        EXPECT_EQ(p.header.format, OIIO::TypeDesc::UINT8) << name;
    }
    // These two names lie just outside the range, so numbering from 0 or a repeated last frame
    // would be found.
    EXPECT_FALSE(fs::exists(Path("frames/v000.png")));
    EXPECT_FALSE(fs::exists(Path("frames/v006.png")));
}

// The overlapped frame loop against the same stages run one after another
// (TINCTORA_SERIAL_FRAMES=1), on every road a frame takes: straight into and out
// of the texels or through a picture, 8-bit, 16-bit and float texels, alpha. A ramp
// gives every frame its own grade, so a frame paired with its neighbour's
// parameters would show.
TEST_F(VideoIo, OverlappedFramesMatchTheSerialLoop)
{
    // 20 frames, enough for several to be on their way at once in the overlapped loop.
    Ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=10 -frames:v 20 -pix_fmt yuv420p -c:v libx264 -crf 10 '" +
           Path("clip.mp4") + "'");
    // Alpha is a constant 0.6 over moving colours, so the frames are neither opaque nor empty and
    // the road with alpha is taken.
    Ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=10 -frames:v 12 -vf format=rgba,colorchannelmixer=aa=0.6 '" +
           Path("a%03d.png") + "'");
    Ffmpeg("-i '" + Path("a%03d.png") + "' -c:v ffv1 '" + Path("alpha.mkv") + "'");
    // The tops are 2.0, 2.5, 3.0 and 3.5, so the four frames differ and hold values above 1 that
    // just a float road can carry.
    for (int k = 1; k <= 4; ++k)
        WriteQuadrants(Path("e" + std::to_string(k) + ".exr"), 64, 48, 3, OIIO::TypeDesc::HALF, 1.5f + 0.5f * float(k));

    struct Case
    {
        const char* name;
        std::string in, out;
        std::vector<std::string> options;
        // Number of frames the program has to report. A lost frame would show here even if both
        // loops lost the same one.
        int frames;
    };
    const Case cases[] = {
        {"8-bit video to lossless video, 16-bit texels", "clip.mp4", "out.mkv", {"--codec", "ffv1"}, 20},
        {"the same with 8-bit texels", "clip.mp4", "out.mkv", {"--codec", "ffv1", "--gpu-depth", "8"}, 20},
        {"video to a PNG sequence", "clip.mp4", "o%03d.png", {}, 20},
        {"PNG frames with alpha to lossless video", "a%03d.png", "out.mkv", {"--codec", "ffv1"}, 12},
        {"video with alpha to lossless video", "alpha.mkv", "out.mkv", {}, 12},
        {"half EXR frames above 1, float texels", "e%d.exr", "x%d.exr", {}, 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Index 0 holds the frames of the overlapped loop and index 1 those of the serial one.
        std::string decoded[2];
        for (int serial = 0; serial < 2; ++serial)
        {
            // A folder for one run: leftover pictures of a longer sequence would otherwise be
            // decoded together with the new ones.
            fs::create_directory(Path("run"));
            std::vector<std::string> args = {"grade",  Path(c.in), Path("run/" + c.out), "--set", "Look=Film Print",
                                             "--ramp", "Saturation=0:200"};
            args.insert(args.end(), c.options.begin(), c.options.end());
            // Both runs set the variable, to 0 or to 1, so a value inherited from the caller's
            // environment has no influence.
            const RunResult r = Tinctora(args, {std::string("TINCTORA_SERIAL_FRAMES=") + (serial ? "1" : "0")});
            ASSERT_EQ(r.exitCode, 0) << r.err;
            EXPECT_NE(r.out.find("graded " + std::to_string(c.frames) + " frames"), std::string::npos) << r.out;
            // Every frame as decoded, in the output's own pixel format.
            Ffmpeg("-i '" + Path("run/" + c.out) + "' -f rawvideo '" + Path("frames.raw") + "'");
            // Raw frames one after another, without timestamps or container data that might differ
            // between two files holding the same pictures.
            decoded[serial] = ReadText(Path("frames.raw"));
            fs::remove_all(Path("run"));
        }
        // Two empty texts would be equal, so the comparison below needs this check beside it.
        EXPECT_FALSE(decoded[0].empty());
        // Compared inside EXPECT_TRUE, so a failure prints the sentence and not the raw bytes of
        // both clips.
        EXPECT_TRUE(decoded[0] == decoded[1]) << "the overlapped loop's frames differ from the serial loop's";
    }
}

// Grades the same clips twice, with the conversion between planes and RGB asked for on the GPU and
// then on the CPU, and compares the decoded samples. FFV1 as the output codec adds no loss, so
// what differs comes from the two conversions. The inputs vary rotation, bit depth, subsampling,
// alpha and range.
TEST_F(VideoIo, PlanesConvertedOnTheGpuMatchTheCpuConversion)
{
    Ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=10 -frames:v 6 -pix_fmt yuv420p -c:v libx264 -crf 10 '" +
           Path("clip.mp4") + "'");
    // The stream is copied and gains a rotation only, so the GPU's conversion has to turn the
    // planes on the way.
    Ffmpeg("-i '" + Path("clip.mp4") + "' -c copy -metadata:s:v:0 rotate=90 '" + Path("turned.mp4") + "'");
    Ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=10 -frames:v 6 -pix_fmt yuv422p10le -c:v ffv1 '" +
           Path("ten.mkv") + "'");
    Ffmpeg("-f lavfi -i \"testsrc2=size=64x48:rate=10,format=yuva420p,geq=lum='lum(X,Y)':cb='cb(X,Y)':"
           "cr='cr(X,Y)':a='X*4'\" -frames:v 6 -c:v ffv1 '" + Path("alpha.mkv") + "'");
    Ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=10 -frames:v 6 -pix_fmt yuvj444p -c:v mjpeg -q:v 2 '" +
           Path("full.mov") + "'");
    // bgr0 is packed RGB and has no planes to convert. It checks that asking for the GPU then
    // falls back with a note and gives an identical picture.
    Ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=10 -frames:v 6 -pix_fmt bgr0 -c:v ffv1 '" + Path("rgb.mkv") + "'");
    struct Case
    {
        const char* in;
        const char* pixelFormat;  // of the output, as decoded for the comparison
        // Bytes per sample in the raw output: 1 for the 8-bit formats, 2 for the 10-bit one.
        int sampleBytes;
        bool converted;  // on the GPU; else the CPU's conversion with a note
        // Counted in codes of the output's own depth: the limit of 10 for the 10-bit clip is two
        // and a half 8-bit codes.
        int most;        // codes apart at most
    };
    // The GPU computes in float and rounds once; swscale rounds in fixed point, and
    // dithers a full-range 8-bit output. A wrong matrix, range, turn or chroma siting
    // puts samples tens of codes apart.
    const Case cases[] = {
        {"clip.mp4", "yuv420p", 1, true, 2},
        {"turned.mp4", "yuv420p", 1, true, 2},
        {"ten.mkv", "yuv422p10le", 2, true, 10},
        {"alpha.mkv", "yuva420p", 1, true, 2},
        {"full.mov", "yuv444p", 1, true, 4},
        {"rgb.mkv", "bgr0", 1, false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.in);
        std::string decoded[2];
        for (int gpu = 0; gpu < 2; ++gpu)
        {
            const std::string out = Path(std::string("out") + (gpu ? "-gpu" : "-cpu") + ".mkv");
            const RunResult r     = Tinctora({"grade", Path(c.in), out, "--codec", "ffv1", "--set", "Look=Film Print",
                                              "--set", "Saturation=140", "--conversion", gpu ? "gpu" : "cpu"});
            ASSERT_EQ(r.exitCode, 0) << r.err;
            const bool noted = r.err.find("converted to RGB on the CPU") != std::string::npos;
            // The note is expected in one situation: the GPU was asked for and the input cannot be
            // converted there. It has to be missing when the CPU was asked for, as nothing then
            // departs from the request.
            EXPECT_EQ(noted, gpu && !c.converted) << r.err;
            EXPECT_EQ(Probe(out, "stream=pix_fmt", "v:0"), std::string(c.pixelFormat) + "\n");
            Ffmpeg("-i '" + out + "' -f rawvideo '" + Path("frames.raw") + "'");
            decoded[gpu] = ReadText(Path("frames.raw"));
        }
        ASSERT_EQ(decoded[0].size(), decoded[1].size());
        ASSERT_FALSE(decoded[0].empty());
        int most = 0;
        size_t apart = 0;
        // Samples, not pixels: the planes are walked through as one row of values, as both files
        // have the same layout.
        const size_t samples = decoded[0].size() / size_t(c.sampleBytes);
        for (size_t i = 0; i < samples; ++i)
        {
            auto sample = [&](const std::string& bytes) {
                // The bytes are read as unsigned; as plain char, values above 127 could come out
                // negative.
                const auto* b = reinterpret_cast<const uint8_t*>(bytes.data()) + i * size_t(c.sampleBytes);
                // The 10-bit format stores the low byte first: the bytes 0x34 and 0x02 make 0x234
                // = 564.
                return c.sampleBytes == 2 ? int(b[0] | (b[1] << 8)) : int(b[0]);
            };
            const int d = std::abs(sample(decoded[0]) - sample(decoded[1]));
            most        = std::max(most, d);
            // The product is 1 for 8-bit samples and 4 for 10-bit ones, and four 10-bit codes are
            // as much as one 8-bit code.
            apart += d > c.sampleBytes * c.sampleBytes ? 1 : 0;  // more than an 8-bit code
        }
        EXPECT_LE(most, c.most);
        // The largest difference may come from a few samples at sharp edges. This second limit
        // keeps such samples below one in a hundred.
        EXPECT_LT(double(apart), 0.01 * double(samples)) << "samples more than a code apart";
    }
}

// ---------------------------------------------------------------------------
// Failures: a clear line, the right status, nothing left behind
// ---------------------------------------------------------------------------

TEST_F(VideoIo, FailuresNameTheOutputAndTheReasonAndLeaveNothing)
{
    // Two seconds of picture and sound, so that a fault set to strike later meets a run that is
    // well under way.
    Ffmpeg("-f lavfi -i testsrc=size=64x48:rate=12 -f lavfi -i sine=frequency=440 -t 2 -c:v libx264 "
           "-pix_fmt yuv420p -c:a aac " + Path("in.mp4"));
    for (int k = 1; k <= 12; ++k)
        WriteQuadrants(Path("f" + std::to_string(k) + ".png"), 64, 48, 3, OIIO::TypeDesc::UINT8);
    {
        std::ofstream(Path("text.mp4")) << "not a video\n";
    }
    // Two transport streams one after the other: the picture shrinks in mid-clip, after
    // frames are already on their way through the loop. The decoder's threads may
    // report the change itself as damaged data instead; either way reading fails.
    for (const char* part : {"64x48", "32x24"})
        Ffmpeg(std::string("-f lavfi -i testsrc=size=") + part + ":rate=12 -t 1 -c:v libx264 -pix_fmt yuv420p '" +
               Path(std::string(part) + ".ts") + "'");
    // Transport streams can be joined byte by byte, and the result reads as one clip whose picture
    // size changes after the first second.
    Shell("cat '" + Path("64x48.ts") + "' '" + Path("32x24.ts") + "' >'" + Path("sizes.ts") + "'");
    fs::create_directory(Path("seq"));
    const std::string in = Path("in.mp4"), frames = Path("f%d.png");
    const std::string failing = std::string("--plugin=") + TINCTORA_FAILING_PLUGIN;
    // Builds the environment that makes a system call fail for files under the test folder. An
    // error starting with S is a signal number and loses the letter, anything else is an errno:
    // ("write", "S2", "3000") sets TINCTORA_FAIL_AT=write, TINCTORA_FAIL_SIGNAL=2 and
    // TINCTORA_FAIL_AFTER=3000, while "28" sets TINCTORA_FAIL_ERRNO=28.
    auto fault = [&](const char* at, const char* error, const char* after) {
        std::vector<std::string> env = PreloadEnvironment(TINCTORA_FAILING_IO);
        env.insert(env.end(), {"TINCTORA_FAIL_UNDER=" + dir, std::string("TINCTORA_FAIL_AT=") + at,
                               std::string(error[0] == 'S' ? "TINCTORA_FAIL_SIGNAL=" : "TINCTORA_FAIL_ERRNO=") +
                                   (error + (error[0] == 'S' ? 1 : 0)),
                               std::string("TINCTORA_FAIL_AFTER=") + after});
        return env;
    };
    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> env;
        // 1 for files that cannot be read or written, 2 for options that do not fit, and 128 plus
        // the signal's number for a run ended by one: 130 for SIGINT and 143 for SIGTERM.
        int status;
        // Part of the error line. Empty for the cases ended by a signal, which skip the checks of
        // that line.
        std::string message;
        // A path that must not exist after the run: the output, its first frame, a folder that
        // must not be created, or a reserved preset.
        std::string output;
    };
    // The failing plug-in cannot make an instance: cases run with it fail before any grading.
    const std::vector<Case> cases = {
        {"folder missing", {failing, "grade", in, Path("no/out.mp4")}, {}, 1,
         "cannot write " + Path("no/out.mp4") + ": No such file or directory", Path("no/out.mp4")},
        {"sequence folder missing", {failing, "grade", in, Path("no/%04d.png")}, {}, 1,
         "cannot write " + Path("no/%04d.png") + ": No such file or directory", Path("no")},
        {"no image format", {failing, "grade", in, Path("seq/%04d.xyz")}, {}, 1,
         "cannot write " + Path("seq/%04d.xyz") + ": no image format", Path("seq/0001.xyz")},
        {"permission refused at open", {"grade", in, Path("out.mp4")}, fault("open", "13", "0"), 1,
         "cannot write " + Path("out.mp4") + ": Permission denied", Path("out.mp4")},
        {"disk full in a video", {"grade", in, Path("out.mp4")}, fault("write", "28", "3000"), 1,
         "cannot write " + Path("out.mp4") + ": No space left on device", Path("out.mp4")},
        {"disk full in a sequence", {"grade", in, Path("seq/%04d.png")}, fault("write", "28", "100"), 1,
         "cannot write " + Path("seq/"), Path("seq/0001.png")},
        {"failed close", {"grade", in, Path("out.mov")}, fault("close", "5", "0"), 1,
         "cannot write " + Path("out.mov") + ": Input/output error", Path("out.mov")},
        {"failed flush to disk", {"grade", frames, Path("out.mkv")}, fault("fsync", "5", "0"), 1,
         "cannot write " + Path("out.mkv"), Path("out.mkv")},
        {"interrupted video", {"grade", in, Path("out.mp4")}, fault("write", "S2", "3000"), 130, "",
         Path("out.mp4")},
        {"interrupted sequence", {"grade", frames, Path("seq/g%d.png")}, fault("write", "S2", "100"), 130, "",
         Path("seq/g1.png")},
        {"terminated sequence with its preset reserved",
         {"grade", frames, Path("seq/g%d.png"), "--save-preset", Path("seq/g.preset")}, fault("write", "S15", "100"),
         128 + SIGTERM, "", Path("seq/g.preset")},
        {"unreadable video", {failing, "grade", Path("text.mp4"), Path("out.mp4")}, {}, 1,
         "cannot read " + Path("text.mp4"), Path("out.mp4")},
        {"picture size changing in mid-clip", {"grade", Path("sizes.ts"), Path("out.mp4")}, {}, 1,
         "cannot read " + Path("sizes.ts") + ": ", Path("out.mp4")},
        {"no frames match", {failing, "grade", Path("none%03d.png"), Path("out.mp4")}, {}, 1,
         "cannot read " + Path("none%03d.png") + ": no file matches", Path("out.mp4")},
        {"unknown encoder", {failing, "grade", in, Path("out.mp4"), "--codec", "nonsense"}, {}, 2,
         "--codec nonsense: no such video encoder", Path("out.mp4")},
        {"encoder the container cannot hold", {failing, "grade", in, Path("out.mp4"), "--codec", "prores_ks"}, {},
         2, "a mp4 file (" + Path("out.mp4") + ") cannot hold prores", Path("out.mp4")},
        {"unknown encoder option", {failing, "grade", in, Path("out.mp4"), "--encoder-option", "bogus=1"}, {}, 2,
         "libx264 has no option bogus", Path("out.mp4")},
        {"--crf of an encoder without one", {failing, "grade", in, Path("out.avi"), "--crf", "20"}, {}, 2,
         "mpeg4 has no option crf", Path("out.avi")},
        {"pixel format the encoder refuses", {failing, "grade", in, Path("out.mp4"), "--pix-fmt", "rgb24"}, {}, 2,
         "--pix-fmt rgb24: libx264 does not take it", Path("out.mp4")},
        {"--fps of a video", {failing, "grade", in, Path("out.mp4"), "--fps", "24"}, {}, 2,
         "--fps sets the rate of an image sequence", Path("out.mp4")},
        {"bad --fps", {failing, "grade", frames, Path("out.mp4"), "--fps", "fast"}, {}, 2,
         "--fps fast: not a frame rate", Path("out.mp4")},
        {"--codec for a sequence", {failing, "grade", in, Path("seq/%d.png"), "--codec", "libx264"}, {}, 2,
         "are for a video output", Path("seq/1.png")},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RunResult r = Tinctora(c.args, c.env);
        EXPECT_EQ(r.exitCode, c.status) << r.err;
        if (!c.message.empty())  // not ended by a signal
        {
            // Notes and warnings may come first, so the search for the message starts at the error
            // itself.
            const size_t error = r.err.find("tinctora: error: ");
            ASSERT_NE(error, std::string::npos) << r.err;
            EXPECT_NE(r.err.find(c.message, error), std::string::npos) << r.err;
            const std::string errorPart = r.err.substr(error);
            // One newline from the error to the end of stderr: the error is a single line, and
            // nothing follows it.
            EXPECT_EQ(std::count(errorPart.begin(), errorPart.end(), '\n'), 1) << r.err;
        }
        // A failed run must not print the line that reports success.
        EXPECT_EQ(r.out.find("graded"), std::string::npos) << r.out;
        ExpectNothingWritten(c.output);
        // The folder serves all cases and has to be empty after each, so frames finished before
        // the fault have to be removed as well. A leftover would also disturb the cases after it.
        EXPECT_TRUE(fs::is_empty(Path("seq"))) << "no frame of a failed sequence is left";
    }
}

// ---------------------------------------------------------------------------
// Inputs never written over; outputs that exist; sizes from headers; every frame
// accounted for
// ---------------------------------------------------------------------------

TEST_F(VideoIo, AnOutputThatIsAnInputIsRefusedBeforeAnyWork)
{
    // One small still is the source of the sequence frames and of both links, so the cases cover a
    // plain file, a video and a pattern with few files.
    WriteQuadrants(Path("in.png"), 16, 12, 3, OIIO::TypeDesc::UINT8);
    Ffmpeg("-f lavfi -i testsrc2=s=32x24:d=0.2:r=10 -c:v ffv1 " + Path("in.mkv"));
    fs::create_directory(Path("seq"));
    for (int i = 1; i <= 3; ++i)
        fs::copy_file(Path("in.png"), Path("seq/" + std::string("000") + std::to_string(i) + ".png"));
    fs::create_symlink(Path("in.png"), Path("link.png"));
    // The second name has equal rights with the first and nothing in its path points to it, so the
    // program can find it out only by comparing the files themselves.
    fs::create_hard_link(Path("in.png"), Path("hard.png"));
    fs::create_symlink(Path("in.mkv"), Path("link.mkv"));
    struct Case
    {
        std::string in, out, says;
    };
    // The last two cases vary the spelling and the flags: %04d and #### name the same frames, and
    // -y permits replacing an output but not an input.
    const Case cases[] = {
        {"in.png", "in.png", "it is the input"},
        {"in.png", "link.png", "a symbolic link to the input"},
        {"in.png", "hard.png", "a hard link to the input"},
        {"in.mkv", "in.mkv", "it is the input"},
        {"in.mkv", "link.mkv", "a symbolic link to the input"},
        {"seq/%04d.png", "seq/####.png", "its frame"},
        {"in.png", "in.png -y", "it is the input"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.in + " -> " + c.out);
        // For a pattern the second frame is read in place of the whole sequence, before the run
        // and after it, as the pattern itself is no file.
        const std::string before = ReadText(Path(c.in.find('%') != std::string::npos ? "seq/0002.png" : c.in));
        // Cuts the output at its first space, which removes the " -y" of the last case. Names
        // without a space stay whole, as substr accepts npos for the length.
        std::vector<std::string> args = {"grade", Path(c.in), Path(c.out.substr(0, c.out.find(' ')))};
        if (c.out.find(" -y") != std::string::npos)
            args.push_back("-y");
        const RunResult r = Tinctora(args);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("never writes over its input"), std::string::npos) << r.err;
        EXPECT_EQ(ReadText(Path(c.in.find('%') != std::string::npos ? "seq/0002.png" : c.in)), before);
    }
    // Checked last, after the case that named the link as its output: it has to be a link still
    // and not a new picture.
    EXPECT_TRUE(fs::is_symlink(Path("link.png")));
}

// The steps form a chain on one out.png. It starts as a text file that -n has to keep, becomes a
// picture when no flag is given, and is replaced again without a word under -y. A link to a file
// that does not exist yet is then used as the output twice, first creating its target and then
// replacing it.
TEST_F(VideoIo, AnExistingOutputIsReplacedWithANoteQuietlyWithYAndNeverWithN)
{
    WriteQuadrants(Path("in.png"), 16, 12, 3, OIIO::TypeDesc::UINT8);
    {
        // Plain text on purpose: a later read as a picture can succeed only if the file has really
        // been replaced.
        std::ofstream(Path("out.png")) << "older";
    }
    RunResult r = Tinctora({"grade", Path("in.png"), Path("out.png"), "-n"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("out.png: it exists and -n never replaces an output"), std::string::npos) << r.err;
    EXPECT_EQ(ReadText(Path("out.png")), "older");

    r = Tinctora({"grade", Path("in.png"), Path("out.png")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("tinctora: note: " + Path("out.png") + ": it exists; replaced"), std::string::npos) << r.err;
    EXPECT_EQ(ReadPicture(Path("out.png")).header.width, 16);

    r = Tinctora({"grade", "-y", Path("in.png"), Path("out.png")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Under -y even the note is left out, so scripts see an empty stderr.
    EXPECT_EQ(r.err, "");
    // The flags exclude each other, and the program refuses the command rather than choose one of
    // them.
    EXPECT_EQ(Tinctora({"grade", "-y", "-n", Path("in.png"), Path("out.png")}).exitCode, 2);

    // Through a symbolic link (even one to a file not there yet): the link stays, its file is written.
    fs::create_directory(Path("real"));
    // The target is relative to the folder of the link, and the file it names is missing so far.
    // The next run has to create it there and must not put a picture in the place of the link.
    fs::create_symlink("real/target.png", Path("shown.png"));
    r = Tinctora({"grade", Path("in.png"), Path("shown.png")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(Path("shown.png")));
    EXPECT_EQ(ReadPicture(Path("real/target.png")).header.width, 16);
    r = Tinctora({"grade", "-y", Path("in.png"), Path("shown.png"), "--set", "Saturation=150"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(Path("shown.png")));
    // No run uses the name "none". The call is made for its second half, the search of the whole
    // test folder for temporary files, which would include the real folder behind the link.
    ExpectNothingWritten(Path("none"));
}

// Five frames are rendered, two inputs are removed, and the same pattern is rendered again, first
// with -n and then without. The program has to look at the frames on disk and not just at those it
// is about to write, or the two older ones would go unnoticed.
TEST_F(VideoIo, ASequenceRenderedAgainShorterNamesTheOlderFramesLeftBehind)
{
    fs::create_directory(Path("in"));
    for (int i = 1; i <= 5; ++i)
        WriteQuadrants(Path("in/" + std::string("000") + std::to_string(i) + ".png"), 16, 12, 3,
                       OIIO::TypeDesc::UINT8);
    RunResult r = Tinctora({"grade", Path("in/%04d.png"), Path("out_%04d.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Taking the last two inputs leaves a run of 0001 to 0003 without a gap.
    fs::remove(Path("in/0004.png"));
    fs::remove(Path("in/0005.png"));

    r = Tinctora({"grade", Path("in/%04d.png"), Path("out_%04d.png"), "-n"});
    // Status 1, with the five existing frames counted although the run would write three.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("5 frames of this pattern exist (0001..0005) and -n never replaces"), std::string::npos)
        << r.err;
    r = Tinctora({"grade", Path("in/%04d.png"), Path("out_%04d.png")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("note: " + Path("out_%04d.png") + ": 5 frames of this pattern exist (0001..0005)"),
              std::string::npos)
        << r.err;
    // 5 frames on disk less the 3 written leave 0004 and 0005. They are kept and named, so that
    // nobody takes them for part of the new render.
    EXPECT_NE(r.err.find("2 older frames of this pattern (0004..0005) stay beside the 3 just written"),
              std::string::npos)
        << r.err;
}

// The sizes are announced by headers, and the program has to refuse them before it sets memory
// aside or creates a file. One picture exceeds what a texture can be, the others exceed a memory
// budget set through the environment, and the same check has to hold for stills, videos and the
// looks command.
TEST_F(VideoIo, PictureSizesAreCheckedFromTheHeaderBeforeAnythingIsDecodedOrCreated)
{
    // A PNG of a few hundred bytes whose header claims 60000 x 60000: its signature, an
    // IHDR chunk and a stored-zeros IDAT, with their CRCs.
    auto chunk = [](const std::string& type, const std::string& data) {
        // PNG stores numbers with the highest byte first: 60000 is 0xEA60 and becomes the bytes 00
        // 00 EA 60.
        auto be32 = [](uint32_t v) {
            return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        };
        // Starts with all bits set and is inverted at the end, as the PNG standard asks. The sum
        // covers the type and the data but not the length.
        uint32_t crc = 0xFFFFFFFFu;
        // Read as unsigned char, because a negative char would be widened with one bits and spoil
        // the upper part of the sum.
        for (unsigned char byte : type + data)
        {
            crc ^= byte;
            // One step for each bit. 0u - (crc & 1u) is all ones when the lowest bit is set and
            // zero otherwise, so it applies the polynomial or leaves it out without a branch.
            for (int k = 0; k < 8; ++k)
                crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
        return be32(uint32_t(data.size())) + type + data + be32(~crc);
    };
    auto pngClaiming = [&](uint32_t width, uint32_t height) {
        auto be32 = [](uint32_t v) {
            return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        };
        // The length is given because the literal contains zero bytes; without it the string would
        // end at the first of them.
        const std::string header = be32(width) + be32(height) + std::string("\x08\x02\x00\x00\x00", 5);
        const std::string idat("\x78\x01\x01\x00\x00\xff\xff\x00\x00\x00\x01", 11);
        return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", idat) + chunk("IEND", "");
    };
    {
        // Binary mode and the end of the statement matter alike: the bytes are written unchanged,
        // and the file is closed before the program opens it.
        std::ofstream(Path("bomb.png"), std::ios::binary) << pngClaiming(60000, 60000);
        std::ofstream(Path("wide.png"), std::ios::binary) << pngClaiming(4000, 3000);
    }
    Ffmpeg("-f lavfi -i testsrc2=s=320x240:d=0.2:r=10 -c:v libx264 " + Path("clip.mp4"));
    struct Case
    {
        // limit becomes TINCTORA_MEMORY_LIMIT, and an empty one leaves the variable unset. says is
        // the text expected straight after the input's name.
        std::string in, out, limit, says;
    };
    // 100M means 100 x 1048576 bytes, which the message rounds to 105 MB. The 672 MB come to 56
    // bytes for each of the 12 million pixels. The small video needs a budget of 10M to be
    // refused, as its frames have no more than 76800 pixels.
    const Case cases[] = {
        {"bomb.png", "out.png", "", "60000 x 60000 is beyond this OpenGL's texture size limit of"},
        {"wide.png", "out.png", "100M", "4000 x 3000 needs about 672 MB to grade, beyond the memory budget of 105 MB "
                                        "(TINCTORA_MEMORY_LIMIT)"},
        {"wide.png", "looks.png", "100M", "4000 x 3000 needs about"},
        {"clip.mp4", "out.mp4", "10M", "320 x 240 needs about"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.in + " " + c.limit);
        std::vector<std::string> env;
        if (!c.limit.empty())
            env.push_back("TINCTORA_MEMORY_LIMIT=" + c.limit);
        // The output's name selects the command, so one table serves both grade and looks.
        const RunResult r =
            Tinctora({c.out == "looks.png" ? "looks" : "grade", Path(c.in), Path(c.out)}, env);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find("cannot read " + Path(c.in) + ": " + c.says), std::string::npos) << r.err;
        ExpectNothingWritten(Path(c.out));
    }
    // A limit that cannot be read is an error of usage with status 2. It is not ignored, although
    // the picture would have been refused in any case with status 1.
    EXPECT_EQ(Tinctora({"grade", Path("bomb.png"), Path("out.png")}, {"TINCTORA_MEMORY_LIMIT=lots"}).exitCode, 2);
}

// Builds a TIFF of three pages and an animated WebP, grades the TIFF whole into another TIFF, and
// then tries outputs that can hold one picture. Those are refused unless --subimage picks a
// picture by its number, which counts from 0.
TEST_F(VideoIo, FilesOfSeveralPicturesAreGradedWholeOrOneIsChosen)
{
    // Three pages of different colours and sizes.
    {
        auto out = OIIO::ImageOutput::create(Path("pages.tif"));
        ASSERT_TRUE(out);
        // The pages are 16, 20 and 24 pixels wide, so a page can be told by its width as well as
        // by its colour.
        std::vector<OIIO::ImageSpec> pages;
        for (int k = 0; k < 3; ++k)
            pages.emplace_back(16 + 4 * k, 12, 3, OIIO::TypeDesc::UINT8);
        // OpenImageIO is given the headers of the three pages at once, as a format may have to
        // know their number before the first is written.
        ASSERT_TRUE(out->open(Path("pages.tif"), 3, pages.data())) << out->geterror();
        for (int k = 0; k < 3; ++k)
        {
            if (k > 0)
            {
                // The first page is already open after the call above; each further one has to be
                // opened by appending, which also finishes the page before it.
                ASSERT_TRUE(out->open(Path("pages.tif"), pages[size_t(k)], OIIO::ImageOutput::AppendSubimage));
            }
            // One flat value for the whole page: 40, 120 and 200. The last, 40 + 160, still fits
            // into 8 bits.
            std::vector<uint8_t> pixels(size_t(pages[size_t(k)].image_pixels()) * 3, uint8_t(40 + 80 * k));
            ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, pixels.data()));
        }
        ASSERT_TRUE(out->close());
    }
    Ffmpeg("-f lavfi -i testsrc2=s=32x24:d=0.4:r=10 -loop 0 -c:v libwebp_anim " + Path("anim.webp"));

    RunResult r = Tinctora({"grade", Path("pages.tif"), Path("graded.tif")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("(3 pictures)"), std::string::npos) << r.out;
    auto in = OIIO::ImageInput::open(Path("graded.tif"));
    ASSERT_TRUE(in);
    for (int k = 0; k < 3; ++k)
    {
        OIIO::ImageSpec page;
        // Moves to page k and fills in its header, whose width is then compared and used to size
        // the buffer. Calling it for the fourth page has to fail, which shows that no page was
        // added.
        ASSERT_TRUE(in->seek_subimage(k, 0, page)) << k;
        EXPECT_EQ(page.width, 16 + 4 * k);
        std::vector<uint8_t> pixels(size_t(page.image_pixels()) * 3);
        ASSERT_TRUE(in->read_image(k, 0, 0, 3, OIIO::TypeDesc::UINT8, pixels.data()));
        EXPECT_EQ(pixels[0], 40 + 80 * k) << "the default grade gives each page back";
    }
    EXPECT_FALSE(in->seek_subimage(3, 0));

    struct Case
    {
        std::vector<std::string> args;
        int exitCode;
        std::string says;
    };
    // The order matters for the last two cases. The refused ones before them leave no one.png, the
    // fifth creates it from page 2, and the last replaces it, hence its -y.
    const Case cases[] = {
        {{"pages.tif", "one.png"}, 1, "holds 3 pictures (pages or frames) and " + Path("one.png") + " can hold one"},
        {{"anim.webp", "one.png"}, 1, "pictures (pages or frames)"},
        {{"pages.tif", "one.png", "--subimage", "3"}, 2, "holds 3 pictures (subimage 0 to 2)"},
        {{"pages.tif", "one.png", "--subimage", "-1"}, 2, "--subimage must be a picture number"},
        {{"pages.tif", "one.png", "--subimage", "2"}, 0, ""},
        {{"anim.webp", "one.png", "--subimage", "1", "-y"}, 0, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        std::vector<std::string> args = {"grade", Path(c.args[0]), Path(c.args[1])};
        // The first two entries are file names and were turned into paths above; the rest are
        // options and are passed on as they stand.
        args.insert(args.end(), c.args.begin() + 2, c.args.end());
        r = Tinctora(args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    // 32 is the width of the animation, so one.png comes from the last case and not from the TIFF
    // page before it, which is 24 wide.
    EXPECT_EQ(ReadPicture(Path("one.png")).header.width, 32);
}

// Grades a whole clip as a control, then the same clip cut in half, first without and then with
// --accept-damage. The container still announces the full length, so the program can compare what
// it decoded with what it was promised.
TEST_F(VideoIo, AClipCutShortIsAnErrorUnlessTheDamageIsAccepted)
{
    // 3 seconds at 25 frames a second, the 75 frames named in the message below.
    Ffmpeg("-f lavfi -i testsrc2=s=64x48:d=3:r=25 -c:v libx264 " + Path("whole.mkv"));
    const std::string whole = ReadText(Path("whole.mkv"));
    {
        // Matroska keeps its header with the duration at the front, so half of the file still
        // claims 3 s.
        std::ofstream(Path("cut.mkv"), std::ios::binary) << whole.substr(0, whole.size() / 2);
    }
    RunResult r = Tinctora({"grade", Path("whole.mkv"), Path("out.mkv")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The control run: a whole clip must not raise a message about damage.
    EXPECT_EQ(r.err, "");

    r = Tinctora({"grade", Path("cut.mkv"), Path("cut-out.mkv")});
    EXPECT_EQ(r.exitCode, 1);
    // The message is checked in two parts, before and after the amount decoded, as that amount
    // depends on where the cut fell.
    EXPECT_NE(r.err.find("cannot read " + Path("cut.mkv") + " whole: decoded "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("of the 3.000 s (75 frames) the container announces; nothing is written"),
              std::string::npos)
        << r.err;
    ExpectNothingWritten(Path("cut-out.mkv"));

    // The same damage is now accepted: the status is 0 and an output exists, but stderr still has
    // to say that the clip was written as read.
    r = Tinctora({"grade", Path("cut.mkv"), Path("cut-out.mkv"), "--accept-damage"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("written as read (--accept-damage)"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(Path("cut-out.mkv")));
}

// ---------------------------------------------------------------------------
// Alpha, HDR10, time code and fields kept; values the conversion clips named; odd
// timestamps
// ---------------------------------------------------------------------------

TEST_F(VideoIo, AlphaHdrTimecodeAndFieldsAreKeptOrNamed)
{
    Ffmpeg("-f lavfi -i \"testsrc2=s=64x48:d=0.4:r=10,format=yuva420p,geq=lum='lum(X,Y)':cb='cb(X,Y)':"
           "cr='cr(X,Y)':a='X*4'\" -c:v libvpx-vp9 " + Path("alpha.webm"));
    Ffmpeg("-f lavfi -i testsrc2=s=64x48:d=0.4:r=10 -c:v libx265 -pix_fmt yuv420p10le -color_primaries bt2020 "
           "-color_trc smpte2084 -colorspace bt2020nc -x265-params \"log-level=error:hdr10=1:"
           "master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,1):max-cll=1000,400\" " +
           Path("hdr.mp4"));
    // Makes interlaced H.264 with the top field first and a time code, which a .mov file holds as
    // a track of its own.
    Ffmpeg("-f lavfi -i testsrc2=s=64x48:d=0.4:r=25 -c:v libx264 -flags +ildct+ilme -x264opts tff=1 "
           "-timecode 01:02:03:04 " + Path("fields.mov"));
    struct Case
    {
        std::string in, out, codec;
        std::string entries;  // ffprobe -show_entries of the output
        // Searched for within ffprobe's answer. An empty text matches whatever it says, so such a
        // case rests on stderr.
        std::string want;     // in its answer
        std::string says;     // on stderr
    };
    // Each property is sent to a container or codec that can keep it, and one goes where it cannot
    // be kept: libvpx-vp9 codes no fields, so the loss has to be named. The HDR clip goes to both
    // MP4 and Matroska, checked once for its transfer curve and once for its light levels.
    const Case cases[] = {
        {"alpha.webm", "alpha.webm", "", "stream_tags=alpha_mode", "1", ""},
        {"hdr.mp4", "hdr.mp4", "", "stream=color_transfer:stream_side_data=max_content,max_average", "smpte2084",
         "HDR video (smpte2084): the plug-in grades display-referred SDR values 0..1"},
        {"hdr.mp4", "hdr.mkv", "", "stream_side_data=max_content,max_average", "1000,400", ""},
        {"fields.mov", "fields.mov", "", "stream=field_order:stream_tags=timecode", "tt,01:02:03:04", ""},
        {"fields.mov", "prores.mov", "prores_ks", "stream=field_order:stream_tags=timecode", "tt,01:02:03:04", ""},
        {"fields.mov", "fields.mkv", "", "stream_tags=timecode", "01:02:03:04", ""},
        {"fields.mov", "fields.webm", "", "stream=field_order", "",
         "the input is interlaced and libvpx-vp9 does not code fields; it is written progressive"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.in + " -> " + c.out);
        // The prefix keeps the outputs apart from the inputs, as alpha.webm to alpha.webm would
        // otherwise name the same file and be refused.
        std::vector<std::string> args = {"grade", "-y", Path(c.in), Path("out-" + c.out)};
        if (!c.codec.empty())
            args.insert(args.end(), {"--codec", c.codec});
        const RunResult r = Tinctora(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(Probe(Path("out-" + c.out), c.entries, "v:0").find(c.want), std::string::npos)
            << Probe(Path("out-" + c.out), c.entries, "v:0");
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // The time code of a .mov is a data track, and a message that it was dropped would be
        // false when the time code itself is kept.
        EXPECT_EQ(r.err.find("not carried over"), std::string::npos) << "the time-code track is the time code";
    }
    // The alpha itself, as libvpx decodes it: 4 * x across the picture.
    Ffmpeg("-c:v libvpx-vp9 -i " + Path("out-alpha.webm") + " -frames:v 1 -vf alphaextract -f rawvideo -pix_fmt gray " +
           Path("alpha.raw"));
    const std::string alpha = ReadText(Path("alpha.raw"));
    // The loop below reads from the first row, which needs its 64 samples at one byte each.
    ASSERT_GE(alpha.size(), 64u);
    // Looks at x = 0, 12, 24, 36 and 48, where alpha should be 0, 48, 96, 144 and 192, give or
    // take 2 for the lossy coding. The cast is needed where char is signed, as 144 would then read
    // as -112.
    for (int x = 0; x < 60; x += 12)
        EXPECT_NEAR(static_cast<uint8_t>(alpha[size_t(x)]), 4 * x, 2) << x;
}

// The conversion to RGB cannot keep luma outside the legal range, so the program has to say which
// values it met. The second clip stays within the range and has to pass without a message, which
// keeps the warning from becoming noise.
TEST_F(VideoIo, ValuesTheConversionClipsAreNamed)
{
    // Ten-bit limited-range luma from 4 to 1012 across the picture; chroma neutral.
    Ffmpeg("-f lavfi -i \"testsrc2=s=64x48:d=0.2:r=10,format=yuv422p10le,geq=lum='4+X*16':cb=512:cr=512\" "
           "-c:v prores_ks -color_range tv " + Path("superwhite.mov"));
    RunResult r = Tinctora({"grade", Path("superwhite.mov"), Path("out.mov")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The right edge has X = 63 and so 4 + 63 x 16 = 1012, the left edge 4. The legal range for 10
    // bits is 64 to 940, so the clip goes beyond it at both ends and both kinds are named.
    EXPECT_NE(r.err.find("pixels hold 10-bit luma outside the legal range 64 to 940 (from 4 to 1012): super-whites "
                         "and sub-blacks"),
              std::string::npos)
        << r.err;
    // A clip within the legal range says nothing.
    Ffmpeg("-f lavfi -i testsrc2=s=64x48:d=0.2:r=10 -c:v ffv1 " + Path("legal.mkv"));
    r = Tinctora({"grade", Path("legal.mkv"), Path("legal-out.mkv")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

// Frames that come without a time must be neither dropped nor put in another place. At 25 frames a
// second an offset of -0.5 s puts 13 frames before zero, the last at -0.02 s, and the next follows
// at 0.02 s.
TEST_F(VideoIo, FramesWithoutTimesOrGoingBackKeepEveryFrameInOrder)
{
    // ffmpeg writes a Matroska file whose first 13 frames have negative times, which
    // its demuxer then reads back without times, followed by frames timed from 20 ms.
    Ffmpeg("-f lavfi -i testsrc2=s=64x48:d=1:r=25 -c:v libx264 -output_ts_offset -0.5 -avoid_negative_ts disabled " +
           Path("negative.mkv"));
    // Two containers, as each stores time in units of its own and has its own demands on times
    // that rise.
    for (const char* out : {"out.mkv", "out.mp4"})
    {
        SCOPED_TRACE(out);
        const RunResult r = Tinctora({"grade", Path("negative.mkv"), Path(out)});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find("graded 25 frames"), std::string::npos) << r.out;
        // best_effort_timestamp_time is ffmpeg's time for a decoded frame in the order shown, so
        // the list needs no sorting, and a frame out of order would show as a wrong step.
        std::istringstream times(Probe(Path(out), "frame=best_effort_timestamp_time", "v:0"));
        std::vector<double> seconds;
        for (std::string line; std::getline(times, line);)
            if (!line.empty())  // the first frame's side data adds an empty line
                seconds.push_back(std::stod(line));
        // A missing frame has to end the test here, as the steps between the remaining ones would
        // say less clearly what was lost.
        ASSERT_EQ(seconds.size(), 25u);
        // The steps are checked and not the start: 40 ms each, with 1 ms allowed for containers
        // that round to whole milliseconds. Frames whose times were missing have to fit into the
        // same even rhythm as the rest.
        for (size_t k = 1; k < seconds.size(); ++k)
            EXPECT_NEAR(seconds[k] - seconds[k - 1], 0.04, 1e-3) << k;
    }
}
}  // namespace
