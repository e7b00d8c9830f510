// The grade that `tinctora lut` exports, read by programs that know nothing of the
// plug-in (ffmpeg's lut3d and haldclut filters and OpenColorIO's CPU processor, all
// interpolating tetrahedrally), against the plug-in's own grade of the same picture
// by `tinctora grade`.
//
// Everything travels in 32-bit float: the picture reaches the plug-in as a float
// TIFF (RGBA32F textures in and out), ffmpeg as planar float rawvideo (gbrpf32le,
// which lut3d filters as it is: no conversion and no rounding of its output) and
// OpenColorIO as a float buffer. 16-bit files would add up to 2^-17 of rounding on
// each side, several times the differences looked for here, and lut3d's 16-bit path
// truncates its output instead of rounding it (up to 2^-16 more).

#include <gtest/gtest.h>
#include <unistd.h>

#include <OpenColorIO/OpenColorIO.h>
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "harness/run_program.h"
#include "harness/scratch_folder.h"

namespace OCIO = OCIO_NAMESPACE;

namespace
{
namespace fs = std::filesystem;

// Both readers and the plug-in interpolate the same 65-point lattice
// tetrahedrally, at the same place: input times 64 is exact in float, so the cell
// and the fractions agree bit for bit. What is left:
//  - storage: the plug-in reads its half-float atlas, the .cube holds those values
//    written with 6 decimals, at most 5e-7 away (plus under 3e-8 when parsed back to
//    float); the weights are non-negative and sum to 1, so the result moves as much;
//  - arithmetic: four products and their sum, weights from differences of the
//    fractions, on values below 1, float on every side: about 8 roundings of 2^-24,
//    under 5e-7 a side, 1e-6 for two;
//  - the plug-in's steps after the lookup (clamp to 0..1, mix with Amount 100) are
//    exact for values inside 0..1, which the precondition below makes sure of.
// 5.3e-7 + 1e-6, rounded up.
constexpr double TOLERANCE = 2e-6;

struct Picture
{
    int width = 0, height = 0;
    std::vector<float> rgb;  // interleaved, top row first
};

bool HaveFfmpeg() { return HaveProgram("ffmpeg"); }

Picture ReadRgb(const std::string& path)
{
    Picture p;
    auto in = OIIO::ImageInput::open(path);
    EXPECT_TRUE(in) << OIIO::geterror();
    if (!in)
        return p;
    const OIIO::ImageSpec size = in->spec_dimensions(0);
    p.width                    = size.width;
    p.height                   = size.height;
    EXPECT_GE(size.nchannels, 3) << path;
    p.rgb.resize(size_t(p.width) * p.height * 3);
    EXPECT_TRUE(in->read_image(0, 0, 0, 3, OIIO::TypeDesc::FLOAT, p.rgb.data())) << in->geterror();
    return p;
}

void WriteFloatTiff(const std::string& path, const Picture& p)
{
    auto out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out) << OIIO::geterror();
    const OIIO::ImageSpec header(p.width, p.height, 3, OIIO::TypeDesc::FLOAT);
    ASSERT_TRUE(out->open(path, header)) << out->geterror();
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, p.rgb.data())) << out->geterror();
    ASSERT_TRUE(out->close());
}

// The photograph on top; below it a strip of seeded random colours, which reach
// every tetrahedron of every cell, led by the eight corners of the unit cube (the
// last cell's far faces).
constexpr int STRIP_ROWS = 64;

Picture TestPicture()
{
    Picture p          = ReadRgb(std::string(TINCTORA_SOURCE_DIR) + "/samples/astronaut.png");
    const size_t photo = p.rgb.size();
    p.height += STRIP_ROWS;
    p.rgb.resize(size_t(p.width) * p.height * 3);
    std::mt19937 random(20240611);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (size_t i = photo; i < p.rgb.size(); ++i)
        p.rgb[i] = unit(random);
    for (int k = 0; k < 8; ++k)
        for (int c = 0; c < 3; ++c)
            p.rgb[photo + size_t(k) * 3 + size_t(c)] = float((k >> c) & 1);
    return p;
}

