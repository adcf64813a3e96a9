/*
 * Declares one pure virtual method for each catalogue text and two final classes, English and
 * Chinese, that override them. A caller hands a QLocale to lookupAppLocalizations and then asks
 * for texts through the shared pointer to const it gets back; isSupported tells beforehand whether
 * that lookup would find a catalogue. Values that belong in a text go in as arguments, with times
 * passed as ready strings. The base class also carries the helpers that need no translation of
 * their own: isChinese, built on localeName, and the date and number formatting.
 */
#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <memory>

namespace vanti {

// The message catalogue: the texts that enter AI requests and the reasoning log, in English and
// Chinese. Every other visible text is an inline Chinese/English pair picked through `T`.
// Instances hold no state and may be shared freely.
class AppLocalizations
{
public:
    // Virtual because catalogues are used through the base type, so that deleting one through a
    // base pointer runs the destructor of the language class.
    virtual ~AppLocalizations() = default;

    // "en" or "zh".
    virtual QString localeName() const = 0;
    // The Chinese test that inline text pairs follow.
    bool isChinese() const { return localeName() == QLatin1String("zh"); }

    // From here to replaceAll the texts take no arguments. Each is pure virtual: a text added here
    // needs an override in both language classes, or the class left without one becomes abstract
    // and can no longer be created.
    virtual QString messageRoleDefaultAssistantLabel() const = 0;
    virtual QString messageRoleDefaultUserLabel() const = 0;
    // A date pattern in QDateTime::toString notation.
    virtual QString dateTimePromptFormat() const = 0;
    // The knowledge base texts give each outcome its own method instead of taking a reason code.
    // The caller must therefore know which case it has (no books, vectorization failure, empty
    // message, nothing found, token limit) and call the matching method; a new case needs a new
    // method.
    virtual QString startKnowledgeBaseSearch() const = 0;
    virtual QString knowledgeBaseSearchStartSuccess() const = 0;
    virtual QString knowledgeBaseSearchFailedByNoKnowledgeBooks() const = 0;
    virtual QString knowledgeBaseSearchFailedByVectorizationService() const = 0;
    virtual QString knowledgeBaseSearchFailedByUserMessageEmpty() const = 0;
    virtual QString knowledgeBaseSearchResultsNotFound() const = 0;
    virtual QString knowledgeBaseSearchFailedByTokenLimit() const = 0;
    // Finding nothing and finding only duplicates are two separate texts, so a caller that drops
    // duplicates has to remember whether there were results before it did so.
    virtual QString persistentMemoryResultsNotFound() const = 0;
    virtual QString persistentMemoryResultsAllDuplicate() const = 0;
    virtual QString add() const = 0;
    virtual QString replaceAll() const = 0;

    // From here on the texts take values. The time is a finished string, not a QDateTime, so the
    // caller formats it first; formatPromptDateTime gives the pattern that belongs to the same
    // catalogue.
    virtual QString currentTimeFunc(const QString &time) const = 0;
    virtual QString ifRoleCardNoTimeSetUseSystemTimeFunc(const QString &time) const = 0;
    virtual QString completeConditionFunc(const QString &condition) const = 0;
    // This and the next method take the title of the event, not the description or instructions
    // that are used in place of the role card's.
    virtual QString useEventDescriptionInsteadOfScenarioFunc(const QString &eventTitle) const = 0;
    virtual QString
    useEventPostHistoryInstructionsInsteadOfRoleCardFunc(const QString &eventTitle) const = 0;
    // The count is a plain int and the case of no results has its own text in
    // persistentMemoryResultsNotFound, so the caller looks at the count before it picks a method.
    virtual QString persistentMemoryFoundResultsFunc(int count) const = 0;
    virtual QString persistentMemoryResultsFilterFunc(int count) const = 0;
    virtual QString persistentMemorySearchFailedFunc(const QString &error) const = 0;
    virtual QString knowledgeBaseQueryTextFunc(const QString &query) const = 0;
    virtual QString knowledgeBaseReadSuccessFunc(const QString &bookName, int count) const = 0;
    // The threshold goes in as a number and not as text, which leaves the way it is written to
    // each catalogue.
    virtual QString knowledgeBaseSearchResultsFunc(const QString &bookName, int count,
                                                   double threshold) const = 0;
    // Both parameters are strings, so swapping the book name and the error still compiles; keep
    // the order at each call.
    virtual QString knowledgeBaseSearchFailedFunc(const QString &bookName,
                                                  const QString &error) const = 0;
    virtual QString knowledgeBaseSearchResultsRowFunc(int index, const QString &preview,
                                                      double similarity) const = 0;
    // Differs from knowledgeBaseSearchResultsNotFound by taking the threshold that the search
    // used.
    virtual QString knowledgeBaseSearchResultsNotFoundFunc(double threshold) const = 0;
    virtual QString knowledgeBaseSearchResultsTopResultFunc(double similarity) const = 0;
    // Two ints side by side: the number selected comes first, the limit second, and the compiler
    // cannot notice a swap.
    virtual QString knowledgeBaseSearchResultsFiltedFunc(int selected, int limit) const = 0;
    // Takes the error alone, for a failure that is not tied to one book;
    // knowledgeBaseSearchFailedFunc takes the book name too.
    virtual QString knowledgeBaseSearchFailedByError(const QString &error) const = 0;

    // The current local time written with dateTimePromptFormat.
    QString formatPromptDateTime(const QDateTime &time) const;

    // A real number in its shortest form that reads back the same, always with a fraction
    // (0.5, 1.0).
    static QString formatReal(double value);

