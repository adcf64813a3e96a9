/*
 * Builds the variables a live page runs with. Global variables come first, the chat's own are laid
 * over them, numeric text becomes numbers, and the chat's messages are added as "history". Each of
 * the two reads has its own failure path, so a page still gets an object when storage fails.
 */
#include "core/livepages/LivePageEnvironment.h"

#include "core/platform/Log.h"
#include "core/platform/LogExcerpt.h"
#include "core/platform/Text.h"
#include "core/storage/DbService.h"
#include "core/storage/StorageService.h"

#include <QRegularExpression>
#include <cmath>
#include <exception>
#include <typeinfo>

namespace vanti {

namespace {

void logLine(const QString &prefix, const Record &value)
{
    qCDebug(lcStorage).noquote() << prefix + logExcerpt(json::dumpQ(value));
}

// A decimal number as written in a variable: an integer when it has neither fraction nor
// exponent (a double when it does not fit), else a double. None for any other text.
std::optional<Record> decimalNumber(const QString &text)
{
    static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]+$"));
    static const QRegularExpression decimal(
        QStringLiteral("^[+-]?(?:[0-9]+\\.?[0-9]*|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?$"));
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    // Text such as "007" becomes the integer 7. A whole number too large for 64 bits, such as
    // "9223372036854775808", fails the conversion and goes on to the double branch below.
    if (whole.match(trimmed).hasMatch()) {
        bool ok = false;
        const qlonglong value = trimmed.toLongLong(&ok);
        if (ok)
            return Record(qint64(value));
    }
    if (!decimal.match(trimmed).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double value = trimmed.toDouble(&ok);
    // Beyond the double range the text stays text: JSON has no infinity.
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return Record(value);
}

} // namespace

// Converts top-level text values only; numbers inside nested objects or arrays stay as they are,
// and input that is not an object gives an empty one.
Record LivePageEnvironment::convertNumbers(const Record &values)
{
    Record out = Record::object();
    if (!values.is_object())
        return out;
    for (const auto &[key, value] : values.items()) {
        if (value.is_string()) {
            if (std::optional<Record> number = decimalNumber(toQ(value.get<std::string>()))) {
                out[key] = std::move(*number);
                continue;
            }
        }
        out[key] = value;
    }
    return out;
}

QCoro::Task<Record> LivePageEnvironment::load(QString chatId, std::optional<Record> chatEnvironment)
{
    logLine(QStringLiteral("[LivePage] Initial chatEnvironment: "),
            chatEnvironment.value_or(Record()));
    // Lives in the coroutine's frame, so it outlasts the wait for the messages below.
    StorageService storage;
    Record merged;
    try {
        const Record variables = storage.getLivePageEnvVariables();
        logLine(QStringLiteral("[LivePage] Loaded global environment: "), variables);
        Record all = variables.is_object() ? variables : Record::object();
        // Written over the global values, so the chat wins for a shared key: global {"a": "1"}
        // with chat {"a": "2"} ends as {"a": 2} after conversion.
        if (chatEnvironment && chatEnvironment->is_object())
            for (const auto &[key, value] : chatEnvironment->items())
                all[key] = value;
        logLine(QStringLiteral("[LivePage] After merging: "), all);
        merged = convertNumbers(all);
        logLine(QStringLiteral("[LivePage] After numeric parsing: "), merged);
    } catch (const std::exception &error) {
        qCWarning(lcStorage).noquote()
            << QStringLiteral("[LivePage] ERROR loading environment variables: ") +
                   QString::fromUtf8(error.what());
        // No stack is kept for C++ exceptions; the error's type says where it came from.
        qCWarning(lcStorage).noquote()
            << QStringLiteral("[LivePage] Stack trace: ") + QString::fromUtf8(typeid(error).name());
        // Without the global variables the chat's own are returned as they came: their numeric
        // text is not converted, and no history is added.
        Record fallback = chatEnvironment && chatEnvironment->is_object() ? *chatEnvironment
                                                                           : Record::object();
        co_return fallback;
    }

    // An empty id or "0" names no chat to read, so the result has no "history" key of its own
    // making.
    if (chatId.isEmpty() || chatId == QLatin1String("0"))
        co_return merged;
    try {
        auto reading = storage.dbService().getChatMessagesPaginated(chatId, historyLength);
        const QList<Record> messages = co_await std::move(reading);
        Record history = Record::array();
        for (const Record &message : messages) {
            const Record role = json::valueOrNull(message, "role");
            const Record content = json::valueOrNull(message, "content");
            // Each entry keeps only role and content, both as text; a message without a role
            // counts as the user's.
            history.push_back(Record{
                {"role", role.is_null() ? std::string("user") : toStd(json::toText(role))},
                {"content", toStd(json::toText(content))}});
        }
        // Set only after every message was converted, so a failure leaves no partial history and
        // the variables are still returned. It replaces a variable that is itself named "history".
        merged["history"] = std::move(history);
        qCDebug(lcStorage).noquote()
            << QStringLiteral("[LivePage] Injected history length: ") +
                   QString::number(messages.size());
    } catch (const std::exception &error) {
        qCWarning(lcStorage).noquote()
            << QStringLiteral("[LivePage] Failed to load chat history: ") +
                   QString::fromUtf8(error.what());
    }
    co_return merged;
}

} // namespace vanti
