/*
 * Counts a picture's pixels into grids and bins, then paints those counts as four scopes on one
 * float canvas that becomes an 8-bit image. Gather makes a single pass over the samples and fills
 * a Traces; the drawing code never sees the picture itself. Graticules are painted first and the
 * traces blended over them, so the order in DrawScopes matters. LabelScopes is a separate step on
 * the finished panel, because it may fail for want of a font.
 */
#include "devhost/views/scopes.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "color/shared_constants.h"
#include "devhost/views/contact_sheet.h"

namespace devhost
{
namespace
{
using L = ScopeLayout;

// BT.709 luma and colour differences of encoded values, as broadcast scopes show them.
constexpr float KR = LUMA[0], KG = LUMA[1], KB = LUMA[2];

float Luma(const float* rgb) { return KR * rgb[0] + KG * rgb[1] + KB * rgb[2]; }

// The panel as it is being drawn: rows of RGB floats that start at a dark grey. Both drawing
// methods ignore points outside the panel, so callers need not clip, and both keep values within
// 0..1 for colours and amounts in that range, which PanelOf relies on.
struct Canvas
{
    std::vector<float> rgb = std::vector<float>(size_t{L::WIDTH} * L::HEIGHT * 3, 0.07f);

    // Adds light and stops at 1, so overlapping marks grow brighter, and drawing the same point
    // twice shows.
    void Add(int x, int y, float r, float g, float b)
    {
        if (x < 0 || y < 0 || x >= int(L::WIDTH) || y >= int(L::HEIGHT))
            return;
        float* p = &rgb[(size_t(y) * L::WIDTH + size_t(x)) * 3];
        p[0]     = std::min(1.0f, p[0] + r);
        p[1]     = std::min(1.0f, p[1] + g);
        p[2]     = std::min(1.0f, p[2] + b);
    }
    // Covers what is there by `amount`: traces stay readable over the graticule.
    void Over(int x, int y, const std::array<float, 3>& colour, float amount)
    {
        if (x < 0 || y < 0 || x >= int(L::WIDTH) || y >= int(L::HEIGHT))
            return;
        // A mix, not a sum: background 0.07 under a colour of 1 with amount 0.25 becomes 0.07 *
        // 0.75 + 0.25 = 0.3025.
        float* p = &rgb[(size_t(y) * L::WIDTH + size_t(x)) * 3];
        for (int c = 0; c < 3; ++c)
            p[c] = p[c] * (1.0f - amount) + colour[size_t(c)] * amount;
    }
    void HorizontalLine(int x0, int x1, int y, float grey)
    {
        for (int x = x0; x < x1; ++x)
            Add(x, y, grey, grey, grey);
    }
};

// Hit counts on a grid, shown with a logarithmic brightness so that both a flat sky and
// a few scattered pixels are visible.
struct Hits
{
    // Must stay declared before `counts`, whose initializer reads both.
    uint32_t width, height;
    std::vector<uint32_t> counts = std::vector<uint32_t>(size_t{width} * height, 0);

