/*
 * Turns an error number into an exception that carries its description, its source place and a
 * ready what() text. Raise and the short constructor both end in the constructor that takes a
 * description, so the members are filled in one place.
 */
#include "common/errors.h"

namespace miravel {

std::string Error_Description(int number) {
    switch (number) {
        case Err_Invalid_Call: return "Неверный вызов процедуры или аргумент";
        case Err_Overflow: return "Переполнение";
        case Err_Out_Of_Memory: return "Недостаточно памяти";
        case Err_Type_Mismatch: return "Несоответствие типа";
        case Err_No_Application: return "Нет приложения, которое может это открыть";
        case Err_Bad_File_Name: return "Неверное имя или номер файла";
        case Err_File_Not_Found: return "Файл не найден";
        case Err_Device_IO: return "Ошибка ввода-вывода устройства";
        case Err_Disk_Full: return "Диск заполнен";
        case Err_Permission_Denied: return "Отказано в разрешении";
        case Err_Path_File_Access: return "Ошибка доступа к пути/файлу";
        case Err_Path_Not_Found: return "Путь не найден";
        case Err_Invalid_Property_Value: return "Недопустимое значение свойства";
        case Err_Invalid_Picture: return "Недопустимый рисунок";
        case Err_Dialog_Cancel: return "Отменено пользователем";
        default: return "Ошибка приложения";
    }
}

Miravel_Error::Miravel_Error(int number, std::source_location where)
    : Miravel_Error(number, Error_Description(number), where) {}

Miravel_Error::Miravel_Error(int number, std::string description, std::source_location where)
    : number_(number),
      description_(std::move(description)),
      where_(where),
      what_(std::to_string(number_) + ' ' + description_) {}

const char* Miravel_Error::what() const noexcept { return what_.c_str(); }

// Passes where on: left to its default, the exception would record this line instead of the
// caller's.
void Raise(int number, std::source_location where) { throw Miravel_Error(number, where); }

}  // namespace miravel
