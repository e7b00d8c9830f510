// libFuzzer harness over plugMain: each input is a sequence of host calls (any code,
// indices with dirty upper halves, records of arbitrary contents in guarded memory,
// null or live instance handles, any float) on a real Mesa context, with an unusual
// host GL state around every call. After each call: the answer is one the function
// code allows, every parameter value is within its range, display texts are short
// and terminated, nothing outside the fields a code writes has changed, and the
// host's GL state is as the call may leave it.

#define GL_GLEXT_PROTOTYPES
#include <GL/glcorearb.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/instance.h"
#include "host/exports.h"
#include "host/function_answers.h"
#include "effect/params.h"
#include "harness/float_bits.h"
#include "host/plugin_interface.h"
#include "harness/egl_context.h"
#include "harness/gl_state_validator.h"

namespace
{
// RunCall still checks an instance made beyond this number, but ends it at once instead of keeping
// it.
constexpr size_t MAX_LIVE         = 3;                      // instances a fuzz input may keep at once
constexpr int MAX_STEPS           = 48;                     // calls per fuzz input
constexpr int FRAME_SIZE          = 4;                      // input and output frames are 4 x 4
constexpr uint32_t LUT_PARAMS_END = PARAM_MAGENTA_LUM + 1;  // the bands are the last; 25 and 35..46 do not

// Guarded memory for the records of one call: every byte outside the fields that the
// call may write is compared after the call.
constexpr size_t RECORD = 32, RECORD_SIZE = 64;   // the record the input value points to
// The record fills bytes 32 to 95 and the buffer 128 to 191, so unused bytes lie on both sides of
// each and show a write that runs over either end.
constexpr size_t BUFFER = 128, BUFFER_SIZE = 64;  // the host's text buffer of code 50
constexpr size_t ARRAY      = 224;                // code 17: the array of input-texture pointers
constexpr size_t TEXTURE    = 256;                // code 17: the first input-texture record
constexpr size_t ARENA_SIZE = 320;
// With the present numbers: 96 <= 128, 192 <= 224 and 280 <= 320. Change an offset and this tells
// whether the areas still keep apart.
static_assert(RECORD + RECORD_SIZE <= BUFFER && BUFFER + BUFFER_SIZE <= ARRAY && TEXTURE + 24 <= ARENA_SIZE);

// Ends the process through abort, which libFuzzer catches and reports together with the input that
// led here. It never returns, so code after a failed CHECK may rely on the condition.
[[noreturn]] void Fail(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::fprintf(stderr, "\n*** ");
    std::vfprintf(stderr, format, args);
    std::fprintf(stderr, "\n");
    va_end(args);
    std::abort();
}

// The do/while makes the macro one statement, so it can stand as the body of an unbraced if or
// for. The message arguments are evaluated only on failure.
#define CHECK(condition, ...)  \
    do                         \
    {                          \
        if (!(condition))      \
            Fail(__VA_ARGS__); \
    } while (0)

// plugMain passes pointers as 64-bit integers in both directions. Nothing is checked here: rule
// out 0 and PLUG_FAILURE before reading through the result.
template <typename T>
T* At(uint64_t value)
{
    return reinterpret_cast<T*>(static_cast<uintptr_t>(value));
}

// A name's position is its element number. The bounds in OptionName and the element counts 7 and 3
// in CheckAnswer must change along with these lists.
const char* const LOOK_NAMES[] = {"Off",        "Cinema Soft",  "Cinema Rich", "Broadcast HD",
                                  "Film Print", "Natural Skin", "Concert LED"};
const char* const VIEW_NAMES[] = {"Graded", "Split Compare", "Original"};

// The option name of (parameter, element), or null when the pair names no option.
const char* OptionName(uint32_t index, uint32_t element)
{
    if (index == PARAM_LOOK && element < 7)
        return LOOK_NAMES[element];
    if (index == PARAM_VIEW && element < 3)
        return VIEW_NAMES[element];
    return nullptr;
}

// Predicts whether a changed parameter must mark the LUT stale; CheckAnswer compares this with the
// instance's flag after each set.
bool FeedsLut(uint32_t index)
{
    // Both ends of the lift-to-offset range are left out, as is white clip, although all of them
    // lie below LUT_PARAMS_END.
    return index < LUT_PARAMS_END && index != PARAM_WHITE_CLIP &&
           !(index >= PARAM_LIFT_HUE && index <= PARAM_OFFSET_LEVEL);
}

// The type code the host must be told for a parameter.
uint64_t TypeCodeOf(ParamKind kind) { return kind == ParamKind::BOOLEAN ? 0 : kind == ParamKind::OPTION ? 11 : 10; }

// The value a set must store, by the rules of the parameter protocol.
float AcceptedValue(uint32_t index, float value, float stored)
{
    // A non-finite value leaves the stored one alone. It has to be sorted out first, since NaN
    // would fail both comparisons of the clamp and come through unchanged.
    if (NonFiniteBits(value))
        return stored;
    // The index must already be below PARAM_COUNT; the caller sees to that.
    const ParamInfo& row = PARAM_TABLE[index];
    if (row.kind == ParamKind::BOOLEAN)
        return value > 0.5f ? 1.0f : 0.0f;
    // Halves round up before the clamp: 2.49 becomes 2, 2.5 becomes 3 and -0.5 becomes 0. A
    // boolean needs more than 0.5, so 0.5 itself is off and 0.51 is on.
    if (row.kind == ParamKind::OPTION)
        value = std::floor(value + 0.5f);
    return value < row.minimum ? row.minimum : value > row.maximum ? row.maximum : value;
}

// ---------------------------------------------------------------------------
// The host: one context, its frames and the odd state it leaves around calls.
// ---------------------------------------------------------------------------
struct Host
{
    TestGlContext context;
    GLuint inputTextures[2]      = {};  // RGBA32F full of NaN, infinities and such; RGBA8
    GLuint outputTextures[2]     = {};
    GLuint outputFramebuffers[2] = {};
    GLuint program = 0, vertexArray = 0, buffer = 0, spareTextures[3] = {};
    // Answers taken once during set-up. The same three calls must give the same pointers ever
    // after, whatever was called in between.
    uint64_t info = 0, extendedInfo = 0, shortName = 0;
    uint64_t keeper = 0;  // an instance for the life of the process
    // Instances made by the current input. The keeper is not among them, so no fuzzed call is
    // handed it and none can end it.
    std::vector<EffectInstance*> live;
};

void IgnoreLog(const char*) {}

Host& TheHost()
{
    // The lambda runs on the first call only. The host is never deleted, so the context and the
    // keeper last as long as the process.
    static Host* host = [] {
        auto* h = new Host;
        CHECK(CreateCurrentTestGlContext(h->context), "no OpenGL 4.1 context");
        SetLogCallback(IgnoreLog);
        const float specials[] = {NAN, INFINITY, -INFINITY, -3.0f, 1e30f, 0.0f, 1e-30f, 1e-40f, 0.5f, 7.0f, 1.0f};
        std::vector<float> hell(FRAME_SIZE * FRAME_SIZE * 4);
        // A step of 7 through 11 values, shifted by one for each pixel, mixes the kinds within a
        // pixel. The first pixel takes entries 0, 7, 3 and 10: NaN, 1e-40, -3 and 1.
        for (size_t i = 0; i < hell.size(); ++i)
            hell[i] = specials[(i * 7 + i / 4) % std::size(specials)];
        std::vector<uint8_t> bytes(FRAME_SIZE * FRAME_SIZE * 4);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<uint8_t>(i * 53 + 7);
        glGenTextures(2, h->inputTextures);
        glBindTexture(GL_TEXTURE_2D, h->inputTextures[0]);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, FRAME_SIZE, FRAME_SIZE, 0, GL_RGBA, GL_FLOAT, hell.data());
        // Only level 0 is given. The default minifying filter wants mipmaps and would leave the
        // texture incomplete, so each input sets one that does not.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glBindTexture(GL_TEXTURE_2D, h->inputTextures[1]);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, FRAME_SIZE, FRAME_SIZE, 0, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glGenTextures(2, h->outputTextures);
        glGenFramebuffers(2, h->outputFramebuffers);
        for (int i = 0; i < 2; ++i)
        {
            glBindTexture(GL_TEXTURE_2D, h->outputTextures[i]);
            // Float targets keep NaN and infinity as they are, so CheckOutputFinite can find them;
            // an 8-bit target could not hold them.
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, FRAME_SIZE, FRAME_SIZE, 0, GL_RGBA, GL_FLOAT, nullptr);
            glBindFramebuffer(GL_FRAMEBUFFER, h->outputFramebuffers[i]);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, h->outputTextures[i], 0);
        }
        glGenTextures(3, h->spareTextures);
        for (GLuint texture : h->spareTextures)
        {
            glBindTexture(GL_TEXTURE_2D, texture);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        }
        // Unbinding leaves set-up with no texture or framebuffer bound when the first plug-in
        // calls are made.
        glBindTexture(GL_TEXTURE_2D, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        h->program = LinkHostProgram();
        glGenVertexArrays(1, &h->vertexArray);
        glGenBuffers(1, &h->buffer);
        // These need neither an instance nor a record. CheckAnswer holds the answers to all later
        // calls of the same codes against them.
        h->info         = plugMain(CODE_GET_INFO, 0, nullptr);
        h->extendedInfo = plugMain(CODE_GET_EXTENDED_INFO, 0, nullptr);
        h->shortName    = plugMain(CODE_GET_SHORT_NAME, 0, nullptr);
        // One instance for the life of the process keeps the context's shared programs
        // built, so that only the first instantiate compiles.
        int viewport[4] = {0, 0, FRAME_SIZE, FRAME_SIZE};
        h->keeper       = plugMain(CODE_INSTANTIATE_GL, FromPointer(viewport), nullptr);
        CHECK(h->keeper != PLUG_FAILURE, "the first instantiate failed");
        // An error raised during set-up stops the run here, before it could be blamed on a fuzzed
        // call.
        CHECK(glGetError() == GL_NO_ERROR, "GL error while setting up");
        return h;
    }();
    return *host;
}

