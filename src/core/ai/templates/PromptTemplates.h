#pragma once

#include "core/platform/Json.h"

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace vanti {

class PromptTemplatesBase;

// Text variables in the order in which they are filled.
using TemplateValues = QList<QPair<QString, QString>>;

// The built-in prompt texts of the current language and the small language they are written
// in: "{{key}}" placeholders, positive "{{#key}}…{{/key}}" and negative "{{^key}}…{{/key}}"
// sections, and the time variables year, month, day, hour, minute and second.
//
// Placeholders are filled in the order of the values: a value that holds a placeholder of a
// later key gets it filled too, one of an earlier key keeps it literally. Callers therefore
// put "char" and "user" after the long texts that may contain them.
//
// User overrides are not known here; callers look them up first (CustomPrompts).
class PromptTemplates
{
public:
    PromptTemplates() = delete;

    // Replaces every "{{key}}" by its value, key by key in the given order. A key that appears
    // twice counts once, with its last value at its first position.
    static QString eval(const QString &templateText, const TemplateValues &values);

    // year, month, day, hour, minute, second of the current local time, without leading zeros.
    static TemplateValues getTimeVariables();
    // The same of a given local time (a caller with its own clock).
    static TemplateValues getTimeVariables(const QDateTime &localTime);

    // As eval, with the time variables first; a caller's value for a time key replaces it.
    static QString evalWithTime(const QString &templateText, const TemplateValues &values);

    // Resolves the sections, then fills the variables. A section key is true when the map
    // has a value for it that is not null, not the boolean false and not the empty text.
    // Values are written as text: integers in decimal, booleans as "true"/"false", null as
    // "null".
    static QString evalWithConditions(const QString &templateText, const Record &values);

    // As evalWithConditions, with the time variables first (so they also count as true).
    static QString evalWithConditionsAndTime(const QString &templateText, const Record &values);

    // The text form of a value as evalWithConditions writes it.
    static QString valueText(const Record &value);
    // Whether a section on this key is kept (positive) in evalWithConditions.
    static bool isTrue(const Record &values, const QString &key);

    // ---- The built-in texts of the current language ----
    static QString rolePlaySystem();
    static QString roleSettings();
    static QString personalityPrompt();
    static QString scenarioPrompt();
    static QString eventDescriptionPrompt();
    static QString messageExamplePrompt();
    static QString maskSettings();
    static QString postHistoryInstructionsPrompt();
    static QString notebookAutoLoadPrompt();
    static QString memoryPrompt();
    static QString persistentMemoryPrompt();
    static QString knowledgeBasePrompt();
    static QString groupChatSystem();
    static QString voicePrompt();
    static QString memoryExtractorPrompt();
    static QString historySummaryPrompt();
    static QString titlePrompt();
    static QString suggestedRepliesPrompt();
    static QString chatRewritePrompt();
    static QString eventCompletePrompt();
    static QString momentsGeneratorPrompt();
    static QString momentsCommentReplyPrompt();
    static QString translatePrompt();
    static QString roleUpdateAISystemPrompt();
    static QString imageToCharacterPrompt();
    static QString imageContextSummaryPrompt();
    static QString storyEndingPrompt();
    static QString storySubsequentRewritePrompt();
    static QString storyContinuationPrompt();
    static QString storySingleRewritePrompt();
    static QString livePageGeneratorPrompt();
    static QString livePageModifierPrompt();

    // The built-in text of any template key in the current language; empty for an unknown key.
    static QString get(const QString &key);
    // All 32 template keys, in catalogue order.
    static const QStringList &templateKeys();
    // "en" or "zh": the language of the current set (choosing it when none is cached).
    static QString currentLanguageCode();

    // Forgets the chosen set; the next read chooses the language afresh. Called by the locale
    // service after the user changes the application language.
    static void clearCache();

private:
    static const PromptTemplatesBase &_current();
    static const PromptTemplatesBase &_updateInstance();
};

} // namespace vanti
