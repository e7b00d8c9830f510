// tinctora: a headless FFGL host for developing and trying the plug-in on images,
// videos and LUTs.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "devhost/commands.h"
#include "devhost/image.h"
#include "devhost/plugin.h"

namespace
{
const char* const USAGE =
    "usage: tinctora [--plugin PATH] COMMAND ...\n"
    "\n"
    "commands:\n"
    "  info                       identity and parameter table of the plug-in\n"
    "  grade IN OUT [options]     grade an image, a video or an image sequence (%04d)\n"
    "  cube OUT.cube [options]    export the grade as a 3-D LUT (--size 33 or 65)\n"
    "  looks IN OUT               contact sheet of the input under every camera look\n"
    "  chart OUT                  write a synthetic test chart\n"
    "\n"
    "options:\n"
    "  --set NAME=VALUE           a parameter by its name (tinctora info); options by\n"
    "                             name (\"Look=Film Print\") or number\n"
    "  --preset FILE              NAME = VALUE lines, '#' comments; --set wins\n"
    "  --ramp NAME=FROM:TO        change a parameter linearly over a clip\n"
    "  --size N                   lattice size of cube: 33 (default) or 65\n"
    "  --plugin PATH              plug-in to load (else $TINCTORA_PLUGIN, else the\n"
    "                             Tinctora.so built beside this program)\n";

struct CommandLine
{
    std::string command;
    std::vector<std::string> positional;
    std::string plugin;
    devhost::GradeOptions options;
};

CommandLine Parse(int argc, char** argv)
{
    CommandLine line;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        auto value            = [&](const std::string& name) -> std::string {
            size_t equals = arg.find('=');
            if (arg.rfind("--", 0) == 0 && equals != std::string::npos && arg.substr(0, equals) == name)
                return arg.substr(equals + 1);
            if (i + 1 >= argc)
                throw devhost::UsageError(name + " needs a value");
            return argv[++i];
        };
        auto is = [&](const std::string& name) { return arg == name || arg.rfind(name + "=", 0) == 0; };
        if (arg == "-h" || arg == "--help")
            line.command = "help";
        else if (is("--plugin"))
            line.plugin = value("--plugin");
        else if (is("--set"))
            line.options.sets.push_back(value("--set"));
        else if (is("--preset"))
            line.options.presets.push_back(value("--preset"));
        else if (is("--ramp"))
            line.options.ramps.push_back(value("--ramp"));
        else if (is("--size"))
        {
            const std::string size = value("--size");
            char* end              = nullptr;
            long n                 = std::strtol(size.c_str(), &end, 10);
            if (end == size.c_str() || *end != '\0' || (n != 33 && n != 65))
                throw devhost::UsageError("--size must be 33 or 65, not \"" + size + "\"");
            line.options.cubeSize = static_cast<int>(n);
        }
        else if (arg.size() > 1 && arg[0] == '-')
            throw devhost::UsageError("unknown option " + arg);
        else if (line.command.empty())
            line.command = arg;
        else
            line.positional.push_back(arg);
    }
    return line;
}

void Expect(const CommandLine& line, size_t count, const char* shape)
{
    if (line.positional.size() != count)
        throw devhost::UsageError(std::string("usage: tinctora ") + shape);
    bool gradeOptions = !line.options.sets.empty() || !line.options.presets.empty() || !line.options.ramps.empty();
    if (gradeOptions && (line.command == "info" || line.command == "looks" || line.command == "chart"))
        throw devhost::UsageError(line.command + " takes no parameter settings");
}
}  // namespace

int main(int argc, char** argv)
{
    devhost::InstallSignalHandlers();
    try
    {
        const CommandLine line = Parse(argc, argv);
        if (line.command.empty() || line.command == "help")
        {
            std::fputs(USAGE, line.command.empty() ? stderr : stdout);
            return line.command.empty() ? 2 : 0;
        }
        if (line.command == "chart")
        {
            Expect(line, 1, "chart OUT");
            devhost::ChartCommand(line.positional[0]);
            return 0;
        }
        if (line.command != "info" && line.command != "grade" && line.command != "cube" && line.command != "looks")
            throw devhost::UsageError("unknown command \"" + line.command + "\" (try tinctora --help)");
        if (line.command == "info")
            Expect(line, 0, "info");
        else if (line.command == "grade")
            Expect(line, 2, "grade IN OUT [--set NAME=VALUE ...] [--preset FILE] [--ramp NAME=FROM:TO]");
        else if (line.command == "cube")
            Expect(line, 1, "cube OUT.cube [--size 33|65] [--set NAME=VALUE ...] [--preset FILE]");
        else
            Expect(line, 2, "looks IN OUT");

        const devhost::Plugin plugin(line.plugin.empty() ? devhost::DefaultPluginPath() : line.plugin);
        if (line.command == "info")
            devhost::InfoCommand(plugin);
        else if (line.command == "grade")
            devhost::GradeCommand(plugin, line.positional[0], line.positional[1], line.options);
        else if (line.command == "cube")
            devhost::CubeCommand(plugin, line.positional[0], line.options);
        else
            devhost::LooksCommand(plugin, line.positional[0], line.positional[1]);
        return 0;
    }
    catch (const devhost::UsageError& error)
    {
        std::fprintf(stderr, "tinctora: error: %s\n", error.what());
        return 2;
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "tinctora: error: %s\n", error.what());
        return 1;
    }
}
