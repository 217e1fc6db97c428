// Message dialogs of the sample window: the platform's standard message box, shown modally at a given
// window position.
#pragma once

#include <QString>

class QWidget;

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

enum TMsgDlgBtn { mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll, mbNoToAll, mbYesToAll, mbHelp,
                  mbClose };

// A set of buttons, one bit per TMsgDlgBtn.
using TMsgDlgButtons = unsigned;
constexpr TMsgDlgButtons MsgDlgButton(TMsgDlgBtn AButton) { return 1u << AButton; }
constexpr bool HasButton(TMsgDlgButtons AButtons, TMsgDlgBtn AButton) { return (AButtons & MsgDlgButton(AButton)) != 0; }

// Where a dialog window appears.
enum TPosition { poDesigned, poDefault, poScreenCenter, poMainFormCenter, poOwnerFormCenter };

// Modal results; mrNone when the dialog was closed without a button.
enum TModalResult : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6,
                          mrNo = 7, mrClose = 8, mrHelp = 9, mrAll = 12, mrNoToAll = 13, mrYesToAll = 14 };

// Shows the standard message dialog for the text, type and buttons with ADefault as default button, placed
// by APosition (relative to the application's main window where it says so); returns its modal result.
int ShowMessageDialogAt(const QString& AMessage, TMsgDlgType ADlgType, TPosition APosition, TMsgDlgBtn ADefault,
                        TMsgDlgButtons AButtons);

// As ShowMessageDialogAt, with the default button OK if OK is in the set, else Yes if Yes is, else Retry.
int ShowMessageDialog(const QString& AMessage, TMsgDlgType ADlgType, TPosition APosition, TMsgDlgButtons AButtons);

// The window that poMainFormCenter centres on (the sample's main form registers itself here).
void SetDialogMainForm(QWidget* AMainForm);
