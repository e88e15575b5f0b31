#pragma once
// The root of the Internet component family's failures. Each class has its fixed English message.

#include "platform/Exceptions.h"

class EIdException : public Exception {
 public:
  using Exception::Exception;
};

// A failure that a host may choose not to show (a peer's orderly close, for one).
class EIdSilentException : public EIdException {
 public:
  using EIdException::EIdException;
};
