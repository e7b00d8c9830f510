#pragma once
// The differences between snapshots of the host's GL state, taken before and after a
// plug-in call, that the call is not allowed to leave behind.

#include "harness/gl_state_snapshot.h"

#include <string>
#include <vector>

enum class GlCall
{
    InstantiateGl,    // code 18 that reached the GL (non-null record)
    ProcessOpenGl,    // code 17 whose preconditions held
    DeinstantiateGl,  // code 19 with an instance
    Other,            // every other call, and calls refused before any GL work
};

struct GlCallOutcome
{
    GlCall call            = GlCall::Other;
    bool baked             = false;  // process: the LUT atlas was baked in this call
    GLuint hostFramebuffer = 0;      // process: the framebuffer named in the record
};

// Every difference between `before` and `after` that the call may not cause, one line
// each; empty when the host finds its state as the call is allowed to leave it.
// A GL error pending after the call is reported too.
std::vector<std::string> GlStateDifferences(const GlStateSnapshot& before, const GlStateSnapshot& after,
                                            const GlCallOutcome& outcome);

// The differences joined into one text, for test messages.
std::string JoinLines(const std::vector<std::string>& lines);
