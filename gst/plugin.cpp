// The GStreamer plug-in library: the one element, registered under the name "tinctora".
#include "gst/tinctora_filter.h"

#ifndef PACKAGE
#define PACKAGE "tinctora"
#endif

static gboolean PluginInit(GstPlugin* plugin) { return tinctora_filter_register(plugin); }

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, tinctora,
                  "Real-time colour grading with the Tinctora FFGL effect", PluginInit, TINCTORA_VERSION, "Proprietary",
                  "Tinctora", "Tinctora source tree")
