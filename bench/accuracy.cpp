// Accuracy of the LUT path. For a set of grades, the plug-in grades a frame holding
// a dense set of colours (and photographs) through plugMain on a real GL context:
// the atlas baked on the GPU at 65 and at 33 points, the per-pixel lookup on the GPU.
// Its output is compared with
//   (a) the exact pipeline: the CPU model's grade of each colour, then the same
//       per-pixel steps (the error the lattice design makes), and
//   (b) an ideal float lattice of the same size: the CPU model's grade at every
//       lattice point, kept in float, looked up the same tetrahedral way and passed
//       through the same per-pixel steps (the error of the implementation: half-float
//       storage and the GPU's float maths).
// Both sides are compared after the final clamp to 0..1, i.e. what the plug-in writes.
//
// Only (b) is held to a limit: every sample within 1e-3, and greys within one
// half-float step of their lattice values. (a) is reported. The program exits 1
// when the limit is broken.
//
//   tinctora_accuracy [--short] [--image FILE]...
//   --short: 8-step colour grid and the small test photograph (the CI test);
//   default: 4-step grid (every 4th 8-bit value and 255 on each axis), the test
//   photograph and samples/astronaut.png.

#define GL_GLEXT_PROTOTYPES
#include <GL/glcorearb.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "color/shared_constants.h"
#include "color/uniforms.h"
#include "host/instance.h"
#include "host/exports.h"
#include "effect/params.h"
#include "host/plugin_interface.h"
#include "harness/model/bake_model.h"
#include "harness/model/pixel_model.h"
#include "harness/egl_context.h"
#include "harness/test_host.h"

namespace
{
constexpr double IDEAL_LIMIT = 1e-3;   // |plug-in - ideal lattice|, every sample
constexpr double CLF_LIMIT   = 0.002;  // |aim - actual| / max(|aim|, 0.1)
constexpr double HALF_CODE_8 = 0.5 / 255.0;
// Greys: one half-float step of their lattice values (the storage rounding, which may
// fall either side when the GPU's float grade and the CPU's straddle a midpoint),
// plus 1e-6 for the float arithmetic of the interpolation on both sides.
constexpr double GREY_SLACK = 1e-6;
constexpr int FRAME_WIDTH   = 4096;

struct Setting
{
    uint32_t index;
    float value;
};

struct Case
{
    std::string name;
    std::vector<Setting> settings;
};

std::vector<Case> Cases()
{
    std::vector<Case> cases;
    cases.push_back({"defaults", {}});
    for (uint32_t look = 1; look < LOOK_OPTION_COUNT; ++look)
        for (float amount : {100.0f, 50.0f})
            cases.push_back({std::string(LOOK_OPTION_NAMES[look]) + " " + std::to_string(static_cast<int>(amount)),
                             {{PARAM_LOOK, static_cast<float>(look)}, {PARAM_LOOK_AMOUNT, amount}}});
    cases.push_back({"Saturation 200", {{PARAM_SATURATION, 200.0f}}});
    cases.push_back(
        {"stress", {{PARAM_TEMPERATURE, 70.0f},   {PARAM_TINT, -50.0f},          {PARAM_EXPOSURE, 1.5f},
                    {PARAM_CONTRAST, 70.0f},      {PARAM_CONTRAST_PIVOT, 30.0f}, {PARAM_HIGHLIGHTS, -70.0f},
                    {PARAM_SHADOWS, 60.0f},       {PARAM_WHITES, 50.0f},         {PARAM_BLACKS, -50.0f},
                    {PARAM_HI_ROLLOFF, 60.0f},    {PARAM_SATURATION, 140.0f},    {PARAM_VIBRANCE, 60.0f},
                    {PARAM_GAMUT_PROTECT, 70.0f}, {PARAM_R_GAIN, 40.0f},         {PARAM_B_GAIN, -40.0f},
                    {PARAM_RED_HUE, 60.0f},       {PARAM_RED_SAT, 70.0f},        {PARAM_ORANGE_LUM, -50.0f},
                    {PARAM_YELLOW_HUE, -60.0f},   {PARAM_GREEN_SAT, -80.0f},     {PARAM_AQUA_HUE, 70.0f},
                    {PARAM_BLUE_SAT, 80.0f},      {PARAM_BLUE_LUM, -60.0f},      {PARAM_PURPLE_HUE, -50.0f},
                    {PARAM_MAGENTA_SAT, 60.0f},   {PARAM_SKIN_HUE, 60.0f},       {PARAM_SKIN_SAT, -60.0f},
                    {PARAM_SKIN_LUM, 50.0f},      {PARAM_KNEE_POINT, 60.0f},     {PARAM_KNEE_SLOPE, 90.0f},
                    {PARAM_KNEE_SAT, 20.0f},      {PARAM_BLACK_GAMMA, 80.0f},    {PARAM_MASTER_BLACK, 40.0f},
                    {PARAM_R_BLACK, -30.0f},      {PARAM_B_BLACK, 30.0f},        {PARAM_MATRIX_R_G, 40.0f},
                    {PARAM_MATRIX_G_B, -30.0f},   {PARAM_MATRIX_B_R, 25.0f}}});
    return cases;
}

// ---------------------------------------------------------------------------
// Samples: a colour grid and photographs, packed into one frame
// ---------------------------------------------------------------------------

struct Samples
{
    std::vector<float> rgba;  // FRAME_WIDTH x height, straight = premultiplied (alpha 1)
    int count = 0, height = 0;
    std::vector<std::string> sources;
};

void Add(Samples& s, float r, float g, float b)
{
    s.rgba.insert(s.rgba.end(), {r, g, b, 1.0f});
    ++s.count;
}

// Binary PPM (P6, 8-bit); empty on failure.
bool ReadPpm(const std::string& path, std::vector<uint8_t>& rgb, int& w, int& h)
{
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxValue = 0;
    if (!(in >> magic >> w >> h >> maxValue) || magic != "P6" || maxValue != 255 || w <= 0 || h <= 0)
        return false;
    in.get();
    rgb.resize(static_cast<size_t>(w) * h * 3);
    return static_cast<bool>(in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size())));
}

