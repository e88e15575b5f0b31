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

// Whether the bytes of `text` are read in pairs where the code page has lead bytes. Text that is
// valid UTF-8 is read as UTF-8, as the window and hongyan-send give it (and as the envelope reads
// addresses): there no byte of a non-ASCII character is ASCII, so a "@", "<" or quote after one
// is never taken as its second byte.
bool PairsLeadBytes(std::string_view text) {
  return SystemHasLeadBytes() && !IsUtf8(std::string(text));
}

// The length of the character at 0-based `i`: two bytes for a lead byte when bytes pair.
size_t CharLen(std::string_view text, size_t i, bool pairs) {
  return pairs ? CharLength(text, i) : 1;
}

// A backslash before each backslash and double quote; the second byte of a double-byte character
// is copied as it is, never escaped.
void AppendEscaped(std::string& out, const std::string& text, bool pairs) {
  for (size_t i = 0; i < text.size();) {
    const size_t length = CharLen(text, i, pairs);
    if (length == 1 && (text[i] == '\\' || text[i] == '"')) out += '\\';
    out.append(text, i, length);
    i += length;
  }
}

// 0-based position of the last "@" on a character boundary, npos when none.
size_t LastAt(const std::string& text, bool pairs) {
  size_t found = std::string::npos;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '@') found = i;
    i += CharLen(text, i, pairs);
  }
  return found;
}

// The number of bytes after a backslash at 0-based `i` that the backslash escapes: the whole
// character that follows it, none when it is the last byte.
size_t EscapedLength(std::string_view text, size_t i, bool pairs) {
  return i + 1 < text.size() ? CharLen(text, i + 1, pairs) : 0;
}

// A set of bytes to search for.
struct ByteSet {
  explicit ByteSet(std::string_view characters) {
    for (unsigned char c : characters) has[c] = true;
  }
  bool has[256] = {};
};

