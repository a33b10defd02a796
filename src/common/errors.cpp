#include "common/errors.h"

namespace miravel {

QString Error_Description(int number) {
    switch (number) {
        case Err_Invalid_Call: return QStringLiteral("Неверный вызов процедуры или аргумент");
        case Err_Overflow: return QStringLiteral("Переполнение");
        case Err_Out_Of_Memory: return QStringLiteral("Недостаточно памяти");
        case Err_Type_Mismatch: return QStringLiteral("Несоответствие типа");
        case Err_No_Application: return QStringLiteral("Нет приложения, которое может это открыть");
        case Err_Bad_File_Name: return QStringLiteral("Неверное имя или номер файла");
        case Err_File_Not_Found: return QStringLiteral("Файл не найден");
        case Err_Device_IO: return QStringLiteral("Ошибка ввода-вывода устройства");
        case Err_Disk_Full: return QStringLiteral("Диск заполнен");
        case Err_Permission_Denied: return QStringLiteral("Отказано в разрешении");
        case Err_Path_File_Access: return QStringLiteral("Ошибка доступа к пути/файлу");
        case Err_Path_Not_Found: return QStringLiteral("Путь не найден");
        case Err_Invalid_Property_Value: return QStringLiteral("Недопустимое значение свойства");
        case Err_Invalid_Picture: return QStringLiteral("Недопустимый рисунок");
        case Err_Dialog_Cancel: return QStringLiteral("Отменено пользователем");
        default: return QStringLiteral("Ошибка приложения");
    }
}

Miravel_Error::Miravel_Error(int number, std::source_location where)
    : Miravel_Error(number, Error_Description(number), where) {}

Miravel_Error::Miravel_Error(int number, QString description, std::source_location where)
    : number_(number), description_(std::move(description)), where_(where) {}

const char* Miravel_Error::what() const noexcept {
    if (what_.isEmpty()) what_ = (QString::number(number_) + u' ' + description_).toUtf8();
    return what_.constData();
}

void Raise(int number, std::source_location where) { throw Miravel_Error(number, where); }

}  // namespace miravel
