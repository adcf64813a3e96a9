#include "core/chat/MarkdownDocumentBuilder.h"

#include <QFontMetricsF>
#include <QHash>
#include <QMutex>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>
#include <algorithm>
#include <md4c.h>
#include <vector>

namespace vanti {

namespace {

// Space between top-level blocks, and between the items of a loose list.
constexpr qreal kBlockSpacing = MarkdownDocumentBuilder::BlockSpacing;
constexpr qreal kTightItemSpacing = MarkdownDocumentBuilder::TightItemSpacing;
constexpr qreal kFramePadding = MarkdownDocumentBuilder::FramePadding;
constexpr int kMaxNesting = MarkdownDocumentBuilder::MaxNesting;

void setPixelSize(QTextCharFormat &format, qreal size)
{
    format.setProperty(QTextFormat::FontPixelSize, int(qRound(size)));
}

// Takes the parser's events and writes them into the document through one cursor.
class MarkdownDocumentWriter
{
public:
    MarkdownDocumentWriter(QTextDocument &document, const MarkdownStyle &style,
                           const MarkdownRecording &recording)
        : m_document(document), m_style(style), m_recording(recording), m_cursor(&document)
    {
        QTextCharFormat base;
        base.setFontFamilies({style.normalFamily});
        setPixelSize(base, style.baseSize);
        base.setForeground(style.text);
        m_formats.push_back(base);
        // What stands before the recording in the whole text keeps its distance.
        m_topLevelStarted = recording.started;
    }

    void run(QStringView source)
    {
        m_recording.forEachEvent([&](const MarkdownEvent &e) {
            switch (e.kind()) {
            case MarkdownEvent::EnterBlock: enterBlock(e); break;
            case MarkdownEvent::LeaveBlock: leaveBlock(e); break;
            case MarkdownEvent::EnterSpan: enterSpan(e); break;
            case MarkdownEvent::LeaveSpan: leaveSpan(e); break;
            case MarkdownEvent::Text: text(e, m_recording.textOf(e, source)); break;
            }
        });
    }

    MarkdownDocumentBuilder::Result finish()
    {
        // A document always holds a block after a frame or a table; one left empty at the end
        // would add a blank line.
        if (m_blockPending && m_cursor.block().length() <= 1 &&
            m_cursor.block() == m_document.lastBlock() && m_document.blockCount() > 1) {
            collapseCurrentBlock();
        }
        return std::move(m_result);
    }

private:
    void enterBlock(const MarkdownEvent &e)
    {
        const bool resumed = e.has(MarkdownEvent::Resumed);
        switch (MD_BLOCKTYPE(e.type)) {
        case MD_BLOCK_DOC: break;
        case MD_BLOCK_QUOTE:
            // A quote nested past the limit adds no frame: its blocks go where it stands.
            m_framed.push_back(int(m_frames.size()) < kMaxNesting);
            if (m_framed.back())
                enterFrame(MarkdownDocumentBuilder::QuoteFrame, resumed);
            break;
        case MD_BLOCK_UL:
        case MD_BLOCK_OL: enterList(e); break;
        case MD_BLOCK_LI: enterItem(e); break;
        case MD_BLOCK_HR: {
            QTextBlockFormat format = topFormat();
            format.setProperty(QTextFormat::BlockTrailingHorizontalRulerWidth,
                               QTextLength(QTextLength::PercentageLength, 100));
            newBlock(format);
            m_result.hasRule = true;
            break;
        }
        case MD_BLOCK_H: enterHeading(e.small); break;
        case MD_BLOCK_CODE: {
            m_framed.push_back(true);
            enterFrame(MarkdownDocumentBuilder::CodeBlockFrame, resumed);
            QTextCharFormat code = m_formats.back();
            code.setFontFamilies({m_style.codeFamily});
            code.setFontFixedPitch(true);
            setPixelSize(code, m_style.baseSize * 0.8);
            code.setForeground(m_style.code);
            m_formats.push_back(code);
            QTextBlockFormat format;
            format.setNonBreakableLines(false);
            newBlock(format);
            m_inCode = true;
            m_codeNewlines = 0;
            break;
        }
        case MD_BLOCK_HTML:
        case MD_BLOCK_P: paragraph(); break;
        case MD_BLOCK_TABLE: enterTable(e); break;
        case MD_BLOCK_THEAD: m_inHead = true; break;
        case MD_BLOCK_TBODY: m_inHead = false; break;
        case MD_BLOCK_TR:
            ++m_row;
            m_column = -1;
            break;
        case MD_BLOCK_TH:
        case MD_BLOCK_TD: enterCell(e); break;
        }
    }

