#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

namespace vanti::ui {

// The file dialogs of every page that picks or saves a file: open one file, open several, or
// choose where to save. Awaited; an empty answer means the user cancelled. The save dialog
// only answers the chosen path (asking before an existing file is replaced): the caller
// writes the file. The dialogs are drawn in the app's own look.
class FilePicker
{
public:
    enum class Mode
    {
        OpenFile,
        OpenFiles,
        SaveFile
    };
    struct Request
    {
        Mode mode = Mode::OpenFile;
        QString title;
        // "Images (*.png *.jpg)" entries; the first is chosen. Empty: all files.
        QStringList nameFilters;
        // The folder to start in (empty: the last one used, else home).
        QString directory;
        // Save: the file name offered.
        QString suggestedName;
    };

    static QCoro::Task<QString> openFile(QWidget *parent, Request request);
    static QCoro::Task<QStringList> openFiles(QWidget *parent, Request request);
    static QCoro::Task<QString> saveFile(QWidget *parent, Request request);
    // The dialog of any mode; the chosen paths.
    static QCoro::Task<QStringList> pick(QWidget *parent, Request request);

    // Tests: answers every request instead of a dialog (an empty list: cancelled). An empty
    // hook brings the dialogs back.
    using Hook = std::function<QStringList(const Request &request)>;
    static void setHookForTests(Hook hook);
};

} // namespace vanti::ui