struct Cube
{
    int size = 0;
    std::vector<float> values;  // red fastest, then green, then blue
};

Cube ReadCube(const std::string& path)
{
    Cube cube;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line))
    {
        if (line.rfind("LUT_3D_SIZE ", 0) == 0)
            cube.size = std::stoi(line.substr(12));
        if (line.empty() || !(std::isdigit(static_cast<unsigned char>(line[0])) || line[0] == '-'))
            continue;
        std::istringstream fields(line);
        float v[3];
        if (fields >> v[0] >> v[1] >> v[2])
            cube.values.insert(cube.values.end(), v, v + 3);
    }
    return cube;
}

// ffmpeg's planar float frames (gbrpf32le): planes G, B, R.
constexpr int FFMPEG_PLANE[3] = {2, 0, 1};  // plane of R, G, B

// Writes `picture` as one raw frame and answers its size argument ("WxH").
std::string WriteFloatFrame(const Picture& picture, const std::string& path)
{
    const size_t pixels = size_t(picture.width) * size_t(picture.height);
    std::vector<float> planar(pixels * 3);
    for (size_t i = 0; i < pixels; ++i)
        for (int c = 0; c < 3; ++c)
            planar[size_t(FFMPEG_PLANE[c]) * pixels + i] = picture.rgb[i * 3 + size_t(c)];
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(planar.data()), std::streamsize(planar.size() * sizeof(float)));
    return std::to_string(picture.width) + "x" + std::to_string(picture.height);
}

// An ffmpeg filter (`filter`: the arguments after the picture's input) on float frames.
Picture ThroughFfmpeg(const Picture& in, const std::vector<std::string>& filter, const std::string& dir)
{
    const std::string inPath = dir + "/in.gbrpf32", outPath = dir + "/ffmpeg.gbrpf32";
    const std::string size        = WriteFloatFrame(in, inPath);
    std::vector<std::string> args = {"ffmpeg",   "-nostdin",  "-v", "error", "-y", "-f",  "rawvideo",
                                     "-pix_fmt", "gbrpf32le", "-s", size,    "-i", inPath};
    args.insert(args.end(), filter.begin(), filter.end());
    args.insert(args.end(), {"-f", "rawvideo", "-pix_fmt", "gbrpf32le", outPath});
    RunResult r = RunProgram(args, dir);
    EXPECT_EQ(r.exitCode, 0) << r.err;

    const size_t pixels = size_t(in.width) * size_t(in.height);
    std::vector<float> planar(pixels * 3);
    Picture out{in.width, in.height, {}};
    std::ifstream file(outPath, std::ios::binary);
    file.read(reinterpret_cast<char*>(planar.data()), std::streamsize(planar.size() * sizeof(float)));
    EXPECT_EQ(size_t(file.gcount()), planar.size() * sizeof(float)) << "ffmpeg wrote a short frame";
    out.rgb.resize(pixels * 3);
    for (size_t i = 0; i < pixels; ++i)
        for (int c = 0; c < 3; ++c)
            out.rgb[i * 3 + size_t(c)] = planar[size_t(FFMPEG_PLANE[c]) * pixels + i];
    return out;
}

// ffmpeg's haldclut with the Hald image as its second input. The PNG is decoded by
// OpenImageIO (libpng) and handed over in float: on float frames ffmpeg would convert
// the CLUT image through swscale, whose 16-bit-to-float path is off by up to 4.1e-4
// (measured), a hundred times the file's own precision.
Picture ThroughHaldclut(const Picture& in, const std::string& hald, const std::string& dir)
{
    const std::string clutPath = dir + "/clut.gbrpf32";
    const std::string size     = WriteFloatFrame(ReadRgb(hald), clutPath);
    return ThroughFfmpeg(in,
                         {"-f", "rawvideo", "-pix_fmt", "gbrpf32le", "-s", size, "-i", clutPath, "-filter_complex",
                          "[0][1]haldclut=interp=tetrahedral"},
                         dir);
}

Picture ThroughLut3d(const Picture& in, const std::string& lut, const std::string& dir)
{
    return ThroughFfmpeg(in, {"-vf", "lut3d=file=" + lut + ":interp=tetrahedral"}, dir);
}

