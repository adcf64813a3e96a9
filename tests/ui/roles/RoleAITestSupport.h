#pragma once

// Shared by the tests of the role AI pages and actions: an API config that points at the
// loopback server's "/v1".

#include "core/platform/Json.h"
#include "core/platform/Text.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/OpenAiReplies.h"

namespace vanti::test::roleai {

// The active config of the tests: the test key, a chat model, and `extra` laid over it (an
// image or vision model, other keys, empty texts).
inline Record loopbackApiConfig(const LoopbackServer &server, const Record &extra = Record::object())
{
    Record config{{"id", "api-1"},
                  {"name", "Loopback"},
                  {"apiSpec", "openai"},
                  {"apiKey", toStd(openAiTestKey())},
                  {"apiBaseUrl", toStd(server.url(QStringLiteral("/v1")))},
                  {"chatModel", "gpt-test"},
                  {"isActive", "true"}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        config[it.key()] = it.value();
    return config;
}

} // namespace vanti::test::roleai
