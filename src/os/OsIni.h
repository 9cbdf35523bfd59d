// COsIni: named values in a settings file of the Windows profile format
// ([section] headers and key=value lines), read and written through the
// profile functions on every access.
#pragma once
#include <string>

class COsIni {
  public:
    enum { PATH_SIZE = 516, VALUE_SIZE = 2047 };
    int SetFile(const char* path);
    std::string Get(const char* section, const char* key);
    bool Put(const char* section, const char* key, const char* value);
    int Delete(const char* section, const char* key);
    const char* File() const { return m_path; }

  private:
    char m_path[PATH_SIZE] = {};
};
