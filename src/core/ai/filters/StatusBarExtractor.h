#pragma once

#include "core/platform/Json.h"

#include <QList>
#include <QString>

namespace vanti {

// Status bar blocks of a reply: "<statusBar>" with child fields "<name>value</name>" and
// "</statusBar>" (case-sensitive).
class StatusBarExtractor
{
public:
    // The text without its status bar blocks, trimmed; an empty text comes back unchanged.
    static QString removeStatusBarTags(const QString &text);

    // The fields of the first status bar block of the last message's "content", in their order
    // (an object of name -> value texts). Empty when there is no message or no block.
    static Record extractFromMessages(const QList<Record> &messages);

    // The fields of the first status bar block of one text (code fences removed first).
    static Record extractFromText(const QString &content);
};

} // namespace vanti
