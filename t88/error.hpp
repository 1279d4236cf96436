// How the T.88 library refuses a file: one exception type whose message names what was
// refused ("symbol dictionary 3: 70000 new symbols, more than the limit of 65536"), so
// that the tool can print it as it stands.
#pragma once

#include <stdexcept>
#include <string>

namespace Tavrix::T88 {

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& sWhat) : std::runtime_error(sWhat) {}
};

}  // namespace Tavrix::T88
