/*
 * Reads a tar stream block by block. Each 512-byte header is checked against its check sum.
 * Extended headers ('x', 'g', 'L', 'K') are read into memory and either kept for the next entry or
 * dropped, while every other entry is reported by path and has its data skipped. A PAX path or
 * size and a GNU long name stay pending across loop turns until the next ordinary entry uses them,
 * and are then cleared. The first all-zero header ends the loop, and the source is then read to
 * its end.
 */
#include "util/tar_reader.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "util/error.hpp"

namespace vyr {

namespace {

constexpr std::size_t kBlockSize = 512;
// Cap on the data of one extended header, checked before any buffer for it is allocated.
constexpr std::uint64_t kMaxExtendedHeader = 1024 * 1024;

// Reads exactly `size` bytes; false when the source ends before the first byte.
bool read_exact(const ByteSource& source, char* out, std::size_t size) {
  // A source that returns 0 is taken as ended; an end after some bytes of the request means a
  // truncated entry, not a clean stop.
  std::size_t got = 0;
  while (got < size) {
    std::size_t n = source(out + got, size - got);
    if (n == 0) {
      if (got == 0) return false;
      throw error_msg("tar archive ends inside an entry");
    }
    got += n;
  }
  return true;
}

void skip_bytes(const ByteSource& source, std::uint64_t size) {
  std::array<char, 16 * 1024> buffer{};
  // Any end of the source here throws, since the bytes being skipped were promised by a header.
  while (size > 0) {
    auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(size, buffer.size()));
    if (!read_exact(source, buffer.data(), chunk)) throw error_msg("tar archive ends inside an entry");
    size -= chunk;
  }
}

// Rounds up to whole blocks: 1000 gives 1024, 512 stays 512 and 0 stays 0.
std::uint64_t padded(std::uint64_t size) { return (size + kBlockSize - 1) / kBlockSize * kBlockSize; }

// An octal field (blanks and NULs around the digits), or GNU's base-256 form.
std::uint64_t parse_number(std::string_view field) {
  // Base-256 is marked by a set top bit in the first byte; that byte's other seven bits and each
  // following byte are big-endian digits, and the check before each shift by 8 keeps the value
  // within 64 bits.
  if (!field.empty() && (static_cast<unsigned char>(field[0]) & 0x80)) {
    std::uint64_t value = static_cast<unsigned char>(field[0]) & 0x7F;
    for (std::size_t i = 1; i < field.size(); ++i) {
      if (value >> 56) throw error_msg("tar header number is out of range");
      value = value << 8 | static_cast<unsigned char>(field[i]);
    }
    return value;
  }
  // Octal: leading spaces are skipped, digits are read up to the first non-octal byte, and only
  // spaces or NULs may follow; "0000644" then a NUL gives 420. The check before each shift by 3
  // keeps the value within 64 bits.
  std::size_t i = 0;
  while (i < field.size() && field[i] == ' ') ++i;
  std::uint64_t value = 0;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '7'; ++i) {
    if (value >> 61) throw error_msg("tar header number is out of range");
    value = value << 3 | static_cast<std::uint64_t>(field[i] - '0');
  }
  for (; i < field.size(); ++i) {
    if (field[i] != ' ' && field[i] != '\0') throw error_msg("tar header holds a malformed number");
  }
  return value;
}

std::string field_text(const char* field, std::size_t width) {
  return std::string(field, std::find(field, field + width, '\0'));
}

bool checksum_matches(const std::array<char, kBlockSize>& header) {
  // The stored sum is compared with the sum of all 512 bytes, taken with the check sum field as
  // eight spaces; both the unsigned and the signed byte sum are accepted, which differ only when
  // some byte is 0x80 or above.
  std::uint64_t want = parse_number(std::string_view(&header[148], 8));
  std::uint64_t unsigned_sum = 0;
  std::int64_t signed_sum = 0;
  for (std::size_t i = 0; i < kBlockSize; ++i) {
    char c = (i >= 148 && i < 156) ? ' ' : header[i];
    unsigned_sum += static_cast<unsigned char>(c);
    signed_sum += static_cast<signed char>(c);
  }
  return want == unsigned_sum || static_cast<std::int64_t>(want) == signed_sum;
}

std::string read_extended_data(const ByteSource& source, std::uint64_t size) {
  if (size > kMaxExtendedHeader) throw error_msg("tar extended header is too large");
  std::string data(static_cast<std::size_t>(size), '\0');
  if (size > 0 && !read_exact(source, data.data(), data.size())) throw error_msg("tar archive ends inside an entry");
  skip_bytes(source, padded(size) - size);
  return data;
}

