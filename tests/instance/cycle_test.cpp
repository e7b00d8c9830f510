// A thousand instantiate/process/deinstantiate cycles over two contexts leave no GL
// object alive (checked by name) and no memory (the sanitizer build checks that).

#include <cstdlib>

#include "harness/instance_fixture.h"

using Cycles = GlInstanceTest;

TEST_F(Cycles, AThousandCyclesOverTwoContextsLeaveNothingBehind)
{
    TestGlContext second;
    ASSERT_TRUE(CreateTestGlContext(second));
    TestGlContext* contexts[2] = {&context, &second};
    TestFrame frames[2];
    EffectInstance* keepers[2] = {};
    for (int c = 0; c < 2; ++c)
    {
        ASSERT_TRUE(MakeTestGlContextCurrent(*contexts[c]));
        frames[c].Create(8, 8, RampFrame(8, 8));
        keepers[c] = Instantiate();  // keeps the shared programs alive across cycles
        ASSERT_NE(keepers[c], nullptr);
    }

    // TINCTORA_CYCLES shortens the run where every call is slow (under valgrind).
    const char* cyclesText = std::getenv("TINCTORA_CYCLES");
    const int cycles       = cyclesText != nullptr && std::atoi(cyclesText) > 0 ? std::atoi(cyclesText) : 1000;
    for (int cycle = 0; cycle < cycles; ++cycle)
    {
        const int c = cycle % 2;
        MakeTestGlContextCurrent(*contexts[c]);
        EffectInstance* instance = Instantiate();
        ASSERT_NE(instance, nullptr) << "cycle " << cycle;
        ASSERT_EQ(instance->gl.contextSlot, keepers[c]->gl.contextSlot);
        if (cycle % 10 == 0)
            Set(instance, PARAM_LOOK, static_cast<float>(1 + cycle / 10 % 6));  // a real bake now and then
        Set(instance, PARAM_VIGNETTE, static_cast<float>(cycle % 50));
        ASSERT_EQ(Process(instance, frames[c]), 0u);
        const GLuint texture = instance->gl.lutTexture, framebuffer = instance->gl.lutFramebuffer;
        const GLuint vertexArray = instance->gl.vertexArray, buffer = instance->gl.vertexBuffer;
        Deinstantiate(instance);
        ASSERT_FALSE(glIsTexture(texture));
        ASSERT_FALSE(glIsFramebuffer(framebuffer));
        ASSERT_FALSE(glIsVertexArray(vertexArray));
        ASSERT_FALSE(glIsBuffer(buffer));
    }
    for (int c = 0; c < 2; ++c)
    {
        MakeTestGlContextCurrent(*contexts[c]);
        const EffectPrograms programs = keepers[c]->gl.programs;
        EXPECT_EQ(g_contextProgramSlots[keepers[c]->gl.contextSlot].referenceCount, 1);
        Deinstantiate(keepers[c]);
        for (GLuint pixel : programs.pixelPrograms)
            EXPECT_FALSE(glIsProgram(pixel));
        EXPECT_FALSE(glIsProgram(programs.bakeProgram));
        frames[c].Destroy();
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    DestroyTestGlContext(second);
}
