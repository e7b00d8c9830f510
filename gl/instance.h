#pragma once
// One host instance of the effect. Its address is the instance handle.

#include <cstdint>

#include "color/uniforms.h"
#include "host/params.h"

struct EffectInstance
{
    float values[PARAM_COUNT];    // natural units, always within each row's range
    BakeUniforms bake;            // bakeLatticeSize set by each bake
    PixelUniforms pixel;          // lutLatticeSize and the size slots set every frame
    int32_t dirty;                // B and U no longer match the values
    int32_t lutStale;             // the atlas no longer matches the values
    int32_t bakedLatticeSize;     // 33 or 65; 0 before the first bake
    int32_t coarse;               // the atlas holds a 33-point bake awaiting its 65-point bake
    uint32_t frameCounter;        // wraps modulo 2^32
    uint32_t frameOfLastBake;
    uint32_t pixelProgram;
    uint32_t bakeProgram;
    uint32_t vertexArray;
    uint32_t vertexBuffer;
    uint32_t lutTexture;
    uint32_t lutFramebuffer;
    int32_t pixelUniformLocation; // location of U in the per-pixel program
    int32_t bakeUniformLocation;  // location of B in the bake program
    int32_t contextSlot;          // 0..7: shared programs of that slot; -1: own programs
    char display[32];             // text of the last display request
};

// Allocates a zero-filled record with the defaults, both flags raised and no
// context slot. Null when the allocation fails.
EffectInstance* CreateInstanceRecord();
void FreeInstanceRecord(EffectInstance* instance);

// Deletes the instance's GL objects and gives up its share of the programs; the six
// GL names end up 0, so a second call does nothing. Needs GlFunctions loaded.
void ReleaseInstanceGl(EffectInstance& instance);
