/*
 * Builds two P-256 certificates in memory with OpenSSL and hands them back as PEM text together
 * with the server's key. Each certificate starts in new_certificate, which leaves issuer,
 * extensions and signature open; make_test_identity then fills these in that order, because a
 * signature covers only what is already set. Keys and certificates sit in owning pointers, so an
 * exception from require frees them on the way out.
 */
#include "crypto/test_ca.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

#include "crypto/tokens.h"

namespace webplatform::crypto {
namespace {

// unique_ptr skips its deleter for null, so the result of a failed OpenSSL call can be stored
// first and tested by require afterwards.
struct KeyFree { void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); } };
struct CertFree { void operator()(X509* c) const { X509_free(c); } };
struct BioFree { void operator()(BIO* b) const { BIO_free(b); } };
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void require(bool ok, const char* step) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + step + " failed");
}

Key make_p256_key() {
  Key key(EVP_EC_gen("P-256"));
  require(key != nullptr, "key generation");
  return key;
}

// The context names the issuer and subject certificates from which values such as "hash" and
// "keyid:always" are computed.
void add_extension(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
  require(ext != nullptr, "extension");
  // X509_add_ext stores a copy, so the original is still ours to free; -1 appends it.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

Cert new_certificate(EVP_PKEY* subject_key, const std::string& common_name) {
  Cert cert(X509_new());
  require(cert != nullptr, "certificate");
  // The field counts from zero: 2 means X.509 version 3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  // A random positive 64-bit serial.
  BIGNUM* serial = BN_new();
  // 63 bits leave the sign bit of an eight-byte integer clear.
  BN_rand(serial, 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
  BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get()));
  BN_free(serial);
  // Starting one hour back lets a client whose clock runs slightly behind accept the certificate.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  X509_set_pubkey(cert.get(), subject_key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
  return cert;
}

std::string to_pem(X509* cert) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  require(PEM_write_bio_X509(bio.get(), cert) == 1, "certificate encoding");
  char* data = nullptr;
  // The pointer leads into the BIO's own buffer, so the text must be copied out before the BIO is
  // freed.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string key_to_pem(EVP_PKEY* key) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  // No cipher and no password: the key is written as unencrypted PEM.
  require(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "key encoding");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

ServerIdentity make_test_identity() {
  ServerIdentity identity;
  // Lives outside the block because its PEM is written after the CA objects are gone.
  Key leaf_key = make_p256_key();
  {
    Key ca_key = make_p256_key();
    Cert ca = new_certificate(ca_key.get(), "Pelvar Web Platform Test CA " + random_hex(4));
    X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Issuer and subject are the same certificate here, since the CA signs itself.
    X509V3_set_ctx(&ctx, ca.get(), ca.get(), nullptr, nullptr, 0);
    add_extension(ca.get(), &ctx, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(ca.get(), &ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(ca.get(), &ctx, NID_subject_key_identifier, "hash");
    // X509_sign returns the signature's size on success, hence the test for more than zero.
    require(X509_sign(ca.get(), ca_key.get(), EVP_sha256()) > 0, "CA signature");

    Cert leaf = new_certificate(leaf_key.get(), "localhost");
    X509_set_issuer_name(leaf.get(), X509_get_subject_name(ca.get()));
    X509V3_set_ctx(&ctx, ca.get(), leaf.get(), nullptr, nullptr, 0);
    add_extension(leaf.get(), &ctx, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    add_extension(leaf.get(), &ctx, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(leaf.get(), &ctx, NID_ext_key_usage, "serverAuth");
    add_extension(leaf.get(), &ctx, NID_subject_key_identifier, "hash");
    // Copies the CA's subject key identifier, so that extension must already be on the CA
    // certificate.
    add_extension(leaf.get(), &ctx, NID_authority_key_identifier, "keyid:always");
    require(X509_sign(leaf.get(), ca_key.get(), EVP_sha256()) > 0, "leaf signature");

    identity.ca_certificate_pem = to_pem(ca.get());
    identity.leaf_certificate_pem = to_pem(leaf.get());
  }  // the CA key is freed here, never written anywhere
  identity.leaf_key_pem = key_to_pem(leaf_key.get());
  return identity;
}

}  // namespace webplatform::crypto