    void leaveBlock(const MarkdownEvent &e)
    {
        const bool goesOn = e.has(MarkdownEvent::GoesOn);
        switch (MD_BLOCKTYPE(e.type)) {
        case MD_BLOCK_QUOTE: leaveFramed(goesOn); break;
        case MD_BLOCK_UL:
        case MD_BLOCK_OL:
            if (m_flatLists > 0) {
                --m_flatLists;
                break;
            }
            if (!m_lists.empty())
                m_lists.pop_back();
            if (m_lists.empty())
                m_topLevelStarted = true;
            break;
        case MD_BLOCK_LI:
            if (!m_lists.empty()) {
                // An empty item still shows its marker.
                if (!m_lists.back().itemUsed)
                    itemBlock();
                m_lists.back().itemOpen = false;
            }
            break;
        case MD_BLOCK_H: m_formats.pop_back(); break;
        case MD_BLOCK_CODE:
            // A code block that goes on in the next part: the blank lines before the cut are
            // lines of it (the break after its last line is the one that never makes a line).
            if (goesOn) {
                const QTextBlockFormat line = m_cursor.blockFormat();
                for (; m_codeNewlines > 1; --m_codeNewlines)
                    m_cursor.insertBlock(line, m_formats.back());
            }
            m_inCode = false;
            m_formats.pop_back();
            leaveFramed(goesOn);
            break;
        case MD_BLOCK_TH:
        case MD_BLOCK_TD:
            if (m_inHead)
                m_formats.pop_back();
            break;
        case MD_BLOCK_TABLE:
            m_result.continuesTable = goesOn;
            leaveTable();
            break;
        default: break;
        }
    }

    void enterSpan(const MarkdownEvent &e)
    {
        QTextCharFormat format = m_formats.back();
        switch (MD_SPANTYPE(e.type)) {
        case MD_SPAN_EM:
            format.setFontItalic(true);
            format.setForeground(m_style.emphasis);
            if (!m_style.italicFamily.isEmpty())
                format.setFontFamilies({m_style.italicFamily});
            break;
        case MD_SPAN_STRONG:
            format.setFontWeight(QFont::Bold);
            format.setForeground(m_style.strong);
            if (!m_style.boldFamily.isEmpty())
                format.setFontFamilies({m_style.boldFamily});
            break;
        case MD_SPAN_A: {
            const QString href = linkTarget(attribute(e));
            format.setAnchor(true);
            format.setAnchorHref(href);
            format.setForeground(m_style.link);
            format.setFontUnderline(true);
            break;
        }
        case MD_SPAN_IMG:
            m_imageSource = attribute(e);
            m_imageAlt.clear();
            ++m_inImage;
            break;
        case MD_SPAN_CODE:
            format.setFontFamilies({m_style.codeFamily});
            format.setFontFixedPitch(true);
            setPixelSize(format, m_style.baseSize * 0.8);
            format.setForeground(m_style.code);
            break;
        case MD_SPAN_DEL: format.setFontStrikeOut(true); break;
        default: break;
        }
        m_formats.push_back(format);
    }

    void leaveSpan(const MarkdownEvent &e)
    {
        if (m_formats.size() > 1)
            m_formats.pop_back();
        if (e.type == MD_SPAN_IMG && m_inImage > 0 && --m_inImage == 0)
            insertImage();
    }

