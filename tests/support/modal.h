#pragma once
// Answers a real modal dialog from a timer: polls until a visible top-level widget of the wanted
// type appears, then runs the answer on it. After the time limit every open dialog is rejected,
// so a test can fail but never hang.

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>
#include <functional>
#include <memory>

namespace miravel::test {

template <typename Dialog>
void Answer_Modal(std::function<void(Dialog*)> answer, int limit_ms = 10000) {
    auto* timer = new QTimer(qApp);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(timer, &QTimer::timeout, [timer, clock, answer, limit_ms] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<Dialog*>(widget); dialog && dialog->isVisible()) {
                timer->stop();
                timer->deleteLater();
                answer(dialog);
                return;
            }
        }
        if (clock->elapsed() > limit_ms) {
            timer->stop();
            timer->deleteLater();
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible())
                    dialog->reject();
        }
    });
    timer->start(20);
}

}  // namespace miravel::test
