// Printing the agreement through the real printer side of the seam to a print server of our
// own: a cupsd on a socket in a temporary folder with two PDF queues, one the default and the
// other the one chosen. The machine's own print system is never touched.

#include <cups/cups.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <memory>

#include "agreement/printer_functions.h"
#include "common/program_folder.h"
#include "main_window/main_form.h"
#include "platform/qt_seam.h"

namespace miravel {
namespace {

const QString Cupsd = QStringLiteral("/usr/sbin/cupsd");
const QString Lpadmin = QStringLiteral("/usr/sbin/lpadmin");
const QString Cups_Pdf_Backend = QStringLiteral("/usr/lib/cups/backend/cups-pdf");
const QString Cups_Pdf_Ppd = QStringLiteral("/usr/share/ppd/cups-pdf/CUPS-PDF_noopt.ppd");
// Queue names no real queue is likely to have: cups-pdf keeps a log per queue name.
const QString Office = QStringLiteral("Miravel-Test-Office");
const QString Hall = QStringLiteral("Miravel-Test-Hall");
// Where cups-pdf keeps those logs, by its configuration as Debian ships it.
const QString Cups_Pdf_Logs = QStringLiteral("/var/log/cups");

bool Write_Text(const QString& path, const QString& text) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) >= 0;
}

// A cupsd of our own, its files all in one temporary folder, stopped when this goes away.
class Private_Cups {
  public:
    ~Private_Cups() { Stop(); }

    QString Socket() const { return root_.filePath(QStringLiteral("cups.sock")); }
    QString Client_Root() const { return root_.filePath(QStringLiteral("client")); }
    QString Home() const { return root_.filePath(QStringLiteral("home")); }
    QString Error_Log() const {
        QFile log(root_.filePath(QStringLiteral("log/error_log")));
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll().right(4000))
                                             : QString();
    }

    /// Starts the server and points this process's CUPS clients at it; an error text or empty.
    QString Start() {
        if (!root_.isValid()) return QStringLiteral("no temporary folder");
        const QString dir = root_.path();
        // The filters run as lp and must reach the spool and the temporary files.
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                       QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                       QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                       QFileDevice::ExeOther);
        for (const char* sub : {"etc", "spool", "cache", "state", "log", "client", "home", "tmp"})
            QDir(dir).mkpath(QString::fromLatin1(sub));
        const struct passwd* lp = getpwnam("lp");
        if (!lp) return QStringLiteral("no lp user");
        if (chown(QFile::encodeName(dir + QStringLiteral("/tmp")).constData(), 0, lp->pw_gid) != 0)
            return QStringLiteral("cannot hand the temporary folder to lp");
        QFile::setPermissions(dir + QStringLiteral("/tmp"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                  QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                  QFileDevice::WriteGroup | QFileDevice::ExeGroup);
        const QString cupsd_conf = dir + QStringLiteral("/etc/cupsd.conf");
        const QString files_conf = dir + QStringLiteral("/etc/cups-files.conf");
        if (!Write_Text(cupsd_conf, QStringLiteral("Listen %1\n"
                                                   "LogLevel info\n"
                                                   "Browsing No\n"
                                                   "WebInterface No\n"
                                                   "DefaultAuthType None\n"
                                                   "<Location />\n  Order allow,deny\n  Allow all\n"
                                                   "</Location>\n"
                                                   "<Policy default>\n  <Limit All>\n"
                                                   "    Order deny,allow\n    Allow all\n"
                                                   "  </Limit>\n</Policy>\n")
                                        .arg(Socket())) ||
            !Write_Text(files_conf, QStringLiteral("User lp\nGroup lp\nSystemGroup root\n"
                                                   "ServerRoot %1/etc\nRequestRoot %1/spool\n"
                                                   "TempDir %1/tmp\nCacheDir %1/cache\n"
                                                   "StateDir %1/state\n"
                                                   "Printcap %1/printcap\n"
                                                   "ServerBin /usr/lib/cups\n"
                                                   "DataDir /usr/share/cups\n"
                                                   "AccessLog %1/log/access_log\n"
                                                   "ErrorLog %1/log/error_log\n"
                                                   "PageLog %1/log/page_log\n")
                                        .arg(dir)))
            return QStringLiteral("cannot write the configuration");

        // Every CUPS client of this process, and the tools it runs, use our server only; the
        // user's printer options live in the temporary folder too.
        qputenv("CUPS_SERVER", QFile::encodeName(Socket()));
        qputenv("CUPS_SERVERROOT", QFile::encodeName(Client_Root()));
        qputenv("HOME", QFile::encodeName(Home()));
        qunsetenv("LPDEST");
        qunsetenv("PRINTER");
        cupsSetServer(QFile::encodeName(Socket()).constData());

        server_.setProcessChannelMode(QProcess::MergedChannels);
        server_.start(Cupsd, {QStringLiteral("-f"), QStringLiteral("-c"), cupsd_conf,
                              QStringLiteral("-s"), files_conf});
        if (!server_.waitForStarted(10000)) return QStringLiteral("cupsd did not start");
        const QDeadlineTimer deadline(20000);
        while (!Answers()) {
            if (server_.state() != QProcess::Running)
                return QStringLiteral("cupsd stopped: ") + QString::fromUtf8(server_.readAll());
            if (deadline.hasExpired()) return QStringLiteral("cupsd does not answer");
            QThread::msleep(100);
        }
        for (const QString& queue : {Office, Hall}) {
            const QString failed = Run(Lpadmin, {QStringLiteral("-p"), queue, QStringLiteral("-v"),
                                                 QStringLiteral("cups-pdf:/"), QStringLiteral("-E"),
                                                 QStringLiteral("-P"), Cups_Pdf_Ppd});
            if (!failed.isEmpty()) return failed;
        }
        return Run(Lpadmin, {QStringLiteral("-d"), Office});
    }

    void Stop() {
        if (server_.state() == QProcess::NotRunning) return;
        server_.terminate();
        if (!server_.waitForFinished(10000)) {
            server_.kill();
            server_.waitForFinished(5000);
        }
    }

  private:
    static bool Answers() {
        http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC,
                                    HTTP_ENCRYPTION_NEVER, 1, 1000, nullptr);
        if (!http) return false;
        httpClose(http);
        return true;
    }

    static QString Run(const QString& program, const QStringList& arguments) {
        QProcess tool;
        tool.setProcessChannelMode(QProcess::MergedChannels);
        tool.start(program, arguments);
        if (!tool.waitForFinished(20000)) {
            tool.kill();
            tool.waitForFinished(5000);
            return program + QStringLiteral(" did not finish");
        }
        if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
            return program + QStringLiteral(": ") + QString::fromUtf8(tool.readAll());
        return QString();
    }

    QTemporaryDir root_{QDir::tempPath() + QStringLiteral("/miravel-cups-XXXXXX")};
    QProcess server_;
};

