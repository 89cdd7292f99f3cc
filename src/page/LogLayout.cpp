/*
 * Lays out, paints and hit-tests a text document as one column of blocks inside the root frame, in
 * place of Qt's own layout. After an edit, documentChanged walks the blocks from top to bottom,
 * breaks lines again only where needed, moves the others and stores the size, clip, flow end and
 * check points. Drawing, hit tests and size queries read that state and the positions left in the
 * blocks' QTextLayouts, so they depend on documentChanged having run. A BlockContent attached to
 * each laid-out block tells a real change from a mere touch.
 */
#include "page/LogLayout.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextFrame>
#include <QTextLayout>
#include <QtMath>
#include <climits>
#include <vector>

namespace {

// Qt's document layout computes positions in 26.6 fixed point; the same arithmetic, with its
// truncations and roundings, puts every line on the same fractional y.
struct Fixed {
    // Counts 64ths of a pixel: 96 is 1.5 pixels.
    int v = 0;
    // The cast cuts toward zero: 1.99 pixels is 127.36 sixty-fourths and becomes 127.
    static Fixed FromReal(qreal r) { return {static_cast<int>(r * qreal(64))}; }
    qreal ToReal() const { return qreal(v) / qreal(64); }
    // To the nearest whole pixel, halves upward: 96 (1.5) becomes 128 (2), 95 becomes 64 (1). The
    // mask clears the six fraction bits.
    Fixed Round() const { return {(v + 32) & -64}; }
    Fixed operator+(Fixed o) const { return {v + o.v}; }
    Fixed operator-(Fixed o) const { return {v - o.v}; }
    Fixed operator*(int i) const { return {v * i}; }
    Fixed operator/(int i) const { return {v / i}; }
    Fixed& operator+=(Fixed o) {
        v += o.v;
        return *this;
    }
    auto operator<=>(const Fixed&) const = default;
};

constexpr int kDefaultDpi = 96;

// What a block was last laid out from: its text, the formats of its fragments, of the block
// and of the line break before it, and its direction.
class BlockContent : public QTextBlockUserData {
  public:
    // Formats are kept as indexes into the document's format collection, so comparing them is
    // comparing integers. Fragment lengths are needed too: they show a format change that moved
    // within unchanged text.
    explicit BlockContent(const QTextBlock& block)
        : m_text(block.text()),
          m_blockFormat(block.blockFormatIndex()),
          m_charFormat(block.charFormatIndex()),
          m_direction(block.textDirection()) {
        for (auto it = block.begin(); !it.atEnd(); ++it)
            m_fragments.push_back({it.fragment().length(), it.fragment().charFormatIndex()});
    }
    bool operator==(const BlockContent& o) const {
        return m_text == o.m_text && m_fragments == o.m_fragments &&
               m_blockFormat == o.m_blockFormat && m_charFormat == o.m_charFormat &&
               m_direction == o.m_direction;
    }