// Binds a state chosen by the fuzzer: any program, vertex array, buffer, textures on
// the first units, active unit, framebuffers, viewport, scissor, blending, alignments.
void ScrambleHostState(Host& host, FuzzedDataProvider& data)
{
    // One 32-bit draw decides everything, so a scramble costs few input bytes. Bits 0 to 2 choose
    // program, vertex array and buffer, 3 to 10 the textures, 11 to 13 the active unit, 15 to 17
    // the framebuffers, 18 and 19 the offsets, 20 and 21 scissor and blending, 22 to 25 the
    // alignments.
    const uint32_t choice = data.ConsumeIntegral<uint32_t>();
    glUseProgram(choice & 1 ? host.program : 0);
    glBindVertexArray(choice & 2 ? host.vertexArray : 0);
    glBindBuffer(GL_ARRAY_BUFFER, choice & 4 ? host.buffer : 0);
    for (int unit = 0; unit < 4; ++unit)
    {
        glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
        // Two bits for each unit: 0 binds nothing, 1 to 3 one of the spare textures. Unit 3 reads
        // bits 9 and 10.
        const uint32_t pick = (choice >> (3 + 2 * unit)) & 3;
        glBindTexture(GL_TEXTURE_2D, pick == 0 ? 0 : host.spareTextures[pick - 1]);
    }
    // The active unit may be any of 0 to 7, so it can also be one the loop above did not touch.
    glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + ((choice >> 11) & 7)));
    // Framebuffer 0 of a surfaceless context has no buffers: draws into it are
    // errors, so the host always draws into one of its own.
    const GLuint draw = host.outputFramebuffers[(choice >> 15) & 1];
    // Reading is chosen apart from drawing, so the two bindings often differ and a plug-in that
    // restores only one of them is found out.
    const GLuint read = (choice >> 16) & 1 ? host.outputFramebuffers[(choice >> 17) & 1] : 0;
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, draw);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, read);
    const int x = (choice >> 18) & 1, y = (choice >> 19) & 1;
    // An offset of 1 shortens that side to 3, which keeps the viewport inside the 4 x 4 frame. The
    // scissor box swaps the offsets so that it is not simply the same rectangle.
    glViewport(x, y, FRAME_SIZE - x, FRAME_SIZE - y);
    glScissor(y, x, FRAME_SIZE, FRAME_SIZE - x);
    if ((choice >> 20) & 1)
        glEnable(GL_SCISSOR_TEST);
    else
        glDisable(GL_SCISSOR_TEST);
    if ((choice >> 21) & 1)
        glEnable(GL_BLEND);
    else
        glDisable(GL_BLEND);
    const GLint alignments[4] = {1, 2, 4, 8};
    glPixelStorei(GL_PACK_ALIGNMENT, alignments[(choice >> 22) & 3]);
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignments[(choice >> 24) & 3]);
}

