#include "devhost/studio/renderer.h"

#include <chrono>
#include <future>
#include <optional>

#include "devhost/commands.h"
#include "devhost/gl_context.h"
#include "devhost/scopes.h"
#include "devhost/studio/preview.h"

namespace devhost
{
namespace
{
// Frames given to the plug-in after a change before the settled preview is drawn: its
// fine rebake comes nine frames after the last bake. They are drawn on a small target,
// since only their count matters to the plug-in's schedule.
constexpr int SETTLE_TICKS = 9;
constexpr uint32_t TICK_SIZE = 16;
constexpr size_t RECENT_PREVIEWS = 4;
// A live host's frame interval (60 frames a second).
constexpr std::chrono::milliseconds FRAME_INTERVAL{16};
// JPEG quality of the previews while controls move.
constexpr int MOVING_QUALITY = 85;

// What the GL thread keeps between previews: the instance at the preview's size and
// the values it was last given.
struct Stage
{
    std::unique_ptr<Instance> instance;
    std::unique_ptr<FrameTarget> target, tick;
    std::vector<unsigned char> tickInput;
    std::vector<float> applied;
    GradedFrame graded;
    std::vector<uint8_t> bytes;                // an 8-bit read-back
    std::shared_ptr<const Image> uploaded;     // the picture in the target's input texture
    uint32_t width = 0, height = 0;
    TexelFormat format = TexelFormat::Unorm16;
};
}  // namespace

struct Renderer::Pending
{
    PreviewRequest request;
    uint64_t generation = 0;
    std::promise<std::shared_ptr<const Preview>> answer;
};

Renderer::Renderer(const Plugin& plugin, Inputs& inputs) : plugin_(plugin), inputs_(inputs)
{
    thread_ = std::thread([this] { Loop(); });
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [this] { return started_; });
    if (!startError_.empty())
    {
        lock.unlock();
        thread_.join();
        throw HostError(startError_);
    }
}

Renderer::~Renderer()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        if (pending_)
            pending_->answer.set_value(nullptr);
        pending_.reset();
    }
    wake_.notify_all();
    thread_.join();
}

std::shared_ptr<const Preview> Renderer::Render(PreviewRequest request)
{
    auto pending     = std::make_shared<Pending>();
    pending->request = std::move(request);
    std::future<std::shared_ptr<const Preview>> answer = pending->answer.get_future();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_)
            return nullptr;
        pending->generation = ++nextGeneration_;
        if (pending_)
            pending_->answer.set_value(nullptr);  // never queued: the newer request wins
        pending_ = pending;
    }
    wake_.notify_all();
    return answer.get();
}

std::shared_ptr<const Preview> Renderer::Find(uint64_t generation) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& preview : recent_)
        if (preview->generation == generation)
            return preview;
    return nullptr;
}

void Renderer::RunOnGlThread(const std::function<void()>& work)
{
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_)
            throw HostError("the studio is stopping");
        tasks_.push_back([work, done] {
            try
            {
                work();
                done->set_value();
            }
            catch (...)
            {
                done->set_exception(std::current_exception());
            }
        });
    }
    wake_.notify_all();
    finished.get();
}

