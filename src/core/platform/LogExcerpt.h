#pragma once

#include <QString>
#include <QStringView>

namespace vanti {

// Text of a chat (a reply, a message, a prompt, a page, a value of its variables) as a log line
// shows it: its size and at most its first kLogExcerptLength characters, line breaks shown as
// "\n", so that a log holds no one's conversation whole and stays small whatever was said.
inline constexpr qsizetype kLogExcerptLength = 80;
QString logExcerpt(QStringView text);

} // namespace vanti
