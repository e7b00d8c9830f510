#pragma once
// The studio's /api/ routes: what each reads from its request and how it answers.

#include <httplib.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "devhost/studio/inputs.h"
#include "devhost/studio/renderer.h"
#include "devhost/studio/studio.h"

namespace devhost
{
class Api
{
public:
    // The session starts from the parameters' defaults with the command line's settings.
    Api(const Plugin& plugin, Inputs& inputs, Renderer& renderer, const StudioOptions& options);

    // Adds the routes to `server`, which must not outlive this.
    void AddRoutes(httplib::Server& server);

private:
    void ServeSession(const httplib::Request& req, httplib::Response& res);
    void ServeRender(const httplib::Request& req, httplib::Response& res);
    void ServePreview(const httplib::Request& req, httplib::Response& res);
    void ServeScopes(const httplib::Request& req, httplib::Response& res);
    void ServeSource(const httplib::Request& req, httplib::Response& res);
    void ServeRegion(const httplib::Request& req, httplib::Response& res);
    void ServeCube(const httplib::Request& req, httplib::Response& res);

    nlohmann::json Session() const;
    PreviewRequest ParseRenderRequest(const nlohmann::json& body) const;
    RegionRequest ParseRegionRequest(const nlohmann::json& body) const;
    // The line of JSON before a preview's picture.
    std::string RenderHead(const Preview* preview, const std::vector<float>& values, size_t input) const;
    std::shared_ptr<const Preview> HeldPreview(const httplib::Request& req) const;
    std::vector<float> ParamValues(const nlohmann::json& body) const;
    size_t CheckedInput(uint64_t index) const;

    const Plugin& plugin_;
    Inputs& inputs_;
    Renderer& renderer_;
    std::vector<float> startValues_;
};
}  // namespace devhost
