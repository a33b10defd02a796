#pragma once
// Answers a real modal dialog from a timer: polls until a visible top-level widget of the wanted
// type appears, then runs the answer on it, again at every tick for as long as it stays open (a
// dialog may ignore an answer given too early). Past the time limit the test fails and every
// open dialog is rejected until none is left, so a test can fail but never hang.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>

namespace miravel::test {

template <typename Dialog>
void Answer_Modal(std::function<void(Dialog*)> answer, int limit_ms = 10000) {
    auto* timer = new QTimer(qApp);
    struct State {
        QElapsedTimer clock;
        bool seen = false;
        QPointer<Dialog> dialog;  // the one being answered, once seen
        bool failed = false;
    };
    auto state = std::make_shared<State>();
    state->clock.start();
    auto finish = [timer] {
        timer->stop();
        timer->deleteLater();
    };
    QObject::connect(timer, &QTimer::timeout, [state, finish, answer, limit_ms] {
        if (state->clock.elapsed() > limit_ms) {
            if (!state->failed) {
                state->failed = true;
                ADD_FAILURE() << "a modal dialog was still waiting after " << limit_ms << " ms";
            }
            bool any_open = false;
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible()) {
                    any_open = true;
                    dialog->reject();
                }
            }
            if (!any_open) finish();
            return;
        }
        if (state->seen) {
            // Only the dialog first answered; a later one belongs to a later answer.
            if (state->dialog && state->dialog->isVisible())
                answer(state->dialog);
            else
                finish();
            return;
        }
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<Dialog*>(widget); dialog && dialog->isVisible()) {
                state->seen = true;
                state->dialog = dialog;
                answer(dialog);
                return;
            }
        }
    });
    timer->start(20);
}

}  // namespace miravel::test