    void text(const MarkdownEvent &e, QStringView piece)
    {
        QString shown;
        switch (MD_TEXTTYPE(e.type)) {
        case MD_TEXT_NULLCHAR: shown = QChar(QChar::ReplacementCharacter); break;
        case MD_TEXT_BR: shown = QChar(QChar::LineSeparator); break;
        case MD_TEXT_SOFTBR: shown = QStringLiteral(" "); break;
        case MD_TEXT_ENTITY: shown = MarkdownDocumentBuilder::decodeEntity(piece.toString()); break;
        case MD_TEXT_CODE:
            if (m_inCode) {
                codeText(piece);
                return;
            }
            shown = piece.toString();
            break;
        default: shown = piece.toString(); break;
        }
        if (m_inImage > 0) {
            m_imageAlt += shown;
            return;
        }
        ensureBlock();
        m_cursor.insertText(shown, m_formats.back());
        noteText();
    }

    QString attribute(const MarkdownEvent &e) const
    {
        return e.value < quint32(m_recording.attributes.size())
                   ? m_recording.attributes.at(qsizetype(e.value))
                   : QString();
    }

    struct ListState
    {
        QTextListFormat format;
        QTextList *list = nullptr;
        bool tight = true;
        bool ordered = false;
        bool resumed = false;    // it began before the recording: no item here is its first
        unsigned next = 1;       // the number of the next item
        bool itemOpen = false;   // the current item's first block is still to be filled
        bool itemUsed = false;   // the current item has its first block
    };

    // The margin a block or frame that begins a line of blocks gets. The first one of a
    // recording that does not begin the text has the room the whole text has above it (none
    // right under a frame) noted instead: the view puts it between the documents, and the
    // document itself begins at its first block's edge.
    qreal leadOr(qreal margin, bool frame)
    {
        if (!m_leadPending)
            return margin;
        m_leadPending = false;
        m_result.leading = !frame && m_recording.afterFrame ? 0 : margin;
        return 0;
    }

    QTextBlockFormat topFormat()
    {
        QTextBlockFormat format;
        if (m_topLevelStarted && m_lists.empty() && !m_inFrameStart && !m_inTableCell)
            format.setTopMargin(kBlockSpacing);
        if (m_lists.empty() && !m_inTableCell)
            m_topLevelStarted = true;
        m_inFrameStart = false;
        return format;
    }

    // Starts a new block, or takes the empty one the cursor stands in (the first block of the
    // document, of a frame or of a table cell).
    void newBlock(QTextBlockFormat format)
    {
        const QTextCharFormat &chars = m_formats.back();
        if (!m_inTableCell)
            format.setTopMargin(leadOr(format.topMargin(), false));
        if (m_blockPending) {
            m_cursor.setBlockFormat(format);
            m_cursor.setBlockCharFormat(chars);
        } else {
            m_cursor.insertBlock(format, chars);
        }
        m_blockPending = false;
    }

    void ensureBlock()
    {
        if (!m_lists.empty() && m_lists.back().itemOpen && !m_lists.back().itemUsed) {
            itemBlock();
            return;
        }
        if (m_resumeInItem && !m_lists.empty() && m_lists.back().itemOpen) {
            // The text of an item that began before the recording goes on, as a list item's
            // text does, in from its marker.
            m_resumeInItem = false;
            QTextBlockFormat format;
            format.setIndent(int(m_lists.size()));
            newBlock(format);
            return;
        }
        if (m_blockPending && m_needsBlock)
            newBlock(topFormat());
        m_needsBlock = false;
    }

    void noteText()
    {
        const int block = m_cursor.block().blockNumber();
        if (m_result.firstTextBlock < 0)
            m_result.firstTextBlock = block;
        m_result.lastTextBlock = block;
    }

    void paragraph()
    {
        m_resumeInItem = false;
        if (!m_lists.empty() && m_lists.back().itemOpen) {
            ListState &state = m_lists.back();
            if (!state.itemUsed) {
                itemBlock();
                return;
            }
            // A further paragraph of the item: indented like the item's text.
            QTextBlockFormat format;
            format.setIndent(int(m_lists.size()));
            format.setTopMargin(state.tight ? kTightItemSpacing : kBlockSpacing);
            newBlock(format);
            return;
        }
        newBlock(topFormat());
    }

