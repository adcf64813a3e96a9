#pragma once

#include "core/livepages/LivePageEditorState.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace vanti::ui {

class TextareaWithFullScreen;
class ToggleSwitch;

// The manual tab of the LivePage editor: the record's fields, the Copy button for the page's
// tag, Clear all and Save. Every edit goes into the editor state at once.
class LivePageFormTab : public QWidget
{
    Q_OBJECT
public:
    explicit LivePageFormTab(LivePageEditorState &state, QWidget *parent = nullptr);

    // Shows the state's form (after a load, a generation, a paste or a clear).
    void showForm();
    // The Save button's look while the state saves.
    void showBusy();

    QLineEdit *nameField() const { return m_name; }
    QLineEdit *slugField() const { return m_slug; }
    QLineEdit *iconField() const { return m_icon; }
    ToggleSwitch *showIconSwitch() const { return m_showIcon; }
    TextareaWithFullScreen *htmlField() const { return m_html; }
    TextareaWithFullScreen *dataDefineField() const { return m_dataDefine; }
    TextareaWithFullScreen *dataDemoField() const { return m_dataDemo; }
    TextareaWithFullScreen *noteField() const { return m_note; }
    QPushButton *copyButton() const { return m_copy; }
    QPushButton *clearButton() const { return m_clear; }
    QPushButton *saveButton() const { return m_save; }

Q_SIGNALS:
    void saveRequested();
    void clearRequested();
    void copyRequested();

private:
    void writeBack();

    LivePageEditorState &m_state;
    bool m_filling = false;
    QLineEdit *m_name = nullptr;
    QLineEdit *m_slug = nullptr;
    QLineEdit *m_icon = nullptr;
    ToggleSwitch *m_showIcon = nullptr;
    TextareaWithFullScreen *m_html = nullptr;
    TextareaWithFullScreen *m_dataDefine = nullptr;
    TextareaWithFullScreen *m_dataDemo = nullptr;
    TextareaWithFullScreen *m_note = nullptr;
    QPushButton *m_copy = nullptr;
    QPushButton *m_clear = nullptr;
    QPushButton *m_save = nullptr;
};

} // namespace vanti::ui