struct PaxValues {
  std::optional<std::string> path;
  std::optional<std::uint64_t> size;
};

PaxValues parse_pax(std::string_view data) {
  PaxValues values;
  while (!data.empty()) {
    auto space = data.find(' ');
    if (space == std::string_view::npos || space == 0) throw error_msg("tar extended header is malformed");
    std::uint64_t length = 0;
    for (char c : data.substr(0, space)) {
      // Stops as soon as the length passes the remaining data, which both rejects the record and
      // keeps the number from overflowing.
      if (c < '0' || c > '9' || length > data.size()) throw error_msg("tar extended header is malformed");
      length = length * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // The length counts the whole record, its own digits included: it must reach past the space,
    // fit in the remaining data and end on a line feed.
    if (length <= space + 1 || length > data.size() || data[length - 1] != '\n') {
      throw error_msg("tar extended header is malformed");
    }
    // For "12 path=a/b\n" the space is at 2 and the length is 12, so the record is the 8 bytes
    // "path=a/b", without the length, the space and the line feed.
    auto record = data.substr(space + 1, length - space - 2);
    auto eq = record.find('=');
    if (eq == std::string_view::npos) throw error_msg("tar extended header is malformed");
    auto key = record.substr(0, eq);
    auto value = record.substr(eq + 1);
    // Only path and size are kept; other keys are ignored, and a key repeated later in the same
    // header overwrites the earlier value.
    if (key == "path") values.path = std::string(value);
    if (key == "size") {
      std::uint64_t size = 0;
      if (value.empty()) throw error_msg("tar extended header is malformed");
      for (char c : value) {
        if (c < '0' || c > '9' || size > (UINT64_MAX - 9) / 10) throw error_msg("tar extended header is malformed");
        size = size * 10 + static_cast<std::uint64_t>(c - '0');
      }
      values.size = size;
    }
    data.remove_prefix(length);
  }
  return values;
}

}  // namespace

void read_tar_entries(const ByteSource& source, const std::function<void(const std::string& path)>& on_entry) {
  std::array<char, kBlockSize> header{};
  PaxValues pending;
  std::optional<std::string> long_name;
  for (;;) {
    if (!read_exact(source, header.data(), kBlockSize)) break;  // no end marker: the data ended
    // A single zero block is taken as the end marker; whatever follows is drained below.
    if (std::all_of(header.begin(), header.end(), [](char c) { return c == '\0'; })) break;
    if (!checksum_matches(header)) throw error_msg("tar header check sum does not match");
    std::uint64_t size = parse_number(std::string_view(&header[124], 12));
    const char type = header[156];
    if (type == 'x') {
      // These values apply only to the next ordinary entry and are cleared after it.
      pending = parse_pax(read_extended_data(source, size));
      continue;
    }
    if (type == 'g') {
      read_extended_data(source, size);
      continue;
    }
    if (type == 'L') {
      auto data = read_extended_data(source, size);
      // c_str() stops at the first NUL, so a name stored with a terminating NUL and padding keeps
      // only its text.
      long_name = std::string(data.c_str());
      continue;
    }
    if (type == 'K') {
      read_extended_data(source, size);
      continue;
    }
    std::string path;
    // A PAX path takes precedence over a GNU long name, which takes precedence over the header's
    // own name fields.
    if (pending.path) {
      path = *pending.path;
    } else if (long_name) {
      path = *long_name;
    } else {
      path = field_text(&header[0], 100);
      // The prefix field at 345 is joined in front only when the magic at 257 is "ustar" followed
      // by a NUL.
      if (std::string_view(&header[257], 6) == std::string_view("ustar\0", 6)) {
        auto prefix = field_text(&header[345], 155);
        if (!prefix.empty()) path = prefix + "/" + path;
      }
    }
    // A PAX size overrides the header's size field.
    if (pending.size) size = *pending.size;
    // Links, directories and devices carry no data whatever their size field says.
    if (type == '1' || type == '2' || type == '3' || type == '4' || type == '5' || type == '6') size = 0;
    on_entry(path);
    // The data is skipped in whole blocks, so the next read starts on a header.
    skip_bytes(source, padded(size));
    pending = {};
    long_name.reset();
  }
  // Whatever follows the end marker (record padding) is read too.
  std::array<char, 16 * 1024> rest{};
  while (source(rest.data(), rest.size()) > 0) {
  }
}

}  // namespace vyr
