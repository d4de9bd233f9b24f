#pragma once

// The API stand-in lives with the demo mode; the tests know it under corvane::testing.
#include "demo/api_standin.h"
#include "support/tls_test_support.h"
