#include "installer-app/force_quit_question.h"

#include <QMessageBox>
#include <QPushButton>

namespace app {

bool askToForceQuit() {
    // No parent: the box is modal for the whole application rather than a sheet of the window.
    QMessageBox box;
    box.setWindowModality(Qt::ApplicationModal);
    box.setText(QStringLiteral("런처가 종료되지 않았습니다."));
    box.setInformativeText(QStringLiteral("실행 중인 런처와 backend를 강제 종료하고 설치를 계속하시겠습니까?"));
    QPushButton* force = box.addButton(QStringLiteral("강제 종료"), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(QStringLiteral("취소"), QMessageBox::RejectRole);
    box.setDefaultButton(force);
    box.setEscapeButton(cancel);
    box.exec();
    return box.clickedButton() == force;
}

}  // namespace app
