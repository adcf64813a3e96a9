#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

namespace vanti {

// One language's set of built-in prompt texts. The texts are resource files, one per template
// and language ("texts/<language>/<key>.txt"), read once when the set is made.
class PromptTemplatesBase
{
public:
    virtual ~PromptTemplatesBase() = default;
    PromptTemplatesBase(const PromptTemplatesBase &) = delete;
    PromptTemplatesBase &operator=(const PromptTemplatesBase &) = delete;

    // "en" or "zh".
    QString languageCode() const { return m_language; }
    bool isChinese() const { return m_language == QLatin1String("zh"); }

    // The built-in text of a template key; empty for a key that is not a template.
    QString text(const QString &key) const { return m_texts.value(key); }
    bool contains(const QString &key) const { return m_texts.contains(key); }

    // The 32 template keys, in catalogue order.
    static const QStringList &templateKeys();

protected:
    explicit PromptTemplatesBase(const QString &languageCode);

private:
    QString m_language;
    QHash<QString, QString> m_texts;
};

class PromptTemplatesEn final : public PromptTemplatesBase
{
public:
    PromptTemplatesEn() : PromptTemplatesBase(QStringLiteral("en")) {}
};

class PromptTemplatesZh final : public PromptTemplatesBase
{
public:
    PromptTemplatesZh() : PromptTemplatesBase(QStringLiteral("zh")) {}
};

} // namespace vanti
