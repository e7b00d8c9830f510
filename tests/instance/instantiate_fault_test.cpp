// Instantiate-GL with a fault injected at each step: the right message or none,
// slot counts back where they were, no GL object left, host framebuffers as before.

#include "harness/instance_fixture.h"
#include "harness/fake_platform.h"

namespace
{
// Makes Instantiate fail or fall back at a chosen step by setting switches on the fake platform,
// then counts what is still alive. The switches are set before the call under test and cleared
// before the next one that should succeed. Live-object counts show what the call left in GL, and
// the reference counts in g_contextProgramSlots show whether it kept a share of any programs. The
// tests expect both to start at zero, so each one deinstantiates what it created.
class InstantiateFault : public GlInstanceTest
{
protected:
    // The reset comes first so that the base fixture builds its context with no fault left over.
    void SetUp() override
    {
        Fake().Reset();
        GlInstanceTest::SetUp();
    }
    // Faults are cleared before the base class cleans up, so its own calls run normally.
    void TearDown() override
    {
        Fake().Reset();
        GlInstanceTest::TearDown();
    }

    // Shared by the tests that take the current context away. Without it there is nothing to find
    // a slot by, so each instance gets slot -1 and builds its own set of programs.
    void ExpectPrivatePrograms()
    {
        EffectInstance* first  = Instantiate();
        EffectInstance* second = Instantiate();
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(first->gl.contextSlot, -1);
        EXPECT_EQ(second->gl.contextSlot, -1);
        EXPECT_NE(first->gl.programs.pixelPrograms[PIXEL_VARIANT_Full],
                  second->gl.programs.pixelPrograms[PIXEL_VARIANT_Full]);
        // Neither instance may have taken a reference in the table, not even for a while longer
        // than its own creation.
        for (const ContextProgramSlot& slot : g_contextProgramSlots)
            EXPECT_EQ(slot.referenceCount, 0);
        Deinstantiate(first);
        // With shared programs and no count, deleting the first instance would have taken these
        // away from the second.
        EXPECT_TRUE(glIsProgram(second->gl.programs.pixelPrograms[PIXEL_VARIANT_Full]));
        Deinstantiate(second);
        EXPECT_EQ(LiveFakePrograms(), 0);
    }

    // Programs are not counted here: the callers check them separately, since a live instance may
    // still own some.
    void ExpectNothingLeft()
    {
        EXPECT_EQ(LiveFakeShaders(), 0);
        EXPECT_EQ(LiveFakeTextures(), 0);
        EXPECT_EQ(LiveFakeFramebuffers(), 0);
        EXPECT_EQ(LiveFakeVertexArrays(), 0);
    }
};

// Adds up the reference counts and does not count slots: two instances on one slot give 2. A
// leaked reference therefore shows even when the slot was already in use.
int SlotsInUse()
{
    int inUse = 0;
    for (const ContextProgramSlot& slot : g_contextProgramSlots)
        inUse += slot.referenceCount;
    return inUse;
}
}  // namespace

TEST_F(InstantiateFault, MissingEntryPointIsLoggedOncePerAttemptAndRetried)
{
    // Hidden from both the lookup and the exports, so that neither can supply the function.
    Fake().hiddenFromLookup.insert("glDisable");
    Fake().hiddenFromExports.insert("glDisable");
    EXPECT_EQ(Instantiate(), nullptr);
    // The second failure must log a line of its own, so a failed load may not be remembered as
    // final.
    EXPECT_EQ(Instantiate(), nullptr);
    ASSERT_EQ(LoggedLines().size(), 2u);
    EXPECT_EQ(LoggedLines()[0], "Qelvo Tinctora: OpenGL 4.1 entry points not available");

    SetLogCallback(nullptr);  // no callback: still a failure, nothing sent
    EXPECT_EQ(Instantiate(), nullptr);
    EXPECT_EQ(LoggedLines().size(), 2u);
    SetLogCallback(CaptureLogLine);

    Fake().Reset();
    EffectInstance* instance = Instantiate();
    ASSERT_NE(instance, nullptr);
    Deinstantiate(instance);
}

