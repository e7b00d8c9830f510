#include "devhost/studio/renderer.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <optional>

#include "devhost/views/contact_sheet.h"
#include "devhost/grading/gl_context.h"
#include "devhost/grading/still.h"
#include "devhost/media/stills/picture_encoding.h"
#include "devhost/views/scopes.h"

namespace devhost
{
namespace
{
// Frames given to the plug-in after a change before the settled preview is drawn: its
// fine rebake comes nine frames after the last bake. They are drawn on a small target,
// since only their count matters to the plug-in's schedule.
constexpr int SETTLE_TICKS       = 9;
constexpr uint32_t TICK_SIZE     = 16;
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
    std::vector<uint8_t> bytes;             // an 8-bit read-back
    std::shared_ptr<const Image> uploaded;  // the picture in the target's input texture
    uint32_t width = 0, height = 0;
    TexelFormat format = TexelFormat::Unorm16;
};

// The w x h pixels of `image` from (x, y).
Image Cropped(const Image& image, uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    Image crop = BlankLike(image, w, h);
    for (uint32_t row = 0; row < h; ++row)
    {
        const size_t from = (size_t{y + row} * image.width + x) * 4, to = size_t{row} * w * 4;
        if (crop.IsFloat())
            std::copy_n(&image.floats[from], size_t{w} * 4, &crop.floats[to]);
        else
            std::copy_n(&image.codes[from], size_t{w} * 4, &crop.codes[to]);
    }
    return crop;
}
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
    auto pending                                       = std::make_shared<Pending>();
    pending->request                                   = std::move(request);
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
    auto done                  = std::make_shared<std::promise<void>>();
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

// Everything the GL thread keeps between requests, and what it does with each.
class Renderer::Drawing
{
public:
    explicit Drawing(Renderer& owner) : owner_(owner) {}

    // The wait before the next frame owed, or none when none is owed.
    std::optional<std::chrono::steady_clock::time_point> NextFrameDue() const
    {
        if (ticksLeft_ == 0)
            return std::nullopt;
        return lastFrame_ + FRAME_INTERVAL;
    }
    bool SomeoneWaits() const { return settleWaiter_ != nullptr; }

    void Take(const std::shared_ptr<Pending>& next);
    void Idle();
    void Stop() { Answer(settleWaiter_, nullptr); }

private:
    static void Answer(const std::shared_ptr<Pending>& pending, std::shared_ptr<const Preview> preview)
    {
        if (pending)
            pending->answer.set_value(std::move(preview));
    }
    std::shared_ptr<const Image> Prepare(const PreviewRequest& request);
    std::shared_ptr<const Preview> Publish(std::shared_ptr<Preview> preview);
    std::shared_ptr<const Preview> DrawMoving(const PreviewRequest& request, uint64_t generation);
    std::shared_ptr<const Preview> DrawSettled(const PreviewRequest& request, uint64_t generation);

