#pragma once
// A GL 4.1 core context with the effect's two programs, the full-screen triangle and
// a LUT atlas, for drawing the programs directly and reading the results back in float.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "color/uniforms.h"
#include "harness/egl_context.h"
#include "harness/float_bits.h"

// A program built the way the plug-in builds it (its GL loader and BuildProgram).
struct TestProgram
{
    unsigned name     = 0;   // GL program, 0 when building failed
    int arrayLocation = -1;  // location of B or U
};

TestProgram BuildBakeProgram();  // uniform B
// Uniform U, samplers on units 0 and 1; `variant` indexes effect/pixel_variants.def
// (the last, the default, is the full program).
TestProgram BuildPixelProgram(unsigned variant = ~0u);

constexpr int ATLAS_WIDTH  = 65 * 65;
constexpr int ATLAS_HEIGHT = 65;

// Formats of an input texture or a render target.
enum class PixelFormat
{
    Rgba8,
    Rgba16F,
    Rgba32F,
};

class GlRig
{
public:
    ~GlRig();

    // Context current, programs built, triangle and atlas made; false (with a
    // reason in `error`) when any of it fails.
    bool Init();
    const char* error = "";

    // Fills every atlas texel with `value` (alpha too).
    void ClearAtlas(float value);
    // Runs the bake program over the viewport (0, 0, n*n, n) with bakeLatticeSize = n.
    void Bake(BakeUniforms bake, int n);
    // Draws the bake program with `bake` exactly as given (bakeLatticeSize included).
    void BakeRaw(const BakeUniforms& bake, int n);
    // The whole atlas, RGBA float, row 0 first.
    std::vector<float> ReadAtlas();
    // Replaces the atlas contents (RGBA float, ATLAS_WIDTH x ATLAS_HEIGHT).
    void UploadAtlas(const std::vector<float>& rgba);
    unsigned atlasTexture() const { return atlasTexture_; }

    // A 2-D texture of width x height texels from RGBA data in `format`
    // (floats for the float formats, bytes for Rgba8), clamp to edge.
    unsigned MakeTexture(PixelFormat format, int width, int height, const void* data, bool linear);

    // The per-pixel build that DrawPixel and DrawPixelBytes use (a PixelVariant);
    // the full program unless set.
    unsigned drawVariant = ~0u;

    // Draws the per-pixel program into a new target of viewWidth x viewHeight in
    // `target` format, input on unit 0 and the atlas on unit 1, and reads it back.
    std::vector<float> DrawPixel(const PixelUniforms& pixel, unsigned input, int viewWidth, int viewHeight,
                                 PixelFormat target = PixelFormat::Rgba32F);
    // The same into an RGBA8 target, read back as bytes.
    std::vector<uint8_t> DrawPixelBytes(const PixelUniforms& pixel, unsigned input, int viewWidth, int viewHeight);

private:
    unsigned DrawPixelTarget(const PixelUniforms& pixel, unsigned input, int viewWidth, int viewHeight,
                             PixelFormat target, unsigned& texture);

    TestGlContext context_;
    bool haveContext_ = false;
    TestProgram bake_, pixel_;
    std::vector<TestProgram> variants_;  // by PixelVariant
    unsigned vao_ = 0, vbo_ = 0, atlasTexture_ = 0, atlasFramebuffer_ = 0;
    std::vector<unsigned> textures_;
};

// Sets contentExtent, texelSize and frameSize for an input of W x H pixels in a texture of HW x HH texels.
void SetInputSize(PixelUniforms& pixel, int width, int height, int allocWidth, int allocHeight);

// A test that draws with its own rig; skipped where no GL 4.1 context can be made.
class GlRigTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!rig.Init())
            GTEST_SKIP() << rig.error;
    }
    GlRig rig;
};
