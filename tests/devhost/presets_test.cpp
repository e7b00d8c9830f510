// Presets: read in order with --set, with a byte order mark or names set twice, and
// saved with --save-preset.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/devhost/devhost_support.h"

// Feeds small preset files to the tinctora program and checks which values reach the grade, the
// saved preset and the warnings. Results are compared with a direct grade through the support
// code, with a second run given the same values by --set, or with a run that reads back the preset
// just saved. The save test depends on that order: its first run writes saved.preset and its
// second one reads it. Refused commands have to leave both the existing preset and the planned
// outputs as they were.
TEST_F(Devhost, PresetFileAndSetsApplyInOrder)
{
    const Pixels input = TestImage(16, 12, 4, 8);
    WriteImage(Path("in.png"), input);
    {
        std::ofstream preset(Path("warm.preset"));
        // The text mixes a comment line, blank lines, a trailing comment, spaces around '=' or
        // none, and a name and an option in another case. Each of these has to be read for the
        // grade to match.
        preset << "# warm and punchy\n\n  Temperature = 40   # warmer\nSaturation=10\nLOOK = cinema rich\n";
    }
    // --set comes after the preset, so Saturation ends at 150.
    RunResult r =
        Tinctora({"grade", Path("in.png"), Path("a.png"), "--preset", Path("warm.preset"), "--set", "Saturation=150"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Temperature 40 comes from the preset, 150 replaces the preset's Saturation of 10, and
    // "cinema rich" is option 2 of Look.
    const std::vector<uint16_t> want = GradeDirectly(input, {{"Temperature", 40}, {"Saturation", 150}, {"Look", 2}});
    const Pixels graded              = ReadImage(Path("a.png"));
    ASSERT_EQ(graded.values.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        ASSERT_LE(std::abs(int(graded.values[i]) - int(want[i])), 1) << "value " << i;
}

TEST_F(Devhost, PresetWithAByteOrderMarkReadsAsWithout)
{
    const Pixels input = TestImage(16, 12, 3, 8);
    WriteImage(Path("in.png"), input);
    // If the mark were kept as part of the first name, Look would not be recognised. The escape
    // \xBF ends before the L because L is no hexadecimal digit.
    std::ofstream(Path("bom.preset")) << "\xEF\xBB\xBFLook = Film Print\nSaturation = 130\n";
    RunResult r = Tinctora({"grade", Path("in.png"), Path("a.png"), "--preset", Path("bom.preset")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = Tinctora({"grade", Path("in.png"), Path("b.png"), "--set", "Look=Film Print", "--set", "Saturation=130"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadImage(Path("a.png")).values, ReadImage(Path("b.png")).values);
}

namespace
{
// A text file without its '#' lines (a LUT's comments name the settings as given).
std::string WithoutComments(const std::string& text)
{
    std::istringstream lines(text);
    std::string kept, line;
    // rfind with position 0 looks at the start of the line alone, so a '#' further along does not
    // drop the line. A last line without a newline gains one, which is harmless as both compared
    // texts pass through here.
    while (std::getline(lines, line))
        if (line.rfind('#', 0) != 0)
            kept += line + "\n";
    return kept;
}
}  // namespace

TEST_F(Devhost, SavedPresetGivesTheSameGradeAndItsRefusalsWriteNothing)
{
    WriteImage(Path("in.png"), TestImage(16, 12, 4, 8));
    // Saturation twice (the later wins), an option by name, a value the plug-in clamps
    // and a number that six digits would round.
    std::ofstream(Path("base.preset")) << "Saturation = 10\nLook = cinema rich\n\nSaturation = 130\n";
    // Contrast has to come back as the stored 100 rather than 500, and Exposure with its seven
    // digits intact.
    const std::vector<std::string> sets = {"--set", "Contrast=500", "--set", "Exposure=0.1234567"};
    struct Case
    {
        std::vector<std::string> command;  // before the output operand
        const char* first;                 // output with --save-preset
        const char* second;                // output with --preset of the saved file
    };
    for (const Case& c : {Case{{"grade", Path("in.png")}, "a.png", "b.png"}, Case{{"lut"}, "a.cube", "b.cube"}})
    {
        SCOPED_TRACE(c.first);
        std::vector<std::string> args = c.command;
        // The lut command has no input operand, so its arguments are just the command and the
        // output; the rest is the same for both cases.
        args.insert(args.end(),
                    {Path(c.first), "--preset", Path("base.preset"), "--save-preset", Path("saved.preset")});
        args.insert(args.end(), sets.begin(), sets.end());
        RunResult r = Tinctora(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string saved = ReadText(Path("saved.preset"));
        // The saved file opens with a comment, so no setting stands on its first line. That is why
        // the texts searched for below can begin with a newline and so match whole lines.
        EXPECT_EQ(saved.rfind("# ", 0), 0u) << saved;
        for (const char* line :
             {"\nSaturation = 130\n", "\nLook = Cinema Rich\n", "\nContrast = 100\n", "\nExposure = 0.1234567\n"})
            EXPECT_NE(saved.find(line), std::string::npos) << line << saved;
        EXPECT_EQ(saved.find("Saturation = 10\n"), std::string::npos) << saved;

        args = c.command;
        args.insert(args.end(), {Path(c.second), "--preset", Path("saved.preset")});
        r = Tinctora(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");  // the saved values are the stored ones: nothing is clamped again
        // The first run was given Contrast=500 and the second reads 100, so comment lines that
        // repeat the settings may differ while the graded data may not.
        EXPECT_EQ(WithoutComments(ReadText(Path(c.second))), WithoutComments(ReadText(Path(c.first))));
        // Removed so that the lut case creates its own saved.preset and cannot pass on the one
        // left by the grade case.
        fs::remove(Path("saved.preset"));
    }

    // Refused before any work, each leaving no preset behind.
    struct Refusal
    {
        std::vector<std::string> args;
        // 2 where the command itself is refused, 1 where -n meets a file that exists.
        int status;
        const char* message;
    };
    std::ofstream(Path("kept.preset")) << "Saturation = 90\n";
    for (const Refusal& c : {
             Refusal{{"lut", Path("c.cube"), "--save-preset", Path("c.cube")}, 2, "is the output itself"},
             Refusal{{"grade", Path("in.png"), Path("c.png"), "--preset", Path("kept.preset"), "--save-preset",
                      Path("kept.preset")},
                     2,
                     "never writes over its input"},
             Refusal{{"-n", "lut", Path("c.cube"), "--save-preset", Path("kept.preset")}, 1, "-n never replaces"},
             Refusal{{"grade", Path("in.png"), Path("c.png"), "--save-preset", Path("new.preset"), "--set", "Bogus=1"},
                     2,
                     "unknown parameter"},
         })
    {
        SCOPED_TRACE(c.message);
        RunResult r = Tinctora(c.args);
        EXPECT_EQ(r.exitCode, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // kept.preset is the save target in two of the cases and in one of them the preset read as
        // well, so its text is checked after each refusal.
        EXPECT_EQ(ReadText(Path("kept.preset")), "Saturation = 90\n");
        ExpectNothingWritten(Path("new.preset"));
        ExpectNothingWritten(Path("c.png"));
    }
}

TEST_F(Devhost, PresetSettingANameTwiceWarnsNamingBothLines)
{
    WriteImage(Path("in.png"), TestImage(8, 8, 3, 8));
    struct Case
    {
        const char* text;
        std::vector<std::string> warnings;  // after "tinctora: warning: PRESET"
    };
    for (const Case& c : {
             Case{"Saturation = 120\n", {}},
             Case{"# warm\nSaturation = 120\nLook = 1\n\nsaturation = 90\n",
                  {":2 and PRESET:5 both set \"Saturation\"; the later wins"}},
             Case{"Exposure = 1\nExposure = 2\nExposure = 3\n",
                  {":1 and PRESET:2 both set \"Exposure\"", ":2 and PRESET:3 both set \"Exposure\""}},
         })
    {
        SCOPED_TRACE(c.text);
        const std::string preset = Path("p.preset");
        std::ofstream(preset) << c.text;
        RunResult r = Tinctora({"grade", "-y", Path("in.png"), Path("out.png"), "--preset", preset});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // Taken by value because the placeholder in it is replaced by the real path.
        for (std::string warning : c.warnings)
        {
            warning.replace(warning.find("PRESET"), 6, preset);
            EXPECT_NE(r.err.find("tinctora: warning: " + preset + warning), std::string::npos) << r.err;
        }
        // One line per expected warning and nothing else. The -y above matters here: from the
        // second case on out.png exists, and the note on replacing it would add a line.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), long(c.warnings.size())) << r.err;
    }
}
