// CVantorException, the exception that VantorString throws: an error code, the
// raising source line and file name, a description and a detail text, and a flag.
#pragma once

#include <cstdint>

#include "sharedlib/VantorString.h"

class CVantorException {
 public:
  // `file` is the raising source file's path (__FILE__); only its name is kept,
  // or "Unknown File" when the path names no folder.
  CVantorException(std::int32_t code, std::int32_t line, const char* file,
                   const char16_t* description, const char16_t* detail, std::int32_t flag);
  CVantorException(std::int32_t code, std::int32_t line, const char* file,
                   const VantorString& description, const char16_t* detail, std::int32_t flag);
  CVantorException(const CVantorException& other);
  CVantorException& operator=(const CVantorException& other);
  virtual ~CVantorException();

  std::int32_t Code;
  std::int32_t Line;
  char File[260];
  VantorString Description;
  VantorString Detail;
  std::int32_t Flag;

 private:
  void SetFile(const char* path);
};