Picture ThroughOpenColorIO(const Picture& in, const std::string& cube)
{
    Picture out = in;
    try
    {
        OCIO::ConstConfigRcPtr config = OCIO::Config::CreateRaw();
        OCIO::FileTransformRcPtr file = OCIO::FileTransform::Create();
        file->setSrc(cube.c_str());
        file->setInterpolation(OCIO::INTERP_TETRAHEDRAL);
        file->setDirection(OCIO::TRANSFORM_DIR_FORWARD);
        // No optimisation: the lattice as the file holds it, nothing folded or resampled.
        OCIO::ConstCPUProcessorRcPtr cpu = config->getProcessor(file)->getOptimizedCPUProcessor(
            OCIO::BIT_DEPTH_F32, OCIO::BIT_DEPTH_F32, OCIO::OPTIMIZATION_NONE);
        OCIO::PackedImageDesc image(out.rgb.data(), out.width, out.height, 3);
        cpu->apply(image);
    }
    catch (const OCIO::Exception& e)
    {
        ADD_FAILURE() << "OpenColorIO: " << e.what();
    }
    return out;
}

struct Agreement
{
    double worst = 0.0, sum = 0.0;
    size_t values = 0, worstAt = 0;
    double Mean() const { return values > 0 ? sum / double(values) : 0.0; }
};

// Differences over the values [from, to) of two pictures.
Agreement Compare(const Picture& a, const Picture& b, size_t from, size_t to)
{
    Agreement r;
    for (size_t i = from; i < to; ++i)
    {
        const double d = std::abs(double(a.rgb[i]) - double(b.rgb[i]));
        if (!(d <= r.worst))  // NaN counts as the worst
        {
            r.worst   = std::isnan(d) ? INFINITY : d;
            r.worstAt = i;
        }
        r.sum += std::isnan(d) ? 0.0 : d;
        ++r.values;
    }
    return r;
}

// A look and colour settings, all of them in the baked lattice: nothing spatial and
// none of the steps the plug-in takes per pixel after the lookup (the lift, gamma,
// gain and offset wheels, White Clip, Amount), which a .cube cannot hold. Strong
// enough to bend the lattice well away from the identity, inside 0..1 throughout.
const std::vector<std::string> GRADE = {"Look=Film Print", "Exposure=0.3",  "Temperature=15", "Saturation=130",
                                        "Contrast=20",     "Orange Sat=10", "Matrix R-G=15",  "Blue Hue=25",
                                        "Knee Slope=40",   "Black Gamma=20"};

class CubeReaders : public ScratchFolder
{
protected:
    RunResult Tinctora(const std::vector<std::string>& args) const
    {
        std::vector<std::string> all = {TINCTORA_DEVHOST_PATH, "--plugin", TINCTORA_PLUGIN_PATH};
        all.insert(all.end(), args.begin(), args.end());
        for (const std::string& s : GRADE)
            all.insert(all.end(), {"--set", s});
        return RunProgram(all, dir);
    }
};

