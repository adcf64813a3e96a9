#pragma once

#include "core/platform/Json.h"

#include <QString>
#include <functional>
#include <string>

namespace vanti {

// Builds the document a live page is shown as: its HTML with three scripts put in before the
// page's own ones run: the data object (window.vantiLivePageData), the environment
// (window.vanti.env) and the page bridge. They go in front of the first "</head>", else after
// the first exact "<body>", else in front of everything. JSON inside them has every "<"
// written as \u003c, so no value can end the script element early.
class LivePageInjector
{
public:
    // Turns a value into JSON text; may throw (the injection then gives the HTML unchanged).
    using JsonWriter = std::function<std::string(const Record &)>;

    static QString inject(const QString &html, const Record &data, const Record &environment,
                          const QString &bridgeScript, const JsonWriter &writer = {});

    // The three scripts as one block, in that order, without separators.
    static QString scriptBlock(const Record &data, const Record &environment,
                               const QString &bridgeScript, const JsonWriter &writer = {});
};

} // namespace vanti
