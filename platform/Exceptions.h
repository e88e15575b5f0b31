#pragma once
// The root of every failure the system raises, the platform's own few error classes, and the root
// of the Internet component family's failures.

#include <exception>
#include <string>

// An error with a message text. Every exception of the system derives from it.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  ~Exception() override = default;

  const std::string& Message() const noexcept { return message_; }
  void SetMessage(std::string message) { message_ = std::move(message); }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// A text that does not convert to the asked type (e.g. "abc" as an integer), or an assignment
// between incompatible objects.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// Failures of byte streams.
class EStreamError : public Exception {
 public:
  using Exception::Exception;
};

// A file that cannot be opened; the message names the path and the system's reason.
class EFOpenError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

// A read or write that a stream could not complete.
class EReadError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

// The root of the Internet component family's failures (sockets, messages, encoders). Each class
// has its fixed English message.
class EIdException : public Exception {
 public:
  using Exception::Exception;
};

// A failure that a host may choose not to show (a peer's orderly close, for one).
class EIdSilentException : public EIdException {
 public:
  using EIdException::EIdException;
};

// printf-style formatting into a std::string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Reads a decimal integer (optional sign, surrounding blanks allowed); raises EConvertError
// "'<text>' is not a valid integer value" otherwise.
int StrToInt(const std::string& text);

// The same, answering `fallback` instead of raising.
int StrToIntDef(const std::string& text, int fallback);

// Whether `text` is a decimal integer that fits 32 bits; stores it in `value` if so.
bool TryStrToInt(const std::string& text, int& value);