TEST_F(InstantiateFault, ProgramBuildFailureLeavesNothingAndNoSlot)
{
    Fake().fragmentCompileFails = true;
    EXPECT_EQ(Instantiate(), nullptr);
    ASSERT_EQ(LoggedLines().size(), 1u);
    // rfind with position 0 gives 0 only if the line starts with this text; what follows it is
    // left open.
    EXPECT_EQ(LoggedLines()[0].rfind("Qelvo Tinctora: fragment shader failed: ", 0), 0u);
    EXPECT_EQ(LiveFakePrograms(), 0);
    EXPECT_EQ(SlotsInUse(), 0);
    ExpectNothingLeft();
}

TEST_F(InstantiateFault, BakeProgramFailureDeletesTheBuiltPerPixelProgram)
{
    Fake().linkFailsFrom = 2;  // the per-pixel program links, the bake program does not
    EXPECT_EQ(Instantiate(), nullptr);
    ASSERT_EQ(LoggedLines().size(), 1u);
    EXPECT_EQ(LoggedLines()[0].rfind("Qelvo Tinctora: link failed: ", 0), 0u);
    // Two queries mean that building stopped at the bake program and went on to no further
    // variant.
    EXPECT_EQ(Fake().linkStatusQueries, 2);
    EXPECT_EQ(LiveFakePrograms(), 0);
    EXPECT_EQ(SlotsInUse(), 0);
    ExpectNothingLeft();
}

TEST_F(InstantiateFault, AVariantThatFailsIsReplacedByTheFullProgramInOneLine)
{
    Fake().linkFailsFrom     = 3;  // the full per-pixel and the bake program link, no other build does
    EffectInstance* instance = Instantiate();
    ASSERT_NE(instance, nullptr);
    const size_t failedVariants = PIXEL_VARIANT_COUNT - 1;
    ASSERT_EQ(LoggedLines().size(), failedVariants);
    // The names are taken from index 0 up to the last but one, which relies on PIXEL_VARIANT_Full
    // being the last variant. Lines must come in that order.
    for (size_t v = 0; v < failedVariants; ++v)
        EXPECT_EQ(LoggedLines()[v], std::string("Qelvo Tinctora: per-pixel variant not built, the full program takes "
                                                "its place: ") +
                                        PIXEL_VARIANT_NAMES[v] + ": link failed: ");
    const EffectPrograms& programs = instance->gl.programs;
    for (GLuint program : programs.pixelPrograms)
        EXPECT_EQ(program, programs.pixelPrograms[PIXEL_VARIANT_Full]);
    EXPECT_EQ(LiveFakePrograms(), 2);  // each name once: the full per-pixel and the bake program

    // Every frame is drawn, whatever build it would have used.
    TestFrame frame;
    frame.Create(4, 4, RampFrame(4, 4));
    // Values are not reset between rounds, so the fourth frame is drawn with all four parameters
    // set.
    for (const auto& [index, value] :
         {std::pair<uint32_t, float>{PARAM_AMOUNT, 100}, {PARAM_LOOK, 4}, {PARAM_GAIN_LEVEL, 20}, {PARAM_SHARPEN, 40}})
    {
        Set(instance, index, value);
        EXPECT_EQ(Process(instance, frame), PLUG_SUCCESS) << "parameter " << index;
    }
    frame.Destroy();
    Deinstantiate(instance);
    // The full program's name fills every entry of the array, and releasing the instance must
    // still bring the count to exactly 0.
    EXPECT_EQ(LiveFakePrograms(), 0);
    EXPECT_EQ(SlotsInUse(), 0);
    ExpectNothingLeft();
}

