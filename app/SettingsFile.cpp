/*
 * Keeps the settings file as a list of its lines, read by Load, so that Value and SetValue work on
 * keys line by line and Save writes every untouched line back exactly as it was. SetValue rewrites
 * a matching key where it stands, or asks ConnectionSectionEnd where to insert it, adding a
 * [Connection] header when the file has none. Save writes the whole text to a temporary file made
 * by mkstemp and renames it over the file.
 */
#include "app/SettingsFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace {

// The key of a "key = value" line, in lower case; empty for any other line.
std::string KeyOf(const std::string& line) {
  const std::string_view text = Trim(line);
  // Comment lines and section headers never count as keys, even when they hold an equals sign.
  if (text.empty() || text[0] == ';' || text[0] == '#' || text[0] == '[') return std::string();
  const size_t equals = text.find('=');
  if (equals == std::string_view::npos) return std::string();
  // Only the text before the first equals sign is the key, so "Host = a=b" has the key "host".
  return AsciiLowerCase(Trim(text.substr(0, equals)));
}

bool IsSectionHeader(const std::string& line) {
  const std::string_view text = Trim(line);
  return !text.empty() && text.front() == '[' && text.back() == ']';
}

// Makes every missing folder of `folder`, mode 700.
void MakeFolders(const std::string& folder) {
  // The search starts at index 1 so that a leading slash yields no empty part: "/a/b" makes "/a",
  // then "/a/b". A folder that already exists is passed over.
  for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string part = folder.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      throw Exception("Cannot make the folder \"" + part + "\". " + std::strerror(errno));
    }
    if (slash == std::string::npos) return;
  }
}

void WriteAll(int fd, const std::string& text, const std::string& path) {
  for (size_t done = 0; done < text.size();) {
    const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
    // A write may take only part of the text or be interrupted, so the loop resumes from the bytes
    // already done until all of them are written.
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) throw Exception("Cannot write \"" + path + "\". " + std::strerror(errno));
    done += static_cast<size_t>(wrote);
  }
}

}  // namespace

void TSettingsFile::Load() {
  lines_.clear();
  std::ifstream in(path_, std::ios::binary);
  if (!in) {
    // Only a missing file reads as empty; any other failure to open is raised.
    if (errno == ENOENT) return;
    throw Exception("Cannot read \"" + path_ + "\". " + std::strerror(errno));
  }
  for (std::string line; std::getline(in, line);) {
    // Lines ending in CR LF lose the CR, so their keys and values match as they would with LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines_.push_back(line);
  }
}

std::string TSettingsFile::Value(const std::string& key) const {
  const std::string wanted = AsciiLowerCase(key);
  std::string value;
  for (const std::string& line : lines_) {
    // Every matching line overwrites the value, so the last one wins.
    if (KeyOf(line) == wanted)
      value = std::string(Trim(std::string_view(line).substr(line.find('=') + 1)));
  }
  return value;
}

void TSettingsFile::SetValue(const std::string& key, const std::string& value) {
  const std::string wanted = AsciiLowerCase(key);
  bool found = false;
  // With "Host=a" on two lines, SetValue("host", "b") rewrites the first as "host=b", using the
  // key as passed, and erases the second. An empty value erases both. i only moves on when the
  // line stays.
  for (size_t i = 0; i < lines_.size();) {
    if (KeyOf(lines_[i]) != wanted) {
      ++i;
    } else if (value.empty() || found) {
      lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      lines_[i] = key + "=" + value;
      found = true;
      ++i;
    }
  }
  if (found || value.empty()) return;
  const size_t end = ConnectionSectionEnd();
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(end), key + "=" + value);
}

size_t TSettingsFile::ConnectionSectionEnd() {
  size_t i = 0;
  while (i < lines_.size() && AsciiLowerCase(Trim(lines_[i])) != "[connection]") ++i;
  // The header is appended at the end, so the new key goes directly after it.
  if (i == lines_.size()) {
    lines_.emplace_back("[Connection]");
    return lines_.size();
  }
  for (++i; i < lines_.size() && !IsSectionHeader(lines_[i]); ++i) {
  }
  // Before the blank lines that part this section from the next.
  while (i > 0 && Trim(lines_[i - 1]).empty()) --i;
  return i;
}

void TSettingsFile::Save() const {
  const size_t slash = path_.rfind('/');
  if (slash != std::string::npos && slash > 0) MakeFolders(path_.substr(0, slash));
  std::string text;
  for (const std::string& line : lines_) text += line + "\n";
  std::string temporary = path_ + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());  // made with mode 600
  if (fd < 0) throw Exception("Cannot write \"" + path_ + "\". " + std::strerror(errno));
  try {
    WriteAll(fd, text, path_);
    // The mode is set to 600 explicitly, and fsync puts the bytes on disk before the rename makes
    // them the file.
    if (::fchmod(fd, 0600) != 0 || ::fsync(fd) != 0) {
      throw Exception("Cannot write \"" + path_ + "\". " + std::strerror(errno));
    }
  } catch (...) {
    ::close(fd);
    ::unlink(temporary.c_str());
    throw;
  }
  ::close(fd);
  if (::rename(temporary.c_str(), path_.c_str()) != 0) {
    // errno is kept before unlink, which may change it.
    const int error = errno;
    ::unlink(temporary.c_str());
    throw Exception("Cannot write \"" + path_ + "\". " + std::strerror(error));
  }
}
