#pragma once
// The plug-in's parameters as GObject properties: one property a parameter, named from
// the parameter's name, with its range and default; option parameters as GEnums of
// their option names.

#include <glib-object.h>

#include <string>

#include "devhost/grading/plugin.h"

namespace tinctora_gst
{
// "Matrix R-G" -> "matrix-r-g": lower case, every run of other characters one dash.
std::string PropertyName(const std::string& parameterName);

// The property of one parameter, controllable; null when the plug-in reports a range
// GLib cannot hold (minimum above maximum).
GParamSpec* ParamSpecFor(const devhost::ParamDesc& param);

// A parameter's value in a property's GValue and back.
float ValueOf(const devhost::ParamDesc& param, const GValue* value);
void SetValue(const devhost::ParamDesc& param, float stored, GValue* value);
}  // namespace tinctora_gst
