#pragma once

#include "core/platform/Json.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace vanti {

// The rules of the cloud service settings: which service addresses the page accepts, how a
// CloudKey is found in a scanned text, and how an E2EE password is generated. Widget-free.
namespace cloudsettings {

// The domains a service address must lie under (the domain itself or a subdomain); the
// built-in address (StorageService::builtInCloudApiBaseUrl) lies under the first. A setting,
// so that tests can put their loopback service on the list.
struct CloudDomains
{
    QStringList allowed{QStringLiteral("vanti.app"), QStringLiteral("vanti.cloud"),
                        QStringLiteral("vanti.io")};

    static const CloudDomains &current();
    static void set(const CloudDomains &domains);
    static void reset();
};

enum class UrlVerdict {
    Accepted,
    NotAllowed, // the host is not one of the allowed domains or under one
    NotHttps,   // allowed, but the CloudKey would travel in clear
};

// The host of the (trimmed) address, lower case without user info and port, else its path for
// a bare name; accepted when it equals an allowed domain or ends with "." + one. The scheme must
// be https (plain http only to the loopback address while the sync client admits it for tests).
UrlVerdict checkBaseUrl(const QString &trimmedUrl);

// The accepted CloudKey names, in order of preference.
const QStringList &cloudKeyNames();
// The value of the first accepted name that is present and not blank, trimmed.
std::optional<QString> extractCloudKey(const QList<std::pair<QString, QString>> &members);
// A CloudKey from a scanned text: the query of an address, else the text as a query string,
// else the members of a JSON object, else the trimmed text. Empty when the text is blank.
QString cloudKeyFromScan(const QString &scanned);

// The generator's 76 characters.
const QString &passwordAlphabet();
// 24 characters of the alphabet, each index uniform from the secure random source.
QString generatePassword();

} // namespace cloudsettings
} // namespace vanti
