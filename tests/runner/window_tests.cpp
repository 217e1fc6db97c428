// The sample window on the offscreen platform: its components with their sizes, texts and fonts, and the
// Run button's output lines.
#include <QApplication>
#include <QGroupBox>
#include <QMessageBox>
#include <QTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTest>
#include <QTextBlock>

#include "DialogHelper.h"
#include "demo_script.h"
#include "gui.h"

class WindowTests : public QObject {
  Q_OBJECT

private slots:
  void init() {
    FForm = std::make_unique<TForm1>();
    FForm->show();
    QVERIFY(QTest::qWaitForWindowExposed(FForm.get()));
  }
  void cleanup() { FForm.reset(); }

  void layoutAndTexts() {
    TForm1& f = *FForm;
    QCOMPARE(f.windowTitle(), QStringLiteral("Quarvel Example"));
    QCOMPARE(f.size(), QSize(653, 402));
    QCOMPARE(Form1, &f);

    QCOMPARE(f.Panel1->height(), 34);
    QCOMPARE(f.Panel1->geometry().bottom(), f.height() - 1);  // aligned to the bottom
    QCOMPARE(f.Panel1->width(), f.width());
    QCOMPARE(f.Panel2->geometry().top(), 0);
    QCOMPARE(f.Panel2->geometry().bottom() + 1, f.Panel1->geometry().top());  // fills the rest

    QCOMPARE(f.bRun->text(), QStringLiteral("Run"));
    QCOMPARE(f.bAbout->text(), QStringLiteral("About"));
    QCOMPARE(f.bRun->size(), QSize(75, 26));
    QCOMPARE(f.bAbout->size(), QSize(75, 26));
    // Run at the left, About at the right, each inside the panel's bevel and padding of 3.
    QCOMPARE(f.bRun->x(), 1 + 3);
    QCOMPARE(f.bAbout->geometry().right(), f.Panel1->width() - 1 - 1 - 3);

    QCOMPARE(f.GroupBox1->title(), QStringLiteral("Script Editor"));
    QCOMPARE(f.GroupBox2->title(), QStringLiteral("Output"));
    QCOMPARE(f.GroupBox1->width(), 393);
    // Inside Panel2's one-pixel bevel and its padding (left 3, top 5): the editor's box starts at (4, 6),
    // the splitter at x 397.
    QCOMPARE(f.GroupBox1->mapTo(f.Panel2, QPoint(0, 0)), QPoint(4, 6));
    // the splitter at x 397 (3 pixels wide), the output's box right of it.
    QCOMPARE(f.Splitter1->handleWidth(), 3);
    QCOMPARE(f.GroupBox2->mapTo(f.Panel2, QPoint(0, 0)).x(), 397 + 3);
    QCOMPARE(f.Panel2->Caption(), QStringLiteral("Panel2"));
    QVERIFY(f.GroupBox2->geometry().left() > f.GroupBox1->geometry().right());

    QCOMPARE(f.mScript->font().family(), QStringLiteral("Courier New"));
    QCOMPARE(f.mScript->font().pixelSize(), 11);
    QCOMPARE(f.mOutput->font().family(), QStringLiteral("Courier New"));
    QCOMPARE(f.font().family(), QStringLiteral("Tahoma"));
    QVERIFY(f.mOutput->isReadOnly());
    QVERIFY(!f.mScript->isReadOnly());
    QVERIFY(!f.mScript->tabChangesFocus());  // Tab is text in the editor
    QVERIFY(f.OutputLines().isEmpty());

    // Tab order: bAbout, bRun, then the editor.
    QCOMPARE(f.bAbout->nextInFocusChain(), static_cast<QWidget*>(f.bRun));
  }

  void editorHoldsTheDemoScript() {
    QCOMPARE(FForm->mScript->toPlainText(), QString::fromStdString(DemoScriptText()));
    QCOMPARE(FForm->mScript->document()->blockCount(), 22);
    QCOMPARE(FForm->mScript->document()->findBlockByNumber(2).text(),
             QStringLiteral("   Result := 'The value is ' + IntToStr(Value);"));
    QCOMPARE(FForm->mScript->document()->findBlockByNumber(4).text(), QString());
  }

