#pragma once
// Field matchers for this code's exceptions, to go inside gmock's Throws<E>():
//
//   EXPECT_THAT([&] { client.OpenConnection(); },
//               Throws<EIdSocketError>(AllOf(ErrorCodeIs(10061), MessageIs("Socket Error ..."))));
//
// A message alone is checked with ThrowsMessage<E>(StrEq(...)) or ThrowsMessage<E>(HasSubstr(...)).

#include <gmock/gmock.h>

#include "net/IdRFCReply.h"
#include "net/IdStack.h"
#include "platform/Exceptions.h"

// The exception's Message() matches `matcher` (a string or a string matcher).
template <class M>
auto MessageIs(M matcher) {
  return ::testing::Property("Message", &Exception::Message, matcher);
}

// A socket error's number.
inline auto ErrorCodeIs(int code) {
  return ::testing::Property("ErrorCode", &EIdSocketError::ErrorCode, code);
}

// A refused reply's code.
inline auto ReplyCodeIs(int code) {
  return ::testing::Property("ReplyCode", &EIdProtocolReplyError::ReplyCode, code);
}
