/*
 * Builds the sample's main window and links it to the run flow and the debug session. Run passes
 * the editor's text to FRunFlow, whose lines come back through AppendOutput; the debug keys create
 * FSession when there is none and send it commands until the run ends. Scripts run on the window's
 * own thread, so KeepWindowAlive handles events in the middle of a run, and FRunning keeps clicks
 * and keys from starting a second one. Afterwards the new output lines are searched for an error
 * to mark in the editor.
 */
#include "gui.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QTreeWidget>
#include <QKeySequence>
#include <QShortcut>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

#include <exception>

#include "DialogHelper.h"
#include "demo_script.h"
#include "runtime/debug_info.h"

TForm1* Form1 = nullptr;

namespace {

// Window metrics (pixels at 96 dots per inch).
constexpr int kClientWidth = 653;
constexpr int kClientHeight = 402;
// The height of a button plus 3 pixels of padding and 1 of bevel above and below: 26 + 6 + 2 = 34.
constexpr int kPanel1Height = 34;
constexpr int kBevel = 1;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 26;
constexpr int kGroupBox1Width = 393;
constexpr int kSplitterWidth = 3;
constexpr int kFontPixelHeight = 11;  // font height -11: 11 pixels, without internal leading

QFont FontByName(const char* AFamily) {
  QFont font{QString::fromLatin1(AFamily)};
  font.setPixelSize(kFontPixelHeight);
  return font;
}

// The 8-bit texts of the engine are UTF-8; an invalid byte becomes U+FFFD.
QString FromEngineText(const std::string& AText) {
  return QString::fromUtf8(AText.data(), static_cast<qsizetype>(AText.size()));
}

std::string ToEngineText(const QString& AText) {
  QByteArray bytes = AText.toUtf8();
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

}  // namespace

TPanel::TPanel(QWidget* AParent) : QFrame(AParent) {
  setFrameStyle(QFrame::Panel | QFrame::Raised);
  setLineWidth(kBevel);
}

void TPanel::SetCaption(const QString& ACaption) {
  FCaption = ACaption;
  update();
}

void TPanel::paintEvent(QPaintEvent* AEvent) {
  QFrame::paintEvent(AEvent);
  if (FCaption.isEmpty()) return;
  QPainter painter(this);
  painter.drawText(contentsRect(), Qt::AlignCenter, FCaption);
}

// The form is itself the output of its run flow, so the lines of a run arrive in AppendOutput.
TForm1::TForm1(QWidget* AParent) : QWidget(AParent), FRunFlow(*this) {
  // A script runs on the window's thread; the executor calls back now and then so that the window keeps
  // painting and a script that never ends can be stopped with Escape.
  TRunLimits limits;
  limits.InterruptHook = &TForm1::KeepWindowAlive;
  limits.InterruptInterval = 1 << 16;
  FRunFlow.SetLimits(limits);
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Quarvel Example"));
  // "Tahoma" is requested by name; where the machine has no such font, a sans-serif font of similar
  // proportions stands in for it.
  if (!QFontDatabase::hasFamily(QStringLiteral("Tahoma"))) {
    QFont::insertSubstitutions(QStringLiteral("Tahoma"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
  }
  setFont(FontByName("Tahoma"));
  QPalette pal = palette();
  pal.setColor(QPalette::Window, pal.color(QPalette::Button));  // colour of button faces
  setPalette(pal);
  setAutoFillBackground(true);

  auto* formLayout = new QVBoxLayout(this);
  formLayout->setContentsMargins(0, 0, 0, 0);
  formLayout->setSpacing(0);

  // Panel1: the bottom bar with the two buttons (padding 3 inside a one-pixel bevel).
  Panel1 = new TPanel(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setFixedHeight(kPanel1Height);
  auto* panel1Layout = new QHBoxLayout(Panel1);
  panel1Layout->setContentsMargins(3, 3, 3, 3);
  panel1Layout->setSpacing(0);
  bAbout = new QPushButton(QStringLiteral("About"), Panel1);
  bAbout->setObjectName(QStringLiteral("bAbout"));
  bAbout->setFixedSize(kButtonWidth, kButtonHeight);
  bRun = new QPushButton(QStringLiteral("Run"), Panel1);
  bRun->setObjectName(QStringLiteral("bRun"));
  bRun->setFixedSize(kButtonWidth, kButtonHeight);
  panel1Layout->addWidget(bRun, 0, Qt::AlignLeft | Qt::AlignVCenter);
  panel1Layout->addStretch(1);
  panel1Layout->addWidget(bAbout, 0, Qt::AlignRight | Qt::AlignVCenter);

  // Panel2: the rest of the window (padding left 3, top 5, right 3), with the two group boxes and the
  // splitter between them.
  Panel2 = new TPanel(this);
  Panel2->setObjectName(QStringLiteral("Panel2"));
  Panel2->SetCaption(QStringLiteral("Panel2"));
  auto* panel2Layout = new QHBoxLayout(Panel2);
  panel2Layout->setContentsMargins(3, 5, 3, 0);
  panel2Layout->setSpacing(0);
  Splitter1 = new QSplitter(Qt::Horizontal, Panel2);
  Splitter1->setObjectName(QStringLiteral("Splitter1"));
  Splitter1->setHandleWidth(kSplitterWidth);
  // Otherwise dragging the handle to the edge could hide a group box completely.
  Splitter1->setChildrenCollapsible(false);
  panel2Layout->addWidget(Splitter1);

  QFont memoFont = FontByName("Courier New");

  GroupBox1 = new QGroupBox(QStringLiteral("Script Editor"), Splitter1);
  GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
  auto* box1Layout = new QVBoxLayout(GroupBox1);
  box1Layout->setContentsMargins(2, 2, 2, 2);
  mScript = new TScriptEditor(GroupBox1);
  mScript->setObjectName(QStringLiteral("mScript"));
  mScript->setFont(memoFont);
  mScript->setLineWrapMode(QPlainTextEdit::NoWrap);
  mScript->setTabChangesFocus(false);  // the Tab key is text in the editor
  mScript->setPlainText(FromEngineText(DemoScriptText()));
  box1Layout->addWidget(mScript);

  GroupBox2 = new QGroupBox(QStringLiteral("Output"), Splitter1);
  GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
  auto* box2Layout = new QVBoxLayout(GroupBox2);
  box2Layout->setContentsMargins(2, 2, 2, 2);
  mOutput = new QPlainTextEdit(GroupBox2);
  mOutput->setObjectName(QStringLiteral("mOutput"));
  mOutput->setFont(memoFont);
  mOutput->setLineWrapMode(QPlainTextEdit::NoWrap);
  mOutput->setReadOnly(true);
  mOutput->setTabChangesFocus(true);
  box2Layout->addWidget(mOutput, 1);
  // Compiler messages in the output jump to their row and column when clicked.
  mOutput->viewport()->installEventFilter(this);

  // The debugging panes, below the output; shown only while a debugging run is paused.
  DebugPanes = new QSplitter(Qt::Vertical, GroupBox2);
  DebugPanes->setObjectName(QStringLiteral("DebugPanes"));
  // Builds a titled box with a tree in it and returns the tree, which its Qt parent owns. A single
  // column makes a plain list without header or expand marks, as for the call stack; with three
  // columns both are shown.
  auto makePane = [&](const QString& AName, const QString& ATitle, const QStringList& AColumns) {
    auto* box = new QGroupBox(ATitle, DebugPanes);
    box->setObjectName(AName + QStringLiteral("Box"));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(2, 2, 2, 2);
    auto* tree = new QTreeWidget(box);
    tree->setObjectName(AName);
    tree->setFont(memoFont);
    tree->setColumnCount(int(AColumns.size()));
    tree->setHeaderLabels(AColumns);
    tree->setRootIsDecorated(AColumns.size() > 1);
    tree->header()->setStretchLastSection(true);
    tree->setHeaderHidden(AColumns.size() == 1);
    layout->addWidget(tree);
    DebugPanes->addWidget(box);
    return tree;
  };
  tvVariables = makePane(QStringLiteral("tvVariables"), QStringLiteral("Variables"),
                         {QStringLiteral("Name"), QStringLiteral("Value"), QStringLiteral("Type")});
  lvCallStack = makePane(QStringLiteral("lvCallStack"), QStringLiteral("Call stack"), {QStringLiteral("Frame")});
  DebugPanes->setStretchFactor(0, 3);
  DebugPanes->setStretchFactor(1, 1);
  DebugPanes->setChildrenCollapsible(false);
  DebugPanes->hide();
  box2Layout->addWidget(DebugPanes, 3);
  // ShowPaused adds the rows in stack order, so the index of an item is its frame number. The item
  // can be null when the list is emptied, and without a paused run there are no values to read.
  connect(lvCallStack, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* AItem) {
    if (AItem != nullptr && DebugPaused()) FillVariables(size_t(lvCallStack->indexOfTopLevelItem(AItem)));
  });

  Splitter1->addWidget(GroupBox1);
  Splitter1->addWidget(GroupBox2);
  Splitter1->setStretchFactor(0, 0);  // the editor keeps its width when the window is resized
  Splitter1->setStretchFactor(1, 1);

  formLayout->addWidget(Panel2, 1);
  formLayout->addWidget(Panel1, 0);

  // Tab order: Panel1 (bAbout, then bRun) before Panel2.
  setTabOrder(bAbout, bRun);
  setTabOrder(bRun, mScript);
  setTabOrder(mScript, mOutput);

  connect(bRun, &QPushButton::clicked, this, &TForm1::bRunClick);
  auto shortcut = [this](const QKeySequence& AKeys, void (TForm1::*ASlot)()) {
    auto* key = new QShortcut(AKeys, this);
    // The key works whichever widget of the window has the focus, so F9 reaches the form while the
    // user types in the editor.
    key->setContext(Qt::WindowShortcut);
    connect(key, &QShortcut::activated, this, ASlot);
  };
  shortcut(QKeySequence(Qt::Key_Escape), &TForm1::EscapePressed);
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_O), &TForm1::OpenFile);
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_S), &TForm1::SaveFile);
  shortcut(QKeySequence(Qt::Key_F5), &TForm1::DebugContinue);
  shortcut(QKeySequence(Qt::Key_F7), &TForm1::DebugStepInto);
  shortcut(QKeySequence(Qt::Key_F8), &TForm1::DebugStepOver);
  shortcut(QKeySequence(Qt::SHIFT | Qt::Key_F8), &TForm1::DebugStepOut);
  shortcut(QKeySequence(Qt::Key_F9), &TForm1::ToggleBreakpointAtCursor);
  // A change of breakpoints during a paused run reaches the debugger through this signal; without
  // a debugger SyncBreakpoints returns at once.
  connect(mScript, &TScriptEditor::BreakpointsChanged, this, &TForm1::SyncBreakpoints);

  // The answers of a user, asked with dialogs.
  AskSaveChanges = [this] {
    QMessageBox::StandardButton b = QMessageBox::question(
        this, windowTitle(), QStringLiteral("The script has unsaved changes. Save them?"),
        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
    return b == QMessageBox::Save ? saSave : b == QMessageBox::Discard ? saDiscard : saCancel;
  };
  AskOpenFileName = [this] {
    return QFileDialog::getOpenFileName(this, QStringLiteral("Open Script"), QString(),
                                        QStringLiteral("Scripts (*.pas);;All files (*)"));
  };
  AskSaveFileName = [this] {
    return QFileDialog::getSaveFileName(this, QStringLiteral("Save Script"), FFileName,
                                        QStringLiteral("Scripts (*.pas);;All files (*)"));
  };
  ShowFileError = [this](const QString& AText) { QMessageBox::warning(this, windowTitle(), AText); };
  connect(bAbout, &QPushButton::clicked, this, &TForm1::bAboutClick);

  resize(kClientWidth, kClientHeight);
  // Give the splitter its final width now, so that the editor's group box starts exactly 393 pixels wide.
  formLayout->activate();
  // With a splitter 645 pixels wide, 645 - 393 - 3 leaves 249 for the output; the fallback of 1
  // keeps the size positive in a window that is too narrow.
  int rest = Splitter1->width() - kGroupBox1Width - Splitter1->handleWidth();
  Splitter1->setSizes({kGroupBox1Width, rest > 0 ? rest : 1});

  // The first window takes the global, and the destructor clears it only for the window that holds
  // it, so closing a second one leaves the first registered.
  if (Form1 == nullptr) Form1 = this;
  SetDialogMainForm(this);
}