    // Points off the grid are dropped. A negative coordinate cast to unsigned becomes huge and is
    // dropped by the same test.
    void Hit(uint32_t x, uint32_t y)
    {
        if (x < width && y < height)
            ++counts[size_t{y} * width + x];
    }
    void Draw(Canvas& canvas, uint32_t left, uint32_t top, size_t pixels, const std::array<float, 3>& colour) const
    {
        // The count that shows at full brightness is a quarter of the average per column, but at
        // least 4 so that tiny pictures do not saturate at one hit. 262144 samples on 512 columns
        // give 128.
        const double full = std::log1p(std::max(4.0, double(pixels) / (double(width) * 4.0)));
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                if (const uint32_t n = counts[size_t{y} * width + x])
                {
                    // A cell that was hit gets at least a quarter of the brightness. With a full
                    // count of 128, one hit gives 0.25 + 0.75 * 0.693 / 4.860, about 0.36.
                    const float v = static_cast<float>(std::min(1.0, 0.25 + 0.75 * std::log1p(double(n)) / full));
                    canvas.Over(int(left + x), int(top + y), colour, v);
                }
    }
};

// Nearest whole number of a value that is not negative (lround is a library call; this
// runs for every pixel of every preview).
uint32_t Nearest(float value) { return static_cast<uint32_t>(value + 0.5f); }

uint32_t LevelRow(float value)  // 1 at the top row, 0 at the bottom
{
    // Rows count downwards, hence 1 - value: 0.5 gives 127.5, which rounds to row 128 of 0..255.
    // The clamp also keeps the argument of Nearest from being negative.
    return Nearest((1.0f - std::clamp(value, 0.0f, 1.0f)) * float(L::TILE_HEIGHT - 1));
}

void Graticule(Canvas& canvas, uint32_t left, uint32_t top)
{
    // Lines at 0, 25, 50, 75 and 100 %, placed by LevelRow so that they match the rows the traces
    // use.
    for (int k = 0; k <= 4; ++k)
        canvas.HorizontalLine(int(left), int(left + L::TILE_WIDTH), int(top + LevelRow(float(k) / 4.0f)), 0.16f);
}

// A point of colour difference (Cb, Cr) on the vectorscope, Cr upwards.
std::array<int, 2> VectorPoint(float cb, float cr)
{
    // Cb 0.5 lies 120 pixels right of the centre at x = 264, so at 384. Differences within
    // -0.5..0.5 stay positive here, as Nearest requires.
    return {int(Nearest(float(L::VECTOR_CENTRE_X) + cb / 0.5f * L::VECTOR_RADIUS)),
            int(Nearest(float(L::VECTOR_CENTRE_Y) - cr / 0.5f * L::VECTOR_RADIUS))};
}

std::array<float, 2> ColourDifference(const float* rgb)
{
    // The divisors scale both differences to -0.5..0.5. Pure blue has luma KB, so its Cb is (1 -
    // KB) / (2 * (1 - KB)) = 0.5; pure red reaches 0.5 in Cr the same way.
    const float y = Luma(rgb);
    return {(rgb[2] - y) / (2.0f * (1.0f - KB)), (rgb[0] - y) / (2.0f * (1.0f - KR))};
}

void VectorGraticule(Canvas& canvas)
{
    const int cx = int(L::VECTOR_CENTRE_X), cy = int(L::VECTOR_CENTRE_Y), r = int(L::VECTOR_RADIUS);
    // Half-degree steps: on a radius of 120 they lie about 1.05 pixels apart, close enough for the
    // circle to look continuous.
    for (int a = 0; a < 720; ++a)
    {
        const double t = a * M_PI / 360.0;
        canvas.Add(cx + int(std::lround(r * std::cos(t))), cy + int(std::lround(r * std::sin(t))), 0.16f, 0.16f, 0.16f);
    }
    // Every second pixel, so the axes look dotted and stay fainter than the circle.
    for (int d = -r; d <= r; d += 2)
    {
        canvas.Add(cx + d, cy, 0.12f, 0.12f, 0.12f);
        canvas.Add(cx, cy + d, 0.12f, 0.12f, 0.12f);
    }
    // The skin-tone line, 123 degrees from the Cb axis, where faces of every complexion fall.
    const double skin = 123.0 * M_PI / 180.0;
    // The sine is subtracted because panel rows grow downwards while Cr points up.
    for (int d = 0; d <= r; ++d)
        canvas.Add(cx + int(std::lround(d * std::cos(skin))), cy - int(std::lround(d * std::sin(skin))), 0.45f, 0.3f,
                   0.18f);
    // Targets of 75 % colour bars.
    const float bars[6][3] = {{0.75f, 0, 0},     {0.75f, 0.75f, 0}, {0, 0.75f, 0},
                              {0, 0.75f, 0.75f}, {0, 0, 0.75f},     {0.75f, 0, 0.75f}};
    // Each target goes through the same two functions as the picture's pixels, so a correct bar
    // falls in the middle of its 11 x 11 box.
    for (const auto& bar : bars)
    {
        const auto [cb, cr] = ColourDifference(bar);
        const auto [x, y]   = VectorPoint(cb, cr);
        for (int k = -5; k <= 5; ++k)
        {
            canvas.Add(x + k, y - 5, 0.3f, 0.3f, 0.3f);
            canvas.Add(x + k, y + 5, 0.3f, 0.3f, 0.3f);
            canvas.Add(x - 5, y + k, 0.3f, 0.3f, 0.3f);
            canvas.Add(x + 5, y + k, 0.3f, 0.3f, 0.3f);
        }
    }
}

// 512 / 3 gives 170 columns for each channel, leaving the last 2 of the tile empty. The
// vectorscope grid reaches 128 pixels from its centre, a little beyond the 120 of VECTOR_RADIUS.
constexpr uint32_t PARADE_WIDTH = L::TILE_WIDTH / 3, VECTOR_SIZE = L::TILE_HEIGHT;
constexpr std::array<float, 3> TRACE                  = {0.55f, 1.0f, 0.55f};
constexpr std::array<std::array<float, 3>, 3> CHANNEL = {{{1.0f, 0.2f, 0.2f}, {0.2f, 1.0f, 0.2f}, {0.3f, 0.4f, 1.0f}}};

// What the four scopes count of a picture.
struct Traces
{
    Hits waveform{L::TILE_WIDTH, L::TILE_HEIGHT};
    std::array<Hits, 3> parade{Hits{PARADE_WIDTH, L::TILE_HEIGHT}, Hits{PARADE_WIDTH, L::TILE_HEIGHT},
                               Hits{PARADE_WIDTH, L::TILE_HEIGHT}};
    Hits vector{VECTOR_SIZE, VECTOR_SIZE};
    std::array<std::vector<uint32_t>, 4> histogram{std::vector<uint32_t>(256), std::vector<uint32_t>(256),
                                                   std::vector<uint32_t>(256),
                                                   std::vector<uint32_t>(256)};  // R, G, B, luma
    size_t pixels = 0;                                                           // sampled
};

Traces Gather(const float* rgba, uint32_t width, uint32_t height)
{
    Traces t;
    // A large picture is sampled on a grid of about a quarter million pixels: the
    // scopes are 512 columns wide, and the traces look the same.
    const uint32_t step = std::max<uint32_t>(
        1, static_cast<uint32_t>(std::lround(std::sqrt(double(width) * double(height) / (512.0 * 512.0)))));
    // Rounded up, since the loops also visit the start of an incomplete last step. 1920 x 1080
    // gives step 3 and 640 * 360 = 230400 samples.
    t.pixels = size_t{(width + step - 1) / step} * ((height + step - 1) / step);
    for (uint32_t y = 0; y < height; y += step)
        for (uint32_t x = 0; x < width; x += step)
        {
            const float* p     = &rgba[(size_t{y} * width + x) * 4];
            const float rgb[3] = {std::clamp(p[0], 0.0f, 1.0f), std::clamp(p[1], 0.0f, 1.0f),
                                  std::clamp(p[2], 0.0f, 1.0f)};
            const float luma   = Luma(rgb);
            // A picture narrower than a scope covers every column of it.
            const uint32_t w0 = x * L::TILE_WIDTH / width, w1 = std::max(w0 + 1, (x + 1) * L::TILE_WIDTH / width);
            // In a picture 100 wide, x = 0 fills columns 0 to 4 and x = 1 starts at 5. In one
            // wider than the scope, neighbouring pixels share a column and w0 + 1 ensures each
            // sample still counts once.
            for (uint32_t c = w0; c < w1; ++c)
                t.waveform.Hit(c, LevelRow(luma));
            const uint32_t p0 = x * PARADE_WIDTH / width, p1 = std::max(p0 + 1, (x + 1) * PARADE_WIDTH / width);
            for (int k = 0; k < 3; ++k)
                for (uint32_t c = p0; c < p1; ++c)
                    t.parade[size_t(k)].Hit(c, LevelRow(rgb[k]));
            const auto [cb, cr] = ColourDifference(rgb);
            const auto [vx, vy] = VectorPoint(cb, cr);
            // Moves panel coordinates to grid coordinates: a neutral pixel at (264, 400) lands in
            // cell (128, 128). DrawScopes adds the same offsets back.
            t.vector.Hit(uint32_t(vx - int(L::VECTOR_CENTRE_X - VECTOR_SIZE / 2)),
                         uint32_t(vy - int(L::VECTOR_CENTRE_Y - VECTOR_SIZE / 2)));
            // The clamped channels keep the index within the 256 bins.
            for (int k = 0; k < 3; ++k)
                ++t.histogram[size_t(k)][Nearest(rgb[k] * 255.0f)];
            ++t.histogram[3][Nearest(luma * 255.0f)];
        }
    return t;
}

// Each channel's bins as columns, scaled to the largest bin but the ends (clipped pixels
// would flatten the rest), luma as a white outline.
void DrawHistogram(Canvas& canvas, const std::array<std::vector<uint32_t>, 4>& histogram)
{
    // Starting at 1 avoids a division by zero when only the end bins hold pixels.
    uint32_t peak = 1;
    for (const auto& bins : histogram)
        for (size_t i = 1; i + 1 < bins.size(); ++i)
            peak = std::max(peak, bins[i]);
    const uint32_t binWidth = L::TILE_WIDTH / 256;
    for (size_t k = 0; k < 4; ++k)
        for (size_t i = 0; i < 256; ++i)
        {
            // The end bins took no part in the peak and can exceed it, so they are cut off at full
            // height.
            const float level  = std::min(1.0f, float(histogram[k][i]) / float(peak));
            const uint32_t top = LevelRow(level);
            for (uint32_t dx = 0; dx < binWidth; ++dx)
            {
                const int x = int(L::RIGHT + uint32_t(i) * binWidth + dx);
                if (k == 3)
                {
                    // One pixel at the top of the bin, without a column below it. Empty bins draw
                    // it on the bottom row, which keeps the outline unbroken.
                    canvas.Add(x, int(L::BOTTOM + top), 0.8f, 0.8f, 0.8f);
                    continue;
                }
                // LevelRow(0) is still a row of the tile, so the test on level keeps an empty bin
                // from colouring it. The 0.45 leaves room for overlaps: where the three channels
                // meet, red adds 0.45 * (1 + 0.2 + 0.3) = 0.675.
                for (uint32_t y = top; y < L::TILE_HEIGHT && level > 0.0f; ++y)
                    canvas.Add(x, int(L::BOTTOM + y), CHANNEL[k][0] * 0.45f, CHANNEL[k][1] * 0.45f,
                               CHANNEL[k][2] * 0.45f);
            }
        }
}

Image PanelOf(const Canvas& canvas)
{
    Image panel;
    panel.width    = L::WIDTH;
    panel.height   = L::HEIGHT;
    panel.depth    = Depth::U8;
    panel.hasAlpha = false;
    panel.codes.resize(size_t{L::WIDTH} * L::HEIGHT * 4);
    for (size_t i = 0; i < size_t{L::WIDTH} * L::HEIGHT; ++i)
    {
        // Canvas values stay within 0..1, so codes end at 255; the background of 0.07 becomes 18.
        for (size_t c = 0; c < 3; ++c)
            panel.codes[i * 4 + c] = static_cast<uint16_t>(Nearest(canvas.rgb[i * 3 + c] * 255.0f));
        panel.codes[i * 4 + 3] = 255;
    }
    return panel;
}
}  // namespace

Image DrawScopes(const float* rgba, uint32_t width, uint32_t height)
{
    const Traces t = Gather(rgba, width, height);
    Canvas canvas;
    Graticule(canvas, L::LEFT, L::TOP);
    Graticule(canvas, L::RIGHT, L::TOP);
    VectorGraticule(canvas);
    t.waveform.Draw(canvas, L::LEFT, L::TOP, t.pixels, TRACE);
    for (size_t k = 0; k < 3; ++k)
        t.parade[k].Draw(canvas, L::RIGHT + uint32_t(k) * PARADE_WIDTH, L::TOP, t.pixels, CHANNEL[k]);
    t.vector.Draw(canvas, L::VECTOR_CENTRE_X - VECTOR_SIZE / 2, L::VECTOR_CENTRE_Y - VECTOR_SIZE / 2, t.pixels, TRACE);
    DrawHistogram(canvas, t.histogram);
    return PanelOf(canvas);
}

bool LabelScopes(Image& panel)
{
    return DrawLabels(panel,
                      {{int(L::LEFT + 6), int(L::TOP + 16), "Luma waveform"},
                       {int(L::RIGHT + 6), int(L::TOP + 16), "RGB parade"},
                       {int(L::LEFT + 6), int(L::BOTTOM + 16), "Vectorscope"},
                       {int(L::RIGHT + 6), int(L::BOTTOM + 16), "Histogram"}},
                      14);
}
}  // namespace devhost