    // Whether the catalogue exists for a locale: its language is English or Chinese, whatever
    // the region or script.
    static bool isSupported(const QLocale &locale);
};

// The `override` on each method makes the compiler reject a signature that has drifted from the
// base class, so change a parameter list in all three classes together.
class AppLocalizationsEn final : public AppLocalizations
{
public:
    // Any value other than "zh" makes isChinese answer false, so with this catalogue the inline
    // pairs resolve to English.
    QString localeName() const override { return QStringLiteral("en"); }
    QString messageRoleDefaultAssistantLabel() const override;
    QString messageRoleDefaultUserLabel() const override;
    QString dateTimePromptFormat() const override;
    QString startKnowledgeBaseSearch() const override;
    QString knowledgeBaseSearchStartSuccess() const override;
    QString knowledgeBaseSearchFailedByNoKnowledgeBooks() const override;
    QString knowledgeBaseSearchFailedByVectorizationService() const override;
    QString knowledgeBaseSearchFailedByUserMessageEmpty() const override;
    QString knowledgeBaseSearchResultsNotFound() const override;
    QString knowledgeBaseSearchFailedByTokenLimit() const override;
    QString persistentMemoryResultsNotFound() const override;
    QString persistentMemoryResultsAllDuplicate() const override;
    QString add() const override;
    QString replaceAll() const override;
    QString currentTimeFunc(const QString &time) const override;
    QString ifRoleCardNoTimeSetUseSystemTimeFunc(const QString &time) const override;
    QString completeConditionFunc(const QString &condition) const override;
    QString useEventDescriptionInsteadOfScenarioFunc(const QString &eventTitle) const override;
    QString
    useEventPostHistoryInstructionsInsteadOfRoleCardFunc(const QString &eventTitle) const override;
    QString persistentMemoryFoundResultsFunc(int count) const override;
    QString persistentMemoryResultsFilterFunc(int count) const override;
    QString persistentMemorySearchFailedFunc(const QString &error) const override;
    QString knowledgeBaseQueryTextFunc(const QString &query) const override;
    QString knowledgeBaseReadSuccessFunc(const QString &bookName, int count) const override;
    QString knowledgeBaseSearchResultsFunc(const QString &bookName, int count,
                                           double threshold) const override;
    QString knowledgeBaseSearchFailedFunc(const QString &bookName,
                                          const QString &error) const override;
    QString knowledgeBaseSearchResultsRowFunc(int index, const QString &preview,
                                              double similarity) const override;
    QString knowledgeBaseSearchResultsNotFoundFunc(double threshold) const override;
    QString knowledgeBaseSearchResultsTopResultFunc(double similarity) const override;
    QString knowledgeBaseSearchResultsFiltedFunc(int selected, int limit) const override;
    QString knowledgeBaseSearchFailedByError(const QString &error) const override;
};

// Mirrors the English class method for method; final, so a regional variant cannot be derived from
// it.
class AppLocalizationsZh final : public AppLocalizations
{
public:
    // Must stay exactly the string isChinese compares with. Something like "zh_CN" here would keep
    // the catalogue Chinese but turn the inline text pairs to English.
    QString localeName() const override { return QStringLiteral("zh"); }
    QString messageRoleDefaultAssistantLabel() const override;
    QString messageRoleDefaultUserLabel() const override;
    QString dateTimePromptFormat() const override;
    QString startKnowledgeBaseSearch() const override;
    QString knowledgeBaseSearchStartSuccess() const override;
    QString knowledgeBaseSearchFailedByNoKnowledgeBooks() const override;
    QString knowledgeBaseSearchFailedByVectorizationService() const override;
    QString knowledgeBaseSearchFailedByUserMessageEmpty() const override;
    QString knowledgeBaseSearchResultsNotFound() const override;
    QString knowledgeBaseSearchFailedByTokenLimit() const override;
    QString persistentMemoryResultsNotFound() const override;
    QString persistentMemoryResultsAllDuplicate() const override;
    QString add() const override;
    QString replaceAll() const override;
    QString currentTimeFunc(const QString &time) const override;
    QString ifRoleCardNoTimeSetUseSystemTimeFunc(const QString &time) const override;
    QString completeConditionFunc(const QString &condition) const override;
    QString useEventDescriptionInsteadOfScenarioFunc(const QString &eventTitle) const override;
    QString
    useEventPostHistoryInstructionsInsteadOfRoleCardFunc(const QString &eventTitle) const override;
    QString persistentMemoryFoundResultsFunc(int count) const override;
    QString persistentMemoryResultsFilterFunc(int count) const override;
    QString persistentMemorySearchFailedFunc(const QString &error) const override;
    QString knowledgeBaseQueryTextFunc(const QString &query) const override;
    QString knowledgeBaseReadSuccessFunc(const QString &bookName, int count) const override;
    QString knowledgeBaseSearchResultsFunc(const QString &bookName, int count,
                                           double threshold) const override;
    QString knowledgeBaseSearchFailedFunc(const QString &bookName,
                                          const QString &error) const override;
    QString knowledgeBaseSearchResultsRowFunc(int index, const QString &preview,
                                              double similarity) const override;
    QString knowledgeBaseSearchResultsNotFoundFunc(double threshold) const override;
    QString knowledgeBaseSearchResultsTopResultFunc(double similarity) const override;
    QString knowledgeBaseSearchResultsFiltedFunc(int selected, int limit) const override;
    QString knowledgeBaseSearchFailedByError(const QString &error) const override;
};

// The catalogue of a locale: "en" and "zh" (any region or script); any other language throws
// VantiError naming the locale.
std::shared_ptr<const AppLocalizations> lookupAppLocalizations(const QLocale &locale);

} // namespace vanti
