#pragma once

#include "core/events/EventEditState.h"

#include <QCoroTask>
#include <QDialog>
#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QVBoxLayout;

namespace vanti {
class EventBookEditorState;
}

namespace vanti::ui {

class TextareaWithFullScreen;

// The page on which an event is added to the edited book or changed: a dialog drawn as a page
// over the editor, with a close cross and "Save". Every field of the event, the unlock and the
// completion pickers and their condition editors (an event multi-select, the status conditions
// as numbered cards, keywords or the completion prompt). Save checks the number and the title,
// refuses a number another event holds (the number conflict dialog), writes the book and closes;
// a failed write keeps the page open with everything entered and says why.
class EventEditPage : public QDialog
{
    Q_OBJECT
public:
    EventEditPage(std::shared_ptr<EventBookEditorState> editor, std::optional<Record> event,
                  QWidget *parent = nullptr);

    EventEditState &state() { return m_state; }
    QLineEdit *numberField() const { return m_number; }
    QLineEdit *titleField() const { return m_title; }
    TextareaWithFullScreen *sceneArea() const { return m_scene; }
    TextareaWithFullScreen *processPromptArea() const { return m_processPrompt; }
    QLineEdit *backgroundField() const { return m_background; }
    QComboBox *unlockTypePicker() const { return m_unlockType; }
    QComboBox *completeTypePicker() const { return m_completeType; }
    QWidget *unlockEditor() const { return m_unlockHost; }
    QWidget *completeEditor() const { return m_completeHost; }
    QPushButton *saveButton() const { return m_save; }

    // Runs Save; completes when it stopped at a check, failed or closed the page.
    QCoro::Task<void> save();

Q_SIGNALS:
    // A save ended (stopped, failed or written).
    void saveFinished();

private:
    void buildForm(QWidget *column, QVBoxLayout *form);
    void rebuildBackgroundPreview();
    void rebuildUnlockEditor();
    void rebuildCompleteEditor();
    // The event multi-select on one selection and search text; `listHeight` fixed when
    // `fixedHeight`, else the most it grows to.
    void buildEventMultiSelect(QWidget *host, QVBoxLayout *layout, QList<Record> *selection,
                               QString *search, int listHeight, bool fixedHeight);
    void fillEventList(QListWidget *list, const QList<Record> *selection, const QString &search);
    void buildStatusEditor(QWidget *host, QVBoxLayout *layout, const QString &heading,
                           QList<Record> *conditions, bool unlockSide);
    void rebuildSide(bool unlockSide);
    QCoro::Task<void> showConflict(qint64 number, Record conflicting);

    EventEditState m_state;
    bool m_saving = false;
    QPushButton *m_save = nullptr;
    QLineEdit *m_number = nullptr;
    QLineEdit *m_title = nullptr;
    TextareaWithFullScreen *m_scene = nullptr;
    TextareaWithFullScreen *m_processPrompt = nullptr;
    QLineEdit *m_background = nullptr;
    QWidget *m_previewHost = nullptr;
    QComboBox *m_unlockType = nullptr;
    QWidget *m_unlockHost = nullptr;
    QComboBox *m_completeType = nullptr;
    QWidget *m_completeHost = nullptr;
};

} // namespace vanti::ui
