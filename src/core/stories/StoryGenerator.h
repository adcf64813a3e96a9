#pragma once

#include "core/ai/AIService.h"
#include "core/platform/Json.h"
#include "core/stories/StoryReaderState.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace vanti {

// The reader's AI side: continues a story at its end, rewrites it from a chosen talk or
// rewrites one talk, with one whole (not streamed) request each, and applies the reply to the
// reader's story. Every step is written to the thinking log; every failure ends in a toast and
// leaves the story as it was.
//
// A run finds its talk again by identity when the reply arrives (the story may have changed
// meanwhile) and applies nothing once the reader has closed: closing disposes the service,
// which closes the request's connection.
class StoryGenerator : public StoryGeneration, public std::enable_shared_from_this<StoryGenerator>
{
public:
    // What the custom continuation and the two rewrites open first (the reader's page installs
    // its dialogs here); without them those entries do nothing.
    struct Dialogs
    {
        std::function<void()> customContinue;
        std::function<void(const QString &identity)> rewriteFrom;
        std::function<void(const Record &talk, const QString &identity)> rewriteSingle;
    };
    Dialogs dialogs;

    // ---- StoryGeneration ----
    // Reads the generation settings of the story, picks the API config (the story's, else the
    // default) and builds the service; failures are logged only and leave no service.
    QCoro::Task<void> initialize(StoryReaderState &state) override;
    void continueStory(StoryReaderState &state) override;
    void customContinue(StoryReaderState &state) override;
    void rewriteFrom(StoryReaderState &state, const QString &identity) override;
    void rewriteSingle(StoryReaderState &state, const Record &talk,
                       const QString &identity) override;
    void dispose() override;

    // ---- The generations; each task ends when its run has ended ----
    // The continue button at the end: the remembered count and roles; nothing while a
    // continuation runs.
    QCoro::Task<void> generateStoryEndingDirect(QPointer<StoryReaderState> state);
    QCoro::Task<void> generateStoryEnding(QPointer<StoryReaderState> state, int count);
    QCoro::Task<void> generateStoryEndingWithSuggestionAndRoles(QPointer<StoryReaderState> state,
                                                                int count, QString suggestion,
                                                                QStringList roleIds);
    // The custom continuation dialog's action: as the direct one, with its own values.
    QCoro::Task<void> generateCustomStoryEndingWithRoles(QPointer<StoryReaderState> state,
                                                         int count, QString suggestion,
                                                         QStringList roleIds);
    QCoro::Task<void> generateRewriteWithRoles(QPointer<StoryReaderState> state, QString identity,
                                               int count, QString suggestion, QStringList roleIds);
    QCoro::Task<void> generateSingleRewrite(QPointer<StoryReaderState> state, Record talk,
                                            QString identity, QString suggestion);

    // The stored custom prompt of the key whenever there is one (even empty), else `builtIn`.
    QString getPrompt(const QString &key, const QString &builtIn) const;
    // The story's system prompt (when not empty) as a system message, then the prompt.
    static QList<AIMessage> buildStoryMessages(const Record &storyData, const QString &prompt);
    // The config's "chatModel", "gpt-4o-mini" when it has none.
    QString requestModel() const;

    bool hasService() const { return m_aiService != nullptr; }

private:
    enum class Kind {
        Ending,       // continuation, no suggestion or roles
        CustomEnding, // continuation with a suggestion and a role selection
        Rewrite,      // rewrite from a talk
        Single,       // rewrite of one talk
    };
    struct Run
    {
        Kind kind = Kind::Ending;
        int count = 0;
        QString suggestion;
        QStringList roleIds;
        QString identity;
        Record talk;
    };

    QCoro::Task<void> run(QPointer<StoryReaderState> state, Run run);
    QCoro::Task<void> guarded(QPointer<StoryReaderState> state, Run run);
    void applyReply(const QPointer<StoryReaderState> &state, const Run &r, const QString &reply);
    static void reportFailure(Kind kind, const std::exception &e);
    bool gone(const QPointer<StoryReaderState> &state) const { return m_disposed || !state; }

    std::shared_ptr<AIService> m_aiService;
    std::optional<Record> m_apiConfig;
    Record m_customPrompts = Record::object();
    QList<Record> m_roleConfigs;
    // Services with a request on the way (set-up may have replaced the current one since).
    QList<std::shared_ptr<AIService>> m_inFlight;
    bool m_disposed = false;
};

} // namespace vanti
