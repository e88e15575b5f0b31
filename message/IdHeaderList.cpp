#include "message/IdHeaderList.h"

#include "message/IdGlobal.h"
#include "platform/CodePage.h"
#include "platform/Text.h"

namespace {

bool IsContinuation(const std::string& line) {
  return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

// Texts compared without regard to the case of ASCII letters; a double-byte character must match
// exactly (its second byte may look like a letter).
bool SameText(const char* a, const char* b, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (IsLeadByte(static_cast<unsigned char>(a[i])) && i + 1 < length) {
      if (a[i] != b[i] || a[i + 1] != b[i + 1]) return false;
      ++i;
    } else if (AsciiUpper(a[i]) != AsciiUpper(b[i])) {
      return false;
    }
  }
  return true;
}

// Length of the name part of `line`: the bytes before the first `separator` (a character-boundary
// search), or npos when the line has none. Upper-casing ASCII letters never moves the separator,
// so the position is the same in the line as in its upper-cased form.
size_t NameLength(const std::string& line, const std::string& separator) {
  const int position = FindSubstring(separator, line);
  return position == 0 ? std::string::npos : static_cast<size_t>(position - 1);
}

}  // namespace

std::string TIdHeaderList::HeaderNameAt(int index) const {
  if (index < 0 || index >= Count()) return std::string();
  const std::string& line = Strings(index);
  const size_t length = NameLength(line, std::string(TrimRight(separator_)));
  if (length == std::string::npos) return std::string();
  std::string name = line.substr(0, length);
  if (!matchNameCase_) {
    // ASCII letters only; the bytes of a double-byte character stay as they are.
    for (size_t i = 0; i < name.size(); ++i) {
      if (IsLeadByte(static_cast<unsigned char>(name[i])) && i + 1 < name.size()) {
        ++i;
        continue;
      }
      name[i] = AsciiUpper(name[i]);
    }
  }
  return name;
}

int TIdHeaderList::FindHeader(const std::string& name) const {
  const std::string separator(TrimRight(separator_));
  for (int i = 0; i < Count(); ++i) {
    const std::string& line = Strings(i);
    size_t length = NameLength(line, separator);
    if (length == std::string::npos) length = 0;
    if (length == name.size() && SameText(line.data(), name.data(), length)) return i;
  }
  return -1;
}

std::string TIdHeaderList::HeaderValueAt(int index) const {
  if (index < 0 || index >= Count()) return std::string();
  const std::string& line = Strings(index);
  const size_t nameLength = NameLength(line, std::string(TrimRight(separator_)));
  // The value starts one byte after the name (after the ":"); a line without one has an empty
  // name, so its value starts at its second byte.
  const size_t start = (nameLength == std::string::npos ? 0 : nameLength) + 1;
  std::string value = start < line.size() ? line.substr(start) : std::string();
  if (joinContinuations_) {
    for (int i = index + 1; i < Count() && IsContinuation(Strings(i)); ++i) {
      std::string joined(Trim(value));
      joined += ' ';
      joined += Trim(Strings(i));
      value = std::move(joined);
    }
  }
  return std::string(Trim(value));
}

std::string TIdHeaderList::ValueOf(const std::string& name) const {
  return HeaderValueAt(FindHeader(name));
}

void TIdHeaderList::StoreValue(const std::string& name, const std::string& value) {
  int i = FindHeader(name);
  if (!value.empty()) {
    if (i == -1) i = Add(std::string());
    if (foldOnStore_) {
      RemoveContinuations(i);
      StoreFolded(name + separator_ + value, i);
    } else {
      Put(i, name + separator_ + value);
    }
  } else if (i != -1) {
    if (foldOnStore_) RemoveContinuations(i);
    Delete(i);
  }
}

void TIdHeaderList::RemoveContinuations(int index) {
  if (index < 0 || index >= Count()) return;
  while (index + 1 < Count() && IsContinuation(Strings(index + 1))) Delete(index + 1);
}

