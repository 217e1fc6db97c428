/*
 * Builds a QMessageBox from the requested type and button set, places it, runs it modally and
 * turns the clicked button into a TModalResult. The result code travels on the button itself, as a
 * dynamic property set while the buttons are added and read back once exec returns. The registered
 * main form serves as parent and centring target, with the active window standing in when there is
 * none.
 */
#include "DialogHelper.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>

#include <memory>

namespace {

// QPointer resets to null when the window is destroyed, so a later dialog falls back to the active
// window instead of using a dangling pointer.
QPointer<QWidget> gMainForm;

struct TButtonInfo {
  TMsgDlgBtn Button;
  QMessageBox::StandardButton Standard;
  TModalResult Result;
};

// NoButton in the Standard column marks a button that Qt has no standard form for; mbAll is then
// added by its text.
constexpr TButtonInfo kButtons[] = {
    {mbYes, QMessageBox::Yes, mrYes},           {mbNo, QMessageBox::No, mrNo},
    {mbOK, QMessageBox::Ok, mrOk},              {mbCancel, QMessageBox::Cancel, mrCancel},
    {mbAbort, QMessageBox::Abort, mrAbort},     {mbRetry, QMessageBox::Retry, mrRetry},
    {mbIgnore, QMessageBox::Ignore, mrIgnore},  {mbAll, QMessageBox::NoButton, mrAll},
    {mbNoToAll, QMessageBox::NoToAll, mrNoToAll}, {mbYesToAll, QMessageBox::YesToAll, mrYesToAll},
    {mbHelp, QMessageBox::Help, mrHelp},        {mbClose, QMessageBox::Close, mrClose},
};

QMessageBox::Icon IconOf(TMsgDlgType ADlgType) {
  switch (ADlgType) {
    case mtWarning: return QMessageBox::Warning;
    case mtError: return QMessageBox::Critical;
    case mtInformation: return QMessageBox::Information;
    case mtConfirmation: return QMessageBox::Question;
    case mtCustom: break;
  }
  return QMessageBox::NoIcon;
}

QString CaptionOf(TMsgDlgType ADlgType) {
  switch (ADlgType) {
    case mtWarning: return QStringLiteral("Warning");
    case mtError: return QStringLiteral("Error");
    case mtInformation: return QStringLiteral("Information");
    case mtConfirmation: return QStringLiteral("Confirm");
    case mtCustom: break;
  }
  return QApplication::applicationDisplayName();
}

// Centres ADialog on ACentre's frame, or on the primary screen when there is none.
void CentreOn(QWidget* ADialog, QWidget* ACentre) {
  QRect area;
  if (ACentre != nullptr) {
    area = ACentre->frameGeometry();
  } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
    area = screen->availableGeometry();
  } else {
    return;
  }
  QSize size = ADialog->sizeHint();
  // For a 1920x1040 area at 0,0 the centre is 959,519, so a 300x120 dialog moves to 809,459.
  ADialog->move(area.center() - QPoint(size.width() / 2, size.height() / 2));
}

}  // namespace

void SetDialogMainForm(QWidget* AMainForm) { gMainForm = AMainForm; }

int ShowMessageDialogAt(const QString& AMessage, TMsgDlgType ADlgType, TPosition APosition, TMsgDlgBtn ADefault,
                        TMsgDlgButtons AButtons) {
  QWidget* owner = gMainForm ? gMainForm.data() : QApplication::activeWindow();
  // The dialog is freed when this routine leaves, also when showing it raised.
  auto dialog = std::make_unique<QMessageBox>(IconOf(ADlgType), CaptionOf(ADlgType), AMessage,
                                              QMessageBox::NoButton, owner);
  for (const TButtonInfo& info : kButtons) {
    if (!HasButton(AButtons, info.Button)) continue;
    QPushButton* button = info.Standard != QMessageBox::NoButton
                              ? dialog->addButton(info.Standard)
                              : dialog->addButton(QStringLiteral("&All"), QMessageBox::YesRole);
    if (button == nullptr) continue;
    button->setProperty("modalResult", static_cast<int>(info.Result));
    if (info.Button == ADefault) dialog->setDefaultButton(button);
  }
  switch (APosition) {
    case poMainFormCenter: CentreOn(dialog.get(), gMainForm ? gMainForm.data() : owner); break;
    case poOwnerFormCenter: CentreOn(dialog.get(), owner); break;
    case poScreenCenter: CentreOn(dialog.get(), nullptr); break;
    case poDesigned:
    case poDefault: break;
  }
  dialog->exec();
  QAbstractButton* clicked = dialog->clickedButton();
  // Closing with Esc counts as clicking the escape button Qt detects, so a dialog with OK and
  // Cancel gives mrCancel.
  if (clicked == nullptr) return mrNone;
  bool ok = false;
  // With an empty AButtons, QMessageBox supplies its own OK, which lacks the property; the
  // conversion then clears ok and the result is mrNone.
  int result = clicked->property("modalResult").toInt(&ok);
  return ok ? result : static_cast<int>(mrNone);
}

int ShowMessageDialog(const QString& AMessage, TMsgDlgType ADlgType, TPosition APosition, TMsgDlgButtons AButtons) {
  // Retry takes effect only if it is in the set: for No and Cancel alone no button matches, and Qt
  // picks the default.
  TMsgDlgBtn defaultButton = mbRetry;
  if (HasButton(AButtons, mbOK)) {
    defaultButton = mbOK;
  } else if (HasButton(AButtons, mbYes)) {
    defaultButton = mbYes;
  }
  return ShowMessageDialogAt(AMessage, ADlgType, APosition, defaultButton, AButtons);
}
