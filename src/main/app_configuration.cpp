/*
 * Assembles the host configuration for the normal or the demo page. It can also do this on a
 * separate thread with an 8 MiB stack, turning a std::exception thrown while building into an
 * error Result.
 */
#include "main/app_configuration.h"

#include <exception>
#include <optional>
#include <string>

#include "corvane/app_config.h"
#include "main/big_stack_thread.h"
#include "main/content_policy.h"
#include "main/page_assets.h"

namespace corvane {

HostConfiguration build_configuration(PageFlavour flavour) {
    const bool demo = flavour == PageFlavour::Demo;
    HostConfiguration configuration;
    configuration.identity.version = std::string(config::kVersion);
    configuration.content_policy = demo ? demo_content_security_policy() : content_security_policy();
    if (!demo) configuration.frame_origins = frame_origins();  // the demo page frames nothing
    configuration.ephemeral = demo;
    configuration.assets = demo ? page_demo::files() : page::files();
    auto bridge = page::bridge_script();
    // The bridge script arrives as bytes and is copied into the string byte for byte.
    configuration.bridge_script.assign(reinterpret_cast<const char*>(bridge.data()), bridge.size());
    configuration.icon_png = page::icon_png();
    return configuration;
}

Result<HostConfiguration> build_configuration_on_big_stack(PageFlavour flavour) {
    std::optional<HostConfiguration> configuration;
    std::string error = "the configuration could not be built";
    // Capturing by reference holds because run_on_big_stack joins the thread before returning, so
    // configuration and error are still alive.
    auto ran = run_on_big_stack(8 * 1024 * 1024, [&] {
        try {
            configuration = build_configuration(flavour);
        } catch (const std::exception& e) {
            error = std::string("failed to build the application configuration: ") + e.what();
        }
    });
    if (!ran) return fail(std::string("unable to create thread with 8MiB stack"));
    // An empty configuration after a successful run means building threw, and error holds that
    // exception's message.
    if (!configuration) return fail(error);
    return std::move(*configuration);
}

}  // namespace corvane
