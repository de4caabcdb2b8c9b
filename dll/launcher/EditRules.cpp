/*
 * Decides which typed characters reach a box, how a pasted text is divided between the two boxes,
 * and which port texts count as a number. A paste is read twice: HasColon looks for a separator,
 * then the loop in ApplyPasteRule collects characters under the rule that answer selects. Both
 * passes must skip double-byte characters alike, or they would disagree about where the colon is.
 * Nothing is kept between calls.
 */
#include "launcher/EditRules.h"

#include <cerrno>
#include <cwchar>

static bool IsDigit(unsigned ch) { return ch >= '0' && ch <= '9'; }

// A ":" of its own, not the second byte of a double-byte character.
static bool HasColon(const std::string& text, LeadBytePredicate isLeadByte) {
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char ch = static_cast<unsigned char>(text[i]);
    if (isLeadByte && isLeadByte(ch)) {
      ++i;
      continue;
    }
    if (ch == ':') return true;
  }
  return false;
}

bool IsBoxCharAllowed(wchar_t ch, bool isAddressBox) {
  if (IsDigit(ch)) return true;
  if (ch == kCharBackspace || ch == kCharCtrlV || ch == kCharCtrlX) return true;
  return ch == L'.' && isAddressBox;
}

PasteResult ApplyPasteRule(const std::string& text, bool targetIsAddressBox,
                           LeadBytePredicate isLeadByte) {
  PasteResult result;
  if (text.empty()) return result;

  const bool hasColon = HasColon(text, isLeadByte);
  std::string collected;
  bool afterColon = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char ch = static_cast<unsigned char>(text[i]);
    if (isLeadByte && isLeadByte(ch)) {
      ++i;  // a double-byte character never counts as a digit, dot or colon
      continue;
    }
    if (!hasColon) {
      if (IsDigit(ch) || (ch == '.' && targetIsAddressBox)) collected += static_cast<char>(ch);
      continue;
    }
    if (!afterColon) {
      if (ch == ':') {
        result.setAddress = true;
        result.address = collected.substr(0, kAddressBoxLimit);
        collected.clear();
        afterColon = true;
      } else if (IsDigit(ch) || ch == '.') {
        collected += static_cast<char>(ch);
      }
    } else if (IsDigit(ch)) {
      collected += static_cast<char>(ch);
    }
  }

  if (!hasColon) {
    if (targetIsAddressBox) {
      result.setAddress = true;
      result.address = collected;
    } else {
      result.setPort = true;
      result.port = collected;
    }
  } else {
    result.setPort = true;
    result.port = collected.substr(0, kPortBoxLimit);
  }
  return result;
}


bool ParsePortText(const wchar_t* text, unsigned short* port) {
  constexpr long kLowestPort = 1;
  constexpr long kHighestPort = 65535;
  if (text == nullptr || port == nullptr || text[0] == L'\0') return false;
  wchar_t* end = nullptr;
  // wcstol sets errno on overflow but does not clear it on success, so an old ERANGE would reject
  // a good port.
  errno = 0;
  const long value = std::wcstol(text, &end, 0);
  // "80a" stops at the "a" and is refused, while "0x50" is taken whole as 80.
  if (end == text || *end != L'\0' || errno == ERANGE) return false;
  if (value < kLowestPort || value > kHighestPort) return false;
  *port = static_cast<unsigned short>(value);
  return true;
}
