// Videos as they are read: autorotation and the true size, timestamps of pictures and
// sound, the input's colour matrix and range, values outside the legal range.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/devhost/devhost_support.h"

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
        Ffmpeg("-loop 1 -framerate 12 -i " + Path("q.png") + " -frames:v 3 " + layout.codec + " " + Path(layout.file));
        for (const Case c : {Case{"90", "48,64"}, Case{"180", "64,48"}, Case{"270", "48,64"}, Case{"0", "64,48"}})
        {
            SCOPED_TRACE(std::string(layout.file) + " rotate=" + c.rotate);
            const std::string in = Path(std::string("r") + c.rotate + "-" + layout.file), out = Path("out.mp4");
            // The rotation is a display matrix in the container, the pictures stay 64 x 48.
            Ffmpeg("-i " + Path(layout.file) + " -c copy -metadata:s:v:0 rotate=" + c.rotate + " " + in);
            RunResult r = Tinctora({"grade", in, out, "--gpu-depth", layout.gpuDepth});
            ASSERT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(Probe(out, "stream=width,height", "v:0"), std::string(c.size) + "\n");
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
    Ffmpeg(
        "-f lavfi -i testsrc=size=64x48:rate=30 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 3.2 "
        "-vf \"trim=end_frame=36,setpts='PTS+if(gte(N,10),0.5/TB,0)+if(gte(N,30),0.3/TB,0)'\" "
        "-fps_mode vfr -c:v libx264 -pix_fmt yuv420p -c:a aac " +
        in);
    RunResult r = Tinctora({"grade", in, out});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("graded 36 frames"), std::string::npos) << r.out;

    auto times = [&](const std::string& file, const char* select) {
        std::string text = Probe(file, "packet=pts_time", select);
        std::vector<double> values;
        for (size_t at = 0; at < text.size();)
        {
            size_t end             = text.find('\n', at);
            const std::string line = text.substr(at, end - at);
            // Lines without a time stand for side data of the packet before.
            if (line.find_first_of("0123456789") != std::string::npos)
                values.push_back(std::atof(line.c_str()));
            at = end == std::string::npos ? text.size() : end + 1;
        }
        std::sort(values.begin(), values.end());
        return values;
    };
    // Matroska may move everything by the sound's lead-in; what counts is each time
    // after the first picture's, pictures and sound alike.
    const std::vector<double> before = times(in, "v:0"), after = times(out, "v:0");
    ASSERT_EQ(before.size(), 36u);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_NEAR(after[i] - after[0], before[i] - before[0], 0.0015) << "frame " << i;
    EXPECT_NEAR(after.back() - after.front(), 35.0 / 30.0 + 0.8, 0.002);
    const std::vector<double> soundBefore = times(in, "a:0"), soundAfter = times(out, "a:0");
    ASSERT_EQ(soundAfter.size(), soundBefore.size());
    for (size_t i = 0; i < soundBefore.size(); ++i)
        EXPECT_NEAR(soundAfter[i] - after[0], soundBefore[i] - before[0], 0.0015) << "sound packet " << i;
}

TEST_F(VideoIo, FramesWithoutTimesOrGoingBackKeepEveryFrameInOrder)
{
    // ffmpeg writes a Matroska file whose first 13 frames have negative times, which
    // its demuxer then reads back without times, followed by frames timed from 20 ms.
    Ffmpeg("-f lavfi -i testsrc2=s=64x48:d=1:r=25 -c:v libx264 -output_ts_offset -0.5 -avoid_negative_ts disabled " +
           Path("negative.mkv"));
    for (const char* out : {"out.mkv", "out.mp4"})
    {
        SCOPED_TRACE(out);
        const RunResult r = Tinctora({"grade", Path("negative.mkv"), Path(out)});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find("graded 25 frames"), std::string::npos) << r.out;
        std::istringstream times(Probe(Path(out), "frame=best_effort_timestamp_time", "v:0"));
        std::vector<double> seconds;
        for (std::string line; std::getline(times, line);)
            if (!line.empty())  // the first frame's side data adds an empty line
                seconds.push_back(std::stod(line));
        ASSERT_EQ(seconds.size(), 25u);
        for (size_t k = 1; k < seconds.size(); ++k)
            EXPECT_NEAR(seconds[k] - seconds[k - 1], 0.04, 1e-3) << k;
    }
}

// ---------------------------------------------------------------------------
// Colour: the input's matrix and range both ways, and the output tagged
// ---------------------------------------------------------------------------

TEST_F(VideoIo, ColourConversionFollowsTheInputAndTheOutputIsTagged)
{
    struct Case
    {
        const char* name;
        const char* size;
        const char* encode;     // how the input's YUV is made and tagged
        const char* tags;       // expected: range, matrix, transfer, primaries
        const char* reference;  // how to read the input's true colour
    };
    const Case cases[] = {
        {"untagged HD is BT.709", "1280x720", "-vf scale=out_color_matrix=bt709:out_range=tv", "tv,bt709,bt709,bt709",
         "scale=in_color_matrix=bt709:in_range=tv"},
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
               " -c:v libx264 " +
               (std::string(c.encode).find("pix_fmt") == std::string::npos ? "-pix_fmt yuv420p " : "") + in);
        RunResult r = Tinctora({"grade", in, out});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(Probe(out, "stream=color_range,color_space,color_transfer,color_primaries", "v:0"),
                  std::string(c.tags) + "\n");
        const std::vector<uint8_t> want = FirstFrame(in, c.reference), got = FirstFrame(out);
        EXPECT_LT(MeanDifference(got, want), 1.5);
    }
}

TEST_F(VideoIo, ValuesTheConversionClipsAreNamed)
{
    // Ten-bit limited-range luma from 4 to 1012 across the picture; chroma neutral.
    Ffmpeg(
        "-f lavfi -i \"testsrc2=s=64x48:d=0.2:r=10,format=yuv422p10le,geq=lum='4+X*16':cb=512:cr=512\" "
        "-c:v prores_ks -color_range tv " +
        Path("superwhite.mov"));
    RunResult r = Tinctora({"grade", Path("superwhite.mov"), Path("out.mov")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("pixels hold 10-bit luma outside the legal range 64 to 940 (from 4 to 1012): super-whites "
                         "and sub-blacks"),
              std::string::npos)
        << r.err;
    // Eight-bit luma from 4 to 238, the last rows only, so rows within the range are passed over.
    Ffmpeg(
        "-f lavfi -i \"testsrc2=s=64x48:d=0.2:r=10,format=yuv420p,geq=lum='if(gt(Y,40),4+X*3.7,128)':cb=128:cr=128\" "
        "-c:v ffv1 -color_range tv " +
        Path("superwhite8.mkv"));
    r = Tinctora({"grade", Path("superwhite8.mkv"), Path("out8.mkv")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("pixels hold 8-bit luma outside the legal range 16 to 235 (from 4 to 237)"),
              std::string::npos)
        << r.err;
    // A clip within the legal range says nothing.
    Ffmpeg("-f lavfi -i testsrc2=s=64x48:d=0.2:r=10 -c:v ffv1 " + Path("legal.mkv"));
    r = Tinctora({"grade", Path("legal.mkv"), Path("legal-out.mkv")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
}