TEST_F(CubeReaders, FfmpegAndOpenColorIOReproduceThePluginsGradeFromItsCube)
{
    if (!HaveFfmpeg())
        GTEST_SKIP() << "ffmpeg is not installed";
    const Picture source = TestPicture();
    ASSERT_GT(source.width, 0);
    const std::string sourcePath = dir + "/source.tif", gradedPath = dir + "/graded.tif";
    const std::string cubePath = dir + "/grade.cube";
    WriteFloatTiff(sourcePath, source);

    RunResult r = Tinctora({"cube", cubePath, "--size", "65"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = Tinctora({"grade", sourcePath, gradedPath});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Picture plugin = ReadRgb(gradedPath);
    ASSERT_EQ(plugin.rgb.size(), source.rgb.size());

    const Cube cube = ReadCube(cubePath);
    ASSERT_EQ(cube.size, 65);
    ASSERT_EQ(cube.values.size(), size_t(65 * 65 * 65 * 3));
    // A lattice point clamped to 0 or 1 would break the comparison: the plug-in
    // clamps after interpolating, the readers interpolate the clamped values.
    const size_t outside =
        size_t(std::count_if(cube.values.begin(), cube.values.end(), [](float v) { return !(v > 0.0f && v < 1.0f); }));
    ASSERT_EQ(outside, 0u) << "the grade reaches 0 or 1 at some lattice points; choose settings that stay inside";

    // The grade must change the picture, or agreeing with it would prove little.
    const size_t photoValues = source.rgb.size() - size_t(source.width) * STRIP_ROWS * 3;
    const Agreement change   = Compare(source, plugin, 0, photoValues);
    EXPECT_GT(change.Mean(), 0.01) << "the grade hardly changes the photograph";
    std::printf("the grade moves the photograph's values by %.3g on average\n", change.Mean());

    const Picture readers[2] = {ThroughLut3d(source, cubePath, dir), ThroughOpenColorIO(source, cubePath)};
    const char* names[2]     = {"ffmpeg lut3d", "OpenColorIO"};
    for (int k = 0; k < 2; ++k)
    {
        ASSERT_EQ(readers[k].rgb.size(), plugin.rgb.size()) << names[k];
        const struct
        {
            const char* name;
            size_t from, to;
        } regions[] = {{"photograph", 0, photoValues}, {"random colours", photoValues, plugin.rgb.size()}};
        for (const auto& region : regions)
        {
            const Agreement a  = Compare(readers[k], plugin, region.from, region.to);
            const size_t pixel = a.worstAt / 3;
            std::printf("%-13s %-15s worst %.3g (pixel %zu, %zu channel %zu), mean %.3g over %zu values\n", names[k],
                        region.name, a.worst, pixel % size_t(plugin.width), pixel / size_t(plugin.width), a.worstAt % 3,
                        a.Mean(), a.values);
            EXPECT_LE(a.worst, TOLERANCE)
                << names[k] << ", " << region.name << ": pixel (" << pixel % plugin.width << ", "
                << pixel / plugin.width << ") channel " << a.worstAt % 3 << ": source " << source.rgb[a.worstAt]
                << ", plug-in " << plugin.rgb[a.worstAt] << ", reader " << readers[k].rgb[a.worstAt];
        }
    }
}

// ---------------------------------------------------------------------------
// Every format and size, read back by readers that know nothing of the plug-in
// ---------------------------------------------------------------------------

enum class Reader
{
    OpenColorIO,
    FfmpegLut3d,
    FfmpegHaldclut,
};

const char* ReaderName(Reader reader)
{
    switch (reader)
    {
    case Reader::OpenColorIO: return "OpenColorIO";
    case Reader::FfmpegLut3d: return "ffmpeg lut3d";
    case Reader::FfmpegHaldclut: return "ffmpeg haldclut";
    }
    return "?";
}

struct ReadBy
{
    Reader reader;
    double quirk;  // what the reader adds to the file's own precision
};

struct LutCase
{
    std::string file;  // the extension chooses the format
    std::vector<std::string> options;
    int points;      // lattice points a side
    double storage;  // the most a value moves on its way into the file and back
    double between;  // lattice error between lattice points, measured (see below)
    std::vector<ReadBy> readers;
};

// At the file's own lattice points a reader gives back the stored value, and the
// plug-in grades the same input values the lattice was graded from, so only the
// format's precision is left, plus float arithmetic (fractions that come out a few
// 2^-24 from 0, two sides): 1e-6.
constexpr double ARITHMETIC = 1e-6;
// Precision of the values in each format (half a step of the values written):
constexpr double CUBE_DECIMALS = 5e-7 + 3e-8;  // 6 decimals, parsed back to float
constexpr double INTEGER_10    = 0.5 / 1023;   // .3dl at 10 bits
constexpr double INTEGER_12    = 0.5 / 4095;   // .3dl at 12 bits
constexpr double INTEGER_16    = 0.5 / 65535;  // .3dl and Hald PNG at 16 bits
constexpr double INTEGER_8     = 0.5 / 255;    // Hald PNG at 8 bits
constexpr double HALF_FLOAT    = 1.0 / 4096;   // CLF 16f: half a half-float step below 1 (2^-12)
// ffmpeg reads a .3dl as 17 points of codes over 4096, where the file's 12-bit codes
// mean code / 4095: a value v comes back as v * 4095 / 4096, up to 1/4096 lower.
constexpr double FFMPEG_3DL_SCALE = 1.0 / 4096;

// Between lattice points a reader interpolates the file's lattice where the plug-in
// interpolates its own 65-point one: unless the sizes match, that difference is the
// lattice's, not the format's. Measured for this grade over 16384 random colours,
// worst / mean: 2 points 0.42 / 0.11, 16 points 0.10 / 0.0030, 17 points 0.080 /
// 0.0022, 33 points 0.041 / 5.5e-4, 64 points 0.015 / 1.8e-4; the worst colours lie
// next to black, where the look's toe bends within one cell. At 65 points the lattices
// are the same, and at 129 points every cell of the plug-in's lattice is split in
// eight along its own tetrahedra: the difference falls to 6e-7. The budgets below are
// those figures rounded up: a guard against a lattice in the wrong order or place.
constexpr double LATTICE_2 = 0.5, LATTICE_16 = 0.12, LATTICE_17 = 0.09, LATTICE_33 = 0.05, LATTICE_64 = 0.02;
constexpr double LATTICE_129 = 1e-6;

const std::vector<LutCase> LUT_CASES = {
    {"c2.cube", {"--size", "2"}, 2, CUBE_DECIMALS, LATTICE_2, {{Reader::OpenColorIO, 0}, {Reader::FfmpegLut3d, 0}}},
    {"c17.cube", {"--size", "17"}, 17, CUBE_DECIMALS, LATTICE_17, {{Reader::OpenColorIO, 0}, {Reader::FfmpegLut3d, 0}}},
    {"c33.cube", {}, 33, CUBE_DECIMALS, LATTICE_33, {{Reader::OpenColorIO, 0}, {Reader::FfmpegLut3d, 0}}},
    {"c129.cube",
     {"--size", "129"},
     129,
     CUBE_DECIMALS,
     LATTICE_129,
     {{Reader::OpenColorIO, 0}, {Reader::FfmpegLut3d, 0}}},
    {"l17.3dl", {}, 17, INTEGER_12, LATTICE_17, {{Reader::OpenColorIO, 0}, {Reader::FfmpegLut3d, FFMPEG_3DL_SCALE}}},
    {"l17b10.3dl", {"--bits", "10"}, 17, INTEGER_10, LATTICE_17, {{Reader::OpenColorIO, 0}}},
    {"l33b16.3dl", {"--size", "33", "--bits", "16"}, 33, INTEGER_16, LATTICE_33, {{Reader::OpenColorIO, 0}}},
    {"l65.3dl", {"--size", "65"}, 65, INTEGER_12, 0, {{Reader::OpenColorIO, 0}}},
    {"f17h.clf", {"--size", "17", "--bits", "16"}, 17, HALF_FLOAT, LATTICE_17, {{Reader::OpenColorIO, 0}}},
    {"f33.clf", {}, 33, 0, LATTICE_33, {{Reader::OpenColorIO, 0}}},
    {"f65h.clf", {"--size", "65", "--bits", "16"}, 65, HALF_FLOAT, 0, {{Reader::OpenColorIO, 0}}},
    {"h4.png", {"--level", "4", "--bits", "16"}, 16, INTEGER_16, LATTICE_16, {{Reader::FfmpegHaldclut, 0}}},
    {"h8.png", {}, 64, INTEGER_8, LATTICE_64, {{Reader::FfmpegHaldclut, 0}}},
    {"h8b16.png", {"--bits", "16"}, 64, INTEGER_16, LATTICE_64, {{Reader::FfmpegHaldclut, 0}}},
};

// Lattice points of an n-point lattice: all of them up to 17 points a side, else the
// eight corners and seeded random points.
std::vector<float> LatticePoints(int n)
{
    const size_t all   = size_t(n) * size_t(n) * size_t(n);
    const bool every   = n <= 17;
    const size_t count = every ? all : 4096;
    const float top    = float(n - 1);
    std::mt19937 random{uint32_t(n)};
    std::uniform_int_distribution<int> index(0, n - 1);
    std::vector<float> rgb;
    for (size_t k = 0; k < count; ++k)
    {
        const size_t whole[3] = {k % size_t(n), k / size_t(n) % size_t(n), k / (size_t(n) * size_t(n))};
        for (int c = 0; c < 3; ++c)
        {
            const int p = every ? int(whole[c]) : k < 8 ? int((k >> c) & 1) * (n - 1) : index(random);
            rgb.push_back(float(p) / top);  // as the lattice's input is made
        }
    }
    return rgb;
}

TEST_F(CubeReaders, EveryFormatAndSizeReadsBackAsThePluginGrades)
{
    if (!HaveFfmpeg())
        GTEST_SKIP() << "ffmpeg is not installed";
    // One picture: the lattice points of every size in the table, then random colours.
    struct Region
    {
        std::string name;
        size_t from, to;  // value indices
    };
    std::vector<float> values;
    std::vector<std::pair<int, Region>> latticeRegions;
    for (const LutCase& c : LUT_CASES)
    {
        if (std::any_of(latticeRegions.begin(), latticeRegions.end(),
                        [&](const auto& r) { return r.first == c.points; }))
            continue;
        const std::vector<float> points = LatticePoints(c.points);
        latticeRegions.push_back({c.points, {"lattice points", values.size(), values.size() + points.size()}});
        values.insert(values.end(), points.begin(), points.end());
    }
    const Region between{"random colours", values.size(), values.size() + 16384 * 3};
    std::mt19937 random(20240612);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (size_t i = between.from; i < between.to; ++i)
        values.push_back(unit(random));
    Picture source;
    source.width  = 128;
    source.height = int((values.size() / 3 + 127) / 128);
    source.rgb    = values;
    source.rgb.resize(size_t(source.width) * size_t(source.height) * 3, 0.0f);

    const std::string sourcePath = dir + "/source.tif", gradedPath = dir + "/graded.tif";
    WriteFloatTiff(sourcePath, source);
    RunResult r = Tinctora({"grade", sourcePath, gradedPath});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Picture plugin = ReadRgb(gradedPath);
    ASSERT_EQ(plugin.rgb.size(), source.rgb.size());

    for (const LutCase& c : LUT_CASES)
    {
        SCOPED_TRACE(c.file);
        const std::string path        = dir + "/" + c.file;
        std::vector<std::string> args = {"lut", path};
        args.insert(args.end(), c.options.begin(), c.options.end());
        r = Tinctora(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Region own = std::find_if(latticeRegions.begin(), latticeRegions.end(), [&](const auto& l) {
                               return l.first == c.points;
                           })->second;
        for (const ReadBy& by : c.readers)
        {
            const Picture read = by.reader == Reader::OpenColorIO   ? ThroughOpenColorIO(source, path)
                                 : by.reader == Reader::FfmpegLut3d ? ThroughLut3d(source, path, dir)
                                                                    : ThroughHaldclut(source, path, dir);
            ASSERT_EQ(read.rgb.size(), plugin.rgb.size()) << ReaderName(by.reader);
            const double atPoints = c.storage + by.quirk + ARITHMETIC;
            for (const auto& [region, tolerance] : {std::pair{own, atPoints}, std::pair{between, atPoints + c.between}})
            {
                const Agreement a = Compare(read, plugin, region.from, region.to);
                std::printf("%-11s %-15s %-14s worst %.3g, mean %.3g (tolerance %.3g)\n", c.file.c_str(),
                            ReaderName(by.reader), region.name.c_str(), a.worst, a.Mean(), tolerance);
                EXPECT_LE(a.worst, tolerance) << ReaderName(by.reader) << ", " << region.name << ": value " << a.worstAt
                                              << ": source " << source.rgb[a.worstAt] << ", plug-in "
                                              << plugin.rgb[a.worstAt] << ", reader " << read.rgb[a.worstAt];
            }
        }
    }
}

}  // namespace
