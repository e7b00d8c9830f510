// Every call of an instance's life, made by a host with unusual GL state, leaves
// that state as the call is allowed to: the validator compares before and after.

#include <functional>

#include "tests/hostile/hostile_host.h"
#include "harness/float_bits.h"

using HostGlStateAroundCalls = GlInstanceTest;

// Tests the validator itself, with lambdas standing in for plugin calls. Each case claims to be a
// certain kind of call, changes some GL state, and names a piece of text that the report must
// contain, or null when the change is allowed and the report must be empty. Without this, a
// validator that noticed nothing would let the life-cycle test below pass.
TEST_F(HostGlStateAroundCalls, ValidatorReportsWhatACallMayNotChange)
{
    HostileGlState host;
    host.Create();
    TestFrame frame;
    frame.Create(4, 4, RampFrame(4, 4));
    struct Case
    {
        const char* what;
        // Says which call the change pretends to be, and so which changes are allowed. For
        // ProcessOpenGl it also carries whether the frame baked and a framebuffer.
        GlCallOutcome outcome;
        std::function<void()> change;
        const char* reported;  // null: allowed
    };
    const Case cases[] = {
        {"viewport moved", {GlCall::Other}, [] { glViewport(0, 0, 1, 1); }, "viewport width"},
        // clang-format off
        {"texture on unit 5", {GlCall::ProcessOpenGl}, [&] {
             // Leaves a texture bound on unit 5, then clears the program, the vertex array and
             // units 0 and 1 as well, so the binding on unit 5 is the leftover the report has to
             // name.
             glActiveTexture(GL_TEXTURE5);
             glBindTexture(GL_TEXTURE_2D, frame.inputTexture);
             glActiveTexture(GL_TEXTURE0);
             glUseProgram(0);
             glBindVertexArray(0);
             glBindTexture(GL_TEXTURE_2D, 0);
             glActiveTexture(GL_TEXTURE1);
             glBindTexture(GL_TEXTURE_2D, 0);
             glActiveTexture(GL_TEXTURE0);
         }, "unit 5"},
        {"framebuffer without a bake", {GlCall::ProcessOpenGl, false, 0},
         [] { glBindFramebuffer(GL_FRAMEBUFFER, 0); }, "draw framebuffer"},
        {"scissor test off", {GlCall::DeinstantiateGl}, [] { glDisable(GL_SCISSOR_TEST); }, "scissor test"},
        {"alignment", {GlCall::InstantiateGl}, [] { glPixelStorei(GL_UNPACK_ALIGNMENT, 2); }, "UNPACK"},
        {"GL error", {GlCall::Other}, [] { glBindTexture(GL_TEXTURE_2D, 0xFFFFFF); }, "pending GL error"},
        {"what instantiate resets", {GlCall::InstantiateGl}, [] {
             // These four resets are what an instantiate may leave behind. The report has to stay
             // empty, which also guards against a validator that is too strict.
             glUseProgram(0);
             glBindVertexArray(0);
             glBindBuffer(GL_ARRAY_BUFFER, 0);
             glBindTexture(GL_TEXTURE_2D, 0);
         }, nullptr},
        {"instantiate resets the active unit only", {GlCall::InstantiateGl}, [] {
             // Unit 0 is cleared, but the call ends with unit 2 active. The permission covers the
             // active unit's texture only, so the lost binding on unit 0 must be reported.
             glBindVertexArray(0);
             glBindBuffer(GL_ARRAY_BUFFER, 0);
             glActiveTexture(GL_TEXTURE0);
             glBindTexture(GL_TEXTURE_2D, 0);
             glActiveTexture(GL_TEXTURE2);
         }, "unit 0"},
    };
    // clang-format on
    for (const Case& c : cases)
    {
        // Applied again for each case, because the previous one has just altered the state and its
        // change would otherwise carry over.
        host.Apply(frame.outputFramebuffer, 4, 4);
        uint64_t unused               = 0;
        // CheckedCall compares the state around the lambda and returns the differences as text.
        // The lambda's answer of 0 lands in unused, as only the report matters here.
        const std::string differences = CheckedCall(c.outcome, unused, [&] {
            c.change();
            return uint64_t{0};
        });
        // A null text asks for an empty report. Otherwise a match anywhere is enough, since one
        // change may produce further lines.
        if (c.reported == nullptr)
            EXPECT_EQ(differences, "") << c.what;
        else
            EXPECT_NE(differences.find(c.reported), std::string::npos) << c.what << ":\n" << differences;
    }
    frame.Destroy();
    host.Destroy();
}

