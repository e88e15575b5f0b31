#pragma once
// Why a connect or a send failed, in words a user reads: the policy's Chinese explanation for the
// failure's kind, the server's reply quoted as it came (converted from the system code page), and
// file paths shown as the UTF-8 names they are.

#include <exception>

#include <QString>

struct TFailureAnswer;

// The reason shown under a failure box's own text.
QString FailureReason(const std::exception& error);

// The same for an answer already found; `error` (may be null) supplies the message or the reply.
QString FailureReason(const TFailureAnswer& answer, const std::exception* error);

// The text of an error's message as Unicode: a quoted file path in it is read as UTF-8 (the file
// system's names), the rest from the system code page.
QString MessageText(const std::exception& error);
