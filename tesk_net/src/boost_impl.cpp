// Boost.Asio's and Beast's own compiled code, built here once instead of in
// every file that includes them (their separate compilation is switched on
// for this library and everything that links it; see CMakeLists.txt).
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
