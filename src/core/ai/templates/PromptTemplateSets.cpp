/*
 * Loads the built-in prompt texts of one language from the program's embedded resources into a
 * hash. The constructor registers the resources once per process, then walks templateKeys and
 * reads one file per key, so later lookups touch no files. A text that cannot be opened is logged
 * and stored as empty.
 */
#include "core/ai/templates/PromptTemplateSets.h"

#include "core/platform/Log.h"

#include <QFile>

// The texts live in a static library: without an explicit reference the linker would drop
// their resource object from every executable.
static void initTemplateResources()
{
    // The macro declares an external function, so it has to be used outside any namespace; that is
    // why this wrapper stands before vanti opens.
    Q_INIT_RESOURCE(templates);
}

namespace vanti {

// Each key is also the base name of a resource file, so a new key needs a text under both "en" and
// "zh".
const QStringList &PromptTemplatesBase::templateKeys()
{
    static const QStringList keys = {
        // The conversation context.
        QStringLiteral("rolePlaySystem"),
        QStringLiteral("roleSettings"),
        QStringLiteral("personalityPrompt"),
        QStringLiteral("scenarioPrompt"),
        QStringLiteral("eventDescriptionPrompt"),
        QStringLiteral("messageExamplePrompt"),
        QStringLiteral("maskSettings"),
        QStringLiteral("postHistoryInstructionsPrompt"),
        QStringLiteral("notebookAutoLoadPrompt"),
        QStringLiteral("memoryPrompt"),
        QStringLiteral("persistentMemoryPrompt"),
        QStringLiteral("knowledgeBasePrompt"),
        QStringLiteral("groupChatSystem"),
        QStringLiteral("voicePrompt"),
        // Chat, memory, event, moment and role tasks.
        QStringLiteral("memoryExtractorPrompt"),
        QStringLiteral("historySummaryPrompt"),
        QStringLiteral("titlePrompt"),
        QStringLiteral("suggestedRepliesPrompt"),
        QStringLiteral("chatRewritePrompt"),
        QStringLiteral("eventCompletePrompt"),
        QStringLiteral("momentsGeneratorPrompt"),
        QStringLiteral("momentsCommentReplyPrompt"),
        QStringLiteral("translatePrompt"),
        QStringLiteral("roleUpdateAISystemPrompt"),
        QStringLiteral("imageToCharacterPrompt"),
        QStringLiteral("imageContextSummaryPrompt"),
        // Stories and live pages.
        QStringLiteral("storyEndingPrompt"),
        QStringLiteral("storySubsequentRewritePrompt"),
        QStringLiteral("storyContinuationPrompt"),
        QStringLiteral("storySingleRewritePrompt"),
        QStringLiteral("livePageGeneratorPrompt"),
        QStringLiteral("livePageModifierPrompt"),
    };
    return keys;
}

PromptTemplatesBase::PromptTemplatesBase(const QString &languageCode) : m_language(languageCode)
{
    // A static initialiser runs once, even when both language sets are made or threads race. It
    // must come before the loop, which opens the registered files.
    static const bool resourcesReady = [] {
        initTemplateResources();
        return true;
    }();
    Q_UNUSED(resourcesReady);

    for (const QString &key : templateKeys()) {
        // For example, "en" and "titlePrompt" give ":/vanti/templates/texts/en/titlePrompt.txt".
        const QString path =
            QStringLiteral(":/vanti/templates/texts/%1/%2.txt").arg(m_language, key);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            // A build without the resource is broken; an empty text keeps callers running.
            qCCritical(lcAi) << "built-in prompt template missing:" << path;
            // The key is stored even on failure, so contains() still answers true while text()
            // gives an empty string.
            m_texts.insert(key, QString());
            continue;
        }
        m_texts.insert(key, QString::fromUtf8(file.readAll()));
    }
}

} // namespace vanti
