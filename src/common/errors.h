#pragma once
// Error values of the program: a number, the platform's Russian description, and the place of
// the failing call. Core functions throw them; each window procedure catches its own and hands
// it to its Trap, which shows the one standard box.

#include <exception>
#include <source_location>
#include <string>

#include "platform/system_errors.h"

namespace miravel {

enum Error_Number : int {
    Err_Invalid_Call = 5,
    Err_Overflow = 6,
    Err_Out_Of_Memory = 7,
    Err_Type_Mismatch = 13,
    Err_No_Application = 31,
    Err_Bad_File_Name = 52,
    Err_File_Not_Found = 53,
    Err_Device_IO = 57,
    Err_Disk_Full = 61,
    Err_Permission_Denied = 70,
    Err_Path_File_Access = 75,
    Err_Path_Not_Found = 76,
    Err_Invalid_Property_Value = 380,
    Err_Invalid_Picture = 481,
    Err_Dialog_Cancel = 32755,
};

/// The Russian description of an error number ("Ошибка приложения" for numbers we do not know),
/// in UTF-8.
std::string Error_Description(int number);

/// One error: its number, description and the source line of the call that failed.
class Miravel_Error : public std::exception {
public:
    explicit Miravel_Error(int number,
                           std::source_location where = std::source_location::current());
    Miravel_Error(int number, std::string description,
                  std::source_location where = std::source_location::current());

    int number() const { return number_; }
    /// UTF-8.
    const std::string& description() const { return description_; }
    const std::source_location& where() const { return where_; }
    const char* what() const noexcept override;

private:
    int number_;
    std::string description_;
    std::source_location where_;
    std::string what_;
};

/// Throws the error as if the caller's line failed.
[[noreturn]] void Raise(int number, std::source_location where = std::source_location::current());

}  // namespace miravel
