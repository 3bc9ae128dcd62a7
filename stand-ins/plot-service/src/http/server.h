// The HTTP session: reads requests, applies the common rules, answers, or hands a WebSocket
// upgrade to the hub session of its path.
#pragma once

#include <boost/asio/ip/tcp.hpp>

namespace plot {
class Service;
}

namespace plot::http {

void start_session(Service& svc, boost::asio::ip::tcp::socket socket);

}  // namespace plot::http
