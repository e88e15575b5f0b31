#pragma once
// An ordered list of byte strings; duplicates are kept.

#include <string>
#include <vector>

#include "platform/Component.h"

class TStringList : public TPersistent {
 public:
  TStringList() = default;
  TStringList(std::initializer_list<std::string> lines) : lines_(lines) {}
  ~TStringList() override = default;
  TStringList(const TStringList& other) : TPersistent(), lines_(other.lines_) {}
  TStringList& operator=(const TStringList& other) {
    lines_ = other.lines_;
    return *this;
  }
  TStringList(TStringList&&) noexcept = default;
  TStringList& operator=(TStringList&&) noexcept = default;

  std::string ClassName() const override { return "TStringList"; }

  int Count() const { return static_cast<int>(lines_.size()); }
  bool Empty() const { return lines_.empty(); }

  // The line at a 0-based index; an index out of range raises EConvertError.
  const std::string& Strings(int index) const;
  const std::string& operator[](int index) const { return Strings(index); }
  void Put(int index, std::string line);

  int Add(std::string line);
  void Insert(int index, std::string line);  // before `index`; Count() appends
  void Delete(int index);
  void Clear() { lines_.clear(); }
  void AddStrings(const TStringList& other);
  // Replaces every line by those of `source` (a TStringList); other classes: EConvertError.
  void Assign(const TPersistent& source) override;

  // First index of a line equal to `line` (exact bytes), -1 when none.
  int IndexOf(const std::string& line) const;

  // The lines joined, each followed by CR LF.
  std::string Text() const;
  // Replaces the lines by those of `text`, split at CR LF, LF or a lone CR; a last line without
  // a break counts, an empty text gives no lines.
  void SetText(const std::string& text);

  const std::vector<std::string>& Lines() const { return lines_; }
  std::vector<std::string>::const_iterator begin() const { return lines_.begin(); }
  std::vector<std::string>::const_iterator end() const { return lines_.end(); }

 private:
  void CheckIndex(int index, int limit) const;
  std::vector<std::string> lines_;
};
