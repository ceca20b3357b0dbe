// Keys read from a terminal in raw mode, decoded from the bytes it sends.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vyr::cli_output {

struct Key {
  enum class Type {
    Char,       // a printable character, in text
    Enter,
    Backspace,
    Delete,
    Left,
    Right,
    Up,
    Down,
    Home,
    End,
    Tab,
    Escape,
    Interrupt,  // Ctrl-C
    EndOfInput, // Ctrl-D
    Ignored,    // anything else: other control keys, unknown escape sequences
  };
  Type type = Type::Ignored;
  std::string text;

  static Key of(Type type) { return Key{type, {}}; }
  static Key character(std::string text) { return Key{Type::Char, std::move(text)}; }
  bool operator==(const Key&) const = default;
};

enum class InputEnd { MoreMayFollow, Final };

// Decodes the keys at the start of bytes and sets consumed to the bytes they used. When
// more may follow, an escape sequence or UTF-8 character cut short at the end is left
// unconsumed; when the input is final, a lone ESC is the Escape key and a cut character
// is ignored.
std::vector<Key> decode_keys(std::string_view bytes, std::size_t& consumed, InputEnd end);

}  // namespace vyr::cli_output
