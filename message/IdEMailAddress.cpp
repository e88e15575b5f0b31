#include "message/IdEMailAddress.h"

#include <cstring>

#include "message/IdGlobal.h"
#include "platform/CodePage.h"

namespace {

// Letters, digits and ! # $ % & ' * + - / = ? _ ` { } | ~ (no dot, space, quote or backslash).
const std::string kAtomChars =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!#$%&'*+-/=?_`{}|~";
const std::string kNameChars = kAtomChars + " ";
const std::string kBlanks = " \t";

bool IsTrimmed(unsigned char b) { return b <= 32; }

std::string Trim(const std::string& text) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && IsTrimmed(static_cast<unsigned char>(text[first]))) ++first;
  while (last > first && IsTrimmed(static_cast<unsigned char>(text[last - 1]))) --last;
  return text.substr(first, last - first);
}

std::string TrimLeft(const std::string& text) {
  size_t first = 0;
  while (first < text.size() && IsTrimmed(static_cast<unsigned char>(text[first]))) ++first;
  return text.substr(first);
}

// Trimmed, then stripped of spaces and tabs at both ends.
std::string TrimBlanks(const std::string& text) { return StripChars(kBlanks, Trim(text)); }

// Length of the character that starts at `i`: 2 for a lead byte followed by another byte.
size_t CharLength(const std::string& text, size_t i) {
  return (IsLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size()) ? 2 : 1;
}

// A backslash before each backslash and double quote; the second byte of a double-byte character
// is copied as it is, never escaped.
std::string Escape(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 2);
  for (size_t i = 0; i < text.size();) {
    const size_t length = CharLength(text, i);
    if (length == 1 && (text[i] == '\\' || text[i] == '"')) out += '\\';
    out.append(text, i, length);
    i += length;
  }
  return out;
}

// ASCII letters upper-cased; the bytes of double-byte characters are left as they are.
std::string UpperAscii(const std::string& text) {
  std::string out = text;
  for (size_t i = 0; i < out.size();) {
    const size_t length = CharLength(out, i);
    if (length == 1 && out[i] >= 'a' && out[i] <= 'z') out[i] = static_cast<char>(out[i] - 32);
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
size_t EscapedLength(const std::string& text, size_t i) {
  return i + 1 < text.size() ? CharLength(text, i + 1) : 0;
}

}  // namespace

int FindFirstOf(const std::string& characters, const std::string& text) {
  if (characters.empty() || text.empty()) return 0;
  bool wanted[256] = {};
  for (unsigned char c : characters) wanted[c] = true;
  if (!SystemHasLeadBytes()) {
    for (size_t i = 0; i < text.size(); ++i) {
      if (wanted[static_cast<unsigned char>(text[i])]) return static_cast<int>(i) + 1;
    }
    return 0;
  }
  // As FindSubstring with a double-byte code page: the text ends at its first NUL, and only
  // character boundaries are examined.
  const size_t length = std::strlen(text.c_str());
  for (size_t i = 0; i < length;) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (wanted[b]) return static_cast<int>(i) + 1;
    i += (IsLeadByte(b) && i + 1 < length) ? 2 : 1;
  }
  return 0;
}

int FindFirstNotIn(const std::string& allowed, const std::string& text) {
  if (text.empty()) return 0;
  if (allowed.empty()) return 1;
  const size_t found = text.find_first_not_of(allowed);
  return found == std::string::npos ? 0 : static_cast<int>(found) + 1;
}

std::string StripChars(const std::string& characters, const std::string& text) {
  const size_t first = text.find_first_not_of(characters);
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(characters);
  return text.substr(first, last - first + 1);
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
  const std::string empty = name_.empty() ? std::string() : std::string("<>");
  if (address_.empty()) return empty;
  const size_t at = LastAt(address_);
  if (at == std::string::npos) return empty;
  const std::string local = address_.substr(0, at);
  const std::string domain = address_.substr(at);
  const int i = FindFirstNotIn(kAtomChars, local);
  if (i > 0 && local[static_cast<size_t>(i - 1)] != '.') {
    return "<\"" + Escape(local) + "\"" + domain + ">";
  }
  if (!name_.empty()) return "<" + local + domain + ">";
  return local + domain;
}

std::string TIdEMailAddressItem::Text() const {
  if (name_.empty()) return AddressPartText();
  if (name_ == UpperAscii(address_)) return AddressPartText();
  if (FindFirstNotIn(kNameChars, name_) == 0) return name_ + " " + AddressPartText();
  return "\"" + Escape(name_) + "\" " + AddressPartText();
}

