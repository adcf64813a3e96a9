#pragma once

#include "core/platform/Json.h"
#include "core/platform/LifetimeToken.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <optional>

namespace vanti {

class SecureStore;

// What the cloud service settings page holds and does, without widgets: the fields, the user
// id of this visit's login, whether a key is set up and whether chat sync is on; the load, the
// login, the save (with the key set-up), the reset with the optional clearing of the cloud
// data, the sync switch and the two test tools. Each operation answers the messages the page
// shows, in the user's language; nothing here blocks the window (the key derivation runs on a
// worker, requests are asynchronous). The page owns the state and may be closed while an
// operation waits on the network or the key store: an operation still running then answers a
// neutral value and touches nothing of the state.
class CloudSettingsState
{
public:
    struct Notice
    {
        enum Tone { Info, Warning, Error };
        Tone tone = Info;
        QString text;
        bool operator==(const Notice &) const = default;
    };

    explicit CloudSettingsState(SecureStore &store);

    // The fields, as typed.
    QString baseUrl;
    QString cloudKey;
    QString password;

    // The requests' time-outs (the login's connect time-out is shorter: it answers a click).
    int loginConnectTimeoutMs = 10'000;
    int connectTimeoutMs = 30'000;
    int receiveTimeoutMs = 30'000;

    bool loading() const { return m_loading; }
    // The secure store could not be read: nothing can be saved and sync cannot be turned on.
    bool storeUnavailable() const { return m_storeUnavailable; }
    const std::optional<QString> &userId() const { return m_userId; }
    bool paramsStored() const { return m_paramsStored; }
    bool syncEnabled() const { return m_syncEnabled; }

    // Fills the fields from what is stored; drops keys of the obsolete scheme (with a warning).
    QCoro::Task<QList<Notice>> load();
    // GET "/api/me" with the CloudKey; keeps the user id for this visit. Stores nothing.
    QCoro::Task<Notice> login();

    struct SaveOutcome
    {
        QList<Notice> notices;
        // The password just set up, for the one-time dialog.
        std::optional<QString> shownPassword;
    };
    QCoro::Task<SaveOutcome> save();

    // Removes the key (parameters first). Answers an error notice when the store refused.
    QCoro::Task<std::optional<Notice>> resetKeys();
    // Whether the second question (clear the cloud data too) is asked: the address passes.
    bool offersCloudClear() const;
    // DELETE "/api/messages/clear-all" with the CloudKey as "X-Cloud-Key".
    QCoro::Task<Notice> clearCloudData();

    // Turning on needs every account setting; turning off needs nothing.
    QCoro::Task<Notice> setSyncEnabled(bool enabled);

    // The encrypt tool: always a fresh nonce (a nonce used twice under one key gives the
    // plaintext away). Answers the record as compact JSON, or nothing with the notice.
    struct ToolOutcome
    {
        Notice notice;
        std::optional<QString> result;
        QString nonce; // the encrypt tool's nonce, shown read-only
    };
    QCoro::Task<ToolOutcome> encrypt(QString input);
    QCoro::Task<ToolOutcome> decrypt(QString input, QString nonceField);

private:
    // The address check of login, save and switch; nullopt when it passes.
    std::optional<Notice> urlProblem(const QString &trimmedUrl) const;
    QCoro::Task<std::optional<QByteArray>> storedKey();

    SecureStore &m_store;
    bool m_loading = true;
    bool m_storeUnavailable = false;
    std::optional<QString> m_userId;
    bool m_paramsStored = false;
    bool m_syncEnabled = false;
    // Last member: ended first when the state goes.
    LifetimeToken m_lifetime;
};

} // namespace vanti
