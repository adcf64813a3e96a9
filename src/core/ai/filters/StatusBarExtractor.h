#pragma once

#include "core/platform/Json.h"

#include <QList>
#include <QString>
#include <vector>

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
    // message while a reply streams): a text that continues the previous one is read only where
    // its fields can still change. Code fences are taken out as they close (what lies before a
    // closed fence stays as it was cleaned), and the search for the block goes on from where it
    // stopped, so that each read costs what was added.
    class Reader
    {
    public:
        Record read(const QString &content);

    private:
        void restart();
        bool takeOutFences(QStringView text);

        QString m_text;
        bool m_valid = false;
        Record m_fields = Record::object();
        bool m_final = false; // the first block is closed where nothing can change it
        // Fences: where "```" stands, the next one that may open a fence, and the text before
        // m_copied with its closed fences taken out.
        std::vector<qsizetype> m_ticks;
        qsizetype m_ticksRead = 0;
        size_t m_next = 0;
        qsizetype m_blanksRead = -1; // the blanks after the next opening read so far
        qsizetype m_lastLineFeed = -1;
        QString m_cleaned;
        qsizetype m_copied = 0;
        // The block in the cleaned text, m_cleaned followed by the text from m_copied on:
        // positions in that joined text, found in m_cleaned for good, past it while m_copied
        // stays.
        qsizetype m_open = -1;       // the first opening tag in m_cleaned
        qsizetype m_cleanedRead = 0; // m_cleaned was searched before here
        qsizetype m_restFor = -1;    // the m_copied the search after m_cleaned was made for
        qsizetype m_restOpen = -1;   // an opening found after m_cleaned
        qsizetype m_restClose = -1;  // its closing tag
        qsizetype m_restRead = 0;    // searched before here
    };
};

} // namespace vanti