Samples MakeSamples(int gridStep, const std::vector<std::string>& images)
{
    Samples s;
    std::vector<int> levels;
    for (int v = 0; v < 256; v += gridStep)
        levels.push_back(v);
    if (levels.back() != 255)
        levels.push_back(255);
    for (int b : levels)
        for (int g : levels)
            for (int r : levels)
                Add(s, static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f, static_cast<float>(b) / 255.0f);
    s.sources.push_back(std::to_string(levels.size()) + "^3 grid (step " + std::to_string(gridStep) + ")");
    for (const std::string& path : images)
    {
        std::vector<uint8_t> rgb;
        int w = 0, h = 0;
        if (!ReadPpm(path, rgb, w, h))
        {
            std::fprintf(stderr, "accuracy: cannot read %s (binary 8-bit PPM expected)\n", path.c_str());
            std::exit(2);
        }
        for (size_t i = 0; i < rgb.size(); i += 3)
            Add(s, rgb[i] / 255.0f, rgb[i + 1] / 255.0f, rgb[i + 2] / 255.0f);
        s.sources.push_back(path.substr(path.find_last_of('/') + 1) + " " + std::to_string(w) + "x" +
                            std::to_string(h));
    }
    s.height = (s.count + FRAME_WIDTH - 1) / FRAME_WIDTH;
    s.rgba.resize(static_cast<size_t>(FRAME_WIDTH) * s.height * 4, 0.0f);
    for (size_t i = static_cast<size_t>(s.count) * 4 + 3; i < s.rgba.size(); i += 4)
        s.rgba[i] = 1.0f;  // padding: opaque black
    return s;
}

