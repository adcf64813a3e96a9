#pragma once

#include <QString>
#include <stdexcept>

namespace vanti {

// The exception a service throws where the failure must reach the page: it carries the text
// to show, already in the user's language.
class VantiError : public std::runtime_error
{
public:
    explicit VantiError(const QString &message)
        : std::runtime_error(message.toStdString()), m_message(message)
    {
    }
    const QString &message() const noexcept { return m_message; }

private:
    QString m_message;
};

// The text of any exception for a message or a log line: a VantiError's own (localised) text,
// else what() read as UTF-8.
inline QString describeError(const std::exception &e)
{
    if (const auto *v = dynamic_cast<const VantiError *>(&e))
        return v->message();
    return QString::fromUtf8(e.what());
}

// How a failure reads where its whole text is shown after a prefix ("Process PNG file error: "
// + ...): a failure raised with one of our messages reads "Exception: " + the message, any other
// its own text.
inline QString exceptionText(const std::exception &e)
{
    if (const auto *v = dynamic_cast<const VantiError *>(&e))
        return QStringLiteral("Exception: ") + v->message();
    return QString::fromUtf8(e.what());
}

} // namespace vanti
