// Stills through the tinctora program: outputs checked pixel by pixel, against the
// input and against the same grade driven straight through plugMain.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "tests/devhost/devhost_support.h"

// Grades single pictures with the tinctora program and compares the resulting pixels value by
// value. The reference is the input itself for the default grade, the support code's direct drive
// of the plug-in for real settings, or the same command with 16-bit texels forced. Where two
// graded pictures are compared, the tests also count how many values moved away from the input, so
// that two runs which both did nothing cannot pass as equal. The last test cuts files short and
// expects an error and no output.
TEST_F(Devhost, DefaultGradeGivesBackTheInputExactlyAtEachDepth)
{
    struct Case
    {
        const char* file;
        int channels, bits;
    };
    for (const Case& c :
         {Case{"rgba8.png", 4, 8}, Case{"rgb8.tif", 3, 8}, Case{"rgba16.png", 4, 16}, Case{"rgb16.tif", 3, 16}})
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
        // Changed after the file was written: the file still holds a colour under the transparent
        // pixel, and the expected picture has black there.
        if (c.channels == 4 && c.bits == 8)
            input.at(0, 0, 0) = input.at(0, 0, 1) = input.at(0, 0, 2) = 0;
        // Counting the differences gives one message for the picture in place of one for every
        // wrong value.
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
        // The same settings as numbers for the direct drive: Film Print is option 4 and "on" is 1.
        // The first case writes saturation in lower case to show that names match in either case.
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
        // The cases share out.png, and -y keeps the note about replacing it off stderr, which has
        // to be empty below.
        std::vector<std::string> args = {"grade", "-y", Path("in.png"), Path("out.png")};
        for (const std::string& s : c.sets)
            args.insert(args.end(), {"--set", s});
        RunResult r = Tinctora(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const Pixels graded              = ReadImage(Path("out.png"));
        const std::vector<uint16_t> want = GradeDirectly(input, c.params);
        ASSERT_EQ(graded.values.size(), want.size());
        int worst      = 0;
        size_t changed = 0;
        for (size_t i = 0; i < want.size(); ++i)
        {
            worst = std::max(worst, std::abs(int(graded.values[i]) - int(want[i])));
            // Compared with the input rather than with the reference; more than a quarter of the
            // values have to move.
            changed += graded.values[i] != input.values[i];
        }
        EXPECT_LE(worst, 1);  // both round the same 16-bit texels, each in its own way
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
        // Largest difference allowed in codes of the file's own depth. It is 0 for the 16-bit
        // file, which is expected to take the same values to the GPU with and without the option.
        int bits, worst;
    };
    const std::vector<std::string> sets = {"--set", "Look=Film Print", "--set", "Contrast=60",
                                           "--set", "Saturation=180",  "--set", "Vignette=-60",
                                           "--set", "Zebra=on",        "--set", "Zebra Level=70"};
    for (const Case& c : {Case{"rgb8.png", 8, 1}, Case{"rgb16.png", 16, 0}, Case{"rgb8.tif", 8, 1}})
    {
        SCOPED_TRACE(c.file);
        // Width and height are odd and differ, so swapped sides would show. An 8-bit row is 61 x 3
        // = 183 bytes, no multiple of four, so a mistake in row padding would slant the picture.
        Pixels input{61, 37, 3, c.bits, {}};
        input.values.resize(size_t(input.width) * input.height * 3);
        const double max = c.bits == 8 ? 255.0 : 65535.0;
        for (int y = 0; y < input.height; ++y)
            for (int x = 0; x < input.width; ++x)
            {
                // Both run from 0 to 1. Red grows to the right, green downwards, and blue falls
                // towards the bottom right corner, where the pixel has full red and green and no
                // blue. A mirrored or turned picture therefore has other colours almost
                // everywhere.
                const double u = x / double(input.width - 1), v = y / double(input.height - 1);
                input.at(x, y, 0) = static_cast<uint16_t>(std::lround(u * max));
                input.at(x, y, 1) = static_cast<uint16_t>(std::lround(v * max));
                input.at(x, y, 2) = static_cast<uint16_t>(std::lround((1.0 - u * v) * max));
            }
        WriteImage(Path(c.file), input);
        std::vector<std::string> byDefault = {"grade", Path(c.file), Path(std::string("short-") + c.file)};
        // The same file and settings again, with the texel depth as the one difference between the
        // two runs.
        std::vector<std::string> sixteen   = {"grade", Path(c.file), Path(std::string("long-") + c.file), "--gpu-depth",
                                              "16"};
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
            worst = std::max(worst, std::abs(int(got.values[i]) - int(want.values[i])));
            // Here the reference is compared with the input: at least half of its values have to
            // differ, or the settings had too little effect for the comparison to mean much.
            changed += want.values[i] != input.values[i];
        }
        EXPECT_LE(worst, c.worst);
        EXPECT_GT(changed, want.values.size() / 2) << "the grade did not change the picture";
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
        // Keeps the first two thirds of the bytes, so the file begins as a proper picture and
        // breaks off before its end. Binary mode keeps the bytes as they are.
        std::ofstream(Path(name), std::ios::binary) << data.substr(0, data.size() * 2 / 3);
        RunResult r = Tinctora({"grade", Path(name), Path("out.png")});
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find("tinctora: error: cannot read " + Path(name)), std::string::npos) << r.err;
        // A decoder may fill the missing part with grey and carry on; the absence of an output
        // shows that such a picture was not passed on.
        ExpectNothingWritten(Path("out.png"));
    }
}
