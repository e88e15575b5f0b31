#include "message/IdEMailAddress.h"

#include <string_view>

#include "message/IdGlobal.h"
#include "platform/CodePage.h"
#include "platform/Text.h"

namespace {

// Letters, digits and ! # $ % & ' * + - / = ? _ ` { } | ~ (no dot, space, quote or backslash).
const std::string kAtomChars =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!#$%&'*+-/=?_`{}|~";
const std::string kNameChars = kAtomChars + " ";
constexpr std::string_view kBlanks = " \t";

std::string_view Strip(std::string_view characters, std::string_view text) {
  const size_t first = text.find_first_not_of(characters);
  if (first == std::string_view::npos) return std::string_view();
  const size_t last = text.find_last_not_of(characters);
  return text.substr(first, last - first + 1);
}

// Trimmed, then stripped of spaces and tabs at both ends.
std::string_view TrimBlanks(std::string_view text) { return Strip(kBlanks, Trim(text)); }

// Length of the character that starts at `i`: 2 for a lead byte followed by another byte.
size_t CharLength(std::string_view text, size_t i) {
  return (IsLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size()) ? 2 : 1;
}

// A backslash before each backslash and double quote; the second byte of a double-byte character
// is copied as it is, never escaped.
void AppendEscaped(std::string& out, const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const size_t length = CharLength(text, i);
    if (length == 1 && (text[i] == '\\' || text[i] == '"')) out += '\\';
    out.append(text, i, length);
    i += length;
  }
}

// ASCII letters upper-cased; the bytes of double-byte characters are left as they are.
std::string UpperAscii(const std::string& text) {
  std::string out = text;
  for (size_t i = 0; i < out.size();) {
    const size_t length = CharLength(out, i);
    if (length == 1) out[i] = AsciiUpper(out[i]);
    i += length;
  }
  return out;
}

// 0-based position of the last "@" on a character boundary, npos when none.
size_t LastAt(const std::string& text) {
  size_t found = std::string::npos;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '@') found = i;
    i += CharLength(text, i);
  }
  return found;
}

// The number of bytes after a backslash at 0-based `i` that the backslash escapes: the whole
// character that follows it, none when it is the last byte.
size_t EscapedLength(std::string_view text, size_t i) {
  return i + 1 < text.size() ? CharLength(text, i + 1) : 0;
}

// A set of bytes to search for.
struct ByteSet {
  explicit ByteSet(std::string_view characters) {
    for (unsigned char c : characters) has[c] = true;
  }
  bool has[256] = {};
};

// FindFirstOf over a view. With a double-byte code page it behaves as FindSubstring does: the
// text ends at its first NUL, and only character boundaries are examined.
int FindAny(const ByteSet& set, std::string_view text) {
  if (!SystemHasLeadBytes()) {
    for (size_t i = 0; i < text.size(); ++i) {
      if (set.has[static_cast<unsigned char>(text[i])]) return static_cast<int>(i) + 1;
    }
    return 0;
  }
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b == 0) return 0;  // the text ends at its first NUL
    if (set.has[b]) return static_cast<int>(i) + 1;
    // A lead byte takes the byte after it, unless that one is the NUL that ends the text.
    i += (IsLeadByte(b) && i + 1 < text.size() && text[i + 1] != '\0') ? 2 : 1;
  }
  return 0;
}

}  // namespace

int FindFirstOf(const std::string& characters, const std::string& text) {
  if (characters.empty() || text.empty()) return 0;
  return FindAny(ByteSet(characters), text);
}

int FindFirstNotIn(const std::string& allowed, const std::string& text) {
  if (text.empty()) return 0;
  if (allowed.empty()) return 1;
  const size_t found = text.find_first_not_of(allowed);
  return found == std::string::npos ? 0 : static_cast<int>(found) + 1;
}

std::string StripChars(const std::string& characters, const std::string& text) {
  return std::string(Strip(characters, text));
}

// ---------------------------------------------------------------------------------------------
// TIdEMailAddressItem

TIdEMailAddressItem::TIdEMailAddressItem(const std::string& text) { SetText(text); }

