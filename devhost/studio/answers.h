#pragma once
// How the studio answers: JSON bodies, and a client's mistake as its status with a message.

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace devhost
{
// A client's mistake: answered with its status and a JSON message.
struct RequestError : std::runtime_error
{
    int status;
    RequestError(int code, const std::string& message) : std::runtime_error(message), status(code) {}
};

void SendJson(httplib::Response& res, int status, const nlohmann::json& body);
// {"error": message}
void SendError(httplib::Response& res, int status, const std::string& message);
}  // namespace devhost
