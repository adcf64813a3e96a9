/*
 * Holds the checks and generators behind the cloud settings: judging a service address, finding a
 * CloudKey in scanned text and making a password. The address check reads the one shared domain
 * list, which set and reset replace. A scan is tried as an address, a query string and a JSON
 * object in turn; each attempt reduces the text to name and value pairs for extractCloudKey, and
 * the first hit ends the search.
 */
#include "core/backup/CloudSettingsRules.h"

#include "core/backup/CloudCipher.h"
#include "core/backup/CloudSyncService.h"
#include "core/platform/Text.h"

#include <QUrl>
#include <QUrlQuery>

namespace vanti::cloudsettings {

namespace {

// Built on first use and shared by current, set and reset. A reference obtained from current
// therefore shows the values of a later set.
CloudDomains &domains()
{
    static CloudDomains d;
    return d;
}

QList<std::pair<QString, QString>> queryMembers(const QUrlQuery &query)
{
    QList<std::pair<QString, QString>> members;
    for (const auto &item : query.queryItems(QUrl::FullyDecoded))
        members.append({item.first, item.second});
    return members;
}

} // namespace

const CloudDomains &CloudDomains::current()
{
    return domains();
}

void CloudDomains::set(const CloudDomains &d)
{
    domains() = d;
}

void CloudDomains::reset()
{
    domains() = CloudDomains();
}

UrlVerdict checkBaseUrl(const QString &trimmedUrl)
{
    const QUrl url(trimmedUrl);
    if (trimmedUrl.isEmpty() || !url.isValid())
        return UrlVerdict::NotAllowed;
    // A bare name without a scheme is read as a path: it is tested as typed.
    const QString name = url.host().isEmpty() ? url.path() : url.host();
    if (name.isEmpty())
        return UrlVerdict::NotAllowed;
    bool allowed = false;
    for (const QString &domain : CloudDomains::current().allowed) {
        // The leading dot keeps the match on a label boundary: "api.vanti.app" passes,
        // "myvanti.app" does not.
        if (name == domain || name.endsWith(QLatin1Char('.') + domain)) {
            allowed = true;
            break;
        }
    }
    if (!allowed)
        return UrlVerdict::NotAllowed;
    return CloudSyncService::isAdmissibleBaseUrl(trimmedUrl) ? UrlVerdict::Accepted
                                                             : UrlVerdict::NotHttps;
}

const QStringList &cloudKeyNames()
{
    static const QStringList names{QStringLiteral("cloudKey"), QStringLiteral("cloud_key"),
                                   QStringLiteral("key"),      QStringLiteral("password"),
                                   QStringLiteral("pwd"),      QStringLiteral("token")};
    return names;
}

std::optional<QString> extractCloudKey(const QList<std::pair<QString, QString>> &members)
{
    // The names form the outer loop, so preference beats the order in the text: "token=a&key=b"
    // gives "b". A blank value does not end the search, so "cloudKey=&key=b" gives "b" too.
    for (const QString &name : cloudKeyNames()) {
        for (const auto &[key, value] : members) {
            if (key == name && !value.trimmed().isEmpty())
                return value.trimmed();
        }
    }
    return std::nullopt;
}

QString cloudKeyFromScan(const QString &scanned)
{
    const QUrl url(scanned, QUrl::StrictMode);
    if (url.isValid() && url.hasQuery() && !url.scheme().isEmpty()) {
        if (auto key = extractCloudKey(queryMembers(QUrlQuery(url))))
            return *key;
    }
    // A bare key may itself contain "=". "abc==" is read as a member named "abc", matches no
    // accepted name and falls through to be returned whole.
    if (scanned.contains(QLatin1Char('='))) {
        if (auto key = extractCloudKey(queryMembers(QUrlQuery(scanned.trimmed()))))
            return *key;
    }
    if (const auto object = json::tryParse(scanned); object && object->is_object()) {
        QList<std::pair<QString, QString>> members;
        for (auto it = object->begin(); it != object->end(); ++it)
            members.append({toQ(it.key()), json::toText(it.value())});
        if (auto key = extractCloudKey(members))
            return *key;
    }
    return scanned.trimmed();
}

const QString &passwordAlphabet()
{
    static const QString alphabet = QStringLiteral(
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!@#$%^&*()-_+=");
    return alphabet;
}

// With 76 characters the limit is 256 - 28 = 228, so bytes 0 to 227 cover each index three times.
// Without the limit the first 28 characters would come up more often. The alphabet must hold 1 to
// 256 characters: a longer one makes the limit 0 and the loop endless.
QString generatePassword()
{
    const QString &alphabet = passwordAlphabet();
    const int size = int(alphabet.size());
    // Bytes at or above the largest multiple of the alphabet's size are drawn again, so that
    // every index is equally likely.
    const int limit = 256 - 256 % size;
    QString password;
    password.reserve(24);
    while (password.size() < 24) {
        for (const char c : CloudCipher::randomBytes(32)) {
            // char may be signed; without the cast, bytes from 128 up could turn negative, pass
            // the limit test and give a negative index.
            const int b = uchar(c);
            if (b >= limit)
                continue;
            password += alphabet.at(b % size);
            if (password.size() == 24)
                break;
        }
    }
    return password;
}

} // namespace vanti::cloudsettings
