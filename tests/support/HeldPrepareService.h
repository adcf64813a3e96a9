#pragma once

#include "core/ai/openai/OpenAIClient.h"
#include "core/ai/openai/OpenAIService.h"
#include "tests/support/OpenAiReplies.h"

#include <QAtomicInteger>
#include <QCoreApplication>
#include <QSemaphore>
#include <QThread>

namespace vanti::test {

// An OpenAI-format service that holds every request it prepares off the UI thread until the
// test lets it go, so that the test can act while a request is being built on a worker. A
// request prepared on the UI thread passes at once (and is not counted as held). The worker
// keeps the service alive while it is held: a test releases it on every path (QScopeGuard).
class HeldPrepareService : public OpenAIService
{
public:
    explicit HeldPrepareService(const LoopbackServer &server)
        : OpenAIService(std::make_shared<OpenAIClient>(openAiTestKey(),
                                                       server.url(QStringLiteral("/v1"))))
    {
    }
    PreparedStream prepareStream(AIChatRequest request) const override
    {
        if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
            m_held.storeRelease(true);
            m_gate.acquire();
        }
        return OpenAIService::prepareStream(std::move(request));
    }

    AIChatStream *openPreparedStream(PreparedStream prepared) override
    {
        ++m_opened;
        return OpenAIService::openPreparedStream(std::move(prepared));
    }

    // How many prepared requests were opened (a disposed service sends nothing, so this tells
    // whether the caller tried).
    int opened() const { return m_opened; }
    // Whether a request has reached the hold (it stays held until release()).
    bool holding() const { return m_held.loadAcquire(); }
    // Lets every held request, and every later one, go on.
    void release() { m_gate.release(1 << 20); }

private:
    mutable QAtomicInteger<bool> m_held = false;
    int m_opened = 0;
    mutable QSemaphore m_gate;
};

} // namespace vanti::test