void TIdEMailAddressItem::Assign(const TPersistent& source) {
  if (const auto* item = dynamic_cast<const TIdEMailAddressItem*>(&source)) {
    address_ = item->address_;
    name_ = item->name_;
    return;
  }
  TCollectionItem::Assign(source);
}

std::string TIdEMailAddressItem::AddressPartText() const {
  std::string empty = name_.empty() ? std::string() : std::string("<>");
  if (address_.empty()) return empty;
  const size_t at = LastAt(address_);
  if (at == std::string::npos) return empty;
  const std::string local = address_.substr(0, at);
  const std::string_view domain = std::string_view(address_).substr(at);
  std::string out;
  out.reserve(address_.size() + 6);
  const int i = FindFirstNotIn(kAtomChars, local);
  if (i > 0 && local[static_cast<size_t>(i - 1)] != '.') {
    out += "<\"";
    AppendEscaped(out, local);
    out += '"';
    out += domain;
    out += '>';
    return out;
  }
  if (!name_.empty()) out += '<';
  out += address_;
  if (!name_.empty()) out += '>';
  return out;
}

std::string TIdEMailAddressItem::Text() const {
  if (name_.empty()) return AddressPartText();
  if (name_ == UpperAscii(address_)) return AddressPartText();
  std::string out;
  out.reserve(name_.size() + address_.size() + 8);
  if (FindFirstNotIn(kNameChars, name_) == 0) {
    out += name_;
  } else {
    out += '"';
    AppendEscaped(out, name_);
    out += '"';
  }
  out += ' ';
  out += AddressPartText();
  return out;
}

void TIdEMailAddressItem::SetText(const std::string& text) {
  static const ByteSet kStart("(\"< @\t");
  static const ByteSet kInComment("()\\");
  static const ByteSet kInQuotes("\"\\");
  static const ByteSet kDomainBracketed(".>(");
  static const ByteSet kDomain(".( ");
  static const ByteSet kInAddress("\"(@>");

  address_.clear();
  name_.clear();
  std::string_view rest = Trim(text);
  if (rest.empty()) return;

  int p = FindAny(kStart, rest);
  if (p == 0) {
    address_ = rest;
    return;
  }

  bool inAddress = false;
  bool bracketed = false;
  bool afterAt = false;
  bool inQuotes = false;
  int depth = 0;

  while (p > 0) {
    const auto at = static_cast<size_t>(p - 1);  // 0-based position of the found byte
    const char c = rest[at];
    const std::string_view before = rest.substr(0, at);
    const std::string_view upTo = rest.substr(0, at + 1);
    const std::string_view after = rest.substr(at + 1);

    switch (c) {
      case ' ':
      case '\t':
        if (p == 1) {
          rest.remove_prefix(1);
        } else {
          if (afterAt)
            address_ += Trim(before);
          else
            name_ += upTo;
          rest = after;
        }
        break;
      case '(':
        ++depth;
        if (p == 1) {
          rest.remove_prefix(1);
        } else {
          if (inAddress)
            address_ += Trim(before);
          else if (depth == 1)
            name_ += before;
          rest = after;
        }
        break;
      case ')':
        --depth;
        rest = after;
        break;
      case '"':
        if (inQuotes) {
          if (bracketed)
            address_ += Trim(before);
          else
            name_ += Trim(before);
          inQuotes = false;
        } else {
          // Text before an opening quote (ab"cd") belongs to the field being collected.
          if (inAddress)
            address_ += before;
          else
            name_ += before;
          inQuotes = true;
        }
        rest = after;
        break;
      case '<':
        if (p > 1) name_ += before;
        name_ = std::string(TrimBlanks(name_));
        bracketed = true;
        inAddress = true;
        rest = after;
        break;
      case '>':
        inAddress = false;
        afterAt = false;
        address_ += TrimBlanks(before);
        rest = after;
        break;
      case '@':
        afterAt = true;
        if (!inAddress && bracketed) throw EIdEmailParseError();
        inAddress = true;
        address_ += upTo;
        rest = after;
        break;
      case '.':
        if (bracketed) {
          address_ += TrimBlanks(before);
          address_ += '.';
          rest = TrimLeft(after);
        } else {
          address_ += upTo;
          rest = after;
        }
        break;
      case '\\': {
        // The backslash escapes the whole character after it; a backslash at the very end
        // escapes nothing and adds nothing.
        const size_t escaped = EscapedLength(rest, at);
        if (inQuotes) {
          std::string& field = inAddress ? address_ : name_;
          field += before;
          field += rest.substr(at + 1, escaped);
        }
        rest.remove_prefix(at + 1 + escaped);
        break;
      }
      default: rest = after; break;
    }

    const ByteSet* next;
    if (depth > 0)
      next = &kInComment;
    else if (inQuotes)
      next = &kInQuotes;
    else if (afterAt && bracketed)
      next = &kDomainBracketed;
    else if (afterAt)
      next = &kDomain;
    else if (inAddress)
      next = &kInAddress;
    else
      next = &kStart;
    p = FindAny(*next, rest);
  }

  if (inAddress && !bracketed) address_ += TrimBlanks(rest);
}

