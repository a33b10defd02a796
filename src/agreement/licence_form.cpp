#include "agreement/licence_form.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <new>

#include "agreement/printer_functions.h"
#include "common/error_box.h"
#include "common/public_functions.h"
#include "main_window/check_value.h"
#include "main_window/main_form.h"
#include "main_window/window_fonts.h"
#include "main_window/window_icon.h"
#include "platform/native_window.h"
#include "platform/seam.h"

namespace miravel {

Licence_form::Licence_form(Main_Form& owner)
    // A dialog-type window owned by the main window: the window manager keeps it above its
    // owner and minimises it only together with it. A fixed thin border (no sizing frame on
    // Windows), the title and only the close box: neither minimise nor maximise.
    : QWidget(&owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      owner_(owner) {
    setObjectName(QStringLiteral("Licence_form"));
    setWindowTitle(QStringLiteral("Лицензионное соглашение"));
    setWindowIcon(Window_Icon());
    setFont(Font_Or_Nearest(QStringLiteral("MS Sans Serif"), 8, QFont::SansSerif));
    setFixedSize(owner_.Twips_X(10212), owner_.Twips_Y(5544));

    Textbox_licence = new QPlainTextEdit(this);
    Textbox_licence->setObjectName(QStringLiteral("Textbox_licence"));
    Place(Textbox_licence, 120, 120, 9975, 4815);
    Textbox_licence->setReadOnly(true);
    Textbox_licence->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                             Qt::TextSelectableByKeyboard);
    Textbox_licence->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Textbox_licence->setTabChangesFocus(true);
    Textbox_licence->setFont(Font_Or_Nearest(QStringLiteral("Times New Roman"), 12, QFont::Serif));

    Check_licence = new QCheckBox(QStringLiteral("Я согласен со всеми условиями соглашения"), this);
    Check_licence->setObjectName(QStringLiteral("Check_licence"));
    Place(Check_licence, 120, 5160, 4455, 255);
    Check_licence->setFont(
        Font_Or_Nearest(QStringLiteral("MS Sans Serif"), 7.8, QFont::SansSerif, true));
    // The grey value only ever comes from the settings file; a click makes a plain tick.
    connect(Check_licence, &QCheckBox::clicked, this,
            [this] { Check_licence->setTristate(false); });

    Command_Print_Licence =
        new QPushButton(QStringLiteral("Печать лицензионного соглашения"), this);
    Command_Print_Licence->setObjectName(QStringLiteral("Command_Print_Licence"));
    Command_Print_Licence->setAutoDefault(false);
    Place(Command_Print_Licence, 6960, 5040, 3132, 375);
    connect(Command_Print_Licence, &QPushButton::clicked, this,
            [this] { Command_Print_Licence_Click(); });

    setTabOrder(Check_licence, Textbox_licence);
    setTabOrder(Textbox_licence, Command_Print_Licence);
    Check_licence->setFocus();

    owner_.installEventFilter(this);
    Form_Load();
}

void Licence_form::Place(QWidget* control, int left, int top, int width, int height) {
    control->setGeometry(owner_.Twips_X(left), owner_.Twips_Y(top), owner_.Twips_X(width),
                         owner_.Twips_Y(height));
}

void Licence_form::Centre_On_Owner() {
    QRect frame(QPoint(), frameGeometry().size());
    frame.moveCenter(owner_.frameGeometry().center());
    move(frame.topLeft());
}

void Licence_form::Form_Load() {
    const Trap trap("Form_Load");
    try {
        Set_Check_Value(Check_licence, Check_Value(owner_.Check_licence));
        // The text keeps CR LF between its lines; the text box wants plain line feeds.
        Textbox_licence->setPlainText(QString(Public_Functions::Licence_Text)
                                          .replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
        setWindowTitle(Public_Functions::Program_Title +
                       QStringLiteral(" - Лицензионное соглашение"));
    } catch (const Miravel_Error& error) {
        trap.Report(owner_.seam(), this, error);
    } catch (const std::bad_alloc&) {
        // An agreement that filled the memory when it was read leaves none to show it.
        trap.Report(owner_.seam(), this, Miravel_Error(Err_Out_Of_Memory));
    }
}

void Licence_form::Form_Unload() {
    const Trap trap("Form_Unload");
    try {
        // Hidden means the program is ending, not the user closing: nothing is copied then.
        if (isVisible()) {
            // Before this window goes: the system gives the activation back to the window
            // that owns it only if that one takes input by then.
            platform::Enable_Native_Window(owner_, true);
            owner_.setEnabled(true);
            Set_Check_Value(owner_.Check_licence, Check_Value(Check_licence));
            // The focus goes back where it was when the window opened, not to whichever
            // control the re-enabled window would pick.
            if (focus_to_return_ && focus_to_return_->isEnabled() &&
                focus_to_return_->isVisibleTo(&owner_))
                focus_to_return_->setFocus(Qt::OtherFocusReason);
            owner_.activateWindow();
        }
    } catch (const Miravel_Error& error) {
        trap.Report(owner_.seam(), this, error);
    }
}

void Licence_form::closeEvent(QCloseEvent* event) {
    Form_Unload();
    event->accept();
    owner_.Licence_Window_Closed();
}

bool Licence_form::eventFilter(QObject* watched, QEvent* event) {
    // The main window has been closed: the program ends, and this window goes with it unseen,
    // copying nothing, instead of staying behind on its own.
    if (watched == &owner_ && event->type() == QEvent::Hide && !event->spontaneous() &&
        isVisible()) {
        hide();
        close();
    }
    return QWidget::eventFilter(watched, event);
}

void Licence_form::Command_Print_Licence_Click() {
    const Trap trap("Command_Print_Licence_Click");
    try {
        Print_To_Paper(owner_, Public_Functions::Licence_Text, this);
    } catch (const Miravel_Error& error) {
        trap.Report(owner_.seam(), this, error);
    }
    // Printed or cancelled, the user is back in the agreement, not in the disabled window
    // that a window manager may have activated when the dialog went.
    raise();
    activateWindow();
}

void Main_Form::Command_Licence_Click() {
    const Trap trap("Command_Licence_Click");
    try {
        QWidget* had_focus = focusWidget();
        setEnabled(false);
        platform::Enable_Native_Window(*this, false);
        const bool loading = licence_form_ == nullptr;
        if (loading) {
            licence_form_ = new Licence_form(*this);
            licence_form_->Return_Focus_To(had_focus);
            licence_form_->Centre_On_Owner();
        }
        licence_form_->show();
        // The frame is known only once the window is shown: centre it again with the frame.
        if (loading) licence_form_->Centre_On_Owner();
        licence_form_->raise();
        licence_form_->activateWindow();
    } catch (const Miravel_Error& error) {
        trap.Report(seam_, this, error);
    }
}

void Main_Form::Licence_Window_Closed() {
    // Unloaded: the next showing builds the window again and re-reads the hidden box.
    if (licence_form_) licence_form_->deleteLater();
    licence_form_ = nullptr;
}

}  // namespace miravel
