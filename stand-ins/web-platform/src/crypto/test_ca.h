// A certificate authority made at start and a loopback server certificate it signs. The
// CA's private key is dropped as soon as the leaf is signed: only its certificate leaves.
#pragma once

#include <string>

namespace webplatform::crypto {

struct ServerIdentity {
  std::string ca_certificate_pem;
  std::string leaf_certificate_pem;
  std::string leaf_key_pem;
};

// Throws std::runtime_error when OpenSSL refuses a step.
ServerIdentity make_test_identity();

}  // namespace webplatform::crypto
