/*
 * Turns loosely typed JSON records into the typed values a chat session works with. Each function
 * checks that the record is an object and that the key holds the expected kind of value before
 * reading it, so malformed data ends in a fallback or an empty list instead of an exception.
 * Nothing is kept between calls; results depend on the arguments alone, and the one constant list
 * is built on first use.
 */
#include "core/chat/ChatServiceSettings.h"

#include "core/ai/ContextRows.h"
#include "core/platform/Text.h"

namespace vanti {

using context_rows::hasMember;
using context_rows::textAt;

namespace {

int intOr(const Record &record, const char *key, int fallback)
{
    if (!record.is_object())
        return fallback;
    const auto it = record.find(key);
    if (it == record.end() || !it->is_number())
        return fallback;
    // Read as a double so that whole and fractional JSON numbers are both accepted; the cast drops
    // the fraction, so 12.9 gives 12.
    return int(it->get<double>());
}

} // namespace

bool ChatServiceSettings::flag(const Record &record, const char *key, bool fallback)
{
    if (!record.is_object())
        return fallback;
    const auto it = record.find(key);
    return it != record.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

ChatServiceSettings::Budget ChatServiceSettings::budgetFor(const Record &chatRecord,
                                                           int globalMaxTokens,
                                                           int globalHistoryCount)
{
    // The two sources are never mixed: with the override on and only a history count of 4 stored,
    // the result is 10000 and 4, even if the global token limit is 2000.
    if (flag(chatRecord, "override_global_settings", false))
        return {intOr(chatRecord, "conversation_max_tokens", 10000),
                intOr(chatRecord, "conversation_history_count", 10)};
    return {globalMaxTokens, globalHistoryCount};
}

KnowledgeRecallSettings ChatServiceSettings::knowledgeFor(const Record &role,
                                                          const Record &apiConfig,
                                                          const QStringList &selectedBooks,
                                                          KnowledgeRecallSettings previous)
{
    KnowledgeRecallSettings out = std::move(previous);
    // A key that is present but empty still counts: the list is then replaced by an empty one,
    // which switches off books carried over from `previous`.
    if (hasMember(role, "enabled_knowledge_books")) {
        QStringList books;
        const QStringList pieces = textAt(role, "enabled_knowledge_books").split(u',');
        for (const QString &piece : pieces) {
            // Pieces are compared exactly as split, so "A, B" with A and B selected keeps only
            // "A"; the second piece is " B" with its blank.
            if (!piece.isEmpty() && selectedBooks.contains(piece))
                books << piece;
        }
        out.enabledKnowledgeBooks = books;
    }
    if (hasMember(role, "similarity_threshold")) {
        bool ok = false;
        const double value = textAt(role, "similarity_threshold").trimmed().toDouble(&ok);
        // Text that is no number gives the fixed 0.5, not the previous threshold; only an absent
        // key keeps that.
        out.similarityThreshold = ok ? value : 0.5;
    }
    if (hasMember(role, "max_recall_count")) {
        bool ok = false;
        const int value = textAt(role, "max_recall_count").trimmed().toInt(&ok);
        out.maxRecallCount = ok ? value : 5;
    }
    // Without a result here, the service already held in `previous` stays in place.
    if (auto service = VectorizationService::fromApiConfig(apiConfig))
        out.vectorizationService =
            std::make_shared<const VectorizationService>(std::move(*service));
    return out;
}

const QStringList &ChatServiceSettings::defaultPinnedButtons()
{
    static const QStringList ids{QStringLiteral("feedback"),  QStringLiteral("search"),
                                 QStringLiteral("prompts"),   QStringLiteral("eventbook"),
                                 QStringLiteral("share"),     QStringLiteral("management")};
    return ids;
}

QStringList ChatServiceSettings::pinnedButtons(const Record &chatRecord, bool *needsWriteBack)
{
    *needsWriteBack = false;
    if (chatRecord.is_object()) {
        const auto it = chatRecord.find("pinned_buttons");
        // An empty array is a valid choice of no buttons: it is returned as it is and asks for no
        // write-back. `needsWriteBack` is written unconditionally, so it must not be null.
        if (it != chatRecord.end() && it->is_array()) {
            QStringList out;
            for (const Record &item : *it)
                out << json::toText(item);
            return out;
        }
    }
    *needsWriteBack = true;
    return defaultPinnedButtons();
}

QStringList ChatServiceSettings::pinnedLivePageSlugs(const Record &chatRecord)
{
    QStringList out;
    if (!chatRecord.is_object())
        return out;
    const auto it = chatRecord.find("livepage_pinned_slugs");
    if (it == chatRecord.end() || !it->is_array())
        return out;
    for (const Record &item : *it) {
        const QString slug = json::toText(item);
        if (!slug.isEmpty())
            out << slug;
    }
    return out;
}

} // namespace vanti
