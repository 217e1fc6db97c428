/*
 * A plain-text editor that colours script text, draws its own gutter and marks whole rows. The
 * highlighter works line by line and hands an open comment on to the next line through the block
 * state. The gutter widget holds no data: it passes painting and clicks to the editor, which owns
 * the breakpoints and the execution and error rows. Changes to those rows and cursor moves end in
 * UpdateMarks, which rebuilds the row marks from the current fields. Rows count from 1 throughout,
 * while Qt's block numbers count from 0.
 */
#include "script_editor.h"

#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QTextBlock>

namespace {

const QColor kKeywordColour(0, 0, 160);
const QColor kCommentColour(0, 128, 0);
const QColor kStringColour(160, 0, 160);
const QColor kNumberColour(0, 112, 144);
const QColor kExecutionLine(255, 240, 150);
const QColor kErrorLine(255, 200, 200);
const QColor kBreakpointDot(200, 30, 30);
const QColor kCursorLine(236, 242, 252);

// Entries must be lower case, because the highlighter lowers each word before it looks it up.
const char* const kKeywords[] = {
    "and",      "array",     "as",        "begin",    "break",   "case",      "chr",      "class",
    "const",    "constructor", "continue", "destructor", "div",   "do",        "downto",   "else",
    "end",      "except",    "exit",      "external", "finally", "for",       "forward",  "function",
    "goto",     "if",        "implementation", "in",  "inherited", "interface", "is",      "label",
    "mod",      "nil",       "not",       "of",       "or",      "ord",       "out",      "override",
    "private",  "procedure", "program",   "property", "protected", "public",  "published", "record",
    "repeat",   "set",       "shl",       "shr",      "then",    "to",        "try",      "type",
    "unit",     "until",     "uses",      "var",      "virtual", "while",     "with",     "xor"};

// Block states of the highlighter: inside a { } or a (* *) comment that goes on past the line.
enum { kNoComment = 0, kBraceComment = 1, kParenComment = 2 };

}  // namespace

TPascalHighlighter::TPascalHighlighter(QTextDocument* ADocument) : QSyntaxHighlighter(ADocument) {}

