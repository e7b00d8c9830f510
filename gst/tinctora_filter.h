#pragma once
// The GStreamer element "tinctora": a GL filter that runs an FFGL 2.1 effect (Tinctora
// by default) on every frame, through plugMain only, as every host of the plug-in does.

#include <gst/gst.h>

G_BEGIN_DECLS

// Registers the element with `plugin`, or with null as a static element of the program
// (the tests link it in).
gboolean tinctora_filter_register(GstPlugin* plugin);

G_END_DECLS
