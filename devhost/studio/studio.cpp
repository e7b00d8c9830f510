#include "devhost/studio/studio.h"

#include <httplib.h>
#include <arpa/inet.h>
#include <pthread.h>
#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <string_view>
#include <nlohmann/json.hpp>
#include <thread>

#include "devhost/grading/lattice.h"
#include "devhost/grading/still.h"
#include "devhost/media/outputs/pending_output.h"
#include "devhost/media/stills/picture_encoding.h"
#include "devhost/report.h"
#include "devhost/studio/page_assets.h"
#include "devhost/studio/renderer.h"
#include "devhost/views/contact_sheet.h"

namespace devhost
{
namespace
{
using nlohmann::json;

constexpr size_t MAX_BODY          = 64 * 1024;
constexpr uint32_t MIN_PREVIEW     = 16, MAX_PREVIEW = 4096;
constexpr uint32_t MAX_REGION_SIDE = 2048;

// A client's mistake: answered with its status and a JSON message.
struct RequestError : std::runtime_error
{
    int status;
    RequestError(int code, const std::string& message) : std::runtime_error(message), status(code) {}
};

std::string RandomToken()
{
    unsigned char bytes[24];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        throw HostError("cannot draw a random token");
    static const char hex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes)
        token += {hex[b >> 4], hex[b & 15]};
    return token;
}

// Compares in time independent of where the strings differ.
bool SameSecret(const std::string& given, const std::string& secret)
{
    if (given.size() != secret.size())
        return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < secret.size(); ++i)
        diff |= static_cast<unsigned char>(given[i] ^ secret[i]);
    return diff == 0;
}

bool IsLoopback(const std::string& address)
{
    return address == "127.0.0.1" || address == "localhost" || address == "::1";
}

bool IsWildcard(const std::string& address) { return address == "0.0.0.0" || address == "::"; }