  private:
    QString m_text;
    std::vector<std::pair<int, int>> m_fragments;
    int m_blockFormat;
    int m_charFormat;
    Qt::LayoutDirection m_direction;
};

// A band across the whole width, from the top of what changed to its bottom.
struct Band {
    // The edges start out crossed, so the first Add sets both and IsEmpty holds until then.
    qreal top = qreal(INT_MAX);
    qreal bottom = qreal(INT_MIN);
    void Add(qreal from, qreal to) {
        top = qMin(top, from);
        bottom = qMax(bottom, to);
    }
    void Add(const QRectF& rect) { Add(rect.top(), rect.bottom()); }
    bool IsEmpty() const { return bottom < top; }
};

QRectF Everything() {
    return QRectF(QPointF(0, 0), QSizeF(qreal(INT_MAX), qreal(INT_MAX)));
}

// A layout's bounding rectangle is relative to its position; this gives it in document
// coordinates.
QRectF PlacedRect(const QTextLayout* layout) {
    return layout->boundingRect().translated(layout->position());
}

// How a line advances the flow: its height as laid out, its height for the next line's
// position, and how far it sits above that position.
struct LineHeights {
    Fixed height;
    Fixed bottom;
    Fixed adjustment;
};

// The adjustment is subtracted from a line's y, so a negative one moves the line down. With a
// fixed height of 20, an ascent of 12 and no leading it is 12 - 16 = -4, which puts the baseline
// four fifths down the line. With a minimum height of 20 and a line of 15 it is -5, so the extra
// space lies above the text.
LineHeights HeightsOf(const QTextBlockFormat& format, const QTextLine& line, qreal scaling) {
    const qreal height = line.height();
    const int type = format.lineHeightType();
    const qreal rawHeight = qCeil(line.ascent() + line.descent() + line.leading());
    LineHeights h;
    h.height = Fixed::FromReal(format.lineHeight(rawHeight, scaling));
    h.bottom = Fixed::FromReal(format.lineHeight(height, scaling));
    if (type == QTextBlockFormat::FixedHeight)
        h.adjustment =
            Fixed::FromReal(line.ascent() + qMax(line.leading(), qreal(0))) - (h.height * 4) / 5;
    else if (type == QTextBlockFormat::MinimumHeight)
        h.adjustment = Fixed::FromReal(height) - h.height;
    return h;
}

}  // namespace

CLogLayout::CLogLayout(QTextDocument* document) : QAbstractTextDocumentLayout(document) {
    // The text control reads the cursor's width from here, as from Qt's layout.
    setProperty("cursorWidth", 1);
}

void CLogLayout::Install(QTextEdit* view) {
    auto* layout = new CLogLayout(view->document());
    // Before the layout is installed, which lays the document out: fonts resolve for the
    // viewport, as with the view's own layout.
    layout->setPaintDevice(view->viewport());
    // The document takes ownership of the layout and deletes the one it had.
    view->document()->setDocumentLayout(layout);
}

// QTextOption has no equality operator, so its parts are compared one by one. A setting that
// influences line breaking has to be compared here as well as collected in CurrentSettings, or
// changing it would leave old lines in place.
bool CLogLayout::Settings::operator==(const Settings& other) const {
    return pageWidth == other.pageWidth && rootFormat == other.rootFormat &&
           option.alignment() == other.option.alignment() &&
           option.flags() == other.option.flags() && option.wrapMode() == other.option.wrapMode() &&
           option.textDirection() == other.option.textDirection() &&
           option.tabs() == other.option.tabs() &&
           option.tabStopDistance() == other.option.tabStopDistance() &&
           option.useDesignMetrics() == other.option.useDesignMetrics() && font == other.font &&
           indentWidth == other.indentWidth && dpiY == other.dpiY;
}

CLogLayout::Settings CLogLayout::CurrentSettings() const {
    const QTextDocument* doc = document();
    Settings s;
    s.pageWidth = doc->pageSize().width();
    s.rootFormat = doc->rootFrame()->frameFormat();
    s.option = doc->defaultTextOption();
    s.font = doc->defaultFont();
    s.indentWidth = doc->indentWidth();
    // 0 stands for no paint device; documentChanged then leaves lengths unscaled.
    s.dpiY = paintDevice() != nullptr ? paintDevice()->logicalDpiY() : 0;
    return s;
}

bool CLogLayout::CanLayout() const {
    return document()->isLayoutEnabled() && !document()->pageSize().isNull();
}

