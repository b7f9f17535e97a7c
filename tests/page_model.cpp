// SPDX-License-Identifier: MIT
#include "tests/page_model.h"

#include <cstring>

#include "platform/platform.h"

// One pass over the input, so the '&' of a reference just added is not escaped again: "&lt;"
// becomes "&amp;lt;".
std::string HtmlEscape(const std::string &text) {
  if (text.find_first_of("&<>\"'") == std::string::npos) {
    return text;  // the common case, and quick for a 100 MB line
  }
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

std::string FileUrl(const std::string &absolute) {
  static const char kHex[] = "0123456789ABCDEF";
  const bool unc = kPathSeparator == '\\' && absolute.size() >= 2 &&
                   (absolute[0] == '\\' || absolute[0] == '/') &&
                   (absolute[1] == '\\' || absolute[1] == '/');
  std::string url = unc                                       ? "file:"
                    : !absolute.empty() && absolute[0] == '/' ? "file://"
                                                              : "file:///";
  for (char c : absolute) {
    // Unsigned, so that bytes from 0x80 up keep both kHex indexes within 0 to 15.
    const unsigned char u = static_cast<unsigned char>(c);
    // Tested before the escapes, whose list holds the backslash.
    if (c == kPathSeparator) {
      url += '/';
    } else if (u <= 0x20 || u >= 0x7F || strchr("%#?\"'<>&\\", u) != nullptr) {
      url += '%';
      url += kHex[u >> 4];
      url += kHex[u & 15];
    } else {
      url += c;
    }
  }
  return url;
}

std::string PageHeader(const std::vector<std::string> &words) {
  // Without words, the row still has its empty first cell.
  std::string row = "<tr><td></td>";
  for (const std::string &word : words) {
    row += "<th>" + HtmlEscape(word) + "</th>";
  }
  return row + "</tr>\n";
}
