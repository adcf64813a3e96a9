#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace vanti {

// The model alias table of the Anthropic service and its fixed model list.
class ClaudeModels
{
public:
    // The catalogue id for a known alias (compared lower-cased), else the name unchanged.
    static QString getModel(const QString &model);
    static QStringList modelList();

private:
    static std::optional<QString> _tryGetClaudeModel(const QString &lowerName);
};

} // namespace vanti