// Walks the whole document even for a small edit, because a block that grows or shrinks moves
// those below it. Breaking lines is the costly part and is limited to blocks that need it; for the
// rest only the position changes and their line heights are added up again.
void CLogLayout::documentChanged(int from, int /*charsRemoved*/, int charsAdded) {
    if (!CanLayout()) return;
    QTextDocument* doc = document();
    const Settings settings = CurrentSettings();
    const bool everything = !m_bLaidOut || !(settings == m_Settings);
    m_Settings = settings;

    const int dpi = settings.dpiY;
    // Frame lengths are given for 96 dpi: a margin of 4 becomes 6 at 144 dpi.
    auto toDevice = [dpi](qreal value) {
        return dpi != 0 ? value * dpi / qreal(kDefaultDpi) : value;
    };
    const qreal scaling = dpi != 0 && dpi != kDefaultDpi ? qreal(dpi) / qreal(kDefaultDpi) : 1;

    // The root frame's box.
    const QTextFrameFormat& frame = settings.rootFormat;
    const Fixed topMargin = Fixed::FromReal(toDevice(frame.topMargin())).Round();
    const Fixed bottomMargin = Fixed::FromReal(toDevice(frame.bottomMargin())).Round();
    const Fixed leftMargin = Fixed::FromReal(toDevice(frame.leftMargin())).Round();
    const Fixed rightMargin = Fixed::FromReal(toDevice(frame.rightMargin())).Round();
    const Fixed border = Fixed::FromReal(toDevice(frame.border())).Round();
    const Fixed padding = Fixed::FromReal(toDevice(frame.padding())).Round();
    // A frame without a width of its own takes the page width, a percentage takes its share of it.
    // A negative page width counts as 0 here and turns wrapping off further down.
    const Fixed width = Fixed::FromReal(frame.width().value(qMax(qreal(0), settings.pageWidth)));
    // With a page 400 wide, margins of 4 and no border or padding, the contents are 392 wide and
    // run from x 4 to 396.
    const Fixed contentsWidth = width - (border + padding) * 2 - leftMargin - rightMargin;
    const Fixed xLeft = leftMargin + border + padding;
    const Fixed xRight = xLeft + contentsWidth;
    Fixed y = topMargin + border + padding;
    // The right edge of the widest line, which can pass the contents width when a line cannot be
    // broken.
    Fixed usedWidth;

    m_CheckPoints.clear();
    // This first entry makes back() valid in the loop and lets draw stop at once when the clip
    // ends above the text.
    m_CheckPoints.push_back({y.v, 0});

    // The blocks the edit touched are those Qt's layout lays out again (the one that starts
    // where the edit ends included); only those among them whose content differs from what
    // they were laid out from are laid out again here.
    const int touchedTo = from + charsAdded;
    // Qt's layout drops the lines of the blocks from the one at `from` to the one holding the
    // edit's last character; a hidden block among them keeps none, and so takes no points.
    const int clearedFrom = doc->findBlock(from).position();
    const int clearedTo = doc->findBlock(qMax(0, touchedTo - 1)).position();

    Band changed;
    QTextBlockFormat previousFormat;
    bool first = true;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        const bool touched =
            block.position() + block.length() > from && block.position() <= touchedTo;
        const QTextBlockFormat format = block.blockFormat();
        const bool hasPrevious = !first;
        first = false;
        // Qt's layout notes where the flow is every 2000 pixels; its paint stops there.
        if (qAbs(y.v - m_CheckPoints.back().y) > 2000 * 64)
            m_CheckPoints.push_back({y.v, block.position()});
        QTextLayout* layout = block.layout();
        if (!block.isVisible()) {
            if (block.position() >= clearedFrom && block.position() <= clearedTo)
                layout->clearLayout();
            block.setUserData(nullptr);  // laid out afresh once shown
            // A hidden block takes no height, but its bottom margin still competes with the top
            // margin of the block after it.
            previousFormat = format;
            continue;
        }
        if (hasPrevious) {
            // Neighbouring margins collapse into the larger one: 6 below and 10 above give 10, not
            // 16. The first block's top margin is left out.
            qreal margin = qMax(format.topMargin(), previousFormat.bottomMargin());
            if (margin > 0 && dpi != 0) margin *= qreal(dpi) / qreal(kDefaultDpi);
            y += Fixed::FromReal(margin);
        }
        previousFormat = format;

        const Qt::LayoutDirection dir = block.textDirection();
        // Room for the return arrow that marks a paragraph's end when separators are shown. It
        // goes on the side where lines end, the indent on the side where they start, so the two
        // swap for right-to-left text.
        Fixed extraMargin;
        if (settings.option.flags() & QTextOption::AddSpaceForLineAndParagraphSeparators)
            extraMargin = Fixed::FromReal(
                QFontMetricsF(block.charFormat().font()).horizontalAdvance(QChar(0x21B5)));
        Fixed indent;
        if (format.indent() != 0)
            indent = Fixed::FromReal(qreal(format.indent()) * scaling * doc->indentWidth());
        const Fixed totalLeftMargin =
            Fixed::FromReal(format.leftMargin()) + (dir == Qt::RightToLeft ? extraMargin : indent);
        const Fixed totalRightMargin =
            Fixed::FromReal(format.rightMargin()) + (dir == Qt::RightToLeft ? indent : extraMargin);

        // Read before the block is moved and its lines are dropped; the old place has to be
        // repainted as well as the new one.
        const QPointF oldPosition = layout->position();
        const bool hadLines = layout->lineCount() > 0;
        const QRectF oldRect = hadLines ? PlacedRect(layout) : QRectF();
        layout->setPosition(QPointF(xLeft.ToReal(), y.ToReal()));

        bool relayout = everything || !hadLines;
        if (!relayout && touched) {
            // The cast gives null for a block without a snapshot, such as one that was hidden, and
            // that counts as changed.
            const auto* kept = dynamic_cast<const BlockContent*>(block.userData());
            relayout = kept == nullptr || !(*kept == BlockContent(block));
        }
        Fixed bottom;
        if (relayout) {
            // A copy for each block, so that its direction, tabs, alignment and wrap mode do not
            // carry over to the next.
            QTextOption option = settings.option;
            option.setTextDirection(dir);
            option.setTabs(format.tabPositions());
            Qt::Alignment align = settings.option.alignment();
            if (format.hasProperty(QTextFormat::BlockAlignment)) align = format.alignment();
            // Turns leading and trailing alignment into left and right for the block's direction.
            option.setAlignment(QStyle::visualAlignment(dir, align));
            if (format.nonBreakableLines() || settings.pageWidth < 0)
                option.setWrapMode(QTextOption::ManualWrap);
            layout->setTextOption(option);
            // Read once before the loop: the fallback below leaves the option at WordWrap, yet
            // later lines that do not fit must still be broken anywhere.
            const bool wordOrAnywhere =
                option.wrapMode() == QTextOption::WrapAtWordBoundaryOrAnywhere;

            // Line positions are relative to the block's top, while y moves on with each line.
            const Fixed blockY = y;
            const Fixed l = xLeft + totalLeftMargin;
            const Fixed r = xRight - totalRightMargin;
            // Drops the old lines. createLine then hands out lines until the text is used up, and
            // gives one line even for an empty block, so blank lines keep their height.
            layout->beginLayout();
            bool firstLine = true;
            for (QTextLine line = layout->createLine(); line.isValid();
                 line = layout->createLine()) {
                line.setLeadingIncluded(true);
                // Clamping keeps negative block margins from widening a line past the contents
                // box. The text indent comes after it and may still do so.
                Fixed left = qMax(xLeft, l);
                Fixed right = qMin(xRight, r);
                if (firstLine) {
                    const Fixed textIndent = Fixed::FromReal(format.textIndent());
                    if (dir == Qt::LeftToRight)
                        left += textIndent;
                    else
                        right = right - textIndent;
                    firstLine = false;
                }
                line.setLineWidth((right - left).ToReal());
                if (Fixed::FromReal(line.naturalTextWidth()) > right - left) {
                    // As Qt's layout does for a line that will not fit: once more, then
                    // broken anywhere and at least as wide as its text.
                    line.setLineWidth((right - left).ToReal());
                    if (Fixed::FromReal(line.naturalTextWidth()) > right - left) {
                        if (wordOrAnywhere) {
                            option.setWrapMode(QTextOption::WrapAnywhere);
                            layout->setTextOption(option);
                        }
                        // Text that cannot be broken even so gets a line as wide as itself; it
                        // sticks out and widens the document through usedWidth.
                        line.setLineWidth(
                            qMax<qreal>(line.naturalTextWidth(), (right - left).ToReal()));
                        if (wordOrAnywhere) {
                            // The layout keeps the option it was last given, so it has to be set
                            // back before the next line is created.
                            option.setWrapMode(QTextOption::WordWrap);
                            layout->setTextOption(option);
                        }
                    }
                }
                const LineHeights h = HeightsOf(format, line, scaling);
                // Both coordinates are relative to the layout's position, which is at xLeft and
                // blockY. With the block at 4, the flow at 20 and no adjustment, the line goes to
                // y 16.
                line.setPosition(
                    QPointF((left - xLeft).ToReal(), (y - blockY - h.adjustment).ToReal()));
                bottom = y + h.bottom;
                y += h.height;
                usedWidth = qMax(usedWidth, Fixed::FromReal(line.x() + line.naturalTextWidth()) +
                                                totalRightMargin);
            }
            layout->endLayout();
            // The block owns its user data and deletes the snapshot this one replaces.
            block.setUserData(new BlockContent(block));
        } else {
            // The lines keep their places inside the block, so moving the layout moved them too.
            // Their heights and widths must be counted just as in the branch above, or the
            // following blocks would shift depending on which branch ran.
            for (int i = 0; i < layout->lineCount(); ++i) {
                const QTextLine line = layout->lineAt(i);
                usedWidth = qMax(usedWidth, Fixed::FromReal(line.x() + line.naturalTextWidth()) +
                                                totalRightMargin);
                const LineHeights h = HeightsOf(format, line, scaling);
                bottom = y + h.bottom;
                y += h.height;
            }
        }
        // `bottom` belongs to the last line and can lie below y where the two line heights differ;
        // the next block must start beneath both. It is 0 for a block without lines and then has
        // no effect.
        y = qMax(y, bottom);
        // A block that only moved needs repainting too, at its old place and its new one.
        if (relayout || layout->position() != oldPosition) {
            if (hadLines) changed.Add(oldRect);
            changed.Add(PlacedRect(layout));
        }
    }

    const Fixed marginWidth = (border + padding) * 2 + leftMargin + rightMargin;
    // At least the contents width, more if a line sticks out, plus the frame's own space on both
    // sides.
    const QSizeF size((qMax(contentsWidth, usedWidth) + marginWidth).ToReal(),
                      (y + border + padding + bottomMargin).ToReal());
    m_ClipRect =
        QRectF(QPointF(0, 0), size).adjusted(leftMargin.ToReal(), 0, -rightMargin.ToReal(), 0);
    const bool wasLaidOut = m_bLaidOut;
    const QSizeF oldSize = m_Size;
    m_bLaidOut = true;
    m_Size = size;
    // Lines gone from the end leave their place to the margin or to nothing.
    const qreal flowEnd = y.ToReal();
    // If the flow end drops from 100 to 52 and the height from 104 to 56, the band from 52 to 104
    // is repainted, which wipes the lines that are gone.
    if (flowEnd != m_FlowEnd)
        changed.Add(qMin(flowEnd, m_FlowEnd), qMax(size.height(), oldSize.height()));
    m_FlowEnd = flowEnd;
    // Sent after the new state is stored, so a receiver that asks for documentSize gets the new
    // size.
    if (size != oldSize) emit documentSizeChanged(size);
    if (everything || !wasLaidOut || size.width() != oldSize.width())
        emit update(Everything());
    else if (!changed.IsEmpty())
        emit update(QRectF(0, changed.top, qreal(INT_MAX), changed.bottom - changed.top));
}

