#include "gui.h"

#include <QApplication>
#include <QCloseEvent>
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

TForm1* Form1 = nullptr;

namespace {

// Window metrics (pixels at 96 dots per inch).
constexpr int kClientWidth = 653;
constexpr int kClientHeight = 402;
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
  Splitter1->setChildrenCollapsible(false);
  panel2Layout->addWidget(Splitter1);

  QFont memoFont = FontByName("Courier New");

  GroupBox1 = new QGroupBox(QStringLiteral("Script Editor"), Splitter1);
  GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
  auto* box1Layout = new QVBoxLayout(GroupBox1);
  box1Layout->setContentsMargins(2, 2, 2, 2);
  mScript = new QPlainTextEdit(GroupBox1);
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
  box2Layout->addWidget(mOutput);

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
  auto* stop = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  stop->setContext(Qt::WindowShortcut);
  connect(stop, &QShortcut::activated, this, &TForm1::RequestStop);
  connect(bAbout, &QPushButton::clicked, this, &TForm1::bAboutClick);

  resize(kClientWidth, kClientHeight);
  // Give the splitter its final width now, so that the editor's group box starts exactly 393 pixels wide.
  formLayout->activate();
  int rest = Splitter1->width() - kGroupBox1Width - Splitter1->handleWidth();
  Splitter1->setSizes({kGroupBox1Width, rest > 0 ? rest : 1});

  if (Form1 == nullptr) Form1 = this;
  SetDialogMainForm(this);
}

TForm1::~TForm1() {
  if (Form1 == this) Form1 = nullptr;
}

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
  if (FOutputEntries > 0) cursor.insertBlock();
  cursor.insertText(text);
  ++FOutputEntries;
  // Show the newest line at the left edge.
  mOutput->verticalScrollBar()->setValue(mOutput->verticalScrollBar()->maximum());
  mOutput->horizontalScrollBar()->setValue(0);
}

QStringList TForm1::OutputLines() const {
  QStringList lines;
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
  if (FRunning) return;
  FRunning = true;
  FStopRequested = false;
  bRun->setEnabled(false);
  // The Run flow of TScriptRunFlow::RunScript; an exception from outside the engine's own handling ends the
  // Run here and is shown in an error box.
  try {
    FRunFlow.RunScript(ToEngineText(mScript->toPlainText()));
  } catch (const std::exception& e) {
    QMessageBox::critical(this, windowTitle(), QString::fromUtf8(e.what()));
  }
  bRun->setEnabled(true);
  FRunning = false;
  FStopRequested = false;
  if (FCloseAfterRun) {
    FCloseAfterRun = false;
    close();
  }
}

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
  QWidget::closeEvent(AEvent);
}

void TForm1::bAboutClick() {
  ShowMessageDialog(CreditsText(), mtInformation, poMainFormCenter, MsgDlgButton(mbOK));
}