    void enterHeading(unsigned level)
    {
        static const qreal scales[] = {1.5, 1.3, 1.2, 1.1, 1.0, 1.0};
        QTextCharFormat heading = m_formats.back();
        setPixelSize(heading, m_style.baseSize * scales[qBound(1u, level, 6u) - 1]);
        heading.setFontWeight(QFont::Bold);
        m_formats.push_back(heading);
        m_resumeInItem = false;
        QTextBlockFormat format = topFormat();
        format.setHeadingLevel(int(qBound(1u, level, 6u)));
        newBlock(format);
    }

    // The cursor stands in the empty block a document keeps after a frame or a table: a
    // frame or table that follows right away leaves it empty, and it draws no line.
    void hidePendingBlock()
    {
        if (!(m_blockPending && m_needsBlock) || m_cursor.block().length() > 1)
            return;
        collapseCurrentBlock();
        m_cursor.block().setVisible(false);
    }

    // Gives the empty block under the cursor no height, so that it adds no line.
    void collapseCurrentBlock()
    {
        QTextBlockFormat empty;
        empty.setLineHeight(0, QTextBlockFormat::FixedHeight);
        m_cursor.setBlockFormat(empty);
        QTextCharFormat tiny;
        setPixelSize(tiny, 1);
        m_cursor.setBlockCharFormat(tiny);
    }

    void enterFrame(int kind, bool resumed)
    {
        hidePendingBlock();
        m_resumeInItem = false;
        QTextFrameFormat format;
        format.setPadding(kFramePadding);
        format.setBorder(0);
        format.setProperty(MarkdownDocumentBuilder::FrameKind, kind);
        if (!resumed)
            format.setTopMargin(leadOr(topFormat().topMargin(), true));
        if (!m_lists.empty())
            format.setLeftMargin(m_document.indentWidth() * qreal(m_lists.size()));
        QTextFrame *frame = m_cursor.insertFrame(format);
        m_result.decoratedFrames.append(frame);
        if (resumed)
            ++m_result.resumedFrames;
        m_frames.push_back(frame);
        m_blockPending = true;
        // The first block of a frame that goes on from the part before is not the first of
        // the whole frame: it keeps the margin it has there.
        m_inFrameStart = !resumed;
    }

    // Leaves a quote or a code block, and its frame if it has one.
    void leaveFramed(bool goesOn)
    {
        if (m_framed.empty())
            return;
        const bool framed = m_framed.back();
        m_framed.pop_back();
        if (framed)
            leaveFrame(goesOn);
    }

    void leaveFrame(bool goesOn)
    {
        if (m_frames.empty())
            return;
        QTextFrame *frame = m_frames.back();
        m_frames.pop_back();
        if (goesOn)
            m_result.continuedFrames.append(int(m_result.decoratedFrames.indexOf(frame)));
        m_cursor.setPosition(frame->lastPosition() + 1);
        m_blockPending = true;
        m_needsBlock = true;
        m_inFrameStart = false;
        m_topLevelStarted = true;
    }

    void enterList(const MarkdownEvent &e)
    {
        // Past the limit a list adds no level: its items join the deepest list.
        if (m_lists.size() >= size_t(kMaxNesting)) {
            ++m_flatLists;
            return;
        }
        ListState state;
        const int level = int(m_lists.size()) + 1;
        state.format.setIndent(level);
        state.tight = (e.small & 0xFF) != 0;
        state.resumed = e.has(MarkdownEvent::Resumed);
        if (e.type == MD_BLOCK_OL) {
            // Numbers are written as text hanging where a marker stands, so that a list drawn
            // in parts numbers on in each of them exactly as it does whole.
            state.ordered = true;
            state.next = e.value;
            state.format.setStyle(QTextListFormat::ListStyleUndefined);
            state.format.setNumberSuffix(QString(QChar::fromLatin1(char(e.small >> 8))));
        } else {
            static const QTextListFormat::Style bullets[] = {
                QTextListFormat::ListDisc, QTextListFormat::ListCircle, QTextListFormat::ListSquare};
            state.format.setStyle(bullets[(level - 1) % 3]);
        }
        m_lists.push_back(state);
    }

