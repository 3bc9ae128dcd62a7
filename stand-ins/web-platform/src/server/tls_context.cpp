/*
 * Sets the protocol versions, certificate, key and ALPN callback on a context the caller owns;
 * OpenSSL then runs the callback in handshakes where a client offers protocols.
 */
#include "server/tls_context.h"

#include <openssl/ssl.h>

#include <cstring>

namespace webplatform {
namespace {

int select_http11(SSL*, const unsigned char** out, unsigned char* out_length, const unsigned char* offered,
                  unsigned int offered_length, void*) {
  // ALPN wire form is a length byte and then the name, hence the 8. The array is static because
  // the selected pointer refers into it after this function returns.
  static const unsigned char kHttp11[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  unsigned char* selected = nullptr;
  if (SSL_select_next_proto(&selected, out_length, kHttp11, sizeof kHttp11, offered, offered_length) ==
      OPENSSL_NPN_NEGOTIATED) {
    *out = selected;
    return SSL_TLSEXT_ERR_OK;
  }
  // NOACK continues the handshake without ALPN, so a client offering only h2 still connects.
  return SSL_TLSEXT_ERR_NOACK;
}

}  // namespace

void configure_tls(boost::asio::ssl::context& context, const crypto::ServerIdentity& identity) {
  SSL_CTX* native = context.native_handle();
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(native, TLS1_3_VERSION);
  context.use_certificate_chain(boost::asio::buffer(identity.leaf_certificate_pem));
  context.use_private_key(boost::asio::buffer(identity.leaf_key_pem), boost::asio::ssl::context::pem);
  SSL_CTX_set_alpn_select_cb(native, select_http11, nullptr);
}

}  // namespace webplatform
