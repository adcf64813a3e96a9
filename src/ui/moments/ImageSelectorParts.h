#pragma once

#include "core/moments/PhotoSearchClient.h"

#include <QWidget>

namespace vanti::ui {

// The URL tab's preview: the picture at the typed address filling a box 200 high, an arc while
// it loads, a red error sign with "Image load failed" when it cannot be loaded. Only http and
// https addresses are fetched; any other text shows the error at once and is never read.
class PicturePreview : public QWidget
{
    Q_OBJECT
public:
    explicit PicturePreview(QWidget *parent = nullptr);

    void setUrl(const QString &url);
    QString url() const { return m_url; }
    // Whether the preview shows the error (the address cannot be, or may not be, loaded).
    bool showsError() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_url;
};

// The search results as cards of the given aspect ratio in 2 or 3 columns, 8 apart: the small
// picture above, the description (or "Image") and the author below. A click on a card emits
// its index.
class SearchResultGrid : public QWidget
{
    Q_OBJECT
public:
    SearchResultGrid(double aspectRatio, QWidget *parent = nullptr);

    void setPhotos(const QList<FoundPhoto> &photos);
    int columns() const;
    // The card of a result, in the grid's coordinates.
    QRect cellRect(int index) const;
    int indexAt(const QPoint &point) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

Q_SIGNALS:
    void photoClicked(int index);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QSizeF cellSize(int width) const;

    double m_ratio;
    QList<FoundPhoto> m_photos;
};

} // namespace vanti::ui
