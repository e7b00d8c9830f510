// tinctora scopes: the panel is drawn and its traces follow the grade.

#include <cmath>

#include "devhost/views/scopes.h"
#include "tests/studio/studio_test_support.h"
#include "harness/run_program.h"

namespace
{
using L = devhost::ScopeLayout;

class Scopes : public ScratchFolder
{
};

// Mean distance from the vectorscope's centre of its trace pixels (drawn greener than
// red; the graticule is grey and the skin-tone line orange).
double VectorSpread(const Picture& panel)
{
    double sum   = 0;
    size_t count = 0;
    for (uint32_t y = L::BOTTOM; y < L::BOTTOM + L::TILE_HEIGHT; ++y)
        for (uint32_t x = L::LEFT; x < L::LEFT + L::TILE_WIDTH; ++x)
        {
            const unsigned char* p = panel.at(int(x), int(y));
            if (p[1] > p[0] + 20)
            {
                sum += std::hypot(double(x) - L::VECTOR_CENTRE_X, double(y) - L::VECTOR_CENTRE_Y);
                ++count;
            }
        }
    return count == 0 ? -1 : sum / double(count);
}

// Mean height of the luma waveform's trace above its bottom line, 0 to 1.
double WaveformLevel(const Picture& panel)
{
    double sum   = 0;
    size_t count = 0;
    for (uint32_t y = L::TOP; y < L::TOP + L::TILE_HEIGHT; ++y)
        for (uint32_t x = L::LEFT; x < L::LEFT + L::TILE_WIDTH; ++x)
            if (const unsigned char* p = panel.at(int(x), int(y)); p[1] > p[0] + 20)
            {
                sum += double(L::TOP + L::TILE_HEIGHT - 1 - y) / (L::TILE_HEIGHT - 1);
                ++count;
            }
    return count == 0 ? -1 : sum / double(count);
}
}  // namespace

TEST_F(Scopes, TracesFollowSaturationAndExposure)
{
    WriteHueSweep(Path("in.png"), 96, 64);
    struct Case
    {
        const char* set;
        double spread, level;
    };
    std::vector<Case> cases = {
        {"Saturation=0", 0, 0}, {"Saturation=100", 0, 0}, {"Saturation=200", 0, 0}, {"Exposure=1", 0, 0}};
    for (Case& c : cases)
    {
        const RunResult run =
            RunProgram({TINCTORA_DEVHOST_PATH, "scopes", Path("in.png"), Path("panel.png"), "--set", c.set}, dir);
        ASSERT_EQ(run.exitCode, 0) << c.set << ": " << run.err;
        const Picture panel = ReadPicture(Path("panel.png"));
        ASSERT_EQ(panel.width, int(L::WIDTH));
        ASSERT_EQ(panel.height, int(L::HEIGHT));
        c.spread = VectorSpread(panel);
        c.level  = WaveformLevel(panel);
    }
    // Without saturation every colour sits at the centre; more saturation spreads them.
    EXPECT_GE(cases[0].spread, 0.0);
    EXPECT_LT(cases[0].spread, 3.0);
    EXPECT_GT(cases[1].spread, 20.0);
    EXPECT_GT(cases[2].spread, cases[1].spread * 1.3);
    // A stop brighter lifts the waveform.
    EXPECT_GT(cases[3].level, cases[1].level + 0.1);
}

TEST_F(Scopes, BadArgumentsAreErrorsAndWriteNothing)
{
    WriteHueSweep(Path("in.png"), 8, 8);
    struct Case
    {
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {{"scopes", Path("in.png"), Path("panel.xyz")}, 1, "cannot write"},
        {{"scopes", Path("missing.png"), Path("panel.png")}, 1, "missing.png"},
        {{"scopes", Path("in.png"), Path("panel.png"), "--set", "Nonsense=1"}, 2, "Nonsense"},
        {{"scopes", Path("in.png")}, 2, "usage: tinctora scopes"},
    };
    for (const Case& c : cases)
    {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), TINCTORA_DEVHOST_PATH);
        const RunResult run = RunProgram(args, dir);
        EXPECT_EQ(run.exitCode, c.status) << args[2];
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_FALSE(std::filesystem::exists(Path("panel.png")));
    }
}
