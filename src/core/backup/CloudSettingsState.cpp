/*
 * Carries out the operations of the cloud settings page and answers each with notices to show. The
 * key material and CloudKey go through the secure store, while the address and the sync switch go
 * through StorageService. load fills the fields, login obtains the user id that save needs to set
 * up an encryption password, and the switch can be turned on only once address, CloudKey and key
 * parameters are there. Operations that touch members after a wait take a lifetime guard before it
 * and test that guard on resuming.
 */
#include "core/backup/CloudSettingsState.h"

#include "core/backup/CloudCipher.h"
#include "core/backup/CloudSettingsRules.h"
#include "core/backup/E2eeKeySetup.h"
#include "core/backup/SecureStore.h"
#include "core/net/HttpClient.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/storage/StorageService.h"

#include <QUrl>
#include <memory>

namespace vanti {

namespace {

using Notice = CloudSettingsState::Notice;

// The language is picked when the notice is made, so a notice already shown keeps its wording.
Notice info(const char *zh, const char *en) { return {Notice::Info, T::pick(zh, en)}; }
Notice warning(const char *zh, const char *en) { return {Notice::Warning, T::pick(zh, en)}; }
Notice error(const char *zh, const char *en) { return {Notice::Error, T::pick(zh, en)}; }

// The service's address joined with a path, without a doubled slash.
QUrl endpoint(const QString &baseUrl, const char *path)
{
    QString base = baseUrl;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return QUrl(base + QLatin1String(path));
}

// Shared by both tools. storedKey answers nullopt for a missing entry, an empty one and a store
// that cannot be read, so all three lead to this message.
Notice notConfiguredError()
{
    return error("端到端加密密码未配置。请先在账户设置中设置密码。",
                 "E2EE password not configured. Please set it in Account Settings first.");
}

} // namespace

// Only a reference is kept, so the store must outlive this object.
CloudSettingsState::CloudSettingsState(SecureStore &store) : m_store(store) {}

std::optional<Notice> CloudSettingsState::urlProblem(const QString &trimmedUrl) const
{
    if (trimmedUrl.isEmpty())
        return error("请先填写云服务器地址", "Please enter cloud server base URL first");
    switch (cloudsettings::checkBaseUrl(trimmedUrl)) {
    case cloudsettings::UrlVerdict::Accepted:
        return std::nullopt;
    case cloudsettings::UrlVerdict::NotAllowed:
        return error("云服务器域名不在安全白名单内", "Cloud URL domain must be under security domain list");
    case cloudsettings::UrlVerdict::NotHttps:
        // Leaves the https message to the return after the switch, which also gives the function
        // an end on that path.
        break;
    }
    return error("云服务器地址必须使用 https", "Cloud URL must use https");
}

QCoro::Task<QList<Notice>> CloudSettingsState::load()
{
    QList<Notice> notices;
    // These two settings do not come from the secure store and are read before it, so the page
    // shows them even when the store fails below.
    baseUrl = StorageService().getCloudApiBaseUrl();
    m_syncEnabled = StorageService().getCloudChatSyncEnabled();
    const auto alive = m_lifetime.guard();
    try {
        const QString entry = SecureStore::cloudKeyEntry();
        // The answer goes into a local first. By the time the wait ends the state may be gone, so
        // the member is assigned only after the guard has been tested.
        std::optional<QString> storedCloudKey = co_await m_store.read(entry);
        if (!alive)
            co_return {};
        cloudKey = std::move(storedCloudKey).value_or(QString());
        E2eeKeySetup setup(m_store);
        const E2eeKeySetup::ParamsState state = co_await setup.loadParams();
        if (!alive)
            co_return {};
        m_paramsStored = state == E2eeKeySetup::ParamsState::Stored;
        if (state == E2eeKeySetup::ParamsState::Obsolete)
            notices << warning("重置后仅对新的同步内容生效，并会清空云端已有数据。",
                               "After reset, only new sync content is affected, and existing cloud data will be cleared.");
    } catch (const std::exception &e) {
        qCWarning(lcNet).noquote() << "CloudSettingsState.load - secure store:" << describeError(e);
        if (!alive)
            co_return {};
        // Nothing in this class clears the flag again, so save and turning sync on stay blocked
        // for as long as this object lives.
        m_storeUnavailable = true;
        notices << error("安全存储不可用，无法保存云服务设置",
                         "Secure storage is unavailable; cloud settings cannot be saved");
    }
    // Reached after a store failure as well, so the page does not stay in its loading state. The
    // early returns skip it because the member no longer exists by then.
    m_loading = false;
    co_return notices;
}

QCoro::Task<Notice> CloudSettingsState::login()
{
    const QString url = baseUrl.trimmed();
    if (auto problem = urlProblem(url))
        co_return *problem;
    const QString key = cloudKey.trimmed();
    if (key.isEmpty())
        co_return error("请输入 CloudKey", "Enter CloudKey");

    HttpClientOptions options;
    options.connectTimeoutMs = loginConnectTimeoutMs;
    options.idleTimeoutMs = receiveTimeoutMs;
    options.defaultHeaders = {{"Authorization", "Bearer " + key.toUtf8()},
                              {"Content-Type", "application/json"}};
    // The coroutine owns the client through this local, not through the state, so a page closed
    // during the request does not take the client away from it.
    const auto http = std::make_shared<HttpClient>(std::move(options));
    const auto alive = m_lifetime.guard();
    const HttpResponse response = co_await http->fetch(HttpRequest::get(endpoint(url, "/api/me")));
    if (!alive)
        co_return {};
    std::optional<Record> body;
    if (response.ok() && response.status == 200)
        body = json::tryParse(response.body);
    // Status 200 alone is not enough: an HTML page served with 200, or JSON without "id", counts
    // as a failed login, since the id is what the key set-up later depends on.
    if (!body || !body->is_object() || !body->contains("id")) {
        qCInfo(lcNet) << "CloudSettingsState.login - failed, status" << response.status;
        co_return error("云服务器登录失败", "Failed to login to cloud server");
    }
    m_userId = json::toText((*body)["id"]);
    co_return info("云服务器登录成功", "Logged in to cloud server");
}

QCoro::Task<CloudSettingsState::SaveOutcome> CloudSettingsState::save()
{
    SaveOutcome outcome;
    if (m_storeUnavailable) {
        outcome.notices << error("安全存储不可用，无法保存云服务设置",
                                 "Secure storage is unavailable; cloud settings cannot be saved");
        co_return outcome;
    }
    // Copied before the first wait. The user may edit the field while the key is being written,
    // and the address stored afterwards must be the one that was checked.
    const QString url = baseUrl.trimmed();
    if (auto problem = urlProblem(url)) {
        outcome.notices << *problem;
        co_return outcome;
    }
    // The address and the CloudKey are stored together or not at all: the sync client would
    // send the old key to a new address. The key store is the one that can refuse, so it
    // goes first.
    const auto alive = m_lifetime.guard();
    try {
        const QString entry = SecureStore::cloudKeyEntry();
        const QString key = cloudKey.trimmed();
        // An empty CloudKey is written as it is; login and the sync switch are the places that
        // refuse one.
        co_await m_store.write(entry, key);
    } catch (const std::exception &e) {
        qCWarning(lcNet).noquote() << "CloudSettingsState.save - CloudKey not stored:" << describeError(e);
        outcome.notices << error("安全存储不可用，无法保存云服务设置",
                                 "Secure storage is unavailable; cloud settings cannot be saved");
        co_return outcome;
    }
    // Even when the page has closed meanwhile: the key is stored, its address goes with it.
    StorageService().setCloudApiBaseUrl(url);
    if (!alive)
        co_return {};
    // An empty password field means the existing key set-up is left alone. The text is not
    // trimmed, so blanks count as part of a password.
    if (!password.isEmpty()) {
        // Without a login there is no user id for the set-up. Address and CloudKey are stored
        // already, so the warning is followed by the normal success notice, and the password stays
        // in its field for another try after login.
        if (!m_userId) {
            outcome.notices << warning("请先登录云服务器", "Please login cloud server first");
        } else {
            // The set-up works on copies of the password and the user id, because the field can
            // change, or the state can go, while it runs. The copy is also what the one-time
            // dialog shows after the field has been cleared.
            const QString typed = password;
            try {
                E2eeKeySetup setup(m_store);
                const QString user = *m_userId;
                co_await setup.setUp(typed, user);
                if (!alive)
                    co_return {};
                password.clear();
                m_paramsStored = true;
                outcome.shownPassword = typed;
                outcome.notices << info("加密参数已保存", "Encryption parameters saved");
            } catch (const std::exception &e) {
                // Address and CloudKey remain stored at this point; only the encryption part
                // failed. Returning here keeps the general success notice from following the
                // error.
                qCWarning(lcNet).noquote() << "CloudSettingsState.save - key set-up failed:" << describeError(e);
                if (!alive)
                    co_return {};
                outcome.notices << error("加密参数保存失败", "Encryption parameters could not be saved");
                co_return outcome;
            }
        }
    }
    outcome.notices << info("设置已保存", "Settings saved");
    co_return outcome;
}

// nullopt stands both for success and for a page closed meanwhile, so a caller learns only of a
// refusal. In that case m_paramsStored keeps its old value.
QCoro::Task<std::optional<Notice>> CloudSettingsState::resetKeys()
{
    const auto alive = m_lifetime.guard();
    try {
        E2eeKeySetup setup(m_store);
        co_await setup.reset();
    } catch (const std::exception &e) {
        qCWarning(lcNet).noquote() << "CloudSettingsState.resetKeys -" << describeError(e);
        if (!alive)
            co_return std::nullopt;
        co_return error("安全存储不可用，无法保存云服务设置",
                        "Secure storage is unavailable; cloud settings cannot be saved");
    }
    if (!alive)
        co_return std::nullopt;
    m_paramsStored = false;
    co_return std::nullopt;
}

bool CloudSettingsState::offersCloudClear() const
{
    return !urlProblem(baseUrl.trimmed());
}

// Needs no lifetime guard: address, CloudKey and time-outs are all read before the wait, and no
// member is touched after it. A later change that uses a member below the fetch has to add the
// guard.
QCoro::Task<Notice> CloudSettingsState::clearCloudData()
{
    HttpClientOptions options;
    options.connectTimeoutMs = connectTimeoutMs;
    options.idleTimeoutMs = receiveTimeoutMs;
    options.defaultHeaders = {{"X-Cloud-Key", cloudKey.trimmed().toUtf8()}};
    const auto http = std::make_shared<HttpClient>(std::move(options));
    HttpRequest request = HttpRequest::get(endpoint(baseUrl.trimmed(), "/api/messages/clear-all"));
    request.method = "DELETE";
    const HttpResponse response = co_await http->fetch(std::move(request));
    if (response.ok())
        co_return info("已清空云端数据", "Cloud data cleared");
    qCInfo(lcNet).noquote() << "CloudSettingsState.clearCloudData - failed:" << response.error.message;
    co_return warning("无法清空云端数据，请稍后重试", "Failed to clear cloud data, please try again");
}

QCoro::Task<Notice> CloudSettingsState::setSyncEnabled(bool enabled)
{
    if (enabled) {
        // The checks that need no waiting come first, so the secure store is asked only when they
        // pass.
        bool complete = !m_storeUnavailable && !urlProblem(baseUrl.trimmed()) &&
            !cloudKey.trimmed().isEmpty();
        if (complete) {
            const auto alive = m_lifetime.guard();
            try {
                const QString entry = SecureStore::e2eeParamsEntry();
                // The store itself is asked, not m_paramsStored, so the decision rests on what is
                // there now. A failed read counts as incomplete.
                const auto params = co_await m_store.read(entry);
                complete = params && !params->isEmpty();
            } catch (const std::exception &) {
                complete = false;
            }
            // A switch turned on behind a closed page would start uploading chats the user
            // never saw confirmed: nothing is stored.
            if (!alive)
                co_return {};
        }
        if (!complete)
            co_return error("请先完善账号设置中的每一项",
                            "Please complete each item in Account Settings first");
    }
    // Turning off comes straight here without a wait, so it works even with an unusable store or
    // an empty address. A refused turn-on returns earlier and leaves both the setting and
    // m_syncEnabled unchanged.
    StorageService().setCloudChatSyncEnabled(enabled);
    m_syncEnabled = enabled;
    co_return info("设置已保存", "Settings saved");
}

QCoro::Task<std::optional<QByteArray>> CloudSettingsState::storedKey()
{
    const QString entry = SecureStore::e2eeKeyEntry();
    std::optional<QString> text;
    try {
        text = co_await m_store.read(entry);
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
    if (!text || text->isEmpty())
        co_return std::nullopt;
    // Outside the try block, so text that is not base64 throws to the caller: encrypt reports the
    // error, while decrypt treats it as no key.
    co_return CloudCipher::decodeBase64(*text);
}

// The input is taken by value because a coroutine keeps its parameters across waits, whereas a
// reference could dangle. It is not trimmed: surrounding blanks are encrypted along with the rest.
QCoro::Task<CloudSettingsState::ToolOutcome> CloudSettingsState::encrypt(QString input)
{
    ToolOutcome outcome;
    if (input.isEmpty()) {
        outcome.notice = warning("输入内容", "Input Content");
        co_return outcome;
    }
    try {
        const std::optional<QByteArray> key = co_await storedKey();
        if (!key) {
            outcome.notice = notConfiguredError();
            co_return outcome;
        }
        // The CloudCipher constructor refuses a stored key of the wrong length, and the catch
        // below turns that into a notice.
        const EncryptedData sealed = CloudCipher(*key).encrypt(input);
        outcome.result = json::dumpQ(sealed.toRecord());
        outcome.nonce = sealed.nonce;
        outcome.notice = info("加密成功", "Encryption successful");
    } catch (const std::exception &e) {
        outcome.notice = {Notice::Error, QStringLiteral("Encryption error: ") + describeError(e)};
    }
    co_return outcome;
}

QCoro::Task<CloudSettingsState::ToolOutcome> CloudSettingsState::decrypt(QString input, QString nonceField)
{
    ToolOutcome outcome;
    const QString trimmed = input.trimmed();
    if (trimmed.isEmpty()) {
        outcome.notice = warning("输入内容", "Input Content");
        co_return outcome;
    }
    std::optional<QByteArray> key;
    try {
        // A failure is dropped on purpose: key stays empty and the test that follows reports the
        // password as not configured.
        key = co_await storedKey();
    } catch (const std::exception &) {
    }
    if (!key) {
        outcome.notice = notConfiguredError();
        co_return outcome;
    }
    std::optional<QString> cipher;
    std::optional<QString> nonce;
    std::optional<QString> alg;
    // A member that is absent and one that is not a string look the same to the checks below, so
    // {"nonce": 5} falls back to the nonce field.
    const auto text = [](const Record &o, const char *name) -> std::optional<QString> {
        const auto it = o.find(name);
        if (it == o.end() || !it->is_string())
            return std::nullopt;
        return toQ(it->get_ref<const std::string &>());
    };
    // Being valid JSON is not enough, it must be an object. A bare ciphertext of digits such as
    // "1234" parses as a number and still has to be taken as ciphertext.
    if (const auto object = json::tryParse(trimmed); object && object->is_object()) {
        cipher = text(*object, "cipher");
        nonce = text(*object, "nonce");
        alg = text(*object, "alg");
    } else {
        cipher = trimmed;
    }
    // A nonce inside the pasted record wins; the separate field counts only when the record has
    // none or an empty one.
    if (!nonce || nonce->isEmpty()) {
        nonce = nonceField.trimmed();
        if (nonce->isEmpty()) {
            outcome.notice = {Notice::Error, QStringLiteral("请输入nonce或粘贴包含nonce的完整JSON")};
            co_return outcome;
        }
    }
    if (!cipher || cipher->isEmpty()) {
        outcome.notice = error("无效的加密内容格式", "Invalid encrypted content format");
        co_return outcome;
    }
    // A missing algorithm is accepted and taken to be the supported one. Past this test the name
    // is either absent or equal to kAlgorithm, which is why the call below can pass the constant.
    if (alg && *alg != QLatin1String(CloudCipher::kAlgorithm)) {
        outcome.notice = {Notice::Error, QStringLiteral("Unsupported algorithm: ") + *alg};
        co_return outcome;
    }
    try {
        // Bad base64, a wrong nonce length, a wrong key and altered data all throw here and end in
        // the same message, so the user is not told which one it was.
        outcome.result = CloudCipher(*key).decrypt(*cipher, *nonce, QLatin1String(CloudCipher::kAlgorithm));
        outcome.notice = info("解密成功", "Decryption successful");
    } catch (const std::exception &) {
        outcome.notice = error("解密失败。请检查加密内容和您的端到端加密密码。",
                               "Decryption failed. Please check the encrypted content and your E2EE password.");
    }
    co_return outcome;
}

} // namespace vanti