// ---------------------------------------------------------------------------
// The values a host may send.
// ---------------------------------------------------------------------------
uint32_t PickCode(FuzzedDataProvider& data)
{
    static const uint32_t HUGE_CODES[] = {52, 60, 61, 100, 1000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF};
    // 244 is 4 x 61, so codes 0 to 60 are equally likely; the last 12 byte values go to the list
    // above.
    const uint8_t byte                 = data.ConsumeIntegral<uint8_t>();
    return byte < 244 ? byte % 61 : HUGE_CODES[byte % std::size(HUGE_CODES)];
}

uint32_t PickIndex(FuzzedDataProvider& data)
{
    // 182 is 2 x 91, so indices 0 to 90 come up evenly. Bytes up to 239 choose from the odd list
    // and the rest take any 32 bits.
    const uint8_t byte = data.ConsumeIntegral<uint8_t>();
    if (byte < 182)
        return byte % 91;
    static const uint32_t ODD[] = {83, 84, 0xFFFFFFFF, 0x80000000, 0x80000001, 0x100, 0x10000};
    return byte < 240 ? ODD[byte % std::size(ODD)] : data.ConsumeIntegral<uint32_t>();
}

uint64_t WithDirtyUpperHalf(FuzzedDataProvider& data, uint32_t low)
{
    const uint8_t byte   = data.ConsumeIntegral<uint8_t>();
    // Half of the calls get a clean upper half, a quarter all ones, as a sign-extended negative
    // number has, and a quarter anything. CheckAnswer looks only at the low half of an index, so
    // the plug-in must ignore the rest.
    const uint64_t upper = byte < 128 ? 0 : byte < 192 ? 0xFFFFFFFFull : data.ConsumeIntegral<uint32_t>();
    return upper << 32 | low;
}

float PickFloat(FuzzedDataProvider& data)
{
    // Several values sit on either side of a rule in AcceptedValue: 0.5 and 0.51 for booleans,
    // 2.49 and 2.5 for options. Both zeros are here because a set between them must count as no
    // change.
    static const float SPECIAL[] = {NAN,       -NAN,          INFINITY,
                                    -INFINITY, 3.4028235e38f, -3.4028235e38f,
                                    1.4e-45f,  -1.4e-45f,     1.17549435e-38f,
                                    0.0f,      -0.0f,         0.5f,
                                    -0.5f,     0.51f,         2.5f,
                                    2.49f,     6.5f,          1e30f,
                                    -1e30f,    4294967296.0f, 16777217.0f,
                                    360.0f,    100.0f,        -100.0f,
                                    4.0f,      -4.0f,         1.0f,
                                    85.0f,     0.25f};
    const uint8_t byte           = data.ConsumeIntegral<uint8_t>();
    if (byte < 96)
        return SPECIAL[byte % std::size(SPECIAL)];
    if (byte < 192)
        return data.ConsumeFloatingPointInRange(-400.0f, 400.0f);
    // Any bit pattern at all, which also reaches NaNs with odd payloads and denormals.
    return FloatFromBits(data.ConsumeIntegral<uint32_t>());
}

uint32_t PickSize(FuzzedDataProvider& data)
{
    const uint8_t byte = data.ConsumeIntegral<uint8_t>();
    // 200 is a multiple of 5, so sizes 0 to 4 come evenly. Zero matters: a frame with a zero width
    // or height must be refused.
    if (byte < 200)
        return byte % (FRAME_SIZE + 1);
    static const uint32_t ODD[] = {7, 64, 4096, 65536, 0x7FFFFFFF, 0xFFFFFFFF};
    return ODD[byte % std::size(ODD)];
}

// ---------------------------------------------------------------------------
// One call.
// ---------------------------------------------------------------------------
struct Call
{
    uint32_t code            = 0;
    uint64_t input           = 0;
    EffectInstance* instance = nullptr;
    // Holds the record and all it points to. Its storage must not move once BuildCall has stored
    // addresses into it, so it is sized before that and never resized after.
    std::vector<uint8_t> arena;
    bool pointsAtRecord = false;  // the input value is the address of arena[RECORD]

    uint8_t* Record() { return &arena[RECORD]; }
    template <typename T>
    T& As()
    {
        // The record starts 32 bytes into the vector's storage, which keeps the alignment that the
        // allocation has.
        return *reinterpret_cast<T*>(Record());
    }
};

