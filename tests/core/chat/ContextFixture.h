#pragma once

// Golden cases of the chat context: one JSON file per situation under
// tests/fixtures/chat/context/, each with the chat's stored state (record, history,
// preferences, notebook, memory file, moments, event books, full-text index, knowledge books)
// and one or more cases that name the expected role/content list, written by hand.

#include "core/chat/ChatContextBuilder.h"
#include "core/platform/Json.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

namespace vanti::test {

class LoopbackServer;

// One case: the file's set-up with the case's own keys laid over it ("record" merged as a JSON
// merge patch, every other key replaced).
Record contextCase(const QString &file, int index);
// "<file> / <case name>" for each case of every fixture file.
QList<QPair<QString, int>> contextCases(QStringList *names);

// Stores what the case says is stored (preferences, notebook, memory file, moments, event
// books, full-text index, knowledge books) and answers the sources a session would hand over.
// The embedding server answers the case's "knowledge" → "embedding" vector.
ChatContextSources prepareContextCase(const Record &c, LoopbackServer &server);

// Removes every trace of earlier cases.
void clearContextState();

// The list as {"role", "content"} pairs.
Record rolesAndContents(const QList<Record> &messages);

} // namespace vanti::test
