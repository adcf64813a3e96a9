#pragma once

#include "core/platform/Json.h"

#include <QDialog>

namespace vanti::ui {

// The dialog that hosts one LivePage. This system has no web view, so it names the page and
// says that it cannot open here; the page's data stays untouched.
class LivePageOverlayDialog : public QDialog
{
    Q_OBJECT
public:
    struct Inputs
    {
        QString slug;
        QString name;
        QString htmlCode;
        Record data = Record::object();
        QString chatId;
        Record chatEnvironment = Record::object();
        Record apiConfig = Record::object();
    };

    explicit LivePageOverlayDialog(Inputs inputs, QWidget *parent = nullptr);
    const Inputs &inputs() const { return m_inputs; }

    // The text the dialog shows.
    static QString unavailableText();
    // Opens it over `parent`, window-modal, deleted when closed.
    static LivePageOverlayDialog *show(Inputs inputs, QWidget *parent);

private:
    Inputs m_inputs;
};

} // namespace vanti::ui
