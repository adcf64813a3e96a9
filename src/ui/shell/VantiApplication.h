#pragma once

#include <QApplication>

namespace vanti::ui {

// The application object: an exception that escapes an event handler is handed to the error
// hooks (logged, shown as a toast where that applies) instead of ending the process.
class VantiApplication : public QApplication
{
    Q_OBJECT
public:
    VantiApplication(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;
};

} // namespace vanti::ui
