#pragma once
// Licence_form: the agreement window. It shows the agreement read-only with the acceptance box
// and the print button; closing it copies the tick back into the main window's hidden box.

#include <QPointer>
#include <QWidget>

class QCheckBox;
class QPlainTextEdit;
class QPushButton;

namespace miravel {

class Main_Form;

class Licence_form : public QWidget {
    Q_OBJECT
public:
    /// Builds the window in its design state and loads it (Form_Load).
    explicit Licence_form(Main_Form& owner);

    QPlainTextEdit* Textbox_licence = nullptr;
    QCheckBox* Check_licence = nullptr;
    QPushButton* Command_Print_Licence = nullptr;

    void Form_Load();
    void Form_Unload();
    /// Prints the agreement on the printer chosen in the print dialog.
    void Command_Print_Licence_Click();
    /// Places the window over the middle of its owner.
    void Centre_On_Owner();
    /// The main window's control that gets the focus back when this window is closed.
    void Return_Focus_To(QWidget* control) { focus_to_return_ = control; }

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Place(QWidget* control, int left, int top, int width, int height);

    Main_Form& owner_;
    QPointer<QWidget> focus_to_return_;
};

}  // namespace miravel
