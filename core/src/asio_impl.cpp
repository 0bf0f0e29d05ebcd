// The one translation unit that compiles Asio, Asio SSL and Beast (separate compilation keeps every other
// source from instantiating them again).
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
