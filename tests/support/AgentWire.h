#pragma once

// Plays the model in agent tests: the replies of each provider family's tool-calling wire
// format, whole and streamed, and what a request sent back to the model carries.

#include "tests/support/AiTestSupport.h"

#include <QList>
#include <QPair>

namespace vanti::test {

struct WireCall
{
    QString id;
    QString name;
    Record arguments;
};

// One family's wire format. `family` is "openai", "claude" or "gemini".
class AgentWire
{
public:
    explicit AgentWire(QString family) : m_family(std::move(family)) {}

    const QString &family() const { return m_family; }
    // The base URL of a config pointing at the server.
    QString baseUrl(const LoopbackServer &server) const;
    // The path each request of this family goes to.
    QByteArray path(bool stream) const;

    // `leadText`: what the model writes before asking for the calls ("I'll check.").
    ScriptedReply toolCalls(const QList<WireCall> &calls, bool stream,
                            const QString &leadText = {}) const;
    ScriptedReply text(const QStringList &pieces, bool stream) const;

    // The tool replies a request hands back to the model, in order: "<id or name>=<text>", the
    // text prefixed with "error:" where the family marks a failed tool.
    QStringList toolResults(const Record &body) const;
    // The names of the tools a request declares.
    QStringList declaredTools(const Record &body) const;
    // The calls the model asked for, as the request echoes them back: "<name>(<arguments JSON>)".
    QStringList echoedCalls(const Record &body) const;

private:
    QString m_family;
};

} // namespace vanti::test
