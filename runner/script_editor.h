// The window's script editor: a plain-text editor with a gutter of line numbers and breakpoints, syntax
// highlighting of the script dialect, and marks for the current line of a paused run and for an error line.
#pragma once

#include <QPlainTextEdit>
#include <QSet>
#include <QSyntaxHighlighter>
#include <QWidget>

class TScriptEditor;

// Keywords, comments, strings and numbers of the script dialect.
class TPascalHighlighter : public QSyntaxHighlighter {
  Q_OBJECT
public:
  explicit TPascalHighlighter(QTextDocument* ADocument);

protected:
  void highlightBlock(const QString& AText) override;
};

// The strip left of the text: line numbers, and a red dot on each row with a breakpoint.
class TEditorGutter : public QWidget {
  Q_OBJECT
public:
  explicit TEditorGutter(TScriptEditor* AEditor);
  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* AEvent) override;
  void mousePressEvent(QMouseEvent* AEvent) override;

private:
  TScriptEditor* FEditor;
};

class TScriptEditor : public QPlainTextEdit {
  Q_OBJECT
public:
  explicit TScriptEditor(QWidget* AParent = nullptr);

  // Rows count from 1.
  int RowAt(int AY) const;  // the row shown at that height of the viewport, 0 when none
  void ToggleBreakpoint(int ARow);
  void SetBreakpoints(const QSet<int>& ARows);
  const QSet<int>& Breakpoints() const { return FBreakpoints; }
  // The row of a paused run (0: none) and the row of an error (0: none); both are marked across the line.
  void SetExecutionRow(int ARow);
  int ExecutionRow() const { return FExecutionRow; }
  void SetErrorRow(int ARow);
  int ErrorRow() const { return FErrorRow; }
  // Puts the cursor on a row and column (both from 1) and shows it.
  void GoTo(int ARow, int ACol);
  int CursorRow() const;

  int GutterWidth() const;
  void PaintGutter(QPaintEvent* AEvent);

signals:
  void BreakpointsChanged();

protected:
  void resizeEvent(QResizeEvent* AEvent) override;

private:
  void UpdateGutterWidth();
  void UpdateGutter(const QRect& ARect, int ADy);
  void UpdateMarks();

  TEditorGutter* FGutter;
  TPascalHighlighter* FHighlighter;
  QSet<int> FBreakpoints;
  int FExecutionRow = 0;
  int FErrorRow = 0;
};