void TIdHeaderList::StoreFolded(const std::string& text, int index) {
  const TStringList lines = SplitFolded(text);
  if (lines.Empty()) {
    // Nothing printable to store: no blank line takes the header's place.
    Delete(index);
    return;
  }
  Put(index, lines[lines.Count() - 1]);
  for (int k = lines.Count() - 2; k >= 0; --k) Insert(index, lines[k]);
}

TStringList TIdHeaderList::SplitFolded(const std::string& text) const {
  const std::string wrapped = WrapAtBreaks(text, "\r\n ", "\t ,", foldWidth_);
  TStringList result;
  // Pieces end at CR LF, and also at a lone CR or LF: no line of the list may carry a line
  // break of its own onto the wire.
  size_t start = 0;
  while (start < wrapped.size()) {
    size_t end = wrapped.find_first_of("\r\n", start);
    size_t next;
    if (end == std::string::npos) {
      end = wrapped.size();
      next = end;
    } else if (wrapped[end] == '\r' && end + 1 < wrapped.size() && wrapped[end + 1] == '\n') {
      next = end + 2;
    } else {
      next = end + 1;
    }
    std::string piece(TrimRight(std::string_view(wrapped).substr(start, end - start)));
    start = next;
    // A blank piece (the tab between two encoded words where the fold fell) is left out: an
    // empty line would end the header block.
    if (piece.empty()) continue;
    // Every later piece continues the header; one that does not begin with a space or a tab
    // (a line break typed into the value) would otherwise be read as a header of its own.
    if (!result.Empty() && !IsContinuation(piece)) piece.insert(0, 1, ' ');
    result.Add(std::move(piece));
  }
  return result;
}

std::string TIdHeaderList::WrapAtBreaks(const std::string& line, const std::string& breakText,
                                        const std::string& breakChars, int maxCol) {
  const int length = static_cast<int>(line.size());
  const int breakLength = static_cast<int>(breakText.size());
  auto byteAt = [&line](int position) {  // 1-based
    return static_cast<unsigned char>(line[static_cast<size_t>(position - 1)]);
  };
  auto isBreakChar = [&breakChars](unsigned char c) {
    return breakChars.find(static_cast<char>(c)) != std::string::npos;
  };

  std::string result;
  result.reserve(line.size() + line.size() / 32);
  int col = 1;
  int pos = 1;
  int linePos = 1;
  int breakPos = 0;
  bool inQuote = false;
  bool existingBreak = false;

  while (pos <= length) {
    const unsigned char ch = byteAt(pos);
    if (IsLeadByte(ch)) {
      // The lead byte and the byte after it go together and count two columns.
      ++pos;
      ++col;
    } else if (breakLength > 0 && ch == static_cast<unsigned char>(breakText[0])) {
      if (!inQuote) {
        existingBreak =
            pos + breakLength - 1 <= length &&
            SameText(line.data() + pos - 1, breakText.data(), static_cast<size_t>(breakLength));
        if (existingBreak) {
          pos += breakLength - 1;
          breakPos = pos;
        }
      }
    } else if (isBreakChar(ch)) {
      if (!inQuote) breakPos = pos;
    } else if (ch == '"') {
      inQuote = !inQuote;
    }
    ++pos;
    ++col;

    if (inQuote) continue;  // a double-quoted stretch is never broken
    if (!existingBreak && (col <= maxCol || breakPos <= linePos)) continue;

    // Fold after the break character at breakPos.
    col = pos - breakPos;
    result.append(line, static_cast<size_t>(linePos - 1),
                  static_cast<size_t>(breakPos - linePos + 1));
    if (ch != '"') {
      while (pos <= length &&
             (isBreakChar(byteAt(pos)) || byteAt(pos) == '\r' || byteAt(pos) == '\n')) {
        ++pos;
      }
    }
    if (!existingBreak && pos < length) result += breakText;
    linePos = breakPos + 1;
    existingBreak = false;
  }
  if (linePos <= length) result.append(line, static_cast<size_t>(linePos - 1), std::string::npos);
  return result;
}