// Block layouts already sit at document coordinates, so they are drawn with a zero offset. The
// painter is expected to be translated for scrolling by the caller.
void CLogLayout::draw(QPainter* painter, const PaintContext& context) {
    if (!m_bLaidOut) return;
    const QRectF& clip = context.clip;
    if (clip.isValid() && (0 > clip.bottom() || m_Size.height() < clip.top() || 0 > clip.right() ||
                           m_Size.width() < clip.left()))
        return;
    // Painting stops at the first of the layout's notes at or below the clip's bottom.
    int stop = INT_MAX;
    if (clip.isValid()) {
        // With points at 4, 2010 and 4020 pixels and a clip ending at 1500, painting stops before
        // the block noted at 2010. If no point lies that low, `stop` keeps its maximum and the
        // blocks are walked to the end.
        const int bottom = Fixed::FromReal(clip.bottom()).v;
        for (const CheckPoint& point : m_CheckPoints) {
            if (point.y >= bottom) {
                stop = point.position;
                break;
            }
        }
    }
    // Keeps text that sticks out from being painted over the frame's side margins.
    const QRectF layoutClip = clip.isValid() ? (clip & m_ClipRect) : m_ClipRect;
    const int cursorWidth = property("cursorWidth").toInt();
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        const int position = block.position();
        if (position >= stop) break;
        const QTextLayout* layout = block.layout();
        const QRectF rect = PlacedRect(layout);
        if (!block.isVisible() ||
            (clip.isValid() && (rect.bottom() < clip.y() || rect.top() > clip.bottom())))
            continue;

        const int length = block.length();
        QList<QTextLayout::FormatRange> selections;
        for (const Selection& range : context.selections) {
            // Offsets become relative to the block and may reach beyond it: for a block at 100
            // with length 20, a selection from 90 to 110 gives start -10 and end 10, which passes
            // the test below.
            const int start = range.cursor.selectionStart() - position;
            const int end = range.cursor.selectionEnd() - position;
            if (start < length && end > 0 && end > start) {
                selections.append({start, end - start, range.format});
            } else if (!range.cursor.hasSelection() &&
                       range.format.hasProperty(QTextFormat::FullWidthSelection) &&
                       block.contains(range.cursor.position())) {
                // The whole line of the cursor, its line break included at the block's end.
                const QTextLine line =
                    layout->lineForTextPosition(range.cursor.position() - position);
                QTextLayout::FormatRange whole{line.textStart(), line.textLength(), range.format};
                if (whole.start + whole.length == length - 1) ++whole.length;
                selections.append(whole);
            }
        }

        const QPen oldPen = painter->pen();
        painter->setPen(context.palette.color(QPalette::Text));
        layout->draw(painter, QPointF(), selections, layoutClip);
        // A cursor position of -1 means no cursor. Values below it point into the input method's
        // uncommitted text: -2 is its start, and -5 is 3 characters in.
        if ((context.cursorPosition >= position && context.cursorPosition < position + length) ||
            (context.cursorPosition < -1 && !layout->preeditAreaText().isEmpty())) {
            const int cursor = context.cursorPosition < -1
                                   ? layout->preeditAreaPosition() - (context.cursorPosition + 2)
                                   : context.cursorPosition - position;
            layout->drawCursor(painter, QPointF(), cursor, cursorWidth);
        }
        painter->setPen(oldPen);
    }
}

