#pragma once
// Boost.Asio (header-only) under the short name the loop's code uses. Its error type is Boost's;
// asio::error_code names it for the completion handlers and redirect_error.
#include <boost/asio.hpp>

namespace asio = boost::asio;

namespace tgu {
using AsioError = boost::system::error_code;
}