void Renderer::Loop()
{
    std::optional<GlContext> gl;
    try
    {
        gl.emplace();
    }
    catch (const std::exception& error)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        startError_ = error.what();
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        started_ = true;
    }
    wake_.notify_all();
    if (!gl)
        return;

    Stage stage;
    std::optional<PreviewRequest> shown;  // what the instance was last asked to draw
    int ticksLeft = 0;                    // frames still owed to the plug-in's fine rebake
    std::chrono::steady_clock::time_point lastFrame;
    std::shared_ptr<Pending> settleWaiter;
    std::shared_ptr<const Preview> lastMoving, lastSettled;  // of what `shown` asked for

    // The instance for the request's picture with the request's values; answers the picture.
    auto prepare = [&](const PreviewRequest& request) {
        std::shared_ptr<const Image> picture = inputs_.Picture(request.input, request.frame, request.width);
        const Transfer transfer = inputs_.TransferOf(request.input);
        const TexelFormat format = GradeFormatFor(*picture, transfer);
        if (!stage.instance || stage.width != picture->width || stage.height != picture->height ||
            stage.format != format)
        {
            // A new size is a new instance, as a host makes for a new viewport.
            stage.target.reset();
            stage.tick.reset();
            stage.uploaded.reset();
            stage.instance = std::make_unique<Instance>(plugin_, picture->width, picture->height);
            stage.target   = std::make_unique<FrameTarget>(format, picture->width, picture->height);
            stage.tick     = std::make_unique<FrameTarget>(format, TICK_SIZE, TICK_SIZE);
            stage.tickInput.assign(stage.tick->FrameBytes(), 0);
            stage.applied.clear();
            for (const ParamDesc& p : plugin_.Params())
                stage.applied.push_back(p.defaultValue);
            stage.width  = picture->width;
            stage.height = picture->height;
            stage.format = format;
        }
        for (size_t i = 0; i < request.values.size() && i < stage.applied.size(); ++i)
            if (request.values[i] != stage.applied[i])
                stage.applied[i] = stage.instance->Set(static_cast<uint32_t>(i), request.values[i]);
        return picture;
    };
    auto publish = [&](std::shared_ptr<Preview> preview) {
        for (size_t i = 0; i < stage.applied.size(); ++i)
        {
            preview->stored.push_back(stage.applied[i]);
            preview->display.push_back(stage.instance->Display(static_cast<uint32_t>(i)));
        }
        std::lock_guard<std::mutex> lock(mutex_);
        recent_.push_back(preview);
        if (recent_.size() > RECENT_PREVIEWS)
            recent_.pop_front();
        return std::shared_ptr<const Preview>(preview);
    };
    // While controls move: the picture is uploaded once, each frame is read back at 8
    // bits and goes straight to JPEG; the scopes wait for the settled picture.
    auto drawMoving = [&](const PreviewRequest& request, uint64_t generation) {
        const std::shared_ptr<const Image> picture = prepare(request);
        if (stage.uploaded != picture)
        {
            stage.graded.texels.resize(stage.target->FrameBytes());
            ImageToTexels(*picture, inputs_.TransferOf(request.input), stage.format, stage.graded.texels.data(),
                          stage.graded.scratch);
            stage.target->Upload(stage.graded.texels.data());
            stage.uploaded = picture;
        }
        stage.bytes.resize(picture->Pixels() * 4);
        stage.target->Redraw(*stage.instance, stage.bytes.data(), TexelFormat::Unorm8);
        if (picture->hasAlpha)
            UnpremultiplyInPlace(stage.bytes.data(), picture->Pixels());
        auto preview        = std::make_shared<Preview>();
        preview->generation = generation;
        preview->width      = picture->width;
        preview->height     = picture->height;
        preview->image      = EncodeJpegRows(stage.bytes.data(), picture->width, picture->height, true, MOVING_QUALITY);
        preview->imageType  = "image/jpeg";
        return publish(preview);
    };
    // Settled: the full-precision read-back, the lossless picture `tinctora grade` writes,
    // and the scopes.
    auto drawSettled = [&](const PreviewRequest& request, uint64_t generation) {
        const std::shared_ptr<const Image> picture = prepare(request);
        GradeFrame(*stage.instance, *stage.target, *picture, inputs_.TransferOf(request.input), stage.graded,
                   stage.uploaded == picture);
        stage.uploaded      = picture;
        auto preview        = std::make_shared<Preview>();
        preview->generation = generation;
        preview->settled    = true;
        preview->width      = picture->width;
        preview->height     = picture->height;
        preview->image      = EncodePng(stage.graded.image, true);
        preview->imageType  = "image/png";
        preview->scopes     = EncodeJpeg(DrawScopes(stage.graded.precise.data(), picture->width, picture->height), 92);
        return publish(preview);
    };
    auto answer = [](const std::shared_ptr<Pending>& pending, std::shared_ptr<const Preview> preview) {
        if (pending)
            pending->answer.set_value(std::move(preview));
    };

    while (true)
    {
        std::shared_ptr<Pending> next;
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            const auto ready = [&] { return stop_ || pending_ || !tasks_.empty() || settleWaiter; };
            // The frames owed come at a live host's pace while nobody waits for them, so
            // that a drag's next change seldom finds the fine rebake in its way.
            if (ticksLeft > 0)
                wake_.wait_until(lock, lastFrame + FRAME_INTERVAL, ready);
            else
                wake_.wait(lock, ready);
            if (stop_)
                break;
            if (!tasks_.empty())
            {
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            else if (pending_)
                next = std::move(pending_);
        }
        if (task)
        {
            task();
            continue;
        }
        if (next)
        {
            const PreviewRequest& request = next->request;
            const bool same = shown && request.values == shown->values && request.input == shown->input &&
                              request.frame == shown->frame && request.width == shown->width;
            if (same)
            {
                // Drawn already: the frames owed go on, and the settled picture follows them.
                if (lastSettled)
                    answer(next, lastSettled);
                else if (!request.settle)
                    answer(next, lastMoving);
                else
                {
                    answer(settleWaiter, nullptr);
                    settleWaiter = next;
                }
                continue;
            }
            // A change ends the wait of one that asked for the settled picture.
            answer(settleWaiter, nullptr);
            settleWaiter.reset();
            try
            {
                std::shared_ptr<const Preview> preview = drawMoving(request, next->generation);
                lastFrame   = std::chrono::steady_clock::now();
                shown       = request;
                lastMoving  = preview;
                ticksLeft   = SETTLE_TICKS;
                lastSettled.reset();
                if (request.settle)
                    settleWaiter = next;
                else
                    answer(next, preview);
            }
            catch (...)
            {
                shown.reset();
                next->answer.set_exception(std::current_exception());
            }
            continue;
        }
        // Idle after a change: the frames a live host would go on sending; the settled
        // picture once they are drawn and someone waits for it.
        try
        {
            if (ticksLeft > 0)
            {
                stage.tick->Process(*stage.instance, stage.tickInput.data(), stage.tickInput.data());
                lastFrame = std::chrono::steady_clock::now();
                --ticksLeft;
            }
            if (ticksLeft == 0 && settleWaiter)
            {
                // A change that came in meanwhile goes first: numbered after it, this
                // picture of the older values would pass for the newest.
                uint64_t generation = 0;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    if (pending_)
                        continue;
                    generation = ++nextGeneration_;
                }
                lastSettled = drawSettled(*shown, generation);
                answer(settleWaiter, lastSettled);
                settleWaiter.reset();
            }
        }
        catch (...)
        {
            ticksLeft = 0;
            shown.reset();
            if (settleWaiter)
                settleWaiter->answer.set_exception(std::current_exception());
            settleWaiter.reset();
        }
    }
    answer(settleWaiter, nullptr);
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& task : tasks_)
        task = nullptr;
    tasks_.clear();
}
}  // namespace devhost