// The real printer side; the print dialog picks the queue as a user would, and may make it
// the default as some print dialogs do.
class Chosen_Queue_Seam : public Qt_Seam {
  public:
    QString queue = Hall;
    QString document;
    bool dialog_makes_it_default = false;
    QString default_in_dialog;  // the default as the dialog left it
    QStringList boxes;

    bool Print_Dialog(QWidget*, QPrinter& printer) override {
        printer.setPrinterName(queue);
        printer.setDocName(document);
        if (dialog_makes_it_default) {
            Set_Default_Printer_Entry(queue + QStringLiteral(",,"));
            default_in_dialog = Default_Printer_Entry();
        }
        return true;
    }
    void Message_Box(QWidget*, const QString& text) override { boxes << text; }
};

// The state of the job of that title on the queue; 0 when there is no such job.
int Job_State(const QString& queue, const QString& title) {
    cups_job_t* jobs = nullptr;
    const int count =
        cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue.toUtf8().constData(), 0, CUPS_WHICHJOBS_ALL);
    int state = 0;
    for (int k = 0; k < count; ++k)
        if (title == QString::fromUtf8(jobs[k].title)) state = jobs[k].state;
    cupsFreeJobs(count, jobs);
    return state;
}

class Print_Through_Cups : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const QString& needed : {Cupsd, Lpadmin, Cups_Pdf_Backend, Cups_Pdf_Ppd})
            if (!QFileInfo::exists(needed))
                GTEST_SKIP() << needed.toStdString()
                             << " is not installed (cups, printer-driver-cups-pdf)";
        if (geteuid() != 0)
            GTEST_SKIP() << "a cupsd of our own with the cups-pdf backend needs root";
        const QString failed = cups.Start();
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString() << '\n'
                                      << cups.Error_Log().toStdString();

        ASSERT_TRUE(folder.isValid());
        Set_Program_Folder_For_Tests(folder.path());
        QFile agreement(folder.filePath(QStringLiteral("Лицензионное соглашение.txt")));
        ASSERT_TRUE(agreement.open(QIODevice::WriteOnly));
        agreement.close();
        document_ = QStringLiteral("miravel-cups-test-%1").arg(QCoreApplication::applicationPid());
        seam.document = document_ + QStringLiteral("-a");
        const struct passwd* user = getpwuid(geteuid());
        ASSERT_NE(user, nullptr);
        // cups-pdf writes into the printing user's ~/PDF, named after the job's title.
        pdf_folder = QString::fromLocal8Bit(user->pw_dir) + QStringLiteral("/PDF");
        pdf_folder_existed = QFileInfo::exists(pdf_folder);
        for (const QString& queue : {Office, Hall}) {
            const QString log =
                Cups_Pdf_Logs + QStringLiteral("/cups-pdf-") + queue + QStringLiteral("_log");
            if (!QFileInfo::exists(log)) logs_made << log;
        }
        form = std::make_unique<Main_Form>(seam);
    }

    void TearDown() override {
        form.reset();
        Set_Program_Folder_For_Tests(QString());
        cups.Stop();
        if (!pdf_folder.isEmpty()) {
            for (const char* phase : {"-a", "-b"}) {
                seam.document = document_ + QString::fromLatin1(phase);
                QFile::remove(Printed_Pdf());
            }
            if (!pdf_folder_existed) QDir().rmdir(pdf_folder);
        }
        for (const QString& log : logs_made) QFile::remove(log);
    }

    // The file cups-pdf made of this job: its name starts with the job's title.
    QString Printed_Pdf() const {
        const QDir output(pdf_folder);
        for (const QString& name :
             output.entryList({seam.document + QStringLiteral("*.pdf")}, QDir::Files)) {
            const QChar after = name.at(seam.document.size());
            if (after == u'.' || after == u'_') return output.filePath(name);
        }
        return QString();
    }

    // Waits, a bounded time, for the job on the queue to end; its final state.
    int Wait_For_Job(const QString& queue) {
        const QDeadlineTimer deadline(60000);
        int state = Job_State(queue, seam.document);
        while (state < IPP_JSTATE_STOPPED && !deadline.hasExpired()) {
            QThread::msleep(200);
            state = Job_State(queue, seam.document);
        }
        return state;
    }

    // Runs a poppler tool; its standard output, or a null text when it failed.
    static QByteArray Poppler(const QString& tool, const QStringList& arguments) {
        QProcess process;
        process.start(tool, arguments);
        if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit ||
            process.exitCode() != 0)
            return QByteArray();
        return process.readAllStandardOutput();
    }

    // The printed page as a grey picture, 72 pixels per inch; null without poppler-utils.
    static QImage Page_Picture(const QString& pdf) {
        QImage page;
        page.loadFromData(Poppler(QStringLiteral("pdftoppm"),
                                  {QStringLiteral("-gray"), QStringLiteral("-r"),
                                   QStringLiteral("72"), QStringLiteral("-singlefile"), pdf}));
        return page;
    }

    static bool Inked(const QImage& page, int from_y, int to_y) {
        for (int y = from_y; y < to_y; ++y)
            for (int x = 0; x < page.width(); ++x)
                if (qGray(page.pixel(x, y)) < 128) return true;
        return false;
    }

    void Expect_Printed_On_Hall() {
        EXPECT_TRUE(seam.boxes.isEmpty()) << seam.boxes.join(u'\n').toStdString();
        EXPECT_EQ(Wait_For_Job(Hall), IPP_JSTATE_COMPLETED) << cups.Error_Log().toStdString();
        EXPECT_EQ(Job_State(Office, seam.document), 0);
        const QString pdf = Printed_Pdf();
        ASSERT_FALSE(pdf.isEmpty()) << cups.Error_Log().toStdString();
        if (QStandardPaths::findExecutable(QStringLiteral("pdfinfo")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("pdftoppm")).isEmpty())
            return;
        // The print server re-renders the text, so the page is read as a picture: the two
        // lines of the agreement at the top, nothing further down.
        const QString info = QString::fromUtf8(Poppler(QStringLiteral("pdfinfo"), {pdf}));
        EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\n"))))
            << info.toStdString();
        const QImage page = Page_Picture(pdf);
        ASSERT_FALSE(page.isNull());
        EXPECT_TRUE(Inked(page, 0, page.height() / 8));
        EXPECT_FALSE(Inked(page, page.height() / 8, page.height()));
    }

    Private_Cups cups;
    QTemporaryDir folder;
    Chosen_Queue_Seam seam;
    std::unique_ptr<Main_Form> form;
    QString pdf_folder;
    bool pdf_folder_existed = true;
    QString document_;
    QStringList logs_made;  // cups-pdf's logs for our queues that were not there before
};

