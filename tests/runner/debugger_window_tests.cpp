// The window's editor and debugger on the offscreen platform: key presses and clicks drive a debugging session
// through a breakpoint, steps and a variable read; compiler messages jump to their position; runtime errors
// mark their line; scripts are opened and saved, with a prompt before unsaved changes are lost.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QTreeWidget>

#include <memory>

#include "gui.h"

namespace {

// The value shown for a variable in the Variables pane ("" when it is not there).
QString ShownValue(QTreeWidget* ATree, const QString& AName) {
  for (int i = 0; i < ATree->topLevelItemCount(); ++i) {
    QTreeWidgetItem* group = ATree->topLevelItem(i);
    for (int j = 0; j < group->childCount(); ++j)
      if (group->child(j)->text(0) == AName) return group->child(j)->text(1);
  }
  return QString();
}

QStringList Frames(QTreeWidget* AList) {
  QStringList frames;
  for (int i = 0; i < AList->topLevelItemCount(); ++i) frames << AList->topLevelItem(i)->text(0);
  return frames;
}

const char* const kScript =
    "type TPoint = record X, Y: Integer; end;\n"  // 1
    "var P: TPoint; I: Integer;\n"                // 2
    "procedure Show(N: Integer);\n"               // 3
    "begin\n"                                     // 4
    "  print(IntToStr(N));\n"                     // 5
    "end;\n"                                      // 6
    "begin\n"                                     // 7
    "  P.X := 4;\n"                               // 8
    "  for I := 1 to 3 do\n"                      // 9
    "    Show(I);\n"                              // 10
    "  print('done');\n"                          // 11
    "end.";                                       // 12

}  // namespace

