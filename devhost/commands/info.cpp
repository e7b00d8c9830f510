/*
 * Prints what the plug-in says of itself: its identity, then one aligned table row per parameter.
 * The helpers turn a parameter's type, default and range into text for the row. It works from the
 * descriptions the Plugin object holds, so it makes no GL context and no instance.
 */
#include "devhost/commands/commands.h"

#include <algorithm>
#include <cstdio>

namespace devhost
{
namespace
{
const char* TypeName(ParamType type)
{
    switch (type)
    {
    case ParamType::Boolean: return "boolean";
    case ParamType::Standard: return "standard";
    case ParamType::Option: return "option";
    }
    // Reached only by a value outside the enumerators above. Without a default case, a compiler
    // that checks enum switches can point out a type added later.
    return "?";
}

std::string DefaultText(const ParamDesc& p)
{
    // Booleans are kept as floats; a default of exactly 0.5 reads as off.
    if (p.type == ParamType::Boolean)
        return p.defaultValue > 0.5f ? "on" : "off";
    std::string text = FormatValue(p.defaultValue);
    if (p.type == ParamType::Option)
    {
        // The default of an option parameter is an index: 1 with the options A and B gives "1
        // (B)". A negative value is raised to 0 first, since converting it to size_t would be
        // undefined, and an index past the list gets no name.
        size_t k = static_cast<size_t>(std::max(0.0f, p.defaultValue));
        if (k < p.options.size())
            text += " (" + p.options[k] + ")";
    }
    return text;
}

std::string RangeText(const ParamDesc& p)
{
    if (p.type == ParamType::Boolean)
        return "off/on";
    return FormatValue(p.minimum) + ".." + FormatValue(p.maximum);
}
}  // namespace

void InfoCommand(const Plugin& plugin)
{
    const PluginIdentity& id = plugin.Identity();
    std::printf("plug-in      %s\n", plugin.Path().c_str());
    std::printf("name         %s (short name %s)\n", id.name.c_str(), id.shortName.c_str());
    std::printf("identifier   %s\n", id.uniqueId.c_str());
    std::printf("type         %s, FFGL API %u.%u\n", id.type == 0 ? "effect" : "source", id.apiMajor, id.apiMinor);
    std::printf("version      %u.%u\n", id.versionMajor, id.versionMinor);
    if (!id.about.empty())
        std::printf("about        %s\n", id.about.c_str());
    if (!id.description.empty())
        std::printf("description  %s\n", id.description.c_str());
    std::printf("\nparameters (%zu)\n", plugin.Params().size());
    std::printf("%3s  %-14s %-15s %-9s %-12s %-14s %s\n", "#", "name", "group", "type", "range", "default", "options");
    for (const ParamDesc& p : plugin.Params())
    {
        std::string options;
        for (size_t i = 0; i < p.options.size(); ++i)
            options += (i > 0 ? ", " : "") + std::to_string(i) + " " + p.options[i];
        char row[512];
        // snprintf bounds the row to 511 characters, so a very long list of options is cut there.
        std::snprintf(row, sizeof row, "%3u  %-14s %-15s %-9s %-12s %-14s %s", p.index, p.name.c_str(), p.group.c_str(),
                      TypeName(p.type), RangeText(p).c_str(), DefaultText(p).c_str(), options.c_str());
        std::string text = row;
        // The padding of the default column leaves trailing spaces when a parameter has no
        // options.
        text.erase(text.find_last_not_of(' ') + 1);
        std::printf("%s\n", text.c_str());
    }
}
}  // namespace devhost
