// The sample window's program start. Besides the plain start it takes:
//   FILE.pas                open that script in the editor
//   --screenshot FILE.png   render the window offscreen into FILE.png and exit
//   --run                   (with --screenshot) press Run once before rendering
//   --break ROW             (with --screenshot) set a breakpoint on ROW; may be given several times
//   --debug                 (with --screenshot) press F5 once before rendering (a debugging run)
#include <QApplication>
#include <QByteArray>
#include <QPixmap>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gui.h"

int main(int argc, char** argv) {
  const char* screenshot = nullptr;
  const char* script = nullptr;
  bool runFirst = false;
  bool debugFirst = false;
  std::vector<int> breakRows;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc) {
      screenshot = argv[++i];
    } else if (std::strcmp(argv[i], "--run") == 0) {
      runFirst = true;
    } else if (std::strcmp(argv[i], "--debug") == 0) {
      debugFirst = true;
    } else if (std::strcmp(argv[i], "--break") == 0 && i + 1 < argc) {
      breakRows.push_back(std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--help") == 0) {
      std::printf("usage: quarvel-example [FILE.pas] [--screenshot FILE.png [--run] [--break ROW]... [--debug]]\n");
      return 0;
    } else if (argv[i][0] != '-' && script == nullptr) {
      script = argv[i];
    } else {
      std::fprintf(stderr, "quarvel-example: unknown argument '%s' (see --help)\n", argv[i]);
      return 64;
    }
  }
  if (screenshot != nullptr && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
  }

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quarvel Example"));
  TForm1 form;
  if (screenshot != nullptr) {
    // Nothing may wait for a dialog while the window is rendered.
    form.AskSaveChanges = [] { return TForm1::saDiscard; };
    form.AskOpenFileName = [] { return QString(); };
    form.AskSaveFileName = [] { return QString(); };
    form.ShowFileError = [](const QString& AText) { std::fprintf(stderr, "quarvel-example: %s\n", qPrintable(AText)); };
  }
  if (script != nullptr) {
    QString error;
    if (!form.OpenFileNamed(QString::fromLocal8Bit(script), &error)) {
      std::fprintf(stderr, "quarvel-example: %s\n", qPrintable(error));
      return 64;
    }
  }
  form.show();
  if (screenshot == nullptr) return app.exec();

  for (int row : breakRows) form.mScript->ToggleBreakpoint(row);
  if (runFirst) form.bRunClick();
  if (debugFirst) form.DebugContinue();
  QApplication::processEvents();
  if (!form.grab().save(QString::fromLocal8Bit(screenshot), "PNG")) {
    std::fprintf(stderr, "quarvel-example: cannot write '%s'\n", screenshot);
    return 64;
  }
  return 0;
}