// Walks two instances through one fixed script, and the order matters: the first instantiate
// builds the programs and the second shares them, a set decides whether the next frame bakes, and
// only the last deinstantiate deletes the programs. Each step must leave no forbidden difference
// and must succeed or fail as listed.
TEST_F(HostGlStateAroundCalls, AnInstancesWholeLifeKeepsTheHostsState)
{
    HostileGlState host;
    host.Create();
    TestFrame frame;
    frame.Create(6, 5, RampFrame(6, 5));
    // Both stay null until the instantiate steps fill them. The lambdas capture by reference, so
    // later steps see the pointers stored by then.
    EffectInstance* first  = nullptr;
    EffectInstance* second = nullptr;
    ParamSetRecord set{};
    ParamRangeRecord range{PARAM_EXPOSURE, 0, 0};
    // A copy of the valid input with only the width changed, so the refusal can come from nothing
    // but the width of 0.
    InputTextureRecord noWidth          = frame.input;
    noWidth.width                       = 0;
    InputTextureRecord* noWidthArray[1] = {&noWidth};
    ProcessOpenGlRecord broken          = {1, noWidthArray, frame.outputFramebuffer};

    // The shared record outlives the call that reads it. A successful set answers 0, so where a
    // step joins several answers with |, a single failure comes through as PLUG_FAILURE.
    auto setValue = [&](EffectInstance* instance, uint32_t index, float value) {
        set = {index, 0xDEAD000000000000ull | FloatBits(value)};
        return plugMain(CODE_SET_PARAMETER, FromPointer(&set), instance);
    };
    // Used for calls that should not touch GL state, and also for each refused instantiate,
    // process or deinstantiate: a call that fails gets none of the allowances of its kind.
    const GlCallOutcome other{GlCall::Other};
    const GlCallOutcome processWithBake{GlCall::ProcessOpenGl, true, frame.outputFramebuffer};
    const GlCallOutcome processWithoutBake{GlCall::ProcessOpenGl, false, frame.outputFramebuffer};
    struct Step
    {
        const char* what;
        GlCallOutcome outcome;
        std::function<uint64_t()> call;
        bool fails;
        // The address of the pointer and not its value, because the table is built while first and
        // second are still null.
        EffectInstance** framed = nullptr;  // process: the instance whose frame it is
    };
    // clang-format off
    const Step steps[] = {
        {"instantiate, building the programs", {GlCall::InstantiateGl},
         [&] { return plugMain(CODE_INSTANTIATE_GL, FromPointer(viewportRecord), nullptr); }, false},
        {"instantiate, sharing them", {GlCall::InstantiateGl},
         [&] { return plugMain(CODE_INSTANTIATE_GL, FromPointer(viewportRecord), nullptr); }, false},
        {"instantiate without a record", other, [&] { return plugMain(CODE_INSTANTIATE_GL, 0, nullptr); }, true},
        {"first frame, LUT off", processWithoutBake, [&] { return plugMain(CODE_PROCESS_OPENGL, FromPointer(&frame.record), first); }, false, &first},
        {"set a look", other, [&] { return setValue(first, PARAM_LOOK, 4); }, false},
        {"frame with a fine bake", processWithBake, [&] { return plugMain(CODE_PROCESS_OPENGL, FromPointer(&frame.record), first); }, false, &first},
        {"frame without a bake", processWithoutBake, [&] { return plugMain(CODE_PROCESS_OPENGL, FromPointer(&frame.record), first); }, false, &first},
        {"set per-pixel controls", other,
         [&] { return setValue(first, PARAM_VIGNETTE, -60) | setValue(first, PARAM_SHARPEN, 80) |
                      setValue(first, PARAM_VIEW, 1) | setValue(first, PARAM_ZEBRA, 1); }, false},
        {"frame of per-pixel changes", processWithoutBake, [&] { return plugMain(CODE_PROCESS_OPENGL, FromPointer(&frame.record), first); },
         false, &first},
        {"set saturation", other, [&] { return setValue(first, PARAM_SATURATION, 150); }, false},
        {"frame with a coarse bake", processWithBake, [&] { return plugMain(CODE_PROCESS_OPENGL, FromPointer(&frame.record), first); }, false, &first},
        {"frame refused: width 0", other, [&] { return plugMain(CODE_PROCESS_OPENGL, FromPointer(&broken), first); }, true},
        {"frame refused: no record", other, [&] { return plugMain(CODE_PROCESS_OPENGL, 0, first); }, true},
        {"frame refused: no instance", other, [&] { return plugMain(CODE_PROCESS_OPENGL, FromPointer(&frame.record), nullptr); }, true},
        {"second instance, first frame", processWithoutBake,
         [&] { return plugMain(CODE_PROCESS_OPENGL, FromPointer(&frame.record), second); }, false, &second},
        {"display", other, [&] { return plugMain(CODE_GET_PARAMETER_DISPLAY, 0xFFFF000000000004ull, first) == 0 ? PLUG_FAILURE : 0; }, false},
        {"range", other, [&] { return plugMain(CODE_GET_PARAMETER_RANGE, FromPointer(&range), nullptr); }, false},
        {"deinstantiate the first", {GlCall::DeinstantiateGl}, [&] { return plugMain(CODE_DEINSTANTIATE_GL, 0, first); }, false},
        {"deinstantiate the second, deleting the programs", {GlCall::DeinstantiateGl},
         [&] { return plugMain(CODE_DEINSTANTIATE_GL, 0, second); }, false},
        {"deinstantiate nothing", other, [&] { return plugMain(CODE_DEINSTANTIATE_GL, 0, nullptr); }, true},
    };
    // clang-format on
    int instantiated = 0;
    for (const Step& step : steps)
    {
        // The host's state is set up anew for each step, since the step before may have left
        // permitted changes.
        host.Apply(frame.outputFramebuffer, 6, 5);
        uint64_t answer = 0;
        EXPECT_EQ(CheckedCall(step.outcome, answer, step.call), "") << step.what;
        EXPECT_EQ(answer == PLUG_FAILURE, step.fails) << step.what;
        // The answer of a successful instantiate is the instance pointer: the first goes to first,
        // the next to second. The refused instantiate is marked Other and never gets here.
        if (step.outcome.call == GlCall::InstantiateGl && answer != PLUG_FAILURE)
            (instantiated++ == 0 ? first : second) = reinterpret_cast<EffectInstance*>(static_cast<uintptr_t>(answer));
        if (step.framed != nullptr)
        {
            const EffectInstance* instance = *step.framed;
            // A bake belongs to this frame if its frame number equals the counter. The size check
            // excludes an instance that has never baked, whose lattice size is still 0. If this
            // disagreed with the step's outcome, the validator would have applied the wrong
            // allowances.
            const bool baked               = instance->effect.frameOfLastBake == instance->effect.frameCounter &&
                               instance->effect.bakedLatticeSize != 0;
            EXPECT_EQ(baked, step.outcome.baked) << step.what << ": the scenario and the instance disagree";
        }
    }
    frame.Destroy();
    host.Destroy();
}
