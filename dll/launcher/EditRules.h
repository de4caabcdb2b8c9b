// Character filter and paste rule of the connection window's address and port
// boxes. Plain functions over plain text: no window, no clipboard.
#pragma once

#include <string>


// Longest address and port texts the two boxes keep: an address of either
// family, or a host name (253 characters), with a port.
constexpr size_t kAddressBoxLimit = 255;
constexpr size_t kPortBoxLimit = 5;

// Typed character codes that the boxes let through besides the digits.
constexpr wchar_t kCharBackspace = 8;
constexpr wchar_t kCharCtrlV = 22;
constexpr wchar_t kCharCtrlX = 24;

// True when a typed character (WM_CHAR code) may reach the edit control:
// digits, backspace, Ctrl+V and Ctrl+X in both boxes; in the address box
// also what an IPv6 address or a host name is written with: ASCII letters,
// ".", ":", "-", "%", "[" and "]".
bool IsBoxCharAllowed(wchar_t ch, bool isAddressBox);

// What a paste does to the two boxes.
struct PasteResult {
  bool setAddress = false;   // replace the address box's text with `address`
  bool setPort = false;      // replace the port box's text with `port`
  std::string address;       // ANSI, the address box's characters
  std::string port;          // ANSI digits
};

// Tells whether a byte starts a double-byte character of the ANSI code page;
// the byte after such a lead byte is skipped as well.
using LeadBytePredicate = bool (*)(unsigned char);

// The paste rule for the clipboard's ANSI text, over the address box's
// characters in it (the rest skipped):
// - "[ADDRESS]" or "[ADDRESS]:PORT" (IPv6): the address inside the
//   brackets to the address box, and the port's digits to the port box when
//   one follows, whatever the target;
// - two ":" or more (IPv6 without port): all of it to the address box;
// - one ":": the text before it to the address box and the digits after it
//   to the port box, whatever the target;
// - no ":": the digits (or, into the address box, its characters) to the
//   target box.
// The address is cut to kAddressBoxLimit, a port after ":" to kPortBoxLimit.
// An empty text changes nothing.
PasteResult ApplyPasteRule(const std::string& text, bool targetIsAddressBox,
                           LeadBytePredicate isLeadByte = nullptr);


// The port number of the port box's text, converted as the C run-time's wide
// string-to-long conversion with automatic base converts it (a leading 0 is
// octal, 0x hexadecimal), as a peer converts the same text. True only when
// that conversion takes the whole text and its value is 1 to 65535: "70000"
// would otherwise connect to 4464 and "08080" to 0.
bool ParsePortText(const wchar_t* text, unsigned short* port);
