#pragma once
// The ordered header lines of a message or of a message part. Each entry is one physical line
// ("Subject: Hello") without its line end; a header is its first line plus the continuation lines
// that follow it (lines that begin with a space or a tab). Lookup by name ignores letter case;
// reading a value joins the continuation lines; storing a value folds the line at FoldWidth
// columns, or removes the header when the value is empty.
//
// The list never stores an empty or blank line for a stored value (on the wire that would end the
// header block), and every line after the first of a stored header begins with a space or a tab.

#include <string>

#include "platform/StringList.h"

class TIdHeaderList : public TStringList {
 public:
  TIdHeaderList() = default;
  TIdHeaderList(std::initializer_list<std::string> lines) : TStringList(lines) {}

  std::string ClassName() const override { return "TIdHeaderList"; }

  // Settings; this system keeps the defaults.
  const std::string& Separator() const { return separator_; }  // ": "
  void SetSeparator(std::string separator) { separator_ = std::move(separator); }
  bool MatchNameCase() const { return matchNameCase_; }  // false: names upper-cased
  void SetMatchNameCase(bool value) { matchNameCase_ = value; }
  bool JoinContinuations() const { return joinContinuations_; }  // true
  void SetJoinContinuations(bool value) { joinContinuations_ = value; }
  bool FoldOnStore() const { return foldOnStore_; }  // true
  void SetFoldOnStore(bool value) { foldOnStore_ = value; }
  int FoldWidth() const { return foldWidth_; }  // 78
  void SetFoldWidth(int value) { foldWidth_ = value; }

  // The name part of the line at a 0-based index (before the first ":"), upper-cased when
  // MatchNameCase is false; empty for a line without ":" or an index outside the list.
  std::string HeaderNameAt(int index) const;
  // 0-based index of the first line whose name matches `name` (letter case ignored), or -1.
  int FindHeader(const std::string& name) const;
  // The trimmed value of the header whose first line is at `index`, continuation lines joined
  // with single spaces; empty for an index outside the list.
  std::string HeaderValueAt(int index) const;
  // HeaderValueAt(FindHeader(name)).
  std::string ValueOf(const std::string& name) const;

  // Sets the header `name` to `value`: replaced where it stands (with its continuation lines),
  // or appended. An empty value removes the header; with no such header nothing changes.
  void StoreValue(const std::string& name, const std::string& value);

  // Deletes the continuation lines that follow the line at `index`.
  void RemoveContinuations(int index);
  // Puts the folded lines of one whole header line (`text`) in place of the line at `index`.
  void StoreFolded(const std::string& text, int index);
  // The lines into which one whole header line folds at FoldWidth: cut at the fold points and
  // at line breaks already in the text (CR LF, or a lone CR or LF), trailing bytes 0 to 32
  // removed, blank pieces left out, and every line after the first beginning with a space or a
  // tab (one space is put before a piece that begins otherwise). The first line holds the name
  // and the first word of the value, however long.
  TStringList SplitFolded(const std::string& text) const;

  // `line` with `breakText` inserted after the last break character (one of `breakChars`,
  // outside double quotes) before a column passes `maxCol`. `breakText` already present in the
  // line counts as a fold made and restarts the column count. Double-byte characters of the
  // system code page count two columns and are never examined for break characters. A break
  // character before the 1-based position `firstBreak` is not a fold point.
  static std::string WrapAtBreaks(const std::string& line, const std::string& breakText,
                                  const std::string& breakChars, int maxCol, int firstBreak = 0);

 private:
  std::string separator_ = ": ";
  bool matchNameCase_ = false;
  bool joinContinuations_ = true;
  bool foldOnStore_ = true;
  int foldWidth_ = 78;
};
