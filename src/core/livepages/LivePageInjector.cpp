/*
 * Writes a page's data and environment as inline scripts and inserts them, with the bridge script,
 * into the page's HTML. inject has scriptBlock build the block first, then picks the place with
 * plain text searches rather than by parsing the HTML. scriptBlock passes both JSON values through
 * scriptJson, which escapes them, and appends the bridge script as given. A standard exception
 * from this work, such as one thrown by the writer, gives the caller the HTML unchanged.
 */
#include "core/livepages/LivePageInjector.h"

#include "core/platform/Log.h"
#include "core/platform/LogExcerpt.h"
#include "core/platform/Text.h"

#include <exception>

namespace vanti {

namespace {

// JSON text safe inside a script element: "<" only appears inside strings, where \u003c
// decodes to the same character, so "</script>" and "<!--" in a value cannot break out.
QString scriptJson(const Record &value, const LivePageInjector::JsonWriter &writer)
{
    // An empty writer falls back to json::dump; the escape below applies to either output.
    QString text = toQ(writer ? writer(value) : json::dump(value));
    text.replace(QLatin1Char('<'), QStringLiteral("\\u003c"));
    return text;
}

} // namespace

QString LivePageInjector::scriptBlock(const Record &data, const Record &environment,
                                      const QString &bridgeScript, const JsonWriter &writer)
{
    const QString dataScript = QStringLiteral("<script>window.vantiLivePageData = ") +
                               scriptJson(data, writer) + QStringLiteral(";</script>");
    // Null counts as empty here, so the page finds an object in window.vanti.env and not null.
    const bool emptyEnvironment = environment.is_null() || environment.empty();
    const QString envScript =
        emptyEnvironment
            ? QStringLiteral("<script>window.vanti = window.vanti || {}; window.vanti.env = {};</script>")
            : QStringLiteral("<script>window.vanti = window.vanti || {}; window.vanti.env = ") +
                  scriptJson(environment, writer) + QStringLiteral(";</script>");
    qCDebug(lcStorage).noquote() << QStringLiteral("[LivePage] envScript content:")
                                 << logExcerpt(envScript);
    return dataScript + envScript + bridgeScript;
}

QString LivePageInjector::inject(const QString &html, const Record &data, const Record &environment,
                                 const QString &bridgeScript, const JsonWriter &writer)
{
    qCDebug(lcStorage).noquote() << QStringLiteral("[LivePage] Current _mergedEnvironment in inject:")
                                 << logExcerpt(json::dumpQ(environment));
    try {
        const QString block = scriptBlock(data, environment, bridgeScript, writer);
        QString out = html;
        const QString headEnd = QStringLiteral("</head>");
        const QString body = QStringLiteral("<body>");
        // Both searches are exact and case-sensitive: without a head end, a body tag with
        // attributes is not found either, and the block goes to the very front. A plain body tag
        // at 20 puts the block at 26.
        if (const qsizetype at = out.indexOf(headEnd); at >= 0)
            out.insert(at, block);
        else if (const qsizetype bodyAt = out.indexOf(body); bodyAt >= 0)
            out.insert(bodyAt + body.size(), block);
        else
            out.prepend(block);
        return out;
    } catch (const std::exception &error) {
        qCWarning(lcStorage).noquote()
            << QStringLiteral("[LivePage] Failed to inject data: ") + QString::fromUtf8(error.what());
        return html;
    }
}

} // namespace vanti