// Only steers how often BuildCall passes an instance. The answers expected for each code are
// decided in CheckAnswer.
bool IsInstanceCode(uint32_t code)
{
    switch (code)
    {
    case CODE_GET_PARAMETER_DISPLAY:
    case CODE_SET_PARAMETER:
    case CODE_GET_PARAMETER:
    case CODE_GET_INPUT_STATUS:
    case CODE_PROCESS_OPENGL:
    case CODE_DEINSTANTIATE_GL:
    case CODE_SET_TIME:
    case CODE_CONNECT:
    case CODE_DISCONNECT:
    case CODE_RESIZE:
    case CODE_HOST_NOTICE_37:
    case CODE_HOST_NOTICE_38:
    case CODE_HOST_NOTICE_39:
    case CODE_HOST_NOTICE_40:
    case CODE_INSTANCE_QUERY:
    case CODE_INSTANCE_REQUEST: return true;
    default: return false;
    }
}

// Codes missing here and in TakesNumber receive an arbitrary 64-bit input. A code that reads a
// record must therefore be listed, or the plug-in would follow a garbage pointer.
bool TakesRecord(uint32_t code)
{
    switch (code)
    {
    case CODE_SET_PARAMETER:
    case CODE_PROCESS_OPENGL:
    case CODE_INSTANTIATE_GL:
    case CODE_SET_TIME:
    case CODE_PARAMETER_ELEMENT_NAME:
    case CODE_PARAMETER_ELEMENT_VALUE:
    case CODE_HOST_NOTICE_38:
    case CODE_HOST_NOTICE_39:
    case CODE_GET_PARAMETER_RANGE:
    case CODE_UNSUPPORTED_CLEARS_8:
    case CODE_INSTANCE_QUERY:
    case CODE_GET_PARAMETER_GROUP:
    case CODE_INSTANCE_REQUEST: return true;
    default: return false;
    }
}

// Records whose contents mean nothing to the plug-in, or only one field (51).
bool TakesArbitraryRecord(uint32_t code)
{
    switch (code)
    {
    case CODE_INSTANTIATE_GL:
    case CODE_SET_TIME:
    case CODE_HOST_NOTICE_38:
    case CODE_HOST_NOTICE_39:
    case CODE_UNSUPPORTED_CLEARS_8:
    case CODE_INSTANCE_QUERY:
    case CODE_INSTANCE_REQUEST: return true;
    default: return false;
    }
}

// For these codes the input value is itself an index or number, and its upper half may hold
// anything.
bool TakesNumber(uint32_t code)
{
    switch (code)
    {
    case CODE_GET_PARAMETER_NAME:
    case CODE_GET_PARAMETER_DEFAULT:
    case CODE_GET_PARAMETER_DISPLAY:
    case CODE_GET_PARAMETER:
    case CODE_GET_PLUGIN_CAPS:
    case CODE_GET_PARAMETER_TYPE:
    case CODE_GET_INPUT_STATUS:
    case CODE_PARAMETER_ELEMENT_COUNT:
    case CODE_PARAMETER_QUERY_NO:
    case CODE_PARAMETER_QUERY_YES: return true;
    default: return false;
    }
}

