#include "message/IdHeaderList.h"

#include <utility>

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

// Inserts a break text after the last break character before a column passes the limit. Walks
// the line one character at a time (1-based positions), noting where a fold may fall, and folds
// once the column runs past the limit or an existing break is met.
class BreakWrapper {
 public:
  BreakWrapper(const std::string& line, const std::string& breakText, const std::string& breakChars,
               int maxCol, int firstBreak)
      : firstBreak_(firstBreak),
        line_(line),
        breakText_(breakText),
        breakChars_(breakChars),
        maxCol_(maxCol),
        length_(static_cast<int>(line.size())),
        breakLength_(static_cast<int>(breakText.size())) {}

  std::string Run() {
    result_.reserve(line_.size() + line_.size() / 32);
    while (pos_ <= length_) {
      const unsigned char ch = ByteAt(pos_);
      Scan(ch);
      ++pos_;
      ++col_;
      if (inQuote_) continue;  // a double-quoted stretch is never broken
      if (!existingBreak_ && (col_ <= maxCol_ || breakPos_ <= linePos_)) continue;
      Fold(ch);
    }
    if (linePos_ <= length_) {
      result_.append(line_, static_cast<size_t>(linePos_ - 1), std::string::npos);
    }
    return std::move(result_);
  }

 private:
  unsigned char ByteAt(int position) const {  // 1-based
    return static_cast<unsigned char>(line_[static_cast<size_t>(position - 1)]);
  }

  bool IsBreakChar(unsigned char c) const {
    return breakChars_.find(static_cast<char>(c)) != std::string::npos;
  }

  // Reads the character at pos_: a double-byte character takes two columns; outside quotes a
  // break text or a break character marks where a fold may fall; a double quote opens or
  // closes a quoted stretch.
  void Scan(unsigned char ch) {
    if (IsLeadByte(ch)) {
      // The lead byte and the byte after it go together and count two columns.
      ++pos_;
      ++col_;
    } else if (breakLength_ > 0 && ch == static_cast<unsigned char>(breakText_[0])) {
      if (!inQuote_) MatchExistingBreak();
    } else if (IsBreakChar(ch)) {
      if (!inQuote_ && pos_ >= firstBreak_) breakPos_ = pos_;
    } else if (ch == '"') {
      inQuote_ = !inQuote_;
    }
  }

  // Whether the break text itself starts at pos_; if so, steps to its last byte, where the
  // fold falls.
  void MatchExistingBreak() {
    existingBreak_ =
        pos_ + breakLength_ - 1 <= length_ &&
        SameText(line_.data() + pos_ - 1, breakText_.data(), static_cast<size_t>(breakLength_));
    if (existingBreak_) {
      pos_ += breakLength_ - 1;
      breakPos_ = pos_;
    }
  }

  // Folds after the break character at breakPos_: copies the line up to it, skips the break
  // characters and line ends that follow, and adds the break text unless the line had one.
  void Fold(unsigned char ch) {
    col_ = pos_ - breakPos_;
    result_.append(line_, static_cast<size_t>(linePos_ - 1),
                   static_cast<size_t>(breakPos_ - linePos_ + 1));
    if (ch != '"') SkipBreakRun();
    if (!existingBreak_ && pos_ < length_) result_ += breakText_;
    linePos_ = breakPos_ + 1;
    existingBreak_ = false;
  }

  void SkipBreakRun() {
    while (pos_ <= length_ &&
           (IsBreakChar(ByteAt(pos_)) || ByteAt(pos_) == '\r' || ByteAt(pos_) == '\n')) {
      ++pos_;
    }
  }

  const int firstBreak_;  // no fold falls before this byte
  const std::string& line_;
  const std::string& breakText_;
  const std::string& breakChars_;
  const int maxCol_;
  const int length_;
  const int breakLength_;
  std::string result_;
  int col_ = 1;
  int pos_ = 1;       // the next byte to read
  int linePos_ = 1;   // the first byte not yet copied to the result
  int breakPos_ = 0;  // the last byte after which a fold may fall
  bool inQuote_ = false;
  bool existingBreak_ = false;
};

// The 1-based position of the first byte of a whole header line `text` where a fold may fall:
// the one after the first word of the value. The first line then holds the name and that word; a
// line with the name alone would make the value begin with the blank of the fold.
int FirstFoldPoint(const std::string& text, const std::string& separator) {
  const size_t at = text.find(separator);
  if (at == std::string::npos) return 0;
  size_t p = at + separator.size();
  while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
  while (p < text.size() && text[p] != ' ' && text[p] != '\t' && text[p] != ',' &&
         text[p] != '\r' && text[p] != '\n') {
    ++p;
  }
  return static_cast<int>(p) + 1;
}

}  // namespace

std::string TIdHeaderList::HeaderNameAt(int index) const {
  if (index < 0 || index >= Count()) return std::string();
  const std::string& line = Strings(index);
  const size_t length = NameLength(line, std::string(TrimRight(separator_)));
  if (length == std::string::npos) return std::string();
  std::string name = line.substr(0, length);
  return matchNameCase_ ? name : UpperAsciiChars(std::move(name));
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
  const int firstBreak = FirstFoldPoint(text, std::string(TrimRight(separator_)));
  const std::string wrapped = WrapAtBreaks(text, "\r\n ", "\t ,", foldWidth_, firstBreak);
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
                                        const std::string& breakChars, int maxCol, int firstBreak) {
  return BreakWrapper(line, breakText, breakChars, maxCol, firstBreak).Run();
}