TForm1::~TForm1() {
  if (Form1 == this) Form1 = nullptr;
}

// This method and the next two pass straight on to the run flow, so a caller can do the compile
// half or the execute half without a full Run.
bool TForm1::CompileScriptText(const std::string& ASource, std::string& AContainer, std::string& AMessages) {
  return FRunFlow.CompileScriptText(ASource, AContainer, AMessages);
}

bool TForm1::ExecuteContainer(const std::string& AContainer, std::string& AMessage) {
  return FRunFlow.ExecuteContainer(AContainer, AMessage);
}

void TForm1::BindRuntimeHostItems(TQvExec* AExec, TQvRuntimeClassImporter* AImporter) {
  FRunFlow.BindRuntimeHostItems(AExec, AImporter);
}

void TForm1::AppendOutput(const std::string& AText) {
  QString text = FromEngineText(AText);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  QTextCursor cursor(mOutput->document());
  cursor.movePosition(QTextCursor::End);
  // A text may hold several lines, so FOutputEntries counts calls, not lines. The new block
  // depends on that count and not on whether the document is empty: an empty first text followed
  // by "a" gives two lines.
  if (FOutputEntries > 0) cursor.insertBlock();
  cursor.insertText(text);
  ++FOutputEntries;
  // Show the newest line at the left edge.
  mOutput->verticalScrollBar()->setValue(mOutput->verticalScrollBar()->maximum());
  mOutput->horizontalScrollBar()->setValue(0);
}

