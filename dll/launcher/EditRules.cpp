/*
 * Filters what is typed or pasted into the address and port boxes and converts the port text to a
 * number. A paste is first reduced to address characters, then matched against brackets, then by
 * its count of colons, and the first match returns. Brackets must come first because an IPv6
 * address inside them holds colons of its own. The functions share no state.
 */
#include "launcher/EditRules.h"

#include <cerrno>
#include <cwchar>

static bool IsDigit(unsigned ch) { return ch >= '0' && ch <= '9'; }

static bool IsAddressChar(unsigned ch) {
  if (IsDigit(ch)) return true;
  if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')) return true;
  return ch == '.' || ch == ':' || ch == '-' || ch == '%' || ch == '[' || ch == ']';
}

bool IsBoxCharAllowed(wchar_t ch, bool isAddressBox) {
  if (IsDigit(ch)) return true;
  // EditBoxProc swallows refused characters, so without these codes backspace and the paste and
  // cut keys would stop working.
  if (ch == kCharBackspace || ch == kCharCtrlV || ch == kCharCtrlX) return true;
  return isAddressBox && IsAddressChar(ch);
}

// Digits on both sides of a skipped character are joined: "80a1" gives "801".
static std::string DigitsOf(const std::string& text) {
  std::string digits;
  for (char c : text)
    if (IsDigit(static_cast<unsigned char>(c))) digits += c;
  return digits;
}

PasteResult ApplyPasteRule(const std::string& text, bool targetIsAddressBox,
                           LeadBytePredicate isLeadByte) {
  PasteResult result;
  if (text.empty()) return result;
  // The address box's characters of the text; a double-byte character never
  // counts as one of them.
  std::string kept;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char ch = static_cast<unsigned char>(text[i]);
    // The second byte can have an ASCII letter's value, so it is skipped too.
    if (isLeadByte && isLeadByte(ch)) {
      ++i;
      continue;
    }
    if (IsAddressChar(ch)) kept += static_cast<char>(ch);
  }
  const size_t open = kept.find('[');
  const size_t close = open == std::string::npos ? std::string::npos : kept.find(']', open);
  if (close != std::string::npos) {
    result.setAddress = true;
    result.address = kept.substr(open + 1, close - open - 1).substr(0, kAddressBoxLimit);
    // For "[fe80::1]:7500", close is 8, kept[9] is the colon and the port starts at 10. With
    // nothing after the colon, the port box is emptied.
    if (close + 1 < kept.size() && kept[close + 1] == ':') {
      result.setPort = true;
      result.port = DigitsOf(kept.substr(close + 2)).substr(0, kPortBoxLimit);
    }
    return result;
  }
  const size_t colon = kept.find(':');
  if (colon == std::string::npos) {
    if (targetIsAddressBox) {
      result.setAddress = true;
      result.address = kept.substr(0, kAddressBoxLimit);
    } else {
      result.setPort = true;
      result.port = DigitsOf(kept);
    }
    return result;
  }
  if (kept.find(':', colon + 1) != std::string::npos) {
    result.setAddress = true;
    result.address = kept.substr(0, kAddressBoxLimit);
    return result;
  }
  result.setAddress = true;
  result.address = kept.substr(0, colon).substr(0, kAddressBoxLimit);
  result.setPort = true;
  result.port = DigitsOf(kept.substr(colon + 1)).substr(0, kPortBoxLimit);
  return result;
}

bool ParsePortText(const wchar_t* text, unsigned short* port) {
  constexpr long kLowestPort = 1;
  constexpr long kHighestPort = 65535;
  if (text == nullptr || port == nullptr || text[0] == L'\0') return false;
  wchar_t* end = nullptr;
  // wcstol sets errno on overflow but never clears it, so an old ERANGE would reject a good port.
  errno = 0;
  const long value = std::wcstol(text, &end, 0);
  if (end == text || *end != L'\0' || errno == ERANGE) return false;
  if (value < kLowestPort || value > kHighestPort) return false;
  *port = static_cast<unsigned short>(value);
  return true;
}
