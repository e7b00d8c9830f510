#pragma once
// The studio's HTTP server: its page and its API behind the access checks, on the address
// asked for and, by default, on ::1 beside 127.0.0.1.

#include <httplib.h>

#include <atomic>
#include <string>

#include "devhost/studio/access.h"
#include "devhost/studio/api.h"

namespace devhost
{
class StudioServer
{
public:
    StudioServer(Access& access, Api& api);

    // Binds (port 0: any free one), prints the address with its token and serves until
    // Stop; HostError when it cannot listen.
    void Serve(const std::string& bind, int port);
    // From any thread. It has no effect before Serve listens: repeat it until Serve returns.
    void Stop();

private:
    void Configure(httplib::Server& server);
    // The port bound.
    int Bind(const std::string& bind, int port);
    void Listen(bool loopback6);

    Access& access_;
    Api& api_;
    httplib::Server server_;
    httplib::Server loopback6_;  // ::1 beside the default 127.0.0.1
    std::atomic<bool> stopRequested_ = false;
};
}  // namespace devhost
