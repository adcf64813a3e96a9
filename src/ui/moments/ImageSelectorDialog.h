#pragma once

#include "core/moments/ImageSearchState.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTabBar;

namespace vanti::ui {

class PicturePreview;
class SearchResultGrid;

// What an opener hands the image selector.
struct ImageSelectorOptions
{
    QString title;
    std::optional<QString> currentUrl;
    bool searchAllowed = false;
    QString accessKey;
    double aspectRatio = 1.0; // width to height of a result cell
    QString urlInputHint;
    QString urlInputLabel;
    QString confirmText;
    QString helpText;
};

// A full-screen page on which the user picks one picture address: typed on the URL tab or,
// when searching is offered (allowed and a non-empty key), picked from the image search on the
// search tab. It stores nothing; the choice goes to the opener's callback after the page closed.
class ImageSelectorDialog : public QWidget
{
    Q_OBJECT
public:
    using OnSelected = std::function<QCoro::Task<void>(QString url)>;

    // Pushes the page and completes when it has closed, after the callback (when a picture was
    // chosen) has run.
    static QCoro::Task<void> show(QWidget *context, ImageSelectorOptions options,
                                  OnSelected onSelected);
    using QWidget::show;

    explicit ImageSelectorDialog(ImageSelectorOptions options, QWidget *parent = nullptr);
    ~ImageSelectorDialog() override;

    ImageSearchState &searchState() const { return *m_search; }
    // The address chosen before the page closed, if any.
    const std::optional<QString> &choice() const { return m_choice; }

    // Grid columns for a cell aspect ratio: 2 above 1.2, else 3.
    static int columnsFor(double aspectRatio);

Q_SIGNALS:
    // Emitted once, as the page leaves, with the choice (none: the back arrow).
    void finished(std::optional<QString> choice);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    QWidget *buildUrlTab();
    QWidget *buildSearchTab();
    QWidget *buildPagination();
    void refreshUrlTab();
    void refreshResults();
    void searchFromField();
    void showPageJumpDialog();
    void choose(const QString &url);
    void leave();

    ImageSelectorOptions m_options;
    QPointer<ImageSearchState> m_search;
    std::optional<QString> m_choice;
    bool m_left = false;

    QTabBar *m_tabs = nullptr;
    QStackedWidget *m_tabPages = nullptr;
    QLineEdit *m_urlField = nullptr;
    QWidget *m_previewBox = nullptr;
    PicturePreview *m_preview = nullptr;
    QPushButton *m_confirm = nullptr;

    QLineEdit *m_queryField = nullptr;
    QStackedWidget *m_results = nullptr;
    QWidget *m_loadingView = nullptr;
    QWidget *m_errorView = nullptr;
    QLabel *m_errorLabel = nullptr;
    QWidget *m_resultView = nullptr;
    QLabel *m_totalLabel = nullptr;
    SearchResultGrid *m_grid = nullptr;
    QWidget *m_pagination = nullptr;
    QPushButton *m_previous = nullptr;
    QPushButton *m_pageButton = nullptr;
    QPushButton *m_next = nullptr;
    QWidget *m_promptView = nullptr;
};

} // namespace vanti::ui