// The per-pixel steps after the colour lookup at the centre of window pixel (x, y)
// (detail is off in every case here, so the looked-up colour is that of the source).
ModelRgb PixelSteps(const PixelUniforms& pixel, ModelRgb looked, ModelRgb orig, int x, int y, int w, int h)
{
    const float uvx = (static_cast<float>(x) + 0.5f) / static_cast<float>(w);
    const float uvy = (static_cast<float>(y) + 0.5f) / static_cast<float>(h);
    return ModelColourSteps(pixel, looked, orig, uvx, uvy);
}

bool NonFinite(float x)
{
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return (bits & 0x7f800000u) == 0x7f800000u;
}

// ---------------------------------------------------------------------------
// Error statistics
// ---------------------------------------------------------------------------

struct Stats
{
    int samples = 0, clf = 0, halfCode = 0, ideal = 0;
    double maxError = 0;
    int worst       = -1;
    ModelRgb worstAim{}, worstActual{};

    void Add(int index, ModelRgb aim, ModelRgb actual)
    {
        ++samples;
        const float a[3] = {aim.r, aim.g, aim.b}, b[3] = {actual.r, actual.g, actual.b};
        bool clfOk = true, halfOk = true, idealOk = true;
        double sampleMax = 0;
        for (int i = 0; i < 3; ++i)
        {
            const double e = std::fabs(static_cast<double>(a[i]) - b[i]);
            clfOk          = clfOk && e / std::max(std::fabs(static_cast<double>(a[i])), 0.1) <= CLF_LIMIT;
            halfOk         = halfOk && e <= HALF_CODE_8;
            idealOk        = idealOk && e <= IDEAL_LIMIT;
            sampleMax      = std::max(sampleMax, e);
        }
        clf += clfOk;
        halfCode += halfOk;
        ideal += idealOk;
        if (worst < 0 || sampleMax > maxError)
        {
            maxError    = sampleMax;
            worst       = index;
            worstAim    = aim;
            worstActual = actual;
        }
    }
    double Share(int n) const { return samples ? 100.0 * n / samples : 0.0; }
};

std::string Code8(ModelRgb c)
{
    char text[48];
    std::snprintf(text, sizeof text, "(%.1f, %.1f, %.1f)", c.r * 255.0, c.g * 255.0, c.b * 255.0);
    return text;
}

// One step of a half float at x: the spacing of representable values there.
double HalfStep(double x)
{
    x = std::fabs(x);
    if (x < 6.103515625e-05)  // subnormal range
        return std::ldexp(1.0, -24);
    return std::ldexp(1.0, static_cast<int>(std::floor(std::log2(x))) - 10);
}

// ---------------------------------------------------------------------------
// The plug-in, driven as a host drives it
// ---------------------------------------------------------------------------

void Set(EffectInstance* instance, uint32_t index, float value)
{
    ParamSetRecord record{index, FromFloat(value)};
    plugMain(CODE_SET_PARAMETER, FromPointer(&record), instance);
}

bool Process(EffectInstance* instance, TestFrame& frame)
{
    frame.BindOutput();
    return plugMain(CODE_PROCESS_OPENGL, FromPointer(&frame.record), instance) == 0;
}

struct PluginRun
{
    std::vector<float> output;  // RGBA float, row 0 first
    PixelUniforms pixel{};      // the instance's U of that frame
    int lattice = 0;            // lattice of the atlas the frame read (0: LUT not in use)
};

