// The engine's exception.
#include "engine/foundation/NRDExcept.h"

#include <cstdio>

namespace nrd {

namespace {

std::string Padded(std::string_view text, int code, const char* codeFormat) {
  char buf[32];
  std::snprintf(buf, sizeof buf, codeFormat, code);
  std::string r(text);
  r += " - Native error: ";
  r += buf;
  return r;
}

std::string Formatted(std::string_view errorMsg, TVarRecs args) {
  try {
    return Format(errorMsg, args);
  } catch (...) {
    return std::string(errorMsg) + " Arguments are invalid!";
  }
}

}  // namespace

ENRDException::ENRDException(int nativeErrorCode, std::string_view errorMsg)
    : Exception(Padded(errorMsg, nativeErrorCode, "%.5d")), NativeError(nativeErrorCode) {}

ENRDException::ENRDException(int nativeErrorCode, std::string_view errorMsg, TVarRecs args)
    : Exception(Padded(Formatted(errorMsg, args), nativeErrorCode, "%5d")), NativeError(nativeErrorCode) {}

bool IsLockConflict(int nativeError) {
  switch (nativeError) {
    case 10461:  // the file is in use (held exclusively)
    case 10462:
    case 20203:  // a table lock
    case 20205:  // a record lock
    case 20208:  // a table another opener has open exclusively
    case 20209:
    case 20210:  // the table list
    case 20213:  // the header: commit, allocation, open, page count
    case 20230:
    case 20231:
    case 20232:
    case 20236:
    case 20218:  // a table read (its shared lock)
    case 20219:
    case 20220:
    case 20223:  // a table a statement reads or changes
    case 20224:
    case 20225:
    case 20228:
    case 20233:  // the locks of the tables a commit changed
    case 30401:  // the object counter
      return true;
    default:
      return false;
  }
}

bool IsOutOfMemory(int nativeError) { return nativeError == 30015 || nativeError == 30004; }

}  // namespace nrd
