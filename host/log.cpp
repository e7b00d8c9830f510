/*
 * Joins the message pieces in one static buffer and passes it to the host's callback; each message
 * overwrites the last, so a callback that keeps the text must copy it.
 */
#include "host/log.h"

#include "host/exports.h"

namespace
{
LogCallback g_logCallback = nullptr;
char g_messageBuffer[LOG_BUFFER_SIZE];
}  // namespace

extern "C" TINCTORA_EXPORT void SetLogCallback(LogCallback callback) { g_logCallback = callback; }

void LogMessage(const char* first, const char* second)
{
    const char* parts[3] = {LOG_PREFIX, first, second};
    int length           = 0;
    for (const char* part : parts)
    {
        if (part == nullptr)
            continue;
        // Holds back one byte for the terminator.
        for (; *part != '\0' && length < LOG_BUFFER_SIZE - 1; ++part)
            g_messageBuffer[length++] = *part;
    }
    g_messageBuffer[length] = '\0';
    if (g_logCallback != nullptr)
        g_logCallback(g_messageBuffer);
}
