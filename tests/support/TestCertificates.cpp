/*
 * Makes the TLS test certificates in a new certs-XXXXXX folder under the build folder's tls-test,
 * with HONGYAN_BINARY_DIR from the environment taking precedence over the built-in path.
 * make_test_certs.sh fills that folder, and the destructor removes it. Fingerprint asks openssl
 * for a certificate's SHA-256 fingerprint.
 */
#include "support/TestCertificates.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "support/SmtpServer.h"

TestCertificates::TestCertificates() {
  const char* binary = std::getenv("HONGYAN_BINARY_DIR");
  const std::string base =
      std::string(binary != nullptr ? binary : HONGYAN_BINARY_DIR) + "/tls-test";
  ::mkdir(base.c_str(), 0700);
  std::string pattern = base + "/certs-XXXXXX";
  // mkdtemp needs a writable buffer; std::string::data() gives one in C++17.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed in " + base);
  folder_ = pattern;
  std::string out, err;
  const int status = RunProcess(
      {"/bin/sh", std::string(HONGYAN_TEST_TOOLS) + "/make_test_certs.sh", folder_}, "", out, err);
  if (status != 0) {
    // The folder is removed here because a throwing constructor runs no destructor.
    RemoveTree(folder_);
    throw std::runtime_error("cannot make the test certificates: " + err);
  }
}

TestCertificates::~TestCertificates() { RemoveTree(folder_); }

std::string TestCertificates::Fingerprint(const std::string& name) const {
  std::string out, err;
  RunProcess({"/usr/bin/openssl", "x509", "-in", Pem(name), "-noout", "-fingerprint", "-sha256"},
             "", out, err);
  // The fingerprint is whatever follows the first '='; openssl's exit status is not checked, and a
  // missing '=' throws with its stderr.
  const size_t equals = out.find('=');
  if (equals == std::string::npos) throw std::runtime_error("no fingerprint: " + err);
  std::string fingerprint = out.substr(equals + 1);
  while (!fingerprint.empty() && (fingerprint.back() == '\n' || fingerprint.back() == '\r')) {
    fingerprint.pop_back();
  }
  return fingerprint;
}