    Renderer& owner_;
    Stage stage_;
    std::optional<PreviewRequest> shown_;  // what the instance was last asked to draw
    int ticksLeft_ = 0;                    // frames still owed to the plug-in's fine rebake
    std::chrono::steady_clock::time_point lastFrame_;
    std::shared_ptr<Pending> settleWaiter_;
    std::shared_ptr<const Preview> lastMoving_, lastSettled_;  // of what `shown_` asked for
};

// The instance for the request's picture with the request's values; answers the picture.
std::shared_ptr<const Image> Renderer::Drawing::Prepare(const PreviewRequest& request)
{
    std::shared_ptr<const Image> picture = owner_.inputs_.Picture(request.input, request.frame, request.width);
    const Transfer transfer              = owner_.inputs_.TransferOf(request.input);
    const TexelFormat format             = GradeFormatFor(*picture, transfer);
    if (!stage_.instance || stage_.width != picture->width || stage_.height != picture->height ||
        stage_.format != format)
    {
        // A new size is a new instance, as a host makes for a new viewport.
        stage_.target.reset();
        stage_.tick.reset();
        stage_.uploaded.reset();
        stage_.instance = std::make_unique<Instance>(owner_.plugin_, picture->width, picture->height);
        stage_.target   = std::make_unique<FrameTarget>(format, picture->width, picture->height);
        stage_.tick     = std::make_unique<FrameTarget>(format, TICK_SIZE, TICK_SIZE);
        stage_.tickInput.assign(stage_.tick->FrameBytes(), 0);
        stage_.applied.clear();
        for (const ParamDesc& p : owner_.plugin_.Params())
            stage_.applied.push_back(p.defaultValue);
        stage_.width  = picture->width;
        stage_.height = picture->height;
        stage_.format = format;
    }
    for (size_t i = 0; i < request.values.size() && i < stage_.applied.size(); ++i)
        if (request.values[i] != stage_.applied[i])
            stage_.applied[i] = stage_.instance->Set(static_cast<uint32_t>(i), request.values[i]);
    return picture;
}

std::shared_ptr<const Preview> Renderer::Drawing::Publish(std::shared_ptr<Preview> preview)
{
    for (size_t i = 0; i < stage_.applied.size(); ++i)
    {
        preview->stored.push_back(stage_.applied[i]);
        preview->display.push_back(stage_.instance->Display(static_cast<uint32_t>(i)));
    }
    std::lock_guard<std::mutex> lock(owner_.mutex_);
    owner_.recent_.push_back(preview);
    if (owner_.recent_.size() > RECENT_PREVIEWS)
        owner_.recent_.pop_front();
    return preview;
}

// While controls move: the picture is uploaded once, each frame is read back at 8 bits
// and goes straight to JPEG; the scopes wait for the settled picture.
std::shared_ptr<const Preview> Renderer::Drawing::DrawMoving(const PreviewRequest& request, uint64_t generation)
{
    const std::shared_ptr<const Image> picture = Prepare(request);
    if (stage_.uploaded != picture)
    {
        stage_.graded.texels.resize(stage_.target->FrameBytes());
        ImageToTexels(*picture, owner_.inputs_.TransferOf(request.input), stage_.format, stage_.graded.texels.data(),
                      stage_.graded.scratch);
        stage_.target->Upload(stage_.graded.texels.data());
        stage_.uploaded = picture;
    }
    stage_.bytes.resize(picture->Pixels() * 4);
    stage_.target->Redraw(*stage_.instance, stage_.bytes.data(), TexelFormat::Unorm8);
    if (picture->hasAlpha)
        UnpremultiplyInPlace(stage_.bytes.data(), picture->Pixels());
    auto preview        = std::make_shared<Preview>();
    preview->generation = generation;
    preview->width      = picture->width;
    preview->height     = picture->height;
    preview->image      = EncodeJpegRows(stage_.bytes.data(), picture->width, picture->height, true, MOVING_QUALITY);
    preview->imageType  = "image/jpeg";
    return Publish(preview);
}

// Settled: the full-precision read-back, the picture `tinctora grade` writes, its pixels
// as the page shows them, and the scopes.
std::shared_ptr<const Preview> Renderer::Drawing::DrawSettled(const PreviewRequest& request, uint64_t generation)
{
    const std::shared_ptr<const Image> picture = Prepare(request);
    GradeFrame(*stage_.instance, *stage_.target, *picture, owner_.inputs_.TransferOf(request.input), stage_.graded,
               stage_.uploaded == picture);
    stage_.uploaded     = picture;
    auto preview        = std::make_shared<Preview>();
    preview->generation = generation;
    preview->settled    = true;
    preview->width      = picture->width;
    preview->height     = picture->height;
    preview->graded     = std::make_shared<const Image>(stage_.graded.image);
    preview->image      = ShownPixels(*preview->graded);
    preview->imageType  = "raw";
    preview->channels   = preview->graded->hasAlpha ? 4 : 3;
    // The read-back is let go once drawn: the job lives as long as the preview.
    preview->scopes = owner_.scopesWorker_.Run(
        [precise = std::move(stage_.graded.precise), width = picture->width, height = picture->height]() mutable {
            const std::vector<float> values = std::move(precise);
            return EncodeJpeg(DrawScopes(values.data(), width, height), 92);
        });
    return Publish(preview);
}

// A preview request: drawn now, answered from what is held, or left waiting for the
// settled picture.
void Renderer::Drawing::Take(const std::shared_ptr<Pending>& next)
{
    const PreviewRequest& request = next->request;
    const bool same               = shown_ && request.values == shown_->values && request.input == shown_->input &&
                      request.frame == shown_->frame && request.width == shown_->width;
    if (same)
    {
        // Drawn already: the frames owed go on, and the settled picture follows them.
        if (lastSettled_)
            Answer(next, lastSettled_);
        else if (!request.settle)
            Answer(next, lastMoving_);
        else
        {
            Answer(settleWaiter_, nullptr);
            settleWaiter_ = next;
        }
        return;
    }
    // A change ends the wait of one that asked for the settled picture.
    Answer(settleWaiter_, nullptr);
    settleWaiter_.reset();
    try
    {
        std::shared_ptr<const Preview> preview = DrawMoving(request, next->generation);
        lastFrame_                             = std::chrono::steady_clock::now();
        shown_                                 = request;
        lastMoving_                            = preview;
        ticksLeft_                             = SETTLE_TICKS;
        lastSettled_.reset();
        if (request.settle)
            settleWaiter_ = next;
        else
            Answer(next, preview);
    }
    catch (...)
    {
        shown_.reset();
        next->answer.set_exception(std::current_exception());
    }
}

// Idle after a change: the frames a live host would go on sending; the settled picture
// once they are drawn and someone waits for it.
void Renderer::Drawing::Idle()
{
    try
    {
        if (ticksLeft_ > 0)
        {
            stage_.tick->Process(*stage_.instance, stage_.tickInput.data(), stage_.tickInput.data());
            lastFrame_ = std::chrono::steady_clock::now();
            --ticksLeft_;
        }
        if (ticksLeft_ == 0 && settleWaiter_)
        {
            // A change that came in meanwhile goes first: numbered after it, this picture
            // of the older values would pass for the newest.
            uint64_t generation = 0;
            {
                std::lock_guard<std::mutex> lock(owner_.mutex_);
                if (owner_.pending_)
                    return;
                generation = ++owner_.nextGeneration_;
            }
            lastSettled_ = DrawSettled(*shown_, generation);
            Answer(settleWaiter_, lastSettled_);
            settleWaiter_.reset();
        }
    }
    catch (...)
    {
        ticksLeft_ = 0;
        shown_.reset();
        if (settleWaiter_)
            settleWaiter_->answer.set_exception(std::current_exception());
        settleWaiter_.reset();
    }
}

std::string Renderer::RegionPng(const RegionRequest& request)
{
    std::string png;
    RunOnGlThread([&] { png = EncodePng(GradedRegion(request), true); });
    return png;
}

// A fresh instance bakes its first LUT on the fine lattice: the settled grade at once.
Image Renderer::GradedRegion(const RegionRequest& request)
{
    const std::shared_ptr<const Image> shared = inputs_.Picture(request.input, request.frame, 0);
    const Image& picture                      = *shared;
    const Transfer transfer                   = inputs_.TransferOf(request.input);
    Instance instance(plugin_, picture.width, picture.height);
    for (const Setting& s : request.settings)
        instance.Set(s.param->index, s.value);
    FrameTarget target(GradeFormatFor(picture, transfer), picture.width, picture.height);
    GradedFrame graded;
    GradeFrame(instance, target, picture, transfer, graded);
    return Cropped(graded.image, request.x, request.y, request.width, request.height);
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

    Drawing drawing(*this);
    while (true)
    {
        std::shared_ptr<Pending> next;
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            const auto ready = [&] { return stop_ || pending_ || !tasks_.empty() || drawing.SomeoneWaits(); };
            // The frames owed come at a live host's pace while nobody waits for them, so
            // that a drag's next change seldom finds the fine rebake in its way.
            if (const auto due = drawing.NextFrameDue())
                wake_.wait_until(lock, *due, ready);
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
            task();
        else if (next)
            drawing.Take(next);
        else
            drawing.Idle();
    }
    drawing.Stop();
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& task : tasks_)
        task = nullptr;
    tasks_.clear();
}
}  // namespace devhost