// FindFirstOf over a view. When bytes pair (see PairsLeadBytes) it behaves as FindSubstring does:
// the text ends at its first NUL, and only character boundaries are examined.
int FindAny(const ByteSet& set, std::string_view text, bool pairs) {
  if (!pairs) {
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

// Reads one mailbox's text into its address and display name, writing straight into the two
// fields so that what was parsed before an error stays. The text is read in runs: each run ends
// at the next byte that matters in the current state (inside a comment, inside double quotes,
// in the domain, inside the address, or before the address), and a named step handles that byte.
class MailboxParser {
 public:
  MailboxParser(std::string& address, std::string& name) : address_(address), name_(name) {}

  void Parse(std::string_view text) {
    rest_ = text;
    if (rest_.empty()) return;
    pairs_ = PairsLeadBytes(text);
    int p = FindAny(Stops(), rest_, pairs_);
    if (p == 0) {  // nothing special: the whole text is the address
      address_ = rest_;
      return;
    }
    while (p > 0) {
      Step(static_cast<size_t>(p - 1));
      p = FindAny(Stops(), rest_, pairs_);
    }
    if (inAddress_ && !bracketed_) address_ += TrimBlanks(rest_);
  }

 private:
  // The byte found at 0-based `at` of the rest of the text, and the text around it.
  struct Found {
    size_t at;
    std::string_view before;  // the text before the byte
    std::string_view upTo;    // the text before the byte and the byte itself
    std::string_view after;   // the text after the byte
  };

  // The bytes that end a run in the current state.
  const ByteSet& Stops() const {
    static const ByteSet kBeforeAddress("(\"< @\t");
    static const ByteSet kInComment("()\\");
    static const ByteSet kInQuotes("\"\\");
    static const ByteSet kDomainBracketed(".>(");
    static const ByteSet kDomain(".( ");
    static const ByteSet kInAddress("\"(@>");
    if (depth_ > 0) return kInComment;
    if (inQuotes_) return kInQuotes;
    if (afterAt_ && bracketed_) return kDomainBracketed;
    if (afterAt_) return kDomain;
    if (inAddress_) return kInAddress;
    return kBeforeAddress;
  }

  void Step(size_t at) {
    const Found found{at, rest_.substr(0, at), rest_.substr(0, at + 1), rest_.substr(at + 1)};
    switch (rest_[at]) {
      case ' ':
      case '\t': OnBlank(found); break;
      case '(': OnCommentOpen(found); break;
      case ')': OnCommentClose(found); break;
      case '"': OnQuote(found); break;
      case '<': OnAngleOpen(found); break;
      case '>': OnAngleClose(found); break;
      case '@': OnAt(found); break;
      case '.': OnDot(found); break;
      case '\\': OnBackslash(found); break;
      default: rest_ = found.after; break;
    }
  }

  // A space or tab: a leading one is skipped; otherwise the word before it goes to the domain
  // (after an "@") or to the name, the name keeping the blank.
  void OnBlank(const Found& found) {
    if (found.at == 0) {
      rest_.remove_prefix(1);
      return;
    }
    if (afterAt_)
      address_ += Trim(found.before);
    else
      name_ += found.upTo;
    rest_ = found.after;
  }

  // "(" opens a (possibly nested) comment; the text before an outermost one is kept.
  void OnCommentOpen(const Found& found) {
    ++depth_;
    if (found.at == 0) {
      rest_.remove_prefix(1);
      return;
    }
    if (inAddress_)
      address_ += Trim(found.before);
    else if (depth_ == 1)
      name_ += found.before;
    rest_ = found.after;
  }

  // ")" closes a comment; the comment's text is dropped.
  void OnCommentClose(const Found& found) {
    --depth_;
    rest_ = found.after;
  }

  // A closing quote ends a quoted stretch of the address or the name; an opening one keeps the
  // text before it (ab"cd") in the field being collected.
  void OnQuote(const Found& found) {
    if (inQuotes_) {
      if (bracketed_)
        address_ += Trim(found.before);
      else
        name_ += Trim(found.before);
      inQuotes_ = false;
    } else {
      if (inAddress_)
        address_ += found.before;
      else
        name_ += found.before;
      inQuotes_ = true;
    }
    rest_ = found.after;
  }

  // "<" ends the name and starts a bracketed address.
  void OnAngleOpen(const Found& found) {
    if (found.at > 0) name_ += found.before;
    name_ = std::string(TrimBlanks(name_));
    bracketed_ = true;
    inAddress_ = true;
    rest_ = found.after;
  }

  // ">" ends a bracketed address.
  void OnAngleClose(const Found& found) {
    inAddress_ = false;
    afterAt_ = false;
    address_ += TrimBlanks(found.before);
    rest_ = found.after;
  }

  // "@" starts the domain; after the closing ">" of a bracketed address it is an error.
  void OnAt(const Found& found) {
    afterAt_ = true;
    if (!inAddress_ && bracketed_) throw EIdEmailParseError();
    inAddress_ = true;
    address_ += found.upTo;
    rest_ = found.after;
  }

  // "." in the domain; inside angle brackets the blanks around it are dropped.
  void OnDot(const Found& found) {
    if (bracketed_) {
      address_ += TrimBlanks(found.before);
      address_ += '.';
      rest_ = TrimLeft(found.after);
    } else {
      address_ += found.upTo;
      rest_ = found.after;
    }
  }

  // The backslash escapes the whole character after it; inside quotes that character is kept.
  // A backslash at the very end escapes nothing and adds nothing.
  void OnBackslash(const Found& found) {
    const size_t escaped = EscapedLength(rest_, found.at, pairs_);
    if (inQuotes_) {
      std::string& field = inAddress_ ? address_ : name_;
      field += found.before;
      field += rest_.substr(found.at + 1, escaped);
    }
    rest_.remove_prefix(found.at + 1 + escaped);
  }

  std::string& address_;
  std::string& name_;
  std::string_view rest_;  // the text not read yet
  bool inAddress_ = false;
  bool bracketed_ = false;
  bool afterAt_ = false;
  bool inQuotes_ = false;
  int depth_ = 0;       // comment nesting
  bool pairs_ = false;  // whether the text's bytes pair (see PairsLeadBytes)
};

// Splits the text of an address list into entries and adds an item for each. The text is read in
// runs that end at the next separator (or, inside a comment or double quotes, at the byte that
// ends it); a named step handles each kind of separator.
class AddressListParser {
 public:
  explicit AddressListParser(TIdEMailAddressList& list) : list_(list) {}

  void Parse(std::string_view text) {
    rest_ = text;
    pairs_ = PairsLeadBytes(text);
    int p = FindAny(Stops(), rest_, pairs_);
    if (p == 0) {  // a single entry
      AddEntry(std::string(TrimLeft(rest_)), false);
      return;
    }
    while (p > 0) {
      Step(static_cast<size_t>(p - 1));
      p = FindAny(Stops(), rest_, pairs_);
    }
    if (!Trim(entry_).empty() || !Trim(rest_).empty()) {
      entry_ += rest_;
      AddEntry(std::string(TrimLeft(entry_)), true);
    }
  }

 private:
  // The bytes that end a run in the current state.
  const ByteSet& Stops() const {
    static const ByteSet kSeparators(":;(\", \t");
    static const ByteSet kInComment("(\\)");
    static const ByteSet kInQuotes("\"\\");
    if (depth_ > 0) return kInComment;
    if (inQuotes_) return kInQuotes;
    return kSeparators;
  }

  // Handles the byte at 0-based `at` of the rest of the text.
  void Step(size_t at) {
    switch (rest_[at]) {
      case ':': OnGroupName(at); break;
      case ';': OnGroupEnd(at); break;
      case ',': OnComma(at); break;
      case '\\': OnBackslash(at); break;
      default: OnKeptByte(at); break;
    }
  }

  // ":" ends a group name, which is dropped.
  void OnGroupName(size_t at) {
    entry_.clear();
    rest_.remove_prefix(at + 1);
  }

  // ";" ends a group and its last entry, which is added unless blank.
  void OnGroupEnd(size_t at) {
    entry_ += rest_.substr(0, at);
    if (!Trim(entry_).empty()) {
      AddEntry(std::string(TrimLeft(entry_)), false);
      entry_.clear();
    }
    rest_.remove_prefix(at + 1);
  }

  // "," ends an entry; one without a text form is dropped.
  void OnComma(size_t at) {
    entry_ += rest_.substr(0, at);
    AddEntry(entry_, true);
    entry_.clear();
    rest_.remove_prefix(at + 1);
  }

  // A backslash and the whole character it escapes stay in the entry.
  void OnBackslash(size_t at) {
    const size_t end = at + 1 + EscapedLength(rest_, at, pairs_);
    entry_ += rest_.substr(0, end);
    rest_.remove_prefix(end);
  }

  // Space, tab, parentheses and double quotes stay in the entry; parentheses and quotes change
  // which bytes end the next run.
  void OnKeptByte(size_t at) {
    const char c = rest_[at];
    if (c == '(')
      ++depth_;
    else if (c == ')')
      --depth_;
    else if (c == '"')
      inQuotes_ = !inQuotes_;
    entry_ += rest_.substr(0, at + 1);
    rest_.remove_prefix(at + 1);
  }

  // Adds an item for `entry`; with `dropEmpty` it goes again when it has no text form.
  void AddEntry(const std::string& entry, bool dropEmpty) {
    TIdEMailAddressItem* item = list_.Add();
    item->SetText(entry);
    if (!dropEmpty) return;
    const std::string back = item->Text();
    const std::string_view trimmed = Trim(back);
    if (trimmed.empty() || trimmed == "<>") list_.Delete(item->Index());
  }

  TIdEMailAddressList& list_;
  std::string_view rest_;  // the text not read yet
  std::string entry_;      // the entry being collected
  int depth_ = 0;          // comment nesting
  bool inQuotes_ = false;
  bool pairs_ = false;  // whether the text's bytes pair (see PairsLeadBytes)
};

}  // namespace

int FindFirstOf(const std::string& characters, const std::string& text) {
  if (characters.empty() || text.empty()) return 0;
  return FindAny(ByteSet(characters), text, SystemHasLeadBytes());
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
  // Each field is written as its own bytes read: an address typed in UTF-8 keeps its "@" beside
  // a name in the code page.
  const bool pairs = PairsLeadBytes(address_);
  const size_t at = LastAt(address_, pairs);
  if (at == std::string::npos) return empty;
  const std::string local = address_.substr(0, at);
  const std::string_view domain = std::string_view(address_).substr(at);
  std::string out;
  out.reserve(address_.size() + 6);
  const int i = FindFirstNotIn(kAtomChars, local);
  if (i > 0 && local[static_cast<size_t>(i - 1)] != '.') {
    out += "<\"";
    AppendEscaped(out, local, pairs);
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
  if (name_ == UpperAsciiChars(address_)) return AddressPartText();
  std::string out;
  out.reserve(name_.size() + address_.size() + 8);
  if (FindFirstNotIn(kNameChars, name_) == 0) {
    out += name_;
  } else {
    out += '"';
    AppendEscaped(out, name_, PairsLeadBytes(name_));
    out += '"';
  }
  out += ' ';
  out += AddressPartText();
  return out;
}

void TIdEMailAddressItem::SetText(const std::string& text) {
  address_.clear();
  name_.clear();
  MailboxParser(address_, name_).Parse(Trim(text));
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
  AddressListParser(*this).Parse(text);
}