class DebuggerWindowTests : public QObject {
  Q_OBJECT

private slots:
  void init() {
    FForm = std::make_unique<TForm1>();
    // No test may wait for a dialog.
    FForm->AskSaveChanges = [this] { return FAnswer; };
    FForm->AskOpenFileName = [this] { return FOpenName; };
    FForm->AskSaveFileName = [this] { return FSaveName; };
    FForm->ShowFileError = [this](const QString& AText) { FFileError = AText; };
    FForm->show();
    FForm->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(FForm.get()));
  }
  void cleanup() { FForm.reset(); }

  void sessionThroughBreakpointStepsAndVariables() {
    TForm1& f = *FForm;
    f.mScript->setPlainText(QString::fromLatin1(kScript));
    QVERIFY(!f.DebugPanes->isVisible());
    // F9 on row 10; a click in the gutter on row 4, which holds no statement and moves to row 5.
    f.mScript->GoTo(10, 1);
    QTest::keyClick(&f, Qt::Key_F9);
    QCOMPARE(f.mScript->Breakpoints(), QSet<int>({10}));
    auto* gutter = f.mScript->findChild<QWidget*>(QStringLiteral("EditorGutter"));
    QVERIFY(gutter != nullptr);
    const QRect row4 = f.mScript->cursorRect(QTextCursor(f.mScript->document()->findBlockByNumber(3)));
    QTest::mouseClick(gutter, Qt::LeftButton, Qt::NoModifier, QPoint(5, row4.center().y()));
    QCOMPARE(f.mScript->Breakpoints(), QSet<int>({4, 10}));

    QTest::keyClick(&f, Qt::Key_F5);
    QVERIFY(f.DebugPaused());
    QCOMPARE(f.mScript->ExecutionRow(), 10);
    QCOMPARE(f.mScript->Breakpoints(), QSet<int>({5, 10}));  // row 4 moved to its statement
    QVERIFY(f.DebugPanes->isVisible());
    QVERIFY(!f.bRun->isEnabled());
    QVERIFY(f.mScript->isReadOnly());  // the run follows the text it was compiled from
    QCOMPARE(ShownValue(f.tvVariables, "I"), QStringLiteral("1"));
    QCOMPARE(ShownValue(f.tvVariables, "P"), QStringLiteral("(X: 4; Y: 0)"));
    QCOMPARE(Frames(f.lvCallStack), QStringList({"main line 10"}));
    // The record expands into its fields.
    QTreeWidgetItem* p = f.tvVariables->findItems(QStringLiteral("P"), Qt::MatchExactly | Qt::MatchRecursive).value(0);
    QVERIFY(p != nullptr);
    QCOMPARE(p->childCount(), 2);
    QCOMPARE(p->child(0)->text(0) + "=" + p->child(0)->text(1), QStringLiteral("X=4"));

    QTest::keyClick(&f, Qt::Key_F7);  // into Show
    QCOMPARE(f.mScript->ExecutionRow(), 5);
    QCOMPARE(Frames(f.lvCallStack), QStringList({"Show line 5", "main line 10"}));
    QCOMPARE(ShownValue(f.tvVariables, "N"), QStringLiteral("1"));
    QTest::keyClick(&f, Qt::Key_F8, Qt::ShiftModifier);  // out again
    QCOMPARE(f.mScript->ExecutionRow(), 10);
    QCOMPARE(Frames(f.lvCallStack), QStringList({"main line 10"}));
    QCOMPARE(f.OutputLines().last(), QStringLiteral("1"));
    QTest::keyClick(&f, Qt::Key_F8);  // the loop comes back to row 10
    QCOMPARE(f.mScript->ExecutionRow(), 10);
    QCOMPARE(ShownValue(f.tvVariables, "I"), QStringLiteral("2"));
    QTest::keyClick(&f, Qt::Key_F8);  // a step over Show stops at the breakpoint inside it
    QCOMPARE(f.mScript->ExecutionRow(), 5);
    QCOMPARE(ShownValue(f.tvVariables, "N"), QStringLiteral("2"));
    // Choosing the caller's frame shows its variables.
    f.lvCallStack->setCurrentItem(f.lvCallStack->topLevelItem(1));
    QCOMPARE(ShownValue(f.tvVariables, "N"), QString());
    QCOMPARE(ShownValue(f.tvVariables, "I"), QStringLiteral("2"));
    QTest::keyClick(&f, Qt::Key_F5);  // on to the breakpoint on row 10
    QCOMPARE(f.mScript->ExecutionRow(), 10);
    QCOMPARE(ShownValue(f.tvVariables, "I"), QStringLiteral("3"));

    QTest::keyClick(&f, Qt::Key_Escape);  // stops the session
    QVERIFY(!f.Debugging());
    QVERIFY(!f.DebugPanes->isVisible());
    QCOMPARE(f.mScript->ExecutionRow(), 0);
    QVERIFY(f.bRun->isEnabled());
    QVERIFY(!f.mScript->isReadOnly());
    QCOMPARE(f.OutputLines().last(), QStringLiteral("Execution Failed"));

    // Without breakpoints F5 runs the script to its end with the run flow's lines.
    f.mScript->SetBreakpoints({});
    const int before = int(f.OutputLines().size());
    QTest::keyClick(&f, Qt::Key_F5);
    QVERIFY(!f.Debugging());
    QCOMPARE(f.OutputLines().mid(before), QStringList({"Script Compiled Successfully", "1", "2", "3", "done",
                                                       "Script Run Successfully"}));
    // Steps need a paused run: Shift+F8 alone starts nothing.
    QTest::keyClick(&f, Qt::Key_F8, Qt::ShiftModifier);
    QVERIFY(!f.Debugging());
  }

  // An endless loop under the debugger ends with Escape; a script failing while paused ends the session.
  void endlessLoopAndFailureWhileDebugging() {
    TForm1& f = *FForm;
    f.mScript->setPlainText(QStringLiteral("var I: Integer;\nbegin\n  I := 0;\n  while True do I := I + 1;\nend."));
    QTest::keyClick(&f, Qt::Key_F7);  // starts paused at the first statement
    QVERIFY(f.DebugPaused());
    QCOMPARE(f.mScript->ExecutionRow(), 3);
    bool sawRunning = false;
    QTimer::singleShot(200, [&] {
      sawRunning = f.Running();
      QTest::keyClick(&f, Qt::Key_Escape);
    });
    QTest::keyClick(&f, Qt::Key_F5);
    QVERIFY(sawRunning);
    QVERIFY(!f.Debugging());
    QCOMPARE(f.OutputLines().last(), QStringLiteral("Execution Failed"));

    f.mScript->setPlainText(QStringLiteral("var A, B: Integer;\nbegin\n  A := 1;\n  A := A div B;\nend."));
    QTest::keyClick(&f, Qt::Key_F8);
    QVERIFY(f.DebugPaused());
    QTest::keyClick(&f, Qt::Key_F5);
    QVERIFY(!f.Debugging());
    QCOMPARE(f.OutputLines().mid(f.OutputLines().size() - 4),
             QStringList({"--- Runtime Messages ----", "divide by Zero", "-------------------------", "Execution Failed"}));
    QCOMPARE(f.mScript->ErrorRow(), 4);
  }

  void compilerMessagesJumpAndErrorsMarkTheirLine() {
    TForm1& f = *FForm;
    f.mScript->setPlainText(QStringLiteral("var I: Integer;\nbegin\n  I := 1;\n  I := ;\nend."));
    f.bRunClick();
    QCOMPARE(f.mScript->ErrorRow(), 4);
    // Click the message line in the output: the editor's cursor goes to its row and column.
    f.mScript->GoTo(1, 1);
    const QStringList lines = f.OutputLines();
    const int at = int(lines.indexOf(QRegularExpression(QStringLiteral("^\\[Error\\].*"))));
    QVERIFY(at >= 0);
    const QRect r = f.mOutput->cursorRect(QTextCursor(f.mOutput->document()->findBlockByNumber(at)));
    QTest::mouseClick(f.mOutput->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(r.x() + 20, r.center().y()));
    QCOMPARE(f.mScript->CursorRow(), 4);
    QVERIFY(f.mScript->textCursor().positionInBlock() > 0);

    // A runtime error marks its line; a successful run clears the mark.
    f.mScript->setPlainText(QStringLiteral("var I: Integer;\nbegin\n  I := 0;\n  I := 5 div I;\nend."));
    f.bRunClick();
    QCOMPARE(f.OutputLines().last(), QStringLiteral("Execution Failed"));
    QCOMPARE(f.mScript->ErrorRow(), 4);
    f.mScript->setPlainText(QStringLiteral("begin\nend."));
    f.bRunClick();
    QCOMPARE(f.mScript->ErrorRow(), 0);
  }

  void openAndSaveWithAPromptForUnsavedChanges() {
    TForm1& f = *FForm;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString first = dir.filePath(QStringLiteral("first.pas"));
    const QString second = dir.filePath(QStringLiteral("second.pas"));
    {
      QFile file(first);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write("begin\n  print('from a file');\nend.");
    }
    FOpenName = first;
    QTest::keyClick(&f, Qt::Key_O, Qt::ControlModifier);  // the demo script is unchanged: no prompt
    QCOMPARE(f.mScript->toPlainText(), QStringLiteral("begin\n  print('from a file');\nend."));
    QCOMPARE(f.FileName(), first);

    // Changed, then Ctrl+O with Cancel: nothing is lost.
    f.mScript->appendPlainText(QStringLiteral("// more"));
    FAnswer = TForm1::saCancel;
    FOpenName = second;
    QTest::keyClick(&f, Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(f.FileName(), first);
    QVERIFY(f.mScript->toPlainText().endsWith(QStringLiteral("// more")));
    // Ctrl+S writes the file it came from.
    QTest::keyClick(&f, Qt::Key_S, Qt::ControlModifier);
    QFile saved(first);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(saved.readAll()), f.mScript->toPlainText());
    QVERIFY(!f.mScript->document()->isModified());

    // Answering Save to the prompt saves before the other file is opened; a missing file is reported.
    f.mScript->appendPlainText(QStringLiteral("// last"));
    FAnswer = TForm1::saSave;
    FOpenName = dir.filePath(QStringLiteral("missing.pas"));
    QTest::keyClick(&f, Qt::Key_O, Qt::ControlModifier);
    QVERIFY(FFileError.contains(QStringLiteral("missing.pas")));
    QCOMPARE(f.FileName(), first);
    QFile resaved(first);
    QVERIFY(resaved.open(QIODevice::ReadOnly));
    QVERIFY(QString::fromUtf8(resaved.readAll()).endsWith(QStringLiteral("// last")));

    // Closing with unsaved changes asks too; Cancel keeps the window open.
    f.mScript->appendPlainText(QStringLiteral("x"));
    FAnswer = TForm1::saCancel;
    QVERIFY(!f.close());
    QVERIFY(f.isVisible());
    FAnswer = TForm1::saDiscard;
    QVERIFY(f.close());
  }

private:
  std::unique_ptr<TForm1> FForm;
  TForm1::TSaveAnswer FAnswer = TForm1::saCancel;
  QString FOpenName, FSaveName, FFileError;
};

QTEST_MAIN(DebuggerWindowTests)
#include "debugger_window_tests.moc"
