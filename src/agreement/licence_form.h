#pragma once
// Licence_form: the agreement window.

#include <QWidget>

namespace miravel {

class Main_Form;

class Licence_form : public QWidget {
    Q_OBJECT
public:
    explicit Licence_form(Main_Form& owner);
};

}  // namespace miravel
