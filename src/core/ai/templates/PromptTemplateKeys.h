#pragma once

#include <QString>
#include <QStringList>

namespace vanti {

// The fixed table of the templates a user may override: 31 of the 32 (the voice call's rules
// are not overridable), in the order the prompt settings page lists them. The key equals the
// template's getter name and the key in the custom prompts map.
class PromptTemplateKeys
{
public:
    PromptTemplateKeys() = delete;

    struct Entry
    {
        const char *key;
        const char *emoji;
        const char *nameEn;
        const char *nameZh;
        const char *descriptionEn;
        const char *descriptionZh;
    };

    static const QStringList &keys();
    static bool isOverridable(const QString &key);

    // The table's columns for a key, in the interface language; empty for an unknown key.
    static QString displayName(const QString &key);
    static QString description(const QString &key);
    static QString emoji(const QString &key);

private:
    static const Entry *find(const QString &key);
};

} // namespace vanti