const QString Agreement =
    QStringLiteral("     Miravel licence agreement\r\n     The first clause.");

TEST_F(Print_Through_Cups, ChosenQueuePrintsAndTheDefaultStays) {
    ASSERT_TRUE(seam.Default_Printer_Entry().startsWith(Office + u','))
        << seam.Default_Printer_Entry().toStdString();
    {
        SCOPED_TRACE("the dialog leaves the default alone");
        Print_To_Paper(*form, Agreement);
        Expect_Printed_On_Hall();
        EXPECT_TRUE(seam.Default_Printer_Entry().startsWith(Office + u','))
            << seam.Default_Printer_Entry().toStdString();
        // A print that changed nothing wrote nothing to the user's printer options.
        EXPECT_FALSE(QFileInfo::exists(cups.Client_Root() + QStringLiteral("/lpoptions")));
        EXPECT_FALSE(QFileInfo::exists(cups.Home() + QStringLiteral("/.cups/lpoptions")));
    }
    {
        SCOPED_TRACE("the dialog made the chosen queue the default");
        seam.document.replace(QStringLiteral("-a"), QStringLiteral("-b"));
        seam.dialog_makes_it_default = true;
        Print_To_Paper(*form, Agreement);
        EXPECT_TRUE(seam.default_in_dialog.startsWith(Hall + u','))
            << seam.default_in_dialog.toStdString();
        Expect_Printed_On_Hall();
        EXPECT_TRUE(seam.Default_Printer_Entry().startsWith(Office + u','))
            << seam.Default_Printer_Entry().toStdString();
    }
}

}  // namespace
}  // namespace miravel
