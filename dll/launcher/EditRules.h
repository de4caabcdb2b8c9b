// Character filter and paste rule of the connection window's address and port
// boxes. Plain functions over plain text: no window, no clipboard.
#pragma once

#include <string>


// Longest address and port texts the two boxes keep.
constexpr size_t kAddressBoxLimit = 15;
constexpr size_t kPortBoxLimit = 5;

// Typed character codes that the boxes let through besides the digits.
constexpr wchar_t kCharBackspace = 8;
constexpr wchar_t kCharCtrlV = 22;
constexpr wchar_t kCharCtrlX = 24;

// True when a typed character (WM_CHAR code) may reach the edit control:
// digits, backspace, Ctrl+V and Ctrl+X in both boxes, "." in the address box.
bool IsBoxCharAllowed(wchar_t ch, bool isAddressBox);

// What a paste does to the two boxes.
struct PasteResult {
  bool setAddress = false;   // replace the address box's text with `address`
  bool setPort = false;      // replace the port box's text with `port`
  std::string address;       // ANSI digits and dots
  std::string port;          // ANSI digits
};

// Tells whether a byte starts a double-byte character of the ANSI code page;
// the byte after such a lead byte is skipped as well.
using LeadBytePredicate = bool (*)(unsigned char);

// The paste rule for the clipboard's ANSI text. Without ":" the digits (and
// the dots when the target is the address box) go to the target box uncut.
// With ":" the text before the first one (digits and dots, cut to 15) goes to
// the address box and the digits after it (cut to 5) to the port box, whatever
// the target. An empty text changes nothing.
PasteResult ApplyPasteRule(const std::string& text, bool targetIsAddressBox,
                           LeadBytePredicate isLeadByte = nullptr);


// The port number of the port box's text, converted as the C run-time's wide
// string-to-long conversion with automatic base converts it (a leading 0 is
// octal, 0x hexadecimal), as a peer converts the same text. True only when
// that conversion takes the whole text and its value is 1 to 65535: "70000"
// would otherwise connect to 4464 and "08080" to 0.
bool ParsePortText(const wchar_t* text, unsigned short* port);
