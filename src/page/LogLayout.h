// The log view's document layout: it places blocks exactly where Qt's own document layout
// places them, but lays out again only the blocks whose text or formats changed, so that an
// entry which rewrites some lines of the one before does not shape the lines left alone.

#pragma once

#include <QAbstractTextDocumentLayout>
#include <QFont>
#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QTextFrameFormat>
#include <QTextOption>

class QTextEdit;

// The document it serves holds plain blocks in the root frame, as the log writes them: no
// tables, child frames, lists, floats, images, block backgrounds or pages.
class CLogLayout : public QAbstractTextDocumentLayout {
    Q_OBJECT

  public:
    explicit CLogLayout(QTextDocument* document);

    // Installs a layout on the view's document, drawing for the view's viewport.
    static void Install(QTextEdit* view);

    void draw(QPainter* painter, const PaintContext& context) override;
    int hitTest(const QPointF& point, Qt::HitTestAccuracy accuracy) const override;
    int pageCount() const override;
    QSizeF documentSize() const override;
    QRectF frameBoundingRect(QTextFrame* frame) const override;
    QRectF blockBoundingRect(const QTextBlock& block) const override;

  protected:
    void documentChanged(int from, int charsRemoved, int charsAdded) override;

  private:
    // What every block's layout depends on beside its own text and formats.
    struct Settings {
        qreal pageWidth = 0;
        QTextFrameFormat rootFormat;
        QTextOption option;
        QFont font;
        qreal indentWidth = 0;
        int dpiY = 0;
        bool operator==(const Settings& other) const;
    };
    Settings CurrentSettings() const;
    bool CanLayout() const;

    // Where the flow was at a block, in 26.6 fixed point, as Qt's layout notes it.
    struct CheckPoint {
        int y;
        int position;
    };

    bool m_bLaidOut = false;
    Settings m_Settings;
    QSizeF m_Size;
    qreal m_FlowEnd = 0;  // the last block's bottom
    QRectF m_ClipRect;    // the root frame within its left and right margins
    QList<CheckPoint> m_CheckPoints;
};
