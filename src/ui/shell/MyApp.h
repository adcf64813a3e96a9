#pragma once

#include "core/shell/FloatingLayerObserver.h"
#include "ui/common/ErrorViewWidget.h"

#include <QColor>
#include <QPointer>
#include <QWidget>
#include <optional>

namespace vanti::ui {

class AppNavigator;
class ToastOverlay;

// The root of the interface inside the main window: the navigator with its routes, the toast
// layer and the floating layer above the page. It follows the theme colour stream (recolouring
// everything at once) and the locale service (relabelling every page without rebuilding it),
// and hides the floating panel while a popup is open.
class MyApp : public QWidget
{
    Q_OBJECT
public:
    // `startupError`: start-up could not complete; the frame shows the error view first, and
    // its Retry builds the home page.
    explicit MyApp(const QColor &seedColor, const std::optional<ErrorDetails> &startupError = {},
                   QWidget *parent = nullptr);
    ~MyApp() override;

    static QString title() { return QStringLiteral("Vanti"); }
    // Registers the frame's own routes ("/": the home page).
    static void registerRoutes();

    AppNavigator *navigator() const { return m_navigator; }
    ToastOverlay *toasts() const { return m_toasts; }
    // The layer above the pages (the creator tools' ball and panel), kept at the frame's size.
    void setFloatingWidget(QWidget *widget);
    QWidget *floatingWidget() const { return m_floating; }
    const FloatingLayerObserver &floatingLayerObserver() const { return m_observer; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void applyLocale(const QLocale &locale);
    // Whether a window was opened from inside the floating layer (its parent chain reaches it).
    bool isFromFloatingLayer(QObject *window) const;

    AppNavigator *m_navigator = nullptr;
    ToastOverlay *m_toasts = nullptr;
    QPointer<QWidget> m_floating;
    FloatingLayerObserver m_observer;
};

} // namespace vanti::ui