    void enterItem(const MarkdownEvent &e)
    {
        if (m_lists.empty())
            return;
        ListState &state = m_lists.back();
        state.itemOpen = true;
        state.itemUsed = false;
        m_task = e.small == 0 ? 0 : (e.small == ' ' ? 1 : 2);
        if (e.has(MarkdownEvent::Resumed)) {
            // The item began before: its marker and first block are there.
            state.itemUsed = true;
            ++state.next;
            m_task = 0;
            m_resumeInItem = true;
        }
    }

    // The first block of a list item: a member of the list, with its marker.
    void itemBlock()
    {
        ListState &state = m_lists.back();
        m_resumeInItem = false;
        QTextBlockFormat format;
        const bool firstItem = state.list == nullptr && !state.resumed;
        if (firstItem) {
            // The list as a whole keeps its distance from what comes before it; a nested list
            // sits close under its item.
            if (m_lists.size() == 1) {
                if (m_topLevelStarted && !m_inFrameStart && !m_inTableCell)
                    format.setTopMargin(kBlockSpacing);
            } else {
                format.setTopMargin(kTightItemSpacing);
            }
        } else {
            format.setTopMargin(state.tight ? kTightItemSpacing : kBlockSpacing);
        }
        m_inFrameStart = false;
        if (m_lists.size() == 1 && !m_inTableCell)
            m_topLevelStarted = true;
        if (m_task == 1)
            format.setMarker(QTextBlockFormat::MarkerType::Unchecked);
        else if (m_task == 2)
            format.setMarker(QTextBlockFormat::MarkerType::Checked);
        QTextCharFormat marker = m_formats.back();
        marker.setForeground(m_style.bullet);
        const QTextCharFormat chars = m_formats.back();
        QString number;
        if (state.ordered) {
            number = QString::number(state.next) + state.format.numberSuffix() + QLatin1Char(' ');
            format.setTextIndent(-QFontMetricsF(marker.font()).horizontalAdvance(number));
        }
        m_formats.back() = marker;
        newBlock(format);
        m_formats.back() = chars;
        if (state.list == nullptr)
            state.list = m_cursor.createList(state.format);
        else
            state.list->add(m_cursor.block());
        // createList() takes the block's format over; the marker has to be set again.
        if (m_task != 0) {
            QTextBlockFormat withMarker = m_cursor.blockFormat();
            withMarker.setMarker(format.marker());
            m_cursor.setBlockFormat(withMarker);
        }
        if (state.ordered)
            m_cursor.insertText(number, marker);
        ++state.next;
        state.itemUsed = true;
        m_task = 0;
    }

    void enterTable(const MarkdownEvent &e)
    {
        const int headRows = int(e.small >> 8);
        const int rows = headRows + int(e.value);
        const int columns = int(e.small & 0xFF);
        m_resumeInItem = false;
        QTextTableFormat format;
        format.setBorder(0.8);
        format.setBorderBrush(m_style.tableBorder);
        format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
        format.setBorderCollapse(true);
        format.setCellSpacing(0);
        format.setCellPadding(4);
        format.setHeaderRowCount(headRows);
        if (e.has(MarkdownEvent::Resumed)) {
            m_result.resumesTable = true;
        } else {
            format.setTopMargin(leadOr(topFormat().topMargin(), true));
        }
        if (!m_lists.empty())
            format.setLeftMargin(m_document.indentWidth() * qreal(m_lists.size()));
        if (rows <= 0 || columns <= 0) {
            m_table = nullptr;
            return;
        }
        hidePendingBlock();
        const QList<int> &weights = m_recording.columnWeights;
        if (weights.size() == columns) {
            // A slice of a long table: its columns share out the width as the whole table's
            // widest cells do, the same in every slice (each with the room of its padding, so
            // that a short column keeps its words whole).
            const auto share = [](int weight) { return std::clamp(weight, 3, 60) + 2; };
            qreal total = 0;
            for (const int weight : weights)
                total += share(weight);
            QList<QTextLength> widths;
            for (const int weight : weights)
                widths.append(QTextLength(QTextLength::PercentageLength,
                                          100.0 * share(weight) / total));
            format.setColumnWidthConstraints(widths);
            format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
        }
        m_table = m_cursor.insertTable(rows, columns, format);
        m_row = -1;
        m_column = -1;
    }

