#pragma once

// The loopback HTTPS pieces live with the demo mode, which serves the API stand-in in the product; the
// tests know them under corvane::testing.
#include "demo/tls_loopback.h"

namespace corvane::testing {
using namespace corvane::standin;
}  // namespace corvane::testing
