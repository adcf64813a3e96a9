#pragma once

#include <QObject>
#include <QString>

namespace vanti {

// Lets services without a page ask for a toast; the application frame shows them.
class Notifier : public QObject
{
    Q_OBJECT
public:
    enum Kind { Info = 0, Warning = 1, Error = 2 };

    static Notifier &instance();

    void info(const QString &text) { Q_EMIT toastRequested(Info, text); }
    void warning(const QString &text) { Q_EMIT toastRequested(Warning, text); }
    void error(const QString &text) { Q_EMIT toastRequested(Error, text); }

Q_SIGNALS:
    void toastRequested(int kind, const QString &text);
};

} // namespace vanti