void TPascalHighlighter::highlightBlock(const QString& AText) {
  QTextCharFormat keyword, comment, string, number;
  keyword.setForeground(kKeywordColour);
  keyword.setFontWeight(QFont::Bold);
  comment.setForeground(kCommentColour);
  comment.setFontItalic(true);
  string.setForeground(kStringColour);
  number.setForeground(kNumberColour);
  // Built once, on the first call, since this method runs again for each line that needs new
  // colours.
  static const QSet<QString> keywords = [] {
    QSet<QString> k;
    for (const char* w : kKeywords) k.insert(QString::fromLatin1(w));
    return k;
  }();

  const int n = int(AText.size());
  int i = 0;
  // Qt reports -1 when there is no previous block or it has no state yet; that counts as no open
  // comment.
  int state = previousBlockState() < 0 ? kNoComment : previousBlockState();
  // Assume the line ends outside a comment; commentTo overrides this when it finds no closing
  // mark. Qt highlights the next line again when this state changes, which is how opening or
  // closing a comment recolours the lines below.
  setCurrentBlockState(kNoComment);
  // Colours from start up to and including the closing mark and moves i past it. The search begins
  // at i, not at start, so the opening mark can't serve as part of the closing one: in "(*)" it
  // starts at the ")" and the comment stays open.
  auto commentTo = [&](int start, const QString& close) {
    int end = int(AText.indexOf(close, i));
    if (end < 0) {
      setFormat(start, n - start, comment);
      setCurrentBlockState(close == QLatin1String("}") ? kBraceComment : kParenComment);
      i = n;
    } else {
      i = end + int(close.size());
      setFormat(start, i - start, comment);
    }
  };
  // Finish a comment carried over from the line above. The tests use the saved state, so only one
  // of the two calls can run, and scanning goes on after the closing mark.
  if (state == kBraceComment) commentTo(0, QStringLiteral("}"));
  if (state == kParenComment) commentTo(0, QStringLiteral("*)"));
  while (i < n) {
    const QChar c = AText[i];
    if (c == '{') {
      int start = i++;
      commentTo(start, QStringLiteral("}"));
    } else if (c == '(' && i + 1 < n && AText[i + 1] == '*') {
      int start = i;
      i += 2;
      commentTo(start, QStringLiteral("*)"));
    } else if (c == '/' && i + 1 < n && AText[i + 1] == '/') {
      setFormat(i, n - i, comment);
      i = n;
    } else if (c == '\'') {
      int start = i++;
      while (i < n) {
        if (AText[i] == '\'') {
          // A doubled quote is a quote inside the string. In 'it''s' the quote at index 3 is
          // followed by another, so i jumps to 5, and the quote at index 6 ends the string with i
          // at 7. A string without a closing quote is coloured to the end of the line and isn't
          // carried over.
          if (i + 1 < n && AText[i + 1] == '\'') {
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        ++i;
      }
      // i is already past the closing quote here, so both quotes get the string colour.
      setFormat(start, i - start, string);
    } else if (c.isDigit() || ((c == '$' || c == '#') && i + 1 < n && AText[i + 1].isLetterOrNumber())) {
      int start = i++;
      while (i < n && (AText[i].isLetterOrNumber() || AText[i] == '.' || AText[i] == '$')) ++i;
      setFormat(start, i - start, number);
    } else if (c.isLetter() || c == '_') {
      int start = i;
      while (i < n && (AText[i].isLetterOrNumber() || AText[i] == '_')) ++i;
      // The whole word is compared, with its digits and underscores, so BEGIN is a keyword but
      // begin_1 isn't.
      if (keywords.contains(AText.mid(start, i - start).toLower())) setFormat(start, i - start, keyword);
    } else {
      ++i;
    }
  }
}

TEditorGutter::TEditorGutter(TScriptEditor* AEditor) : QWidget(AEditor), FEditor(AEditor) {
  setObjectName(QStringLiteral("EditorGutter"));
  setCursor(Qt::PointingHandCursor);
}

QSize TEditorGutter::sizeHint() const { return QSize(FEditor->GutterWidth(), 0); }

// The editor does the drawing because the block geometry it needs is protected in QPlainTextEdit.
void TEditorGutter::paintEvent(QPaintEvent* AEvent) { FEditor->PaintGutter(AEvent); }

void TEditorGutter::mousePressEvent(QMouseEvent* AEvent) {
  if (AEvent->button() != Qt::LeftButton) return;
  // The gutter sits beside the viewport at the same height, so their heights are the same.
  const int row = FEditor->RowAt(AEvent->position().toPoint().y());
  // Row 0 means the click fell below the last line, and it is ignored.
  if (row > 0) FEditor->ToggleBreakpoint(row);
}

TScriptEditor::TScriptEditor(QWidget* AParent) : QPlainTextEdit(AParent) {
  // The gutter must exist before the connections and calls below, as their handlers use it. It is
  // a child of the editor and the highlighter a child of the document, so Qt deletes both.
  FGutter = new TEditorGutter(this);
  FHighlighter = new TPascalHighlighter(document());
  connect(this, &QPlainTextEdit::blockCountChanged, this, [this] { UpdateGutterWidth(); });
  connect(this, &QPlainTextEdit::updateRequest, this, &TScriptEditor::UpdateGutter);
  connect(this, &QPlainTextEdit::cursorPositionChanged, this, &TScriptEditor::UpdateMarks);
  UpdateGutterWidth();
  UpdateMarks();
}

int TScriptEditor::GutterWidth() const {
  int digits = 2;
  // At least two digits, then one more for each further power of ten: 99 lines give 2, 100 give 3,
  // and 1000 gives 4 (n goes 1000, 100, 10). The width thus stays put while a short script grows.
  for (int n = qMax(1, blockCount()); n >= 100; n /= 10) ++digits;
  return 14 + fontMetrics().horizontalAdvance(QLatin1Char('9')) * digits;
}

void TScriptEditor::UpdateGutterWidth() { setViewportMargins(GutterWidth(), 0, 0, 0); }

void TScriptEditor::UpdateGutter(const QRect& ARect, int ADy) {
  // A vertical scroll shifts the pixels already drawn; otherwise just the changed band is
  // repainted.
  if (ADy) {
    FGutter->scroll(0, ADy);
  } else {
    FGutter->update(0, ARect.y(), FGutter->width(), ARect.height());
  }
  if (ARect.contains(viewport()->rect())) UpdateGutterWidth();
}

void TScriptEditor::resizeEvent(QResizeEvent* AEvent) {
  QPlainTextEdit::resizeEvent(AEvent);
  const QRect cr = contentsRect();
  // The gutter covers the strip that the viewport margin keeps free, so both take their width from
  // GutterWidth.
  FGutter->setGeometry(QRect(cr.left(), cr.top(), GutterWidth(), cr.height()));
}

void TScriptEditor::PaintGutter(QPaintEvent* AEvent) {
  // Paints on the gutter, not on the editor, so it may run only inside the gutter's own paint
  // event.
  QPainter painter(FGutter);
  painter.fillRect(AEvent->rect(), palette().color(QPalette::Window));
  QTextBlock block = firstVisibleBlock();
  // The first visible block is placed in viewport coordinates; each later one starts where the one
  // before it ended.
  int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
  int bottom = top + qRound(blockBoundingRect(block).height());
  const int lineHeight = fontMetrics().height();
  while (block.isValid() && top <= AEvent->rect().bottom()) {
    if (block.isVisible() && bottom >= AEvent->rect().top()) {
      const int row = block.blockNumber() + 1;
      if (FBreakpoints.contains(row)) {
        painter.setBrush(kBreakpointDot);
        painter.setPen(Qt::NoPen);
        // The dot is at most 10 pixels wide and centred in the text line: a line height of 16
        // gives d = 10 and an offset of 3, a height of 9 gives d = 7 and an offset of 1.
        const int d = qMin(lineHeight - 2, 10);
        painter.drawEllipse(2, top + (lineHeight - d) / 2, d, d);
      }
      // Also restores a pen after the dot was drawn with none. The number takes one line height at
      // the block's top, so a wrapped row shows it once.
      painter.setPen(row == FExecutionRow ? Qt::black : Qt::darkGray);
      painter.drawText(0, top, FGutter->width() - 3, lineHeight, Qt::AlignRight, QString::number(row));
    }
    block = block.next();
    top = bottom;
    bottom = top + qRound(blockBoundingRect(block).height());
  }
}

int TScriptEditor::RowAt(int AY) const {
  for (QTextBlock block = firstVisibleBlock(); block.isValid(); block = block.next()) {
    const QRectF r = blockBoundingGeometry(block).translated(contentOffset());
    if (AY < r.top()) return 0;
    // The bottom edge is exclusive, so a height on the border of two rows belongs to the lower
    // one.
    if (AY < r.bottom()) return block.blockNumber() + 1;
  }
  return 0;
}

void TScriptEditor::ToggleBreakpoint(int ARow) {
  if (ARow < 1) return;
  // remove returns false when the row wasn't in the set, and the row is then added.
  if (!FBreakpoints.remove(ARow)) FBreakpoints.insert(ARow);
  FGutter->update();
  emit BreakpointsChanged();
}

void TScriptEditor::SetBreakpoints(const QSet<int>& ARows) {
  // Emits no BreakpointsChanged, unlike ToggleBreakpoint, so a caller that sets the rows isn't
  // notified of its own change.
  FBreakpoints = ARows;
  FGutter->update();
}

void TScriptEditor::SetExecutionRow(int ARow) {
  // Stored before GoTo, because moving the cursor triggers UpdateMarks, which reads it. The
  // explicit UpdateMarks below covers a cursor that didn't move and a row of 0, which clears the
  // mark.
  FExecutionRow = ARow;
  if (ARow > 0) GoTo(ARow, 1);
  UpdateMarks();
  FGutter->update();
}

void TScriptEditor::SetErrorRow(int ARow) {
  FErrorRow = ARow;
  UpdateMarks();
}

int TScriptEditor::CursorRow() const { return textCursor().blockNumber() + 1; }

void TScriptEditor::GoTo(int ARow, int ACol) {
  // A row below 1 goes to the first row; a row past the end leaves the cursor where it was.
  QTextBlock block = document()->findBlockByNumber(qMax(0, ARow - 1));
  if (!block.isValid()) return;
  QTextCursor cursor(block);
  // The block length counts the line separator, so length - 1 is the last place within the row.
  // For "abc" the length is 4, and column 10 becomes min(9, 3) = 3, just after the c.
  cursor.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, qBound(0, ACol - 1, int(block.length()) - 1));
  setTextCursor(cursor);
  ensureCursorVisible();
}

void TScriptEditor::UpdateMarks() {
  QList<QTextEdit::ExtraSelection> marks;
  auto markRow = [&](int row, const QColor& colour) {
    QTextBlock block = document()->findBlockByNumber(row - 1);
    // Skips an unset row (0) and a row that the text no longer has.
    if (row < 1 || !block.isValid()) return;
    QTextEdit::ExtraSelection s;
    s.format.setBackground(colour);
    s.format.setProperty(QTextFormat::FullWidthSelection, true);
    s.cursor = QTextCursor(block);
    marks.append(s);
  };
  // setExtraSelections replaces the whole list, so all three marks are built anew each time. Later
  // entries are drawn over earlier ones: on a shared row the execution mark covers the error mark,
  // and both cover the cursor line.
  markRow(CursorRow(), kCursorLine);
  markRow(FErrorRow, kErrorLine);
  markRow(FExecutionRow, kExecutionLine);
  setExtraSelections(marks);
}
