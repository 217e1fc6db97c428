// The sample window's program start. Besides the plain start it takes:
//   --screenshot FILE.png   render the window offscreen into FILE.png and exit
//   --run                   (with --screenshot) press Run once before rendering
#include <QApplication>
#include <QByteArray>
#include <QPixmap>

#include <cstdio>
#include <cstring>
#include <string>

#include "gui.h"

int main(int argc, char** argv) {
  const char* screenshot = nullptr;
  bool runFirst = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc) {
      screenshot = argv[++i];
    } else if (std::strcmp(argv[i], "--run") == 0) {
      runFirst = true;
    } else if (std::strcmp(argv[i], "--help") == 0) {
      std::printf("usage: quarvel-example [--screenshot FILE.png [--run]]\n");
      return 0;
    }
  }
  if (screenshot != nullptr && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
  }

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quarvel Example"));
  TForm1 form;
  form.show();
  if (screenshot == nullptr) return app.exec();

  if (runFirst) form.bRunClick();
  QApplication::processEvents();
  if (!form.grab().save(QString::fromLocal8Bit(screenshot), "PNG")) {
    std::fprintf(stderr, "quarvel-example: cannot write '%s'\n", screenshot);
    return 64;
  }
  return 0;
}
