// modINI: typed reads of the settings file over the profile-string reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <rating/Value.h>

namespace rating {

// Stores the settings file path, trimmed of leading and trailing spaces.
void SetINIFile(const std::string& strFile);
const std::string& strINIFile();

// The value of strKey in strSection of strFile, as the profile read returns it
// (at most 511 characters); the default text when the file, section or key is
// missing. False (strValue "") when strFile is "".
bool blnReadProfileStringUntrimmed(const std::string& strFile, const std::string& strSection,
                                   const std::string& strKey, std::string& strValue,
                                   const std::optional<Value>& vntDefault = std::nullopt);
// The same, with leading and trailing spaces removed.
bool blnReadProfileString(const std::string& strFile, const std::string& strSection,
                          const std::string& strKey, std::string& strValue,
                          const std::optional<Value>& vntDefault = std::nullopt);
// The value as a 16-bit integer (a fraction rounds half to even). On a failed
// read or conversion: intValue = the default when given (else unchanged), false.
bool blnReadProfileInteger(const std::string& strFile, const std::string& strSection,
                           const std::string& strKey, int16_t& intValue,
                           const std::optional<Value>& vntDefault = std::nullopt);

bool blnReadINIStringUntrimmed(const std::string& strSection, const std::string& strKey,
                               std::string& strValue, const std::optional<Value>& vntDefault = std::nullopt);
bool blnReadINIString(const std::string& strSection, const std::string& strKey, std::string& strValue,
                      const std::optional<Value>& vntDefault = std::nullopt);
bool blnReadINIInteger(const std::string& strSection, const std::string& strKey, int16_t& intValue,
                       const std::optional<Value>& vntDefault = std::nullopt);

}  // namespace rating
