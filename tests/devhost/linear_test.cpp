// Linear and HDR inputs: graded in the plug-in's encoding, values above one and values
// that are no number.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/devhost/devhost_support.h"

namespace
{
// The values are floats in memory and type is how the file stores them, the library converting
// between the two. An ASSERT that fails here leaves only this helper, not the test that called it.
void WriteFloatImage(const std::string& path, int width, int height, const std::vector<float>& rgb,
                     OIIO::TypeDesc type = OIIO::TypeDesc::FLOAT)
{
    auto out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out) << OIIO::geterror();
    ASSERT_TRUE(out->open(path, OIIO::ImageSpec(width, height, 3, type)));
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, rgb.data()));
    ASSERT_TRUE(out->close());
}

// Returns the first three channels of the first picture, converted to float. ASSERT needs a void
// function, so a failed open is recorded with EXPECT and gives an empty vector, which the size
// checks in the tests then catch before indexing.
std::vector<float> ReadFloatImage(const std::string& path)
{
    auto in = OIIO::ImageInput::open(path);
    EXPECT_TRUE(in) << OIIO::geterror();
    if (!in)
        return {};
    std::vector<float> rgb(size_t(in->spec_dimensions(0).image_pixels()) * 3);
    EXPECT_TRUE(in->read_image(0, 0, 0, 3, OIIO::TypeDesc::FLOAT, rgb.data()));
    return rgb;
}

// The sRGB curve from linear to encoded: 0.5 becomes about 0.735. Zero and negative values take
// the straight part, so pow never gets a negative base.
float Encode(float linear)
{
    return linear <= 0.0031308f ? linear * 12.92f : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
}

// The inverse of Encode. The two thresholds are the same point on the curve: 0.0031308 * 12.92 is
// about 0.04045. An encoded 0.5 gives about 0.214.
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
        // name + 5 skips the five letters of "chart" and keeps the extension, so chart.exr is
        // graded into graded.exr.
        r = Tinctora({"grade", Path(name), Path(std::string("graded") + (name + 5)), "--set", "Saturation=150"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
    }
    OIIO::ImageSpec header;
    ReadImage(Path("chart.exr"), &header);
    EXPECT_EQ(header.get_string_attribute("oiio:ColorSpace"), "Linear");
    struct Case
    {
        const char* png;
        const char* exr;
    };
    // The first pair compares the charts as written, the second after the same grade. If the first
    // fails, the fault lies in writing the chart and not in grading it.
    for (const Case& c : {Case{"chart.png", "chart.exr"}, Case{"graded.png", "graded.exr"}})
    {
        SCOPED_TRACE(c.exr);
        Pixels encoded                  = ReadImage(Path(c.png));
        const std::vector<float> linear = ReadFloatImage(Path(c.exr));
        // This has to stop the test, because the loops below index both pictures by the PNG's
        // width.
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
    // 37 and 101 have no common factor, so each run of 101 samples takes every step from 0 to 1.00
    // once, in mixed order: 0, 0.37, 0.74, 0.10. Both parts of the sRGB curve are used, and
    // nothing lies above 1 to be clipped.
    for (size_t k = 0; k < linear.size(); ++k)
        linear[k] = float((k * 37) % 101) / 100.0f;
    WriteFloatImage(Path("in.exr"), w, h, linear, OIIO::TypeDesc::HALF);
    // The reference files are made from the values read back, so the rounding to half is the same
    // on both sides and does not count as an error of the grade.
    const std::vector<float> stored = ReadFloatImage(Path("in.exr"));  // as half holds them
    std::vector<float> encoded(stored.size());
    std::transform(stored.begin(), stored.end(), encoded.begin(), Encode);
    WriteFloatImage(Path("encoded.tif"), w, h, encoded);
    // The same numbers without encoding, for the case where the EXR is declared to be sRGB
    // already.
    WriteFloatImage(Path("raw.tif"), w, h, stored);

    struct Case
    {
        std::vector<std::string> transfer;
        const char* sameAs;  // graded as sRGB
        bool decode;
    };
    const std::string grade[] = {"--set", "Saturation=150", "--set", "Contrast=25"};
    // With no option and with "linear", the result must match the encoded copy, decoded again
    // after grading. With "srgb" the file's numbers go to the grade as they are, so raw.tif is the
    // reference and nothing is decoded.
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

        const std::vector<float> got       = ReadFloatImage(Path("out.exr")),
                                 reference = ReadFloatImage(Path("reference.tif"));
        ASSERT_EQ(got.size(), reference.size());
        float worst = 0.0f, moved = 0.0f;
        for (size_t k = 0; k < got.size(); ++k)
        {
            const float want = c.decode ? Decode(reference[k]) : reference[k];
            // The error is relative, but the divisor never falls below 0.05, or tiny differences
            // near black would count as large. Below that the limit becomes a fixed 0.05 * 0.002 =
            // 0.0001.
            worst            = std::max(worst, std::abs(got[k] - want) / std::max(want, 0.05f));
            // Without this measure the test would also pass if neither run applied the grade,
            // since two unchanged pictures agree as well.
            moved            = std::max(moved, std::abs(got[k] - stored[k]));
        }
        EXPECT_LT(worst, 2e-3f) << "relative, half precision";
        EXPECT_GT(moved, 0.05f) << "the grade changed nothing";
    }
}

