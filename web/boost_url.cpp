// Boost.URL's compiled part, once for the program: Debian ships no library of it.
#include <boost/url/src.hpp>
