#include "main_window/main_form.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <algorithm>
#include <cmath>

#include "agreement/licence_form.h"
#include "agreement/licence_text.h"
#include "common/error_box.h"
#include "common/program_folder.h"
#include "common/public_functions.h"
#include "common/web_address.h"
#include "main_window/check_value.h"
#include "main_window/command_button.h"
#include "main_window/picture_box.h"
#include "main_window/window_fonts.h"
#include "main_window/window_icon.h"
#include "opening/picture_image.h"
#include "platform/message_box.h"
#include "platform/seam.h"
#include "settings/ini_functions.h"

namespace miravel {

namespace {

// The style's tick square, made no taller or wider than the box that holds it: the window's
// check boxes are 13 pixels high, less than some styles' squares.
class Fitting_Indicator_Style : public QProxyStyle {
  public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override {
        const int size = QProxyStyle::pixelMetric(metric, option, widget);
        if ((metric == PM_IndicatorWidth || metric == PM_IndicatorHeight) && widget &&
            widget->height() > 0)
            return std::min(size, widget->height());
        return size;
    }
};

}  // namespace

Main_Form::Main_Form(Seam& seam, QWidget* parent) : QWidget(parent), seam_(seam) {
    // A fresh window is a fresh program: its program-wide values start empty.
    Public_Functions::Program_Title.clear();
    Public_Functions::Licence_Text.clear();
    INI_Functions::Settings_Path.clear();

    Install_Font_Substitutes();
    const Screen_Metrics screen = seam_.Screen();
    twips_per_pixel_x_ = screen.twips_per_pixel_x;
    twips_per_pixel_y_ = screen.twips_per_pixel_y;
    setObjectName(QStringLiteral("Main_Form"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setWindowIcon(Window_Icon());
    setWindowTitle(Program_Title_Text);
    setFont(Font_Or_Nearest(QStringLiteral("MS Sans Serif"), 8, QFont::SansSerif));
    setFixedSize(Twips_X(14964), Twips_Y(1176));
    move(screen.geometry.topLeft());
    // An image file dropped onto the window is opened as the open command opens it.
    setAcceptDrops(true);
    Create_Controls();

    Form_Initialize();
    Form_Load();
}

Main_Form::~Main_Form() {
    // The agreement window goes first, while this is still a whole window it may talk to.
    delete licence_form_;
}

int Main_Form::Twips_X(int twips) const {
    return static_cast<int>(std::lround(twips / twips_per_pixel_x_));
}

int Main_Form::Twips_Y(int twips) const {
    return static_cast<int>(std::lround(twips / twips_per_pixel_y_));
}

void Main_Form::Place(QWidget* control, int left, int top, int width, int height) {
    control->setGeometry(Twips_X(left), Twips_Y(top), Twips_X(width), Twips_Y(height));
}

void Main_Form::Create_Controls() {
    auto* indicator_style = new Fitting_Indicator_Style;
    indicator_style->setParent(this);
    auto check = [this, indicator_style](const char* name, const QString& caption) {
        auto* box = new QCheckBox(caption, this);
        box->setObjectName(QString::fromLatin1(name));
        box->setStyle(indicator_style);
        // Opaque like the other controls, so a caption stays readable over the picture.
        box->setAutoFillBackground(true);
        return box;
    };
    auto button = [this](const char* name, const QString& caption) {
        auto* command = new Command_Button(caption, this);
        command->setObjectName(QString::fromLatin1(name));
        command->setAutoDefault(false);
        return command;
    };
    auto frame = [this](const char* name) {
        auto* box = new QFrame(this);
        box->setObjectName(QString::fromLatin1(name));
        box->setAutoFillBackground(true);
        box->setFrameShape(QFrame::NoFrame);
        return box;
    };
    auto picture = [this](const char* name) {
        auto* area = new Picture_Box(this);
        area->setObjectName(QString::fromLatin1(name));
        area->setFocusPolicy(Qt::TabFocus);
        return area;
    };

    Check_All_Files = check("Check_All_Files", QStringLiteral("Все файлы в папке"));
    Place(Check_All_Files, 120, 840, 2052, 192);
    Check_All_Files->setEnabled(false);

    Check_Analysis_File = check("Check_Analysis_File", QStringLiteral("И проанализировать"));
    Place(Check_Analysis_File, 120, 600, 2052, 192);

    Frame_URL = frame("Frame_URL");
    Place(Frame_URL, 10680, 360, 3132, 252);
    // The site's address as people write it, without the scheme: with it the caption runs past
    // the frame and the address is cut.
    Label_URL = new QLabel(QStringLiteral("Обновления: ") +
                               QUrl(QStringLiteral(MIRAVEL_UPDATE_SITE)).host(),
                           Frame_URL);
    Label_URL->setObjectName(QStringLiteral("Label_URL"));
    Place(Label_URL, 0, 0, 3252, 252);
    {
        // A longer site than the frame holds in the link's own font gets a slightly smaller one.
        QFont link_font = Font_Or_Nearest(QStringLiteral("MS Sans Serif"), 9.6, QFont::SansSerif);
        while (link_font.pointSizeF() > 7 &&
               QFontMetrics(link_font).horizontalAdvance(Label_URL->text()) > Frame_URL->width())
            link_font.setPointSizeF(link_font.pointSizeF() - 0.2);
        Label_URL->setFont(link_font);
    }
    Label_URL->setTextFormat(Qt::PlainText);
    {
        // The classic desktop colour; a disabled window's link keeps the style's disabled text.
        QPalette colours = Label_URL->palette();
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
            colours.setColor(group, QPalette::WindowText, QColor(0x3A, 0x6E, 0xA5));
        Label_URL->setPalette(colours);
    }
    Label_URL->installEventFilter(this);

    Frame_Percents = frame("Frame_Percents");
    Place(Frame_Percents, 9600, 75, 900, 375);
    Frame_Percents->setVisible(false);
    Label_Percents = new QLabel(QStringLiteral("100%"), Frame_Percents);
    Label_Percents->setObjectName(QStringLiteral("Label_Percents"));
    Place(Label_Percents, 0, 0, 1092, 372);
    Label_Percents->setFont(Font_Or_Nearest(QStringLiteral("MS Sans Serif"), 18, QFont::SansSerif));
    // A new value repaints the label alone: it is opaque (the frame beneath need not be
    // painted first) and of a fixed size (a new text asks its frame for no new layout).
    Label_Percents->setAutoFillBackground(true);
    Label_Percents->setFixedSize(Label_Percents->size());

    Command_Help = button("Command_Help", QStringLiteral("Справка"));
    Place(Command_Help, 8400, 120, 972, 372);
    Command_Licence = button("Command_Licence", QStringLiteral("Лиц. соглашение"));
    Place(Command_Licence, 6480, 120, 1692, 372);
    Command_Cancel = button("Command_Cancel", QStringLiteral("Отмена"));
    Place(Command_Cancel, 4440, 120, 1740, 375);
    Command_Cancel->setEnabled(false);
    Command_Open_File = button("Command_Open_File", QStringLiteral("Открыть файл"));
    Place(Command_Open_File, 120, 120, 1740, 390);
    Command_Analysis_File =
        button("Command_Analysis_File", QStringLiteral("Проанализировать текущее изображение"));
    Place(Command_Analysis_File, 2160, 120, 1980, 390);
    Command_Analysis_File->setEnabled(false);

    Picture_Print = picture("Picture_Print");
    Place(Picture_Print, 120, 840, 480, 225);
    Picture_Print->Set_Background(Qt::white);
    Picture_Print->setFont(Font_Or_Nearest(QStringLiteral("Times New Roman"), 9.6, QFont::Serif));
    Picture_Print->setVisible(false);

    Check_licence = check("Check_Licence", QStringLiteral("(скрытое поле лиц. соглашения)"));
    Place(Check_licence, 3480, 840, 3012, 255);
    Check_licence->setVisible(false);

    Check_NoVisualization = check("Check_NoVisualization", QStringLiteral("Без визуализации (быстрее)"));
    Place(Check_NoVisualization, 10680, 120, 2655, 255);
    Check_NoVisualization->setCheckState(Qt::Checked);

    CommonDialog_File.Filter =
        QStringLiteral("Графические файлы (JPG, JPEG, BMP, GIF)|*.jpg; *.jpeg; *.bmp; *.gif");

    Picture_Load = picture("Picture_Load");
    Place(Picture_Load, 0, 0, 375, 375);
    Picture_Load->Set_Background(Picture_Background());
    Picture_Load->Set_Auto_Size(true);
    Picture_Load->setVisible(false);

    // Stacking: the first control of the list lies on top, Picture_Load beneath all.
    const QList<QWidget*> stacking = {Check_All_Files, Check_Analysis_File, Frame_URL,
                                      Frame_Percents, Command_Help, Command_Licence,
                                      Command_Cancel, Command_Open_File, Command_Analysis_File,
                                      Picture_Print, Check_licence, Check_NoVisualization,
                                      Picture_Load};
    for (auto it = stacking.crbegin(); it != stacking.crend(); ++it) (*it)->raise();

    const QList<QWidget*> tab_order = {Command_Open_File, Command_Analysis_File, Picture_Load,
                                       Check_NoVisualization, Command_Cancel, Check_licence,
                                       Command_Licence, Command_Help, Picture_Print,
                                       Frame_Percents, Label_Percents, Frame_URL, Label_URL,
                                       Check_Analysis_File, Check_All_Files};
    for (qsizetype k = 1; k < tab_order.size(); ++k) setTabOrder(tab_order[k - 1], tab_order[k]);
    Command_Open_File->setFocus();

    connect(Check_Analysis_File, &QCheckBox::stateChanged, this,
            [this] { Check_Analysis_File_Click(); });
    connect(Command_Open_File, &QPushButton::clicked, this, [this] { Command_Open_File_Click(); });
    connect(Command_Analysis_File, &QPushButton::clicked, this,
            [this] { Command_Analysis_File_Click(); });
    connect(Command_Cancel, &QPushButton::clicked, this, [this] { Command_Cancel_Click(); });
    connect(Command_Licence, &QPushButton::clicked, this, [this] { Command_Licence_Click(); });
    connect(Command_Help, &QPushButton::clicked, this, [this] { Command_Help_Click(); });
}

void Main_Form::Form_Initialize() {
    // The toolkit's own controls need no initialisation; the system's (the message box on
    // Windows) are made ready here.
    platform::Init_Common_Controls();
}

void Main_Form::Form_Load() {
    const Trap trap("Form_Load");
    try {
        Fit_To_Work_Area();
        INI_Functions::Settings_Path = Writable_Program_Folder() + QStringLiteral("/Settings.ini");
        Settings(0, *this);
        try {
            Public_Functions::Licence_Text = Read_Licence_Text(In_Program_Folder(Licence_File_Name));
        } catch (const Miravel_Error& error) {
            // The agreement's failure is reported, but the title and the log's place do not
            // depend on it: without them every title would start with " - " and every folder
            // run would lose its results.
            trap.Report(seam_, this, error);
        }
        Public_Functions::Program_Title = Program_Title_Text;
        setWindowTitle(Public_Functions::Program_Title);
        Log_Path = Writable_Program_Folder() + u'/' + QStringLiteral("Log.txt");
    } catch (const Miravel_Error& error) {
        trap.Report(seam_, this, error);
    }
}

void Main_Form::Form_Unload() {
    const Trap trap("Form_Unload");
    try {
        Settings(1, *this);
    } catch (const Miravel_Error& error) {
        trap.Report(seam_, this, error);
    }
}

void Main_Form::closeEvent(QCloseEvent* event) {
    if (!unloaded_) {
        unloaded_ = true;
        Form_Unload();
    }
    event->accept();
}

void Main_Form::Check_Analysis_File_Click() {
    const Trap trap("Check_Analysis_File_Click");
    try {
        if (Check_Value(Check_Analysis_File) == 1) {
            Check_All_Files->setEnabled(true);
        } else {
            Check_All_Files->setCheckState(Qt::Unchecked);
            Check_All_Files->setEnabled(false);
        }
    } catch (const Miravel_Error& error) {
        trap.Report(seam_, this, error);
    }
}

void Main_Form::Lock_Elements(bool& locking) {
    const Trap trap("Lock_Elements");
    try {
        locking = !locking;
        const bool L = locking;
        Command_Open_File->setEnabled(L);
        Check_Analysis_File->setEnabled(L);
        Command_Analysis_File->setEnabled(L);
        Check_NoVisualization->setEnabled(L);
        Command_Cancel->setEnabled(!L);
        Frame_Percents->setVisible(!L);
        Check_All_Files->setEnabled(L);
    } catch (const Miravel_Error& error) {
        trap.Report(seam_, this, error);
    }
}

// The desktop's opener may answer after the procedure has returned; its failure is still the
// procedure's error, at the line that asked for the opening.
Seam::Open_Failed Report_Open_Failure(Main_Form* form, const Trap& trap,
                                      std::source_location where = std::source_location::current()) {
    return [window = QPointer<Main_Form>(form), trap, where](int number, const QString& description) {
        if (window) trap.Report(window->seam(), window, Miravel_Error(number, description.toStdString(), where));
    };
}

void Main_Form::Command_Help_Click() {
    const Trap trap("Command_Help_Click");
    try {
        const QUrl help = QUrl::fromLocalFile(In_Program_Folder(QStringLiteral("Справка.doc")));
        seam_.Shell_Open(help, Report_Open_Failure(this, trap));
    } catch (const Miravel_Error& error) {
        trap.Report(seam_, this, error);
    }
}

QString Main_Form::Update_Page_Address() {
    return QStringLiteral(MIRAVEL_UPDATE_SITE "/programs.html#miravel");
}

void Main_Form::Label_URL_Click() {
    const Trap trap("Label_URL_Click");
    try {
        const QUrl address(Update_Page_Address(), QUrl::StrictMode);
        if (Is_Web_Address(address)) seam_.Shell_Open(address, Report_Open_Failure(this, trap));
    } catch (const Miravel_Error& error) {
        trap.Report(seam_, this, error);
    }
}

bool Main_Form::eventFilter(QObject* watched, QEvent* event) {
    // A disabled link (the whole window is disabled while the agreement is open) does nothing.
    if (watched == Label_URL && event->type() == QEvent::MouseButtonRelease &&
        Label_URL->isEnabled()) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && Label_URL->rect().contains(mouse->position().toPoint())) {
            Label_URL_Click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace miravel