TEST_F(Devhost, ValuesAboveOneAreKeptWhenUngradedAndClippedWithAWarningWhenGraded)
{
    std::vector<float> hdr(8 * 4 * 3);
    for (size_t k = 0; k < hdr.size(); ++k)
        hdr[k] = float(k % 24) / 6.0f;  // 0 to 3.83: 12 of the 32 pixels have a channel past 1
    WriteFloatImage(Path("in.exr"), 8, 4, hdr, OIIO::TypeDesc::HALF);

    // No setting is given, so the grade is the identity; it must let values above 1 through and
    // print no warning.
    RunResult r = Tinctora({"grade", Path("in.exr"), Path("same.exr")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<float> same = ReadFloatImage(Path("same.exr"));
    ASSERT_EQ(same.size(), hdr.size());
    // The tolerance grows with the value, as the rounding of half floats does. For a 0 it is 0, so
    // black must come back exactly.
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
    const size_t first = r.err.find("the grade clipped");
    EXPECT_NE(first, std::string::npos) << r.err;
    // The second search starts one character after the first hit, so it finds only a repeated
    // warning.
    EXPECT_EQ(r.err.find("the grade clipped", first + 1), std::string::npos) << r.err;
}

TEST_F(Devhost, NonFiniteValuesAreNamedAsSuchAndNotCountedAsClipped)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    // Four pixels: a plain one, one with infinity, one with the value 2 and one with NaN, each odd
    // value in the red channel. That gives 2 of 4 not finite and 1 of 4 that a grade can clip.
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
        // Both rounds write the same out.tif, hence -y.
        std::vector<std::string> args = {"grade", "-y", Path("in.tif"), Path("out.tif")};
        args.insert(args.end(), c.sets.begin(), c.sets.end());
        const RunResult r = Tinctora(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.err.find("2 of 4 pixels hold NaN or infinity, which are no colour; the plug-in takes those values "
                             "as 0"),
                  std::string::npos)
            << r.err;
        // Compared as a truth value, so the identity must not print the warning and the grade
        // must. The count has to be 1: counting infinity as clipped would raise it.
        EXPECT_EQ(r.err.find("clipped 1 of 4 pixels") != std::string::npos, c.clipped) << r.err;
        const std::vector<float> out = ReadFloatImage(Path("out.tif"));
        ASSERT_EQ(out.size(), values.size());
        // Places 3, 9 and 6 are the red values of pixels 1, 3 and 2. Infinity and NaN come back as
        // 0 even from the identity, while the 2 is kept there and becomes 1 once graded.
        EXPECT_EQ(out[3], 0.0f);
        EXPECT_EQ(out[9], 0.0f);
        EXPECT_EQ(out[6], c.clipped ? 1.0f : 2.0f);
    }
}
