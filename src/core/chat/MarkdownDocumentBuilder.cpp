#include "core/chat/MarkdownDocumentBuilder.h"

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

QString attributeText(const MD_ATTRIBUTE &attribute)
{
    QString text;
    if (!attribute.text || attribute.size == 0)
        return text;
    if (!attribute.substr_types) {
        return QString::fromUtf8(attribute.text, qsizetype(attribute.size));
    }
    for (int i = 0; attribute.substr_offsets[i] < attribute.size; ++i) {
        const MD_OFFSET from = attribute.substr_offsets[i];
        const MD_OFFSET to = attribute.substr_offsets[i + 1];
        const QString part = QString::fromUtf8(attribute.text + from, qsizetype(to - from));
        switch (attribute.substr_types[i]) {
        case MD_TEXT_NULLCHAR: text += QChar(QChar::ReplacementCharacter); break;
        case MD_TEXT_ENTITY: text += MarkdownDocumentBuilder::decodeEntity(part); break;
        default: text += part; break;
        }
    }
    return text;
}

// Receives md4c's events and writes them into the document through one cursor.
class MarkdownDocumentWriter
{
public:
    MarkdownDocumentWriter(QTextDocument &document, const MarkdownStyle &style,
                           const MarkdownDocumentBuilder::Slice *slice)
        : m_document(document), m_style(style), m_slice(slice), m_cursor(&document)
    {
        QTextCharFormat base;
        base.setFontFamilies({style.normalFamily});
        setPixelSize(base, style.baseSize);
        base.setForeground(style.text);
        m_formats.push_back(base);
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

    int enterBlock(MD_BLOCKTYPE type, void *detail)
    {
        switch (type) {
        case MD_BLOCK_DOC: break;
        case MD_BLOCK_QUOTE:
            // A quote nested past the limit adds no frame: its blocks go where it stands.
            m_framed.push_back(int(m_frames.size()) < kMaxNesting);
            if (m_framed.back())
                enterFrame(MarkdownDocumentBuilder::QuoteFrame);
            break;
        case MD_BLOCK_UL:
        case MD_BLOCK_OL: enterList(type, detail); break;
        case MD_BLOCK_LI: enterItem(static_cast<MD_BLOCK_LI_DETAIL *>(detail)); break;
        case MD_BLOCK_HR: {
            QTextBlockFormat format = topFormat();
            format.setProperty(QTextFormat::BlockTrailingHorizontalRulerWidth,
                               QTextLength(QTextLength::PercentageLength, 100));
            newBlock(format);
            m_result.hasRule = true;
            break;
        }
        case MD_BLOCK_H: enterHeading(static_cast<MD_BLOCK_H_DETAIL *>(detail)->level); break;
        case MD_BLOCK_CODE: {
            m_framed.push_back(true);
            enterFrame(MarkdownDocumentBuilder::CodeBlockFrame);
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
        case MD_BLOCK_TABLE: enterTable(static_cast<MD_BLOCK_TABLE_DETAIL *>(detail)); break;
        case MD_BLOCK_THEAD: m_inHead = true; break;
        case MD_BLOCK_TBODY: m_inHead = false; break;
        case MD_BLOCK_TR:
            ++m_row;
            m_column = -1;
            break;
        case MD_BLOCK_TH:
        case MD_BLOCK_TD: enterCell(static_cast<MD_BLOCK_TD_DETAIL *>(detail)); break;
        }
        return 0;
    }

    int leaveBlock(MD_BLOCKTYPE type, void *)
    {
        switch (type) {
        case MD_BLOCK_QUOTE: leaveFramed(); break;
        case MD_BLOCK_UL:
        case MD_BLOCK_OL:
            if (m_flatLists > 0) {
                --m_flatLists;
                break;
            }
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
            m_inCode = false;
            m_formats.pop_back();
            leaveFramed();
            break;
        case MD_BLOCK_TH:
        case MD_BLOCK_TD:
            if (m_inHead)
                m_formats.pop_back();
            break;
        case MD_BLOCK_TABLE: leaveTable(); break;
        default: break;
        }
        return 0;
    }

    int enterSpan(MD_SPANTYPE type, void *detail)
    {
        QTextCharFormat format = m_formats.back();
        switch (type) {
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
            const QString href = linkTarget(*static_cast<MD_SPAN_A_DETAIL *>(detail));
            format.setAnchor(true);
            format.setAnchorHref(href);
            format.setForeground(m_style.link);
            format.setFontUnderline(true);
            break;
        }
        case MD_SPAN_IMG: {
            const auto *image = static_cast<MD_SPAN_IMG_DETAIL *>(detail);
            m_imageSource = attributeText(image->src);
            m_imageAlt.clear();
            ++m_inImage;
            break;
        }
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
        return 0;
    }

    int leaveSpan(MD_SPANTYPE type, void *)
    {
        m_formats.pop_back();
        if (type == MD_SPAN_IMG && --m_inImage == 0)
            insertImage();
        return 0;
    }

    int text(MD_TEXTTYPE type, const MD_CHAR *data, MD_SIZE size)
    {
        const QString piece = QString::fromUtf8(data, qsizetype(size));
        QString shown;
        switch (type) {
        case MD_TEXT_NULLCHAR: shown = QChar(QChar::ReplacementCharacter); break;
        case MD_TEXT_BR: shown = QChar(QChar::LineSeparator); break;
        case MD_TEXT_SOFTBR: shown = QStringLiteral(" "); break;
        case MD_TEXT_ENTITY: shown = MarkdownDocumentBuilder::decodeEntity(piece); break;
        case MD_TEXT_CODE:
            if (m_inCode) {
                codeText(piece);
                return 0;
            }
            shown = piece;
            break;
        default: shown = piece; break;
        }
        if (m_inImage > 0) {
            m_imageAlt += shown;
            return 0;
        }
        ensureBlock();
        m_cursor.insertText(shown, m_formats.back());
        return 0;
    }

private:
    struct ListState
    {
        QTextListFormat format;
        QTextList *list = nullptr;
        bool tight = true;
        bool ordered = false;
        unsigned next = 1;       // the number of the next item
        bool manualNumbers = false; // a list that does not start at 1 writes its numbers
        bool itemOpen = false;   // the current item's first block is still to be filled
        bool itemUsed = false;   // the current item has its first block
    };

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
    void newBlock(const QTextBlockFormat &format)
    {
        const QTextCharFormat &chars = m_formats.back();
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
        if (m_blockPending && m_needsBlock)
            newBlock(topFormat());
        m_needsBlock = false;
    }

    void paragraph()
    {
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
        QTextBlockFormat format = topFormat();
        format.setHeadingLevel(int(level));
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

    void enterFrame(int kind)
    {
        hidePendingBlock();
        QTextFrameFormat format;
        format.setPadding(kFramePadding);
        format.setBorder(0);
        format.setProperty(MarkdownDocumentBuilder::FrameKind, kind);
        const QTextBlockFormat spacing = topFormat();
        format.setTopMargin(spacing.topMargin());
        if (!m_lists.empty())
            format.setLeftMargin(m_document.indentWidth() * qreal(m_lists.size()));
        QTextFrame *frame = m_cursor.insertFrame(format);
        m_result.decoratedFrames.append(frame);
        m_frames.push_back(frame);
        m_blockPending = true;
        m_inFrameStart = true;
    }

    // Leaves a quote or a code block, and its frame if it has one.
    void leaveFramed()
    {
        if (m_framed.empty())
            return;
        const bool framed = m_framed.back();
        m_framed.pop_back();
        if (framed)
            leaveFrame();
    }

    void leaveFrame()
    {
        if (m_frames.empty())
            return;
        QTextFrame *frame = m_frames.back();
        m_frames.pop_back();
        m_cursor.setPosition(frame->lastPosition() + 1);
        m_blockPending = true;
        m_needsBlock = true;
        m_inFrameStart = false;
        m_topLevelStarted = true;
    }

    void enterList(MD_BLOCKTYPE type, void *detail)
    {
        // Past the limit a list adds no level: its items join the deepest list.
        if (m_lists.size() >= size_t(kMaxNesting)) {
            ++m_flatLists;
            return;
        }
        ListState state;
        const bool sliced = m_slice && m_slice->listItems && m_lists.empty();
        const int level = int(m_lists.size()) + 1;
        state.format.setIndent(level);
        if (type == MD_BLOCK_OL) {
            const auto *ol = static_cast<MD_BLOCK_OL_DETAIL *>(detail);
            state.ordered = true;
            state.tight = ol->is_tight != 0;
            state.next = ol->start;
            state.manualNumbers = ol->start != 1;
            state.format.setStyle(state.manualNumbers ? QTextListFormat::ListStyleUndefined
                                                      : QTextListFormat::ListDecimal);
            state.format.setNumberSuffix(QString(QChar::fromLatin1(ol->mark_delimiter)));
            if (sliced) {
                // Items of a long list go on with its numbers in every slice of it.
                state.next = m_slice->firstNumber;
                state.manualNumbers = true;
                state.format.setStyle(QTextListFormat::ListStyleUndefined);
            }
        } else {
            const auto *ul = static_cast<MD_BLOCK_UL_DETAIL *>(detail);
            state.tight = ul->is_tight != 0;
            static const QTextListFormat::Style bullets[] = {
                QTextListFormat::ListDisc, QTextListFormat::ListCircle, QTextListFormat::ListSquare};
            state.format.setStyle(bullets[(level - 1) % 3]);
        }
        if (sliced)
            state.tight = m_slice->tight;
        m_lists.push_back(state);
    }

    void enterItem(const MD_BLOCK_LI_DETAIL *detail)
    {
        if (m_lists.empty())
            return;
        ListState &state = m_lists.back();
        state.itemOpen = true;
        state.itemUsed = false;
        m_task = detail && detail->is_task ? (detail->task_mark == ' ' ? 1 : 2) : 0;
    }

    // The first block of a list item: a member of the list, with its marker.
    void itemBlock()
    {
        ListState &state = m_lists.back();
        QTextBlockFormat format;
        const bool firstItem = state.list == nullptr;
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
        m_formats.back() = marker;
        newBlock(format);
        m_formats.back() = chars;
        if (firstItem)
            state.list = m_cursor.createList(state.format);
        else
            state.list->add(m_cursor.block());
        // createList() takes the block's format over; the marker has to be set again.
        if (m_task != 0) {
            QTextBlockFormat withMarker = m_cursor.blockFormat();
            withMarker.setMarker(format.marker());
            m_cursor.setBlockFormat(withMarker);
        }
        if (state.manualNumbers) {
            QTextCharFormat number = chars;
            number.setForeground(m_style.bullet);
            m_cursor.insertText(QString::number(state.next) +
                                    state.format.numberSuffix() + QLatin1Char(' '),
                                number);
        }
        ++state.next;
        state.itemUsed = true;
        m_task = 0;
    }

    void enterTable(const MD_BLOCK_TABLE_DETAIL *detail)
    {
        const int rows = int(detail->head_row_count + detail->body_row_count);
        const int columns = int(detail->col_count);
        QTextTableFormat format;
        format.setBorder(0.8);
        format.setBorderBrush(m_style.tableBorder);
        format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
        format.setBorderCollapse(true);
        format.setCellSpacing(0);
        format.setCellPadding(4);
        format.setHeaderRowCount(int(detail->head_row_count));
        format.setTopMargin(topFormat().topMargin());
        if (!m_lists.empty())
            format.setLeftMargin(m_document.indentWidth() * qreal(m_lists.size()));
        if (rows <= 0 || columns <= 0) {
            m_table = nullptr;
            return;
        }
        hidePendingBlock();
        if (m_slice && m_slice->columnWeights.size() == columns) {
            // A slice of a long table: its columns share out the width as the whole table's
            // widest cells do, the same in every slice.
            qreal total = 0;
            for (const int weight : m_slice->columnWeights)
                total += std::clamp(weight, 3, 60);
            QList<QTextLength> widths;
            for (const int weight : m_slice->columnWeights)
                widths.append(QTextLength(QTextLength::PercentageLength,
                                          100.0 * std::clamp(weight, 3, 60) / total));
            format.setColumnWidthConstraints(widths);
            format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
        }
        m_table = m_cursor.insertTable(rows, columns, format);
        m_headRows = int(detail->head_row_count);
        m_row = -1;
        m_column = -1;
    }

    void enterCell(const MD_BLOCK_TD_DETAIL *detail)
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
        switch (detail ? detail->align : MD_ALIGN_DEFAULT) {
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
        if (m_slice && m_slice->headless && m_headRows > 0 && m_table->rows() > m_headRows) {
            // A later slice of a long table: the first one shows the header.
            m_table->removeRows(0, m_headRows);
            QTextTableFormat format = m_table->format();
            format.setHeaderRowCount(0);
            m_table->setFormat(format);
        }
        m_cursor.setPosition(m_table->lastPosition() + 1);
        m_table = nullptr;
        m_blockPending = true;
        m_needsBlock = true;
        m_topLevelStarted = true;
    }

    void codeText(const QString &piece)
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
        m_cursor.insertText(piece, m_formats.back());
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
        m_result.imageSources.append(m_imageSource);
    }

    static QString linkTarget(const MD_SPAN_A_DETAIL &detail)
    {
        QString href = attributeText(detail.href);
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
    const MarkdownDocumentBuilder::Slice *m_slice;
    QTextCursor m_cursor;
    MarkdownDocumentBuilder::Result m_result;
    std::vector<QTextCharFormat> m_formats;
    std::vector<ListState> m_lists;
    std::vector<QTextFrame *> m_frames;
    std::vector<bool> m_framed; // per open quote or code block: whether it has a frame
    int m_flatLists = 0;        // open lists past the nesting limit
    QTextTable *m_table = nullptr;
    int m_headRows = 0;
    int m_row = -1;
    int m_column = -1;
    bool m_inHead = false;
    bool m_inTableCell = false;
    bool m_blockPending = true;      // the cursor stands in an empty block still to be used
    bool m_needsBlock = false;       // text after a frame or a table needs a block of its own
    bool m_topLevelStarted = false;  // a top-level block exists: the next one keeps a distance
    bool m_inFrameStart = false;     // the next block is the first of a frame
    bool m_inCode = false;
    int m_codeNewlines = 0;
    int m_task = 0; // the current item: 0 no task, 1 open, 2 done
    int m_inImage = 0;
    QString m_imageSource;
    QString m_imageAlt;
};

int onEnterBlock(MD_BLOCKTYPE type, void *detail, void *writer)
{
    return static_cast<MarkdownDocumentWriter *>(writer)->enterBlock(type, detail);
}

int onLeaveBlock(MD_BLOCKTYPE type, void *detail, void *writer)
{
    return static_cast<MarkdownDocumentWriter *>(writer)->leaveBlock(type, detail);
}

int onEnterSpan(MD_SPANTYPE type, void *detail, void *writer)
{
    return static_cast<MarkdownDocumentWriter *>(writer)->enterSpan(type, detail);
}

int onLeaveSpan(MD_SPANTYPE type, void *detail, void *writer)
{
    return static_cast<MarkdownDocumentWriter *>(writer)->leaveSpan(type, detail);
}

int onText(MD_TEXTTYPE type, const MD_CHAR *text, MD_SIZE size, void *writer)
{
    return static_cast<MarkdownDocumentWriter *>(writer)->text(type, text, size);
}

} // namespace

unsigned MarkdownDocumentBuilder::parserFlags()
{
    return MD_DIALECT_GITHUB | MD_FLAG_NOHTML;
}

MarkdownDocumentBuilder::Result MarkdownDocumentBuilder::build(QTextDocument &document,
                                                               const QString &markdown,
                                                               const MarkdownStyle &style,
                                                               const Slice *slice)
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

    // One edit for the whole build: outside an edit block every insertion lays out its block
    // again to place the cursor (and tells an attached layout), which is quadratic in a long
    // paragraph that arrives in many text runs.
    QTextCursor edit(&document);
    edit.beginEditBlock();

    MarkdownDocumentWriter writer(document, style, slice);
    MD_PARSER parser{};
    parser.abi_version = 0;
    parser.flags = parserFlags();
    parser.enter_block = onEnterBlock;
    parser.leave_block = onLeaveBlock;
    parser.enter_span = onEnterSpan;
    parser.leave_span = onLeaveSpan;
    parser.text = onText;
    const QByteArray utf8 = markdown.toUtf8();
    const bool parsed = md_parse(utf8.constData(), MD_SIZE(utf8.size()), &parser, &writer) == 0;
    Result result = parsed ? writer.finish() : Result{};
    edit.endEditBlock();
    if (!parsed) {
        // md4c gives up only when it runs out of memory: show the text as it is.
        document.clear();
        QTextCursor cursor(&document);
        QTextCharFormat plain;
        plain.setForeground(style.text);
        cursor.insertText(markdown, plain);
    }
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