// ---------------------------------------------------------------------------------------------
// TIdEMailAddressList

void TIdEMailAddressList::Assign(const TPersistent& source) {
  if (const auto* list = dynamic_cast<const TIdEMailAddressList*>(&source)) {
    if (list == this) return;
    Clear();
    for (int i = 0; i < list->Count(); ++i) Add()->Assign(*list->Items(i));
    return;
  }
  TOwnedCollection::Assign(source);
}

TIdEMailAddressItem* TIdEMailAddressList::Add() { return AddNew<TIdEMailAddressItem>(); }

TIdEMailAddressItem* TIdEMailAddressList::Items(int index) const {
  return static_cast<TIdEMailAddressItem*>(TCollection::Items(index));
}

void TIdEMailAddressList::SetAddressListText(const std::string& text) {
  static const ByteSet kSeparators(":;(\", \t");
  static const ByteSet kInComment("(\\)");
  static const ByteSet kInQuotes("\"\\");

  Clear();
  if (Trim(text).empty()) return;

  // Adds an item for `entry`; with `dropEmpty` it goes again when it has no text form.
  auto addEntry = [this](const std::string& entry, bool dropEmpty) {
    TIdEMailAddressItem* item = Add();
    item->SetText(entry);
    if (dropEmpty) {
      const std::string back = item->Text();
      const std::string_view trimmed = Trim(back);
      if (trimmed.empty() || trimmed == "<>") Delete(item->Index());
    }
  };

  std::string_view rest = text;
  int p = FindAny(kSeparators, rest);
  if (p == 0) {
    addEntry(std::string(TrimLeft(rest)), false);
    return;
  }

  std::string entry;
  int depth = 0;
  bool inQuotes = false;
  while (true) {
    const auto at = static_cast<size_t>(p - 1);
    const char c = rest[at];
    const std::string_view before = rest.substr(0, at);
    const std::string_view upTo = rest.substr(0, at + 1);
    switch (c) {
      case ':':
        entry.clear();  // a group name is dropped
        rest.remove_prefix(at + 1);
        break;
      case ';':
        entry += before;
        if (!Trim(entry).empty()) {
          addEntry(std::string(TrimLeft(entry)), false);
          entry.clear();
        }
        rest.remove_prefix(at + 1);
        break;
      case ',':
        entry += before;
        addEntry(entry, true);
        entry.clear();
        rest.remove_prefix(at + 1);
        break;
      case '\\': {
        const size_t end = at + 1 + EscapedLength(rest, at);
        entry += rest.substr(0, end);
        rest.remove_prefix(end);
        break;
      }
      default:  // space, tab, parentheses and double quotes stay in the entry
        if (c == '(')
          ++depth;
        else if (c == ')')
          --depth;
        else if (c == '"')
          inQuotes = !inQuotes;
        entry += upTo;
        rest.remove_prefix(at + 1);
        break;
    }
    if (depth > 0)
      p = FindAny(kInComment, rest);
    else if (inQuotes)
      p = FindAny(kInQuotes, rest);
    else
      p = FindAny(kSeparators, rest);
    if (p == 0) break;
  }

  if (!Trim(entry).empty() || !Trim(rest).empty()) {
    entry += rest;
    addEntry(std::string(TrimLeft(entry)), true);
  }
}
