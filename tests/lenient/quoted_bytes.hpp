#pragma once
// Bytes in double quotes, for readable test dumps: \n \r \t \0 \" \\ and \xHH for the rest
// outside printable ASCII.

#include <cstdio>
#include <string>
#include <string_view>

namespace lenient_tests {

inline std::string quoted(std::string_view bytes) {
  std::string out = "\"";
  for (unsigned char byte : bytes) {
    switch (byte) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (byte >= 0x20 && byte < 0x7F) {
          out += static_cast<char>(byte);
        } else {
          char hex[5];
          std::snprintf(hex, sizeof hex, "\\x%02X", byte);
          out += hex;
        }
    }
  }
  return out + "\"";
}

}  // namespace lenient_tests