// "1.2.3.4:PORT" or "[::1]:PORT": an address, never a name, so no DNS rebinding through it.
bool IsAddressWithPort(const std::string& host, int port)
{
    const std::string suffix = ":" + std::to_string(port);
    if (host.size() <= suffix.size() || host.compare(host.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    std::string address = host.substr(0, host.size() - suffix.size());
    unsigned char bytes[16];
    if (address.size() > 2 && address.front() == '[' && address.back() == ']')
        return inet_pton(AF_INET6, address.substr(1, address.size() - 2).c_str(), bytes) == 1;
    return inet_pton(AF_INET, address.c_str(), bytes) == 1;
}

void SendJson(httplib::Response& res, int status, const json& body)
{
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

void SendError(httplib::Response& res, int status, const std::string& message)
{
    SendJson(res, status, {{"error", message}});
}

// Sends `head` and then the preview's picture, straight from where the preview holds it
// (a settled picture is megabytes; no copy is made).
void SendParts(httplib::Response& res, std::string head, std::shared_ptr<const Preview> preview)
{
    auto parts = std::make_shared<std::vector<std::string_view>>();
    auto owned = std::make_shared<std::string>(std::move(head));
    parts->push_back(*owned);
    if (preview)
        parts->push_back(preview->image);
    size_t length = 0;
    for (std::string_view part : *parts)
        length += part.size();
    res.set_content_provider(length, "application/octet-stream",
                             [parts, owned, preview](size_t offset, size_t, httplib::DataSink& sink) {
                                 for (std::string_view part : *parts)
                                 {
                                     if (offset < part.size())
                                         return sink.write(part.data() + offset, part.size() - offset);
                                     offset -= part.size();
                                 }
                                 return false;
                             });
}

std::string Quoted(const std::string& word)
{
    bool plain = !word.empty();
    for (char c : word)
        plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || std::string("-_./=:,+%").find(c) != std::string::npos);
    if (plain)
        return word;
    std::string text = "'";
    for (char c : word)
        text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return text + "'";
}

class Studio
{
public:
    Studio(const Plugin& plugin, const std::vector<std::string>& paths, const StudioOptions& options)
        : plugin_(plugin), inputs_(paths), renderer_(plugin, inputs_), token_(RandomToken())
    {
        const std::vector<ParamDesc>& params = plugin.Params();
        for (const ParamDesc& p : params)
            startValues_.push_back(p.defaultValue);
        for (const Setting& s : CollectSettings(plugin, options.settings))
            startValues_[s.param->index] = std::clamp(s.value, s.param->minimum, s.param->maximum);
        Routes(server_);
        Routes(loopback6_);
    }

    void Serve(const std::string& bind, int port)
    {
        server_.set_payload_max_length(MAX_BODY);
        loopback6_.set_payload_max_length(MAX_BODY);
        int bound = port;
        if (port == 0)
            bound = server_.bind_to_any_port(bind);
        else if (!server_.bind_to_port(bind, port))
            bound = -1;
        if (bound <= 0)
            throw HostError("cannot listen on " + bind + ":" + std::to_string(port) + ": " + std::strerror(errno));
        const std::string host = IsWildcard(bind)                     ? "127.0.0.1"
                                 : bind.find(':') != std::string::npos ? "[" + bind + "]"
                                                                       : bind;
        hosts_                 = {host + ":" + std::to_string(bound)};
        if (IsLoopback(bind))
            hosts_.push_back("localhost:" + std::to_string(bound));
        // The default serves this machine over IPv6 too, where it has ::1.
        const bool six = bind == "127.0.0.1" && loopback6_.bind_to_port("::1", bound);
        if (six)
            hosts_.push_back("[::1]:" + std::to_string(bound));
        port_     = bound;
        anyHost_  = IsWildcard(bind);
        cookie_ = "tinctora-" + std::to_string(bound);
        if (!IsLoopback(bind))
            Warn("the studio listens on %s, not only on this machine: anyone who can reach it and learns the address "
                 "with its token can use it",
                 bind.c_str());
        std::printf("tinctora studio: http://%s/?token=%s\n(Ctrl-C stops it)\n", hosts_[0].c_str(), token_.c_str());
        std::fflush(stdout);
        std::atomic<bool> sixDone = !six;
        std::thread sixServer([&] {
            if (six)
                loopback6_.listen_after_bind();
            sixDone = true;
        });
        if (!stopRequested_)
            server_.listen_after_bind();
        // stop() has no effect on a server not yet listening: repeat until it has ended.
        while (!sixDone)
        {
            loopback6_.stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        sixServer.join();
    }

    void Stop()
    {
        stopRequested_ = true;
        server_.stop();
        loopback6_.stop();
    }

private:
    // Host, token and origin, before any route.
    httplib::Server::HandlerResponse Guard(const httplib::Request& req, httplib::Response& res)
    {
        const std::string host = req.get_header_value("Host");
        if (std::find(hosts_.begin(), hosts_.end(), host) == hosts_.end() && !(anyHost_ && IsAddressWithPort(host, port_)))
        {
            SendError(res, 403, "this studio answers only requests addressed to " + hosts_[0]);
            return httplib::Server::HandlerResponse::Handled;
        }
        if (!HasToken(req))
        {
            if (req.path == "/")
            {
                res.status = 403;
                res.set_content(AccessPage(), "text/html; charset=utf-8");
            }
            else
                SendError(res, 403, "no valid token: open the address tinctora studio printed, with its ?token=");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.method != "GET" && req.method != "POST")
        {
            SendError(res, 405, req.method + " is not served");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.method == "POST" && req.get_header_value("Origin") != "http://" + host)
        {
            SendError(res, 403, "a change must come from the studio's own page (Origin http://" + host + ")");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.has_param("token"))
            res.set_header("Set-Cookie", cookie_ + "=" + token_ + "; Path=/; HttpOnly; SameSite=Strict");
        return httplib::Server::HandlerResponse::Unhandled;
    }

    bool HasToken(const httplib::Request& req) const
    {
        if (req.has_param("token"))
            return SameSecret(req.get_param_value("token"), token_);
        const std::string cookies = req.get_header_value("Cookie");
        const std::string key     = cookie_ + "=";
        for (size_t start = 0; start < cookies.size();)
        {
            size_t end = cookies.find(';', start);
            if (end == std::string::npos)
                end = cookies.size();
            std::string item = cookies.substr(start, end - start);
            item.erase(0, item.find_first_not_of(' '));
            if (item.compare(0, key.size(), key) == 0)
                return SameSecret(item.substr(key.size()), token_);
            start = end + 1;
        }
        return false;
    }

    static std::string AccessPage()
    {
        return "<!doctype html><meta charset=utf-8><title>tinctora studio: no access</title>"
               "<body style='font:16px sans-serif;background:#222;color:#eee;padding:2em'>"
               "<h1>403: this page needs its token</h1><p id=reason>tinctora studio serves only the address it "
               "printed when it started, <code>http://127.0.0.1:PORT/?token=...</code>. Open that address "
               "(the token is a secret of this run; a new run prints a new one).</p>";
    }

    json ParseBody(const httplib::Request& req) const
    {
        json body = json::parse(req.body, nullptr, false);
        if (body.is_discarded())
            throw RequestError(400, "the body is not valid JSON");
        if (!body.is_object())
            throw RequestError(400, "the body must be a JSON object");
        return body;
    }

    static uint64_t Unsigned(const json& body, const char* key, uint64_t fallback, uint64_t maximum)
    {
        if (!body.contains(key))
            return fallback;
        const json& v = body[key];
        if (!v.is_number_unsigned() || v.get<uint64_t>() > maximum)
            throw RequestError(400, std::string("\"") + key + "\" must be a whole number from 0 to " +
                                        std::to_string(maximum));
        return v.get<uint64_t>();
    }

    static uint64_t QueryNumber(const httplib::Request& req, const char* key, uint64_t fallback, uint64_t maximum)
    {
        if (!req.has_param(key))
            return fallback;
        const std::string text = req.get_param_value(key);
        uint64_t value         = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || end != text.data() + text.size() || value > maximum)
            throw RequestError(400, std::string("\"") + key + "\" must be a whole number from 0 to " +
                                        std::to_string(maximum));
        return value;
    }

    // Every parameter's value: the defaults, then those named in "values".
    std::vector<float> ParseValues(const json& body) const
    {
        const std::vector<ParamDesc>& params = plugin_.Params();
        std::vector<float> values;
        for (const ParamDesc& p : params)
            values.push_back(p.defaultValue);
        if (!body.contains("values"))
            return values;
        const json& given = body["values"];
        if (!given.is_object())
            throw RequestError(400, "\"values\" must be an object of parameter names and numbers");
        for (const auto& [name, value] : given.items())
        {
            auto found = std::find_if(params.begin(), params.end(), [&](const ParamDesc& p) { return p.name == name; });
            if (found == params.end())
                throw RequestError(400, "unknown parameter \"" + name.substr(0, 64) + "\"");
            if (!value.is_number())
                throw RequestError(400, "\"" + name + "\" must be a number");
            const double v = value.get<double>();
            if (!std::isfinite(v) || v < found->minimum || v > found->maximum)
                throw RequestError(400, "\"" + name + "\" must be from " + FormatValue(found->minimum) + " to " +
                                            FormatValue(found->maximum));
            if (found->type != ParamType::Standard && v != std::floor(v))
                throw RequestError(400, "\"" + name + "\" takes whole numbers (" +
                                            (found->type == ParamType::Boolean ? "0 or 1" : "an option's index") + ")");
            values[found->index] = static_cast<float>(v);
        }
        return values;
    }

    size_t ParseInput(uint64_t index) const
    {
        if (index >= inputs_.Info().size())
            throw RequestError(400, "there is no input " + std::to_string(index) + " (inputs are numbered from 0 to " +
                                        std::to_string(inputs_.Info().size() - 1) + ")");
        return static_cast<size_t>(index);
    }

    std::vector<Setting> Changed(const std::vector<float>& values, bool lutOnly) const
    {
        std::vector<Setting> settings;
        for (const ParamDesc& p : plugin_.Params())
            if (values[p.index] != p.defaultValue && !(lutOnly && IsSpatialOrMonitoring(p)))
                settings.push_back({&p, values[p.index], "studio"});
        return settings;
    }

    std::string GradeCommandLine(const std::vector<float>& values, size_t input) const
    {
        const InputInfo& info  = inputs_.Info()[input];
        const std::string name = FileName(info.path);
        const size_t dot       = name.rfind('.');
        const std::string out  = info.moving && name.find('%') != std::string::npos
                                     ? "graded-" + name
                                     : (dot == std::string::npos ? name : name.substr(0, dot)) + "-graded" +
                                           (dot == std::string::npos ? "" : name.substr(dot));
        std::string line = "tinctora grade " + Quoted(info.path) + " " + Quoted(out);
        for (const Setting& s : Changed(values, false))
            line += " --set " + Quoted(s.param->name + "=" + ValueText(*s.param, s.value));
        return line;
    }

    json Session() const
    {
        json params = json::array();
        for (const ParamDesc& p : plugin_.Params())
        {
            const char* type = p.type == ParamType::Boolean ? "boolean" : p.type == ParamType::Option ? "option" : "standard";
            params.push_back({{"index", p.index}, {"name", p.name}, {"group", p.group}, {"type", type},
                              {"min", p.minimum}, {"max", p.maximum}, {"default", p.defaultValue},
                              {"options", p.options}, {"start", startValues_[p.index]}});
        }
        json inputs = json::array();
        for (size_t i = 0; i < inputs_.Info().size(); ++i)
        {
            const InputInfo& in = inputs_.Info()[i];
            inputs.push_back({{"index", i}, {"name", FileName(in.path)}, {"width", in.width}, {"height", in.height},
                              {"frames", in.frames}, {"moving", in.moving}});
        }
        const PluginIdentity& id = plugin_.Identity();
        return {{"plugin", {{"name", id.name}, {"version", std::to_string(id.versionMajor) + "." + std::to_string(id.versionMinor)}}},
                {"params", params}, {"inputs", inputs}};
    }

    // Handlers by route; the guard runs before each.
    void Routes(httplib::Server& server)
    {
        using Handler = void (Studio::*)(const httplib::Request&, httplib::Response&);
        server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            return Guard(req, res);
        });
        server.set_exception_handler(AnswerFailure);
        server.set_error_handler(AnswerError);
        for (size_t i = 0; i < PAGE_ASSET_COUNT; ++i)
        {
            const PageAsset& asset = PAGE_ASSETS[i];
            server.Get(asset.route, [&asset](const httplib::Request&, httplib::Response& res) {
                res.set_content(reinterpret_cast<const char*>(asset.data), asset.size, asset.type);
                res.set_header("Cache-Control", "no-store");
                res.set_header("Content-Security-Policy",
                               "default-src 'self'; img-src 'self' blob:; style-src 'self'; script-src 'self'");
            });
        }
        const auto route = [this](Handler handler) {
            return [this, handler](const httplib::Request& req, httplib::Response& res) { (this->*handler)(req, res); };
        };
        server.Get("/api/session", route(&Studio::ServeSession));
        server.Post("/api/render", route(&Studio::ServeRender));
        server.Get("/api/preview", route(&Studio::ServePreview));
        server.Get("/api/scopes", route(&Studio::ServeScopes));
        server.Get("/api/source.png", route(&Studio::ServeSource));
        server.Post("/api/region", route(&Studio::ServeRegion));
        // A GET, so that the page can offer it as a plain download link; it changes nothing.
        server.Get("/api/cube", route(&Studio::ServeCube));
    }

    static void AnswerFailure(const httplib::Request&, httplib::Response& res, std::exception_ptr error)
    {
        try
        {
            std::rethrow_exception(error);
        }
        catch (const RequestError& e)
        {
            SendError(res, e.status, e.what());
        }
        catch (const UsageError& e)
        {
            SendError(res, 400, e.what());
        }
        catch (const NoSuchFrame& e)
        {
            SendError(res, 404, e.what());
        }
        catch (const std::exception& e)
        {
            SendError(res, 500, e.what());
        }
        catch (...)
        {
            SendError(res, 500, "unknown failure");
        }
    }

    static void AnswerError(const httplib::Request&, httplib::Response& res)
    {
        if (!res.body.empty())
            return;
        if (res.status == 413)
            SendError(res, 413, "the request body is larger than " + std::to_string(MAX_BODY) + " bytes");
        else if (res.status == 404)
            SendError(res, 404, "not found: the studio serves its page and /api/ routes only");
        else
            SendError(res, res.status, "the request cannot be served");
    }

    void ServeSession(const httplib::Request&, httplib::Response& res) { SendJson(res, 200, Session()); }

    PreviewRequest ParseRenderRequest(const json& body) const
    {
        for (const auto& [key, value] : body.items())
            if (key != "values" && key != "input" && key != "frame" && key != "width" && key != "settle")
                throw RequestError(400, "unknown field \"" + key.substr(0, 64) + "\"");
        PreviewRequest request;
        request.values = ParseValues(body);
        request.input  = ParseInput(Unsigned(body, "input", 0, 1u << 20));
        request.frame  = static_cast<int64_t>(Unsigned(body, "frame", 0, 1u << 30));
        request.width  = static_cast<uint32_t>(Unsigned(body, "width", 640, MAX_PREVIEW));
        if (request.width < MIN_PREVIEW)
            throw RequestError(400, "\"width\" must be from " + std::to_string(MIN_PREVIEW) + " to " +
                                        std::to_string(MAX_PREVIEW));
        if (body.contains("settle") && !body["settle"].is_boolean())
            throw RequestError(400, "\"settle\" must be true or false");
        request.settle = body.value("settle", false);
        return request;
    }

    void ServeRender(const httplib::Request& req, httplib::Response& res)
    {
        PreviewRequest request          = ParseRenderRequest(ParseBody(req));
        const std::vector<float> values = request.values;
        const size_t input              = request.input;
        std::shared_ptr<const Preview> preview = renderer_.Render(std::move(request));
        // One answer: a line of JSON, then the picture's bytes (their size in the JSON). A
        // settled picture's scopes follow from /api/scopes.
        std::string head;
        if (!preview)
            head = json{{"superseded", true}}.dump() + "\n";
        else
            head = json{{"generation", preview->generation}, {"settled", preview->settled},
                        {"width", preview->width}, {"height", preview->height},
                        {"imageType", preview->imageType}, {"channels", preview->channels},
                        {"imageBytes", preview->image.size()}, {"stored", preview->stored},
                        {"display", preview->display}, {"preset", PresetText(plugin_.Identity(), Changed(values, false))},
                        {"command", GradeCommandLine(values, input)}}
                       .dump() +
                   "\n";
        SendParts(res, {std::move(head)}, preview);
        res.set_header("Cache-Control", "no-store");
    }

    std::shared_ptr<const Preview> HeldPreview(const httplib::Request& req) const
    {
        const uint64_t generation = QueryNumber(req, "generation", 0, UINT64_MAX);
        std::shared_ptr<const Preview> preview = renderer_.Find(generation);
        if (!preview)
            throw RequestError(404, "preview " + std::to_string(generation) + " is no longer held");
        return preview;
    }

    void ServePreview(const httplib::Request& req, httplib::Response& res)
    {
        const std::shared_ptr<const Preview> preview = HeldPreview(req);
        if (preview->graded)
            res.set_content(EncodePng(*preview->graded, true), "image/png");
        else
            res.set_content(preview->image, preview->imageType);
        res.set_header("Cache-Control", "no-store");
    }

    void ServeScopes(const httplib::Request& req, httplib::Response& res)
    {
        const std::shared_ptr<const Preview> preview = HeldPreview(req);
        if (!preview->scopes.valid())
            throw RequestError(404, "preview " + std::to_string(preview->generation) +
                                        " has no scopes: they are drawn with the settled preview");
        res.set_content(preview->scopes.get(), "image/jpeg");
        res.set_header("Cache-Control", "no-store");
    }

    void ServeSource(const httplib::Request& req, httplib::Response& res)
    {
        const size_t input   = ParseInput(QueryNumber(req, "input", 0, 1u << 20));
        const int64_t frame  = static_cast<int64_t>(QueryNumber(req, "frame", 0, 1u << 30));
        const uint32_t width = static_cast<uint32_t>(QueryNumber(req, "width", 0, MAX_PREVIEW));
        res.set_content(EncodePng(*inputs_.Picture(input, frame, width), true), "image/png");
    }

    void ServeRegion(const httplib::Request& req, httplib::Response& res)
    {
        const json body                 = ParseBody(req);
        const std::vector<float> values = ParseValues(body);
        const size_t input              = ParseInput(Unsigned(body, "input", 0, 1u << 20));
        const int64_t frame             = static_cast<int64_t>(Unsigned(body, "frame", 0, 1u << 30));
        const InputInfo& info           = inputs_.Info()[input];
        const uint32_t w = static_cast<uint32_t>(Unsigned(body, "width", 256, MAX_REGION_SIDE));
        const uint32_t h = static_cast<uint32_t>(Unsigned(body, "height", 256, MAX_REGION_SIDE));
        const uint32_t x = static_cast<uint32_t>(Unsigned(body, "x", 0, info.width));
        const uint32_t y = static_cast<uint32_t>(Unsigned(body, "y", 0, info.height));
        if (w == 0 || h == 0 || x + w > info.width || y + h > info.height)
            throw RequestError(400, "the region must lie inside the " + std::to_string(info.width) + " x " +
                                        std::to_string(info.height) + " picture");
        std::string png;
        renderer_.RunOnGlThread([&] { png = EncodePng(GradedRegion(values, input, frame, x, y, w, h), true); });
        res.set_content(png, "image/png");
    }

    // The full-size grade of one region; on the GL thread. A fresh instance bakes its
    // first LUT on the fine lattice: the settled grade at once.
    Image GradedRegion(const std::vector<float>& values, size_t input, int64_t frame, uint32_t x, uint32_t y,
                       uint32_t w, uint32_t h)
    {
        const std::shared_ptr<const Image> shared = inputs_.Picture(input, frame, 0);
        const Image& picture    = *shared;
        const Transfer transfer = inputs_.TransferOf(input);
        Instance instance(plugin_, picture.width, picture.height);
        for (const Setting& s : Changed(values, false))
            instance.Set(s.param->index, s.value);
        FrameTarget target(GradeFormatFor(picture, transfer), picture.width, picture.height);
        GradedFrame graded;
        GradeFrame(instance, target, picture, transfer, graded);
        Image crop = BlankLike(graded.image, w, h);
        for (uint32_t row = 0; row < h; ++row)
        {
            const size_t from = (size_t{y + row} * picture.width + x) * 4, to = size_t{row} * w * 4;
            if (crop.IsFloat())
                std::copy_n(&graded.image.floats[from], size_t{w} * 4, &crop.floats[to]);
            else
                std::copy_n(&graded.image.codes[from], size_t{w} * 4, &crop.codes[to]);
        }
        return crop;
    }

    void ServeCube(const httplib::Request& req, httplib::Response& res)
    {
        const json values = json::parse(req.get_param_value("values"), nullptr, false);
        if (values.is_discarded() || !values.is_object())
            throw RequestError(400, "\"values\" must be a JSON object of parameter names and numbers");
        const std::vector<float> parsed = ParseValues(json{{"values", values}});
        const uint64_t size             = QueryNumber(req, "size", 33, 65);
        if (size != 33 && size != 65)
            throw RequestError(400, "\"size\" must be 33 or 65");
        std::string text;
        renderer_.RunOnGlThread([&] { text = CubeText(plugin_, Changed(parsed, true), int(size)); });
        res.set_content(text, "text/plain; charset=utf-8");
        res.set_header("Content-Disposition", "attachment; filename=\"grade-" + std::to_string(size) + ".cube\"");
    }

    const Plugin& plugin_;
    Inputs inputs_;
    Renderer renderer_;
    std::string token_, cookie_;
    std::vector<std::string> hosts_;  // what the Host header may say
    bool anyHost_ = false;            // listening on every address: any address literal with the port
    int port_     = 0;
    std::vector<float> startValues_;
    httplib::Server server_;
    httplib::Server loopback6_;  // ::1 beside the default 127.0.0.1
    std::atomic<bool> stopRequested_ = false;
};
}  // namespace

void StudioCommand(const Plugin& plugin, const std::vector<std::string>& inputs, const StudioOptions& options)
{
    if (options.port < 0 || options.port > 65535)
        throw UsageError("--port must be from 0 to 65535");
    // Ctrl-C and SIGTERM are taken by one thread that stops the server; the others never see them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    Studio studio(plugin, inputs, options);
    std::atomic<bool> served = false;
    // stop() does nothing to a server that is not listening yet, so the first signal is
    // followed by stops until serving has ended.
    std::thread watcher([&] {
        int signal = 0;
        if (sigwait(&stopSignals, &signal) != 0)
            return;
        while (!served)
        {
            studio.Stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    try
    {
        studio.Serve(options.bind, options.port);
    }
    catch (...)
    {
        served = true;
        pthread_kill(watcher.native_handle(), SIGTERM);
        watcher.join();
        throw;
    }
    served = true;
    pthread_kill(watcher.native_handle(), SIGTERM);
    watcher.join();
    std::printf("tinctora studio: stopped\n");
}
}  // namespace devhost
