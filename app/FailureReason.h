#pragma once
// Why a connect or a send failed, in words a user reads: our own texts in Chinese, the server's
// reply quoted as it came (converted from the system code page), and file paths shown as the UTF-8
// names they are.

#include <exception>

#include <QString>

// The reason shown under a failure box's own text.
QString FailureReason(const std::exception& error);

// The text of an error's message as Unicode: a quoted file path in it is read as UTF-8 (the file
// system's names), the rest from the system code page.
QString MessageText(const std::exception& error);
