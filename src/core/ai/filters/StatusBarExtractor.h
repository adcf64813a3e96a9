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

    // extractFromText of a text read again and again while it grows at its end (the last
    // message while a reply streams): a text that continues the previous one is read only
    // where its fields can still change, as long as it holds no code fence.
    class Reader
    {
    public:
        Record read(const QString &content);

    private:
        QString m_text;
        Record m_fields = Record::object();
        qsizetype m_open = -1; // the first opening tag in m_text
        bool m_closed = false; // a closing tag follows it: the fields are final
        bool m_valid = false;
    };
};

} // namespace vanti
