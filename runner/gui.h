// The sample window "Quarvel Example": a script editor preloaded with the demo script, an output pane, and the
// buttons Run (compile and run the editor's text, listing what happened) and About.
#pragma once

#include <QFrame>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <string>

#include "run_flow.h"

class QGroupBox;
class QPlainTextEdit;
class QPushButton;
class QSplitter;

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
  QPlainTextEdit* mScript = nullptr;
  QGroupBox* GroupBox2 = nullptr;
  QPlainTextEdit* mOutput = nullptr;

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

public slots:
  void bRunClick();
  void bAboutClick();

protected:
  void closeEvent(QCloseEvent* AEvent) override;

private:
  // Called by the executor every few thousand instructions of a run: keeps the window painting and
  // answering, and stops the run once a stop was requested.
  static bool KeepWindowAlive(TQvExec* AExec);

  TScriptRunFlow FRunFlow;
  int FOutputEntries = 0;  // lines added to mOutput so far
  bool FRunning = false;
  bool FStopRequested = false;
  bool FCloseAfterRun = false;
};

// The one main form of the program (set while it exists).
extern TForm1* Form1;