QStringList TForm1::OutputLines() const {
  QStringList lines;
  // An empty document still has one block; the early return keeps it from being reported as one
  // blank line.
  if (FOutputEntries == 0) return lines;
  for (QTextBlock block = mOutput->document()->begin(); block.isValid(); block = block.next()) {
    lines.append(block.text());
  }
  return lines;
}

QString TForm1::CreditsText() {
  return QStringLiteral(
      "Quarvel Example\n\n"
      "A small host of the Quarvel script engine: it compiles the script in the editor, runs it and lists "
      "what happened.\n\n"
      "Scripts may use print, TObject and TAccumulator.\n\n"
      "Written by the Quarvel developers.");
}

void TForm1::bRunClick() {
  // A click that arrives while a script runs (the window answers during a run) starts nothing.
  if (FRunning || FSession) return;
  // Set before the script starts, because events handled during the run can call this method and
  // the debug commands again.
  FRunning = true;
  FStopRequested = false;
  bRun->setEnabled(false);
  mScript->SetErrorRow(0);
  // Index of the first line this run will add. Three lines already there have the indexes 0 to 2,
  // so the search starts at 3; with no entries yet the single empty block is filled first, hence
  // 0.
  const int firstNewLine = FOutputEntries == 0 ? 0 : int(mOutput->document()->blockCount());
  // The Run flow of TScriptRunFlow::RunScript; an exception from outside the engine's own handling ends the
  // Run here and is shown in an error box.
  try {
    FRunFlow.RunScript(ToEngineText(mScript->toPlainText()));
    MarkErrorOfRun(firstNewLine);
  } catch (const std::exception& e) {
    QMessageBox::critical(this, windowTitle(), QString::fromUtf8(e.what()));
  }
  bRun->setEnabled(true);
  FRunning = false;
  FStopRequested = false;
  // A close asked for during the run was refused and noted. FRunning is already false here, so
  // this second close gets past the check for it in closeEvent.
  if (FCloseAfterRun) {
    FCloseAfterRun = false;
    close();
  }
}