  void tabKeyIsTypedIntoTheEditor() {
    FForm->mScript->setPlainText(QString());
    FForm->mScript->setFocus();
    QTest::keyClick(FForm->mScript, Qt::Key_Tab);
    QCOMPARE(FForm->mScript->toPlainText(), QStringLiteral("\t"));
  }

  void runTwiceAppendsTwoIdenticalBlocks() {
    const QStringList block = {"Script Compiled Successfully", "Script started...", "The value is 0",
                               "The value is 3", "The value is 7", "The value is 12", "Script complete.",
                               "Script Run Successfully"};
    QTest::mouseClick(FForm->bRun, Qt::LeftButton);
    QCOMPARE(FForm->OutputLines(), block);
    QTest::mouseClick(FForm->bRun, Qt::LeftButton);
    QCOMPARE(FForm->OutputLines(), block + block);
  }

  void emptyEditorShowsTheCompileError() {
    FForm->mScript->setPlainText(QString());
    FForm->bRunClick();
    QCOMPARE(FForm->OutputLines(),
             QStringList({"--- Compiler Messages ---", "[Error] (1:1): Unexpected end of file",
                          "-------------------------", "Compilation Failed"}));
  }

  // A script that never ends keeps the window answering and stops on Escape.
  void escapeStopsAnEndlessScript() {
    FForm->mScript->setPlainText(QStringLiteral("begin\n  print('looping');\n  while True do ;\nend."));
    bool sawRunning = false;
    QTimer::singleShot(200, [&] {
      sawRunning = FForm->Running() && !FForm->bRun->isEnabled();
      QTest::keyClick(FForm.get(), Qt::Key_Escape);
    });
    FForm->bRunClick();
    QVERIFY(sawRunning);
    QVERIFY(!FForm->Running());
    QVERIFY(FForm->bRun->isEnabled());
    QCOMPARE(FForm->OutputLines(),
             QStringList({"Script Compiled Successfully", "looping", "Execution Failed"}));
  }

  void multiLineEntryShowsAsSeveralLines() {
    FForm->AppendOutput("first\r\nsecond");
    FForm->AppendOutput("");
    FForm->AppendOutput("caf\xC3\xA9");
    QCOMPARE(FForm->OutputLines(), QStringList({"first", "second", "", QStringLiteral("caf\u00E9")}));
  }

  // ShowMessageDialog picks the default button: OK, else Yes, else Retry; Enter presses it.
  void dialogDefaultButtonAndResult() {
    struct TCase {
      TMsgDlgButtons Buttons;
      QString Default;
      int Result;
    };
    const TCase cases[] = {
        {MsgDlgButton(mbOK) | MsgDlgButton(mbCancel), "OK", mrOk},
        {MsgDlgButton(mbYes) | MsgDlgButton(mbNo), "&Yes", mrYes},
        {MsgDlgButton(mbRetry) | MsgDlgButton(mbCancel), "&Retry", mrRetry},
    };
    for (const TCase& c : cases) {
      QString seenDefault, seenText;
      QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return;
        seenText = box->text();
        if (box->defaultButton() != nullptr) seenDefault = box->defaultButton()->text();
        QTest::keyClick(box, Qt::Key_Return);
      });
      int result = ShowMessageDialog(QStringLiteral("question"), mtConfirmation, poMainFormCenter, c.Buttons);
      QCOMPARE(seenText, QStringLiteral("question"));
      QCOMPARE(seenDefault.remove('&'), QString(c.Default).remove('&'));
      QCOMPARE(result, c.Result);
    }
  }

  void aboutShowsTheCreditsWithOk() {
    QString seenText;
    int buttons = -1;
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      seenText = box->text();
      buttons = int(box->buttons().size());
      QTest::keyClick(box, Qt::Key_Return);
    });
    QTest::mouseClick(FForm->bAbout, Qt::LeftButton);
    QCOMPARE(seenText, TForm1::CreditsText());
    QCOMPARE(buttons, 1);
    QVERIFY(FForm->OutputLines().isEmpty());  // About writes nothing to the output
  }

private:
  std::unique_ptr<TForm1> FForm;
};

QTEST_MAIN(WindowTests)
#include "window_tests.moc"