// The frame graded on an atlas of n points: a new instance bakes 65 points on its
// first frame; two quick changes of a colour parameter (there and back) leave an
// atlas baked on 33 points from the case's own values.
bool RunPlugin(const Case& c, int n, TestFrame& frame, PluginRun& out)
{
    int viewport[4]       = {0, 0, frame.width, frame.height};
    const uint64_t handle = plugMain(CODE_INSTANTIATE_GL, FromPointer(viewport), nullptr);
    if (handle == 0xFFFFFFFFull)
        return false;
    auto* instance = reinterpret_cast<EffectInstance*>(static_cast<uintptr_t>(handle));
    for (const Setting& s : c.settings)
        Set(instance, s.index, s.value);
    bool ok = Process(instance, frame);
    if (n == LATTICE_COARSE)
    {
        const float tint = instance->effect.values[PARAM_TINT];
        Set(instance, PARAM_TINT, tint < 0.0f ? tint + 1.0f : tint - 1.0f);
        ok = ok && Process(instance, frame);
        Set(instance, PARAM_TINT, tint);
        ok = ok && Process(instance, frame);
    }
    glFinish();
    out.output  = frame.ReadOutputFloat();
    out.pixel   = instance->effect.pixel;
    out.lattice = instance->effect.pixel.lutEnabled > 0.5f ? instance->effect.bakedLatticeSize : 0;
    plugMain(CODE_DEINSTANTIATE_GL, 0, instance);
    return ok;
}

struct Result
{
    std::string name;
    int n         = 0;
    bool lutInUse = false;
    Stats exact, ideal;
    double greyMaxSteps = 0;  // worst grey error against (b), in half-float steps of its lattice values
    bool greyOk         = true;
    bool uniformsMatch = true, modelCrossCheck = true;
};

// CPU uniforms of the case with the slots the frame path sets.
void CaseUniforms(const Case& c, int n, int w, int h, BakeUniforms& bake, PixelUniforms& pixel)
{
    float values[PARAM_COUNT];
    for (uint32_t i = 0; i < PARAM_COUNT; ++i)
        values[i] = PARAM_TABLE[i].defaultValue;
    for (const Setting& s : c.settings)
        values[s.index] = ClampParamValue(s.index, s.value, values[s.index]);
    ComputeUniforms(values, bake, pixel);
    bake.bakeLatticeSize = static_cast<float>(n);
    pixel.lutLatticeSize = static_cast<float>(n);
    pixel.contentExtent  = {1.0f, 1.0f};
    pixel.texelSize      = {1.0f / static_cast<float>(w), 1.0f / static_cast<float>(h)};
    pixel.frameSize      = {static_cast<float>(w), static_cast<float>(h)};
}

