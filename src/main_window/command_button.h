#pragma once
// A command button whose caption wraps onto further lines when it is wider than the button.

#include <QPushButton>

namespace miravel {

class Command_Button : public QPushButton {
    Q_OBJECT
public:
    Command_Button(const QString& caption, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace miravel
