#pragma once
// The certificates of the TLS tests, made for one test with the openssl command
// (tests/tools/make_test_certs.sh) in a fresh folder of the build folder, removed afterwards.
// Names: "ca" (the test authority), "server" (localhost, 127.0.0.1), "wrongname"
// (mail.example.org), "expired", "selfsigned", "rogue-ca" (an authority nobody trusts).

#include <string>

class TestCertificates {
 public:
  TestCertificates();
  ~TestCertificates();
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

  std::string Pem(const std::string& name) const { return folder_ + "/" + name + ".pem"; }
  std::string Key(const std::string& name) const { return folder_ + "/" + name + ".key"; }
  // The SHA-256 fingerprint of a certificate as the openssl command prints it (AB:CD:...).
  std::string Fingerprint(const std::string& name) const;

 private:
  std::string folder_;
};