// Draws one call in a fixed order: code, instance, memory, input value, then the record's fields.
// Changing the order changes what saved inputs mean. It reads the bound draw framebuffer, so
// ScrambleHostState has to run first.
void BuildCall(Host& host, FuzzedDataProvider& data, Call& call)
{
    call.code = PickCode(data);
    // Instance: null, or one of the live ones (codes that need none get one too).
    const uint8_t who       = data.ConsumeIntegral<uint8_t>();
    // Instance codes get null for 24 of 256 byte values, and the others get an instance for 56 of
    // 256. With no live instance the pointer is null in either case.
    const bool wantInstance = IsInstanceCode(call.code) ? who >= 24 : who >= 200;
    if (wantInstance && !host.live.empty())
        call.instance = host.live[who % host.live.size()];

    // The fill differs between calls because a stray write that happens to equal it goes
    // unnoticed.
    call.arena.assign(ARENA_SIZE, data.ConsumeIntegral<uint8_t>());
    if (TakesArbitraryRecord(call.code))
    {
        // At most 24 bytes are replaced, and bytes the input does not supply keep the fill. An
        // empty vector may have a null data pointer, so memcpy is skipped for it.
        const std::vector<uint8_t> contents = data.ConsumeBytes<uint8_t>(data.ConsumeIntegralInRange<size_t>(0, 24));
        if (!contents.empty())
            std::memcpy(call.Record(), contents.data(), contents.size());
    }

    if (TakesNumber(call.code))
    {
        // Capability and input numbers stay within 0 to 15, to hit the few that have meaning
        // often; the other codes take a parameter index.
        const uint32_t number = call.code == CODE_GET_PLUGIN_CAPS || call.code == CODE_GET_INPUT_STATUS
                                    ? data.ConsumeIntegral<uint8_t>() % 16
                                    : PickIndex(data);
        call.input            = WithDirtyUpperHalf(data, number);
        return;
    }
    // Codes that take a record get a null one for 16 of 256 byte values. For the others the test
    // stops early and draws no byte.
    if (!TakesRecord(call.code) || data.ConsumeIntegral<uint8_t>() < 16)
    {
        // Not read, or a null record; garbage goes only where nothing is read.
        call.input = TakesRecord(call.code) ? 0 : data.ConsumeIntegral<uint64_t>();
        return;
    }
    // Taken only after assign, which allocates the arena; an earlier address would point nowhere
    // useful.
    call.input          = FromPointer(call.Record());
    call.pointsAtRecord = true;
    switch (call.code)
    {
    case CODE_SET_PARAMETER:
        call.As<ParamSetRecord>().index = PickIndex(data);
        // The float travels as bits in the low half of a 64-bit slot, with a possibly dirty upper
        // half.
        call.As<ParamSetRecord>().value = WithDirtyUpperHalf(data, FloatBits(PickFloat(data)));
        break;
    case CODE_PARAMETER_ELEMENT_NAME:
    case CODE_PARAMETER_ELEMENT_VALUE:
        call.As<ParamElementRecord>().index = PickIndex(data);
        // Half of the draws fall in 0 to 8, which covers the 7 looks and the first numbers past
        // them.
        call.As<ParamElementRecord>().element =
            data.ConsumeBool() ? data.ConsumeIntegral<uint8_t>() % 9 : data.ConsumeIntegral<uint32_t>();
        break;
    case CODE_GET_PARAMETER_RANGE: call.As<ParamRangeRecord>().index = PickIndex(data); break;
    case CODE_GET_PARAMETER_GROUP:
    {
        auto& record  = call.As<ParamGroupRecord>();
        record.index  = PickIndex(data);
        record.buffer = data.ConsumeIntegral<uint8_t>() < 24 ? nullptr : reinterpret_cast<char*>(&call.arena[BUFFER]);
        // The size told to the plug-in is at most the real 64 bytes, so filling all of it still
        // stays inside the buffer.
        record.bufferSize = data.ConsumeIntegralInRange<uint32_t>(0, BUFFER_SIZE);
        break;
    }
    case CODE_PROCESS_OPENGL:
    {
        auto& record             = call.As<ProcessOpenGlRecord>();
        auto** array             = reinterpret_cast<InputTextureRecord**>(&call.arena[ARRAY]);
        auto* texture            = reinterpret_cast<InputTextureRecord*>(&call.arena[TEXTURE]);
        const uint8_t shape      = data.ConsumeIntegral<uint8_t>();
        // Shapes 0 to 15 give no inputs, 16 to 31 any count, the rest 1 or 2. Shapes 0x30 to 0x3F
        // null the array and 0x40 to 0x4F its first entry. Only array[0] is set, so further
        // entries hold fill bytes.
        record.inputTextureCount = shape < 16 ? 0 : shape < 32 ? data.ConsumeIntegral<uint32_t>() : 1 + shape % 2;
        record.inputTextures     = (shape & 0xF0) == 0x30 ? nullptr : array;
        array[0]                 = (shape & 0xF0) == 0x40 ? nullptr : texture;
        // Its output framebuffer, bound for drawing and named in the record, as hosts do.
        GLint draw = 0;
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
        record.hostFramebuffer  = static_cast<uint32_t>(draw);
        texture->width          = PickSize(data);
        texture->height         = PickSize(data);
        texture->hardwareWidth  = data.ConsumeBool() ? PickSize(data) : data.ConsumeIntegral<uint32_t>();
        texture->hardwareHeight = data.ConsumeBool() ? PickSize(data) : data.ConsumeIntegral<uint32_t>();
        const uint8_t name      = data.ConsumeIntegral<uint8_t>();
        // No texture, the float one full of specials, or the 8-bit one.
        texture->texture        = name < 16 ? 0 : host.inputTextures[name % 2];
        break;
    }
    default: break;  // 18, 20, 38, 39, 42, 46, 51: arbitrary contents
    }
}

// The bytes of the arena a call may write: [first, last) relative to the arena.
struct Window
{
    // Equal ends, as in the default, mean that nothing may be written.
    size_t first = 0, last = 0;
};

// Relies on the copy made before the call: a plug-in that altered its own record could otherwise
// widen the window it is judged by.
Window WritableWindow(const Call& call, const std::vector<uint8_t>& before)
{
    if (!call.pointsAtRecord)
        return {};
    switch (call.code)
    {
    // The index in the first four bytes must stay; only the minimum and maximum after it may
    // change.
    case CODE_GET_PARAMETER_RANGE: return {RECORD + 4, RECORD + 12};
    case CODE_UNSUPPORTED_CLEARS_8: return {RECORD, RECORD + 8};
    case CODE_INSTANCE_QUERY: return call.instance != nullptr ? Window{RECORD, RECORD + 4} : Window{};
    case CODE_GET_PARAMETER_GROUP:
    {
        ParamGroupRecord record;
        std::memcpy(&record, &before[RECORD], sizeof record);
        // The whole announced size is allowed here. CheckAnswer then looks more closely at which
        // of those bytes may differ.
        return record.buffer != nullptr ? Window{BUFFER, BUFFER + record.bufferSize} : Window{};
    }
    default: return {};
    }
}