int CLogLayout::hitTest(const QPointF& point, Qt::HitTestAccuracy accuracy) const {
    // The order matters: comparisons below rely on Before and After ranking under Inside, and
    // Inside under Exact.
    enum Hit { Before, After, Inside, Exact };
    Hit hit = Before;
    int position = 0;
    const QTextLayout* hitLayout = nullptr;
    if (m_bLaidOut) {
        const QTextDocument* doc = document();
        // Qt's layout takes the point in 26.6 fixed point.
        const QPointF p(Fixed::FromReal(point.x()).ToReal(), Fixed::FromReal(point.y()).ToReal());
        position = doc->begin().position();
        for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
            const QTextLayout* layout = block.layout();
            const QRectF rect = PlacedRect(layout);
            int pos = block.position();
            Hit blockHit = Inside;
            // The top margin counts as part of the block, so a point in it hits this block rather
            // than the gap before it.
            if (p.y() < rect.top() - block.blockFormat().topMargin()) {
                blockHit = Before;
            } else if (p.y() > rect.bottom()) {
                blockHit = After;
                pos += block.length();
            } else {
                hitLayout = layout;
                const QPointF inLayout = p - layout->position();
                int offset = 0;
                for (int i = 0; i < layout->lineCount(); ++i) {
                    const QTextLine line = layout->lineAt(i);
                    const QRectF lr = line.naturalTextRect();
                    // Between two lines the offset stays at the end of the upper one; below the
                    // last line it is that line's end.
                    if (lr.top() > inLayout.y()) {
                        offset = qMin(offset, line.textStart());
                    } else if (lr.bottom() <= inLayout.y()) {
                        offset = qMax(offset, line.textStart() + line.textLength());
                    } else {
                        // Beside the text of a line the hit stays Inside: a fuzzy test gets the
                        // nearest position, an exact test gets -1.
                        if (lr.left() <= inLayout.x() && lr.right() >= inLayout.x())
                            blockHit = Exact;
                        offset =
                            line.xToCursor(inLayout.x(), accuracy == Qt::ExactHit
                                                             ? QTextLine::CursorOnCharacter
                                                             : QTextLine::CursorBetweenCharacters);
                        break;
                    }
                }
                pos += offset;
            }
            if (blockHit >= Inside) {
                hit = blockHit;
                position = pos;
                break;
            }
            // For a point between blocks, the one above moves the position to its end, which is
            // where the next block starts. The block below then changes nothing, so the result is
            // its start.
            if ((blockHit == Before && pos < position) || (blockHit == After && pos > position)) {
                position = pos;
                hit = blockHit;
            }
        }
    } else {
        hit = After;
    }
    if (accuracy == Qt::ExactHit && hit < Exact) return -1;
    // Uncommitted input text counts in the layout's offsets but not in the document's length, so
    // the limit grows by its size.
    int lastPosition = document()->rootFrame()->lastPosition();
    if (hitLayout != nullptr) lastPosition += hitLayout->preeditAreaText().size();
    return qBound(0, position, lastPosition);
}

int CLogLayout::pageCount() const {
    const QSizeF page = document()->pageSize();
    // A negative page height means one page without an end. Otherwise a started page counts in
    // full: 2500 on pages of 1000 gives 3.
    if (page.height() < 0) return 1;
    return qCeil(m_Size.height() / page.height());
}

QSizeF CLogLayout::documentSize() const {
    return m_Size;
}

QRectF CLogLayout::frameBoundingRect(QTextFrame* frame) const {
    // Only the root frame has a place in this layout; other frames get an empty rectangle.
    if (!CanLayout() || frame != document()->rootFrame()) return QRectF();
    return QRectF(QPointF(0, 0), m_Size);
}

QRectF CLogLayout::blockBoundingRect(const QTextBlock& block) const {
    if (!CanLayout() || !block.isValid() || !block.isVisible()) return QRectF();
    const QTextLayout* layout = block.layout();
    QRectF rect = layout->boundingRect();
    // Puts the rectangle's corner at the block's position, dropping any offset its lines have
    // inside the block. PlacedRect keeps that offset, so the two can differ for an indented block.
    rect.moveTopLeft(layout->position());
    return rect;
}
