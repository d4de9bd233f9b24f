#pragma once

#include <string>

namespace corvane {

// Where our API server is: CORVANE_API_URL (read at every call, trimmed, trailing slashes removed)
// when it holds anything, else https://{our API host}/api/v1. Never fails and checks nothing else.
std::string api_base_url();

}  // namespace corvane