// Called by the executor during a run; being static, it finds the window through the global Form1.
// FStopRequested is read after the events have been handled, so a stop asked for among them counts
// at once.
bool TForm1::KeepWindowAlive(TQvExec* /*AExec*/) {
  QApplication::processEvents();
  return Form1 != nullptr && Form1->FStopRequested;
}

void TForm1::closeEvent(QCloseEvent* AEvent) {
  // Closing the window stops a running script first; the window closes once the run has ended.
  if (FRunning) {
    RequestStop();
    FCloseAfterRun = true;
    AEvent->ignore();
    return;
  }
  // The question comes before the paused session is stopped, so that Cancel leaves the session as
  // it was.
  if (!MayDiscardChanges()) {
    AEvent->ignore();
    return;
  }
  if (FSession) FSession->Stop();
  EndDebugging();
  QWidget::closeEvent(AEvent);
}

void TForm1::bAboutClick() {
  ShowMessageDialog(CreditsText(), mtInformation, poMainFormCenter, MsgDlgButton(mbOK));
}

// ---- files

bool TForm1::OpenFileNamed(const QString& AFileName, QString* AError) {
  QFile file(AFileName);
  if (!file.open(QIODevice::ReadOnly)) {
    if (AError) *AError = QStringLiteral("Cannot open '%1': %2").arg(AFileName, file.errorString());
    return false;
  }
  const QByteArray bytes = file.readAll();
  // Reached only once the file has been opened, so a wrong name leaves the text, the breakpoints
  // and a paused session untouched. The session ends before the text changes, since its rows
  // belong to the old text.
  if (FSession) {
    FSession->Stop();
    EndDebugging();
  }
  mScript->setPlainText(QString::fromUtf8(bytes));
  mScript->SetBreakpoints({});
  mScript->SetErrorRow(0);
  mScript->document()->setModified(false);
  FFileName = AFileName;
  return true;
}

