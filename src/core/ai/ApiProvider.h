#pragma once

#include "core/platform/Json.h"

#include <QList>
#include <QString>

namespace vanti {

// The built-in provider presets: ready-made API config values the config editor copies when
// the user picks a provider, and from which the first default config is made. Built once, at
// first use, in the language in force then.
class ApiProvider
{
public:
    static const QList<Record> &providers();
    // The preset with that id, or nullptr.
    static const Record *find(const QString &id);
};

// A ready-made API system prompt offered as a button by the config editor.
struct ApiPromptTemplate
{
    QString provider;
    QString name;
    QString content;
};

const QList<ApiPromptTemplate> &apiPromptTemplatesEN();

} // namespace vanti
