/*
 * Turns the plug-in's parameter descriptions into GObject property specs and moves values between
 * the plug-in's floats and GValues. ParamSpecFor picks a boolean, enum or float spec from the
 * parameter's type, and ValueOf and SetValue switch on the same type, so the three must stay in
 * step or GLib's type checks refuse the value. Strings are interned because the specs are flagged
 * as having static strings and keep the pointers.
 */
#include "gst/properties.h"

#include <gst/gst.h>

#include <algorithm>
#include <cctype>
#include <cmath>

namespace tinctora_gst
{
namespace
{
// "Film Print" -> "FilmPrint", for the GEnum's type name.
std::string CamelName(const std::string& text)
{
    std::string camel;
    bool startWord = true;
    // Read as unsigned char, since isalnum and toupper are undefined for the negative values a
    // signed char gives above 127.
    for (unsigned char c : text)
    {
        if (!std::isalnum(c))
        {
            startWord = true;
            continue;
        }
        camel += static_cast<char>(startWord ? std::toupper(c) : c);
        startWord = false;
    }
    return camel;
}

// A GEnum of the option names, registered once per parameter for the life of the
// process (the class that uses it is never unloaded).
GType OptionsType(const devhost::ParamDesc& param)
{
    std::string typeName = "GstTinctora" + CamelName(param.name);
    // A GType name can be registered once in a process, so a clash gets a number:
    // GstTinctoraFilmPrint, then GstTinctoraFilmPrint2.
    for (int suffix = 2; g_type_from_name(typeName.c_str()) != 0; ++suffix)
        typeName = "GstTinctora" + CamelName(param.name) + std::to_string(suffix);
    // GLib keeps this array without copying it, so it is not freed; the extra zeroed entry marks
    // its end.
    auto* values = g_new0(GEnumValue, param.options.size() + 1);
    for (size_t i = 0; i < param.options.size(); ++i)
    {
        values[i].value      = static_cast<gint>(i);
        values[i].value_name = g_intern_string(param.options[i].c_str());
        values[i].value_nick = g_intern_string(PropertyName(param.options[i]).c_str());
    }
    return g_enum_register_static(g_intern_string(typeName.c_str()), values);
}
}  // namespace

std::string PropertyName(const std::string& parameterName)
{
    std::string name;
    for (unsigned char c : parameterName)
    {
        // A dash follows only a letter or digit, so "Hue (R/G)" becomes "hue-r-g-" here and the
        // loop below trims the last dash.
        if (std::isalnum(c))
            name += static_cast<char>(std::tolower(c));
        else if (!name.empty() && name.back() != '-')
            name += '-';
    }
    while (!name.empty() && name.back() == '-')
        name.pop_back();
    // GLib wants a letter first.
    if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0])))
        name = "p-" + name;
    return name;
}

GParamSpec* ParamSpecFor(const devhost::ParamDesc& param)
{
    const auto flags  = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_CONTROLLABLE |
                                                GST_PARAM_MUTABLE_PLAYING);
    const char* name  = g_intern_string(PropertyName(param.name).c_str());
    const char* nick  = g_intern_string(param.name.c_str());
    const char* blurb = g_intern_string((param.group.empty() ? param.name : param.group + ": " + param.name).c_str());
    switch (param.type)
    {
    case devhost::ParamType::Boolean: return g_param_spec_boolean(name, nick, blurb, param.defaultValue > 0.5f, flags);
    case devhost::ParamType::Option:
        // Without options the clamp's upper bound would be -1, below its lower bound of 0.
        if (param.options.empty())
            return nullptr;
        return g_param_spec_enum(name, nick, blurb, OptionsType(param),
                                 std::clamp(static_cast<gint>(std::lround(param.defaultValue)), 0,
                                            static_cast<gint>(param.options.size() - 1)),
                                 flags);
    case devhost::ParamType::Standard: break;
    }
    // Negated so that a NaN bound, for which the comparison is false, is refused as well.
    if (!(param.minimum <= param.maximum))
        return nullptr;
    return g_param_spec_float(name, nick, blurb, param.minimum, param.maximum,
                              std::clamp(param.defaultValue, param.minimum, param.maximum), flags);
}

float ValueOf(const devhost::ParamDesc& param, const GValue* value)
{
    switch (param.type)
    {
    case devhost::ParamType::Boolean: return g_value_get_boolean(value) ? 1.0f : 0.0f;
    case devhost::ParamType::Option: return static_cast<float>(g_value_get_enum(value));
    case devhost::ParamType::Standard: break;
    }
    return g_value_get_float(value);
}

void SetValue(const devhost::ParamDesc& param, float stored, GValue* value)
{
    switch (param.type)
    {
    case devhost::ParamType::Boolean: g_value_set_boolean(value, stored > 0.5f); return;
    // Rounded, not cut off, so a stored 1.9999 still selects option 2.
    case devhost::ParamType::Option: g_value_set_enum(value, static_cast<gint>(std::lround(stored))); return;
    case devhost::ParamType::Standard: break;
    }
    g_value_set_float(value, stored);
}
}  // namespace tinctora_gst
