#include "main/app_configuration.h"

#include <pthread.h>

#include <exception>
#include <optional>
#include <string>

#include "main/content_policy.h"
#include "main/page_assets.h"

namespace corvane {

HostConfiguration build_configuration() {
    HostConfiguration configuration;
    configuration.content_policy = content_security_policy();
    configuration.assets = page::files();
    auto bridge = page::bridge_script();
    configuration.bridge_script.assign(reinterpret_cast<const char*>(bridge.data()), bridge.size());
    configuration.icon_png = page::icon_png();
    return configuration;
}

Result<HostConfiguration> build_configuration_on_big_stack() {
    struct Job {
        std::optional<HostConfiguration> configuration;
        std::string error = "the configuration could not be built";
    } job;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 8 * 1024 * 1024);
    pthread_t thread;
    const int rc = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
            auto* j = static_cast<Job*>(data);
            try {
                j->configuration = build_configuration();
            } catch (const std::exception& e) {
                j->error = std::string("failed to build the application configuration: ") + e.what();
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attributes);
    if (rc != 0) return fail(std::string("unable to create thread with 8MiB stack"));
    pthread_join(thread, nullptr);
    if (!job.configuration) return fail(job.error);
    return std::move(*job.configuration);
}

}  // namespace corvane
