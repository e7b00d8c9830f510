#include "devhost/studio/studio.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include "devhost/report.h"
#include "devhost/studio/access.h"
#include "devhost/studio/api.h"
#include "devhost/studio/inputs.h"
#include "devhost/studio/renderer.h"
#include "devhost/studio/server.h"

namespace devhost
{
namespace
{
// The studio's parts, made in this order: the inputs are checked, the GL thread started,
// the token drawn and the command line's settings read before anything is served.
struct Studio
{
    Studio(const Plugin& plugin, const std::vector<std::string>& paths, const StudioOptions& options)
        : inputs(paths), renderer(plugin, inputs), api(plugin, inputs, renderer, options), server(access, api)
    {
    }

    Inputs inputs;
    Renderer renderer;
    Access access;
    Api api;
    StudioServer server;
};

// Ctrl-C and SIGTERM are taken by one thread that stops the server; the others never see them.
sigset_t BlockStopSignals()
{
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    return stopSignals;
}

// stop() does nothing to a server that is not listening yet, so the first signal is
// followed by stops until serving has ended.
std::thread WatchStopSignals(sigset_t stopSignals, StudioServer& server, const std::atomic<bool>& served)
{
    return std::thread([stopSignals, &server, &served] {
        int signal = 0;
        if (sigwait(&stopSignals, &signal) != 0)
            return;
        while (!served)
        {
            server.Stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
}

void EndWatch(std::thread& watcher, std::atomic<bool>& served)
{
    served = true;
    pthread_kill(watcher.native_handle(), SIGTERM);
    watcher.join();
}
}  // namespace

void StudioCommand(const Plugin& plugin, const std::vector<std::string>& inputs, const StudioOptions& options)
{
    if (options.port < 0 || options.port > 65535)
        throw UsageError("--port must be from 0 to 65535");
    const sigset_t stopSignals = BlockStopSignals();
    Studio studio(plugin, inputs, options);
    std::atomic<bool> served = false;
    std::thread watcher      = WatchStopSignals(stopSignals, studio.server, served);
    try
    {
        studio.server.Serve(options.bind, options.port);
    }
    catch (...)
    {
        EndWatch(watcher, served);
        throw;
    }
    EndWatch(watcher, served);
    std::printf("tinctora studio: stopped\n");
}
}  // namespace devhost
