#pragma once
// The connection keys of the settings file as the settings dialog reads and writes them. Every
// other line (comments, other keys, other sections) stays as it was. The file is written whole to
// a temporary file beside it, readable by its owner only (mode 600, as it may hold a password),
// and renamed over the old one, so that a reader never sees half a file.

#include <string>
#include <vector>

class TSettingsFile {
 public:
  explicit TSettingsFile(std::string path) : path_(std::move(path)) {}

  const std::string& Path() const { return path_; }

  // Reads the file; a file that does not exist reads as empty. Raises an Exception naming the file
  // when it cannot be read.
  void Load();
  // The value of `key` (letter case aside), as the file gives it last; empty when it has none.
  std::string Value(const std::string& key) const;
  // Sets `key` where the file has it, or adds it to the [Connection] section (made when missing).
  // An empty value removes the key.
  void SetValue(const std::string& key, const std::string& value);
  // Writes the file (see above), making its folder (mode 700) when missing. Raises an Exception
  // naming the file when it cannot be written; the old file then stays as it was.
  void Save() const;

 private:
  // The index of the line after the last line of the [Connection] section (its header made first
  // when missing).
  size_t ConnectionSectionEnd();

  std::string path_;
  std::vector<std::string> lines_;
};
