#pragma once

#include "core/platform/Json.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace vanti {

// The small rules of one single-role chat turn, apart from the session so that they can be
// checked one by one: the continue sentinel, the user message a send stores, the request's
// model, temperature and streaming switch, the vibration tag, the leading-assistant fix for
// DeepSeek, and the greeting panel's decision.
class ChatTurnRules
{
public:
    ChatTurnRules() = delete;

    // The user turn that asks the model to go on.
    static const QString continueSentinel;
    // The API root that gets the leading-assistant fix; a plain prefix test, slash included.
    static const QString deepSeekApiRoot;

    // Whether the message's content, as text and trimmed, is the continue sentinel (a message
    // without content is not).
    static bool isContinueMessage(const Record &message);
    // The messages that are not continue sentinels, order kept.
    static QList<Record> filterContinueMessages(const QList<Record> &messages);

    // The stored content of a user turn: the text, then (when pictures were cached) a blank
    // line unless the text is empty, then one "![Image](<reference>)" line per picture.
    static QString userContent(const QString &text, const QStringList &imageReferences);
    // The user message of a send (content, timestamp, and "images" when there are any).
    static Record userMessage(const QString &text, const QStringList &imageReferences,
                              const QString &timestamp);

    // Every "<pat>" tag ("<pat/>", "<PAT />", "<pat>") removed, the text around it kept.
    static QString removePatTags(const QString &text);

    // Whether any context row carries a non-empty "images" list.
    static bool hasImages(const QList<Record> &context);
    // The chat record's "stream_enabled"; absent (or not a bool) means streaming.
    static bool streamingEnabled(const Record &chatRecord);
    // The request model: "visionModel" for a turn with pictures when the API config has one,
    // else "chatModel", else "gpt-4o-mini".
    static QString modelFor(const Record &chatRecord, bool withImages);
    // The API config's own temperature when "enableTemperature" is "true" and "temperature" is
    // present, else the global one when it is switched on, else none. Throws VantiError when
    // the config's text is not a number.
    static std::optional<double> temperatureFor(const Record &chatRecord, bool globalEnabled,
                                                double globalTemperature);

    // DeepSeek refuses a conversation whose first non-system row is the model's: when the API
    // base URL starts with deepSeekApiRoot, that row (the first assistant row with the same
    // content and timestamp) is removed. Answers whether a row was removed.
    static bool applyLeadingAssistantFix(QList<Record> &context, const Record &chatRecord);

    // The role's alternate greetings: a list's entries or a text split at "|||" (else at line
    // breaks), blank ones dropped, the rest untrimmed; anything else gives none.
    static QStringList alternateGreetings(const Record &chatRecord);
    // Whether the greeting panel shows: role play on, no visible message (continue turns do not
    // count), and greetings on the role as well as in the parsed list.
    static bool showGreetingPicker(const Record &chatRecord, const QList<Record> &messages,
                                   const QStringList &alternateGreetings);
};

} // namespace vanti
