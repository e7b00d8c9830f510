#pragma once
// Reaches into the plug-in linked into the benchmark: its GL function table and
// BakeLut. Kept apart from the files that call GL directly, whose GL header clashes
// with the plug-in's own GL declarations.

#include <cstdint>

struct EffectInstance;

// What the plug-in asked of GL while the audit was installed.
struct GlAuditCounts
{
    uint64_t calls   = 0;  // every call
    uint64_t queries = 0;  // Get*, Is*, CheckFramebufferStatus: calls that read state back
    uint64_t objects = 0;  // Gen*, Create*: calls that make GL objects
};

// Puts counting wrappers in front of every entry of the plug-in's GL table (after
// it has been loaded by an instantiate); each wrapped call also pauses the
// allocation counter, so what the driver allocates is kept apart.
void GlAuditInstall();
void GlAuditRemove();
GlAuditCounts GlAuditRead();
void GlAuditReset();

// The plug-in's BakeLut called directly, as process-OpenGL calls it.
void ProbeBakeLut(EffectInstance* instance, uint32_t hostFramebuffer, int n);