// ---------------------------------------------------------------------------
// What the answer of each code may be, given what the call was handed.
// ---------------------------------------------------------------------------
void CheckAnswer(Host& host, const Call& call, const std::vector<uint8_t>& before, uint64_t answer,
                 const EffectInstance* instanceBefore)
{
    const uint32_t code = call.code, number = static_cast<uint32_t>(call.input);
    const bool index         = number < PARAM_COUNT;
    EffectInstance* instance = call.instance;
    // The record as it was handed over, or null if the call had none. recordU32 reads through it
    // unchecked, so each use follows a test for null.
    const uint8_t* record    = call.pointsAtRecord ? &before[RECORD] : nullptr;
    auto recordU32           = [&](size_t offset) {
        uint32_t value;
        std::memcpy(&value, record + offset, sizeof value);
        return value;
    };
    // Compares all 64 bits, so stray bits in the upper half of an answer count as wrong too.
    auto expect = [&](uint64_t expected) {
        CHECK(answer == expected, "code %u input 0x%llx instance %p: answer 0x%llx, expected 0x%llx", code,
              static_cast<unsigned long long>(call.input), static_cast<void*>(instance),
              static_cast<unsigned long long>(answer), static_cast<unsigned long long>(expected));
    };

    // Done before the switch, whose default treats an unlisted code as a gap in this harness.
    if (code > CODE_HIGHEST)
        return expect(PLUG_FAILURE);
    switch (code)
    {
// Each row of the included list becomes a case of this switch. A code that stands both there and
// below does not compile, so it can have only one expectation.
#define FIXED_ANSWER(fixedCode, condition, fixed) \
    case fixedCode:                               \
        return expect(FixedAnswerTo(AnswerCondition::condition, fixed, instance != nullptr, call.input));
#include "host/function_answers.def"
#undef FIXED_ANSWER
    case CODE_GET_INFO: return expect(host.info);
    case CODE_GET_EXTENDED_INFO: return expect(host.extendedInfo);
    case CODE_GET_SHORT_NAME:
        expect(host.shortName);
        CHECK(std::strcmp(At<const char>(answer), "Tinctora") == 0, "short name");
        return;
    // These fail whatever the instance or input. The one that clears 8 bytes does so in spite of
    // failing, which RunCall checks.
    case CODE_INITIALISE:
    case CODE_PROCESS_FRAME:
    case 11:
    case 12:
    case 14:
    case 24:
    case 25:
    case 26:
    case 27:
    case 28:
    case 29:
    case 30:
    case CODE_UNSUPPORTED_CLEARS_8:
    case 48:
    case 49: return expect(PLUG_FAILURE);
    case CODE_GET_PARAMETER_NAME:
        if (!index)
            return expect(0);
        // Null and the failure value are ruled out before the text is read, and strnlen bounds the
        // read if the terminator is missing.
        CHECK(answer != 0 && answer != PLUG_FAILURE && strnlen(At<const char>(answer), 64) < 64, "name of %u", number);
        return;
    case CODE_GET_PARAMETER_DEFAULT: return expect(index ? FloatBits(PARAM_TABLE[number].defaultValue) : PLUG_FAILURE);
    case CODE_GET_PARAMETER_TYPE: return expect(index ? TypeCodeOf(PARAM_TABLE[number].kind) : PLUG_FAILURE);
    case CODE_PARAMETER_ELEMENT_COUNT:
        // A plain parameter counts one element, number 0, whose name is empty and whose value is 0
        // in the cases below.
        return expect(!index ? PLUG_FAILURE : number == PARAM_LOOK ? 7 : number == PARAM_VIEW ? 3 : 1);
    case CODE_GET_PLUGIN_CAPS:
        return expect(number == CAPABILITY_MIN_INPUT_FRAMES || number == CAPABILITY_MAX_INPUT_FRAMES ? 1 : 0);
    case CODE_GET_PARAMETER_DISPLAY:
        if (instance == nullptr || !index)
            return expect(0);
        // The text lives in the instance itself, so the pointer must be that very array, and the
        // terminator must fall within its 32 bytes.
        expect(FromPointer(instance->display));
        CHECK(strnlen(instance->display, 32) < 32, "display text of %u is not terminated", number);
        CHECK(instance->display[0] != '\0', "display text of %u is empty", number);
        return;
    case CODE_GET_PARAMETER:
        return expect(instance != nullptr && index ? FloatBits(instance->effect.values[number]) : PLUG_FAILURE);
    case CODE_INSTANCE_QUERY: return expect(instance != nullptr && record != nullptr ? 0 : PLUG_FAILURE);
    case CODE_INSTANCE_REQUEST:
        // Of the arbitrary contents only the 32-bit field at offset 16 matters: zero there means
        // failure.
        return expect(instance != nullptr && record != nullptr && recordU32(16) != 0 ? 0 : PLUG_FAILURE);
    case CODE_PARAMETER_ELEMENT_NAME:
    {
        if (record == nullptr || recordU32(0) >= PARAM_COUNT)
            return expect(0);
        const char* name = OptionName(recordU32(0), recordU32(4));
        if (name != nullptr)
        {
            CHECK(answer != 0 && std::strcmp(At<const char>(answer), name) == 0, "element name");
            return;
        }
        // No option name was found: element 0 of a plain parameter still gets an empty text, and
        // any other element gets null.
        if (recordU32(4) != 0)
            return expect(0);
        CHECK(answer != 0 && At<const char>(answer)[0] == '\0', "element 0 of a plain parameter: empty text");
        return;
    }
    case CODE_PARAMETER_ELEMENT_VALUE:
        if (record == nullptr || recordU32(0) >= PARAM_COUNT)
            return expect(PLUG_FAILURE);
        if (OptionName(recordU32(0), recordU32(4)) != nullptr)
            return expect(FloatBits(static_cast<float>(recordU32(4))));
        return expect(recordU32(4) == 0 ? 0 : PLUG_FAILURE);
    case CODE_GET_PARAMETER_RANGE:
    {
        if (record == nullptr)
            return expect(PLUG_FAILURE);
        expect(0);
        const uint32_t i    = recordU32(0);
        // An index out of range is no failure here: it reads 0 to 1, the same as booleans and
        // options. Only standard parameters report their own limits.
        const bool standard = i < PARAM_COUNT && PARAM_TABLE[i].kind == ParamKind::STANDARD;
        // Read from the arena after the call, unlike recordU32, which sees the record before it.
        const auto& written = *reinterpret_cast<const ParamRangeRecord*>(&call.arena[RECORD]);
        CHECK(written.minimum == (standard ? PARAM_TABLE[i].minimum : 0.0f) &&
                  written.maximum == (standard ? PARAM_TABLE[i].maximum : 1.0f),
              "range of %u", i);
        return;
    }
    case CODE_GET_PARAMETER_GROUP:
    {
        ParamGroupRecord group;
        if (record != nullptr)
            std::memcpy(&group, record, sizeof group);
        if (record == nullptr)
            return expect(PLUG_FAILURE);
        if (group.index >= PARAM_COUNT)
        {
            // The index is looked at before the buffer: nothing to copy, success.
            return expect(0);
        }
        if (group.buffer == nullptr || group.bufferSize == 0)
            return expect(PLUG_FAILURE);
        expect(0);
        const char* name  = PARAM_TABLE[group.index].group;
        const size_t size = group.bufferSize, length = std::strlen(name);
        // A name that does not fit is cut without a terminator: 8 characters into 5 bytes copy 5.
        // Into 20 bytes they copy 8, byte 8 may become zero, and bytes 9 to 19 must stay as they
        // were.
        const size_t copied = length < size ? length : size;
        CHECK(std::memcmp(&call.arena[BUFFER], name, copied) == 0, "group name of %u", group.index);
        if (copied < size)  // a terminating zero may follow the name, nothing else
            CHECK(call.arena[BUFFER + copied] == 0 || call.arena[BUFFER + copied] == before[BUFFER + copied],
                  "group name of %u: byte after the name", group.index);
        for (size_t i = copied + 1; i < size; ++i)
            CHECK(call.arena[BUFFER + i] == before[BUFFER + i], "group name of %u: byte %zu written", group.index, i);
        return;
    }
    case CODE_SET_PARAMETER:
    {
        if (instance == nullptr || record == nullptr || recordU32(0) >= PARAM_COUNT)
            return expect(PLUG_FAILURE);
        expect(0);
        const uint32_t i     = recordU32(0);
        const float stored   = instanceBefore->effect.values[i];
        // Offset 8 is the low half of the value slot; the dirty half at offset 12 must have no
        // effect.
        const float value    = FloatFromBits(recordU32(8));
        const float accepted = AcceptedValue(i, value, stored);
        const bool changed   = accepted != stored;  // -0 and +0 are the same value
        // When nothing changes, the old bits are expected: with +0 stored, a set to -0 must leave
        // +0, and the comparison of bits below would notice.
        const float wanted   = changed ? accepted : stored;
        CHECK(FloatBits(instance->effect.values[i]) == FloatBits(wanted),
              "set %u to %g (bits 0x%08x): stored %g, expected %g", i, value, recordU32(8), instance->effect.values[i],
              wanted);
        // A set that changes nothing neither raises nor clears the flags; they keep what earlier
        // calls left.
        CHECK(instance->effect.dirty == (changed ? 1 : instanceBefore->effect.dirty), "dirty flag after set %u", i);
        CHECK(instance->effect.lutStale == (changed && FeedsLut(i) ? 1 : instanceBefore->effect.lutStale),
              "LUT-stale flag after set %u", i);
        return;
    }
    case CODE_PROCESS_OPENGL:
    {
        // This is the copy from before the call, but the pointers in it lead into the live arena.
        // That still holds the original contents, as RunCall has already checked that the call
        // wrote nothing there.
        const auto* process = reinterpret_cast<const ProcessOpenGlRecord*>(record);
        const InputTextureRecord* texture =
            process != nullptr && process->inputTextureCount != 0 && process->inputTextures != nullptr
                ? process->inputTextures[0]
                : nullptr;
        // The hardware sizes are left out on purpose: odd ones must not make the plug-in refuse a
        // frame.
        const bool valid = instance != nullptr && texture != nullptr &&
                           instance->gl.programs.pixelPrograms[PIXEL_VARIANT_Full] != 0 &&
                           instance->gl.programs.bakeProgram != 0 && texture->width != 0 && texture->height != 0 &&
                           texture->texture != 0;
        expect(valid ? 0 : PLUG_FAILURE);
        if (!valid && instance != nullptr)
            CHECK(std::memcmp(instance, instanceBefore, sizeof(EffectInstance)) == 0,
                  "a refused frame changed the instance");
        return;
    }
    case CODE_INSTANTIATE_GL:
        // Any record that is not null must do, whatever its bytes, because its contents are
        // arbitrary.
        if (call.input == 0)
            return expect(PLUG_FAILURE);
        CHECK(answer != PLUG_FAILURE && answer != 0, "instantiate failed on a working context");
        return;
    // Only the pointer is compared with null: the instance behind it is gone by now and must not
    // be read.
    case CODE_DEINSTANTIATE_GL: return expect(instance != nullptr ? 0 : PLUG_FAILURE);
    // A code up to CODE_HIGHEST needs a case here or a row in the included list, or the first call
    // of it stops the run.
    default: Fail("code %u has no expectation", code);
    }
}