bool TForm1::SaveFileNamed(const QString& AFileName, QString* AError) {
  QFile file(AFileName);
  const QByteArray bytes = mScript->toPlainText().toUtf8();
  // QFile buffers its writes, so flush is part of the test: a full disk may show only there, and
  // the text must then still count as modified.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.flush()) {
    if (AError) *AError = QStringLiteral("Cannot save '%1': %2").arg(AFileName, file.errorString());
    return false;
  }
  file.close();
  mScript->document()->setModified(false);
  FFileName = AFileName;
  return true;
}

bool TForm1::MayDiscardChanges() {
  if (!mScript->document()->isModified()) return true;
  switch (AskSaveChanges ? AskSaveChanges() : saCancel) {
    case saSave:
      SaveFile();
      // SaveFile returns nothing, so the modified flag tells the result: it is still set when the
      // name dialog was cancelled or the write failed, and the caller must then not go on.
      return !mScript->document()->isModified();
    case saDiscard: return true;
    case saCancel: break;
  }
  return false;
}

void TForm1::OpenFile() {
  // The text cannot be replaced during a run; a paused session is no obstacle, as OpenFileNamed
  // ends it.
  if (FRunning || !MayDiscardChanges()) return;
  const QString name = AskOpenFileName ? AskOpenFileName() : QString();
  if (name.isEmpty()) return;
  QString error;
  if (!OpenFileNamed(name, &error) && ShowFileError) ShowFileError(error);
}

void TForm1::SaveFile() {
  QString name = FFileName;
  if (name.isEmpty()) name = AskSaveFileName ? AskSaveFileName() : QString();
  if (name.isEmpty()) return;
  QString error;
  if (!SaveFileNamed(name, &error) && ShowFileError) ShowFileError(error);
}

// ---- messages and errors

bool TForm1::eventFilter(QObject* AObject, QEvent* AEvent) {
  // In a scroll area the viewport receives the mouse events, not the text widget. The event is
  // only watched: the result of the base class is returned, so selecting text with the mouse still
  // works.
  if (AObject == mOutput->viewport() && AEvent->type() == QEvent::MouseButtonRelease) {
    auto* mouse = static_cast<QMouseEvent*>(AEvent);
    if (mouse->button() == Qt::LeftButton) {
      // A compiler message: "[Error] (3:7): ...", the module name perhaps before the position.
      static const QRegularExpression message(QStringLiteral("^\\[(Error|Warning|Hint)\\][^(]*\\((\\d+):(\\d+)\\)"));
      const QString line = mOutput->cursorForPosition(mouse->position().toPoint()).block().text();
      QRegularExpressionMatch m = message.match(line);
      if (m.hasMatch()) {
        // Group 1 is the kind of message, so the position is in groups 2 and 3: for "[Error]
        // (3:7): ..." the cursor goes to row 3, column 7.
        mScript->GoTo(m.captured(2).toInt(), m.captured(3).toInt());
        mScript->setFocus();
      }
    }
  }
  return QWidget::eventFilter(AObject, AEvent);
}

