#pragma once

#include "core/ai/AIError.h"
#include "core/platform/Json.h"

#include <optional>

// What the Gemini chat service and the agent's Gemini model both read from the wire, so that
// the two cannot drift apart.
namespace vanti::gemini {

struct Candidate
{
    bool present = false;
    QString finishReason;
    Record parts = Record::array();
};

// The first candidate of a reply or streamed piece.
Candidate firstCandidate(const Record &reply);
// The text of the parts; other parts add a short "[kind]" when describeOtherParts is set.
QString partsText(const Record &parts, bool describeOtherParts);

// The provider's error inside a reply (body kept), or nullopt when it holds none.
std::optional<AIError> providerError(const Record &reply, const QByteArray &body = {});
// The reason a prompt was refused before any candidate ("prompt" when unnamed), or nullopt.
std::optional<QString> promptBlockReason(const Record &reply);
// "Generation blocked: <reason>", in the user's language.
AIError blockedError(const QString &reason);

} // namespace vanti::gemini
