#pragma once
// Main_Form: the program's only permanent window and the owner of all user commands.
// This header is the map of the window; handlers live in the folder of their subsystem:
//   main_window/main_form.cpp   controls, start-up, shut-down, option rule, locking, help, link
//   main_window/work_area.cpp   fitting the window to the screen's work area
//   opening/open_command.cpp    Command_Open_File_Click, Processing
//   opening/folder_run.cpp      the folder run and Write_File
//   analysis/analysis_run.cpp   Command_Analysis_File_Click, Command_Cancel_Click
//   agreement/licence_form.cpp  Command_Licence_Click and the agreement window
//   settings/settings.cpp       Settings(mode, form)

#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdint>

#include "analysis/statistics.h"
#include "settings/ini_functions.h"

class QCheckBox;
class QFrame;
class QLabel;
class QPushButton;

namespace miravel {

class Seam;
class Picture_Box;
class Licence_form;

/// The open dialog's state: current file name, start folder, Tag (the run mode), title, filter.
struct File_Dialog_State {
    QString FileName;
    QString InitDir;
    QString Tag;  // Run_Mode: "1" single image, "2" folder run
    QString DialogTitle;
    QString Filter;
};

class Main_Form : public QWidget {
    Q_OBJECT
public:
    /// Builds the window in its design state and runs Form_Initialize and Form_Load.
    explicit Main_Form(Seam& seam, QWidget* parent = nullptr);
    ~Main_Form() override;

    Seam& seam() const { return seam_; }

    // Controls, in their stacking order (the first on top).
    QCheckBox* Check_All_Files = nullptr;
    QCheckBox* Check_Analysis_File = nullptr;
    QFrame* Frame_URL = nullptr;
    QLabel* Label_URL = nullptr;
    QFrame* Frame_Percents = nullptr;
    QLabel* Label_Percents = nullptr;
    QPushButton* Command_Help = nullptr;
    QPushButton* Command_Licence = nullptr;
    QPushButton* Command_Cancel = nullptr;
    QPushButton* Command_Open_File = nullptr;
    QPushButton* Command_Analysis_File = nullptr;
    Picture_Box* Picture_Print = nullptr;
    QCheckBox* Check_licence = nullptr;  // the hidden acceptance box "Check_Licence"
    QCheckBox* Check_NoVisualization = nullptr;
    File_Dialog_State CommonDialog_File;
    Picture_Box* Picture_Load = nullptr;

    // Fields shared by the subsystems.
    bool Stop_Requested = false;
    std::int32_t Lines_Written = 0;
    QString Log_Path;
    analysis::Statistics Stats;
    Loaded_Settings Settings_Loaded;

    // Start-up and shut-down.
    void Form_Initialize();
    void Form_Load();
    void Form_Unload();

    // Main window procedures.
    void Check_Analysis_File_Click();
    void Lock_Elements(bool& locking);
    void Lock_Elements(bool&& locking) { Lock_Elements(locking); }
    void Command_Help_Click();
    void Label_URL_Click();
    /// Fits the window to the screen's work area (start-up step 1).
    void Fit_To_Work_Area();

    // Opening images.
    void Command_Open_File_Click();
    /// The open command with the file given instead of chosen in its dialog (a file named on
    /// the command line, opened with the program from a file manager, or dropped onto the
    /// window); the agreement gate still comes first.
    void Open_Given_File(const QString& Filename);
    /// The file a command line names after the program's name (a leading "--" skipped), or an
    /// empty text.
    static QString File_From_Arguments(const QStringList& arguments);
    void Processing(const QString& Filename);

    // Folder runs.
    void Folder_Run();
    void Write_File(const QString& Result);

    // Analysis.
    void Command_Analysis_File_Click();
    void Command_Cancel_Click();

    // Agreement.
    void Command_Licence_Click();
    /// The agreement window while it is shown; null otherwise.
    Licence_form* Licence_Window() const { return licence_form_; }
    /// Called by the agreement window when the user has closed it.
    void Licence_Window_Closed();

    /// The update page's address: the maker's site and "/programs.html#miravel".
    static QString Update_Page_Address();
    /// Twips to this screen's pixels, horizontally and vertically.
    int Twips_X(int twips) const;
    int Twips_Y(int twips) const;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void Open_Command(const QString* given);
    void Create_Controls();
    void Place(QWidget* control, int left, int top, int width, int height);

    Seam& seam_;
    double twips_per_pixel_x_ = 15.0;
    double twips_per_pixel_y_ = 15.0;
    bool unloaded_ = false;
    Licence_form* licence_form_ = nullptr;
};

}  // namespace miravel
