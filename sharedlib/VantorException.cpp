// CVantorException.
#include "sharedlib/VantorException.h"

#include <algorithm>
#include <cstring>

CVantorException::CVantorException(std::int32_t code, std::int32_t line, const char* file,
                                   const char16_t* description, const char16_t* detail,
                                   std::int32_t flag)
    : Code(code),
      Line(line),
      File{},
      Description(description ? description : u""),
      Detail(detail ? detail : u""),
      Flag(flag) {
  SetFile(file);
}

CVantorException::CVantorException(std::int32_t code, std::int32_t line, const char* file,
                                   const VantorString& description, const char16_t* detail,
                                   std::int32_t flag)
    : Code(code),
      Line(line),
      File{},
      Description(description),
      Detail(detail ? detail : u""),
      Flag(flag) {
  SetFile(file);
}

CVantorException::CVantorException(const CVantorException& other)
    : Code(other.Code),
      Line(other.Line),
      File{},
      Description(other.Description),
      Detail(other.Detail),
      Flag(other.Flag) {
  std::memcpy(File, other.File, sizeof File);
}

CVantorException& CVantorException::operator=(const CVantorException& other) {
  if (this != &other) {
    Code = other.Code;
    Line = other.Line;
    std::memcpy(File, other.File, sizeof File);
    Description = other.Description;
    Detail = other.Detail;
    Flag = other.Flag;
  }
  return *this;
}

CVantorException::~CVantorException() = default;

void CVantorException::SetFile(const char* path) {
  const char* name = nullptr;
  if (path) {
    for (const char* p = path; *p; ++p)
      if (*p == '\\' || *p == '/') name = p + 1;
  }
  if (!name) name = "Unknown File";
  const std::size_t length = std::min(std::strlen(name), sizeof File - 1);
  std::memcpy(File, name, length);
  File[length] = 0;
}