void TIdEMailAddressItem::SetText(const std::string& text) {
  address_.clear();
  name_.clear();
  std::string rest = Trim(text);
  if (rest.empty()) return;

  int p = FindFirstOf("(\"< @\t", rest);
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
    const size_t at = static_cast<size_t>(p - 1);  // 0-based position of the found byte
    const char c = rest[at];
    const std::string before = rest.substr(0, at);
    const std::string upTo = rest.substr(0, at + 1);
    std::string after = rest.substr(at + 1);

    switch (c) {
      case ' ':
      case '\t':
        if (p == 1) {
          rest.erase(0, 1);
        } else {
          if (afterAt) address_ += Trim(before);
          else name_ += upTo;
          rest = std::move(after);
        }
        break;
      case '(':
        ++depth;
        if (p == 1) {
          rest.erase(0, 1);
        } else {
          if (inAddress) address_ += Trim(before);
          else if (depth == 1) name_ += before;
          rest = std::move(after);
        }
        break;
      case ')':
        --depth;
        rest = std::move(after);
        break;
      case '"':
        if (inQuotes) {
          if (bracketed) address_ += Trim(before);
          else name_ += Trim(before);
          rest = std::move(after);
          inQuotes = false;
        } else {
          // Text before an opening quote (ab"cd") belongs to the field being collected.
          if (inAddress) address_ += before;
          else name_ += before;
          inQuotes = true;
          rest = std::move(after);
        }
        break;
      case '<':
        if (p > 1) name_ += before;
        name_ = TrimBlanks(name_);
        bracketed = true;
        inAddress = true;
        rest.erase(0, at + 1);
        break;
      case '>':
        inAddress = false;
        afterAt = false;
        address_ += TrimBlanks(before);
        rest = std::move(after);
        break;
      case '@':
        afterAt = true;
        if (inAddress) {
          address_ += upTo;
          rest = std::move(after);
        } else if (bracketed) {
          throw EIdEmailParseError();
        } else {
          inAddress = true;
          address_ += upTo;
          rest = std::move(after);
        }
        break;
      case '.':
        if (bracketed) {
          address_ += TrimBlanks(before) + ".";
          rest = TrimLeft(after);
        } else {
          address_ += upTo;
          rest = std::move(after);
        }
        break;
      case '\\': {
        // The backslash escapes the whole character after it; a backslash at the very end
        // escapes nothing and adds nothing.
        const size_t escaped = EscapedLength(rest, at);
        if (inQuotes) {
          std::string& field = inAddress ? address_ : name_;
          field += before;
          field.append(rest, at + 1, escaped);
        }
        rest.erase(0, at + 1 + escaped);
        break;
      }
      default:
        rest = std::move(after);
        break;
    }

    const char* next;
    if (depth > 0) next = "()\\";
    else if (inQuotes) next = "\"\\";
    else if (afterAt && bracketed) next = ".>(";
    else if (afterAt) next = ".( ";
    else if (inAddress) next = "\"(@>";
    else next = "(\"< @\t";
    p = FindFirstOf(next, rest);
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
  Clear();
  if (Trim(text).empty()) return;

  // Adds an item for `entry`; it goes again when it has no text form of its own.
  auto addEntry = [this](const std::string& entry, bool dropEmpty) {
    TIdEMailAddressItem* item = Add();
    item->SetText(entry);
    if (dropEmpty) {
      const std::string back = Trim(item->Text());
      if (back.empty() || back == "<>") Delete(item->Index());
    }
  };

  static const char* const kSeparators = ":;(\", \t";
  std::string rest = text;
  int p = FindFirstOf(kSeparators, rest);
  if (p == 0) {
    addEntry(TrimLeft(rest), false);
    return;
  }

  std::string entry;
  int depth = 0;
  bool inQuotes = false;
  while (true) {
    const size_t at = static_cast<size_t>(p - 1);
    const char c = rest[at];
    switch (c) {
      case ' ':
      case '\t':
        entry.append(rest, 0, at + 1);
        rest.erase(0, at + 1);
        break;
      case ':':
        entry.clear();
        rest.erase(0, at + 1);
        break;
      case ';':
        entry.append(rest, 0, at);
        if (!Trim(entry).empty()) {
          addEntry(TrimLeft(entry), false);
          entry.clear();
        }
        rest.erase(0, at + 1);
        break;
      case '(':
        ++depth;
        entry.append(rest, 0, at + 1);
        rest.erase(0, at + 1);
        break;
      case ')':
        --depth;
        entry.append(rest, 0, at + 1);
        rest.erase(0, at + 1);
        break;
      case '"':
        entry.append(rest, 0, at + 1);
        rest.erase(0, at + 1);
        inQuotes = !inQuotes;
        break;
      case ',':
        entry.append(rest, 0, at);
        addEntry(entry, true);
        entry.clear();
        rest.erase(0, at + 1);
        break;
      case '\\': {
        const size_t end = at + 1 + EscapedLength(rest, at);
        entry.append(rest, 0, end);
        rest.erase(0, end);
        break;
      }
      default:
        entry.append(rest, 0, at + 1);
        rest.erase(0, at + 1);
        break;
    }
    if (depth > 0) p = FindFirstOf("(\\)", rest);
    else if (inQuotes) p = FindFirstOf("\"\\", rest);
    else p = FindFirstOf(kSeparators, rest);
    if (p == 0) break;
  }

  if (!Trim(entry).empty() || !Trim(rest).empty()) addEntry(TrimLeft(entry + rest), true);
}
