#pragma once

#include <functional>

class QObject;
class QWidget;

namespace vanti::ui {

struct ChatSettingsValues;

// The global chat settings as every page that offers them edits them: the installed editor
// over `parent` with the stored values; a save writes them and, once written, hands the page
// size to every message list (a failed write is told to the user). `afterSave` runs when the
// editor hands new values over, unless `receiver` is gone by then. Answers false when no editor
// is installed.
bool openGlobalChatSettings(QWidget *parent, const QObject *receiver,
                            std::function<void()> afterSave = {});
void saveGlobalChatSettings(const ChatSettingsValues &values, const QObject *receiver);

} // namespace vanti::ui
