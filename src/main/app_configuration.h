#pragma once

#include "common/result.h"
#include "main/webview_host.h"

namespace corvane {

// Which page the window serves: the normal one, or the demo flavour (demo mode only).
enum class PageFlavour { Normal, Demo };

// The application's configuration: identity, window, content policy, the compiled-in page, the bridge
// script and the icon.
HostConfiguration build_configuration(PageFlavour flavour = PageFlavour::Normal);

// The same, built on a thread of its own with an 8 MiB stack (the configuration is large) and joined.
// Fails with "unable to create thread with 8MiB stack" when that thread cannot be started, or with what
// went wrong while building.
Result<HostConfiguration> build_configuration_on_big_stack(PageFlavour flavour = PageFlavour::Normal);

}  // namespace corvane
