#pragma once

#include <QCoroTask>
#include <QString>
#include <optional>

namespace vanti {

// The secure credential store: text entries kept by the desktop's Secret Service (through
// qtkeychain), never in a plain file. Every entry lies under one service name, "vanti" for
// the app. Values are never logged.
class SecureStore
{
public:
    explicit SecureStore(QString serviceName = QStringLiteral("vanti"));
    virtual ~SecureStore() = default;
    SecureStore(const SecureStore &) = delete;
    SecureStore &operator=(const SecureStore &) = delete;

    const QString &serviceName() const { return m_service; }

    // The entry's text, nullopt when there is none. Throws VantiError when the store cannot
    // be reached (no Secret Service, locked and the user refused, ...).
    virtual QCoro::Task<std::optional<QString>> read(QString key);
    // Throws VantiError when the entry could not be written.
    virtual QCoro::Task<void> write(QString key, QString value);
    // Removing an absent entry succeeds. Throws VantiError on other failures.
    virtual QCoro::Task<void> remove(QString key);

    // The process-wide store, made on first use; start-up or tests may put another in place
    // (not owned).
    static SecureStore &instance();
    static void setInstance(SecureStore *store);

    // The entries of the cloud sync: the account's CloudKey, the E2EE parameters record and
    // the E2EE key (always written and removed together with the parameters).
    static QString cloudKeyEntry() { return QStringLiteral("cloud_key"); }
    static QString e2eeParamsEntry() { return QStringLiteral("e2ee_params"); }
    static QString e2eeKeyEntry() { return QStringLiteral("e2ee_key"); }

private:
    QString m_service;
};

} // namespace vanti
