#pragma once
// A program folder in a temporary directory (with the agreement file) and a window built in it.

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <memory>

#include "common/program_folder.h"
#include "main_window/main_form.h"
#include "support/scripted_seam.h"

namespace miravel::test {

class Form_Fixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        Set_Program_Folder_For_Tests(folder.path());
        Write_File(QStringLiteral("Лицензионное соглашение.txt"), "Agreement\n");
    }
    void TearDown() override {
        form.reset();
        Set_Program_Folder_For_Tests(QString());
    }

    QString Path(const QString& name) const { return folder.filePath(name); }

    void Write_File(const QString& name, const QByteArray& bytes) const {
        QFile file(Path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    /// Saves a picture of the given size filled with one colour; returns its path.
    QString Write_Image(const QString& name, int width, int height, QColor colour) const {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(colour);
        const QString path = Path(name);
        EXPECT_TRUE(image.save(path));
        return path;
    }

    Main_Form& Make_Form() {
        form = std::make_unique<Main_Form>(seam);
        return *form;
    }

    QTemporaryDir folder;
    Scripted_Seam seam;
    std::unique_ptr<Main_Form> form;
};

}  // namespace miravel::test
