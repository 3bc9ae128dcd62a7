// The TLS settings of every https listener: TLS 1.2 and 1.3, the test leaf certificate,
// and "http/1.1" as the only ALPN protocol (clients that offer h2 fall back to it).
#pragma once

#include <boost/asio/ssl/context.hpp>

#include "crypto/test_ca.h"

namespace webplatform {

void configure_tls(boost::asio::ssl::context& context, const crypto::ServerIdentity& identity);

}  // namespace webplatform
