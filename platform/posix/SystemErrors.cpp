// The Windows message texts of the error codes that this program raises or meets.
#include "platform/SystemErrors.h"

#include <algorithm>
#include <iterator>

namespace plat {

namespace {

struct Entry {
  std::uint32_t code;
  const char16_t* text;
};

// Sorted by code.
constexpr Entry kMessages[] = {
    {0, u"The operation completed successfully."},
    {1, u"Incorrect function."},
    {2, u"The system cannot find the file specified."},
    {3, u"The system cannot find the path specified."},
    {4, u"The system cannot open the file."},
    {5, u"Access is denied."},
    {6, u"The handle is invalid."},
    {8, u"Not enough memory resources are available to process this command."},
    {13, u"The data is invalid."},
    {14, u"Not enough memory resources are available to complete this operation."},
    {32, u"The process cannot access the file because it is being used by another process."},
    {50, u"The request is not supported."},
    {80, u"The file exists."},
    {87, u"The parameter is incorrect."},
    {112, u"There is not enough space on the disk."},
    {122, u"The data area passed to a system call is too small."},
    {123, u"The filename, directory name, or volume label syntax is incorrect."},
    {126, u"The specified module could not be found."},
    {127, u"The specified procedure could not be found."},
    {183, u"Cannot create a file when that file already exists."},
    {193, u"%1 is not a valid Win32 application."},
    {234, u"More data is available."},
    {259, u"No more data is available."},
    {1008, u"An attempt was made to reference a token that does not exist."},
    {1009, u"The configuration registry database is corrupt."},
    {1010, u"The configuration registry key is invalid."},
    {1314, u"A required privilege is not held by the client."},
    {1326, u"The user name or password is incorrect."},
};

}  // namespace

bool SystemErrorMessage(std::uint32_t code, std::u16string& text) {
  const auto it = std::lower_bound(std::begin(kMessages), std::end(kMessages), code,
                                   [](const Entry& e, std::uint32_t c) { return e.code < c; });
  if (it == std::end(kMessages) || it->code != code) return false;
  text = it->text;
  text += u"\r\n";
  return true;
}

}  // namespace plat
