#pragma once

#include "core/platform/Json.h"

#include <QList>
#include <QString>
#include <optional>
#include <string_view>

namespace vanti {

class StorageService;

// One injected prompt of the library, kept as the stored map: "id", "name" (older records
// "title"), "content", "role", "position", "depth", "enableStatus", "group".
//
// The readers below are the one way to read those fields, for the library, its edit screen,
// the import, the per-chat picker, the Prompt tab and the chat context alike. Stored lists can
// hold values of any kind (older imports kept whatever a file had), so a value of the wrong
// kind reads as absent and takes the reader's default; nothing here throws.
class InjectedPrompt
{
public:
    // The depth of a prompt that has none: the library, the edit screen and the import show 1;
    // the per-chat picker, the Prompt tab and the chat context use 0.
    static constexpr int kLibraryDepth = 1;
    static constexpr int kChatDepth = 0;

    // The field when it is text; nothing otherwise (absent, null or another kind).
    static std::optional<QString> text(const Record &prompt, std::string_view key);
    // The field when it is text, a number or a boolean, as text; nothing otherwise.
    static std::optional<QString> scalarText(const Record &prompt, std::string_view key);

    // The id as text: a number or a boolean in its text form, the empty text when absent. Ids
    // are compared in this form everywhere (the store's delete compares the same way).
    static QString id(const Record &prompt);
    // The name; empty when absent (the library's rows and its edit screen).
    static QString name(const Record &prompt);
    // The title of a picker tile or a Prompt tab card: the name, else the older "title", else
    // "Unnamed Prompt" / "未命名提示词".
    static QString displayName(const Record &prompt);
    static QString unnamedLabel();
    static QString content(const Record &prompt);  // empty when absent
    static QString role(const Record &prompt);     // "system" when absent or not text
    static QString position(const Record &prompt); // "relative" when absent or not text
    // A number truncated to a whole number (fraction dropped); anything else the fallback.
    static int depth(const Record &prompt, int fallback);
    // A JSON number truncated to a whole number and held to the int range; nothing for
    // anything that is not a number.
    static std::optional<int> wholeNumber(const Record &value);
    static QString enableStatus(const Record &prompt); // "global" when absent or not text
    static QString group(const Record &prompt);        // empty (no group) when absent or not text

    // The label of the no-filter group choice in the current language, "All" / "全部".
    static QString allGroupLabel();

    // A copy with the legacy Chinese values of older lists replaced, the same table for the
    // library, the picker and the import: "enableStatus" "全局启用", "手动启用", "停用" become
    // "global", "manual", "disabled"; "position" "相对", "绝对" become "relative", "absolute", and
    // both "聊天记录" and "聊天历史" become "chat_history". Nothing else is touched.
    static Record _migratePromptData(const Record &prompt);

    struct Migrated
    {
        QList<Record> prompts;
        bool changed = false; // some entry's "enableStatus" or "position" was replaced
    };
    static Migrated migrateAll(QList<Record> prompts);

    // The stored list with legacy values replaced, in stored order; the list is written back
    // only when a value was replaced. The success of that write is not examined: the migrated
    // copies are used either way.
    static QList<Record> loadMigrated(StorageService &storage);

    // The index of the first object entry whose id (as text) is the given one, or -1.
    static qsizetype indexOfId(const QList<Record> &prompts, const QString &id);
};

} // namespace vanti