    void enterCell(const MarkdownEvent &e)
    {
        ++m_column;
        if (m_inHead) {
            QTextCharFormat head = m_formats.back();
            head.setFontWeight(QFont::Bold);
            head.setForeground(m_style.tableText);
            m_formats.push_back(head);
        }
        if (!m_table || m_row < 0 || m_row >= m_table->rows() || m_column >= m_table->columns())
            return;
        QTextTableCell cell = m_table->cellAt(m_row, m_column);
        m_cursor = cell.firstCursorPosition();
        QTextBlockFormat format;
        switch (MD_ALIGN(e.small)) {
        case MD_ALIGN_CENTER: format.setAlignment(Qt::AlignHCenter); break;
        case MD_ALIGN_RIGHT: format.setAlignment(Qt::AlignRight); break;
        default: format.setAlignment(Qt::AlignLeft); break;
        }
        m_cursor.setBlockFormat(format);
        // The cell's format is the character format of its first block: it carries both the
        // text's look and, with collapsed borders, the cell's own lines.
        QTextTableCellFormat cellFormat;
        cellFormat.merge(m_formats.back());
        cellFormat.setForeground(m_style.tableText);
        cellFormat.setBorder(0.8);
        cellFormat.setBorderBrush(m_style.tableBorder);
        cellFormat.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
        cell.setFormat(cellFormat);
        m_blockPending = false;
        m_inTableCell = true;
    }

    void leaveTable()
    {
        m_inTableCell = false;
        if (!m_table)
            return;
        m_cursor.setPosition(m_table->lastPosition() + 1);
        m_table = nullptr;
        m_blockPending = true;
        m_needsBlock = true;
        m_topLevelStarted = true;
    }

    void codeText(QStringView piece)
    {
        // md4c hands a code block over line by line with its line breaks apart; the break
        // after the last line ends the block and makes no empty line.
        if (piece == QLatin1String("\n")) {
            ++m_codeNewlines;
            return;
        }
        const QTextBlockFormat line = m_cursor.blockFormat();
        for (; m_codeNewlines > 0; --m_codeNewlines)
            m_cursor.insertBlock(line, m_formats.back());
        m_cursor.insertText(piece.toString(), m_formats.back());
        noteText();
    }

    void insertImage()
    {
        ensureBlock();
        QTextCharFormat format = m_formats.back();
        format.setObjectType(MarkdownDocumentBuilder::ImageObjectType);
        format.setProperty(MarkdownDocumentBuilder::ImageSource, m_imageSource);
        format.setProperty(MarkdownDocumentBuilder::ImageAlt, m_imageAlt);
        if (!m_imageAlt.isEmpty())
            format.setToolTip(m_imageAlt);
        m_cursor.insertText(QString(QChar::ObjectReplacementCharacter), format);
        noteText();
        m_result.imageSources.append(m_imageSource);
    }

    static QString linkTarget(QString href)
    {
        // Permissive autolinks come without their scheme.
        if (href.startsWith(QLatin1String("www."), Qt::CaseInsensitive))
            href.prepend(QStringLiteral("http://"));
        else if (!href.contains(QLatin1Char(':')) && href.contains(QLatin1Char('@')) &&
                 !href.contains(QLatin1Char('/')))
            href.prepend(QStringLiteral("mailto:"));
        return href;
    }