TEST_F(InstantiateFault, LaterStepFailuresUndoEverything)
{
    struct Case
    {
        const char* what;
        // A pointer to member lets one loop switch a different fault on and off for each case.
        bool FakePlatform::*fault;
        const char* message;  // null: nothing logged
    } cases[] = {
        {"vertex array name 0", &FakePlatform::genVertexArraysGivesZero, nullptr},
        {"buffer name 0", &FakePlatform::genBuffersGivesZero, nullptr},
        {"texture name 0", &FakePlatform::genTexturesGivesZero, nullptr},
        {"framebuffer name 0", &FakePlatform::genFramebuffersGivesZero, nullptr},
        {"framebuffer incomplete", &FakePlatform::framebufferIncomplete, "Qelvo Tinctora: LUT framebuffer incomplete"},
    };

    GLuint hostFramebuffers[2];
    glGenFramebuffers(2, hostFramebuffers);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Once with the programs built (and a slot filled) in the failing call,
        // once with them taken from a live instance's slot.
        for (bool shared : {false, true})
        {
            // With a keeper the counts below start at one reference and a set of live programs,
            // otherwise at 0. The failing call must return to either.
            EffectInstance* keeper   = shared ? Instantiate() : nullptr;
            const int slotsBefore    = SlotsInUse();
            const int programsBefore = LiveFakePrograms();
            // Cleared after the keeper is made, so that the lines counted below belong to the
            // failing call.
            LoggedLines().clear();
            // Two different names, so that a restore which binds one framebuffer to both targets
            // is noticed.
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, hostFramebuffers[0]);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, hostFramebuffers[1]);

            Fake().*(c.fault) = true;
            EXPECT_EQ(Instantiate(), nullptr);
            Fake().*(c.fault) = false;

            EXPECT_EQ(SlotsInUse(), slotsBefore);
            EXPECT_EQ(LiveFakePrograms(), programsBefore);
            if (c.message != nullptr)
            {
                ASSERT_EQ(LoggedLines().size(), 1u);
                EXPECT_EQ(LoggedLines()[0], c.message);
            }
            else
            {
                EXPECT_TRUE(LoggedLines().empty());
            }
            const GlStateSnapshot state = GlStateSnapshot::Capture();
            EXPECT_EQ(state.drawFramebuffer, static_cast<GLint>(hostFramebuffers[0]));
            EXPECT_EQ(state.readFramebuffer, static_cast<GLint>(hostFramebuffers[1]));
            if (keeper != nullptr)
            {
                // Undoing a failed call may drop its own reference, but not delete programs that
                // the keeper still uses.
                EXPECT_TRUE(glIsProgram(keeper->gl.programs.pixelPrograms[PIXEL_VARIANT_Full]));
                Deinstantiate(keeper);
            }
            EXPECT_EQ(SlotsInUse(), 0);
            ExpectNothingLeft();
            EXPECT_EQ(LiveFakePrograms(), 0);
        }
    }
    glDeleteFramebuffers(2, hostFramebuffers);
}

// The current-context function is looked up once per process, so each way of
// losing it needs a process of its own: one test each.
TEST_F(InstantiateFault, WithoutTheCurrentContextFunctionEveryInstanceOwnsItsPrograms)
{
    Fake().currentContextFunctionMissing = true;
    ExpectPrivatePrograms();
}

TEST_F(InstantiateFault, WithANullCurrentContextEveryInstanceOwnsItsPrograms)
{
    // Here the function is found but answers null, which must end the same way as not finding it.
    Fake().currentContextNull = true;
    ExpectPrivatePrograms();
}

TEST_F(InstantiateFault, TheCurrentContextFunctionIsLookedUpOncePerProcess)
{
    EffectInstance* first = Instantiate();
    ASSERT_NE(first, nullptr);
    // The count of 1 holds only if no earlier test in this process has instantiated anything.
    const int queries = Fake().currentContextFunctionQueries;
    EXPECT_EQ(queries, 1);
    const size_t lookups = Fake().lookups.size();
    Deinstantiate(first);
    // No instance is alive at this point, so the second one shows that the lookup results outlive
    // the instances.
    EffectInstance* second = Instantiate();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(Fake().currentContextFunctionQueries, queries);
    EXPECT_EQ(Fake().lookups.size(), lookups);  // the GL table stays loaded
    Deinstantiate(second);
}
