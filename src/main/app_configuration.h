#pragma once

#include "common/result.h"
#include "main/webview_host.h"

namespace corvane {

// The application's configuration: identity, window, content policy, the compiled-in page, the bridge
// script and the icon.
HostConfiguration build_configuration();

// The same, built on a thread of its own with an 8 MiB stack (the configuration is large) and joined.
// Fails with "unable to create thread with 8MiB stack" when that thread cannot be started, or with what
// went wrong while building.
Result<HostConfiguration> build_configuration_on_big_stack();

}  // namespace corvane
