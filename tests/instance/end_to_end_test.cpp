// The plug-in as a host meets it: loaded with dlopen, driven only through plugMain,
// grading a real photograph with a look. Each frame is compared with the CPU model
// of the whole pipeline, through a fine bake, a coarse bake and the settling bake.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "color/uniforms.h"
#include "effect/effect_state.h"
#include "effect/params.h"
#include "host/plugin_interface.h"
#include "harness/model/pixel_model.h"
#include "harness/model/test_photo.h"
#include "harness/egl_context.h"
#include "harness/plugin_library.h"
#include "harness/test_host.h"
#include "harness/float_bits.h"

namespace
{
std::vector<std::string> g_logged;

// The atlas is baked on the GPU and stored in half floats; the model bakes in float.
// One atlas entry differs by at most half-float storage (llvmpipe truncates: 2^-10 of
// the value) plus the GPU's transcendental error (2^-13 of the value, 2^-16 floor):
// 0.0013 for the values up to 1.1 that this grade gives. The tetrahedral weights are
// a convex combination, so the lookup keeps that bound; the per-pixel gain of 2^0.2
// scales it to 0.0015, and the final clamp and premultiply by alpha 1 only shrink it.
constexpr float TOLERANCE = 0.002f;

struct Grade
{
    uint32_t index;
    float value;
};

class EndToEnd : public ::testing::Test
{
protected:
    PluginLibrary plugin{TINCTORA_PLUGIN_PATH};
    TestGlContext context;
    void* instance = nullptr;
    float values[PARAM_COUNT];

    void SetUp() override
    {
        ASSERT_TRUE(plugin.Loaded());
        ASSERT_TRUE(CreateTestGlContext(context));
        ASSERT_TRUE(MakeTestGlContextCurrent(context));
        plugin.setLogCallback([](const char* line) { g_logged.emplace_back(line); });
        int viewport[4]       = {0, 0, 160, 120};
        const uint64_t handle = plugin(CODE_INSTANTIATE_GL, FromPointer(viewport));
        ASSERT_NE(handle, 0xFFFFFFFFull) << (g_logged.empty() ? "" : g_logged.back());
        instance = reinterpret_cast<void*>(static_cast<uintptr_t>(handle));
        for (uint32_t i = 0; i < PARAM_COUNT; ++i)
            values[i] = PARAM_TABLE[i].defaultValue;
    }
    void TearDown() override
    {
        if (instance != nullptr)
        {
            EXPECT_EQ(plugin(CODE_DEINSTANTIATE_GL, 0, instance), 0u);
        }
        plugin.setLogCallback(nullptr);
        DestroyTestGlContext(context);
    }

    void Set(uint32_t index, float value)
    {
        ParamSetRecord record{index, FloatBits(value)};
        ASSERT_EQ(plugin(CODE_SET_PARAMETER, FromPointer(&record), instance), 0u);
        values[index] = value;
    }

    // Largest difference between the plug-in's frame and the model's, per channel.
    float CompareWithModel(const ModelImage& photo, const std::vector<float>& output, int lattice)
    {
        BakeUniforms bake;
        PixelUniforms pixel;
        ComputeUniforms(values, bake, pixel);
        bake.bakeLatticeSize = static_cast<float>(lattice);
        pixel.lutLatticeSize = static_cast<float>(lattice);
        const auto u         = [](int n) { return static_cast<uint32_t>(n); };
        SetSizeUniforms(pixel, {u(photo.width), u(photo.height), u(photo.allocWidth), u(photo.allocHeight)});
        const std::vector<float> atlas = ModelBakeAtlas(bake);
        float worst                    = 0.0f;
        for (int y = 0; y < photo.height; ++y)
            for (int x = 0; x < photo.width; ++x)
            {
                const ModelRgba want = ModelPixel(pixel, photo, atlas, x, y, photo.width, photo.height);
                const float* got     = &output[(static_cast<size_t>(y) * photo.width + x) * 4];
                const float w[4]     = {want.r, want.g, want.b, want.a};
                for (int c = 0; c < 4; ++c)
                    worst = std::max(worst, std::fabs(got[c] - w[c]));
            }
        return worst;
    }
};
}  // namespace

TEST_F(EndToEnd, FilmPrintOnAPhotographMatchesTheModelThroughCoarseAndFineBakes)
{
    const ModelImage photo = LoadTestPhoto();
    ASSERT_GT(photo.width, 0) << "test photograph missing";
    TestFrame frame;
    frame.Create(photo.width, photo.height, photo.rgba);

    for (Grade g : {Grade{PARAM_LOOK, 4}, Grade{PARAM_SATURATION, 130}, Grade{PARAM_GAIN_LEVEL, 20}})
        Set(g.index, g.value);
    auto process = [&]() {
        frame.BindOutput();
        return plugin(CODE_PROCESS_OPENGL, FromPointer(&frame.record), instance);
    };

    ASSERT_EQ(process(), 0u);  // first frame: a fine bake
    EXPECT_LE(CompareWithModel(photo, frame.ReadOutputFloat(), 65), TOLERANCE);

    Set(PARAM_SATURATION, 120);  // moved right after a bake: coarse
    ASSERT_EQ(process(), 0u);
    const std::vector<float> coarse = frame.ReadOutputFloat();
    EXPECT_LE(CompareWithModel(photo, coarse, 33), TOLERANCE);

    for (int f = 0; f < 8; ++f)
        ASSERT_EQ(process(), 0u);
    EXPECT_EQ(frame.ReadOutputFloat(), coarse);  // still reading the coarse lattice
    ASSERT_EQ(process(), 0u);                    // 9 frames on: the settling bake
    const std::vector<float> fine = frame.ReadOutputFloat();
    EXPECT_LE(CompareWithModel(photo, fine, 65), TOLERANCE);
    EXPECT_NE(fine, coarse);
    EXPECT_TRUE(g_logged.empty());
    frame.Destroy();
}
