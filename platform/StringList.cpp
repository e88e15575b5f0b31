/*
 * Keeps the lines in a vector, guards every indexed access with one bounds check that raises
 * EConvertError, and converts the list to CR LF text and back from text split at any line break.
 */
#include "platform/StringList.h"

#include "platform/Exceptions.h"

// `limit` is inclusive. Strings, Put and Delete pass Count() - 1, while Insert passes Count() so
// that it may append. On an empty list the limit is -1, so every index fails except an Insert at
// 0.
void TStringList::CheckIndex(int index, int limit) const {
  if (index < 0 || index > limit) {
    throw EConvertError("List index out of bounds (" + std::to_string(index) + ")");
  }
}

const std::string& TStringList::Strings(int index) const {
  CheckIndex(index, Count() - 1);
  return lines_[static_cast<size_t>(index)];
}

void TStringList::Put(int index, std::string line) {
  CheckIndex(index, Count() - 1);
  lines_[static_cast<size_t>(index)] = std::move(line);
}

int TStringList::Add(std::string line) {
  lines_.push_back(std::move(line));
  return Count() - 1;
}

void TStringList::Insert(int index, std::string line) {
  CheckIndex(index, Count());
  lines_.insert(lines_.begin() + index, std::move(line));
}

void TStringList::Delete(int index) {
  CheckIndex(index, Count() - 1);
  lines_.erase(lines_.begin() + index);
}

void TStringList::AddStrings(const TStringList& other) {
  lines_.insert(lines_.end(), other.lines_.begin(), other.lines_.end());
}

// Copying onto itself is skipped. Any other class goes to TPersistent::Assign.
void TStringList::Assign(const TPersistent& source) {
  if (const auto* list = dynamic_cast<const TStringList*>(&source)) {
    if (list != this) lines_ = list->lines_;
    return;
  }
  TPersistent::Assign(source);
}

int TStringList::IndexOf(const std::string& line) const {
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i] == line) return static_cast<int>(i);
  }
  return -1;
}

std::string TStringList::Text() const {
  size_t total = 0;
  for (const auto& line : lines_) total += line.size() + 2;
  std::string out;
  out.reserve(total);
  for (const auto& line : lines_) {
    out += line;
    out += "\r\n";
  }
  return out;
}

// "a\r\nb\n\rc" gives "a", "b", "", "c": the CR LF pair is one break and the lone CR after the LF
// is another. "a\n" gives only "a".
void TStringList::SetText(const std::string& text) {
  lines_.clear();
  size_t start = 0;
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const char c = text[i];
    if (c == '\n' || c == '\r') {
      lines_.push_back(text.substr(start, i - start));
      if (c == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
      ++i;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < n) lines_.push_back(text.substr(start));
}
