// The looks contact sheet, the test chart and the plug-in's table from info.

#include <gtest/gtest.h>

#include <string>

#include "tests/devhost/devhost_support.h"

// The printed index and the picture are checked against each other by position: the tile at each
// place must behave as the look named there.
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
    // The width is 4 * 40 + 5 * 8 = 200 and the height 2 * 58 + 3 * 8 = 140. A mismatch ends the
    // test, since the tile offsets below would point at the wrong pixels.
    ASSERT_EQ(sheet.width, 4 * 40 + 5 * gap);
    ASSERT_EQ(sheet.height, 2 * (30 + label) + 3 * gap);
    auto tileDiffers = [&](int column, int row) {
        // The label strip lies below its picture, so only the row pitch includes it: tile (3, 1)
        // starts at x = 8 + 3 * 48 = 152 and y = 8 + 66 = 74.
        const int x0 = gap + column * (40 + gap), y0 = gap + row * (30 + label + gap);
        // Counts channel samples, not pixels, so a tile can score up to 40 * 30 * 3 = 3600.
        size_t differing = 0;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x)
                for (int c = 0; c < 3; ++c)
                    differing += sheet.at(x0 + x, y0 + y, c) != input.values[(size_t(y) * 40 + x) * 3 + c];
        return differing;
    };
    EXPECT_EQ(tileDiffers(0, 0), 0u);  // Original
    EXPECT_EQ(tileDiffers(1, 0), 0u);  // look Off at full amount changes nothing
    // k counts tiles row by row, so k = 6 is column 2 of row 1. More than 1200 of the 3600 samples
    // must change.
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
    // Column 300 lies inside the ramp, where a tint would show as red differing from blue.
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
    // The column spacing is part of each expected string. A closing newline pins the end of a row,
    // so a default of 0 cannot be matched by the start of 0.5.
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