    QTextDocument &m_document;
    const MarkdownStyle &m_style;
    const MarkdownRecording &m_recording;
    QTextCursor m_cursor;
    MarkdownDocumentBuilder::Result m_result;
    std::vector<QTextCharFormat> m_formats;
    std::vector<ListState> m_lists;
    std::vector<QTextFrame *> m_frames;
    std::vector<bool> m_framed; // per open quote or code block: whether it has a frame
    int m_flatLists = 0;        // open lists past the nesting limit
    QTextTable *m_table = nullptr;
    int m_row = -1;
    int m_column = -1;
    bool m_inHead = false;
    bool m_inTableCell = false;
    bool m_blockPending = true;      // the cursor stands in an empty block still to be used
    bool m_needsBlock = false;       // text after a frame or a table needs a block of its own
    bool m_topLevelStarted = false;  // a top-level block exists: the next one keeps a distance
    bool m_inFrameStart = false;     // the next block is the first of a frame
    bool m_leadPending = true;       // the first block or frame is still to come
    bool m_resumeInItem = false;     // an item that began before goes on with its own text
    bool m_inCode = false;
    int m_codeNewlines = 0;
    int m_task = 0; // the current item: 0 no task, 1 open, 2 done
    int m_inImage = 0;
    QString m_imageSource;
    QString m_imageAlt;
};

void prepareMarkdownDocument(QTextDocument &document, const MarkdownStyle &style)
{
    document.clear();
    document.setUndoRedoEnabled(false);
    document.setDocumentMargin(0);
    document.setIndentWidth(qRound(style.baseSize * 1.5));
    QFont font;
    font.setFamilies({style.normalFamily});
    font.setPixelSize(int(qRound(style.baseSize)));
    document.setDefaultFont(font);
    QTextOption option = document.defaultTextOption();
    // Between words; only a word longer than the line breaks inside.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document.setDefaultTextOption(option);
}

} // namespace

unsigned MarkdownDocumentBuilder::parserFlags()
{
    return markdownParserFlags();
}

MarkdownDocumentBuilder::Result MarkdownDocumentBuilder::build(QTextDocument &document,
                                                               const QString &markdown,
                                                               const MarkdownStyle &style)
{
    const MarkdownRecording recording = MarkdownRecording::parse(QStringView(markdown));
    if (recording.events.empty() && !markdown.isEmpty()) {
        // md4c gives up only when it runs out of memory: show the text as it is.
        prepareMarkdownDocument(document, style);
        QTextCursor cursor(&document);
        QTextCharFormat plain;
        plain.setForeground(style.text);
        cursor.insertText(markdown, plain);
        return {};
    }
    return replay(document, recording, markdown, style);
}

MarkdownDocumentBuilder::Result MarkdownDocumentBuilder::replay(QTextDocument &document,
                                                                const MarkdownRecording &recording,
                                                                QStringView source,
                                                                const MarkdownStyle &style)
{
    prepareMarkdownDocument(document, style);
    // One edit for the whole build: outside an edit block every insertion lays out its block
    // again to place the cursor (and tells an attached layout), which is quadratic in a long
    // paragraph that arrives in many text runs.
    QTextCursor edit(&document);
    edit.beginEditBlock();
    MarkdownDocumentWriter writer(document, style, recording);
    writer.run(source);
    Result result = writer.finish();
    edit.endEditBlock();
    return result;
}

QString MarkdownDocumentBuilder::decodeEntity(const QString &entity)
{
    // Documents are built on workers too.
    static QMutex lock;
    static QHash<QString, QString> known;
    {
        const QMutexLocker locked(&lock);
        const auto it = known.constFind(entity);
        if (it != known.constEnd())
            return *it;
    }
    QString decoded = entity;
    if (entity.size() > 2 && entity.startsWith(QLatin1Char('&')) &&
        entity.endsWith(QLatin1Char(';'))) {
        bool ok = false;
        uint code = 0;
        if (entity.startsWith(QLatin1String("&#x"), Qt::CaseInsensitive))
            code = entity.mid(3, entity.size() - 4).toUInt(&ok, 16);
        else if (entity.startsWith(QLatin1String("&#")))
            code = entity.mid(2, entity.size() - 3).toUInt(&ok, 10);
        if (ok) {
            const char32_t c = (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
                                   ? char32_t(QChar::ReplacementCharacter)
                                   : char32_t(code);
            decoded = QString::fromUcs4(&c, 1);
        } else if (!entity.startsWith(QLatin1String("&#"))) {
            // Named entities: the rich-text reader knows the whole HTML table. The text is an
            // entity and nothing else (md4c checked its form), so no markup is read here.
            const QString text = QTextDocumentFragment::fromHtml(entity).toPlainText();
            if (!text.isEmpty() && text != entity)
                decoded = text;
        }
    }
    const QMutexLocker locked(&lock);
    if (known.size() < 512)
        known.insert(entity, decoded);
    return decoded;
}

} // namespace vanti