void CheckInstance(const EffectInstance* instance)
{
    for (uint32_t i = 0; i < PARAM_COUNT; ++i)
    {
        const float value = instance->effect.values[i];
        // NaN fails both comparisons, so this also catches a value that is not a number.
        CHECK(value >= PARAM_TABLE[i].minimum && value <= PARAM_TABLE[i].maximum, "parameter %u holds %g", i, value);
    }
}

// Reads back the 4 x 4 frame and then restores the read framebuffer and pack alignment. It runs
// after the comparison of GL states, so its own calls do not disturb that.
void CheckOutputFinite(GLuint framebuffer)
{
    float pixels[FRAME_SIZE * FRAME_SIZE * 4];
    GLint read = 0, pack = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    glGetIntegerv(GL_PACK_ALIGNMENT, &pack);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, FRAME_SIZE, FRAME_SIZE, GL_RGBA, GL_FLOAT, pixels);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read));
    glPixelStorei(GL_PACK_ALIGNMENT, pack);
    for (float value : pixels)
        CHECK(!NonFiniteBits(value), "the frame holds a non-finite value");
}

// Counts the calls made by RunCall for the line printed at exit; set-up and clean-up calls are not
// included.
uint64_t g_calls = 0;

// Builds a call, records memory, instance and GL state, makes the call, and compares. GL state and
// memory come first, then the answer, then the list of live instances is updated and their values
// checked.
void RunCall(Host& host, FuzzedDataProvider& data)
{
    ScrambleHostState(host, data);
    Call call;
    BuildCall(host, data, call);
    const std::vector<uint8_t> before = call.arena;
    EffectInstance instanceBefore{};
    // Copied byte by byte because the call may change the instance or free it, and CheckAnswer
    // needs the earlier values.
    if (call.instance != nullptr)
        std::memcpy(&instanceBefore, call.instance, sizeof instanceBefore);

    // Captured last, so that nothing but plugMain lies between the two snapshots.
    const GlStateSnapshot stateBefore = GlStateSnapshot::CaptureTakingError();
    const uint64_t answer             = plugMain(call.code, call.input, call.instance);
    ++g_calls;

    // Tells the comparison which kind of call was made, and so what it may leave changed. A
    // refused frame keeps the default outcome and gets none of the allowance of a rendered one.
    GlCallOutcome outcome;
    if (call.code == CODE_INSTANTIATE_GL && call.input != 0)
        outcome.call = GlCall::InstantiateGl;
    else if (call.code == CODE_DEINSTANTIATE_GL && call.instance != nullptr)
        outcome.call = GlCall::DeinstantiateGl;
    else if (call.code == CODE_PROCESS_OPENGL && answer == 0)
    {
        outcome.call            = GlCall::ProcessOpenGl;
        // A bake records its frame number in the state, so a changed number shows that this frame
        // baked.
        outcome.baked           = call.instance->effect.frameOfLastBake != instanceBefore.effect.frameOfLastBake;
        outcome.hostFramebuffer = call.As<ProcessOpenGlRecord>().hostFramebuffer;
    }
    const std::vector<std::string> differences =
        GlStateDifferences(stateBefore, GlStateSnapshot::CaptureTakingError(), outcome);
    CHECK(differences.empty(), "code %u left the host's GL state changed:\n%s", call.code,
          JoinLines(differences).c_str());

    // Every byte of the arena is compared, including the record's own fields, so a call may not
    // alter its arguments outside the window.
    const Window window = WritableWindow(call, before);
    for (size_t i = 0; i < ARENA_SIZE; ++i)
        CHECK(call.arena[i] == before[i] || (i >= window.first && i < window.last),
              "code %u wrote byte %zu of the host's memory, outside what it may write", call.code, i);
    // The window only permits these bytes to change; here they must really be zero.
    if (call.code == CODE_UNSUPPORTED_CLEARS_8 && call.pointsAtRecord)
        for (size_t i = RECORD; i < RECORD + 8; ++i)
            CHECK(call.arena[i] == 0, "code 42 left byte %zu of its record", i - RECORD);
    if (call.code == CODE_INSTANCE_QUERY && call.pointsAtRecord && call.instance != nullptr)
        CHECK(call.As<uint32_t>() == 0, "code 46 left the first field of its record");

    // Deinstantiate-GL freed the record: check the answer before forgetting it.
    CheckAnswer(host, call, before, answer, &instanceBefore);
    // The pointer has to leave the list before the loop at the end, which would otherwise read an
    // instance that has been freed.
    if (call.code == CODE_DEINSTANTIATE_GL && call.instance != nullptr)
        std::erase(host.live, call.instance);
    if (call.code == CODE_INSTANTIATE_GL && answer != PLUG_FAILURE)
    {
        auto* instance = At<EffectInstance>(answer);
        CheckInstance(instance);
        // An instance over the limit is ended right after its values are checked, so that it does
        // not leak.
        if (host.live.size() < MAX_LIVE)
            host.live.push_back(instance);
        else
            CHECK(plugMain(CODE_DEINSTANTIATE_GL, 0, instance) == 0, "deinstantiate of a fresh instance");
    }
    // The input may be all NaN and infinities, yet every sample drawn must be finite.
    if (call.code == CODE_PROCESS_OPENGL && answer == 0)
        CheckOutputFinite(call.As<ProcessOpenGlRecord>().hostFramebuffer);
    // All live instances are checked, not just the one called, so a call that damages a neighbour
    // is caught as well.
    for (const EffectInstance* instance : host.live)
        CheckInstance(instance);
}
}  // namespace