// Turns the procedure and position of the last run-time error into a source row, using the debug
// text of the last compile. A result of 0 means that no row is known.
int TForm1::RuntimeErrorRow() const {
  TQvDebugInfo info;
  if (!info.Read(FRunFlow.LastDebugText())) return 0;
  const TQvDebugPosition* p = info.ErrorPositionOf(FRunFlow.LastErrorProc(), FRunFlow.LastErrorPosition());
  return p ? p->Row : 0;
}

// Searches from AFirstNewLine on, to keep the errors of earlier runs out, and stops at the first
// match. A compile error carries its row and column in its own text; kExecutionFailed carries
// none, so there the row comes from RuntimeErrorRow.
void TForm1::MarkErrorOfRun(int AFirstNewLine) {
  static const QRegularExpression error(QStringLiteral("^\\[Error\\][^(]*\\((\\d+):(\\d+)\\)"));
  const QStringList lines = OutputLines();
  for (int i = AFirstNewLine; i < lines.size(); ++i) {
    QRegularExpressionMatch m = error.match(lines[i]);
    if (m.hasMatch()) {
      mScript->SetErrorRow(m.captured(1).toInt());
      mScript->GoTo(m.captured(1).toInt(), m.captured(2).toInt());
      return;
    }
    if (lines[i] == QLatin1String(kExecutionFailed)) {
      mScript->SetErrorRow(RuntimeErrorRow());
      return;
    }
  }
  mScript->SetErrorRow(0);
}

// ---- debugging

void TForm1::DebugContinue() { DebugCommand(TScriptDebugSession::dcContinue); }
void TForm1::DebugStepOver() { DebugCommand(TScriptDebugSession::dcStepOver); }
void TForm1::DebugStepInto() { DebugCommand(TScriptDebugSession::dcStepInto); }
void TForm1::DebugStepOut() {
  // A step out needs a paused run with a procedure to leave; the other three commands start a
  // session when there is none.
  if (DebugPaused()) DebugCommand(TScriptDebugSession::dcStepOut);
}

void TForm1::ToggleBreakpointAtCursor() { mScript->ToggleBreakpoint(mScript->CursorRow()); }

void TForm1::EscapePressed() {
  // A running script is stopped through the interrupt hook. A paused one executes nothing and so
  // does not call the hook; its session is stopped directly.
  if (FRunning) {
    RequestStop();
  } else if (FSession) {
    FSession->Stop();
    EndDebugging();
  }
}

void TForm1::SyncBreakpoints() {
  TQvDebugger* d = Debugger();
  if (d == nullptr) return;
  d->ClearBreakpoints();
  QSet<int> landed;
  for (int row : mScript->Breakpoints()) {
    int at = 0;
    // A result of 0 means that no breakpoint was set; otherwise the row it took is in at. If rows
    // 4 and 5 are marked and row 4 has no statement, both land on 5 and the set shrinks to that
    // one row.
    if (d->AddBreakpoint("", row, &at) != 0) landed.insert(at);
  }
  // A breakpoint on a row without a statement moves to the next row that has one; one past the last
  // statement goes away.
  if (landed != mScript->Breakpoints()) mScript->SetBreakpoints(landed);
}