void Evaluate(const Case& c, const Samples& samples, TestFrame& frame, const std::vector<ModelRgb>& exactGrade, int n,
              Result& r)
{
    r.name = c.name;
    r.n    = n;
    BakeUniforms bake;
    PixelUniforms pixel;
    CaseUniforms(c, n, FRAME_WIDTH, samples.height, bake, pixel);
    r.lutInUse = pixel.lutEnabled > 0.5f;

    PluginRun run;
    if (!RunPlugin(c, n, frame, run))
    {
        std::fprintf(stderr, "accuracy: %s: the plug-in did not process the frame\n", c.name.c_str());
        std::exit(1);
    }
    if (r.lutInUse && run.lattice != n)
    {
        std::fprintf(stderr, "accuracy: %s: the frame read a %d-point atlas, not %d\n", c.name.c_str(), run.lattice, n);
        std::exit(1);
    }
    if (!r.lutInUse)
        pixel.lutLatticeSize = run.pixel.lutLatticeSize;  // the lattice size is not read then
    r.uniformsMatch = std::memcmp(&run.pixel, &pixel, sizeof pixel) == 0;

    const std::vector<float> ideal = ModelBakeAtlas(bake);
    ModelImage image;
    image.width = image.allocWidth = FRAME_WIDTH;
    image.height = image.allocHeight = samples.height;
    image.rgba                       = samples.rgba;
    image.linearFilter               = true;

    const int top = n - 1;
    for (int i = 0; i < samples.count; ++i)
    {
        const int x = i % FRAME_WIDTH, y = i / FRAME_WIDTH;
        const float* in  = &samples.rgba[static_cast<size_t>(i) * 4];
        const float* got = &run.output[static_cast<size_t>(i) * 4];
        const ModelRgb orig{in[0], in[1], in[2]};
        const ModelRgb actual{got[0], got[1], got[2]};

        // (b): the ideal lattice through the per-pixel model, cross-checked against
        // the same steps applied here to the model's lookup.
        const ModelRgba modelled = ModelPixel(pixel, image, ideal, x, y, FRAME_WIDTH, samples.height);
        const ModelRgb aimIdeal{modelled.r, modelled.g, modelled.b};
        const ModelRgb looked  = r.lutInUse ? ModelLutLookup(pixel, ideal, orig) : orig;
        const ModelRgb stepped = PixelSteps(pixel, looked, orig, x, y, FRAME_WIDTH, samples.height);
        if (std::memcmp(&stepped, &aimIdeal, sizeof stepped) != 0)
            r.modelCrossCheck = false;
        r.ideal.Add(i, aimIdeal, actual);

        // (a): the exact pipeline per colour.
        const ModelRgb graded = r.lutInUse ? exactGrade[static_cast<size_t>(i)] : orig;
        const ModelRgb fallback{NonFinite(graded.r) ? orig.r : graded.r, NonFinite(graded.g) ? orig.g : graded.g,
                                NonFinite(graded.b) ? orig.b : graded.b};
        r.exact.Add(i, PixelSteps(pixel, fallback, orig, x, y, FRAME_WIDTH, samples.height), actual);

        // Greys interpolate between two grey lattice points only: the error against
        // the float lattice is that of the half-float storage of those two points.
        if (r.lutInUse && orig.r == orig.g && orig.g == orig.b)
        {
            const float u    = orig.r * static_cast<float>(top);
            const int base   = std::min(static_cast<int>(std::floor(u)), top - 1);
            const float* l0  = &ideal[(static_cast<size_t>(base) * MODEL_ATLAS_WIDTH + base + base * n) * 4];
            const float* l1  = &ideal[(static_cast<size_t>(base + 1) * MODEL_ATLAS_WIDTH + (base + 1) * (n + 1)) * 4];
            const float a[3] = {aimIdeal.r, aimIdeal.g, aimIdeal.b}, b[3] = {actual.r, actual.g, actual.b};
            for (int ch = 0; ch < 3; ++ch)
            {
                const double step  = std::max(HalfStep(l0[ch]), HalfStep(l1[ch]));
                const double error = std::fabs(static_cast<double>(a[ch]) - b[ch]);
                r.greyMaxSteps     = std::max(r.greyMaxSteps, error / step);
                r.greyOk           = r.greyOk && error <= step + GREY_SLACK;
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    bool shortMode = false;
    std::vector<std::string> images;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--short")
            shortMode = true;
        else if (arg == "--image" && i + 1 < argc)
            images.push_back(argv[++i]);
        else
        {
            std::fprintf(stderr, "usage: tinctora_accuracy [--short] [--image FILE.ppm]...\n");
            return 2;
        }
    }
    images.insert(images.begin(), std::string(TINCTORA_SOURCE_DIR) + "/tests/data/astronaut_face.ppm");

    const auto start = std::chrono::steady_clock::now();
    TestGlContext context;
    if (!CreateCurrentTestGlContext(context))
    {
        std::fprintf(stderr, "accuracy: no OpenGL 4.1 core context\n");
        return 1;
    }
    const Samples samples = MakeSamples(shortMode ? 8 : 4, images);
    TestFrame frame;
    frame.Create(FRAME_WIDTH, samples.height, samples.rgba);

    std::printf(
        "LUT accuracy: the plug-in (GPU bake, GPU lookup) against (a) the exact pipeline and\n"
        "(b) an ideal float lattice of the same size, after the final clamp.\n");
    std::printf("samples: %d (", samples.count);
    for (size_t i = 0; i < samples.sources.size(); ++i)
        std::printf("%s%s", i ? ", " : "", samples.sources[i].c_str());
    std::printf(
        ")\nCLF: share with |aim - actual| / max(|aim|, 0.1) <= 0.002 in every channel; "
        "1/2 code: within 0.5/255; codes: max error in 8-bit and 10-bit code values\n\n");
    std::printf("%-18s %3s | %7s %7s %6s %7s %-24s | %7s %7s %9s %8s %6s\n", "case", "n", "(a)CLF%", "1/2cd%", "8-bit",
                "10-bit", "(a) worst input 8-bit", "(b)CLF%", "1e-3 %", "(b)max", "10-bit", "grey");

    bool pass = true;
    for (const Case& c : Cases())
    {
        BakeUniforms bake;
        PixelUniforms pixel;
        CaseUniforms(c, LATTICE_FINE, FRAME_WIDTH, samples.height, bake, pixel);
        std::vector<ModelRgb> exactGrade(static_cast<size_t>(samples.count));
        for (int i = 0; i < samples.count; ++i)
        {
            const float* in                    = &samples.rgba[static_cast<size_t>(i) * 4];
            exactGrade[static_cast<size_t>(i)] = ModelGrade(bake, {in[0], in[1], in[2]});
        }
        if (pixel.detailEnabled > 0.5f)
        {
            std::fprintf(stderr, "accuracy: %s: detail is on; the exact comparison assumes it off\n", c.name.c_str());
            return 1;
        }
        for (int n : {LATTICE_FINE, LATTICE_COARSE})
        {
            Result r;
            Evaluate(c, samples, frame, exactGrade, n, r);
            const bool idealOk = r.ideal.ideal == r.ideal.samples;
            const bool greyOk  = r.greyOk;
            const bool ok      = idealOk && greyOk && r.uniformsMatch && r.modelCrossCheck;
            pass               = pass && ok;
            const float* w     = &samples.rgba[static_cast<size_t>(std::max(r.exact.worst, 0)) * 4];
            std::printf("%-18s %3d | %7.3f %7.3f %6.2f %7.2f %-24s | %7.3f %7.3f %9.2e %8.3f %6.2f%s\n", c.name.c_str(),
                        n, r.exact.Share(r.exact.clf), r.exact.Share(r.exact.halfCode), r.exact.maxError * 255.0,
                        r.exact.maxError * 1023.0, Code8({w[0], w[1], w[2]}).c_str(), r.ideal.Share(r.ideal.clf),
                        r.ideal.Share(r.ideal.ideal), r.ideal.maxError, r.ideal.maxError * 1023.0, r.greyMaxSteps,
                        ok ? "" : "  FAIL");
            if (!ok || !shortMode)
            {
                const float* wi = &samples.rgba[static_cast<size_t>(std::max(r.ideal.worst, 0)) * 4];
                std::printf("%22s (a) worst: aim %s, plug-in %s; (b) worst input %s: aim %s, plug-in %s\n", "",
                            Code8(r.exact.worstAim).c_str(), Code8(r.exact.worstActual).c_str(),
                            Code8({wi[0], wi[1], wi[2]}).c_str(), Code8(r.ideal.worstAim).c_str(),
                            Code8(r.ideal.worstActual).c_str());
            }
            if (!r.uniformsMatch)
                std::printf("%22s the instance's U differs from ComputeUniforms of the same values\n", "");
            if (!r.modelCrossCheck)
                std::printf("%22s the per-pixel steps here differ from the per-pixel model\n", "");
            if (!idealOk)
                std::printf("%22s %d samples further than %.0e from the ideal lattice\n", "",
                            r.ideal.samples - r.ideal.ideal, IDEAL_LIMIT);
            if (!greyOk)
                std::printf("%22s a grey is %.5f half-float steps from the ideal lattice (limit 1 step + %.0e)\n", "",
                            r.greyMaxSteps, GREY_SLACK);
            std::fflush(stdout);
        }
    }
    frame.Destroy();
    ReleaseTestGlContext();
    DestroyTestGlContext(context);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf(
        "\n(b) limit: every sample within %.0e of the ideal lattice, greys within one half-float step (+1e-6): %s "
        "(%.1f s)\n",
        IDEAL_LIMIT, pass ? "met" : "BROKEN", seconds);
    return pass ? 0 : 1;
}