// Plays one input as up to MAX_STEPS calls and then ends every instance it left. The next input
// starts with an empty list, so a failure depends as little as possible on what ran before.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    Host& host = TheHost();
    FuzzedDataProvider data(bytes, size);
    // Stops when the bytes run out; otherwise the provider would go on returning minimum values
    // and repeat the same call.
    for (int step = 0; step < MAX_STEPS && data.remaining_bytes() > 0; ++step)
        RunCall(host, data);
    // Whatever the input left alive goes, with the host's state checked once more.
    while (!host.live.empty())
    {
        const GlStateSnapshot before = GlStateSnapshot::CaptureTakingError();
        CHECK(plugMain(CODE_DEINSTANTIATE_GL, 0, host.live.back()) == 0, "deinstantiate at the end of an input");
        // Removed only after the call that ends it, which still needs the pointer from back().
        host.live.pop_back();
        const std::vector<std::string> differences =
            GlStateDifferences(before, GlStateSnapshot::CaptureTakingError(), {GlCall::DeinstantiateGl});
        CHECK(differences.empty(), "deinstantiate left the host's GL state changed:\n%s",
              JoinLines(differences).c_str());
    }
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Builds the context and the keeper before the first input, so that neither the time spent nor
    // a failure in set-up is charged to an input.
    TheHost();
    // The lambda captures nothing, as atexit takes a plain function pointer; the count is a global
    // for that reason.
    std::atexit(
        [] { std::fprintf(stderr, "plugMain calls fuzzed: %llu\n", static_cast<unsigned long long>(g_calls)); });
    return 0;
}