void TForm1::DebugCommand(TScriptDebugSession::TCommand ACommand) {
  // Keys that arrive while a script runs (the window answers during a run) start nothing.
  if (FRunning) return;
  FRunning = true;
  FStopRequested = false;
  bRun->setEnabled(false);
  try {
    // The first command also compiles and loads the script and hands over the breakpoints, so the
    // debugger knows them before Command starts the run.
    if (!FSession) {
      mScript->SetErrorRow(0);
      const int firstNewLine = FOutputEntries == 0 ? 0 : int(mOutput->document()->blockCount());
      FSession = std::make_unique<TScriptDebugSession>(FRunFlow);
      if (!FSession->Compile(ToEngineText(mScript->toPlainText())) || !FSession->Load()) {
        FSession.reset();
        MarkErrorOfRun(firstNewLine);
      } else {
        SyncBreakpoints();
        // The run follows the text it was compiled from: no edits until it ends.
        mScript->setReadOnly(true);
      }
    }
    if (FSession) {
      const int firstNewLine = int(mOutput->document()->blockCount());
      const TQvDebugStatus status = FSession->Command(ACommand);
      if (status == dbPaused) {
        ShowPaused();
      } else {
        EndDebugging();
        // An empty output also counts as one block, though its first line gets index 0; starting
        // one lower covers that case. EndDebugging comes first, so the execution mark is gone when
        // the error is marked.
        if (status == dbFailed) MarkErrorOfRun(firstNewLine - 1);
      }
    }
  } catch (const std::exception& e) {
    FSession.reset();
    EndDebugging();
    QMessageBox::critical(this, windowTitle(), QString::fromUtf8(e.what()));
  }
  FRunning = false;
  FStopRequested = false;
  // EndDebugging ran while FRunning was still true and left the button disabled, so its state is
  // settled here: Run stays off as long as a session is paused.
  bRun->setEnabled(FSession == nullptr);
  if (FCloseAfterRun) {
    FCloseAfterRun = false;
    close();
  }
}

void TForm1::ShowPaused() {
  TQvDebugger* d = Debugger();
  if (d == nullptr) return;
  const std::vector<TQvDebugFrame> stack = d->CallStack();
  mScript->SetExecutionRow(stack.empty() ? 0 : stack[0].Row);
  {
    // Emptying and refilling the list would fire currentItemChanged and fill the variables in
    // between; with the signals blocked they are filled once, by the call below.
    const QSignalBlocker block(lvCallStack);
    lvCallStack->clear();
    for (const TQvDebugFrame& f : stack) {
      auto* item = new QTreeWidgetItem(lvCallStack);
      item->setText(0, QStringLiteral("%1 line %2").arg(FromEngineText(f.ProcName)).arg(f.Row));
    }
    if (lvCallStack->topLevelItemCount() > 0) lvCallStack->setCurrentItem(lvCallStack->topLevelItem(0));
  }
  FillVariables(0);
  DebugPanes->show();
}

void TForm1::FillVariables(size_t AFrame) {
  TQvDebugger* d = Debugger();
  tvVariables->clear();
  if (d == nullptr) return;
  // A std::function, because the lambda calls itself: the Members of a value become its child
  // items, and their own members in turn.
  std::function<void(QTreeWidgetItem*, const TQvDebugValue&)> add = [&](QTreeWidgetItem* AParent,
                                                                         const TQvDebugValue& AValue) {
    auto* item = new QTreeWidgetItem(AParent);
    item->setText(0, FromEngineText(AValue.Name));
    item->setText(1, FromEngineText(AValue.Text));
    item->setText(2, FromEngineText(AValue.TypeName));
    for (const TQvDebugValue& m : AValue.Members) add(item, m);
  };
  std::vector<TQvDebugValue> values;
  auto* locals = new QTreeWidgetItem(tvVariables, QStringList(QStringLiteral("Locals")));
  if (d->Locals(AFrame, values))
    for (const TQvDebugValue& v : values) add(locals, v);
  auto* globals = new QTreeWidgetItem(tvVariables, QStringList(QStringLiteral("Globals")));
  if (d->Globals(values))
    for (const TQvDebugValue& v : values) add(globals, v);
  locals->setExpanded(true);
  globals->setExpanded(true);
  tvVariables->resizeColumnToContents(0);
  tvVariables->resizeColumnToContents(1);
}

// Puts the window back into its editing state, after a run that ended as well as after one that
// was stopped. It writes no end lines itself, so a run that is still paused needs FSession->Stop
// first.
void TForm1::EndDebugging() {
  FSession.reset();
  mScript->setReadOnly(false);
  mScript->SetExecutionRow(0);
  DebugPanes->hide();
  tvVariables->clear();
  lvCallStack->clear();
  bRun->setEnabled(!FRunning);
}
