// The sample window "Quarvel Example": a script editor preloaded with the demo script, an output pane, and the
// buttons Run (compile and run the editor's text, listing what happened) and About.
#pragma once

#include <QFrame>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "debug_session.h"
#include "run_flow.h"
#include "script_editor.h"

class QGroupBox;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QTreeWidget;
class QTreeWidgetItem;

// A panel: a raised one-pixel bevel, a padding around its children and a caption drawn in its centre
// (visible only where no child covers it).
class TPanel : public QFrame {
  Q_OBJECT
public:
  explicit TPanel(QWidget* AParent = nullptr);
  QString Caption() const { return FCaption; }
  void SetCaption(const QString& ACaption);

protected:
  void paintEvent(QPaintEvent* AEvent) override;

private:
  QString FCaption;
};

class TForm1 : public QWidget, public TRunOutput {
  Q_OBJECT
public:
  explicit TForm1(QWidget* AParent = nullptr);
  ~TForm1() override;

  // The components, outermost first.
  TPanel* Panel1 = nullptr;
  QPushButton* bAbout = nullptr;
  QPushButton* bRun = nullptr;
  TPanel* Panel2 = nullptr;
  QGroupBox* GroupBox1 = nullptr;
  QSplitter* Splitter1 = nullptr;
  TScriptEditor* mScript = nullptr;
  QGroupBox* GroupBox2 = nullptr;
  QPlainTextEdit* mOutput = nullptr;
  // Shown only while a debugging session is paused, below the output: the variables of the selected frame
  // (locals, then globals; records and arrays expand) and the call stack.
  QSplitter* DebugPanes = nullptr;
  QTreeWidget* tvVariables = nullptr;
  QTreeWidget* lvCallStack = nullptr;

  // The run flow's routines (shared with qvrun).
  bool CompileScriptText(const std::string& ASource, std::string& AContainer, std::string& AMessages);
  bool ExecuteContainer(const std::string& AContainer, std::string& AMessage);
  void BindRuntimeHostItems(TQvExec* AExec, TQvRuntimeClassImporter* AImporter);

  // Adds AText (8-bit, UTF-8) as one new entry at the end of the output memo; line breaks in it make
  // several lines.
  void AppendOutput(const std::string& AText) override;

  // The output memo's lines (none while it is empty).
  QStringList OutputLines() const;

  // The credits text that About shows.
  static QString CreditsText();

  // True while Run is compiling or running a script.
  bool Running() const { return FRunning; }
  // Asks a running script to stop (the Escape key and closing the window do this); the run then ends with
  // "Execution Failed".
  void RequestStop() { FStopRequested = FRunning; }

  // ---- Files: the editor's script can come from and go to a file ----
  // Replaces the editor's text with the file's (UTF-8); false with AError when it cannot be read.
  bool OpenFileNamed(const QString& AFileName, QString* AError = nullptr);
  bool SaveFileNamed(const QString& AFileName, QString* AError = nullptr);
  QString FileName() const { return FFileName; }
  // The answers a user gives; the defaults ask with dialogs. Tests and the screenshot mode replace them, so
  // that nothing waits for a dialog.
  enum TSaveAnswer { saSave, saDiscard, saCancel };
  std::function<TSaveAnswer()> AskSaveChanges;
  std::function<QString()> AskOpenFileName;
  std::function<QString()> AskSaveFileName;
  std::function<void(const QString&)> ShowFileError;
  // Whether the editor's changes may be given up now (asking to save them first when there are any).
  bool MayDiscardChanges();

  // ---- Debugging ----
  bool Debugging() const { return FSession != nullptr; }
  bool DebugPaused() const { return FSession && FSession->Paused(); }
  TQvDebugger* Debugger() const { return FSession ? FSession->Debugger() : nullptr; }

public slots:
  void bRunClick();
  void bAboutClick();
  void OpenFile();   // Ctrl+O
  void SaveFile();   // Ctrl+S
  void DebugContinue();  // F5: start a debugging run, or go on to the next breakpoint
  void DebugStepOver();  // F8
  void DebugStepInto();  // F7
  void DebugStepOut();   // Shift+F8
  void ToggleBreakpointAtCursor();  // F9
  void EscapePressed();  // stops a running script or a paused debugging run

protected:
  void closeEvent(QCloseEvent* AEvent) override;
  bool eventFilter(QObject* AObject, QEvent* AEvent) override;

private:
  // Called by the executor every few thousand instructions of a run: keeps the window painting and
  // answering, and stops the run once a stop was requested.
  static bool KeepWindowAlive(TQvExec* AExec);

  void DebugCommand(TScriptDebugSession::TCommand ACommand);
  void ShowPaused();
  void EndDebugging();
  void FillVariables(size_t AFrame);
  void SyncBreakpoints();
  // Marks the row of the last run's first compile error or of its runtime error (none after a success).
  void MarkErrorOfRun(int AFirstNewLine);
  // The row of the last run's runtime error, from the compile's debug text; 0 when unknown.
  int RuntimeErrorRow() const;

  TScriptRunFlow FRunFlow;
  std::unique_ptr<TScriptDebugSession> FSession;
  QString FFileName;
  int FOutputEntries = 0;  // lines added to mOutput so far
  bool FRunning = false;
  bool FStopRequested = false;
  bool FCloseAfterRun = false;
};

// The one main form of the program (set while it exists).
extern TForm1* Form1;
