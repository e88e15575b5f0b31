// The test server itself: it starts, takes a message from Python's own SMTP client, and stops.
#include <gtest/gtest.h>

#include "support/SmtpServer.h"

TEST(SmtpServer, AcceptsAMessageAndRecordsTheEnvelope) {
  SmtpServerOptions options;
  // With a user and password set, the script below logs in with the same pair, and the recorded
  // authUser shows that the login took place.
  options.authUser = "mei";
  options.authPassword = "s3cret";
  SmtpServer server(options);
  ASSERT_GT(server.Port(), 0);
  std::string out, err;
  const std::string script =
      "import smtplib,sys\n"
      "s=smtplib.SMTP('127.0.0.1'," +
      std::to_string(server.Port()) +
      ")\n"
      "s.login('mei','s3cret')\n"
      "s.sendmail('a@example.com',['b@example.com','c@example.com'],b'Subject: "
      "x\\r\\n\\r\\nbody\\r\\n')\n"
      "s.quit()\n";
  ASSERT_EQ(RunProcess({HONGYAN_TEST_PYTHON, "-c", script}, "", out, err), 0) << err;
  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].mailFrom, "a@example.com");
  EXPECT_EQ(messages[0].rcptTo, (std::vector<std::string>{"b@example.com", "c@example.com"}));
  EXPECT_EQ(messages[0].authUser, "mei");
  // The data is kept exactly as the client sent it, with CR LF line ends and no end-of-text
  // marker.
  EXPECT_EQ(messages[0].data, "Subject: x\r\n\r\nbody\r\n");
}
