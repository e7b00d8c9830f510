#include "devhost/studio/renderer.h"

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

// What the GL thread keeps between previews: the instance at the preview's size and
// the values it was last given.
struct Stage
{
    std::unique_ptr<Instance> instance;
    std::unique_ptr<FrameTarget> target, tick;
    std::vector<unsigned char> tickInput;
    std::vector<float> applied;
    GradedFrame graded;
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
    PreviewRequest shown;          // what the instance was last asked to draw
    uint64_t shownGeneration = 0;
    int ticksLeft            = 0;  // frames still owed to the plug-in's fine rebake
    std::shared_ptr<Pending> settleWaiter;

    auto draw = [&](const PreviewRequest& request, uint64_t generation, bool settled) {
        const std::shared_ptr<const Image> shared = inputs_.Picture(request.input, request.frame, request.width);
        const Image& picture = *shared;
        const Transfer transfer = inputs_.TransferOf(request.input);
        const TexelFormat format = FormatFor(picture, transfer);
        if (!stage.instance || stage.width != picture.width || stage.height != picture.height ||
            stage.format != format)
        {
            // A new size is a new instance, as a host makes for a new viewport.
            stage.target.reset();
            stage.tick.reset();
            stage.instance = std::make_unique<Instance>(plugin_, picture.width, picture.height);
            stage.target   = std::make_unique<FrameTarget>(format, picture.width, picture.height);
            stage.tick     = std::make_unique<FrameTarget>(format, TICK_SIZE, TICK_SIZE);
            stage.tickInput.assign(stage.tick->FrameBytes(), 0);
            stage.applied.clear();
            for (const ParamDesc& p : plugin_.Params())
                stage.applied.push_back(p.defaultValue);
            stage.width  = picture.width;
            stage.height = picture.height;
            stage.format = format;
        }
        for (size_t i = 0; i < request.values.size() && i < stage.applied.size(); ++i)
            if (request.values[i] != stage.applied[i])
                stage.applied[i] = stage.instance->Set(static_cast<uint32_t>(i), request.values[i]);
        GradedFrame& graded = stage.graded;
        GradeFrame(*stage.instance, *stage.target, picture, transfer, graded);
        auto preview        = std::make_shared<Preview>();
        preview->generation = generation;
        preview->settled    = settled;
        preview->width      = picture.width;
        preview->height     = picture.height;
        // While controls move, JPEG: several times quicker both ends. The settled picture is
        // lossless, the pixels `tinctora grade` writes.
        preview->image     = settled ? EncodePng(graded.image, true) : EncodeJpeg(graded.image, 90);
        preview->imageType = settled ? "image/png" : "image/jpeg";
        preview->scopes    = EncodeJpeg(DrawScopes(graded.precise.data(), picture.width, picture.height), 92);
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
    auto answer = [](const std::shared_ptr<Pending>& pending, std::shared_ptr<const Preview> preview) {
        if (pending)
            pending->answer.set_value(std::move(preview));
    };

    std::shared_ptr<const Preview> lastSettled;
    while (true)
    {
        std::shared_ptr<Pending> next;
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return stop_ || pending_ || !tasks_.empty() || ticksLeft > 0; });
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
            // A newer request ends the wait of one that asked for the settled picture.
            answer(settleWaiter, nullptr);
            settleWaiter.reset();
            const PreviewRequest& request = next->request;
            const bool same = lastSettled && request.values == shown.values && request.input == shown.input &&
                              request.frame == shown.frame && request.width == shown.width && ticksLeft == 0;
            if (same)
            {
                answer(next, lastSettled);
                continue;
            }
            try
            {
                std::shared_ptr<const Preview> preview = draw(request, next->generation, false);
                shown           = request;
                shownGeneration = next->generation;
                ticksLeft       = SETTLE_TICKS;
                lastSettled.reset();
                if (request.settle)
                    settleWaiter = next;
                else
                    answer(next, preview);
            }
            catch (...)
            {
                next->answer.set_exception(std::current_exception());
            }
            continue;
        }
        // Idle after a change: the frames a live host would go on sending.
        try
        {
            stage.tick->Process(*stage.instance, stage.tickInput.data(), stage.tickInput.data());
            if (--ticksLeft == 0)
            {
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    shownGeneration = ++nextGeneration_;
                }
                lastSettled = draw(shown, shownGeneration, true);
                answer(settleWaiter, lastSettled);
                settleWaiter.reset();
            }
        }
        catch (...)
        {
            ticksLeft = 0;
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
