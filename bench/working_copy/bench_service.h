#pragma once

// The service of the benchmarks that talk to the reference server: signed in with its token.

#include <memory>

#include "bench/working_copy/bench_support.h"
#include "cornice/idam/token.h"
#include "devserver/testsupport/dev_server.h"
#include "services/cubbo/cubbo_service.h"

namespace bench {

inline std::shared_ptr<services::cubbo::CubboService> SignedInService(
    const cubbo::testsupport::DevServer& server) {
    services::cubbo::GraphQLOptions options;
    options.BaseURL = server.url();
    auto token = cornice::idam::DecodeTokenJSON(server.TokenJson());
    if (!token) Die(token.error().message());
    options.Token = *token;
    auto service = services::cubbo::NewCubboService(options);
    if (!service) Die(service.error().message());
    return *service;
}

}  // namespace bench
